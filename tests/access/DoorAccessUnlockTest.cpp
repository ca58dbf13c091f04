// An access unlock and its relock, in the door's own seconds; the operator's timed unlock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/Door.h"
#include "tests/access/DoorLockTesting.h"

namespace {

constexpr u8 kNone = CDoor::kNoFloorGroup;
constexpr u32 kLongest = 100;

class DoorAccessUnlockTest : public DoorLockFixture {
 protected:
  // Seconds from the start until the lock output is energised again, and from then until the
  // access hold ends; 0 for what never came within kLongest seconds.
  struct Timing {
    u32 released = 0;
    u32 held = 0;
  };
  Timing TimeAccess(u16 door) {
    Timing timing;
    for (u32 second = 1; second <= kLongest && DoorAt(door).IsHeldByAccess(); ++second) {
      rig_.Tick(door, 1);
      if (timing.released == 0 && DoorAt(door).IsLockEnergised()) timing.released = second;
      if (!DoorAt(door).IsHeldByAccess()) timing.held = second - timing.released;
    }
    return timing;
  }
};

// With a relock hold the access time is split; a short access holds the hold time twice.
TEST_F(DoorAccessUnlockTest, TheRelockHoldSplitsTheAccessTime) {
  struct Case {
    u16 time;
    u16 hold;
    Timing expected;
  };
  const Case cases[] = {
      {10, 3, {7, 3}}, {5, 3, {3, 3}}, {10, 0, {10, 0}}, {6, 3, {3, 3}}, {7, 3, {4, 3}}, {1, 0, {1, 0}},
  };
  for (const Case& c : cases) {
    const std::string row = std::to_string(c.time) + " s, hold " + std::to_string(c.hold);
    SetRecordWord(1, kRelockHold, c.hold);
    Forget();
    Locked([&] { DoorAt(1).SetAccessUnlock(1, c.time, CDoor::kElementAccessGranted, kNone, {}); });
    ASSERT_TRUE(DoorAt(1).IsUnlocked()) << row;
    const Timing timing = TimeAccess(1);
    EXPECT_EQ(timing.released, c.expected.released) << row;
    EXPECT_EQ(timing.held, c.expected.held) << row;
    EXPECT_FALSE(DoorAt(1).IsUnlocked()) << row;
    // One record at the unlock and one when the access ends, none at the relock.
    EXPECT_EQ(States(1), (std::vector<State>{{0x68, 258}, {0x08, 258}})) << row;
    std::vector<Request> expected{{2, 3}, {2, 1}};
    if (c.hold) expected.push_back({2, 1});  // the hold's relock, then the end's
    EXPECT_EQ(Requests(), expected) << row;
  }
}

// An access does not start on a door already unlocked, nor on one open after an access or in
// pre-alarm unless a new access may retrigger the unlock there.
// The relock hold locks the output only while nothing else holds the door: an operator's
// hold from before it, or one that starts or ends during it, has the output follow the holds.
TEST_F(DoorAccessUnlockTest, TheRelockHoldLocksOnlyADoorNothingElseHolds) {
  SetRecordWord(1, kRelockHold, 3);
  const auto setOperator = [&](u8 on) { Locked([&] { DoorAt(1).SetManualUnlock(on, kNone); }); };
  const auto startAccess = [&] { Locked([&] { DoorAt(1).SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {}); }); };

  startAccess();
  rig_.Tick(1, 7);
  ASSERT_TRUE(DoorAt(1).IsLockEnergised());
  setOperator(1);
  EXPECT_FALSE(DoorAt(1).IsLockEnergised()) << "operator during the relock hold";
  rig_.Tick(1, 3);
  EXPECT_FALSE(DoorAt(1).IsHeldByAccess());
  EXPECT_FALSE(DoorAt(1).IsLockEnergised()) << "operator after the access";
  setOperator(0);
  EXPECT_TRUE(DoorAt(1).IsLockEnergised());

