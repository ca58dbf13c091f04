#include "core/ThreadBase.h"

#include <cstring>
#include <exception>

#include "core/ThreadRegistry.h"
#include "platform/Debug.h"
#include "platform/Time.h"

// startSuspended 0 releases the thread at once, while the derived part is not yet made:
// only a class that keeps the base's Run may do that. Every thread class passes 1.
CThreadBase::CThreadBase(u8 startSuspended, const char* name) {
  if (CThreadRegistry::IsActive()) {
    g_ThreadRegistry.ChangeCount(1);
    counted_ = true;
  }
  if (name) std::memcpy(name_, name, strnlen(name, kNameBytes));
  suspended_ = startSuspended != 0;
  suspendCount_ = startSuspended ? 1 : 0;
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Create([this] { ThreadProc(this); }, Name())) {
    platform::DebugPrintf("CThreadBase::CThreadBase %s: no thread\r\n", Name().c_str());
    return;
  }
  threadId_ = thread->Id();
  thread_ = std::move(thread);
  if (!startSuspended) thread_->Release();
}

CThreadBase::~CThreadBase() {
  if (thread_ && !joined_) {
#ifndef NDEBUG
    // The derived part is gone while the thread may still run its body.
    if (thread_->Released()) {
      platform::DebugPrintf("CThreadBase::~CThreadBase %s not joined by its class\r\n", Name().c_str());
    }
#endif
    StopAndJoin();
  }
  thread_.reset();
  if (counted_ && CThreadRegistry::IsActive()) g_ThreadRegistry.ChangeCount(0);
}

void CThreadBase::Run() {}

u32 CThreadBase::Resume() {
  if (!thread_) return kNoSuspendCount;
  std::lock_guard lock(gateMutex_);
  suspended_ = false;
  const u32 previous = suspendCount_;
  if (suspendCount_ > 0 && --suspendCount_ == 0) thread_->Release();
  return previous;
}

u32 CThreadBase::Suspend() {
  if (!thread_) return kNoSuspendCount;
  std::lock_guard lock(gateMutex_);
  if (suspendCount_ == 0) {
    platform::DebugPrintf("CThreadBase::Suspend %s: the thread is already running\r\n", Name().c_str());
    return kNoSuspendCount;
  }
  suspended_ = true;
  return suspendCount_++;
}

u32 CThreadBase::Stop() {
  stop_ = true;
  suspended_ = false;
  if (!thread_) return kNoSuspendCount;
  std::lock_guard lock(gateMutex_);
  return OpenGateLocked();
}

bool CThreadBase::SetPriority(int priority) {
  if (!thread_) return false;
  priority_ = priority;
  return true;
}

void CThreadBase::StopAndJoin() {
  if (!thread_ || joined_) return;
  stop_ = true;
  suspended_ = false;
  bool released;
  {
    std::lock_guard lock(gateMutex_);
    released = thread_->Released();
    if (!released) thread_->Cancel();
  }
  if (released) WaitFinished();
  thread_->Join();
  joined_ = true;
}

std::string CThreadBase::Name() const { return std::string(name_, strnlen(name_, kNameBytes)); }

// The argument is the object; the thread never deletes it, its owner does.
void CThreadBase::ThreadProc(CThreadBase* self) {
  if (!self) return;
  try {
    self->Run();
  } catch (const std::exception& e) {
    platform::DebugPrintf("CThreadBase::ThreadProc %s: exception %s\r\n", self->Name().c_str(), e.what());
  } catch (...) {
    platform::DebugPrintf("CThreadBase::ThreadProc %s: exception\r\n", self->Name().c_str());
  }
  self->finished_ = true;
}

// Opens the gate whatever Suspends came before, so a thread held there runs and sees
// the stop flag; the previous count.
u32 CThreadBase::OpenGateLocked() {
  const u32 previous = suspendCount_;
  if (previous > 0) {
    suspendCount_ = 0;
    thread_->Release();
  }
  return previous;
}

// The thread's body returns soon after it sees the stop flag; one that does not is
// reported once per further bound, and the wait goes on, since the object must outlive it.
void CThreadBase::WaitFinished() {
  for (u32 checks = 0; !finished_.load();) {
    platform::Sleep(1);
    if (++checks >= s_finishChecks.load()) {
      platform::DebugPrintf("CThreadBase::~CThreadBase %s still running\r\n", Name().c_str());
      checks = 0;
    }
  }
}
