// The door contact: what opening and closing the door does in each of its states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "core/TableFiles.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

namespace {

using S = DoorRig::Signal;

constexpr u16 kMessageIndexBase = 512;
// Door 0's contact and door 1's, as the factory record has them.
constexpr u16 kContact0 = 0;
constexpr u16 kContact1 = 4;
constexpr u16 kRex = 1;  // door 0's first request to exit: it unlocks
// The relays the alarm actions 0 (forced), 1 (open too long) and 2 (alarm on relock) drive.
constexpr u16 kAlarmRelays[] = {40, 41, 42};

using doortest::Codes;

}  // namespace

// The program's doors with door 0's and door 1's alarm actions on relays of their own.
class ContactRig : public DoorRig {
 public:
  ContactRig() {
    // Unsupervised lock devices: the first read of their lines writes nothing in between.
    for (u16 d : {0, 1}) SetDoorBytes(d, offsetof(DoorRecord, lockDeviceUnsupervised), {1});
    for (u8 k = 0; k < 3; ++k) {
      EnableRelay(kAlarmRelays[k]);
      for (u16 d : {0, 1})
        SetDoorBytes(d, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * k, {0, 1, 0, u8(kAlarmRelays[k])});
    }
    Forget();
  }

  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(Controller());
    run();
  }
  // Door 1's contact becomes door 0's.
  void ShareContact() { SetDoorBytes(1, offsetof(DoorRecord, contactNumber), {u8(kContact0)}); }

  // The alarm relays' events since the last Forget, each "reason on|off".
  std::vector<std::string> AlarmRelayEvents() {
    std::vector<std::string> seen;
    for (u16 relay : kAlarmRelays)
      for (const EventRecord& event : RelayEvents(relay))
        seen.push_back(std::to_string(event.Word1()) + ((event.Parameter() & 0x20) ? " on" : " off"));
    return seen;
  }
  // Message 46 of door d: the events it forwarded.
  std::vector<u32> Forwarded(u16 door) {
    std::vector<u32> values;
    for (const ControllerMessage& m : Posted(kMsgForwardStatus))
      if (m.index == kMessageIndexBase + door) values.push_back(m.a);
    return values;
  }
};

// The program's doors of ContactRig; door d unlocked for a card as the access decision leaves
// it: the card at the head of its queue, the passage deferred or not.
class CardGrantRig : public ContactRig {
 public:
  static constexpr u64 kCard = 4711;

  void Grant(u16 door, u8 cardFlags, bool deferred) {
    Locked([&] {
      CardRecord record{};
      record.number = kCard;
      record.flags = cardFlags;
      ASSERT_EQ(Cards()->Store(record, 0, false, false), 1);
      CardEntry* entry = nullptr;
      ASSERT_TRUE(Cards()->Find(u32(kCard), 0, &entry));
      CDoor& at = DoorAt(door);
      at.QueueCardSwipe(*entry, 0, 0);
      at.SetDeferredPassage(deferred);
      at.SetFirstPersonIn(true);
      at.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {});
    });
    ASSERT_TRUE(DoorAt(door).IsHeldByAccess());
  }
  // Door 0's door events (3) and door states (15) in the order written, from record n on:
  // "event C" and "locked" / "unlocked".
  std::vector<std::string> RecordsFrom(size_t n) {
    std::vector<std::string> seen;
    const std::vector<EventRecord> all = Io().Events();
    for (; n < all.size(); ++n) {
      const EventRecord& record = all[n];
      if (record.Source() != 0) continue;
      if (record.Class() == u8(EventClass::kDoor)) seen.push_back("event " + std::to_string(record.Parameter()));
      if (record.Class() == u8(EventClass::kDoorState))
        seen.push_back((record.Parameter() & 0x20) ? "unlocked" : "locked");
    }
    return seen;
  }
  size_t RecordCount() { return Io().Events().size(); }
  bool Signalled(const S& signal) {
    const std::vector<S> seen = Signals();
    return std::find(seen.begin(), seen.end(), signal) != seen.end();
  }
};

