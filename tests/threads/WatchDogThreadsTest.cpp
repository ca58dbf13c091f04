#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/WatchDog.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kRounds = 1000;
constexpr u32 kShared = kWatchdogSlavePoll;  // two threads share this bit
constexpr u32 kSteady = kWatchdogController;

// A report of a shared bit that races with the bit's unregistration can leave the bit alive
// while nobody has it registered. The next round of the registered bits must still re-arm.
TEST(WatchDogThreads, AReportRacingAnUnregistrationDoesNotStopTheRearms) {
  TestBoard board;
  RecordingDevice device(u"WDM1:");
  auto watchdog = std::make_unique<CWatchDog>(120000, false, false);
  watchdog->Register(kSteady);
  watchdog->RunPass();  // the start and the first time-out
  for (u32 round = 0; round < kRounds; ++round) {
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      while (!done.load()) watchdog->ReportAlive(kShared);
    });
    std::thread owner([&] {
      for (u32 i = 0; i < 20; ++i) {
        watchdog->Register(kShared);
        watchdog->Unregister(kShared);
      }
      done = true;
    });
    owner.join();
    reporter.join();

    device.Clear();
    watchdog->ReportAlive(kSteady);
    watchdog->RunPass();
    watchdog->RunPass();
    ASSERT_EQ(device.Summary(), (std::vector<std::string>{"1 120000"})) << "round " << round;
  }
}

}  // namespace
