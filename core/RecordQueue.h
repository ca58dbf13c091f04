#pragma once
// A ring of byte records copied into the memory pool: the timer threads push expired timer
// records, the controller thread peeks and pops them. A queue of n slots holds n - 1 items.
#include <atomic>

#include "core/CountedCriticalSection.h"
#include "platform/Types.h"

class CRecordQueue {
 public:
  static constexpr i32 kQueued = 1;
  static constexpr i32 kDropped = 2;

  // When the slot array cannot be made (slotCount <= 0, no memory) the queue is not ready
  // and refuses every push.
  explicit CRecordQueue(i32 slotCount);
  ~CRecordQueue();
  CRecordQueue(const CRecordQueue&) = delete;
  CRecordQueue& operator=(const CRecordQueue&) = delete;

  bool IsReady() const { return ready_.load(); }
  // kQueued; kDropped when the queue is full or the pool refuses the copy (nothing is
  // stored); 0 when not ready. A length of 0 or a null data queues an empty item.
  i32 PushBuffer(u32 length, const void* data);
  // 1 with the oldest item (the queue keeps its bytes until PopFront; null when empty);
  // 0 when the queue is empty or not ready.
  i32 PeekBuffer(u32* length, const void** data);
  i32 PopFront();  // 1 when the oldest item was dropped, 0 when empty
  void Clear();
  u32 GetDroppedCount() const { return dropped_.load(); }

 private:
  struct Slot {
    u32 length;
    void* data;
  };

  void DropAllLocked();

  CCountedCriticalSection lock_{LockRank::kTimerEvents, "timer-event queue"};
  Slot* slots_ = nullptr;
  i32 slotCount_ = 0;
  i32 write_ = 0;
  i32 read_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<u32> dropped_{0};
};