class DoorContactTest : public ::testing::Test {
 protected:
  CDoor& Door0() { return rig_.DoorAt(0); }
  void Locked(const std::function<void()>& run) { rig_.Locked(run); }

  CardGrantRig rig_;
};

// One change of the contact, from a state set up as the door would have reported it, with
// everything it reports. Each row on a board of its own.
TEST(DoorContact, EachStateAndChangeOfTheContactReportsItsEventsRelaysAndLinks) {
  struct Case {
    const char* name;
    u32 state;     // before the change
    bool unlocked;  // the door's lock held unlocked, no access holding it
    u8 shunt;      // the host's contact shunt
    bool open;     // the change
    u32 after;
    std::vector<u16> events;  // parameter: the shunt cause in the high byte
    std::vector<std::string> relays;
    std::vector<S> links;
  };
  const Case cases[] = {
      {"forced", 15, false, 0, true, 17, {1}, {"262 on"}, {{0, 17, 1}}},
      {"forced, shunted by the host", 15, false, 1, true, 17, {0x0101}, {}, {{0, 17, 0}}},
      {"opened while held unlocked", 15, true, 0, true, 16, {5}, {}, {{0, 16, 1}}},
      {"opened while held unlocked, shunted", 15, true, 1, true, 16, {0x0105}, {}, {{0, 16, 1}}},
      {"forced restored", 17, false, 0, false, 15, {6}, {"262 off"}, {{0, 17, 0}}},
      {"forced restored, shunted", 17, false, 1, false, 15, {0x0106}, {}, {{0, 17, 0}}},
      {"pre-alarm restored", 18, false, 0, false, 15, {7}, {}, {{0, 18, 0}}},
      {"open too long restored", 19, false, 0, false, 15, {8}, {"263 off"}, {{0, 19, 0}}},
      {"alarm on relock restored", 20, false, 0, false, 15, {9}, {"264 off"}, {{0, 20, 0}}},
      {"alarm on relock restored, shunted", 20, false, 1, false, 15, {0x0109}, {}, {{0, 20, 0}}},
      {"closed after an opening without its timer", 16, true, 0, false, 15, {10}, {}, {{0, 16, 0}}},
      {"contact noise on a closed door", 15, false, 0, false, 15, {10}, {}, {{0, 16, 0}}},
      {"contact noise, shunted", 15, false, 1, false, 15, {0x010A}, {}, {{0, 16, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactRig rig;
    CDoor& door = rig.DoorAt(0);
    // The contact as the state has it, without the door hearing of it.
    if (!c.open) {
      rig.Locked([&] { door.SetDoorAlarmState(kDoorOpenAfterAccess); });
      rig.SetInput(kContact0, true);
    }
    rig.Locked([&] {
      door.SetDoorAlarmState(c.state);
      door.SetUnlocked(c.unlocked);
      door.SetContactShunt(c.shunt);
      if (c.state >= kDoorForcedOpen) door.ReportAlarmState(c.state - 16, u8(c.state), true, 0);
    });
    rig.Forget();
    rig.SetInput(kContact0, c.open);
    EXPECT_EQ(door.DoorAlarmState(), c.after);
    const std::vector<u16> events = Codes(rig.DoorEvents(0));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(rig.AlarmRelayEvents(), c.relays);
    EXPECT_EQ(rig.Signals(), c.links);
    std::vector<u32> forwarded;
    for (u16 code : events) forwarded.push_back(code & 0xFF);
    EXPECT_EQ(rig.Forwarded(0), forwarded);
  }
}

// Two doors on one contact hear its change one after the other, door 0 first: the opening
// is forced at neither while one of them is unlocked, whichever of the two it is.
TEST_F(DoorContactTest, ADoorSharingItsContactWithAnUnlockedDoorIsNotForced) {
  struct Case {
    u16 unlocked;
    std::vector<u16> events0;
    std::vector<u16> events1;
  };
  const Case cases[] = {{0, {5}, {5}}, {1, {5}, {5}}};
  rig_.ShareContact();
  for (const Case& c : cases) {
    SCOPED_TRACE("door " + std::to_string(c.unlocked) + " unlocked");
    Locked([&] { rig_.DoorAt(c.unlocked).SetUnlocked(true); });
    rig_.Forget();
    rig_.SetInput(kContact0, true);
    EXPECT_EQ(rig_.DoorAt(0).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(rig_.DoorAt(1).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(Codes(rig_.DoorEvents(0)), c.events0);
    EXPECT_EQ(Codes(rig_.DoorEvents(1)), c.events1);
    EXPECT_TRUE(rig_.AlarmRelayEvents().empty());
    rig_.SetInput(kContact0, false);
    EXPECT_EQ(rig_.DoorAt(0).DoorAlarmState(), kDoorClosed);
    EXPECT_EQ(rig_.DoorAt(1).DoorAlarmState(), kDoorClosed);
    Locked([&] { rig_.DoorAt(c.unlocked).SetUnlocked(false); });
  }
  // Both locked: both are forced.
  rig_.Forget();
  rig_.SetInput(kContact0, true);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1}));
  EXPECT_EQ(Codes(rig_.DoorEvents(1)), (std::vector<u16>{1}));
}

// The same with a request to exit that only shunts: its cycle explains the opening to the
// other door, which hears the change before or after it.
TEST_F(DoorContactTest, ADoorSharingItsContactWithADoorInARequestToExitIsNotForced) {
  constexpr u16 kRexOf[] = {kRex, 5};  // doors 0 and 1
  constexpr u32 kUnlocks = offsetof(DoorRecord, rex) + offsetof(DoorRexRecord, unlocksDoor);
  rig_.ShareContact();
  for (u16 d : {0, 1}) rig_.SetDoorBytes(d, kUnlocks, {0});
  for (u16 exiting : {0, 1}) {
    SCOPED_TRACE("door " + std::to_string(exiting) + " exiting");
    rig_.SetInput(kRexOf[exiting], true);
    rig_.SetInput(kRexOf[exiting], false);
    ASSERT_TRUE(rig_.DoorAt(exiting).IsInRexCycle());
    rig_.Forget();
    rig_.SetInput(kContact0, true);
    EXPECT_EQ(rig_.DoorAt(0).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(rig_.DoorAt(1).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_NE(rig_.DoorAt(exiting).Countdown(CDoor::kSlotOpening), 0);
    EXPECT_TRUE(rig_.AlarmRelayEvents().empty());
    rig_.SetInput(kContact0, false);
    EXPECT_FALSE(rig_.DoorAt(exiting).IsInRexCycle());
  }
}

// A contact group opens the door with its first input in alarm and closes it with its last.
TEST_F(DoorContactTest, AContactGroupIsOpenWhileAnyOfItsInputsIs) {
  // Group 1 holds every input: door 0's contact is any input.
  rig_.SetDoorBytes(0, offsetof(DoorRecord, contactIsZone), {0, 1, 1});
  rig_.Forget();
  rig_.SetInput(9, true);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
  rig_.SetInput(10, true);
  rig_.SetInput(9, false);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1}));
  rig_.SetInput(10, false);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1, 6}));
}

