// The lock output: its polarity, the doors that share a contact, relay action 11, the module
// bus's door point, the plug-ins' notices and the reset of the output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/Door.h"
#include "tests/access/DoorLockTesting.h"

namespace {

constexpr u8 kNone = CDoor::kNoFloorGroup;

class DoorDriveTest : public DoorLockFixture {
 protected:
  void Unlock(u16 door) {
    Locked([&] { DoorAt(door).SetAccessUnlock(1, 30, CDoor::kElementAccessGranted, kNone, {}); });
  }
  void Relock(u16 door) {
    Locked([&] { DoorAt(door).SetAccessUnlock(0, 0, kElementKeepExisting, kNone, {}); });
  }
  // Door 1's contact set like door 0's: zone 0, or both on input group 5.
  void ShareContact(bool group) {
    for (u16 door : {0, 1})
      rig_.SetDoorBytes(door, kContactZone, {u8(group ? 0 : 1), u8(group ? 1 : 0), u8(group ? 5 : 0)});
  }
};

// Without reversed action a locked door's lock is energised; reversed action swaps it. Relay
// action 11 and the module point follow.
TEST_F(DoorDriveTest, ThePolarityGivesTheOutputMode) {
  struct Case {
    bool reversed;
    bool unlocked;
    u8 mode;
    u8 point;  // the door point's value: 1 released
  };
  const Case cases[] = {{false, false, 1, 0}, {false, true, 3, 1}, {true, false, 3, 1}, {true, true, 1, 0}};
  WireUnlockedAction(0, 30);
  for (const Case& c : cases) {
    const std::string row = std::string(c.reversed ? "reversed" : "normal") + (c.unlocked ? " unlocked" : " locked");
    rig_.SetDoorBytes(0, kReversed, {u8(c.reversed)});
    Forget();
    Locked([&] { DoorAt(0).DriveLock(c.unlocked, CDoor::kCauseAccess); });
    EXPECT_EQ(Requests(), (std::vector<Request>{{1, c.mode}})) << row;
    EXPECT_EQ(DoorAt(0).IsLockEnergised(), c.mode == 1) << row;
    EXPECT_EQ(Calls("modules SetOutputPoint 0 {3 " + std::to_string(c.point) + " 0 0 0 0 0 0}"), 1u) << row;
    EXPECT_EQ(RelayState(30), u8(c.unlocked)) << row;
    Locked([&] { DoorAt(0).DriveLock(!c.unlocked, CDoor::kCauseAccess); });
  }
}

// Two doors on one contact drive each other's output; a door that locks while the other is
// held unlocked outputs the other's state, and its own held state stays locked.
TEST_F(DoorDriveTest, DoorsSharingAContactDriveBothOutputs) {
  struct Step {
    u16 door;
    bool unlock;
    std::vector<Request> requests;
    bool unlocked0;
    bool unlocked1;
  };
  for (bool group : {false, true}) {
    for (bool reversed1 : {false, true}) {
      const std::string row = std::string(group ? "group" : "zone") + (reversed1 ? " door 1 reversed" : "");
      ShareContact(group);
      rig_.SetDoorBytes(1, kReversed, {u8(reversed1)});
      const u8 releasedMode1 = reversed1 ? 1 : 3;
      const u8 energisedMode1 = reversed1 ? 3 : 1;
      const Step steps[] = {
          {0, true, {{1, 3}, {2, releasedMode1}}, true, false},
          {1, true, {{2, releasedMode1}, {1, 3}}, true, true},
          {0, false, {{1, 3}, {2, releasedMode1}}, false, true},
          {1, false, {{2, energisedMode1}, {1, 1}}, false, false},
      };
      WireUnlockedAction(1, 31);
      for (const Step& step : steps) {
        Forget();
        if (step.unlock)
          Unlock(step.door);
        else
          Relock(step.door);
        const std::string at = row + " door " + std::to_string(step.door) + (step.unlock ? " unlocks" : " locks");
        EXPECT_EQ(Requests(), step.requests) << at;
        EXPECT_EQ(DoorAt(0).IsUnlocked(), step.unlocked0) << at;
        EXPECT_EQ(DoorAt(1).IsUnlocked(), step.unlocked1) << at;
        // Door 1's output, its polarity and its relay action 11 follow either door's hold.
        const bool released1 = step.unlocked0 || step.unlocked1;
        EXPECT_EQ(DoorAt(1).IsLockEnergised(), reversed1 == released1) << at;
        EXPECT_EQ(RelayState(31), u8(released1)) << at;
      }
    }
  }
}

// Doors that do not share: different numbers, one zone and one group, an undefined door.
TEST_F(DoorDriveTest, OnlyDefinedDoorsOnTheSameZoneOrGroupShare) {
  struct Case {
    std::string name;
    std::vector<u8> door1;  // bytes 0 to 3 of door 1's record
  };
  const Case cases[] = {
      {"other zone", {1, 1, 0, 4}},
      {"zone against group", {1, 0, 1, 0}},
      {"undefined", {0, 1, 0, 0}},
      {"no contact", {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(1, kDefined, {c.door1[0], c.door1[1], c.door1[2], c.door1[3]});
    Forget();
    Unlock(0);
    EXPECT_EQ(Requests(), (std::vector<Request>{{1, 3}})) << c.name;
    Relock(0);
  }
}

// Doors 8 to 15 have no on-board output; relay action 11 and the module point still follow.
TEST_F(DoorDriveTest, DoorsWithoutAnOnboardOutputDriveTheirOtherParts) {
  rig_.SetDoorBytes(9, kDefined, {1});
  WireUnlockedAction(9, 32);
  Forget();
  Unlock(9);
  Locked([&] { DoorAt(9).ResetLockOutput(); });
  Relock(9);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(RelayStates(32), (std::vector<u8>{1, 0}));
  EXPECT_EQ(Calls("modules SetOutputPoint 9 {3 1 0 0 0 0 0 0}"), 2u);
  EXPECT_EQ(Calls("modules SetOutputPoint 9 {3 0 0 0 0 0 0 0}"), 1u);
}

// The reset tells the monitor whether the lock device is supervised, then drives the lock;
// an undefined door loses every hold.
TEST_F(DoorDriveTest, ResettingTheOutputSetsItsModeThenDrivesIt) {
  struct Case {
    std::string name;
    u8 defined;
    u8 unsupervised;
    bool unlockFirst;
    std::vector<Request> requests;
    bool unlocked;
  };
  const Case cases[] = {
      {"locked", 1, 0, false, {{3, 6}, {3, 1}}, false},
      {"unlocked", 1, 0, true, {{3, 6}, {3, 3}}, true},
      {"unsupervised", 1, 1, false, {{3, 7}, {3, 1}}, false},
      {"undefined and held", 0, 0, true, {{3, 6}, {3, 1}}, false},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(2, kDefined, {1});
    rig_.SetDoorBytes(2, kUnsupervised, {c.unsupervised});
    if (c.unlockFirst)
      Locked([&] {
        DoorAt(2).OperatorUnlock(30, 0, kElementOperatorAccess, kNone);
        DoorAt(2).SetManualUnlock(1, 0);
      });
    rig_.SetDoorBytes(2, kDefined, {c.defined});
    Forget();
    Locked([&] { DoorAt(2).ResetLockOutput(); });
    EXPECT_EQ(Requests(), c.requests) << c.name;
    EXPECT_EQ(DoorAt(2).IsUnlocked(), c.unlocked) << c.name;
    EXPECT_EQ(DoorAt(2).IsHeldByOperator(), c.unlocked) << c.name;
    if (!c.defined) {
      EXPECT_FALSE(DoorAt(2).IsHeldByAccess()) << c.name;
      EXPECT_EQ(DoorAt(2).Countdown(CDoor::kSlotAccess), 0) << c.name;
    }
    Locked([&] {
      DoorAt(2).SetManualUnlock(0, 0);
      DoorAt(2).SetAccessUnlock(0, 0, kElementNone, kNone, {});
    });
  }
}

// Every present door is reset, the doors without an on-board output without a request.
TEST_F(DoorDriveTest, ResettingAllOutputsResetsEveryDoor) {
  Forget();
  Locked([] { CDoor::ResetAllLockOutputs(); });
  std::vector<Request> expected;
  for (u8 output = 1; output <= 8; ++output) {
    expected.push_back({output, 6});
    expected.push_back({output, 1});
  }
  EXPECT_EQ(Requests(), expected);
}

// Only an integrated door tells the plug-ins, and only the door that drives.
TEST_F(DoorDriveTest, AnIntegratedDoorTellsThePluginsOfEachChange) {
  struct Case {
    bool integrated0;
    bool integrated1;
    size_t unlocks;  // notices of kind 11, then of kind 10
    size_t locks;
  };
  const Case cases[] = {{false, false, 0, 0}, {true, false, 1, 1}, {false, true, 0, 0}, {true, true, 1, 1}};
  ShareContact(false);
  for (const Case& c : cases) {
    rig_.SetDoorBytes(0, kIntegratedByte, {u8(c.integrated0)});
    rig_.SetDoorBytes(1, kIntegratedByte, {u8(c.integrated1)});
    Forget();
    Unlock(0);
    Relock(0);
    EXPECT_EQ(Calls("integration NotifyPanels 0 11 "), c.unlocks) << c.integrated0 << c.integrated1;
    EXPECT_EQ(Calls("integration NotifyPanels 0 10 "), c.locks) << c.integrated0 << c.integrated1;
  }
}

// Two doors on one contact hear its opening one after the other, door 0 first. The door held by
// an access relocks while open in its own handling (its record before its event 5) and its
// running opening timer explains the opening to the other: neither is forced, in either order.
TEST_F(DoorDriveTest, ASharedContactOpenedUnderAnAccessForcesNeitherDoorInEitherOrder) {
  using Seq = std::vector<std::pair<u8, u16>>;
  struct Case {
    u16 unlocked;
    u8 relockClosedAfterAccess;
    Seq door0;
    Seq door1;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {0, 0, {{15, 0x08}, {3, 5}}, {{3, 5}}, {{1, 1}, {2, 1}}},
      {1, 0, {{3, 5}}, {{15, 0x08}, {3, 5}}, {{2, 1}, {1, 1}}},
      {0, 1, {{3, 5}}, {{3, 5}}, {}},
      {1, 1, {{3, 5}}, {{3, 5}}, {}},
  };
  ShareContact(false);
  for (const Case& c : cases) {
    const std::string row = "door " + std::to_string(c.unlocked) + (c.relockClosedAfterAccess ? ", relock at the close" : "");
    for (u16 door : {0, 1}) rig_.SetDoorBytes(door, offsetof(DoorRecord, relockClosedAfterAccess), {c.relockClosedAfterAccess});
    Unlock(c.unlocked);
    Forget();
    rig_.SetInput(0, true);
    EXPECT_EQ(Sequence(0), c.door0) << row;
    EXPECT_EQ(Sequence(1), c.door1) << row;
    EXPECT_EQ(Requests(), c.requests) << row;
    EXPECT_EQ(DoorAt(0).DoorAlarmState(), kDoorOpenAfterAccess) << row;
    EXPECT_EQ(DoorAt(1).DoorAlarmState(), kDoorOpenAfterAccess) << row;
    for (const DoorRig::Signal& s : rig_.Signals()) EXPECT_NE(s.code, CDoor::kLinkForced) << row;
    rig_.SetInput(0, false);
    Relock(c.unlocked);
    EXPECT_EQ(DoorAt(0).DoorAlarmState(), kDoorClosed) << row;
    EXPECT_EQ(DoorAt(1).DoorAlarmState(), kDoorClosed) << row;
  }
}

// The controller deletes its doors last: door 0 still unlocked by an access relocks while the
// monitor, the relays and the event buffer are gone, and door 1 on its contact is served.
TEST(DoorDriveDestruction, DestroyingTheControllerWithAnUnlockedSharedDoorIsClean) {
  for (bool reversed : {false, true}) {
    auto rig = std::make_unique<DoorRig>();
    rig->SetDoorBytes(1, offsetof(DoorRecord, contactNumber), {0});
    rig->SetDoorBytes(1, offsetof(DoorRecord, lockReversedAction), {u8(reversed)});
    rig->EnableRelay(33);
    rig->SetDoorBytes(0, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * kDoorRelayUnlocked, {0, 1, 0, 33});
    rig->SetDoorBytes(0, offsetof(DoorRecord, integrated), {1});
    {
      CController::WorkLockGuard work(rig->Controller());
      rig->DoorAt(0).SetAccessUnlock(1, 30, CDoor::kElementAccessGranted, kNone, {});
      rig->DoorAt(1).SetManualUnlock(1, 0);
    }
    ASSERT_TRUE(rig->DoorAt(0).IsHeldByAccess());
    rig.reset();
  }
}

}  // namespace
