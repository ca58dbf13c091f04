// Four producers and one consumer through each container, a million numbered items in all:
// each producer's items must arrive once each and in its own order.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/MemoryPool.h"
#include "core/MessageQueue.h"
#include "core/RecordQueue.h"

namespace {

constexpr u32 kProducers = 4;
constexpr u32 kItemsEach = 250000;

struct Item {
  u32 producer;
  u32 sequence;
};

// Runs the producers, each calling push(item) until it takes the item, and the consumer,
// calling take(item) until it yields one; then checks what the consumer saw.
template <class Push, class Take>
void RunStress(Push push, Take take) {
  std::vector<std::thread> producers;
  for (u32 p = 0; p < kProducers; ++p)
    producers.emplace_back([p, &push] {
      for (u32 i = 0; i < kItemsEach; ++i)
        // A full container: back off so the consumer can get at the lock.
        while (!push(Item{p, i})) std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
  std::array<u32, kProducers> next{};
  u32 outOfOrder = 0;
  for (u32 received = 0; received < kProducers * kItemsEach;) {
    Item item;
    if (!take(&item)) {
      std::this_thread::yield();
      continue;
    }
    ++received;
    if (item.producer >= kProducers || item.sequence != next[item.producer]) ++outOfOrder;
    else ++next[item.producer];
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(outOfOrder, 0u);
  for (u32 p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kItemsEach) << "producer " << p;
}

TEST(ThreadsMessageQueueStress, NothingLostNothingDuplicated) {
  CMessageQueue queue(64);
  RunStress([&](const Item& item) { return queue.Push(&item, sizeof item, item.producer) != nullptr; },
            [&](Item* item) {
              const MessageNode* node = queue.Peek();
              if (!node) return false;
              std::memcpy(item, node->data, sizeof *item);
              EXPECT_EQ(queue.Remove(node->id), 1);
              return true;
            });
  EXPECT_EQ(queue.Peek(), nullptr);
}

TEST(ThreadsRecordQueueStress, NothingLostNothingDuplicated) {
  CRecordQueue queue(646);
  RunStress([&](const Item& item) { return queue.PushBuffer(sizeof item, &item) == CRecordQueue::kQueued; },
            [&](Item* item) {
              u32 length = 0;
              const void* data = nullptr;
              if (!queue.PeekBuffer(&length, &data)) return false;
              EXPECT_EQ(length, sizeof *item);
              std::memcpy(item, data, sizeof *item);
              queue.PopFront();
              return true;
            });
}

// Blocks allocated on the producers' threads and freed on the consumer's.
TEST(ThreadsMemoryPoolStress, BlocksCrossThreadsIntact) {
  CMemoryPool pool;
  CMessageQueue handOver(64);
  RunStress(
      [&](const Item& item) {
        u32 size = 16 + (item.sequence % 8) * 600;  // kept and released sizes alike
        auto* block = static_cast<Item*>(pool.Alloc(size));
        if (!block) return false;
        *block = item;
        while (!handOver.Push(&block, sizeof block, 0)) std::this_thread::sleep_for(std::chrono::microseconds(50));
        return true;
      },
      [&](Item* item) {
        const MessageNode* node = handOver.Peek();
        if (!node) return false;
        Item* block;
        std::memcpy(&block, node->data, sizeof block);
        handOver.Remove(0);
        *item = *block;
        pool.Free(block);
        return true;
      });
  EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
}

}  // namespace