// An undefined door, and a door whose contact is elsewhere, do not hear the input.
TEST_F(DoorContactTest, OnlyADefinedDoorHearsItsOwnContact) {
  rig_.SetInput(kContact1, true);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_EQ(rig_.DoorAt(1).DoorAlarmState(), kDoorForcedOpen);
  rig_.SetInput(kContact1, false);
  rig_.SetDoorBytes(0, offsetof(DoorRecord, defined), {0});
  rig_.Forget();
  rig_.SetInput(kContact0, true);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_TRUE(rig_.DoorEvents(0).empty());
}

// -----------------------------------------------------------------------------------------
// Shunts of the contact.

// Each step changes one thing that shunts the contact: the cause follows what shunts it and,
// when the host and the schedule both do, the last of them; an armed door is never shunted.
// A new cause reports the door's state again (a closed door: event 10) with the cause in it.
TEST_F(DoorContactTest, TheShuntCauseFollowsTheHostTheScheduleAndArming) {
  constexpr u8 kSchedule = 5;
  enum Change { kHostOn, kHostOff, kScheduleOn, kScheduleOff, kArm, kDisarm, kRefresh };
  struct Step {
    Change change;
    u32 cause;
    std::vector<u16> events;
  };
  const Step steps[] = {
      {kHostOn, 1, {0x010A}},     {kRefresh, 1, {}},          {kScheduleOn, 2, {0x020A}}, {kHostOff, 2, {}},
      {kScheduleOff, 0, {10}},    {kScheduleOn, 2, {0x020A}}, {kHostOn, 1, {0x010A}},     {kScheduleOff, 1, {}},
      {kArm, 0, {10}},            {kHostOn, 0, {}},           {kDisarm, 1, {0x010A}},     {kHostOff, 0, {10}},
      {kHostOff, 0, {}},          {kRefresh, 0, {}},
  };
  rig_.SetDoorBytes(0, offsetof(DoorRecord, contactShuntSchedule), {kSchedule});
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(&step - steps));
    rig_.Forget();
    Locked([&] {
      switch (step.change) {
        case kHostOn: Door0().SetContactShunt(1); break;
        case kHostOff: Door0().SetContactShunt(0); break;
        case kScheduleOn: rig_.Controller().SetScheduleActive(kSchedule, 1); break;
        case kScheduleOff: rig_.Controller().SetScheduleActive(kSchedule, 0); break;
        case kArm: Door0().SetArmed(true); break;
        case kDisarm: Door0().SetArmed(false); break;
        case kRefresh: break;
      }
      Door0().RefreshContactShunt();
    });
    EXPECT_EQ(Door0().ContactShuntCause(), step.cause);
    EXPECT_EQ(Codes(rig_.DoorEvents(0)), step.events);
  }
}

