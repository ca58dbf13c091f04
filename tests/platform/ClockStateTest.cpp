// The clock chip's state file as the supervisor reads it at start, and the board clock's range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::Clock;
using platform::SystemTime;

struct StateCase {
  std::string text;
  const char* problem;  // null: taken
};

// Gives the milliseconds from host time now to 1 June of the year, which is what the state file
// holds. Working from the current time keeps the cases valid in whatever year the test runs, and a
// date in June stays months away from the range's ends.
i64 OffsetTo(u16 year) {
  return platform::SystemTimeToMs(SystemTime{year, 6, 0, 1, 0, 0, 0, 0}) - Clock::HostUtcMs();
}

const char* kRange = "outside the board clock's range (1980..2099)";

// The texts fall into three groups: offsets that land in the range, numbers that land outside it,
// and texts that are not one whole 64-bit number. The final newline is optional, as the 1981 case
// shows.
TEST(ClockState, TheStateFileIsTakenOnlyInsideTheBoardClocksRange) {
  const StateCase cases[] = {
      {"0\n", nullptr},
      {std::to_string(OffsetTo(2098)) + "\n", nullptr},
      {std::to_string(OffsetTo(1981)), nullptr},
      {std::to_string(OffsetTo(2100)) + "\n", kRange},
      {std::to_string(OffsetTo(1979)) + "\n", kRange},
      {std::to_string(OffsetTo(2300)) + "\n", kRange},
      {"9000000000000000000\n", kRange},   // wraps an addition to host time
      {"-9223372036854775808\n", kRange},
      {"99999999999999999999\n", "not a number"},  // past 64 bits
      {"", "not a number"},
      {"soon\n", "not a number"},
      {"12 34\n", "not a number"},
  };
  TestBoard board;
  for (const auto& c : cases) {
    board.WriteHostFile("state/clock", c.text);
    // -1 ms lies just before 1970 and so outside the range. The InRange check below therefore
    // passes only if LoadAnchor filled the anchor in.
    Clock::Anchor anchor{-1, -1};
    std::string problem;
    const bool taken = Clock::LoadAnchor(board.Host("state/clock"), &anchor, &problem);
    EXPECT_EQ(taken, c.problem == nullptr) << c.text;
    // A file that is taken must leave the problem text empty.
    EXPECT_EQ(problem, c.problem ? c.problem : "") << c.text;
    if (taken) {
      EXPECT_TRUE(Clock::InRange(anchor.boardMs)) << c.text;
    }
  }
}

// A state file whose modification time is past the range cannot place its offset in time.
TEST(ClockState, AStateFileWrittenOutsideTheRangeIsRefused) {
  TestBoard board;
  board.WriteHostFile("state/clock", "0\n");
  // UTIME_OMIT keeps the access time, and the modification time becomes one day (86400 s) past the
  // range's end. The offset of 0 is harmless by itself, so the refusal can only come from the
  // file's time.
  const timespec times[2] = {{0, UTIME_OMIT}, {Clock::kEndMs / 1000 + 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, board.Host("state/clock").c_str(), times, 0), 0);
  Clock::Anchor anchor;
  std::string problem;
  EXPECT_FALSE(Clock::LoadAnchor(board.Host("state/clock"), &anchor, &problem));
  EXPECT_EQ(problem, kRange);
}

TEST(ClockState, StateFileMissingOrAFolderIsNotReadable) {
  TestBoard board;
  Clock::Anchor anchor;
  std::string problem;
  EXPECT_FALSE(Clock::LoadAnchor(board.Host("state/none"), &anchor, &problem));
  EXPECT_EQ(problem, "not readable");
  // A folder exists at the path but gives the same problem as a missing file.
  std::filesystem::create_directories(board.Host("state/folder"));
  EXPECT_FALSE(Clock::LoadAnchor(board.Host("state/folder"), &anchor, &problem));
  EXPECT_EQ(problem, "not readable");
}

// A process of the board that finds a bad value written by another keeps its own time.
TEST(ClockState, ARunningClockIgnoresAStateFileOutsideTheRange) {
  TestBoard board;
  board.WriteHostFile("state/clock", "0\n");
  // The clock starts from a good anchor, host time now, so it has a time of its own to keep when
  // the file turns bad.
  Clock clock(1.0, 0, 0, Clock::Anchor{Clock::HostUtcMs(), Clock::MonoNs()}, board.Host("state/clock"));
  board.WriteHostFile("state/clock", "9000000000000000000\n");
  for (int i = 0; i < 3; ++i) {
    // Three rounds give the clock several chances to read the bad file again, not just one.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the re-read interval
    EXPECT_TRUE(Clock::InRange(clock.NowMs()));
  }
}

TEST(ClockState, TheBoardIsSetOnlyInsideTheRange) {
  const struct {
    SystemTime time;
    bool taken;
  } cases[] = {
      {{1980, 1, 0, 1, 0, 0, 0, 0}, true},
      {{2099, 12, 0, 31, 23, 0, 0, 0}, true},
      {{1979, 12, 0, 31, 23, 59, 59, 999}, false},
      {{2100, 1, 0, 1, 0, 0, 0, 0}, false},
      {{2263, 1, 0, 1, 0, 0, 0, 0}, false},  // past what host nanoseconds hold
      {{30827, 12, 0, 31, 0, 0, 0, 0}, false},
  };
  TestBoard board;
  for (const auto& c : cases) {
    // Cleared for each case, so an error seen below was set by this call and not by an earlier
    // one.
    platform::SetLastError(0);
    EXPECT_EQ(platform::SetLocalTime(c.time), c.taken) << c.time.year;
    if (c.taken) {
      // Only the year is compared because the clock runs on after it is set. The 2099 case starts
      // an hour before the range ends, which leaves room for that.
      EXPECT_EQ(platform::LocalTime().year, c.time.year);
    } else {
      EXPECT_EQ(platform::GetLastError(), 87u) << c.time.year;
    }
  }
}

// No field wraps, whatever the number.
TEST(ClockState, ConversionHoldsEveryNumberAtTheSystemTimesEnds) {
  const struct {
    i64 ms;
    u16 year;
  } cases[] = {
      {INT64_MAX, 30827},
      {INT64_MIN, 1601},
      {9'000'000'000'000'000'000, 30827},
      {-9'000'000'000'000'000'000, 1601},
      {0, 1970},
      {Clock::kEndMs - 1, 2099},
  };
  // INT64_MAX milliseconds are about 292 million years, far more than a 16-bit year holds. Such
  // numbers stop at the first or last year, 1601 or 30827, instead of wrapping.
  for (const auto& c : cases) EXPECT_EQ(platform::MsToSystemTime(c.ms).year, c.year) << c.ms;
}

}  // namespace
