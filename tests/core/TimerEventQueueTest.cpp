/*
 * Checks a bounded first-in, first-out queue of byte buffers through its push, peek and pop
 * results. Pushing copies the bytes, peeking exposes the front item without removing it, and
 * popping discards it. A full queue and a queue built without slots report different codes, so
 * callers can tell a temporary refusal from a lasting one.
 */
#include "core/TimerEventQueue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ControllerTimerQueue, HoldsOneItemLessThanItsSlots) {
  CTimerEventQueue queue(646);
  ASSERT_TRUE(queue.IsReady());
  const u8 bytes[18] = {1, 2, 3};
  // One slot stays unused, so 646 slots take 645 items and the next push reports kFull until a pop
  // makes room.
  for (int i = 0; i < 645; ++i) ASSERT_EQ(queue.PushBuffer(sizeof bytes, bytes), CTimerEventQueue::kQueued) << i;
  EXPECT_EQ(queue.PushBuffer(sizeof bytes, bytes), CTimerEventQueue::kFull);
  EXPECT_EQ(queue.PopFront(), 1);
  EXPECT_EQ(queue.PushBuffer(sizeof bytes, bytes), CTimerEventQueue::kQueued);
  queue.Clear();
  EXPECT_EQ(queue.PopFront(), 0);
}

TEST(ControllerTimerQueue, CopiesItemsAndKeepsThemUntilPopped) {
  CTimerEventQueue queue(4);
  u8 bytes[18] = {9, 8, 7};
  ASSERT_EQ(queue.PushBuffer(sizeof bytes, bytes), CTimerEventQueue::kQueued);
  bytes[0] = 0;  // the queue holds its own copy
  ASSERT_EQ(queue.PushBuffer(0, bytes), CTimerEventQueue::kQueued);
  // A null pointer is accepted despite the length of 5; the item is queued with length 0.
  ASSERT_EQ(queue.PushBuffer(5, nullptr), CTimerEventQueue::kQueued);

  u32 length = 0;
  const u8* data = nullptr;
  ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
  EXPECT_EQ(length, 18u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 9);
  ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);  // a peek takes nothing
  EXPECT_EQ(data[1], 8);
  EXPECT_EQ(queue.PopFront(), 1);
  // Empty items still occupy a place: a peek returns 1 for them, and 0 only once the queue is
  // empty.
  for (int i = 0; i < 2; ++i) {  // length 0, and a null pointer: no bytes
    ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(queue.PopFront(), 1);
  }
  EXPECT_EQ(queue.PeekBuffer(&length, &data), 0);
}

TEST(ControllerTimerQueue, QueueWithoutSlotsRefusesEverything) {
  CTimerEventQueue queue(0);
  EXPECT_FALSE(queue.IsReady());
  const u8 byte = 1;
  EXPECT_EQ(queue.PushBuffer(1, &byte), CTimerEventQueue::kRefused);
  // Null outputs are accepted here, where there is no item to report.
  EXPECT_EQ(queue.PeekBuffer(nullptr, nullptr), 0);
  EXPECT_EQ(queue.PopFront(), 0);
}

}  // namespace
