// Arming and disarming a door by its alarm-system status input, and the exit and entry
// delays, on the program's doors with the real inputs and relays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ControllerMessage.h"
#include "tests/access/AlarmInterfaceTesting.h"

namespace {

using namespace alarmtest;
using Strings = std::vector<std::string>;
using Codes = std::vector<u32>;

class AlarmInterfaceArming : public ::testing::Test {
 protected:
  ArmedDoorRig rig_;
};

// The whole cycle of a status input: arming with its exit delay, the delay's end, disarming,
// and a report of the same state again.
TEST_F(AlarmInterfaceArming, TheStatusInputArmsWithAnExitDelayAndDisarms) {
  ASSERT_EQ(rig_.ShuntSource(kDisarmedShunt), CInput::kSourceDisarmedDoor);
  ASSERT_EQ(rig_.ShuntSource(kExitShunt), 0);

  rig_.SetInput(kStatusInput, true);
  EXPECT_TRUE(rig_.Door0().IsArmed());
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventExitDelayStart, kDoorEventArmed}));
  EXPECT_EQ(rig_.Links(), (Strings{"28 on", "23 on"}));
  EXPECT_EQ(rig_.ShuntSource(kExitShunt), CInput::kSourceExitDelay);
  EXPECT_EQ(rig_.ShuntSource(kDisarmedShunt), 0);
  EXPECT_EQ(rig_.RelayLog(kArmedRelay), (Strings{"274 on"}));
  EXPECT_TRUE(rig_.PostedArmedStates());
  EXPECT_EQ(rig_.Door0().Countdown(CDoor::kSlotAlarmDelay), kExitDelay);
  rig_.Forget();

  rig_.Tick(0, kExitDelay - 1);
  EXPECT_TRUE(rig_.Events().empty());
  EXPECT_TRUE(rig_.Door0().IsExitDelayRunning());
  rig_.Tick(0, 1);
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventExitDelayEnd}));
  EXPECT_EQ(rig_.Links(), (Strings{"28 off"}));
  EXPECT_EQ(rig_.ShuntSource(kExitShunt), 0);
  EXPECT_FALSE(rig_.Door0().IsExitDelayRunning());
  rig_.Forget();

  rig_.SetInput(kStatusInput, false);
  EXPECT_FALSE(rig_.Door0().IsArmed());
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventDisarmed}));
  EXPECT_EQ(rig_.Links(), (Strings{"23 off"}));
  EXPECT_EQ(rig_.RelayLog(kArmedRelay), (Strings{"274 off"}));
  EXPECT_EQ(rig_.ShuntSource(kDisarmedShunt), CInput::kSourceDisarmedDoor);
  EXPECT_TRUE(rig_.PostedArmedStates());
  rig_.Forget();

  rig_.SetInput(kStatusInput, false);
  EXPECT_TRUE(rig_.Events().empty());
  EXPECT_TRUE(rig_.Links().empty());
  EXPECT_TRUE(rig_.RelayLog(kArmedRelay).empty());
  EXPECT_FALSE(rig_.PostedArmedStates());
}

// Disarming in the exit delay ends it; nothing of the delay is left to end later.
TEST_F(AlarmInterfaceArming, DisarmingEndsARunningExitDelay) {
  rig_.SetInput(kStatusInput, true);
  rig_.Forget();
  rig_.SetInput(kStatusInput, false);
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventExitDelayEnd, kDoorEventDisarmed}));
  EXPECT_EQ(rig_.Links(), (Strings{"28 off", "23 off"}));
  EXPECT_EQ(rig_.ShuntSource(kExitShunt), 0);
  EXPECT_EQ(rig_.Door0().Countdown(CDoor::kSlotAlarmDelay), 0);
  rig_.Forget();
  rig_.Tick(0, kExitDelay);
  EXPECT_TRUE(rig_.Events().empty());
}

// Arming without an exit delay, and a record change that only moves the status input: the
// door follows the new input's state at once.
TEST_F(AlarmInterfaceArming, ARecordChangeFollowsTheSource) {
  rig_.SetDoorBytes(0, kExitDelayBytes, {0, 0});
  rig_.SetInput(kAlarmInput, true);
  rig_.Forget();
  rig_.SetDoorByte(0, kStatusFlag + 2, u8(kAlarmInput));
  EXPECT_TRUE(rig_.Door0().IsArmed());
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventArmed}));
  EXPECT_FALSE(rig_.Door0().IsExitDelayRunning());
  rig_.Forget();
  rig_.SetDoorByte(0, kStatusFlag + 2, u8(kStatusInput));
  EXPECT_FALSE(rig_.Door0().IsArmed());
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventDisarmed}));
}

