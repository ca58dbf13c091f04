#pragma once
// One list of second-granular timers and its thread "DLY". The timer service's tick wakes
// the thread; each wake runs one pass that counts every timer down by one tick and hands
// the expired ones back through the expiry callback.
#include <atomic>
#include <list>

#include "core/CountedCriticalSection.h"
#include "core/EventHandle.h"
#include "core/ThreadBase.h"
#include "core/TimerRecord.h"
#include "platform/Types.h"

class CDelayTimerList : public CThreadBase {
 public:
  static constexpr int kPriority = 2;  // above normal on the board's 0..7 scale

  CDelayTimerList(void* context, TimerExpiryCallback callback);
  // Wakes the thread until it has ended; the timers go with the list.
  ~CDelayTimerList() override;

  void Run() override;

  // Files the timer of (key, type) or refills the one that exists; count in ticks. False
  // for a key or count of 0, or when no node could be made.
  bool AddTimer(const TimerRecord& record);
  void CancelTimer(u32 key, u32 type);
  // Remaining ticks of the timer of (key, type); 0 when there is none.
  u32 GetRemaining(u32 key, u32 type);

  // The tick: one more pass for the thread. Ticks that come while a pass runs are counted,
  // not merged into one wake, so that a list held up on a loaded board falls behind no tick.
  void Wake() {
    ++pendingPasses_;
    wake_.Set();
  }
  // One pass over every timer; the thread runs it on each wake, an owner that drives the
  // list itself may call it directly. The callback runs with the list's lock held.
  void RunPass();

  size_t TimerCount();

 private:
  struct Node {
    u32 key;
    u32 type;
    u32 reload;     // ticks
    u32 remaining;  // ticks
    u32 sub;
    u32 parameter;
    u32 mode;
  };
  using Nodes = std::list<Node>;

  Nodes::iterator Find(u32 key, u32 type);
  // Hands the node back; the next node to visit.
  Nodes::iterator Expire(Nodes::iterator node);

  CEventHandle wake_;
  std::atomic<u32> pendingPasses_{0};
  void* context_;
  TimerExpiryCallback callback_;
  Nodes nodes_;  // in order of creation; under lock_
  CCountedCriticalSection lock_{LockRank::kTimerList, "timer list"};
};
