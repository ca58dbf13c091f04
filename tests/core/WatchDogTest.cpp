// The watchdog and indicator clients against recording devices, their passes driven by
// the test: what reaches the device, in which order, and when the watchdog is re-armed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/IndicatorDevice.h"
#include "core/WatchDog.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestBoard.h"

namespace {

using Lines = std::vector<std::string>;

// Tests build their clients through Make and call RunPass themselves, so a request such as Start
// waits until the test runs a pass. What then reached the device is read from device_: Summary
// gives one line per call, the request code followed by the first word of its input if there is
// one, as in "1 120000".
class CoreWatchDog : public ::testing::Test {
 protected:
  std::unique_ptr<CWatchDog> Make(u32 timeoutMs = 120000, bool reboot = false) {
    // The last argument is false, which leaves the passes to the test.
    return std::make_unique<CWatchDog>(timeoutMs, reboot, false);
  }

  TestBoard board_;
  RecordingDevice device_{u"WDM1:"};
};

TEST_F(CoreWatchDog, RequestOrder) {
  auto watchdog = Make();
  EXPECT_TRUE(device_.IsOpen());
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), (Lines{"2", "1 120000"}));  // started, then the time-out set

  struct Case {
    const char* name;
    u32 (CWatchDog::*request)(u32);
    u32 ms;
    Lines sent;
  };
  // Start(1) sends the start and then the new time-out; Start(0) sends the bare start, so 0 means
  // "keep the time-out" and is not passed on.
  const Case cases[] = {
      {"start with a time-out", &CWatchDog::Start, 1, {"2", "1 1"}},
      {"start keeping the time-out", &CWatchDog::Start, 0, {"2"}},
      {"set a time-out", &CWatchDog::SetTimeout, 5000, {"1 5000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.Clear();
    // The parentheses around the member-pointer expression are required, because a call binds
    // tighter than .* does.
    EXPECT_EQ(((*watchdog).*c.request)(c.ms), 1u);
    watchdog->RunPass();
    EXPECT_EQ(device_.Summary(), c.sent);
  }
  device_.Clear();
  EXPECT_EQ(watchdog->Stop(), 1u);
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), (Lines{"3"}));
  device_.Clear();
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), Lines{});  // every request is sent once
}

TEST_F(CoreWatchDog, TheRearmKeepsTheConstructedTimeout) {
  auto watchdog = Make();
  watchdog->Register(0x1);
  // The 5000 goes out in the first pass, yet the re-arm after the report sends 120000, the value
  // given to the constructor. Two passes after one report still produce a single re-arm.
  watchdog->SetTimeout(5000);
  watchdog->RunPass();
  device_.Clear();
  watchdog->ReportAlive(0x1);
  watchdog->RunPass();
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), (Lines{"1 120000"}));
}

TEST_F(CoreWatchDog, NoTimeoutAtConstructionSendsOnlyTheStartAndRearmsByStarting) {
  // With 0 there is no time-out to send, so the first pass and the later re-arm both consist of
  // request 2 alone.
  auto watchdog = Make(0);
  watchdog->Register(0x1);
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), (Lines{"2"}));
  device_.Clear();
  watchdog->ReportAlive(0x1);
  watchdog->RunPass();
  watchdog->RunPass();
  EXPECT_EQ(device_.Summary(), (Lines{"2"}));  // never a time-out of 0
}

// One row is a sequence: r register, u unregister, a report alive (with the bit), p pass.
struct RearmCase {
  const char* name;
  std::vector<std::pair<char, u32>> steps;
  u32 rearms;
  // AliveMask after the last step: a re-arm empties it, while an incomplete round keeps the bits
  // reported so far.
  u32 aliveAfter;
};

