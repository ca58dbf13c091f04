// The door's requests to exit: what a press does in each state of the door, and the cycle that
// follows it to its end, on the program's doors through their inputs.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "core/ControllerRecord.h"
#include "tests/access/DoorRig.h"

namespace {

// Door 0 as the factory sets it: contact input 0, first request to exit input 1 (schedule 1,
// unlocks, not retriggerable), unlock time 10 s, opening time 30 s.
constexpr u16 kContact = 0;
constexpr u16 kFirstRex = 1;
constexpr u16 kSecondRex = 2;
constexpr u16 kShunted = 3;  // the input door 0 shunts in the cases that name it
constexpr u32 kRex = offsetof(DoorRecord, rex);
constexpr u32 kRexBytes = sizeof(DoorRexRecord);
constexpr u32 kRexSchedule = kRex + offsetof(DoorRexRecord, schedule);
constexpr u32 kRexUnlocks = kRex + offsetof(DoorRexRecord, unlocksDoor);
constexpr u32 kRexRetriggerable = kRex + offsetof(DoorRexRecord, retriggerable);
constexpr u32 kRexRelocksAfterOpening = offsetof(DoorRecord, rexRelocksAfterOpening);
constexpr u32 kRetriggerWhenOpen = offsetof(DoorRecord, retriggerUnlockWhenOpen);
constexpr u32 kAcceptWhileOpen = offsetof(DoorRecord, acceptCardWhileOpen);
constexpr u32 kRelockHold = offsetof(DoorRecord, relockHoldTime);
constexpr u32 kInputShunt = offsetof(DoorRecord, shuntZoneFlag);
constexpr u32 kInterlock = offsetof(DoorRecord, interlockMember);
constexpr u32 kContactIsZone = offsetof(DoorRecord, contactIsZone);
constexpr u32 kSecondNeedsContact = offsetof(DoorRecord, secondRexNeedsHealthyContact);
constexpr u32 kDoorEvents14And15 = offsetof(ControllerRecord, doorEvents14And15);
constexpr u8 kInactive = 2;  // a schedule without intervals
constexpr u8 kLockReleased = 3;
constexpr u8 kLockEnergised = 1;

using Signal = DoorRig::Signal;

// One record of door 0: (class, parameter, first data word).
using Record = std::tuple<u8, u16, u32>;
constexpr u8 kEvent = u8(EventClass::kDoor);
constexpr u8 kState = u8(EventClass::kDoorState);

// The second request to exit on input 2, unlocking, on schedule 1.
void AddSecondRex(DoorRig& rig) { rig.SetDoorBytes(0, kRex + kRexBytes, {1, u8(kSecondRex), 1, 0, 1, 0}); }

class DoorRexRig {
 public:
  // The lock-device read after the start-up's reset of the lock is out of the way.
  DoorRexRig() {
    rig.Tick(0, CDoor::kLockDevicePollDelay);
    Forget();
  }
  void Forget() {
    rig.Forget();
    seen_ = rig.Io().Events().size();
  }
  // Door 0's events and state records since the last Forget, in the order written.
  std::vector<Record> Records() {
    std::vector<Record> records;
    const std::vector<EventRecord> all = rig.Io().Events();
    for (size_t n = seen_; n < all.size(); ++n) {
      const EventRecord& r = all[n];
      if (r.Source() == 0 && (r.Class() == kEvent || r.Class() == kState)) records.emplace_back(r.Class(), r.Parameter(), r.Word1());
    }
    return records;
  }
  // The request-to-exit links (9 granted, 10 refused) signalled since the last Forget.
  std::vector<Signal> RexSignals() const {
    std::vector<Signal> found;
    for (const Signal& s : rig.Signals())
      if (s.code == CDoor::kLinkRex || s.code == CDoor::kLinkRexRefused) found.push_back(s);
    return found;
  }
  u8 LastLockMode() {
    const std::vector<std::pair<u8, u8>> history = rig.LockHistory();
    return history.empty() ? 0 : history.back().second;
  }
  void Locked(const std::function<void(CDoor&)>& run) {
    CController::WorkLockGuard work(rig.Controller());
    run(rig.DoorAt(0));
  }
  CDoor& Door0() { return rig.DoorAt(0); }
  // The first request to exit pressed, the door opened and shut again, the button still held.
  void PassHoldingTheButton() {
    rig.SetInput(kFirstRex, true);
    rig.SetInput(kContact, true);
    rig.SetInput(kContact, false);
  }

  DoorRig rig;

