/*
 * Counts timers down on a thread of its own and reports the expired ones through a callback. A
 * tick raises the number of pending passes and sets the event; the thread takes that number and
 * runs as many passes. Adding, cancelling, querying and passing all hold one lock, so the list
 * never changes between two nodes of a pass from another thread.
 */
#include "core/DelayTimerList.h"

#include <new>

#include "core/HoldLock.h"
#include "core/StopWaking.h"
#include "platform/Time.h"

CDelayTimerList::CDelayTimerList(void* context, TimerExpiryCallback callback)
    : CThreadBase(1, "DLY"), context_(context), callback_(callback) {
  // The host may refuse a priority change; the list then runs at normal priority.
  SetPriority(kPriority);
  // Comes last, when the members that Run uses have been built and the priority has been asked
  // for.
  Resume();
}

CDelayTimerList::~CDelayTimerList() {
  // The thread must have ended before the nodes and the event it waits on go away.
  StopWaking(*this, wake_);
  HoldLock hold(lock_);
  nodes_.clear();
  wake_.Close();
}

// Each pass follows a tick: a list that nobody wakes never counts down.
void CDelayTimerList::Run() {
  while (!StopRequested()) {
    wake_.Wait(platform::kInfinite);
    // The exchange takes the ticks counted so far. Three more that arrive during these passes set
    // the event again and give three passes on the next wake; a wake that finds 0 does nothing.
    for (u32 passes = pendingPasses_.exchange(0); passes > 0 && !StopRequested(); --passes) RunPass();
  }
}

bool CDelayTimerList::AddTimer(const TimerRecord& record) {
  if (record.key == 0 || record.count == 0) return false;
  HoldLock hold(lock_);
  auto node = Find(record.key, record.type);
  if (node == nodes_.end()) {
    try {
      node = nodes_.insert(nodes_.end(), Node{});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  *node = Node{record.key, record.type, record.count, record.count, record.sub, record.parameter, record.mode};
  return true;
}

void CDelayTimerList::CancelTimer(u32 key, u32 type) {
  HoldLock hold(lock_);
  auto node = Find(key, type);
  if (node != nodes_.end()) nodes_.erase(node);
}

u32 CDelayTimerList::GetRemaining(u32 key, u32 type) {
  HoldLock hold(lock_);
  auto node = Find(key, type);
  return node == nodes_.end() ? 0 : node->remaining;
}

void CDelayTimerList::RunPass() {
  HoldLock hold(lock_);
  for (auto node = nodes_.begin(); node != nodes_.end();) {
    if (node->remaining > 0) {
      // A count of 3 goes 2, 1, 0 and expires on the third pass.
      if (--node->remaining == 0) {
        node = Expire(node);
        continue;
      }
    } else if (node->mode == kTimerOneShot) {
      node = nodes_.erase(node);
      continue;
    }
    ++node;
  }
}

size_t CDelayTimerList::TimerCount() {
  HoldLock hold(lock_);
  return nodes_.size();
}

CDelayTimerList::Nodes::iterator CDelayTimerList::Find(u32 key, u32 type) {
  for (auto node = nodes_.begin(); node != nodes_.end(); ++node)
    if (node->key == key && node->type == type) return node;
  return nodes_.end();
}

// The record lives only for the call; the callback must not call back into this list.
CDelayTimerList::Nodes::iterator CDelayTimerList::Expire(Nodes::iterator node) {
  const TimerRecord record{node->key, u8(node->type), u8(node->sub), node->parameter, 0, node->mode};
  if (callback_) callback_(context_, &record);
  if (node->mode == kTimerOneShot) return nodes_.erase(node);
  // Reloading 5 makes the next expiry come five passes later. A node of another mode stays at 0,
  // idle until it is refilled or cancelled.
  if (node->mode == kTimerPeriodic && node->reload != 0) node->remaining = node->reload;
  return std::next(node);
}
