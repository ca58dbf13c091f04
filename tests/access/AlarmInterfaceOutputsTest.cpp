// The door's two alarm outputs (relay actions 13 and 14) and the relays' holding reasons 275
// and 276, driven by a real alarm input at an armed or a disarmed door.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/access/AlarmInterfaceTesting.h"

namespace {

using namespace alarmtest;

constexpr u16 kDoor1Contact = 4;  // door 1's contact in the factory record

class AlarmInterfaceOutputs : public ::testing::Test {};

// What the alarm input is besides: nothing else, or door 1's contact with door 1 in a state.
enum class Contact { kNone, kDoor1Disarmed, kDoor1ArmedForced, kDoor1ArmedOpenAfterAccess };

TEST_F(AlarmInterfaceOutputs, FollowTheArmedStateTheAlarmInputAndTheAlarmFlag) {
  struct Case {
    const char* name;
    bool armed;
    u8 armedAlarmRelay;  // byte 750
    bool inputActive;
    Contact contact;
    bool flag;  // the alarm flag: the door's alarm outputs are configured, armed or not
    bool first;
    bool second;
  };
  const Case cases[] = {
      {"disarmed, quiet", false, 0, false, Contact::kNone, false, false, false},
      {"disarmed, alarm input", false, 0, true, Contact::kNone, true, true, false},
      {"disarmed with 750, alarm input", false, 1, true, Contact::kNone, true, true, false},
      {"armed, quiet", true, 0, false, Contact::kNone, false, false, false},
      {"armed with 750, quiet", true, 1, false, Contact::kNone, false, false, false},
      {"armed, alarm input", true, 0, true, Contact::kNone, true, false, true},
      {"armed with 750, alarm input", true, 1, true, Contact::kNone, true, true, true},
      {"armed, door 1's contact, door 1 disarmed", true, 0, true, Contact::kDoor1Disarmed, false, false, false},
      {"armed, door 1's contact, door 1 armed and forced", true, 0, true, Contact::kDoor1ArmedForced, true, false,
       true},
      {"armed, door 1's contact, door 1 armed and opened after access", true, 0, true,
       Contact::kDoor1ArmedOpenAfterAccess, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArmedDoorRig rig;
    const u16 input = c.contact == Contact::kNone ? kAlarmInput : kDoor1Contact;
    rig.Locked([&] { Supervise(input); });
    rig.SetDoorBytes(0, kArmedAlarmRelay, {c.armedAlarmRelay});
    rig.CountAlarmInput(input);
    // Door 1 in its state before its contact reports open: the report keeps it there.
    if (c.contact == Contact::kDoor1ArmedForced || c.contact == Contact::kDoor1ArmedOpenAfterAccess) {
      rig.Locked([&] {
        rig.DoorAt(1).SetArmed(true);
        rig.DoorAt(1).SetDoorAlarmState(c.contact == Contact::kDoor1ArmedForced ? kDoorForcedOpen : kDoorOpenAfterAccess);
      });
    }
    if (c.armed) rig.SetInput(kStatusInput, true);
    rig.Forget();
    if (c.inputActive) rig.SetInput(input, true);
    EXPECT_EQ(rig.Door0().AlarmSystemStatusA(), c.inputActive);
    EXPECT_EQ(rig.Door0().AlarmSystemStatusB(), c.flag);
    EXPECT_EQ(rig.RelayState(kFirstAlarmRelay), c.first ? 1 : 0);
    EXPECT_EQ(rig.RelayState(kSecondAlarmRelay), c.second ? 1 : 0);
    EXPECT_EQ(rig.HoldingReason(kFirstAlarmRelay), c.first ? 275 : 0);
    EXPECT_EQ(rig.HoldingReason(kSecondAlarmRelay), c.second ? 276 : 0);
  }
}

// The alarm flag stays after its input restores; the first output follows the input at a
// disarmed door; disarming clears the flag.
TEST_F(AlarmInterfaceOutputs, TheAlarmFlagStaysUntilDisarmed) {
  ArmedDoorRig rig;
  rig.CountAlarmInput(kAlarmInput);
  rig.SetInput(kStatusInput, true);
  rig.Forget();
  rig.SetInput(kAlarmInput, true);
  rig.SetInput(kAlarmInput, false);
  EXPECT_FALSE(rig.Door0().AlarmSystemStatusA());
  EXPECT_TRUE(rig.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig.RelayLog(kSecondAlarmRelay), (std::vector<std::string>{"276 on"}));
  rig.Forget();

  rig.SetInput(kStatusInput, false);
  EXPECT_FALSE(rig.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig.RelayState(kSecondAlarmRelay), 0);
  rig.SetInput(kAlarmInput, true);
  EXPECT_EQ(rig.RelayLog(kFirstAlarmRelay), (std::vector<std::string>{"275 on"}));
  EXPECT_EQ(rig.RelayLog(kSecondAlarmRelay), (std::vector<std::string>{"276 off"}));
  rig.Forget();
  rig.SetInput(kAlarmInput, false);
  EXPECT_EQ(rig.RelayLog(kFirstAlarmRelay), (std::vector<std::string>{"275 off"}));
}

// Arming while an alarm input is active does not put the door in alarm: only an input that
// goes active does.
TEST_F(AlarmInterfaceOutputs, AnInputAlreadyActiveWhenArmingSetsNoAlarm) {
  ArmedDoorRig rig;
  rig.CountAlarmInput(kAlarmInput);
  rig.SetInput(kAlarmInput, true);
  ASSERT_EQ(rig.RelayState(kFirstAlarmRelay), 1);
  rig.SetInput(kStatusInput, true);
  rig.SetInput(kEntryShunt, true);  // another input's change counts the alarm inputs again
  EXPECT_FALSE(rig.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig.RelayState(kFirstAlarmRelay), 0);
  EXPECT_EQ(rig.RelayState(kSecondAlarmRelay), 0);
}


// The panel's not-ready and in-alarm states of door 0's area count with bytes 768 and 769; the
// area went in alarm before the door armed, so the door's own alarm flag stays clear.
TEST_F(AlarmInterfaceOutputs, FollowThePanelsAreaStatesAsTheRecordAsks) {
  constexpr u8 kArea = 3;
  struct Case {
    const char* name;
    bool armed;
    u8 armedAlarmRelay;  // byte 750
    u8 notReadyCounts;   // byte 768
    u8 inAlarmCounts;    // byte 769
    bool notReady;
    bool inAlarm;
    bool first;
    bool second;
  };
  const Case cases[] = {
      {"disarmed, not ready, 768", false, 0, 1, 0, true, false, true, false},
      {"disarmed, not ready", false, 0, 0, 0, true, false, false, false},
      {"disarmed, in alarm, 769", false, 0, 0, 1, false, true, false, false},
      {"armed, not ready, 768", true, 0, 1, 0, true, false, false, false},
      {"armed, in alarm, 768 and 769", true, 0, 1, 1, false, true, false, true},
      {"armed with 750, in alarm, 768 and 769", true, 1, 1, 1, false, true, true, true},
      {"armed with 750, in alarm", true, 1, 0, 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArmedDoorRig rig;
    rig.SetDoorBytes(0, kArmedAlarmRelay, {c.armedAlarmRelay});
    rig.SetDoorBytes(0, kNotReadyCounts, {c.notReadyCounts, c.inAlarmCounts});
    rig.SetDoorBytes(0, kPanelArea, {kArea, 0, 0, 0});
    rig.CountAlarmInput(kAlarmInput);
    rig.Locked([&] {
      rig.Door0().SetPanelNotReady(c.notReady ? 1 : 0, kArea, 0);
      rig.Door0().SetPanelInAlarm(c.inAlarm ? 1 : 0, kArea, 0);
    });
    if (c.armed) rig.SetInput(kStatusInput, true);
    EXPECT_FALSE(rig.Door0().AlarmSystemStatusB());
    EXPECT_EQ(rig.RelayState(kFirstAlarmRelay), c.first ? 1 : 0);
    EXPECT_EQ(rig.RelayState(kSecondAlarmRelay), c.second ? 1 : 0);
    EXPECT_EQ(rig.HoldingReason(kFirstAlarmRelay), c.first ? 275 : 0);
    EXPECT_EQ(rig.HoldingReason(kSecondAlarmRelay), c.second ? 276 : 0);
  }
}


// The door's own contact as its alarm input: opened after an access it sets no alarm, but its
// open too long at the armed door does.
TEST_F(AlarmInterfaceOutputs, TheOwnContactOpenTooLongPutsTheArmedDoorInAlarm) {
  constexpr u16 kContact0 = 0;
  ArmedDoorRig rig;
  rig.Locked([] { Supervise(kContact0); });
  rig.CountAlarmInput(kContact0);
  rig.SetInput(kStatusInput, true);
  rig.Locked([&] { rig.Door0().SetDoorAlarmState(kDoorOpenAfterAccess); });
  rig.SetInput(kContact0, true);
  rig.Locked([&] { rig.Door0().StartOpenTimer(false); });
  EXPECT_FALSE(rig.Door0().AlarmSystemStatusB());
  for (int second = 0; second < 3600 && rig.Door0().DoorAlarmState() != kDoorOpenTooLong; ++second) rig.Tick(0, 1);
  ASSERT_EQ(rig.Door0().DoorAlarmState(), kDoorOpenTooLong);
  EXPECT_TRUE(rig.Door0().AlarmSystemStatusB());
  EXPECT_EQ(rig.HoldingReason(kSecondAlarmRelay), 276);
}


// A record that starts counting an input already in alarm turns the first output on at once.
TEST_F(AlarmInterfaceOutputs, ARecordChangeCountsTheAlarmInputsItNames) {
  ArmedDoorRig rig;
  rig.SetInput(kAlarmInput, true);
  ASSERT_EQ(rig.RelayState(kFirstAlarmRelay), 0);
  rig.CountAlarmInput(kAlarmInput);
  EXPECT_TRUE(rig.Door0().AlarmSystemStatusA());
  EXPECT_EQ(rig.RelayState(kFirstAlarmRelay), 1);
  rig.SetDoorByte(0, kAlarmInputs, 0);
  EXPECT_FALSE(rig.Door0().AlarmSystemStatusA());
  EXPECT_EQ(rig.RelayState(kFirstAlarmRelay), 0);
}

}  // namespace
