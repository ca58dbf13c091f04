// The opening timer: the pre-alarm and the door left open too long, in simulated seconds.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "access/Door.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

namespace {

using S = DoorRig::Signal;

constexpr u16 kContact = 0;       // door 0's, as the factory record has it
constexpr u16 kTooLongRelay = 41;  // relay action 1 drives it

using doortest::Codes;

// Door 0 opened while held unlocked (no access, so no timer of its own), its opening timer
// started as the access decision starts it.
class OpenDoorRig : public DoorRig {
 public:
  OpenDoorRig(u16 t, u16 tExtended, u16 p, u8 reported, u8 reportedWhileShunted) {
    EnableRelay(kTooLongRelay);
    // An unsupervised lock device: the first read of its line writes nothing in between.
    SetDoorBytes(0, offsetof(DoorRecord, lockDeviceUnsupervised), {1});
    SetDoorBytes(0, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * kDoorRelayOpenTooLong, {0, 1, 0, u8(kTooLongRelay)});
    SetDoorBytes(0, offsetof(DoorRecord, openingTime), {u8(t), u8(t >> 8), u8(tExtended), u8(tExtended >> 8), reported});
    SetDoorBytes(0, offsetof(DoorRecord, preAlarmTime), {u8(p), u8(p >> 8), reportedWhileShunted});
    {
      CController::WorkLockGuard work(Controller());
      DoorAt(0).SetUnlocked(true);
    }
    SetInput(kContact, true);
  }

  void Start(bool extended, u8 shunt) {
    CController::WorkLockGuard work(Controller());
    DoorAt(0).SetContactShunt(shunt);
    DoorAt(0).StartOpenTimer(extended);
  }
  // Ticks until the door's state leaves the one it is in (bounded); how many it took.
  u32 TicksUntilTheStateChanges() {
    const u32 state = DoorAt(0).DoorAlarmState();
    for (u32 n = 1; n <= 400; ++n) {
      Tick(0, 1);
      if (DoorAt(0).DoorAlarmState() != state) return n;
    }
    return 0;
  }
  std::vector<std::string> TooLongRelay() {
    std::vector<std::string> seen;
    for (const EventRecord& event : RelayEvents(kTooLongRelay))
      seen.push_back(std::to_string(event.Word1()) + ((event.Parameter() & 0x20) ? " on" : " off"));
    return seen;
  }
};

}  // namespace

TEST(DoorOpenTimer, ThePreAlarmAndOpenTooLongComeAfterTheirPartsOfTheOpeningTime) {
  struct Case {
    u16 t;
    u16 p;
    bool extended;  // the extended opening time is 120
    u32 preAlarmAfter;
    u32 tooLongAfter;
  };
  const Case cases[] = {
      {30, 0, false, 15, 15}, {30, 10, false, 20, 10}, {30, 30, false, 1, 30}, {30, 40, false, 1, 30},
      {31, 0, false, 16, 16}, {1, 0, false, 1, 1},     {30, 0, true, 60, 60},  {30, 100, true, 20, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("T " + std::to_string(c.t) + " P " + std::to_string(c.p) + (c.extended ? " extended" : ""));
    OpenDoorRig rig(c.t, 120, c.p, 1, 0);
    rig.Start(c.extended, 0);
    EXPECT_EQ(rig.TicksUntilTheStateChanges(), c.preAlarmAfter);
    EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorPreAlarm);
    EXPECT_EQ(rig.TicksUntilTheStateChanges(), c.tooLongAfter);
    EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorOpenTooLong);
    EXPECT_EQ(rig.DoorAt(0).Countdown(CDoor::kSlotOpening), 0);
  }
}

// What the two ends report: the pre-alarm only when the record asks for it; while the
// contact is shunted the two states switch their relay and links only when the record asks.
TEST(DoorOpenTimer, ThePreAlarmIsReportedOnRequestAndTheShuntKeepsBothQuietUnlessAsked) {
  struct Case {
    const char* name;
    u8 reported;   // byte 28
    u8 whileShunted;  // byte 32
    u8 shunt;
    std::vector<u16> preAlarmEvents;
    std::vector<S> preAlarmLinks;
    std::vector<u16> tooLongEvents;
    std::vector<S> tooLongLinks;
    std::vector<std::string> relay;
  };
  // The opening's link 16 is the last alarm link until an alarm takes it over.
  const Case cases[] = {
      {"reported", 1, 0, 0, {2}, {{0, 16, 0}, {0, 18, 1}}, {3}, {{0, 18, 0}, {0, 19, 1}}, {"263 on"}},
      {"not reported", 0, 0, 0, {}, {}, {3}, {{0, 18, 0}, {0, 16, 0}, {0, 19, 1}}, {"263 on"}},
      {"shunted", 1, 0, 1, {0x0102}, {{0, 18, 0}}, {0x0103}, {{0, 18, 0}, {0, 19, 0}}, {}},
      {"shunted, reported while shunted", 1, 1, 1, {0x0102}, {{0, 16, 0}, {0, 18, 1}}, {0x0103}, {{0, 18, 0}, {0, 19, 1}}, {"263 on"}},
      {"shunted, not reported", 0, 1, 1, {}, {}, {0x0103}, {{0, 18, 0}, {0, 16, 0}, {0, 19, 1}}, {"263 on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDoorRig rig(30, 120, 10, c.reported, c.whileShunted);
    rig.Start(false, c.shunt);
    rig.Forget();
    rig.Tick(0, 20);
    EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorPreAlarm);
    EXPECT_EQ(Codes(rig.DoorEvents(0)), c.preAlarmEvents);
    EXPECT_EQ(rig.Signals(), c.preAlarmLinks);
    rig.Forget();
    rig.Tick(0, 10);
    EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorOpenTooLong);
    EXPECT_EQ(Codes(rig.DoorEvents(0)), c.tooLongEvents);
    EXPECT_EQ(rig.Signals(), c.tooLongLinks);
    EXPECT_EQ(rig.TooLongRelay(), c.relay);
  }
}

// Started again in pre-alarm, the timer ends the pre-alarm first and runs its whole time.
TEST(DoorOpenTimer, StartedAgainInPreAlarmTheDoorGoesBackToOpenWithItsRestore) {
  OpenDoorRig rig(30, 120, 10, 1, 0);
  rig.Start(false, 0);
  rig.Tick(0, 20);
  ASSERT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorPreAlarm);
  rig.Forget();
  rig.Start(false, 0);
  EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorOpenAfterAccess);
  EXPECT_EQ(Codes(rig.DoorEvents(0)), (std::vector<u16>{7}));
  EXPECT_EQ(rig.Signals(), (std::vector<S>{{0, 18, 0}}));
  EXPECT_EQ(rig.TicksUntilTheStateChanges(), 20u);
  // Closed meanwhile, the door stops its timer: nothing more comes.
  rig.SetInput(kContact, false);
  rig.Forget();
  rig.Tick(0, 60);
  EXPECT_EQ(rig.DoorAt(0).DoorAlarmState(), kDoorClosed);
  EXPECT_TRUE(rig.DoorEvents(0).empty());
}
