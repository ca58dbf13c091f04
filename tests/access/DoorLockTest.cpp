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

// Chosen to differ from the 7 that the plain schedule steps pass in. A record with element 9
// therefore shows that the door took the number from its own record, as in {0x24, 9}, while {0x24,
// 7} shows a number handed over by the caller.
constexpr u8 kUnlockSchedule = 9;
constexpr u32 kUnlockScheduleByte = offsetof(DoorRecord, unlockSchedule);

class DoorLockTest : public DoorLockFixture {};

// Each row runs steps on door 2 and reads its door-state records (parameter, element), the
// held state, link 21 and the first-person-in flag.
TEST_F(DoorLockTest, EachChangeOfAHoldIsEvaluatedAndRecorded) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  using Step = std::function<void(CDoor&)>;
  const Step manualOn = [](CDoor& d) { d.SetManualUnlock(1, 0); };
  const Step manualOff = [](CDoor& d) { d.SetManualUnlock(0, 0); };
  // The second argument picks the kind of hold. With 1 the operator holds the door for 30 s and
  // the record is 0xA2; with 0, as in the next step, it is a one-time access whose record is 0x68,
  // the same parameter as a card's. The element then tells them apart: 257 for the operator, 258
  // for the card.
  const Step timedOperator = [](CDoor& d) { d.OperatorUnlock(30, 1, kElementOperatorAccess, kNone); };
  const Step operatorAccess = [](CDoor& d) { d.OperatorUnlock(5, 0, kElementOperatorAccess, kNone); };
  const Step accessOn = [](CDoor& d) { d.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {}); };
  // Keeping the existing element makes the closing record name whoever opened the door. After a
  // card's access it repeats 258, and after the operator's one-time access the same step writes
  // 257.
  const Step accessOff = [](CDoor& d) { d.SetAccessUnlock(0, 0, kElementKeepExisting, kNone, {}); };
  const Step commandAccess = [](CDoor& d) { d.ApplyUnlockCommand(1, 2, kNone, CDoor::kElementDoubleSwipe); };
  const Step commandOperator = [](CDoor& d) { d.ApplyUnlockCommand(1, 0, 1, CDoor::kElementTripleSwipe); };
  const Step suppress = [](CDoor& d) { d.SuppressNextDoorState(); };
  const Step scheduleOn = [](CDoor& d) { d.SetScheduleUnlock(1, kNone, 7); };
  const Step scheduleOff = [](CDoor& d) { d.SetScheduleUnlock(0, kNone, 7); };
  // The door's own unlock schedule active while the door is armed, then disarmed.
  const Step armedSchedule = [this](CDoor& d) {
    // Arming has to come before the schedule is applied. The door then stays locked with no record
    // and no signal, but the held-back schedule is remembered: an operator's unlock on top of it
    // records 0x32 with element 9 instead of the usual 0x22 with 0.
    d.SetArmed(true);
    rig_.SetScheduleActive(kUnlockSchedule, true);
    d.UpdateScheduleUnlock(0, true);
  };
  // The counterpart of the step above with schedule 9 left inactive. It shows that arming alone
  // does not alter the operator's record, which stays 0x22 with element 0.
  const Step armedNoSchedule = [](CDoor& d) {
    d.SetArmed(true);
    d.UpdateScheduleUnlock(0, true);
  };
  // Applying the schedule again after disarming is what lets the held-back unlock through. The row
  // that uses this step ends unlocked with {0x24, 9} and link 21 on.
  const Step disarm = [](CDoor& d) {
    d.SetArmed(false);
    d.UpdateScheduleUnlock(0, false);
  };
  struct Case {
    std::string name;
    // False leaves the decision to the host. The records of a schedule and of a card's access are
    // then not written, though the schedule still signals link 21; those of the operator and of
    // the unlock commands are written either way.
    bool local;
    // With this set, the end of an operator's or a schedule's hold leaves the door's
    // first-person-in flag on. The end of an access does not, as the row "access ends" checks with
    // the same setting.
    bool afterAccessOnly;
    std::vector<Step> steps;
    bool unlocked;
    std::vector<State> states;
    std::vector<Signal> signals;
    bool firstPersonIn;
  };
  // Records follow changes of the lock, not of the holds. In "operator over an access" the access
  // unlocks (0x68), the operator's hold joins an unlocked door and the access ends under it, both
  // without a record, and the operator's release locks (0x02). That last record still carries the
  // access's element 258, and link 21 is signalled for the release alone. A record that locks has
  // the unlocking one's value without 0x20: 0x22 gives 0x02, 0x24 gives 0x04 and 0x68 gives 0x08.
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
      {"schedule", true, false, {scheduleOn}, true, {{0x24, 7}}, {{2, 21, 1}}, false},
      {"schedule ends, first-person-in", true, true, {scheduleOn, scheduleOff}, false, {{0x24, 7}, {0x04, 0}},
       {{2, 21, 1}, {2, 21, 0}}, true},
      {"suppressed schedule", true, false, {armedSchedule}, false, {}, {}, false},
      {"suppressed schedule under the operator", true, false, {armedSchedule, manualOn}, true, {{0x32, 9}},
       {{2, 21, 1}}, false},
      {"armed without a schedule", true, false, {armedNoSchedule, manualOn}, true, {{0x22, 0}}, {{2, 21, 1}}, false},
      {"suppressed schedule released", true, false, {armedSchedule, disarm}, true, {{0x24, 9}}, {{2, 21, 1}}, false},
      {"host: schedule not written", false, false, {scheduleOn, scheduleOff}, false, {}, {{2, 21, 1}, {2, 21, 0}},
       false},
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
  // Set once for all rows, as the steps that call UpdateScheduleUnlock depend on the door's own
  // record. It has no effect on the steps that pass schedule 7 directly.
  rig_.SetDoorBytes(2, kUnlockScheduleByte, {kUnlockSchedule});
  for (const Case& c : cases) {
    rig_.DecideLocally(c.local);
    rig_.SetDoorBytes(2, kAfterAccessOnly, {u8(c.afterAccessOnly)});
    // Comes after the two settings above, so that whatever they or the previous row's clean-up
    // wrote is not counted for this row.
    Forget();
    Locked([&] {
      DoorAt(2).SetFirstPersonIn(false);
      for (const Step& step : c.steps) step(DoorAt(2));
    });
    EXPECT_EQ(DoorAt(2).IsUnlocked(), c.unlocked) << c.name;
    EXPECT_EQ(States(2), c.states) << c.name;
    EXPECT_EQ(rig_.Signals(), c.signals) << c.name;
    EXPECT_EQ(DoorAt(2).IsFirstPersonIn(), c.firstPersonIn) << c.name;
    // The rows share one door, so every kind of hold is taken away here. The door is disarmed and
    // schedule 9 made inactive before the schedule is applied again; in another order the still
    // active schedule could unlock the door for the next row.
    Locked([&] {
      CDoor& door = DoorAt(2);
      door.SetArmed(false);
      door.SetFirstPersonIn(false);
      rig_.SetScheduleActive(kUnlockSchedule, false);
      door.UpdateScheduleUnlock(0, true);
      door.SetScheduleUnlock(0, kNone, 0);
      door.SetManualUnlock(0, 0);
      door.SetAccessUnlock(0, 0, kElementNone, kNone, {});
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
  // Source 0 is the operator, 2 an access and 3 stands for no hold. With both holds present the
  // answer is 0, yet IsHeldByOperator and IsHeldByAccess still report each hold separately.
  const Case cases[] = {{false, false, 3}, {true, false, 0}, {false, true, 2}, {true, true, 0}};
  for (const Case& c : cases) {
    Locked([&] {
      CDoor& door = DoorAt(1);
      // The door keeps its holds from row to row, so both are released before the row sets its
      // own.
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
  // Kind 0 starts no access countdown, while kind 2 starts one of 10 s. Kinds 3 and 255 must leave
  // the door locked with no countdown and no record.
  const Case cases[] = {{0, true, false, 0}, {2, false, true, 10}, {3, false, false, 0}, {255, false, false, 0}};
  for (const Case& c : cases) {
    Forget();
    Locked([&] {
      CDoor& door = DoorAt(3);
      door.ApplyUnlockCommand(1, c.kind, kNone, kElementOperatorAccess);
      EXPECT_EQ(door.IsHeldByOperator(), c.operatorHold) << int(c.kind);
      EXPECT_EQ(door.IsHeldByAccess(), c.accessHold) << int(c.kind);
      EXPECT_EQ(door.Countdown(CDoor::kSlotAccess), c.accessSeconds) << int(c.kind);
      // The release is sent with the same kind as the unlock, so it has to end the hold that this
      // kind made. For an unknown kind it finds a locked door and must leave it so.
      door.ApplyUnlockCommand(0, c.kind, kNone, kElementOperatorAccess);
      EXPECT_FALSE(door.IsUnlocked()) << int(c.kind);
    });
    // The condition reads as (operator or access) ? 2 : 0. A known kind writes one record when it
    // unlocks and one when it locks; an unknown kind writes neither.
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
    // Drops the unlock's own events and lock requests, so that the single event and the last two
    // requests checked below come from ReturnToSchedule.
    Forget();
    Locked([&] { DoorAt(0).ReturnToSchedule(); });
    EXPECT_EQ(DoorAt(0).IsUnlocked(), c.stillUnlocked) << c.name;
    EXPECT_EQ(DoorAt(0).Countdown(CDoor::kSlotOperator), 0) << c.name;
    EXPECT_EQ(EventCodes(0), (std::vector<u16>{kDoorEventBackToSchedule})) << c.name;
    // The record applied again resets the lock output last.
    const std::vector<Request> requests = Requests();
    // Guards the index below: with fewer than two requests, size() - 2 would wrap around to a huge
    // unsigned value. The last request depends on the card's access, mode 3 if it still holds the
    // door and mode 1 if the door is locked.
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[requests.size() - 2], Request(1, 6)) << c.name;
    EXPECT_EQ(requests.back(), Request(1, c.stillUnlocked ? 3 : 1)) << c.name;
    // The card's access outlives the return to schedule, so it is ended here. For the other rows
    // this changes nothing.
    Locked([&] { DoorAt(0).SetAccessUnlock(0, 0, kElementNone, kNone, {}); });
  }
}

// An open door that an operator or a schedule locks alarms on relock with relay action 2; the
// end of an access leaves the open door as it is (it relocks while open by design).
TEST_F(DoorLockTest, AnOpenDoorLockedByAnOperatorOrAScheduleAlarmsOnRelock) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  constexpr u16 kContact = 8;  // door 2's
  constexpr u16 kAlarmRelay = 35;
  using Step = std::function<void(CDoor&)>;
  struct Case {
    std::string name;
    Step unlock;
    Step lock;
    bool open;
    u32 state;
    std::vector<u16> events;  // from the lock on
  };
  const Step manualOn = [](CDoor& d) { d.SetManualUnlock(1, 0); };
  const Step manualOff = [](CDoor& d) { d.SetManualUnlock(0, 0); };
  const Step nothing = [](CDoor&) {};
  // In the "forced" row the contact opens while the door is locked, so the lock step itself has to
  // unlock and lock again. The outcome is the same relock alarm as for a door opened under the
  // operator's hold. The "closed" row shows that the alarm needs the open contact.
  const Case cases[] = {
      {"operator", manualOn, manualOff, true, kDoorAlarmOnRelock, {4}},
      {"schedule", [](CDoor& d) { d.SetScheduleUnlock(1, kNone, 7); }, [](CDoor& d) { d.SetScheduleUnlock(0, kNone, 7); },
       true, kDoorAlarmOnRelock, {4}},
      {"forced, then held and locked", nothing, [&](CDoor& d) { manualOn(d), manualOff(d); }, true, kDoorAlarmOnRelock, {4}},
      {"closed", manualOn, manualOff, false, kDoorClosed, {}},
      {"access", [](CDoor& d) { d.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {}); },
       [](CDoor& d) { d.SetAccessUnlock(0, 0, kElementKeepExisting, kNone, {}); }, true, kDoorOpenAfterAccess, {}},
  };
  rig_.EnableRelay(kAlarmRelay);
  rig_.SetDoorBytes(2, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * kDoorRelayLeftOpen, {0, 1, 0, u8(kAlarmRelay)});
  // The access row relocks when the door opens: its contact relocks only when it closes.
  rig_.SetDoorBytes(2, offsetof(DoorRecord, relockClosedAfterAccess), {1});
  for (const Case& c : cases) {
    // The order matters: unlock, open, forget, lock. Opening before the unlock would make the row
    // a forced door, and forgetting later would lose event 4, which the lock step writes.
    Locked([&] { c.unlock(DoorAt(2)); });
    if (c.open) rig_.SetInput(kContact, true);
    Forget();
    Locked([&] { c.lock(DoorAt(2)); });
    EXPECT_FALSE(DoorAt(2).IsUnlocked()) << c.name;
    EXPECT_EQ(DoorAt(2).DoorAlarmState(), c.state) << c.name;
    EXPECT_EQ(EventCodes(2), c.events) << c.name;
    EXPECT_EQ(RelayState(kAlarmRelay), c.state == kDoorAlarmOnRelock ? 1 : 0) << c.name;
    // Closing the contact ends the alarm and switches the relay off again, which also gives the
    // next row a closed door.
    rig_.SetInput(kContact, false);
    EXPECT_EQ(RelayState(kAlarmRelay), 0) << c.name;
    EXPECT_EQ(DoorAt(2).DoorAlarmState(), kDoorClosed) << c.name;
  }
}

// An operator's unlock takes over from the opening timer: the pre-alarm ends with its event and
// the timer stops.
TEST_F(DoorLockTest, AnOperatorUnlockEndsThePreAlarmAndStopsTheOpeningTimer) {
  constexpr u8 kNone = CDoor::kNoFloorGroup;
  constexpr u16 kContact = 4;  // door 1's, opening time 30 s
  rig_.SetDoorBytes(1, offsetof(DoorRecord, preAlarmReported), {1});
  Locked([&] { DoorAt(1).SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kNone, {}); });
  rig_.SetInput(kContact, true);
  // 15 s is past the 10 s access and within the 30 s opening time. The door is therefore locked
  // and in pre-alarm, and the operator's unlock below is a real change of the lock that writes a
  // record.
  rig_.Tick(1, 15);
  ASSERT_EQ(DoorAt(1).DoorAlarmState(), kDoorPreAlarm);
  ASSERT_FALSE(DoorAt(1).IsUnlocked());
  Forget();
  Locked([&] { DoorAt(1).SetManualUnlock(1, 0); });
  EXPECT_EQ(DoorAt(1).DoorAlarmState(), kDoorOpenAfterAccess);
  EXPECT_EQ(DoorAt(1).Countdown(CDoor::kSlotOpening), 0);
  // The order is part of the check: the door-state record of the unlock (class 15) comes first,
  // then the door event that ends the pre-alarm (class 3, code 7).
  EXPECT_EQ(Sequence(1), (std::vector<std::pair<u8, u16>>{{15, 0x22}, {3, 7}}));
  // 40 s is longer than the whole opening time. A timer still running would have moved the door on
  // to an alarm, so the unchanged state shows that it was stopped.
  rig_.Tick(1, 40);
  EXPECT_EQ(DoorAt(1).DoorAlarmState(), kDoorOpenAfterAccess);
}

}  // namespace
