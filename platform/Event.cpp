#include "platform/Event.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/Errors.h"
#include "platform/Time.h"

namespace platform {

namespace {

constexpr u32 kUnclaimed = 0xFFFFFFFF;
constexpr u32 kClaimedByTimeout = 0xFFFFFFFE;

// One blocked call of WaitForAny (a single Wait is a wait on one event). The first event
// that claims it decides the result; every later event passes it by.
struct Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  u32 claimed = kUnclaimed;  // under mutex: the index that released it, or a time-out
};

// A waiter's place in one event's list; a waiter on n events has n links.
struct WaiterLink {
  Waiter* waiter = nullptr;
  EventState* event = nullptr;
  u32 index = 0;
  WaiterLink* prev = nullptr;
  WaiterLink* next = nullptr;
};

}  // namespace

struct EventState {
  EventState(bool manual, bool set) : manualReset(manual), signalled(set) {}

  // Called with mutex held. Hands the event to the oldest waiter that nobody has claimed
  // yet; false when there is none.
  bool ReleaseOne() {
    for (WaiterLink* link = first; link; link = link->next) {
      if (Claim(*link)) return true;
    }
    return false;
  }

  // Called with mutex held.
  void ReleaseAll() {
    for (WaiterLink* link = first; link; link = link->next) Claim(*link);
  }

  // Called with mutex held.
  void Append(WaiterLink& link) {
    link.prev = last;
    link.next = nullptr;
    (last ? last->next : first) = &link;
    last = &link;
  }

  // Called with mutex held.
  void Remove(WaiterLink& link) {
    (link.prev ? link.prev->next : first) = link.next;
    (link.next ? link.next->prev : last) = link.prev;
    link.prev = link.next = nullptr;
  }

  // Called with mutex held. Consumes the signal of an auto-reset event.
  bool TakeSignal() {
    if (!signalled) return false;
    if (!manualReset) signalled = false;
    return true;
  }

  const bool manualReset;
  std::mutex mutex;
  bool signalled;  // under mutex
  WaiterLink* first = nullptr;
  WaiterLink* last = nullptr;

 private:
  // The waiter stays linked until it unlinks itself, so it is alive while mutex is held.
  static bool Claim(WaiterLink& link) {
    std::lock_guard lock(link.waiter->mutex);
    if (link.waiter->claimed != kUnclaimed) return false;
    link.waiter->claimed = link.index;
    link.waiter->wake.notify_one();
    return true;
  }
};

namespace {

// The named events. Made on first use and never destroyed, so static objects may make and
// drop named events in whatever order they are made and destroyed.
struct NameTable {
  std::mutex mutex;
  std::map<std::u16string, std::weak_ptr<EventState>, std::less<>> events;
};

NameTable& Names() {
  static NameTable* table = new NameTable;
  return *table;
}

// Called with the table's mutex held.
void ForgetClosedNames(NameTable& table) {
  std::erase_if(table.events, [](const auto& entry) { return entry.second.expired(); });
}

bool IsUsable(const std::shared_ptr<EventState>& state) {
  if (!state) SetLastError(kErrorInvalidHandle);
  return state != nullptr;
}

}  // namespace

Event Event::Create(bool manualReset, bool initiallySet, std::u16string_view name, bool* existed) {
  Event event;
  if (existed) *existed = false;
  if (name.empty()) {
    event.state_ = std::make_shared<EventState>(manualReset, initiallySet);
    SetLastError(kErrorNone);
    return event;
  }
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  auto found = table.events.find(name);
  if (found != table.events.end()) event.state_ = found->second.lock();
  if (event.state_) {
    // The existing object is returned as it is: the caller's kind and state do not apply.
    if (existed) *existed = true;
    SetLastError(kErrorAlreadyExists);
    return event;
  }
  ForgetClosedNames(table);
  event.state_ = std::make_shared<EventState>(manualReset, initiallySet);
  table.events[std::u16string(name)] = event.state_;
  SetLastError(kErrorNone);
  return event;
}

Event Event::Open(std::u16string_view name) {
  Event event;
  NameTable& table = Names();
  std::lock_guard lock(table.mutex);
  auto found = table.events.find(name);
  if (found != table.events.end()) event.state_ = found->second.lock();
  SetLastError(event.state_ ? kErrorNone : kErrorFileNotFound);
  return event;
}

bool Event::Set() {
  if (!IsUsable(state_)) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->manualReset) {
    state_->signalled = true;
    state_->ReleaseAll();
  } else if (!state_->ReleaseOne()) {
    state_->signalled = true;
  }
  return true;
}

bool Event::Reset() {
  if (!IsUsable(state_)) return false;
  std::lock_guard lock(state_->mutex);
  state_->signalled = false;
  return true;
}

bool Event::Pulse() {
  if (!IsUsable(state_)) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->manualReset) {
    state_->ReleaseAll();
  } else {
    state_->ReleaseOne();
  }
  state_->signalled = false;
  return true;
}

u32 Event::Wait(u32 ms) const { return WaitForAny(this, 1, ms); }

u32 Event::WaiterCount() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  u32 count = 0;
  for (WaiterLink* link = state_->first; link; link = link->next) {
    std::lock_guard waiterLock(link->waiter->mutex);
    if (link->waiter->claimed == kUnclaimed) ++count;
  }
  return count;
}

u32 WaitForAny(const Event* events, u32 count, u32 ms) {
  if (!events || count == 0 || count > kMaxWaitObjects) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  for (u32 i = 0; i < count; ++i) {
    if (!events[i].state_) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
  }
  const auto deadline = WaitDeadline(ms);

  // The distinct events, locked in address order so that concurrent multiple waits on
  // overlapping sets cannot deadlock; an event named twice answers to its lowest index.
  EventState* order[kMaxWaitObjects];
  for (u32 i = 0; i < count; ++i) order[i] = events[i].state_.get();
  std::sort(order, order + count);
  const u32 distinct = u32(std::unique(order, order + count) - order);
  for (u32 i = 0; i < distinct; ++i) order[i]->mutex.lock();
  auto unlockAll = [&] {
    for (u32 i = distinct; i-- > 0;) order[i]->mutex.unlock();
  };

  for (u32 i = 0; i < count; ++i) {
    if (events[i].state_->TakeSignal()) {
      unlockAll();
      return i;
    }
  }
  if (ms == 0) {
    unlockAll();
    return kWaitTimeout;
  }

  Waiter waiter;
  WaiterLink links[kMaxWaitObjects];
  u32 linked = 0;
  for (u32 i = 0; i < count; ++i) {
    EventState* state = events[i].state_.get();
    bool seen = std::any_of(links, links + linked, [&](const WaiterLink& l) { return l.event == state; });
    if (seen) continue;
    links[linked].waiter = &waiter;
    links[linked].event = state;
    links[linked].index = i;
    state->Append(links[linked]);
    ++linked;
  }
  unlockAll();

  u32 result;
  {
    std::unique_lock lock(waiter.mutex);
    auto claimed = [&] { return waiter.claimed != kUnclaimed; };
    if (ms == kInfinite) {
      waiter.wake.wait(lock, claimed);
    } else if (!waiter.wake.wait_until(lock, deadline, claimed)) {
      waiter.claimed = kClaimedByTimeout;
    }
    result = waiter.claimed;
  }

  for (u32 i = 0; i < linked; ++i) {
    std::lock_guard lock(links[i].event->mutex);
    links[i].event->Remove(links[i]);
  }
  return result == kClaimedByTimeout ? kWaitTimeout : result;
}

}  // namespace platform
