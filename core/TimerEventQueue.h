#pragma once
// The controller's timer-event queue: a ring of length-and-pointer items whose bytes the
// queue copies. The timer threads push, the controller thread peeks and pops; both sides
// hold the queue's own lock. A ring of n slots holds at most n - 1 items; a push to a full
// ring is refused and the item lost. It keeps the record queue's interface so that the
// pool-backed queue can take its place.
#include <atomic>
#include <memory>

#include "core/CountedCriticalSection.h"
#include "platform/Types.h"

class CTimerEventQueue {
 public:
  // Results of PushBuffer.
  static constexpr u8 kRefused = 0;  // not ready, or no item given
  static constexpr u8 kQueued = 1;
  static constexpr u8 kFull = 2;  // the item was dropped

  explicit CTimerEventQueue(i32 slotCount);
  ~CTimerEventQueue();
  CTimerEventQueue(const CTimerEventQueue&) = delete;
  CTimerEventQueue& operator=(const CTimerEventQueue&) = delete;

  bool IsReady() const { return ready_; }

  // A length of 0 or a null pointer queues an item of length 0 without bytes.
  u8 PushBuffer(u32 length, const void* data);
  // 1 and the oldest item (the queue keeps its bytes until PopFront); 0 when empty.
  int PeekBuffer(u32* length, const u8** data);
  // 1 when the oldest item was dropped; 0 when empty.
  int PopFront();
  void Clear();

 private:
  struct Slot {
    u32 length = 0;
    u8* bytes = nullptr;
  };

  // Called with lock_ held.
  void ReleaseSlot(Slot& slot);

  std::unique_ptr<Slot[]> slots_;
  i32 slotCount_ = 0;
  i32 writeIndex_ = 0;  // under lock_
  i32 readIndex_ = 0;   // under lock_
  std::atomic<bool> ready_{false};
  CCountedCriticalSection lock_;
};