 private:
  size_t seen_ = 0;
};

// -----------------------------------------------------------------------------------------
// One press, in each state of the door.

TEST(DoorRex, APressIsGrantedRefusedOrIgnoredByTheStateOfTheDoor) {
  struct Case {
    const char* name;
    std::function<void(DoorRexRig&)> setup;
    u16 input;  // the request to exit pressed
    bool unlocked;
    std::vector<Record> events;
    std::vector<Signal> signals;
    bool cycle;
  };
  const std::vector<Record> none;
  const std::vector<Signal> quiet;
  auto state = [](u32 s) { return [s](DoorRexRig& r) { r.Locked([s](CDoor& d) { d.SetDoorAlarmState(s); }); }; };
  const Case cases[] = {
      {"first unlocks", [](DoorRexRig&) {}, kFirstRex, true,
       {{kState, 0x68, 260}, {kEvent, 11, 0}}, {{0, 9, 1}}, true},
      {"second unlocks", [](DoorRexRig&) {}, kSecondRex, true,
       {{kState, 0x68, 261}, {kEvent, 11, 1}}, {{0, 9, 1}}, true},
      {"schedule inactive", [](DoorRexRig& r) { r.rig.SetDoorBytes(0, kRexSchedule, {kInactive}); }, kFirstRex, false,
       {{kEvent, 12, 0}}, {{0, 10, 1}}, false},
      {"second's schedule inactive",
       [](DoorRexRig& r) { r.rig.SetDoorBytes(0, kRexSchedule + kRexBytes, {kInactive}); }, kSecondRex, false,
       {{kEvent, 12, 1}}, {{0, 10, 1}}, false},
      {"interlocked",
       [](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kInterlock, {1, 200, 1});
         r.Locked([](CDoor& d) { d.SetInterlockHold(); });
       },
       kFirstRex, false, {{kEvent, 13, 0}}, {{0, 10, 1}}, false},
      {"interlocked and off schedule: the interlock is told",
       [](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kInterlock, {1, 200, 1});
         r.rig.SetDoorBytes(0, kRexSchedule, {kInactive});
         r.Locked([](CDoor& d) { d.SetInterlockHold(); });
       },
       kFirstRex, false, {{kEvent, 13, 0}}, {{0, 10, 1}}, false},
      {"faulted contact, first", [](DoorRexRig& r) { r.rig.SetFault(kContact, true); }, kFirstRex, false, none, quiet,
       false},
      {"faulted contact, second", [](DoorRexRig& r) { r.rig.SetFault(kContact, true); }, kSecondRex, true,
       {{kState, 0x68, 261}, {kEvent, 11, 1}}, {{0, 9, 1}}, true},
      {"faulted contact, second needing it",
       [](DoorRexRig& r) {
         r.rig.SetFault(kContact, true);
         r.rig.SetDoorBytes(0, kSecondNeedsContact, {1});
       },
       kSecondRex, false, none, quiet, false},
      {"faulted contact without a contact", [](DoorRexRig& r) {
         r.rig.SetFault(kContact, true);
         r.rig.SetDoorBytes(0, kContactIsZone, {0});
       }, kFirstRex, true, {{kState, 0x68, 260}, {kEvent, 11, 0}}, {{0, 9, 1}}, true},
      {"held unlocked by an operator", [](DoorRexRig& r) { r.Locked([](CDoor& d) { d.SetManualUnlock(1, CDoor::kNoFloorGroup); }); },
       kFirstRex, true, none, quiet, false},
      {"forced open", state(kDoorForcedOpen), kFirstRex, true, {{kState, 0x68, 260}, {kEvent, 11, 0}}, {{0, 9, 1}},
       true},
      {"open too long", state(kDoorOpenTooLong), kFirstRex, true, {{kState, 0x68, 260}, {kEvent, 11, 0}},
       {{0, 9, 1}}, true},
      {"forced open, cards not accepted while open",
       [&](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kAcceptWhileOpen, {0});
         state(kDoorForcedOpen)(r);
       },
       kFirstRex, false, none, quiet, false},
      {"forced open, refusals unreported",
       [&](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kRexSchedule, {kInactive});
         state(kDoorForcedOpen)(r);
       },
       kFirstRex, false, none, quiet, false},
      {"open after access", state(kDoorOpenAfterAccess), kFirstRex, false, none, quiet, false},
      {"pre-alarm", state(kDoorPreAlarm), kFirstRex, false, none, quiet, false},
      {"open after access, retriggering when open",
       [&](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kRetriggerWhenOpen, {1});
         state(kDoorOpenAfterAccess)(r);
       },
       kFirstRex, true, {{kState, 0x68, 260}, {kEvent, 11, 0}}, {{0, 9, 1}}, true},
      {"pre-alarm, retriggering when open",
       [&](DoorRexRig& r) {
         r.rig.SetDoorBytes(0, kRetriggerWhenOpen, {1});
         state(kDoorPreAlarm)(r);
       },
       kFirstRex, true, {{kState, 0x68, 260}, {kEvent, 11, 0}}, {{0, 9, 1}}, true},
      {"undefined door", [](DoorRexRig& r) { r.rig.SetDoorBytes(0, 0, {0}); }, kFirstRex, false, none, quiet, false},
      {"first not linked", [](DoorRexRig& r) { r.rig.SetDoorBytes(0, kRex, {0}); }, kFirstRex, false, none, quiet,
       false},
  };
  for (const Case& c : cases) {
    DoorRexRig r;
    AddSecondRex(r.rig);
    c.setup(r);
    r.Forget();
    r.rig.SetInput(c.input, true);
    EXPECT_EQ(r.Door0().IsUnlocked(), c.unlocked) << c.name;
    EXPECT_EQ(r.Records(), c.events) << c.name;
    EXPECT_EQ(r.RexSignals(), c.signals) << c.name;
    EXPECT_EQ(r.Door0().IsInRexCycle(), c.cycle) << c.name;
    EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotRex), 0) << c.name;
  }
}

