/*
 * A locked ring in which each pushed item gets its own heap copy, freed when the item is popped or
 * cleared. Items enter at writeIndex_ and leave at readIndex_; equal indexes mean empty. A
 * consumer peeks, uses the bytes, then pops.
 */
#include "core/TimerEventQueue.h"

#include <cstring>
#include <new>

CTimerEventQueue::CTimerEventQueue(i32 slotCount) {
  // Without slots ready_ stays false and both indexes stay 0, so pushes are refused and PopFront
  // returns before its modulo by a zero slotCount_.
  if (slotCount <= 0) return;
  slots_.reset(new (std::nothrow) Slot[size_t(slotCount)]);
  if (!slots_) return;
  slotCount_ = slotCount;
  ready_ = true;
}

CTimerEventQueue::~CTimerEventQueue() {
  ready_ = false;
  Clear();
}

u8 CTimerEventQueue::PushBuffer(u32 length, const void* data) {
  lock_.Lock();
  if (!ready_) {
    lock_.Unlock();
    return kRefused;
  }
  // One slot stays free to tell full from empty: with 4 slots, writeIndex_ 3 and readIndex_ 0,
  // next is 0 and the push is refused.
  const i32 next = (writeIndex_ + 1) % slotCount_;
  if (next == readIndex_) {
    lock_.Unlock();
    return kFull;
  }
  Slot& slot = slots_[size_t(writeIndex_)];
  slot.length = (length == 0 || !data) ? 0 : length;
  slot.bytes = nullptr;
  if (slot.length != 0) {
    // A refused allocation keeps the length without bytes, as the pool's queue does.
    slot.bytes = new (std::nothrow) u8[slot.length];
    if (slot.bytes) std::memcpy(slot.bytes, data, slot.length);
  }
  writeIndex_ = next;
  lock_.Unlock();
  return kQueued;
}

int CTimerEventQueue::PeekBuffer(u32* length, const u8** data) {
  lock_.Lock();
  if (!ready_ || readIndex_ == writeIndex_) {
    lock_.Unlock();
    return 0;
  }
  const Slot& slot = slots_[size_t(readIndex_)];
  if (length) *length = slot.length;
  // The pointer outlives the lock, so no other thread may pop or clear while the caller reads it.
  if (data) *data = slot.bytes;
  lock_.Unlock();
  return 1;
}

int CTimerEventQueue::PopFront() {
  lock_.Lock();
  if (readIndex_ == writeIndex_) {
    lock_.Unlock();
    return 0;
  }
  ReleaseSlot(slots_[size_t(readIndex_)]);
  readIndex_ = (readIndex_ + 1) % slotCount_;
  if (readIndex_ == writeIndex_) readIndex_ = writeIndex_ = 0;
  lock_.Unlock();
  return 1;
}

void CTimerEventQueue::Clear() {
  lock_.Lock();
  while (readIndex_ != writeIndex_) {
    ReleaseSlot(slots_[size_t(readIndex_)]);
    readIndex_ = (readIndex_ + 1) % slotCount_;
  }
  readIndex_ = writeIndex_ = 0;
  lock_.Unlock();
}

void CTimerEventQueue::ReleaseSlot(Slot& slot) {
  delete[] slot.bytes;
  slot.bytes = nullptr;
  slot.length = 0;
}