// A forced door shunted lets its relay and link go and reports the shunt; released, its alarm
// switches them on again.
TEST_F(DoorContactTest, ShuntingAForcedDoorQuietsItsAlarmAndReleasingItSoundsItAgain) {
  rig_.SetInput(kContact0, true);
  ASSERT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
  rig_.Forget();
  Locked([&] { Door0().SetContactShunt(1); });
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{0x0101}));
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"262 off"}));
  EXPECT_EQ(rig_.Signals(), (std::vector<S>{{0, 17, 0}}));
  EXPECT_TRUE(Door0().IsAlarmShunted(kDoorForcedOpen));
  rig_.Forget();
  Locked([&] { Door0().SetContactShunt(0); });
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1}));
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"262 on"}));
  EXPECT_EQ(rig_.Signals(), (std::vector<S>{{0, 17, 1}}));
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
}

// Which alarm states the shunt keeps quiet, as the outputs and relays ask.
TEST_F(DoorContactTest, AShuntedContactQuietsTheForcedDoorAndRelockAlwaysAndTheTimerAlarmsUnlessAsked) {
  struct Case {
    u8 shunt;
    u8 reportedWhileShunted;
    std::vector<u32> quiet;  // of 16 to 20 and 22
  };
  const Case cases[] = {{0, 0, {}}, {0, 1, {}}, {1, 0, {17, 18, 19, 20}}, {1, 1, {17, 20}}};
  for (const Case& c : cases) {
    rig_.SetDoorBytes(0, offsetof(DoorRecord, reportedWhileShunted), {c.reportedWhileShunted});
    Locked([&] { Door0().SetContactShunt(c.shunt); });
    std::vector<u32> quiet;
    for (u32 code : {16u, 17u, 18u, 19u, 20u, 22u})
      if (Door0().IsAlarmShunted(code)) quiet.push_back(code);
    EXPECT_EQ(quiet, c.quiet) << int(c.shunt) << " " << int(c.reportedWhileShunted);
  }
}

