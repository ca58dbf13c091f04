/*
 * Checks a bounded queue of messages that carry an id: how many it holds, how large one may be,
 * and in which order Peek, Find and Remove see them. A push that cannot be taken returns null
 * instead of displacing an older message. Clear closes the queue for good as far as these checks
 * go.
 */
#include "core/MessageQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(CoreMessageQueue, CapacityOf256HoldsOneNodeMore) {
  CMessageQueue queue(256);
  u8 byte = 0;
  for (u32 i = 0; i < 257; ++i) ASSERT_NE(queue.Push(&byte, 1, i), nullptr) << i;
  EXPECT_EQ(queue.Push(&byte, 1, 999), nullptr);
  EXPECT_EQ(queue.Remove(100), 1);
  EXPECT_NE(queue.Push(&byte, 1, 1000), nullptr);
  EXPECT_EQ(queue.Push(&byte, 1, 1001), nullptr);
}

TEST(CoreMessageQueue, AcceptsUpTo512Bytes) {
  CMessageQueue queue(4);
  std::vector<u8> data(513, 0x42);
  EXPECT_EQ(queue.Push(data.data(), 513, 1), nullptr);
  const MessageNode* node = queue.Push(data.data(), 512, 2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->length, 512u);
  EXPECT_EQ(std::memcmp(node->data, data.data(), 512), 0);
  // An empty message may come with a null pointer; a null pointer with a length of 4 is refused.
  EXPECT_NE(queue.Push(nullptr, 0, 3), nullptr);
  EXPECT_EQ(queue.Push(nullptr, 4, 4), nullptr);
}

TEST(CoreMessageQueue, OldestComesFirstAndRemoveTakesTheOlderOfOneId) {
  CMessageQueue queue(8);
  queue.Push("a", 1, 7);
  queue.Push("b", 1, 5);
  queue.Push("c", 1, 7);
  ASSERT_NE(queue.Find(7), nullptr);
  EXPECT_EQ(queue.Find(7)->data[0], 'a');
  EXPECT_EQ(queue.Find(6), nullptr);

  EXPECT_EQ(queue.Remove(7), 1);
  EXPECT_EQ(queue.Peek()->data[0], 'b');
  EXPECT_EQ(queue.Find(7)->data[0], 'c');
  EXPECT_EQ(queue.Remove(5), 1);
  EXPECT_EQ(queue.Remove(7), 1);
  EXPECT_EQ(queue.Peek(), nullptr);
  EXPECT_EQ(queue.Remove(7), 0);
}

TEST(CoreMessageQueue, ClearRefusesPushesAndKeepsPeekedNodeReadable) {
  CMessageQueue queue(2);
  queue.Push("held", 4, 1);
  const MessageNode* held = queue.Peek();
  queue.Clear();
  EXPECT_EQ(queue.Push("x", 1, 2), nullptr);
  EXPECT_EQ(queue.Peek(), nullptr);
  EXPECT_EQ(queue.Remove(1), 0);
  // A reader may still hold a peeked node when another caller clears the queue, so its id and data
  // must stay readable.
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::memcmp(held->data, "held", 4), 0);
  EXPECT_EQ(held->id, 1u);
}

}  // namespace
