// The minute clock's callback on its own thread against a controller that holds its work lock
// and then stops: the callback waits for the lock and gives up once the controller stops.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Controller.h"
#include "platform/Board.h"
#include "tests/support/ControllerFakes.h"

namespace {

TEST(ThreadsControllerClock, ClockEventWaitingForTheWorkLockGivesUpWhenTheControllerStops) {
  ControllerHarness harness(FakeOptions{.boardSpeed = 200});
  CController& controller = harness.Controller();
  std::atomic<bool> returned{false};
  controller.LockWork();
  std::thread clock([&] {
    CController::ClockCallback(6);  // would replace the settings record under the lock
    returned = true;
  });
  EXPECT_THROW(controller.Reset(kResetWithoutSave), platform::BoardHalted);
  clock.join();
  EXPECT_TRUE(returned.load());
  controller.UnlockWork();
}

TEST(ThreadsControllerClock, ClockEventsTakeTheWorkLockWhileTheControllerRuns) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  {
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    record.clockForwardDay = 25;
    record.clockForwardMonth = 3;
    controller.SetControllerRecord(record, false);
  }
  std::thread clock([] {
    for (int i = 0; i < 50; ++i) CController::ClockCallback(i % 2 ? 0 : 6);
  });
  for (int i = 0; i < 50; ++i) {
    CController::WorkLockGuard work(controller);
    (void)controller.GetControllerRecord().clockForwardDay;
  }
  clock.join();
  EXPECT_EQ(controller.GetControllerByte(offsetof(ControllerRecord, clockForwardDay)), 0);
}

}  // namespace
