// Threads that read the settings record, the schedule states and the time of day without the
// work lock while the controller replaces them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/Controller.h"
#include "tests/support/ControllerFakes.h"

namespace {

TEST(ThreadsControllerRecord, ReadersSeeWholeBytesWhileTheRecordAndSchedulesChange) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  std::atomic<bool> stop{false};
  std::atomic<u32> torn{0};
  std::vector<std::thread> readers;
  // The factory start's default comes before the first replacement.
  const u8 initial = controller.GetControllerByte(offsetof(ControllerRecord, SystemPINlength));
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Each replacement writes one value into every one of these bytes.
        const u8 pin = controller.GetControllerByte(offsetof(ControllerRecord, SystemPINlength));
        if (pin != initial && pin != 0x11 && pin != 0x22) ++torn;
        (void)controller.GetCommMode();
        (void)controller.IsScheduleActive(7);
        (void)controller.DayBits();
        (void)controller.HolidayTypes();
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    record.SystemPINlength = i % 2 ? 0x11 : 0x22;
    record.CommMode = u8(i % 2);
    controller.SetControllerRecord(record, false);
    controller.SetScheduleActive(7, u8(i % 2));
    if (i % 100 == 0) {
      controller.ClearConfiguration();
      controller.UpdateTimeOfDay();
      controller.UpdateHolidayState();
    }
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0u);
}

}  // namespace
