// The armed state over a restart: saved with the runtime variables, restored by the next run
// of the program on the same board without the events or the delays of an arming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ObjectHandle.h"
#include "core/TimerRecord.h"
#include "tests/access/AlarmInterfaceTesting.h"

namespace {

using namespace alarmtest;
using Codes = std::vector<u32>;

constexpr u32 kDeviceResetSeconds = 2;  // from the start-up refresh to the device reset
constexpr u16 kPanelDoor = 1;
constexpr u8 kPanelAreaNumber = 3;

class AlarmInterfaceRestart : public ::testing::Test {
 protected:
  // Door 0 armed by its status input, door 1 armed with a panel area, everything saved; the
  // next run started and its controller ticked until the device reset.
  void SetUp() override {
    rig_.SetDoorBytes(kPanelDoor, kPanelArea, {kPanelAreaNumber, 0, 0, 0});
    rig_.Locked([&] { rig_.DoorAt(kPanelDoor).SetArmed(true); });
    rig_.SetInput(kStatusInput, true);
    ASSERT_TRUE(rig_.Door0().IsArmed());
    rig_.Locked([&] { ASSERT_TRUE(rig_.Controller().SaveDirtyTables(0)); });
    rig_.Forget();
    rig_.Io().Rebuild();
    ASSERT_TRUE(rig_.Io().Board().HasDebugLine("StartUp: tables loaded"));
    for (u32 tick = 0; tick < kDeviceResetSeconds; ++tick)
      ASSERT_TRUE(rig_.Io().ExpireTimer(MakeObjectHandle(ObjectKind::kController, 0), kTimerController));
  }
  ArmedDoorRig rig_;
};

TEST_F(AlarmInterfaceRestart, TheStatusInputDoorStaysArmedUntilItsInputReports) {
  EXPECT_TRUE(rig_.Door0().IsArmed());
  EXPECT_TRUE(rig_.Events().empty());
  EXPECT_FALSE(rig_.Door0().IsExitDelayRunning());
  EXPECT_EQ(rig_.Door0().Countdown(CDoor::kSlotAlarmDelay), 0);
  EXPECT_EQ(rig_.RelayState(kArmedRelay), 1);
  EXPECT_EQ(rig_.ShuntSource(kDisarmedShunt), 0);
  rig_.Forget();

  rig_.SetInput(kStatusInput, true);
  EXPECT_TRUE(rig_.Door0().IsArmed());
  EXPECT_TRUE(rig_.Events().empty());
  rig_.SetInput(kStatusInput, false);
  EXPECT_FALSE(rig_.Door0().IsArmed());
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventDisarmed}));
  EXPECT_EQ(rig_.RelayState(kArmedRelay), 0);
  EXPECT_EQ(rig_.ShuntSource(kDisarmedShunt), CInput::kSourceDisarmedDoor);
}

// A record change while the restored state waits for the input keeps it.
TEST_F(AlarmInterfaceRestart, ARecordChangeKeepsTheRestoredState) {
  rig_.SetDoorByte(0, kArmedAlarmRelay, 1);
  EXPECT_TRUE(rig_.Door0().IsArmed());
  EXPECT_TRUE(rig_.Events().empty());
}

TEST_F(AlarmInterfaceRestart, ThePanelDoorStaysArmedUntilThePanelDisarms) {
  CDoor& door = rig_.DoorAt(kPanelDoor);
  EXPECT_TRUE(door.IsArmed());
  EXPECT_TRUE(rig_.DoorEvents(kPanelDoor).empty());
  rig_.SetDoorByte(kPanelDoor, kArmedAlarmRelay, 1);
  EXPECT_TRUE(door.IsArmed());
  rig_.Locked([&] { door.SetPanelArmed(0, kPanelAreaNumber, 0); });
  EXPECT_FALSE(door.IsArmed());
  std::vector<u32> codes;
  for (const EventRecord& event : rig_.DoorEvents(kPanelDoor)) codes.push_back(event.Parameter() & 0xFF);
  EXPECT_EQ(codes, (Codes{kDoorEventDisarmed}));
}

}  // namespace
