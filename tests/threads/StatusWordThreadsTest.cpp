#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "core/StatusWord.h"

namespace {

constexpr u32 kWriters = 6;
constexpr u32 kToggles = 20000;

// Each writer owns one bit and toggles it while the battery field is rewritten beside it:
// every change of each writer is seen by that writer alone, no bit of another is lost, and
// the field ends at the last level written.
TEST(StatusWordThreads, WritersOfTheirOwnBitsLoseNothing) {
  CStatusWord word;
  std::array<std::atomic<u32>, kWriters> changes{};
  std::vector<std::thread> threads;
  for (u32 w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const u32 bit = 1u << (w * 3);
      for (u32 i = 0; i < kToggles; ++i) {
        const StatusBits changed = (i % 2 == 0) ? word.Set(bit, bit) : word.Clear(bit, bit);
        if (changed.low == bit && changed.high == bit) ++changes[w];
      }
      word.Set(bit);
    });
  }
  threads.emplace_back([&] {
    for (u32 i = 0; i < kToggles; ++i) word.SetBatteryLevel(u8(i % 6));
    word.SetBatteryLevel(4);
  });
  for (auto& thread : threads) thread.join();

  u32 expectedLow = 4u << kStatusBatteryShift;
  for (u32 w = 0; w < kWriters; ++w) {
    EXPECT_EQ(changes[w].load(), kToggles);
    expectedLow |= 1u << (w * 3);
  }
  EXPECT_EQ(word.Low(), expectedLow);
  EXPECT_EQ(word.High(), 0u);
}

// Many writers setting the same bit: exactly one of them sees it change, so the change is
// reported once.
TEST(StatusWordThreads, OneBitSetByManyIsReportedOnce) {
  for (u32 round = 0; round < 200; ++round) {
    CStatusWord word;
    std::atomic<u32> reporters{0};
    std::vector<std::thread> threads;
    for (u32 w = 0; w < 4; ++w) {
      threads.emplace_back([&] {
        if (word.Set(kStatusHostOffline).Any()) ++reporters;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(reporters.load(), 1u);
  }
}

}  // namespace