// The contact-shunt schedule of a real schedule table: its change reaches the door through the
// controller's schedule step.
TEST_F(DoorContactTest, TheContactShuntScheduleShuntsWithCauseTwoWhileItIsActive) {
  constexpr u8 kSchedule = 6;
  rig_.SetDoorBytes(0, offsetof(DoorRecord, contactShuntSchedule), {kSchedule});
  ScheduleRecord allDay{};
  allDay.intervals[0] = ScheduleInterval{0, 0, 23, 59, 0x7F, 0};
  rig_.Forget();
  Locked([&] { rig_.Controller().SetSchedule(kSchedule, allDay); });
  rig_.Forget();
  EXPECT_EQ(Door0().ContactShuntCause(), 2u);
  rig_.SetInput(kContact0, true);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{0x0201}));
  EXPECT_TRUE(rig_.AlarmRelayEvents().empty());
  // Released, the forced door sounds.
  Locked([&] { rig_.Controller().SetSchedule(kSchedule, ScheduleRecord{}); });
  rig_.Io().Harness().AwaitIdle();
  EXPECT_EQ(Door0().ContactShuntCause(), 0u);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{0x0201, 1}));
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"262 on"}));
  // A record naming an active schedule shunts as it is applied; naming none releases.
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactShuntSchedule), 1);
  EXPECT_EQ(Door0().ContactShuntCause(), 2u);
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactShuntSchedule), 0);
  EXPECT_EQ(Door0().ContactShuntCause(), 0u);
}

// -----------------------------------------------------------------------------------------
// A new record: the contact it names is looked at as it is.

TEST_F(DoorContactTest, ARecordThatMovesTheContactOpensOrClosesTheDoorOnTheNewInput) {
  constexpr u16 kOther = 9;
  rig_.SetInput(kOther, true);
  rig_.Forget();
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactNumber), kOther);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1}));
  // The same contact again: nothing is looked at.
  rig_.Forget();
  rig_.SetDoorByte(0, offsetof(DoorRecord, openingTime), 20);
  EXPECT_TRUE(rig_.DoorEvents(0).empty());
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactNumber), u8(kContact0));
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{6}));
  // An undefined door's contact is closed.
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactNumber), kOther);
  rig_.Forget();
  rig_.SetDoorByte(0, offsetof(DoorRecord, defined), 0);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{6}));
}

// -----------------------------------------------------------------------------------------
// The inputs the open door shunts (record bytes 46 to 48), here by a request to exit that
// only shunts.

class DoorInputShuntTest : public DoorContactTest {
 protected:
  DoorInputShuntTest() {
    rig_.SetDoorBytes(0, offsetof(DoorRecord, rex) + offsetof(DoorRexRecord, unlocksDoor), {0});
  }
  void ShuntLink(u8 zone) { rig_.SetDoorBytes(0, offsetof(DoorRecord, shuntZoneFlag), {1, 0, zone}); }
  size_t InputEvents(u16 input) {
    size_t n = 0;
    for (const EventRecord& event : rig_.Io().EventsOfClass(u8(EventClass::kInput))) n += event.Source() == input;
    return n;
  }
  void Exit() {
    rig_.SetInput(kRex, true);
    rig_.SetInput(kRex, false);
  }
};

// The door's shunt latches what its contact reports to the rest of the controller, never what
// the door itself reads: the shunted contact still opens and closes the door.
TEST_F(DoorInputShuntTest, AShuntedContactStillOpensAndClosesTheDoor) {
  ShuntLink(u8(kContact0));
  Exit();
  ASSERT_TRUE(Door0().IsInRexCycle());
  const size_t before = InputEvents(kContact0);
  rig_.Forget();
  rig_.SetInput(kContact0, true);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorOpenAfterAccess);
  EXPECT_NE(Door0().Countdown(CDoor::kSlotOpening), 0);
  rig_.SetInput(kContact0, false);
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorClosed);
  EXPECT_FALSE(Door0().IsInRexCycle());
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{5, 10}));
  EXPECT_EQ(InputEvents(kContact0), before);
  // The close started the shunt time.
  EXPECT_EQ(Door0().Countdown(CDoor::kSlotInputShunt), 30);
}

