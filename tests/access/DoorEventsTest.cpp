// The door's events, condition reports, alarm links, relay actions and countdowns.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

namespace {

using doortest::Codes;
using doortest::Reasons;

// A door's message index is this base plus its number, so door 2 posts under 514.
constexpr u16 kMessageIndexBase = 512;

}  // namespace

// -----------------------------------------------------------------------------------------
// Countdowns, on a door alone.

TEST(DoorCountdowns, SlotsCountDownOncePerTickAndStopAtZero) {
  // Each row loads one slot, ticks it and names what is left. The operator row loads 2 and ticks 5
  // times, so a count that ran on below 0 would wrap to a large u16 and fail.
  struct Case {
    u8 slot;
    u16 load;
    u32 ticks;
    u16 left;
  };
  const Case cases[] = {
      {CDoor::kSlotInputShunt, 3, 1, 2}, {CDoor::kSlotOpening, 3, 3, 0}, {CDoor::kSlotOperator, 2, 5, 0},
      {CDoor::kSlotArmingWindow, 1, 1, 0}, {CDoor::kSlotMultiSwipe, 4, 0, 4}, {CDoor::kSlotAccess, 65535, 2, 65533},
  };
  for (const Case& c : cases) {
    // A new door for each row keeps the other slots at 0, which the loop below depends on.
    CDoor door(5);
    door.SetCountdown(c.slot, c.load);
    for (u32 n = 0; n < c.ticks; ++n) door.TickTimers();
    EXPECT_EQ(door.Countdown(c.slot), c.left) << "slot " << int(c.slot) << " ticks " << c.ticks;
    // Loading one slot must leave the others alone. The watchdog is left out because it already
    // counts from construction.
    for (u8 other = 0; other < CDoor::kSlots; ++other)
      if (other != c.slot && other != CDoor::kSlotWatchdog) {
        EXPECT_EQ(door.Countdown(other), 0) << int(other);
      }
  }
}

// The watchdog runs from construction and reloads itself at 0: a period of five ticks.
TEST(DoorCountdowns, TheWatchdogReloadsItselfEveryFiveTicks) {
  CDoor door(5);
  EXPECT_EQ(door.Countdown(CDoor::kSlotWatchdog), CDoor::kWatchdogPeriod);
  // The value 0 is never seen from outside: the tick that brings the count from 1 to 0 also
  // reloads it, so the fifth tick reads 5.
  const u16 expected[] = {4, 3, 2, 1, 5, 4, 3, 2, 1, 5, 4};
  for (u16 left : expected) {
    door.TickTimers();
    EXPECT_EQ(door.Countdown(CDoor::kSlotWatchdog), left);
  }
  // kSlots is one past the last slot. Reading it has to give 0 rather than whatever lies behind
  // the slots.
  EXPECT_EQ(door.Countdown(CDoor::kSlots), 0);
}

// -----------------------------------------------------------------------------------------
// Events and reports, on the program's doors.

class DoorEventsTest : public ::testing::Test {
 protected:
  CController& Controller() { return rig_.Controller(); }
  // Holds the controller's work lock while run executes and releases it on return. The tests make
  // their state-changing door calls through here and read the results afterwards without it.
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(Controller());
    run();
  }
  // Relay action k of door d drives relay r (relay flag), or group g (group flag).
  void WireAction(u16 door, u8 k, u8 relayFlag, u8 groupFlag, u8 number, u8 mode = 0) {
    // Entries lie one after another from kRelayEntries, so entry k starts k entry lengths further
    // on. The flags decide whether the last byte is read as a relay or as a group number; with
    // both at 0 it names nothing.
    rig_.SetDoorBytes(door, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * k, {mode, relayFlag, groupFlag, number});
  }
  // Returns the posted values in order and checks each message's index on the way. The index is
  // fixed to door 2, so a test that uses this has to report on door 2.
  std::vector<u32> Posted46() {
    std::vector<u32> values;
    for (const ControllerMessage& m : rig_.Posted(kMsgForwardStatus)) {
      EXPECT_EQ(m.index, kMessageIndexBase + 2);
      values.push_back(m.a);
    }
    return values;
  }

  // Each test gets its own rig, but the rows within a test share it. Settings and door state
  // therefore carry over from row to row unless a row sets them again, and Forget drops only what
  // was recorded.
  DoorRig rig_;
};

