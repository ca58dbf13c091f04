// Who holds a door unlocked, what the change records, and what an operator's or a schedule's
// change does beside the lock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/Door.h"
#include "tests/access/DoorLockTesting.h"

namespace {

using Signal = DoorRig::Signal;

class DoorLockTest : public DoorLockFixture {};

// Each row runs steps on door 2 and reads its door-state records (parameter, element), the
// held state, link 21 and the first-person-in flag.
TEST_F(DoorLockTest, EachChangeOfAHoldIsEvaluatedAndRecorded) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  using Step = std::function<void(CDoor&)>;
  const Step manualOn = [](CDoor& d) { d.SetManualUnlock(1, 0); };
  const Step manualOff = [](CDoor& d) { d.SetManualUnlock(0, 0); };
  const Step timedOperator = [](CDoor& d) { d.OperatorUnlock(30, 1, kElementOperatorAccess, kNone); };
  const Step operatorAccess = [](CDoor& d) { d.OperatorUnlock(5, 0, kElementOperatorAccess, kNone); };
  const Step accessOn = [](CDoor& d) { d.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {}); };
  const Step accessOff = [](CDoor& d) { d.SetAccessUnlock(0, 0, kElementKeepExisting, kNone, {}); };
  const Step commandAccess = [](CDoor& d) { d.ApplyUnlockCommand(1, 2, kNone, CDoor::kElementDoubleSwipe); };
  const Step commandOperator = [](CDoor& d) { d.ApplyUnlockCommand(1, 0, 1, CDoor::kElementTripleSwipe); };
  const Step suppress = [](CDoor& d) { d.SuppressNextDoorState(); };
  struct Case {
    std::string name;
    bool local;
    bool afterAccessOnly;
    std::vector<Step> steps;
    bool unlocked;
    std::vector<State> states;
    std::vector<Signal> signals;
    bool firstPersonIn;
  };
  const Case cases[] = {
      {"operator on", true, false, {manualOn}, true, {{0x22, 0}}, {{2, 21, 1}}, false},
      {"operator on and off", true, false, {manualOn, manualOff}, false, {{0x22, 0}, {0x02, 0}},
       {{2, 21, 1}, {2, 21, 0}}, false},
      {"operator off sets first-person-in", true, true, {manualOn, manualOff}, false, {{0x22, 0}, {0x02, 0}},
       {{2, 21, 1}, {2, 21, 0}}, true},
      {"timed operator", true, false, {timedOperator}, true, {{0xA2, 257}}, {{2, 21, 1}}, false},
      {"access", true, false, {accessOn}, true, {{0x68, 258}}, {}, false},
      {"access ends", true, true, {accessOn, accessOff}, false, {{0x68, 258}, {0x08, 258}}, {}, false},
      {"operator over an access", true, false, {accessOn, manualOn, accessOff, manualOff}, false,
       {{0x68, 258}, {0x02, 258}}, {{2, 21, 0}}, false},
      {"operator's one-time access", true, false, {operatorAccess}, true, {{0x68, 257}}, {}, false},
      {"command: operator", true, false, {commandOperator}, true, {{0x22, 270}}, {{2, 21, 1}}, false},
      {"command: timed access", true, false, {commandAccess}, true, {{0x68, 269}}, {}, false},
      {"suppressed once", true, false, {suppress, manualOn, manualOff}, false, {{0x02, 0}},
       {{2, 21, 1}, {2, 21, 0}}, false},
      {"host: operator", false, false, {manualOn, manualOff}, false, {{0x22, 0}, {0x02, 0}},
       {{2, 21, 1}, {2, 21, 0}}, false},
      {"host: access not written", false, false, {accessOn, accessOff}, false, {}, {}, false},
      {"host: one-time access by the operator", false, false, {operatorAccess, accessOff}, false,
       {{0x68, 257}, {0x08, 257}}, {}, false},
      {"host: timed access command", false, false, {commandAccess}, true, {{0x68, 269}}, {}, false},
      // A record that is not written does not use the suppression up.
      {"host: suppression waits for a written record", false, false, {suppress, accessOn, accessOff, manualOn, manualOff},
       false, {{0x02, 258}}, {{2, 21, 1}, {2, 21, 0}}, false},
  };
  for (const Case& c : cases) {
    rig_.DecideLocally(c.local);
    rig_.SetDoorBytes(2, kAfterAccessOnly, {u8(c.afterAccessOnly)});
    Forget();
    Locked([&] {
      DoorAt(2).SetFirstPersonIn(false);
      for (const Step& step : c.steps) step(DoorAt(2));
    });
    EXPECT_EQ(DoorAt(2).IsUnlocked(), c.unlocked) << c.name;
    EXPECT_EQ(States(2), c.states) << c.name;
    EXPECT_EQ(rig_.Signals(), c.signals) << c.name;
    EXPECT_EQ(DoorAt(2).IsFirstPersonIn(), c.firstPersonIn) << c.name;
    Locked([&] {
      DoorAt(2).SetManualUnlock(0, 0);
      DoorAt(2).SetAccessUnlock(0, 0, kElementNone, kNone, {});
    });
  }
}