// An input that changed while the door shunted it reports the change when the shunt time ends.
TEST_F(DoorInputShuntTest, TheShuntTimeStartsAtTheCloseAndItsEndReleasesTheInputs) {
  constexpr u16 kShunted = 9;
  ShuntLink(u8(kShunted));
  Exit();
  rig_.SetInput(kContact0, true);
  const size_t before = InputEvents(kShunted);
  rig_.SetInput(kShunted, true);
  EXPECT_EQ(InputEvents(kShunted), before);
  rig_.SetInput(kContact0, false);
  rig_.Tick(0, 29);
  EXPECT_EQ(InputEvents(kShunted), before);
  rig_.Tick(0, 1);
  EXPECT_EQ(Door0().Countdown(CDoor::kSlotInputShunt), 0);
  EXPECT_EQ(InputEvents(kShunted), before + 1);
  // Released, the input reports every change again.
  rig_.SetInput(kShunted, false);
  EXPECT_EQ(InputEvents(kShunted), before + 2);
}

// A shunt time of 0 releases the inputs at the close; a new record's link takes the shunt over.
TEST_F(DoorInputShuntTest, NoShuntTimeReleasesAtOnceAndANewLinkTakesTheShuntOver) {
  constexpr u16 kFirst = 9;
  constexpr u16 kSecond = 10;
  ShuntLink(u8(kFirst));
  Exit();
  rig_.SetInput(kContact0, true);
  // The link moves while the door shunts: the old input is let go, the new one shunted.
  rig_.SetDoorByte(0, offsetof(DoorRecord, shuntNumber), u8(kSecond));
  size_t first = InputEvents(kFirst);
  const size_t second = InputEvents(kSecond);
  rig_.SetInput(kFirst, true);
  rig_.SetInput(kSecond, true);
  EXPECT_EQ(InputEvents(kFirst), first + 1);
  EXPECT_EQ(InputEvents(kSecond), second);
  rig_.SetDoorBytes(0, offsetof(DoorRecord, shuntTime), {0, 0});
  rig_.SetInput(kContact0, false);
  EXPECT_EQ(InputEvents(kSecond), second + 1);
  EXPECT_EQ(Door0().Countdown(CDoor::kSlotInputShunt), 0);
}

// -----------------------------------------------------------------------------------------
// Openings and closings of a door an access holds unlocked.

class DoorContactAccessTest : public DoorContactTest {};