TEST_F(DoorEventsTest, ADoorEventCarriesItsDoorCodeAndParameter) {
  struct Case {
    u16 door;
    u32 code;
    u32 param;
  };
  // The parameter 0x12345678 shows that all 32 bits reach the record's first word, and doors 0 and
  // 15 that the door number does not disturb the code.
  const Case cases[] = {{0, 28, 0}, {2, 11, 1}, {15, 55, 0x12345678}, {7, 46, 0}};
  for (const Case& c : cases) {
    rig_.Forget();
    Locked([&] { rig_.DoorAt(c.door).LogEvent(c.code, c.param); });
    const std::vector<EventRecord> events = rig_.DoorEvents(c.door);
    // This has to stop the test on failure, because the lines below read events[0].
    ASSERT_EQ(events.size(), 1u) << c.code;
    EXPECT_EQ(events[0].Class(), u8(EventClass::kDoor));
    EXPECT_EQ(events[0].Parameter(), c.code);
    EXPECT_EQ(events[0].Word1(), c.param);
    EXPECT_EQ(events[0].Word2(), 0u);
    EXPECT_TRUE(EventRecord::IsSealed(events[0].bytes));
  }
}

// Only the openings and closings wait for the host; the alarms and their restores are written.
TEST_F(DoorEventsTest, WhileTheHostLinkIsLostOpeningsAndClosingsAreCountedNotWritten) {
  rig_.SetStatusBits(kStatusHostOffline);
  rig_.Forget();
  Locked([&] {
    // Codes 5 and 10 come twice each among the eleven, so four are counted and seven written, in
    // their original order.
    for (u32 code : {5u, 1u, 10u, 3u, 4u, 6u, 8u, 9u, 5u, 10u, 11u}) rig_.DoorAt(1).LogEvent(code, 0);
  });
  EXPECT_EQ(Codes(rig_.DoorEvents(1)), (std::vector<u16>{1, 3, 4, 6, 8, 9, 11}));
  EXPECT_EQ(rig_.DoorAt(1).SuppressedEvents(), 4u);
  // The count is kept per door: door 1's suppressed events do not show at door 0.
  EXPECT_EQ(rig_.DoorAt(0).SuppressedEvents(), 0u);
  rig_.ClearStatusBits(kStatusHostOffline);
  rig_.Forget();
  Locked([&] { rig_.DoorAt(1).LogEvent(5, 0); });
  EXPECT_EQ(Codes(rig_.DoorEvents(1)), (std::vector<u16>{5}));
}

TEST_F(DoorEventsTest, ConditionReportsWriteTheirEventAndPostItForTheHost) {
  struct Case {
    u32 code;
    u32 on;
    u32 param;
    std::vector<u16> events;
    bool posts;
  };
  // For codes 1 to 4 the "off" report writes the code plus 5, so 3 off writes 8. Codes 0, 10 and
  // 46 write the same event both ways, while 5 and 11 write nothing when off. Codes 6, 16 and 28
  // are not conditions to report, although LogEvent accepts 6 and 28 directly.
  const Case cases[] = {
      {0, 1, 0, {0}, true},    {0, 0, 0, {0}, true},    {1, 1, 0, {1}, true},    {1, 0, 0, {6}, true},
      {2, 1, 0, {2}, true},    {2, 0, 0, {7}, true},    {3, 1, 0, {3}, true},    {3, 0, 0, {8}, true},
      {4, 1, 0, {4}, true},    {4, 0, 0, {9}, true},    {5, 1, 0, {5}, true},    {5, 0, 0, {}, false},
      {10, 1, 0, {10}, true},  {10, 0, 0, {10}, true},  {11, 1, 1, {11}, false}, {11, 0, 1, {}, false},
      {15, 1, 0, {15}, false}, {18, 1, 0, {18}, false}, {27, 0, 0, {27}, false}, {46, 1, 0, {46}, true},
      {46, 0, 0, {46}, true},  {6, 1, 0, {}, false},    {16, 1, 0, {}, false},   {28, 1, 0, {}, false},
  };
  for (const Case& c : cases) {
    rig_.Forget();
    Locked([&] { rig_.DoorAt(2).ReportEvent(c.code, c.on, c.param); });
    const std::string row = std::to_string(c.code) + (c.on ? " on" : " off");
    const std::vector<EventRecord> events = rig_.DoorEvents(2);
    EXPECT_EQ(Codes(events), c.events) << row;
    if (!events.empty()) {
      EXPECT_EQ(events[0].Word1(), c.param) << row;
    }
    // The host gets the event that was written, not the code that was reported: 1 off posts 6. A
    // row that posts must therefore list an event, since its first one is read here.
    const std::vector<u32> expected = c.posts ? std::vector<u32>{c.events[0]} : std::vector<u32>{};
    EXPECT_EQ(Posted46(), expected) << row;
  }
}