// The source a host's status report gives, looked at in the order operator, schedule, access.
TEST_F(DoorLockTest, TheUnlockSourceIsTheFirstHoldInOrder) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  struct Case {
    bool operatorHold;
    bool accessHold;
    u8 source;
  };
  const Case cases[] = {{false, false, 3}, {true, false, 0}, {false, true, 2}, {true, true, 0}};
  for (const Case& c : cases) {
    Locked([&] {
      CDoor& door = DoorAt(1);
      door.SetManualUnlock(0, 0);
      door.SetAccessUnlock(0, 0, kElementNone, kNone, {});
      if (c.accessHold) door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {});
      if (c.operatorHold) door.SetManualUnlock(1, 0);
      EXPECT_EQ(door.GetUnlockSource(), c.source) << c.operatorHold << c.accessHold;
      EXPECT_EQ(door.IsHeldByOperator(), c.operatorHold);
      EXPECT_EQ(door.IsHeldByAccess(), c.accessHold);
    });
  }
}

// The host's unlock command by kind: the operator hold, a timed access of "DoorUnlockTime";
// an unknown kind changes nothing.
TEST_F(DoorLockTest, AHostUnlockCommandActsByItsKind) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  struct Case {
    u8 kind;
    bool operatorHold;
    bool accessHold;
    u16 accessSeconds;
  };
  const Case cases[] = {{0, true, false, 0}, {2, false, true, 10}, {3, false, false, 0}, {255, false, false, 0}};
  for (const Case& c : cases) {
    Forget();
    Locked([&] {
      CDoor& door = DoorAt(3);
      door.ApplyUnlockCommand(1, c.kind, kNone, kElementOperatorAccess);
      EXPECT_EQ(door.IsHeldByOperator(), c.operatorHold) << int(c.kind);
      EXPECT_EQ(door.IsHeldByAccess(), c.accessHold) << int(c.kind);
      EXPECT_EQ(door.Countdown(CDoor::kSlotAccess), c.accessSeconds) << int(c.kind);
      door.ApplyUnlockCommand(0, c.kind, kNone, kElementOperatorAccess);
      EXPECT_FALSE(door.IsUnlocked()) << int(c.kind);
    });
    EXPECT_EQ(States(3).size(), c.operatorHold || c.accessHold ? 2u : 0u) << int(c.kind);
  }
}

// Back to schedule ends the operator's hold and its one-time access, applies the record again
// and says so; an access of a card stays.
TEST_F(DoorLockTest, BackToScheduleEndsTheOperatorsHoldsAndLogsIt) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  struct Case {
    std::string name;
    std::function<void(CDoor&)> hold;
    bool stillUnlocked;
  };
  const Case cases[] = {
      {"operator hold", [](CDoor& d) { d.SetManualUnlock(1, 0); }, false},
      {"timed operator hold", [](CDoor& d) { d.OperatorUnlock(20, 1, kElementOperatorAccess, kNone); }, false},
      {"operator's one-time access", [](CDoor& d) { d.OperatorUnlock(20, 0, kElementOperatorAccess, kNone); }, false},
      {"card access", [](CDoor& d) { d.SetAccessUnlock(1, 20, CDoor::kElementAccessGranted, kNone, {}); }, true},
  };
  for (const Case& c : cases) {
    Locked([&] { c.hold(DoorAt(0)); });
    Forget();
    Locked([&] { DoorAt(0).ReturnToSchedule(); });
    EXPECT_EQ(DoorAt(0).IsUnlocked(), c.stillUnlocked) << c.name;
    EXPECT_EQ(DoorAt(0).Countdown(CDoor::kSlotOperator), 0) << c.name;
    EXPECT_EQ(EventCodes(0), (std::vector<u16>{kDoorEventBackToSchedule})) << c.name;
    // The record applied again resets the lock output last.
    const std::vector<Request> requests = Requests();
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[requests.size() - 2], Request(1, 6)) << c.name;
    EXPECT_EQ(requests.back(), Request(1, c.stillUnlocked ? 3 : 1)) << c.name;
    Locked([&] { DoorAt(0).SetAccessUnlock(0, 0, kElementNone, kNone, {}); });
  }
}

}  // namespace