// Opened after a card: the opening timer for the card's time, the deferred passage ends as
// passed, and the door relocks at once or at the close, or holds its relock at the close.
TEST(DoorContactAccess, OpenedAndClosedAfterACard) {
  struct Case {
    const char* name;
    u8 relockAtClose;  // "RelockDoorClosedAfterAccess"
    u16 relockHold;
    u8 cardFlags;
    bool deferred;
    u16 openingTimer;
    bool passagePosted;
    bool firstPersonIn;  // after the opening
    std::vector<std::string> atOpen;
    bool heldAfterClose;
    std::vector<std::string> atClose;
  };
  const Case cases[] = {
      {"relocked while open", 0, 0, 0, false, 15, false, false, {"locked", "event 5"}, false, {"event 10"}},
      {"extended card", 0, 0, kCardExtendedUnlock, false, 60, false, false, {"locked", "event 5"}, false, {"event 10"}},
      {"deferred passage", 0, 0, 0, true, 15, true, true, {"locked", "event 5"}, false, {"event 10"}},
      {"relocked at the close", 1, 0, 0, false, 15, false, false, {"event 5"}, false, {"event 10", "locked"}},
      {"relock hold at the close", 1, 3, 0, false, 15, false, false, {"event 5"}, true, {"event 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardGrantRig rig;
    CDoor& door = rig.DoorAt(0);
    rig.SetDoorBytes(0, offsetof(DoorRecord, relockClosedAfterAccess), {c.relockAtClose});
    rig.SetDoorBytes(0, offsetof(DoorRecord, relockHoldTime), {u8(c.relockHold), 0});
    rig.Grant(0, c.cardFlags, c.deferred);
    rig.Forget();
    size_t mark = rig.RecordCount();
    rig.SetInput(kContact0, true);
    // The passage the opening posts is handled before the door is read.
    rig.Io().Harness().AwaitIdle();
    EXPECT_EQ(door.DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(door.Countdown(CDoor::kSlotOpening), c.openingTimer);
    EXPECT_EQ(rig.RecordsFrom(mark), c.atOpen);
    EXPECT_EQ(door.IsHeldByAccess(), c.relockAtClose != 0);
    const std::vector<ControllerMessage> passages = rig.Posted(kMsgDoorPassage);
    ASSERT_EQ(passages.size(), c.passagePosted ? 1u : 0u);
    if (c.passagePosted) {
      EXPECT_EQ(passages[0].index, 0);
      EXPECT_EQ(passages[0].a, 1u);
    }
    EXPECT_FALSE(door.IsDeferredPassage());
    EXPECT_EQ(door.IsFirstPersonIn(), c.firstPersonIn);
    EXPECT_TRUE(rig.AlarmRelayEvents().empty());

    rig.Forget();
    mark = rig.RecordCount();
    rig.SetInput(kContact0, false);
    rig.Io().Harness().AwaitIdle();
    EXPECT_EQ(door.DoorAlarmState(), kDoorClosed);
    EXPECT_EQ(door.Countdown(CDoor::kSlotOpening), 0);
    EXPECT_EQ(rig.RecordsFrom(mark), c.atClose);
    EXPECT_TRUE(rig.Signalled({0, CDoor::kLinkAccess, 0}));
    EXPECT_EQ(door.IsHeldByAccess(), c.heldAfterClose);
    if (c.heldAfterClose) {
      EXPECT_EQ(door.Countdown(CDoor::kSlotAccess), c.relockHold);
    }
    // The card processing ended with the close.
    EXPECT_FALSE(door.QueuedSwipe(0).held);
  }
}

// Opened in a request-to-exit cycle: the opening timer runs for the normal time; with
// "REXRelocksDoorAfterOpening" the access ends at the opening, else at the close. Either way
// the access's locked record comes before the closing.
TEST_F(DoorContactAccessTest, OpenedAndClosedInARequestToExit) {
  struct Case {
    u8 relocksAfterOpening;
    std::vector<std::string> atOpen;
    std::vector<std::string> atClose;
  };
  const Case cases[] = {
      {0, {"event 5"}, {"locked", "event 10"}},
      {1, {"locked", "event 5"}, {"event 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte 5 = " + std::to_string(c.relocksAfterOpening));
    rig_.SetDoorBytes(0, offsetof(DoorRecord, rexRelocksAfterOpening), {c.relocksAfterOpening});
    rig_.SetInput(kRex, true);
    rig_.SetInput(kRex, false);
    ASSERT_TRUE(Door0().IsHeldByAccess());
    ASSERT_TRUE(Door0().IsInRexCycle());
    size_t mark = rig_.RecordCount();
    rig_.SetInput(kContact0, true);
    EXPECT_EQ(Door0().DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(Door0().Countdown(CDoor::kSlotOpening), 15);
    EXPECT_EQ(rig_.RecordsFrom(mark), c.atOpen);
    EXPECT_EQ(Door0().IsHeldByAccess(), c.relocksAfterOpening == 0);
    mark = rig_.RecordCount();
    rig_.SetInput(kContact0, false);
    EXPECT_EQ(rig_.RecordsFrom(mark), c.atClose);
    EXPECT_FALSE(Door0().IsHeldByAccess());
    EXPECT_FALSE(Door0().IsInRexCycle());
    EXPECT_EQ(Door0().Countdown(CDoor::kSlotOpening), 0);
  }
}

// Two doors on one contact, one unlocked by an access: the unlocked door relocks while open in
// its own turn, and the other door, before or after it, is not forced.
TEST(DoorContactAccess, ADoorSharingTheContactOfADoorUnlockedByAnAccessIsNotForced) {
  for (u16 unlocked : {0, 1}) {
    SCOPED_TRACE("door " + std::to_string(unlocked) + " unlocked");
    CardGrantRig rig;
    rig.ShareContact();
    rig.Grant(unlocked, 0, false);
    rig.Forget();
    rig.SetInput(kContact0, true);
    const u16 other = u16(1 - unlocked);
    EXPECT_EQ(rig.DoorAt(unlocked).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_EQ(rig.DoorAt(other).DoorAlarmState(), kDoorOpenAfterAccess);
    EXPECT_FALSE(rig.DoorAt(unlocked).IsHeldByAccess());
    EXPECT_EQ(Codes(rig.DoorEvents(unlocked)), (std::vector<u16>{5}));
    EXPECT_EQ(Codes(rig.DoorEvents(other)), (std::vector<u16>{5}));
    EXPECT_TRUE(rig.AlarmRelayEvents().empty());
    rig.SetInput(kContact0, false);
    EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorClosed);
    EXPECT_EQ(rig.DoorAt(1).DoorAlarmState(), kDoorClosed);
  }
}

// The lock's own steps: an operator's unlock ends a pre-alarm (event 7), and an operator's lock
// of an open door is the alarm on relock (event 4, relay action 2, link 20); a forced door's
// relay action goes off as its alarm becomes the relock's.
TEST_F(DoorContactAccessTest, AnOperatorsUnlockEndsAPreAlarmAndHisLockOfAnOpenDoorIsTheAlarmOnRelock) {
  rig_.SetDoorBytes(0, offsetof(DoorRecord, preAlarmReported), {1});
  rig_.Grant(0, 0, false);
  rig_.SetInput(kContact0, true);
  rig_.Tick(0, 15);
  ASSERT_EQ(Door0().DoorAlarmState(), kDoorPreAlarm);
  rig_.Forget();
  Locked([&] { Door0().SetManualUnlock(1, CDoor::kNoFloorGroup); });
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorOpenAfterAccess);
  EXPECT_EQ(Door0().Countdown(CDoor::kSlotOpening), 0);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{7}));
  rig_.Forget();
  Locked([&] { Door0().SetManualUnlock(0, CDoor::kNoFloorGroup); });
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorAlarmOnRelock);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{4}));
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"264 on"}));
  EXPECT_TRUE(rig_.Signalled({0, CDoor::kLinkAlarmOnRelock, 1}));
  rig_.Forget();
  rig_.SetInput(kContact0, false);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{9}));
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"264 off"}));

  // Forced, then unlocked and locked again by the operator.
  rig_.SetInput(kContact0, true);
  ASSERT_EQ(Door0().DoorAlarmState(), kDoorForcedOpen);
  Locked([&] { Door0().SetManualUnlock(1, CDoor::kNoFloorGroup); });
  rig_.Forget();
  Locked([&] { Door0().SetManualUnlock(0, CDoor::kNoFloorGroup); });
  EXPECT_EQ(Door0().DoorAlarmState(), kDoorAlarmOnRelock);
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"262 off", "264 on"}));
  rig_.Forget();
  rig_.SetInput(kContact0, false);
  EXPECT_EQ(rig_.AlarmRelayEvents(), (std::vector<std::string>{"264 off"}));
}

