#include "platform/Thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Debug.h"

namespace platform {

namespace {
enum class Gate { Held, Released, Cancelled };
}

struct Thread::State {
  // The gate opens once, either way.
  void Open(Gate how) {
    std::lock_guard lock(mutex);
    if (gate != Gate::Held) return;
    gate = how;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  Gate gate = Gate::Held;  // under mutex
  bool started = false;    // under mutex: the thread has named itself and taken its id
  std::atomic<u32> id{0};
  std::atomic<int> priority{Thread::kPriorityNormal};
  std::thread thread;
};

Thread::Thread() = default;

Thread::~Thread() { Join(); }

bool Thread::Create(std::function<void()> body, const std::string& name) {
  if (state_) return false;
  auto state = std::make_shared<State>();
  try {
    state->thread = std::thread([state, body = std::move(body), name]() mutable {
      SetCurrentThreadName(name);
      {
        std::unique_lock lock(state->mutex);
        state->id = CurrentThreadId();
        state->started = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->gate != Gate::Held; });
        if (state->gate == Gate::Cancelled) return;
      }
      try {
        body();
      } catch (const std::exception& e) {
        DebugPrintf("thread %s ended by an exception: %s", name.c_str(), e.what());
      } catch (...) {
        DebugPrintf("thread %s ended by an exception", name.c_str());
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Wait until the thread exists on the host, so that its id is known from now on.
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return state->started; });
  lock.unlock();
  state_ = std::move(state);
  return true;
}

bool Thread::Created() const { return state_ != nullptr; }

u32 Thread::Id() const { return state_ ? state_->id.load() : 0; }

void Thread::Release() {
  if (state_) state_->Open(Gate::Released);
}

void Thread::Cancel() {
  if (state_) state_->Open(Gate::Cancelled);
}

bool Thread::Released() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->gate == Gate::Released;
}

// A thread still at its gate could never end, so joining cancels it first.
void Thread::Join() {
  if (!state_ || !state_->thread.joinable()) return;
  Cancel();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    // Its own last owner: the thread ends by itself once the body returns.
    state_->thread.detach();
    return;
  }
  state_->thread.join();
}

bool Thread::Joinable() const { return state_ && state_->thread.joinable(); }

bool Thread::SetPriority(int priority) {
  if (!state_ || priority < kPriorityTimeCritical || priority > kPriorityIdle) return false;
  state_->priority = priority;
  return true;
}

int Thread::Priority() const { return state_ ? state_->priority.load() : kPriorityNormal; }

}  // namespace platform