// The alarm reports switch their relay action; the others switch none.
TEST_F(DoorEventsTest, AlarmReportsSwitchTheirRelayAction) {
  struct Case {
    u32 code;
    u8 action;
    u32 reason;
  };
  // The action number is not the code less one throughout: code 2 has no action, so 3 and 4 use
  // actions 1 and 2.
  const Case cases[] = {{1, 0, 262}, {3, 1, 263}, {4, 2, 264}};
  rig_.EnableRelay(40);
  for (const Case& c : cases) {
    // All three entries name relay 40 but only the expected one has its relay flag set. A report
    // that fired another action would leave the relay still and fail the row.
    for (u8 k = 0; k < 3; ++k) WireAction(2, k, k == c.action, 0, 40);
    rig_.Forget();
    Locked([&] { rig_.DoorAt(2).ReportEvent(c.code, 1, 0); });
    EXPECT_EQ(Reasons(rig_.RelayEvents(40)), (std::vector<u32>{c.reason})) << c.code;
    Locked([&] { rig_.DoorAt(2).ReportEvent(c.code, 0, 0); });
    // Reports 2 and 5 come after the "off" and must not move the relay, so the record count below
    // stays at two.
    Locked([&] { rig_.DoorAt(2).ReportEvent(2, 1, 0); });
    Locked([&] { rig_.DoorAt(2).ReportEvent(5, 1, 0); });
    const std::vector<EventRecord> after = rig_.RelayEvents(40);
    ASSERT_EQ(after.size(), 2u) << c.code;  // the "on" above and its "off"
    EXPECT_EQ(after[1].Parameter() & 0x20, 0) << c.code;
  }
}

// Each action k carries its reason; the access grants tell whether the host decided.
TEST_F(DoorEventsTest, RelayActionsCarryTheirReasonToTheRelayAndTheGroup) {
  struct Case {
    u8 k;
    bool local;
    u32 reason;
  };
  // Only actions 7 and 9 have a second reason for a host decision: 265 becomes 281 and 280 becomes
  // 282. The last row shows that action 3 keeps 267 when the host decides.
  const Case cases[] = {
      {0, true, 262},  {1, true, 263},  {2, true, 264},   {3, true, 267},   {4, true, 268},  {5, true, 269},
      {6, true, 270},  {7, true, 265},  {7, false, 281},  {8, true, 266},   {9, true, 280},  {9, false, 282},
      {10, true, 292}, {11, true, 290}, {12, true, 274},  {13, true, 275},  {14, true, 276}, {15, true, 277},
      {16, true, 278}, {17, true, 279}, {3, false, 267},
  };
  rig_.EnableRelay(41);
  for (const Case& c : cases) {
    const std::string row = "k " + std::to_string(c.k) + (c.local ? " local" : " host");
    rig_.DecideLocally(c.local);
    for (bool group : {false, true}) {
      // Group 1 holds every relay.
      WireAction(3, c.k, group ? 0 : 1, group ? 1 : 0, group ? 1 : 41, 2);
      rig_.Forget();
      Locked([&] { rig_.DoorAt(3).TriggerAction(c.k, 1, 0, 0); });
      EXPECT_EQ(Reasons(rig_.RelayEvents(41)), (std::vector<u32>{c.reason})) << row << (group ? " group" : " relay");
      // Switched off while the entry still names its target. Clearing the entry first would leave
      // the relay on for the next row.
      Locked([&] { rig_.DoorAt(3).TriggerAction(c.k, 0, 0, 0); });
      WireAction(3, c.k, 0, 0, 0);
    }
  }
  rig_.DecideLocally(true);
  // Without a flag the entry names nothing; past the table nothing either.
  rig_.Forget();
  // Entry 0 carries relay number 41 without a flag, 20 lies past the last action, and 0xFFFFFFFF
  // is the largest k a u32 can hold. None of them may reach the relay.
  Locked([&] {
    WireAction(3, 0, 0, 0, 41);
    rig_.DoorAt(3).TriggerAction(0, 1, 0, 0);
    rig_.DoorAt(3).TriggerAction(20, 1, 0, 0);
    rig_.DoorAt(3).TriggerAction(0xFFFFFFFF, 1, 0, 0);
  });
  EXPECT_TRUE(rig_.RelayEvents(41).empty());
}