TEST_F(CoreWatchDog, RearmTable) {
  // A re-arm needs a report from all the registered bits. In the first row 0x1 and 0x20 are
  // registered but 0x1 alone reports, so the mask stays 0x1 and nothing is sent. In the last row
  // 0x2 reports, is unregistered and registered again; its old report is gone, so the later report
  // of 0x1 does not complete the round.
  const RearmCase cases[] = {
      {"only one of two registered bits reports",
       {{'r', 0x1}, {'r', 0x20}, {'a', 0x1}, {'p', 0}, {'a', 0x1}, {'p', 0}, {'a', 0x1}, {'p', 0}, {'p', 0}},
       0,
       0x1},
      {"the second bit reports: one re-arm clears both",
       {{'r', 0x1}, {'r', 0x20}, {'a', 0x1}, {'p', 0}, {'a', 0x20}, {'p', 0}, {'p', 0}, {'p', 0}},
       1,
       0},
      {"a report of an unregistered bit changes nothing",
       {{'r', 0x1}, {'a', 0x40}, {'p', 0}, {'p', 0}},
       0,
       0},
      {"unregistering the only silent bit lets the others re-arm",
       {{'r', 0x1}, {'r', 0x20}, {'a', 0x1}, {'p', 0}, {'u', 0x20}, {'a', 0x1}, {'p', 0}, {'p', 0}},
       1,
       0},
      {"nothing registered never re-arms", {{'a', 0x1}, {'p', 0}, {'p', 0}, {'p', 0}}, 0, 0},
      {"every round of reports re-arms once",
       {{'r', 0x3}, {'a', 0x1}, {'a', 0x2}, {'p', 0}, {'p', 0}, {'a', 0x3}, {'p', 0}, {'p', 0}},
       2,
       0},
      {"an unregistration clears the bit's report",
       {{'r', 0x1}, {'r', 0x2}, {'a', 0x2}, {'u', 0x2}, {'r', 0x2}, {'a', 0x1}, {'p', 0}, {'p', 0}},
       0,
       0x1},
  };
  for (const RearmCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto watchdog = Make();
    watchdog->RunPass();  // the start and the first time-out
    // Drops the start-up requests, so the list compared below holds re-arms alone.
    device_.Clear();
    for (auto [op, bit] : c.steps) {
      switch (op) {
        case 'r': watchdog->Register(bit); break;
        case 'u': watchdog->Unregister(bit); break;
        case 'a': watchdog->ReportAlive(bit); break;
        default: watchdog->RunPass(); break;
      }
    }
    // Zero re-arms give an empty list, so a row fails on an unexpected request as well as on a
    // missing one.
    Lines expected(c.rearms, "1 120000");
    EXPECT_EQ(device_.Summary(), expected);
    EXPECT_EQ(watchdog->AliveMask(), c.aliveAfter);
    // The device admits one client at a time, so this one must let go of it before the next row
    // builds its own.
    watchdog.reset();
  }
}

TEST_F(CoreWatchDog, DeletingWithRebootLeavesAShortTimeoutStarted) {
  auto watchdog = Make(120000, true);
  watchdog->Register(0x1);
  watchdog->RunPass();
  watchdog->ReportAlive(0x1);
  // The destructor sends the closing requests itself, without a pass from the test.
  watchdog.reset();
  const Lines sent = device_.Summary();
  // Guards the iterator arithmetic below, which needs two entries. Requests sent ahead of the last
  // two are not compared.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Lines(sent.end() - 2, sent.end()), (Lines{"2", "1 1000"}));
  EXPECT_FALSE(device_.IsOpen());
}

TEST_F(CoreWatchDog, DeletingWithoutRebootSendsNothingMore) {
  auto watchdog = Make(120000, false);
  watchdog->RunPass();
  device_.Clear();
  watchdog.reset();
  EXPECT_EQ(device_.Summary(), Lines{});
  EXPECT_FALSE(device_.IsOpen());
}

TEST_F(CoreWatchDog, ReadStatusGivesTheCauseByte) {
  auto watchdog = Make();
  device_.SetStatus(0x12345608);
  EXPECT_EQ(watchdog->ReadStatus(), 0x08);
  // The status is asked for at once, while the start prepared by construction still waits for a
  // pass, so this is the single call on record.
  ASSERT_EQ(device_.Calls().size(), 1u);
  EXPECT_EQ(device_.Calls()[0].code, CWatchDog::kCodeStatus);
  // A failed call gives 0, which a caller cannot tell from a cause byte of 0.
  device_.SetFailCalls(true);
  EXPECT_EQ(watchdog->ReadStatus(), 0);
}

