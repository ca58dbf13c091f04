#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::SystemTime;

SystemTime Make(u16 year, u16 month, u16 day, u16 hour = 0, u16 minute = 0, u16 second = 0,
                u16 ms = 0) {
  return SystemTime{year, month, 0, day, hour, minute, second, ms};
}

TEST(PlatformTime, SetLocalTimeMovesTheBoardAndItsStateFileNotTheHost) {
  TestBoard board;
  i64 hostBefore = platform::Clock::HostUtcMs();
  SystemTime wanted = Make(2031, 5, 6, 7, 8, 9, 10);
  ASSERT_TRUE(platform::SetLocalTime(wanted));

  i64 wantedMs = platform::SystemTimeToMs(wanted);
  i64 boardMs = platform::SystemTimeToMs(platform::LocalTime());
  EXPECT_GE(boardMs, wantedMs);
  EXPECT_LT(boardMs, wantedMs + 60'000);
  // The host clock still reads its own time: years away from the board's.
  i64 hostAfter = platform::Clock::HostUtcMs();
  EXPECT_LT(std::llabs(hostAfter - hostBefore), 60'000);

  long long offset = std::stoll(board.ReadHostFile("state/clock"));
  EXPECT_LT(std::llabs(offset - (wantedMs - hostAfter)), 60'000) << offset;
}

TEST(PlatformTime, InvalidTimesAreRefusedWith87) {
  const SystemTime invalid[] = {
      Make(2024, 2, 31),       Make(2023, 2, 29),          Make(2024, 2, 30),
      Make(2100, 2, 29),       Make(2024, 4, 31),          Make(2024, 0, 1),
      Make(2024, 13, 1),       Make(2024, 1, 0),           Make(2024, 1, 1, 24),
      Make(2024, 1, 1, 0, 60), Make(2024, 1, 1, 0, 0, 60), Make(2024, 1, 1, 0, 0, 0, 1000),
      Make(1600, 12, 31),
  };
  TestBoard board;
  for (const auto& t : invalid) {
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SetLocalTime(t)) << t.year << "-" << t.month << "-" << t.day;
    EXPECT_EQ(platform::GetLastError(), 87u);
  }
  EXPECT_EQ(board.ReadHostFile("state/clock"), "");  // never written
  EXPECT_TRUE(platform::SetLocalTime(Make(2024, 2, 29, 23, 59, 59, 999)));
  EXPECT_TRUE(platform::SetLocalTime(Make(2000, 2, 29)));
}

TEST(PlatformTime, WithoutABoardTheHostClockIsNotOurs) {
  platform::SetLastError(0);
  EXPECT_FALSE(platform::SetLocalTime(Make(2031, 5, 6)));
  EXPECT_EQ(platform::GetLastError(), 50u);
}

// At speed 100 a board second passes in a host hundredth, and the tick started just below
// its wrap goes over it.
TEST(PlatformTime, TheTickRunsAtTheBoardSpeedAndWraps) {
  constexpr u32 kTickStart = 4294967000u;
  TestBoardOptions options;
  options.speed = 100;
  options.tickStart = kTickStart;
  TestBoard board(options);
  u32 before = platform::TickCount();
  platform::Sleep(1000);
  u32 after = platform::TickCount();

  EXPECT_GE(u32(after - before), 1000u);
  EXPECT_GE(u32(after - kTickStart), 1000u);
  EXPECT_LT(after, kTickStart);  // wrapped
}

struct CivilCase {
  SystemTime time;  // dayOfWeek filled in
  i64 ms;
};

TEST(PlatformTime, SystemTimesAndMillisecondsConvertBothWays) {
  const CivilCase cases[] = {
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
      {{1969, 12, 3, 31, 23, 59, 59, 999}, -1},
      {{1969, 12, 3, 31, 0, 0, 0, 0}, -86'400'000},
      {{2000, 2, 2, 29, 0, 0, 0, 0}, 951'782'400'000},
      {{2024, 12, 2, 31, 23, 59, 59, 999}, 1'735'689'599'999},
      {{2038, 1, 2, 19, 3, 14, 8, 0}, 2'147'483'648'000},
      {{2100, 3, 1, 1, 0, 0, 0, 0}, 4'107'542'400'000},
      {{1601, 1, 1, 1, 0, 0, 0, 0}, -11'644'473'600'000},
  };
  for (const auto& c : cases) {
    SystemTime t = platform::MsToSystemTime(c.ms);
    EXPECT_EQ(std::memcmp(&t, &c.time, sizeof t), 0)
        << c.ms << ": " << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
        << t.minute << ":" << t.second << "." << t.milliseconds << " day " << t.dayOfWeek;
    EXPECT_EQ(platform::SystemTimeToMs(c.time), c.ms);
    EXPECT_TRUE(platform::IsValidSystemTime(c.time));
  }
}

// Two processes of one board share its clock: when one sets the time, the other follows;
// when the supervisor only saves the running time, nobody's clock moves.
class PlatformTimeShared : public ::testing::Test {
 protected:
  static constexpr double kSpeed = 100;
  // The supervisor's other processes re-read the state file at most every 50 ms.
  static void LetOthersLook() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

  TestBoard board_;
  platform::Clock::Anchor anchor_{platform::Clock::HostUtcMs() + 1000, platform::Clock::MonoNs()};
  std::filesystem::path stateFile_ = board_.Host("state/clock");
  platform::Clock supervisor_{kSpeed, 0, 0, anchor_, stateFile_};
  platform::Clock application_{kSpeed, 0, 0, anchor_, stateFile_};
};

TEST_F(PlatformTimeShared, ASavedOffsetLeavesTheOtherClocksAlone) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(supervisor_.SaveOffset());
    LetOthersLook();
    i64 supervisorMs = supervisor_.NowMs();
    i64 applicationMs = application_.NowMs();  // read later, so never earlier
    EXPECT_GE(applicationMs, supervisorMs) << "round " << i;
  }
}

TEST_F(PlatformTimeShared, ATimeSetByOneIsTheOthersTime) {
  const i64 set = platform::SystemTimeToMs(Make(2031, 5, 6, 7, 8, 9));
  ASSERT_TRUE(application_.SetNowMs(set));
  // The supervisor's clock re-reads the state file on a later look.
  for (int i = 0; i < 2000 && supervisor_.NowMs() < set; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  i64 applicationMs = application_.NowMs();
  i64 supervisorMs = supervisor_.NowMs();
  EXPECT_GE(supervisorMs, applicationMs - 2);  // read later; a ms for rounding
  EXPECT_LT(supervisorMs, set + 3'600'000);
  ASSERT_TRUE(supervisor_.SaveOffset());
  LetOthersLook();
  supervisorMs = supervisor_.NowMs();
  applicationMs = application_.NowMs();
  EXPECT_GE(applicationMs, supervisorMs - 2);
}

}  // namespace