// Without "unlocks the door" a request only shunts the door's inputs for the unlock time.
TEST(DoorRex, AShuntingRequestShuntsTheInputsForTheUnlockTime) {
  DoorRexRig r;
  r.rig.SetDoorBytes(0, kRexUnlocks, {0});
  r.rig.SetDoorBytes(0, kInputShunt, {1, 0, u8(kShunted)});
  r.Forget();
  r.rig.SetInput(kFirstRex, true);
  r.rig.SetInput(kFirstRex, false);
  EXPECT_FALSE(r.Door0().IsUnlocked());
  EXPECT_TRUE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotRex), 10);
  EXPECT_NE(Input(kShunted)->DoorShuntMask() & 1, 0);
  EXPECT_EQ(r.Records(), (std::vector<Record>{{kEvent, 11, 0}}));
  EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 1}}));
  // The opening is no forced opening within the cycle.
  r.rig.Tick(0, 4);
  r.rig.SetInput(kContact, true);
  EXPECT_EQ(r.Door0().DoorAlarmState(), u32(kDoorOpenAfterAccess));
  r.rig.SetInput(kContact, false);
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 1}, {0, 9, 0}}));
}

// A shunting cycle nobody went through ends at its time: the inputs' shunt time then starts.
TEST(DoorRex, AShuntingCycleEndsAtItsTimeAndTheShuntRunsOut) {
  DoorRexRig r;
  r.rig.SetDoorBytes(0, kRexUnlocks, {0});
  r.rig.SetDoorBytes(0, kInputShunt, {1, 0, u8(kShunted)});
  r.rig.SetControllerByte(kDoorEvents14And15, 1);
  r.rig.SetInput(kFirstRex, true);
  r.rig.SetInput(kFirstRex, false);
  r.Forget();
  r.rig.Tick(0, 9);
  EXPECT_TRUE(r.Door0().IsInRexCycle());
  r.rig.Tick(0, 1);
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 0}}));
  EXPECT_TRUE(r.Records().empty());  // no time-out event: nothing was unlocked
  EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotInputShunt), r.Door0().Fields().shuntTime);
}

// -----------------------------------------------------------------------------------------
// The unlocking cycle, from the press to its end.

// The factory door: a press, the door opened and shut again; the access ends at the close.
TEST(DoorRex, TheCycleEndsWhenTheDoorShutsAfterThePress) {
  DoorRexRig r;
  r.rig.SetInput(kFirstRex, true);
  EXPECT_EQ(r.LastLockMode(), kLockReleased);
  r.rig.SetInput(kContact, true);
  r.rig.SetInput(kFirstRex, false);
  r.rig.Tick(0, 2);
  r.rig.SetInput(kContact, false);
  EXPECT_FALSE(r.Door0().IsUnlocked());
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.LastLockMode(), kLockEnergised);
  const std::vector<Record> records = r.Records();
  const std::vector<Record> expected = {
      {kState, 0x68, 260}, {kEvent, 11, 0}, {kEvent, 5, 0}, {kState, 0x08, 260}, {kEvent, 10, 0}};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 1}, {0, 9, 0}}));
}