// Arming suppresses the unlock schedule and sets first-person-in; disarming releases it.
TEST_F(AlarmInterfaceArming, ArmingSuppressesTheUnlockSchedule) {
  constexpr u8 kAlways = 1;
  rig_.SetDoorBytes(0, offsetof(DoorRecord, unlockScheduleAfterAccessOnly), {1});
  rig_.SetDoorByte(0, offsetof(DoorRecord, unlockSchedule), kAlways);
  rig_.Locked([&] { rig_.Door0().SetFirstPersonIn(false); rig_.Door0().UpdateScheduleUnlock(0, true); });
  ASSERT_TRUE(rig_.Door0().IsUnlocked());
  rig_.SetInput(kStatusInput, true);
  EXPECT_TRUE(rig_.Door0().IsFirstPersonIn());
  EXPECT_TRUE(rig_.Door0().IsScheduleSuppressed());
  EXPECT_FALSE(rig_.Door0().IsUnlocked());
  rig_.Locked([&] { rig_.Door0().SetFirstPersonIn(false); });
  rig_.SetInput(kStatusInput, false);
  EXPECT_FALSE(rig_.Door0().IsScheduleSuppressed());
  EXPECT_TRUE(rig_.Door0().IsUnlocked());
}

// A passage through door 0, handled before the call returns.
void Pass(ArmedDoorRig& rig) {
  rig.Controller().PostControllerMessage(kMsgDoorPassage, 0, 1, 0);
  rig.Io().Harness().AwaitIdle();
}

class AlarmInterfaceEntryDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.SetInput(kStatusInput, true);
    rig_.Tick(0, kExitDelay);
    rig_.Forget();
  }
  // A passage at the door, as its contact's cycle reports it to the access decision.
  void Enter() { Pass(rig_); }
  ArmedDoorRig rig_;
};

// The entry delay runs out: the door is in alarm and its second alarm output goes on.
TEST_F(AlarmInterfaceEntryDelay, RunsOutIntoAlarm) {
  Enter();
  EXPECT_EQ(rig_.RelayLog(kDisarmRequestRelay), (Strings{"278 on"}));
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventEntryDelayStart}));
  EXPECT_EQ(rig_.Links(), (Strings{"29 on"}));
  EXPECT_EQ(rig_.ShuntSource(kEntryShunt), CInput::kSourceEntryDelay);
  EXPECT_EQ(rig_.Door0().Countdown(CDoor::kSlotAlarmDelay), kEntryDelay);
  rig_.Forget();

  Enter();  // a second passage: the delay keeps its time
  EXPECT_TRUE(rig_.Events().empty());
  rig_.Tick(0, kEntryDelay - 1);
  EXPECT_TRUE(rig_.Events().empty());
  EXPECT_FALSE(rig_.Door0().AlarmSystemStatusB());
  rig_.Tick(0, 1);
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventEntryDelayEnd}));
  EXPECT_EQ(rig_.Links(), (Strings{"29 off"}));
  EXPECT_EQ(rig_.ShuntSource(kEntryShunt), 0);
  EXPECT_TRUE(rig_.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig_.RelayLog(kSecondAlarmRelay), (Strings{"276 on"}));
  EXPECT_TRUE(rig_.RelayLog(kFirstAlarmRelay).empty());
  rig_.Forget();

  // In alarm, a passage starts no delay; disarming clears the alarm and its output.
  Enter();
  EXPECT_TRUE(rig_.Events().empty());
  rig_.SetInput(kStatusInput, false);
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventDisarmed}));
  EXPECT_FALSE(rig_.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig_.RelayLog(kSecondAlarmRelay), (Strings{"276 off"}));
}

// Disarming in the entry delay is what the delay is for: it ends without an alarm.
TEST_F(AlarmInterfaceEntryDelay, DisarmingEndsItWithoutAlarm) {
  Enter();
  rig_.Forget();
  rig_.SetInput(kStatusInput, false);
  EXPECT_EQ(rig_.Events(), (Codes{kDoorEventEntryDelayEnd, kDoorEventDisarmed}));
  EXPECT_FALSE(rig_.Door0().AlarmSystemStatusB());
  EXPECT_TRUE(rig_.RelayLog(kSecondAlarmRelay).empty());
  EXPECT_EQ(rig_.ShuntSource(kEntryShunt), 0);
}

// No entry delay during the exit delay, at a disarmed door, with no delay configured, or
// while the host decides; the disarm request goes whenever the door is armed and out of its
// exit delay.
// Each row on a rig of its own: two controllers at once would share the one microcontroller link.
TEST(AlarmInterfaceEntryDelayRows, NoneWhereItDoesNotApply) {
  struct Case {
    const char* name;
    bool exitDelay;
    bool armed;
    u8 delay;
    bool local;
    bool request;
  };
  const Case cases[] = {
      {"during the exit delay", true, true, kEntryDelay, true, false},
      {"disarmed", false, false, kEntryDelay, true, false},
      {"no entry delay configured", false, true, 0, true, true},
      {"the host decides", false, true, kEntryDelay, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArmedDoorRig rig;
    rig.SetDoorBytes(0, kEntryDelayBytes, {c.delay, 0});
    if (c.armed) rig.SetInput(kStatusInput, true);
    if (!c.exitDelay) rig.Tick(0, kExitDelay);
    rig.DecideLocally(c.local);
    rig.Forget();
    Pass(rig);
    EXPECT_TRUE(rig.Events().empty());
    EXPECT_FALSE(rig.Door0().IsEntryDelayRunning());
    EXPECT_EQ(rig.ShuntSource(kEntryShunt), 0);
    EXPECT_EQ(rig.RelayLog(kDisarmRequestRelay), c.request ? Strings{"278 on"} : Strings{});
  }
}

}  // namespace