// One alarm link is on in the whole controller: a new alarm at any door takes it over, and
// an alarm that goes off leaves none remembered.
TEST_F(DoorEventsTest, ANewAlarmTakesTheLastAlarmLinkOver) {
  using S = DoorRig::Signal;
  struct Step {
    u16 door;
    u32 code;
    u8 link;
    bool on;
    std::vector<S> signals;
  };
  // The steps build on each other. In the second, door 1 switches off link 17, which door 0 had
  // set, and that signal carries door 1's number. The third leaves nothing remembered, so the
  // fourth sends only its own "on". The fifth shows the takeover within one door: 20 off, then 18
  // on.
  const Step steps[] = {
      {0, 1, 17, true, {{0, 17, 1}}},
      {1, 3, 19, true, {{1, 17, 0}, {1, 19, 1}}},
      {1, 3, 19, false, {{1, 19, 0}}},
      {0, 4, 20, true, {{0, 20, 1}}},
      {0, 2, 18, true, {{0, 20, 0}, {0, 18, 1}}},
  };
  for (const Step& step : steps) {
    rig_.Forget();
    Locked([&] { rig_.DoorAt(step.door).ReportAlarmState(step.code, step.link, step.on, 0); });
    EXPECT_EQ(rig_.Signals(), step.signals) << "door " << step.door << " link " << int(step.link);
    // Taking over a link adds no event at the reporting door; it writes just the one for its own
    // alarm.
    EXPECT_EQ(rig_.DoorEvents(step.door).size(), 1u);
  }
}

// A REX's silence schedule keeps that REX's granted and time-out events out, nothing else.
TEST_F(DoorEventsTest, ARexSilenceScheduleSilencesOnlyItsOwnRexEvents) {
  constexpr u32 kFirstSilence = offsetof(DoorRecord, rex) + offsetof(DoorRexRecord, silenceSchedule);
  // The REX records lie next to each other, so the second one's schedule is one record length
  // further on.
  constexpr u32 kSecondSilence = kFirstSilence + sizeof(DoorRexRecord);
  struct Case {
    u8 first;   // schedule 1 is always active, 2 is not
    u8 second;
    std::vector<u16> written;  // of 11 and 14 for REX 0, 11 and 14 for REX 1, then 12 and 13
  };
  // Schedule 0 means none is set. Row {2, 2} sets schedules that are not active, and they silence
  // nothing.
  const Case cases[] = {
      {0, 0, {11, 14, 11, 14, 12, 13}},
      {1, 0, {11, 14, 12, 13}},
      {0, 1, {11, 14, 12, 13}},
      {1, 1, {12, 13}},
      {2, 2, {11, 14, 11, 14, 12, 13}},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(4, kFirstSilence, {c.first});
    rig_.SetDoorBytes(4, kSecondSilence, {c.second});
    rig_.Forget();
    // For codes 11 and 14 the event's parameter is the REX index, which selects the schedule to
    // ask. Codes 12 and 13 are logged with 0 and 1 as well, and are written even when that REX is
    // silenced.
    Locked([&] {
      for (u32 k : {0u, 1u})
        for (u32 code : {11u, 14u}) rig_.DoorAt(4).LogEvent(code, k);
      rig_.DoorAt(4).LogEvent(12, 0);
      rig_.DoorAt(4).LogEvent(13, 1);
    });
    EXPECT_EQ(Codes(rig_.DoorEvents(4)), c.written) << int(c.first) << " " << int(c.second);
  }
}