// Still pressed when the door shuts: the door stays unlocked until the button is let go.
TEST(DoorRex, AButtonHeldThroughTheCloseEndsTheCycleWhenReleased) {
  DoorRexRig r;
  r.PassHoldingTheButton();
  EXPECT_TRUE(r.Door0().IsUnlocked());
  EXPECT_TRUE(r.Door0().IsInRexCycle());
  r.Forget();
  r.rig.SetInput(kFirstRex, false);
  EXPECT_FALSE(r.Door0().IsUnlocked());
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.Records(), (std::vector<Record>{{kState, 0x08, 260}}));
  EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 0}}));
}

// How the cycle ends by the record: relocked at the opening, or held for the relock time.
TEST(DoorRex, TheRecordDecidesHowTheCycleEnds) {
  struct Case {
    const char* name;
    u8 relocksAfterOpening;
    u8 relockHold;
    bool heldThrough;  // the button still pressed at the close
    u8 lockWhileOpen;
    u8 lockAfterClose;
    bool cycleAfterClose;
    u32 holdTicks;  // after the close, until the cycle ends
  };
  const Case cases[] = {
      {"factory", 0, 0, false, kLockReleased, kLockEnergised, false, 0},
      {"relocks after opening", 1, 0, false, kLockEnergised, kLockEnergised, false, 0},
      {"relocks after opening, held through", 1, 0, true, kLockEnergised, kLockEnergised, false, 0},
      {"relock hold", 0, 3, false, kLockReleased, kLockEnergised, true, 3},
      {"relock hold, held through", 0, 3, true, kLockReleased, kLockReleased, true, 0},
  };
  for (const Case& c : cases) {
    DoorRexRig r;
    r.rig.SetDoorBytes(0, kRexRelocksAfterOpening, {c.relocksAfterOpening});
    r.rig.SetDoorBytes(0, kRelockHold, {c.relockHold, 0});
    r.rig.SetInput(kFirstRex, true);
    r.rig.SetInput(kContact, true);
    EXPECT_EQ(r.LastLockMode(), c.lockWhileOpen) << c.name;
    if (!c.heldThrough) r.rig.SetInput(kFirstRex, false);
    r.rig.SetInput(kContact, false);
    EXPECT_EQ(r.LastLockMode(), c.lockAfterClose) << c.name;
    EXPECT_EQ(r.Door0().IsInRexCycle(), c.cycleAfterClose) << c.name;
    if (c.holdTicks == 0) continue;
    EXPECT_TRUE(r.Door0().IsHeldByAccess()) << c.name;
    r.rig.Tick(0, c.holdTicks - 1);
    EXPECT_TRUE(r.Door0().IsInRexCycle()) << c.name;
    r.rig.Tick(0, 1);
    EXPECT_FALSE(r.Door0().IsInRexCycle()) << c.name;
    EXPECT_FALSE(r.Door0().IsHeldByAccess()) << c.name;
    EXPECT_FALSE(r.Door0().IsUnlocked()) << c.name;
  }
}

// Relocked at the opening and left open until it alarmed: shutting it still ends the cycle, or
// the door would stay in it and keep its interlock partners blocked.
TEST(DoorRex, ACycleRelockedAtTheOpeningEndsAtTheCloseAfterAnAlarm) {
  DoorRexRig r;
  r.rig.SetDoorBytes(0, kRexRelocksAfterOpening, {1});
  r.rig.SetInput(kFirstRex, true);
  r.rig.SetInput(kContact, true);
  r.rig.SetInput(kFirstRex, false);
  r.rig.Tick(0, 40);
  EXPECT_EQ(r.Door0().DoorAlarmState(), kDoorOpenTooLong);
  EXPECT_TRUE(r.Door0().IsInRexCycle());
  r.rig.SetInput(kContact, false);
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_EQ(r.RexSignals().back(), (Signal{0, 9, 0}));
}

// An unlock that times out: event 14 only with the controller's byte 221, a door with a contact
// and nobody through.
TEST(DoorRex, AnUnlockNobodyWentThroughReportsItsTimeOut) {
  struct Case {
    const char* name;
    u8 events14;
    u8 contact;
    bool opened;
    bool reported;
  };
  const Case cases[] = {
      {"reported", 1, 1, false, true},
      {"not asked for", 0, 1, false, false},
      {"no contact", 1, 0, false, false},
      {"went through", 1, 1, true, false},
  };
  for (const Case& c : cases) {
    DoorRexRig r;
    r.rig.SetControllerByte(kDoorEvents14And15, c.events14);
    r.rig.SetDoorBytes(0, kContactIsZone, {c.contact});
    r.rig.SetInput(kFirstRex, true);
    r.rig.SetInput(kFirstRex, false);
    if (c.opened) r.rig.SetInput(kContact, true);  // and left open while the time runs out
    r.Forget();
    r.rig.Tick(0, 10);
    EXPECT_FALSE(r.Door0().IsUnlocked()) << c.name;
    EXPECT_FALSE(r.Door0().IsInRexCycle()) << c.name;
    std::vector<Record> expected = {{kState, 0x08, 260}};
    if (c.reported) expected.push_back({kEvent, 14, 0});
    EXPECT_EQ(r.Records(), expected) << c.name;
    EXPECT_EQ(r.RexSignals(), (std::vector<Signal>{{0, 9, 0}})) << c.name;
  }
}

