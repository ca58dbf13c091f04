/*
 * Checks a bounded first-in, first-out queue that keeps its own copies of byte records in pool
 * memory. Each test builds its own queues, adds records with PushBuffer, looks at the front one
 * with PeekBuffer and takes it off with PopFront, reading a peeked pointer before the pop. The
 * memory pool is a shared global, so the test that makes it refuse a request ends that at once,
 * and the one that counts blocks compares with a count taken beforehand.
 */
#include "core/RecordQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/MemoryPool.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr i32 kTimerEventSlots = 646;

TEST(CoreRecordQueue, HoldsOneItemLessThanItsSlots) {
  CRecordQueue queue(kTimerEventSlots);
  ASSERT_TRUE(queue.IsReady());
  u32 item = 0;
  // 646 slots take the items 0 to 644, 645 in all; the next push must be refused and counted.
  for (i32 i = 0; i < kTimerEventSlots - 1; ++i) {
    item = static_cast<u32>(i);
    ASSERT_EQ(queue.PushBuffer(sizeof item, &item), CRecordQueue::kQueued) << i;
  }
  EXPECT_EQ(queue.PushBuffer(sizeof item, &item), CRecordQueue::kDropped);
  EXPECT_EQ(queue.GetDroppedCount(), 1u);
  EXPECT_EQ(queue.PopFront(), 1);
  EXPECT_EQ(queue.PushBuffer(sizeof item, &item), CRecordQueue::kQueued);

  // Everything comes back in order, across the wrap of the ring.
  u32 length = 0;
  const void* data = nullptr;
  for (u32 expected = 1; expected < static_cast<u32>(kTimerEventSlots); ++expected) {
    ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
    ASSERT_EQ(length, sizeof(u32));
    u32 value;
    std::memcpy(&value, data, sizeof value);
    // The item pushed after the pop still holds 644, the last value of the filling loop, so the
    // queue ends 643, 644, 644 and the round for 645 must read 644.
    EXPECT_EQ(value, expected == kTimerEventSlots - 1 ? kTimerEventSlots - 2 : expected);
    EXPECT_EQ(queue.PopFront(), 1);
  }
  EXPECT_EQ(queue.PeekBuffer(&length, &data), 0);
  EXPECT_EQ(queue.PopFront(), 0);
}

TEST(CoreRecordQueue, KeepsItsOwnCopyUntilPopped) {
  CRecordQueue queue(4);
  u8 bytes[18] = {9, 8, 7};
  ASSERT_EQ(queue.PushBuffer(sizeof bytes, bytes), CRecordQueue::kQueued);
  bytes[0] = 0;
  u32 length = 0;
  const void* data = nullptr;
  for (int peek = 0; peek < 2; ++peek) {  // a peek takes nothing
    ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
    ASSERT_EQ(length, 18u);
    EXPECT_EQ(static_cast<const u8*>(data)[0], 9);
    EXPECT_EQ(static_cast<const u8*>(data)[2], 7);
  }
  EXPECT_EQ(queue.PopFront(), 1);
  EXPECT_EQ(queue.PeekBuffer(&length, &data), 0);
}

TEST(CoreRecordQueue, EmptyItemComesBackEmpty) {
  CRecordQueue queue(4);
  EXPECT_EQ(queue.PushBuffer(0, "ignored"), CRecordQueue::kQueued);
  EXPECT_EQ(queue.PushBuffer(5, nullptr), CRecordQueue::kQueued);
  for (int i = 0; i < 2; ++i) {
    // The outputs start with values no empty item has, so a peek that leaves them unwritten fails
    // here.
    u32 length = 99;
    const void* data = "x";
    ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(data, nullptr);
    queue.PopFront();
  }
}

TEST(CoreRecordQueue, PoolRefusalStoresNothingAndCountsTheDrop) {
  TestBoard board;
  CRecordQueue queue(4);
  // Larger than the pool keeps, so the copy must come from the heap.
  std::vector<u8> record(5000, 0x33);
  g_MemoryPool.FailHeapRequests(1);
  EXPECT_EQ(queue.PushBuffer(static_cast<u32>(record.size()), record.data()), CRecordQueue::kDropped);
  // Ended before the second push, which needs the heap as well and must succeed.
  g_MemoryPool.FailHeapRequests(0);
  EXPECT_EQ(queue.GetDroppedCount(), 1u);
  EXPECT_TRUE(board.HasDebugLine("1 dropped"));
  u32 length = 0;
  const void* data = nullptr;
  EXPECT_EQ(queue.PeekBuffer(&length, &data), 0);

  EXPECT_EQ(queue.PushBuffer(static_cast<u32>(record.size()), record.data()), CRecordQueue::kQueued);
  ASSERT_EQ(queue.PeekBuffer(&length, &data), 1);
  EXPECT_EQ(length, record.size());
  EXPECT_EQ(std::memcmp(data, record.data(), record.size()), 0);
}

TEST(CoreRecordQueue, NoSlotsMeansNotReady) {
  for (i32 slots : {0, -1}) {
    CRecordQueue queue(slots);
    EXPECT_FALSE(queue.IsReady());
    EXPECT_EQ(queue.PushBuffer(1, "x"), 0);
    EXPECT_EQ(queue.PeekBuffer(nullptr, nullptr), 0);
    EXPECT_EQ(queue.PopFront(), 0);
  }
}

TEST(CoreRecordQueue, ClearAndDestructionReturnEveryItemToThePool) {
  u32 usedBefore = g_MemoryPool.GetUsedBlockCount();
  {
    CRecordQueue queue(8);
    for (int i = 0; i < 5; ++i) queue.PushBuffer(3, "abc");
    queue.Clear();
    EXPECT_EQ(queue.PeekBuffer(nullptr, nullptr), 0);
    // These five stay in the queue, so its destructor at the end of the block has to return them;
    // Clear has dealt with the first five.
    for (int i = 0; i < 5; ++i) queue.PushBuffer(3, "abc");
  }
  EXPECT_EQ(g_MemoryPool.GetUsedBlockCount(), usedBefore);
}

}  // namespace