// While the contact is shunted its events (0 to 10) carry the cause in the high byte: 1 the
// host's command, 2 the shunt schedule. Other events never do; an armed door is never shunted.
TEST_F(DoorEventsTest, AShuntedContactsEventsCarryTheCause) {
  constexpr u32 kShuntSchedule = offsetof(DoorRecord, contactShuntSchedule);
  struct Case {
    const char* name;
    bool host;
    u8 schedule;  // 1 is always active
    bool armed;
    u32 code;
    u16 parameter;
  };
  // The parameter is the cause times 256 plus the code: cause 2 with code 5 gives 0x0205. Codes 10
  // and 11 sit on either side of the range's end, so 10 becomes 0x010A and 11 stays plain. In the
  // last row both causes ask for a shunt, and arming overrides them.
  const Case cases[] = {
      {"by the host: forced open", true, 0, false, 1, 0x0101},
      {"by the host: closed", true, 0, false, 0, 0x0100},
      {"by the host: closed, normal", true, 0, false, 10, 0x010A},
      {"by the host: a request to exit", true, 0, false, 11, 11},
      {"by the host: duress", true, 0, false, 46, 46},
      {"by the host: the reader locked", true, 0, false, 28, 28},
      {"by the schedule: opened", false, 1, false, 5, 0x0205},
      {"by the schedule: the restore of an alarm on relock", false, 1, false, 9, 0x0209},
      {"not shunted", false, 0, false, 1, 1},
      {"armed", true, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetDoorBytes(2, kShuntSchedule, {c.schedule});
    Locked([&] {
      CDoor& door = rig_.DoorAt(2);
      door.SetArmed(c.armed);
      door.SetContactShunt(c.host);
      // The schedule byte was written straight into the record, so the door has to work out its
      // shunt again before the event is logged.
      door.RefreshContactShunt();
    });
    rig_.Forget();
    Locked([&] { rig_.DoorAt(2).LogEvent(c.code, 0); });
    EXPECT_EQ(Codes(rig_.DoorEvents(2)), (std::vector<u16>{c.parameter}));
    // Undoes the host's shunt and the arming for the next row; the schedule needs no reset because
    // each row writes it.
    Locked([&] { rig_.DoorAt(2).SetContactShunt(0), rig_.DoorAt(2).SetArmed(false); });
  }
}

// A slot its own action reloads keeps the whole new period: the relock hold of an access, the
// opening timer's second phase, the watchdog's period.
TEST_F(DoorEventsTest, ASlotReloadedByItsActionKeepsItsWholePeriod) {
  struct Case {
    const char* name;
    u8 slot;
    std::function<void(CDoor&)> start;
    std::vector<u16> left;  // after each tick
  };
  // The relock hold is part of the access time: 10 less 3 loads 7, the first tick leaves 6, and
  // the seventh reloads 3, so the whole still lasts ten ticks. The opening time works alike: 6
  // less 2 loads 4, and the fourth tick reloads 2. A reload that was counted down in the same tick
  // would show 2 and 1 there.
  const Case cases[] = {
      {"a 10 s access with a 3 s relock hold", CDoor::kSlotAccess,
       [](CDoor& door) { door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {}); },
       {6, 5, 4, 3, 2, 1, 3, 2, 1, 0, 0}},
      {"an opening time of 6 with a pre-alarm time of 2", CDoor::kSlotOpening,
       [](CDoor& door) {
         door.SetDoorAlarmState(kDoorOpenAfterAccess);
         door.StartOpenTimer(false);
       },
       {3, 2, 1, 2, 1, 0, 0}},
      {"the watchdog", CDoor::kSlotWatchdog,
       [](CDoor& door) { door.SetCountdown(CDoor::kSlotWatchdog, 2); },
       {1, 5, 4}},
  };
  // These times are two bytes with the low byte first, so {3, 0} is 3.
  rig_.SetDoorBytes(0, offsetof(DoorRecord, relockHoldTime), {3, 0});
  rig_.SetDoorBytes(0, offsetof(DoorRecord, openingTime), {6, 0});
  rig_.SetDoorBytes(0, offsetof(DoorRecord, preAlarmTime), {2, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locked([&] { c.start(rig_.DoorAt(0)); });
    std::vector<u16> left;
    // One tick at a time, so that the value is read right after the reload as well.
    for (size_t n = 0; n < c.left.size(); ++n) {
      rig_.Tick(0, 1);
      left.push_back(rig_.DoorAt(0).Countdown(c.slot));
    }
    EXPECT_EQ(left, c.left);
    // Closes the door again so that the opening row's alarm state does not reach the watchdog row.
    Locked([&] { rig_.DoorAt(0).SetDoorAlarmState(kDoorClosed); });
  }
}
