/*
 * Keeps copies of variable-length records in arrival order in a fixed ring, under one lock for
 * push, peek, pop and clear. PushBuffer copies the bytes into the pool and stores the slot at
 * write_; PeekBuffer lends the bytes at read_, and PopFront frees them, so a reader must finish
 * with them before it pops. Equal indexes mean empty, which is why one slot stays unused.
 */
#include "core/RecordQueue.h"

#include <cstring>

#include "core/HoldLock.h"
#include "core/MemoryPool.h"
#include "platform/Debug.h"

CRecordQueue::CRecordQueue(i32 slotCount) {
  // The product is checked in 64 bits because Alloc takes a u32: a wrapped size would give an
  // array shorter than slotCount_.
  if (slotCount <= 0 || static_cast<u64>(slotCount) * sizeof(Slot) > UINT32_MAX) return;
  slots_ = static_cast<Slot*>(g_MemoryPool.Alloc(static_cast<u32>(slotCount * sizeof(Slot))));
  if (!slots_) {
    platform::DebugPrintf("[queue] no memory for %d record slots", slotCount);
    return;
  }
  slotCount_ = slotCount;
  ready_.store(true);
}

CRecordQueue::~CRecordQueue() {
  ready_.store(false);
  HoldLock hold(lock_);
  DropAllLocked();
  g_MemoryPool.Free(slots_);
  slots_ = nullptr;
}

i32 CRecordQueue::PushBuffer(u32 length, const void* data) {
  HoldLock hold(lock_);
  if (!ready_.load()) return 0;
  // With 4 slots, a write_ of 3 wraps to 0; if read_ is 0, the queue is full at three items.
  i32 next = write_ + 1 == slotCount_ ? 0 : write_ + 1;
  if (next == read_) {
    dropped_.fetch_add(1);
    return kDropped;
  }
  Slot slot{0, nullptr};
  if (length > 0 && data) {
    slot.data = g_MemoryPool.Alloc(length);
    if (!slot.data) {
      // An item without its bytes would be read from nowhere: drop it whole.
      u32 dropped = dropped_.fetch_add(1) + 1;
      platform::DebugPrintf("[queue] no memory for a record of %u bytes, %u dropped", length, dropped);
      return kDropped;
    }
    std::memcpy(slot.data, data, length);
    slot.length = length;
  }
  slots_[write_] = slot;
  write_ = next;
  return kQueued;
}

i32 CRecordQueue::PeekBuffer(u32* length, const void** data) {
  HoldLock hold(lock_);
  if (!ready_.load() || read_ == write_) return 0;
  if (length) *length = slots_[read_].length;
  if (data) *data = slots_[read_].data;
  return 1;
}

i32 CRecordQueue::PopFront() {
  HoldLock hold(lock_);
  if (!slots_ || read_ == write_) return 0;
  g_MemoryPool.Free(slots_[read_].data);
  read_ = read_ + 1 == slotCount_ ? 0 : read_ + 1;
  if (read_ == write_) read_ = write_ = 0;
  return 1;
}

void CRecordQueue::Clear() {
  HoldLock hold(lock_);
  DropAllLocked();
}

void CRecordQueue::DropAllLocked() {
  if (!slots_) return;
  for (i32 i = read_; i != write_; i = i + 1 == slotCount_ ? 0 : i + 1) g_MemoryPool.Free(slots_[i].data);
  read_ = write_ = 0;
}