TEST_F(CoreWatchDog, WithoutTheDeviceNothingIsSent) {
  device_.SetRefuseOpen(true);
  // With reboot true the destructor would normally send two requests; the count taken after the
  // reset shows that it sends none when the open was refused.
  auto watchdog = Make(120000, true);
  EXPECT_FALSE(watchdog->IsOpen());
  EXPECT_EQ(watchdog->Start(1), 0u);
  EXPECT_EQ(watchdog->Stop(), 0u);
  EXPECT_EQ(watchdog->SetTimeout(5000), 0u);
  EXPECT_EQ(watchdog->ReadStatus(), 0);
  watchdog->Register(0x1);
  watchdog->ReportAlive(0x1);  // registration and reports still work
  EXPECT_EQ(watchdog->AliveMask(), 0x1u);
  watchdog->RunPass();
  watchdog->RunPass();
  watchdog.reset();
  EXPECT_EQ(device_.Calls().size(), 0u);
}

TEST_F(CoreWatchDog, TheDeviceIsHeldByOneClient) {
  auto first = Make();
  auto second = Make();
  EXPECT_TRUE(first->IsOpen());
  EXPECT_FALSE(second->IsOpen());
  // The second client does not take over the freed device, so the third can open it.
  first.reset();
  auto third = Make();
  EXPECT_TRUE(third->IsOpen());
}

// ---------------------------------------------------------------------------------------

class CoreIndicator : public ::testing::Test {
 protected:
  TestBoard board_;
  RecordingDevice device_{u"VLM1:"};
};

TEST_F(CoreIndicator, PatternsAndValues) {
  CIndicatorDevice indicator(1, false);
  ASSERT_TRUE(indicator.IsOpen());
  std::vector<u32> words(32);
  // Odd words carry kOn: word 0 is plain 100 and word 31 is kOn | 131.
  for (u32 i = 0; i < 32; ++i) words[i] = (i % 2 ? CIndicatorDevice::kOn : 0) | (100 + i);
  EXPECT_EQ(indicator.SetPattern(words), 1u);
  indicator.RunPass();
  auto calls = device_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, CIndicatorDevice::kCodePattern);
  ASSERT_EQ(calls[0].input.size(), 128u);
  EXPECT_EQ(calls[0].input[0], 100);
  // Words are stored low byte first and kOn is the top bit, so the last of the 128 bytes is 0x80.
  EXPECT_EQ(calls[0].input[4 * 31 + 3], 0x80);

  // Patterns of no words and of 33 words are refused with 0 and leave nothing for the pass to
  // send.
  device_.Clear();
  EXPECT_EQ(indicator.SetPattern(std::span<const u32>()), 0u);
  const std::vector<u32> tooMany(33, 500);
  EXPECT_EQ(indicator.SetPattern(tooMany), 0u);
  indicator.RunPass();
  EXPECT_EQ(device_.Calls().size(), 0u);

  // Set twice before the thread runs: sent once, with the last contents.
  EXPECT_EQ(indicator.SetValue(500), 1u);
  EXPECT_EQ(indicator.SetValue(2500), 1u);
  const u32 first[] = {CIndicatorDevice::kOn | 500, 0};
  const u32 last[] = {CIndicatorDevice::kOn | 50, 950};
  indicator.SetPattern(first);
  indicator.SetPattern(last);
  indicator.RunPass();
  // 2147483698 is kOn | 50, that is 2147483648 + 50. The pattern goes out ahead of the value
  // although the value was set first.
  EXPECT_EQ(device_.Summary(), (Lines{"1 2147483698", "2 2500"}));
  // Two words of 4 bytes: the input is as long as the pattern given, not padded to 32 words.
  EXPECT_EQ(device_.Calls()[0].input.size(), 8u);
}

TEST_F(CoreIndicator, WithoutTheDevicePatternsAreRefusedAndValuesDropped) {
  device_.SetRefuseOpen(true);
  CIndicatorDevice indicator(1);
  EXPECT_FALSE(indicator.IsOpen());
  const u32 words[] = {CIndicatorDevice::kOn | 500};
  EXPECT_EQ(indicator.SetPattern(words), 0u);
  // The result is 1 although nothing is sent, so unlike SetPattern it does not tell whether the
  // device is there.
  EXPECT_EQ(indicator.SetValue(500), 1u);
  EXPECT_EQ(device_.Calls().size(), 0u);
}

TEST_F(CoreIndicator, TheIndexNamesTheDevice) {
  RecordingDevice second(u"VLM2:");
  CIndicatorDevice indicator(2, false);
  EXPECT_TRUE(indicator.IsOpen());
  // Both devices exist, so opening the wrong one would show up here and in the next check.
  EXPECT_TRUE(second.IsOpen());
  EXPECT_FALSE(device_.IsOpen());
}

}  // namespace