  startAccess();
  rig_.Tick(1, 2);
  setOperator(1);
  rig_.Tick(1, 5);
  ASSERT_TRUE(DoorAt(1).IsHeldByAccess());
  EXPECT_FALSE(DoorAt(1).IsLockEnergised()) << "operator before the relock hold";
  setOperator(0);
  EXPECT_TRUE(DoorAt(1).IsLockEnergised()) << "operator ended in the relock hold";
  EXPECT_TRUE(DoorAt(1).IsHeldByAccess());
  rig_.Tick(1, 3);
  EXPECT_FALSE(DoorAt(1).IsUnlocked());
  EXPECT_TRUE(DoorAt(1).IsLockEnergised());
}

TEST_F(DoorAccessUnlockTest, AnAccessIsRefusedWhereItWouldNotUnlock) {
  struct Case {
    std::string name;
    bool operatorHold;
    u32 alarmState;
    u8 retrigger;
    bool starts;
  };
  const Case cases[] = {
      {"closed", false, kDoorClosed, 0, true},
      {"held by the operator", true, kDoorClosed, 1, false},
      {"open after access", false, kDoorOpenAfterAccess, 0, false},
      {"open after access, retrigger", false, kDoorOpenAfterAccess, 1, true},
      {"pre-alarm", false, kDoorPreAlarm, 0, false},
      {"pre-alarm, retrigger", false, kDoorPreAlarm, 1, true},
      {"forced open", false, kDoorForcedOpen, 0, true},
      {"open too long", false, kDoorOpenTooLong, 0, true},
      {"alarm on relock", false, kDoorAlarmOnRelock, 0, true},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(0, kRetrigger, {c.retrigger});
    Forget();
    Locked([&] {
      CDoor& door = DoorAt(0);
      door.SetDoorAlarmState(c.alarmState);
      if (c.operatorHold) door.SetManualUnlock(1, 0);
      door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {});
      EXPECT_EQ(door.IsHeldByAccess(), c.starts) << c.name;
      EXPECT_EQ(door.Countdown(CDoor::kSlotAccess), c.starts ? 10 : 0) << c.name;
      EXPECT_EQ(door.IsUnlocked(), c.starts || c.operatorHold) << c.name;
      door.SetManualUnlock(0, 0);
      door.SetAccessUnlock(0, 0, kElementNone, kNone, {});
      door.SetDoorAlarmState(kDoorClosed);
    });
  }
}

// Element 272 keeps what was recorded before, at the start and at the end of an access.
TEST_F(DoorAccessUnlockTest, KeepExistingElementKeepsTheRecordedElement) {
  struct Step {
    u8 on;
    u16 element;
    State state;
  };
  const Step steps[] = {
      {1, kElementFirstRex, {0x68, 260}},        {0, kElementKeepExisting, {0x08, 260}},
      {1, kElementKeepExisting, {0x68, 260}},    {0, CDoor::kElementAccessGranted, {0x08, 258}},
      {1, CDoor::kElementExtendedAccessGranted, {0x68, 264}}, {0, kElementKeepExisting, {0x08, 264}},
  };
  for (const Step& step : steps) {
    Forget();
    Locked([&] { DoorAt(0).SetAccessUnlock(step.on, 10, step.element, kNone, {}); });
    EXPECT_EQ(States(0), (std::vector<State>{step.state})) << int(step.on) << " " << step.element;
    EXPECT_EQ(DoorAt(0).UnlockElement(), step.state.second);
  }
}

