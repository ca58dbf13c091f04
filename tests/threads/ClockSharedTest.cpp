// The supervisor saves the board's running time once a second while the application may set
// the time at any moment: the set must not fail on the save's write, and a save that read the
// state file before the application's write must never land after it and put the old time back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr double kSpeed = 2;
constexpr int kRounds = 100;

i64 YearStart(u16 year) {
  platform::SystemTime time{};
  time.year = year;
  time.month = 1;
  time.day = 1;
  return platform::SystemTimeToMs(time);
}

TEST(ClockShared, ASaveNeverUndoesATimeSetMeanwhile) {
  TestBoard board;
  const std::filesystem::path stateFile = board.Host("state/clock");
  const platform::Clock::Anchor anchor{YearStart(2026), platform::Clock::MonoNs()};
  platform::Clock supervisor(kSpeed, 0, 0, anchor, stateFile);
  platform::Clock application(kSpeed, 0, 0, anchor, stateFile);
  ASSERT_TRUE(supervisor.SaveOffset());

  std::atomic<bool> stop{false};
  std::atomic<u64> saves{0};
  std::thread saver([&] {
    while (!stop) {
      supervisor.SaveOffset();
      ++saves;
    }
  });
  int undone = 0, failedSets = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Years apart: a save of the other clock's old time is far outside this one.
    const u16 year = round % 2 ? 2031 : 2005;
    if (!application.SetNowMs(YearStart(year))) {
      ++failedSets;  // its write collided with a save's
      continue;
    }
    // Two whole saves after the set: the second one began after the write.
    const u64 seen = saves;
    if (!WaitUntil([&] { return saves >= seen + 2; })) {
      ADD_FAILURE() << "the saves stopped";
      break;
    }
    platform::Clock::Anchor now{};
    std::string problem;
    const bool loaded = platform::Clock::LoadAnchor(stateFile, &now, &problem);
    EXPECT_TRUE(loaded) << problem;
    if (!loaded || now.boardMs < YearStart(year) || now.boardMs >= YearStart(u16(year + 1))) ++undone;
  }
  stop = true;
  saver.join();
  EXPECT_EQ(failedSets, 0) << "of " << kRounds << " times set";
  EXPECT_EQ(undone, 0) << "of " << kRounds << " times set";
}

}  // namespace
