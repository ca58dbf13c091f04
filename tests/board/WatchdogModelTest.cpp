// The board's watchdog and indicator devices, and what the supervisor keeps of them: the
// watchdog's deadline and the indicator's requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "board/IndicatorLog.h"
#include "board/WatchdogDeadline.h"
#include "core/IndicatorDevice.h"
#include "core/WatchDog.h"
#include "platform/BoardConf.h"
#include "platform/Driver.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "tests/support/TestBoard.h"

namespace {

using Lines = std::vector<std::string>;
namespace Driver = platform::Driver;

class BoardWatchDogAndIndicator : public ::testing::Test {
 protected:
  // Registration is repeated before each test; OneHandleAtATime checks that a repeat does not
  // release a device that is still open.
  void SetUp() override { board::RegisterBoardModels(); }

  static Driver::Handle Open(const char16_t* name) {
    return Driver::Open(name, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  }
  // 0 or the last error.
  static u32 Control(Driver::Handle handle, u32 code, const void* in, u32 inSize, void* out = nullptr,
                     u32 outSize = 0) {
    // The byte count is taken and dropped, so tests judge the output buffer alone. The last error
    // is read only after a refusal, which keeps an older error out of a successful result.
    u32 returned = 0;
    return Driver::IoControl(handle, code, in, inSize, out, outSize, &returned) ? 0 : platform::GetLastError();
  }
  void SetConf(const std::string& key, const std::string& value) {
    // The whole configuration is loaded and saved again so that the other keys keep their values.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    platform::BoardConf conf = platform::BoardConf::Load(board_.Host("board.conf"));
    conf.Set(key, value);
    ASSERT_TRUE(conf.Save(board_.Host("board.conf")));
  }

  TestBoard board_;
};

TEST_F(BoardWatchDogAndIndicator, OneHandleAtATime) {
  for (const char16_t* name : {u"WDM1:", u"VLM1:"}) {
    Driver::Handle first = Open(name);
    ASSERT_NE(first, Driver::kInvalidHandle);
    EXPECT_EQ(Open(name), Driver::kInvalidHandle);
    EXPECT_EQ(platform::GetLastError(), u32(platform::kErrorSharingViolation));
    board::RegisterBoardModels();  // registering again hands out no second open
    EXPECT_EQ(Open(name), Driver::kInvalidHandle);
    // Closing has to free the device: the open that follows shows that the refusals came from the
    // first handle and not from a lasting state.
    EXPECT_TRUE(Driver::Close(first));
    Driver::Handle again = Open(name);
    EXPECT_NE(again, Driver::kInvalidHandle);
    Driver::Close(again);
  }
}

TEST_F(BoardWatchDogAndIndicator, AnAbsentDeviceNeverOpens) {
  SetConf("watchdog", "absent");
  SetConf("indicator", "absent");
  for (const char16_t* name : {u"WDM1:", u"VLM1:"}) {
    EXPECT_EQ(Open(name), Driver::kInvalidHandle);
    EXPECT_EQ(platform::GetLastError(), u32(platform::kErrorFileNotFound));
  }
  // The models were registered in SetUp, before either change to the configuration, so a new value
  // must take effect at the next open without registering again.
  SetConf("watchdog", "fitted");
  Driver::Handle handle = Open(u"WDM1:");
  EXPECT_NE(handle, Driver::kInvalidHandle);
  Driver::Close(handle);
}

TEST_F(BoardWatchDogAndIndicator, WatchdogCodes) {
  Driver::Handle handle = Open(u"WDM1:");
  ASSERT_NE(handle, Driver::kInvalidHandle);
  // Little-endian: 0x13 * 256 + 0x88 = 4864 + 136 = 5000. The odd last byte would show up in the
  // message if more than the first word were used.
  const u8 five[] = {0x88, 0x13, 0, 0, 0xEE};  // 5000, one byte too many
  struct Case {
    const char* name;
    u32 code;
    u32 inSize;
    u32 error;
    const char* message;  // null: nothing sent
  };
  const Case cases[] = {
      {"set the time-out", 1, 4, 0, "wdt set 5000"},
      {"a longer input uses its first word", 1, 5, 0, "wdt set 5000"},
      {"an input shorter than 4", 1, 3, platform::kErrorInvalidParameter, nullptr},
      {"start", 2, 0, 0, "wdt start"},
      {"stop", 3, 0, 0, "wdt stop"},
      {"code 4", 4, 0, platform::kErrorNotSupported, nullptr},
      {"code 0", 0, 0, platform::kErrorNotSupported, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one handle and one board, so the records are emptied first; each comparison
    // then covers a single request, and a refused one must leave the list empty.
    board_.ClearRecords();
    EXPECT_EQ(Control(handle, c.code, c.inSize ? five : nullptr, c.inSize), c.error);
    EXPECT_EQ(board_.Messages(), c.message ? Lines{c.message} : Lines{});
  }
  Driver::Close(handle);
}

TEST_F(BoardWatchDogAndIndicator, WatchdogStatusIsTheCauseOfThisBoot) {
  Driver::Handle handle = Open(u"WDM1:");
  ASSERT_NE(handle, Driver::kInvalidHandle);
  // Written after the device was opened: the cause has to be read at the request, not at the open.
  // The second value below, 0x08, checks the same for a later change.
  board_.WriteHostFile("state/reset_cause", "0x10\n");
  // Filled with ones so that a call that succeeds without writing would read back as 0xFFFFFFFF
  // and not pass for a cause.
  u8 out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Control(handle, 5, nullptr, 0, out, sizeof out), 0u);
  EXPECT_EQ(platform::LoadU32(out), 0x10u);
  EXPECT_EQ(Control(handle, 5, nullptr, 0, out, 3), u32(platform::kErrorInvalidParameter));
  board_.WriteHostFile("state/reset_cause", "0x08\n");
  EXPECT_EQ(Control(handle, 5, nullptr, 0, out, sizeof out), 0u);
  EXPECT_EQ(platform::LoadU32(out), 0x08u);
  // The status is answered without a word to the supervisor, unlike the set, start and stop codes.
  EXPECT_EQ(board_.Messages(), Lines{});
  Driver::Close(handle);
}

TEST_F(BoardWatchDogAndIndicator, IndicatorCodes) {
  Driver::Handle handle = Open(u"VLM1:");
  ASSERT_NE(handle, Driver::kInvalidHandle);
  // 132 bytes are 33 words, one more than a pattern may have, so the oversized case still reads
  // inside the array.
  u8 words[132] = {};
  // The top bit plus 0x1F4, which is 500. Sent as a value the same word is printed as unsigned
  // decimal: 2147483648 + 500 = 2147484148.
  platform::StoreU32(words, 0x800001F4);
  platform::StoreU32(words + 4, 500);
  struct Case {
    const char* name;
    u32 code;
    u32 inSize;
    u32 error;
    const char* message;
  };
  // The two stored words followed by 30 zero words. The string must outlive the table, which keeps
  // only its c_str() pointer.
  const std::string all32 = [] {
    std::string text = "indicator pattern 800001F4 000001F4";
    for (int i = 2; i < 32; ++i) text += " 00000000";
    return text;
  }();
  // A pattern is taken in whole 4-byte words, from 1 to 32 of them; a value needs at least 4
  // bytes.
  const Case cases[] = {
      {"a pattern of two words", 1, 8, 0, "indicator pattern 800001F4 000001F4"},
      {"32 words", 1, 128, 0, all32.c_str()},
      {"33 words", 1, 132, platform::kErrorInvalidParameter, nullptr},
      {"not whole words", 1, 6, platform::kErrorInvalidParameter, nullptr},
      {"no words", 1, 0, platform::kErrorInvalidParameter, nullptr},
      {"a value", 2, 4, 0, "indicator value 2147484148"},
      {"a short value", 2, 3, platform::kErrorInvalidParameter, nullptr},
      {"code 3", 3, 4, platform::kErrorNotSupported, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board_.ClearRecords();
    EXPECT_EQ(Control(handle, c.code, words, c.inSize), c.error);
    EXPECT_EQ(board_.Messages(), c.message ? Lines{c.message} : Lines{});
  }
  Driver::Close(handle);
}

// The clients on the board's own devices: what the supervisor hears.
TEST_F(BoardWatchDogAndIndicator, TheClientsReachTheSupervisor) {
  {
    CWatchDog watchdog(120000, true, false);
    watchdog.RunPass();
    EXPECT_EQ(board_.Messages(), (Lines{"wdt start", "wdt set 120000"}));
    board_.ClearRecords();
  }
  // Only the destructor ran since the records were cleared, so both messages are its own: the
  // watchdog is left running with a time-out cut to 1000 ms, not stopped.
  EXPECT_EQ(board_.Messages(), (Lines{"wdt start", "wdt set 1000"}));
  board_.ClearRecords();
  CIndicatorDevice indicator(1, false);
  const u32 words[] = {CIndicatorDevice::kOn | 500, 0};
  // kOn | 500 arrives as 800001F4, and the zero word is sent along as part of the pattern. The
  // pattern is expected ahead of the value.
  indicator.SetPattern(words);
  indicator.SetValue(2500);
  indicator.RunPass();
  EXPECT_EQ(board_.Messages(), (Lines{"indicator pattern 800001F4 00000000", "indicator value 2500"}));
}

// ---------------------------------------------------------------------------------------
// The supervisor's side

constexpr i64 kSecondNs = 1'000'000'000;

TEST(BoardSupervisorDeadline, StartSetAndStop) {
  struct Case {
    const char* name;
    // Board milliseconds that pass per host millisecond. At speed 50 a time-out of 120000 board ms
    // lasts 2400 host ms; after 2 host seconds 100000 are used up and 20000 are left.
    double speed;
    i64 startAt, setAt;  // host ns; setAt < 0: no set
    u32 setMs;
    i64 checkAt;
    bool expired;
    u64 leftMs;
  };
  // A set counts from its own moment, not from the start: 120000 ms set at 100 s expire at 220 s,
  // leaving 20 s at 200 s. At speed 50 a set at 2 s expires at 4.4 s, and the 400 host ms left at
  // 4 s are 20000 board ms.
  const Case cases[] = {
      {"the default time-out runs from the start", 1, 0, -1, 0, 119 * kSecondNs, false, 1000},
      {"and passes", 1, 0, -1, 0, 120 * kSecondNs, true, 0},
      {"a re-arm moves the deadline", 1, 0, 100 * kSecondNs, 120000, 200 * kSecondNs, false, 20000},
      {"a short time-out shortens it", 1, 0, 10 * kSecondNs, 1000, 11 * kSecondNs, true, 0},
      {"at speed 50 a board second is 20 host ms", 50, 0, -1, 0, 2 * kSecondNs, false, 20000},
      {"at speed 50 the deadline comes after 2.4 s", 50, 0, -1, 0, 2400 * i64(1'000'000), true, 0},
      {"a re-arm at speed 50", 50, 0, 2 * kSecondNs, 120000, 4 * kSecondNs, false, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::WatchdogDeadline deadline(c.speed);
    // Boot only stores the time-out; the deadline begins to count at Start.
    deadline.Boot(120000);
    EXPECT_FALSE(deadline.Running());
    deadline.Start(c.startAt);
    if (c.setAt >= 0) deadline.Set(c.setMs, c.setAt);
    // The deadline itself already counts as expired: 120 s after a start with 120000 ms gives true
    // and 0 left.
    EXPECT_EQ(deadline.Expired(c.checkAt), c.expired);
    EXPECT_EQ(deadline.LeftBoardMs(c.checkAt), c.leftMs);
  }
}

TEST(BoardSupervisorDeadline, AStoppedWatchdogNeverExpires) {
  board::WatchdogDeadline deadline(1);
  deadline.Boot(120000);
  deadline.Set(1000, 0);  // stored only: not running
  EXPECT_FALSE(deadline.Expired(1000 * kSecondNs));
  EXPECT_EQ(deadline.TimeoutMs(), 1000u);
  // The second argument is the longest wait the caller accepts, and with nothing running it comes
  // back unchanged.
  EXPECT_EQ(deadline.HostMsUntil(0, 100), 100);
  deadline.Start(0);
  // 1000 ms to the deadline plus one, below the limit of 5000. With a limit of 100 the limit wins.
  EXPECT_EQ(deadline.HostMsUntil(0, 5000), 1001);  // the poll wakes just after the deadline
  EXPECT_EQ(deadline.HostMsUntil(0, 100), 100);
  deadline.Stop();
  EXPECT_FALSE(deadline.Expired(1000 * kSecondNs));
  // A stopped watchdog also reports 0 left, so 0 alone does not mean that it expired; Expired
  // tells the two apart.
  EXPECT_EQ(deadline.LeftBoardMs(0), 0u);
  deadline.Start(0);
  deadline.Boot(60000);  // a new boot: stopped, the board's time-out again
  EXPECT_FALSE(deadline.Running());
  EXPECT_EQ(deadline.TimeoutMs(), 60000u);
}

TEST(BoardSupervisorIndicator, KeepsTheLastAndAHistoryWithBoots) {
  board::IndicatorLog log;
  EXPECT_EQ(log.Pattern(), "none");
  EXPECT_EQ(log.Value(), "none");
  // Pattern words need exactly eight hex digits, so 800001F with seven is refused. 4294967296 is
  // 2^32, one more than a u32 can hold, and a value takes a single number.
  const char* refused[] = {"", "pattern", "pattern 800001F", "pattern 800001F4 xyz00000", "value", "value -1",
                           "value 4294967296", "value 1 2", "colour red"};
  for (const char* request : refused) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(log.Apply(request, 1));
  }
  EXPECT_TRUE(log.Apply("pattern 800001F4 00000000", 1));
  EXPECT_TRUE(log.Apply("value 500", 2));
  EXPECT_EQ(log.Pattern(), "800001F4 00000000");
  EXPECT_EQ(log.Value(), "500");
  // Exactly two entries: none of the refused requests above left a trace in the history.
  EXPECT_EQ(log.History(), (Lines{"boot 1 pattern 800001F4 00000000", "boot 2 value 500"}));
  for (u32 i = 0; i < 70; ++i) log.Apply("value " + std::to_string(i), 3);
  const Lines history = log.History();
  ASSERT_EQ(history.size(), board::IndicatorLog::kHistory);
  // 72 requests were accepted in all, two before the loop and 70 in it. The oldest eight are gone,
  // both early ones and values 0 to 5, which leaves the 64 entries from 6 to 69.
  EXPECT_EQ(history.front(), "boot 3 value 6");
  EXPECT_EQ(history.back(), "boot 3 value 69");
  // The entry for this pattern has already dropped out of the history, so the last pattern must be
  // stored apart from it.
  EXPECT_EQ(log.Pattern(), "800001F4 00000000");  // kept while only values came
}

}  // namespace