// What the end of an access leaves behind: event 15 for an operator's one-time access that
// the door never opened for (with byte 221), the deferred passage ended as not passed.
TEST_F(DoorAccessUnlockTest, TheEndOfAnAccessReportsWhatDidNotHappen) {
  struct Case {
    std::string name;
    u16 element;
    u8 events14And15;
    u8 contact;
    u32 alarmState;  // at the end
    bool deferred;
    std::vector<u16> events;
    size_t passages;
  };
  const Case cases[] = {
      {"operator access, closed", kElementOperatorAccess, 1, 1, kDoorClosed, false, {15}, 0},
      {"without byte 221", kElementOperatorAccess, 0, 1, kDoorClosed, false, {}, 0},
      {"still open", kElementOperatorAccess, 1, 1, kDoorOpenAfterAccess, false, {}, 0},
      {"no contact", kElementOperatorAccess, 1, 0, kDoorClosed, false, {}, 0},
      {"card access", CDoor::kElementAccessGranted, 1, 1, kDoorClosed, false, {}, 0},
      {"passage pending", CDoor::kElementAccessGranted, 0, 1, kDoorClosed, true, {}, 1},
  };
  // The lock device's first read after start-up reports it: out of the way first.
  rig_.Tick(3, CDoor::kLockDevicePollDelay);
  for (const Case& c : cases) {
    rig_.SetControllerByte(kDoorEvents14And15, c.events14And15);
    rig_.SetDoorBytes(3, kContactZone, {c.contact});
    Forget();
    Locked([&] {
      CDoor& door = DoorAt(3);
      if (c.element == kElementOperatorAccess)
        door.OperatorUnlock(4, 0, kElementOperatorAccess, kNone);
      else
        door.SetAccessUnlock(1, 4, c.element, kNone, {});
      door.SetDeferredPassage(c.deferred);
      door.SetDoorAlarmState(c.alarmState);
    });
    rig_.Tick(3, 4);
    rig_.Io().Harness().AwaitIdle();
    EXPECT_FALSE(DoorAt(3).IsHeldByAccess()) << c.name;
    EXPECT_EQ(EventCodes(3), c.events) << c.name;
    EXPECT_FALSE(DoorAt(3).IsDeferredPassage()) << c.name;
    const std::vector<ControllerMessage> passages = rig_.Posted(kMsgDoorPassage);
    ASSERT_EQ(passages.size(), c.passages) << c.name;
    for (const ControllerMessage& m : passages) {
      EXPECT_EQ(m.index, 3);
      EXPECT_EQ(m.a, 0u);
    }
    Locked([&] { DoorAt(3).SetDoorAlarmState(kDoorClosed); });
  }
}

// A timed operator unlock ends after its seconds; one until cancelled does not.
// An access ended early on a door an operator keeps unlocked leaves no time end behind.
TEST_F(DoorAccessUnlockTest, AnAccessEndedUnderAnOperatorsHoldStopsItsTime) {
  Locked([&] {
    DoorAt(1).SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {});
    DoorAt(1).SetManualUnlock(1, kNone);
    DoorAt(1).SetAccessUnlock(0, 0, kElementKeepExisting, kNone, {});
  });
  EXPECT_TRUE(DoorAt(1).IsUnlocked());
  EXPECT_EQ(DoorAt(1).Countdown(CDoor::kSlotAccess), 0);
  Forget();
  rig_.Tick(1, 20);
  Locked([&] { DoorAt(1).SetManualUnlock(0, kNone); });
  EXPECT_EQ(States(1), (std::vector<State>{{0x02, 258}}));
}

TEST_F(DoorAccessUnlockTest, ATimedOperatorUnlockEndsAfterItsSeconds) {
  struct Case {
    u16 time;
    u32 ticks;
    bool unlocked;
    std::vector<State> states;
  };
  const Case cases[] = {
      {4, 3, true, {{0xA2, 257}}},
      {4, 4, false, {{0xA2, 257}, {0x02, 257}}},
      {0, 30, true, {{0x22, 257}}},
  };
  for (const Case& c : cases) {
    Forget();
    Locked([&] { DoorAt(2).OperatorUnlock(c.time, 1, kElementOperatorAccess, kNone); });
    rig_.Tick(2, c.ticks);
    EXPECT_EQ(DoorAt(2).IsUnlocked(), c.unlocked) << c.time << " " << c.ticks;
    EXPECT_EQ(DoorAt(2).IsHeldByOperator(), c.unlocked) << c.time << " " << c.ticks;
    EXPECT_EQ(States(2), c.states) << c.time << " " << c.ticks;
    Locked([&] { DoorAt(2).SetManualUnlock(0, 0); });
  }
}

}  // namespace