// Within a cycle only a retrigger counts, or a request that unlocks a door still shut.
TEST(DoorRex, WithinACycleOnlyARetriggerOrAnUnlockOfAShutDoorCounts) {
  // Not retriggerable: the second press is nothing.
  {
    DoorRexRig r;
    r.rig.SetInput(kFirstRex, true);
    r.rig.SetInput(kFirstRex, false);
    r.Forget();
    r.rig.SetInput(kFirstRex, true);
    EXPECT_TRUE(r.Records().empty());
    EXPECT_TRUE(r.RexSignals().empty());
  }
  // Retriggerable: the opening timer starts again, and the press is granted again.
  {
    DoorRexRig r;
    r.rig.SetDoorBytes(0, kRexRetriggerable, {1});
    r.rig.SetInput(kFirstRex, true);
    r.rig.SetInput(kContact, true);
    r.rig.SetInput(kFirstRex, false);
    const u16 opening = r.Door0().Countdown(CDoor::kSlotOpening);
    ASSERT_GT(opening, 5);
    r.rig.Tick(0, 5);
    r.Forget();
    r.rig.SetInput(kFirstRex, true);
    EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotOpening), opening);
    EXPECT_EQ(r.Records(), (std::vector<Record>{{kEvent, 11, 0}}));
  }
  // A shunting cycle on the first, then the second that unlocks the shut door.
  {
    DoorRexRig r;
    AddSecondRex(r.rig);
    r.rig.SetDoorBytes(0, kRexUnlocks, {0});
    r.rig.SetInput(kFirstRex, true);
    r.Forget();
    r.rig.SetInput(kSecondRex, true);
    EXPECT_TRUE(r.Door0().IsUnlocked());
    EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotRex), 0);
    EXPECT_EQ(r.Records(), (std::vector<Record>{{kState, 0x68, 261}, {kEvent, 11, 1}}));
    // The cycle is now the second's: the first falling is not its end.
    r.rig.SetInput(kContact, true);
    r.rig.SetInput(kContact, false);
    EXPECT_TRUE(r.Door0().IsUnlocked());
    r.rig.SetInput(kFirstRex, false);
    EXPECT_TRUE(r.Door0().IsUnlocked());
    r.rig.SetInput(kSecondRex, false);
    EXPECT_FALSE(r.Door0().IsUnlocked());
    EXPECT_FALSE(r.Door0().IsInRexCycle());
  }
}

// An unlocking retrigger the open door refuses leaves the shunting cycle its time to end.
TEST(DoorRex, ARefusedUnlockWithinAShuntingCycleKeepsItsTime) {
  DoorRexRig r;
  AddSecondRex(r.rig);
  r.rig.SetDoorBytes(0, kRexUnlocks, {0});
  r.rig.SetDoorBytes(0, kRexRetriggerable + kRexBytes, {1});
  r.rig.SetInput(kFirstRex, true);
  r.rig.SetInput(kContact, true);
  r.rig.Tick(0, 3);
  r.rig.SetInput(kSecondRex, true);
  EXPECT_FALSE(r.Door0().IsUnlocked());
  EXPECT_EQ(r.Door0().Countdown(CDoor::kSlotRex), 7);
  r.rig.Tick(0, 7);
  EXPECT_FALSE(r.Door0().IsInRexCycle());
}

// A new record that moves the request to exit ends a cycle waiting for the old input.
TEST(DoorRex, MovingTheInputEndsACycleWaitingForIt) {
  DoorRexRig r;
  r.PassHoldingTheButton();
  ASSERT_TRUE(r.Door0().IsInRexCycle());
  r.rig.SetDoorByte(0, kRex + offsetof(DoorRexRecord, input), 7, true);
  EXPECT_FALSE(r.Door0().IsInRexCycle());
  EXPECT_FALSE(r.Door0().IsUnlocked());
}

}  // namespace