// A door left open too long while its access still holds it: the close restores the alarm
// and, with "RelockDoorClosedAfterAccess", relocks the door as any close after an access.
TEST_F(DoorContactAccessTest, ClosedOpenTooLongWhileAnAccessHoldsItTheDoorRelocksWithTheRestore) {
  for (u8 relockAtClose : {0, 1}) {
    SCOPED_TRACE("byte 4 = " + std::to_string(relockAtClose));
    rig_.SetDoorBytes(0, offsetof(DoorRecord, relockClosedAfterAccess), {relockAtClose});
    rig_.SetDoorBytes(0, offsetof(DoorRecord, openingTime), {4, 0});
    rig_.Grant(0, 0, false);
    rig_.SetInput(kContact0, true);
    rig_.Tick(0, 4);
    ASSERT_EQ(Door0().DoorAlarmState(), kDoorOpenTooLong);
    ASSERT_EQ(Door0().IsHeldByAccess(), relockAtClose != 0);
    const size_t mark = rig_.RecordCount();
    rig_.SetInput(kContact0, false);
    std::vector<std::string> expected{"event 8"};
    if (relockAtClose) expected.push_back("locked");
    EXPECT_EQ(rig_.RecordsFrom(mark), expected);
    EXPECT_FALSE(Door0().IsHeldByAccess());
    Locked([&] {
      Cards()->Delete(u32(CardGrantRig::kCard), 0);
      Door0().ClearCardState();
    });
  }
}
