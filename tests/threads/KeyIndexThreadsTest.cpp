// Lookups on two threads while a third changes the index: every value found is the one
// stored with its key, and the count only grows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/KeyIndex.h"

namespace {

TEST(ThreadsKeyIndex, FindWhileAnotherThreadInserts) {
  constexpr u64 kKeys = 20000;
  CKeyIndex index(10);
  std::atomic<bool> done{false};
  std::atomic<u32> wrong{0};

  std::vector<std::thread> finders;
  for (int t = 0; t < 2; ++t)
    finders.emplace_back([&, t] {
      u32 lastCount = 0;
      for (u64 round = 0; !done.load(); ++round) {
        u64 key = (round * 7919 + static_cast<u64>(t)) % kKeys;
        u32 value = 0;
        if (index.Find(key * 3, &value) && value != key) wrong.fetch_add(1);
        u32 count = index.GetCount();
        if (count < lastCount) wrong.fetch_add(1);
        lastCount = count;
      }
    });
  // Keys go in from both ends, so inserts move the array's tail while the finders search it.
  for (u64 i = 0; i < kKeys / 2; ++i) {
    ASSERT_EQ(index.Insert(i * 3, static_cast<u32>(i), false), CKeyIndex::kInsertDone);
    u64 high = kKeys - 1 - i;
    ASSERT_EQ(index.Insert(high * 3, static_cast<u32>(high), false), CKeyIndex::kInsertDone);
  }
  done.store(true);
  for (auto& t : finders) t.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(index.GetCount(), kKeys);
}

}  // namespace
