// The panel side of a door's alarm interface: which commands concern the door in its area
// form and its mask form, the area alarms it reads from them, and the arm and disarm
// requests it sends to the panels, with a recording integration object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Relay.h"
#include "tests/access/AlarmPanelTesting.h"
#include "tests/access/DoorTesting.h"

namespace {

using alarmpaneltest::Notice;
using alarmpaneltest::PanelRig;
using doortest::Codes;
using doortest::Reasons;

constexpr u32 kPanelArea = offsetof(DoorRecord, panelArea);
constexpr u32 kPanelMask = offsetof(DoorRecord, panelAreaMask);
constexpr u16 kArmRelay = 20;
constexpr u16 kDisarmRelay = 21;
constexpr u32 kArmRequestReason = 277;
constexpr u32 kDisarmRequestReason = 278;
constexpr u16 kFirstAlarmRelay = 22;
constexpr u16 kSecondAlarmRelay = 23;
constexpr u32 kUser = 0x12345678;

u32 EntryOffset(u8 k) { return CDoor::kRelayEntries + CDoor::kRelayEntryBytes * k; }

void SetForm(PanelRig& rig, u32 area, u32 mask, u16 door = 0) {
  rig.SetDoorBytes(door, kPanelArea, {u8(area), u8(area >> 8), u8(area >> 16), u8(area >> 24)});
  rig.SetDoorBytes(door, kPanelMask, {u8(mask), u8(mask >> 8), u8(mask >> 16), u8(mask >> 24)});
}

// A door without a panel form drives these instead.
void WireRequestRelays(PanelRig& rig) {
  rig.EnableRelay(kArmRelay);
  rig.EnableRelay(kDisarmRelay);
  rig.SetDoorBytes(0, EntryOffset(kDoorRelayArmRequest), {0, 1, 0, u8(kArmRelay)});
  rig.SetDoorBytes(0, EntryOffset(kDoorRelayDisarmRequest), {0, 1, 0, u8(kDisarmRelay)});
}

// The reasons of the two request relays' events, in that order.
std::vector<u32> RequestReasons(PanelRig& rig) {
  std::vector<u32> reasons = Reasons(rig.RelayEvents(kArmRelay));
  for (u32 reason : Reasons(rig.RelayEvents(kDisarmRelay))) reasons.push_back(reason);
  return reasons;
}

void Locked(PanelRig& rig, const std::function<void()>& run) {
  CController::WorkLockGuard work(rig.Controller());
  run();
}

class AlarmInterfacePanel : public ::testing::Test {
 protected:
  void SetUp() override { WireRequestRelays(rig_); }
  PanelRig rig_;
};

// The arm and disarm requests by form: the area number wins over a mask beside it; a mask door
// tells the mask alone for its own request and the block for a card's; a door with neither
// form pulses its request relays and tells the panels nothing.
TEST_F(AlarmInterfacePanel, RequestsSentByForm) {
  struct Case {
    const char* name;
    u32 area;
    u32 mask;
    u32 user;  // the card's user word of the second request of each
    std::vector<Notice> notices;
    std::vector<u32> reasons;
  };
  const Case cases[] = {
      {"area form", 3, 0, kUser, {{2, 3, 0}, {2, 3, 0}, {5, 3, 0}, {5, 3, 0}}, {}},
      {"area form with a mask beside it", 3, 4, kUser, {{2, 3, 0}, {2, 3, 0}, {5, 3, 0}, {5, 3, 0}}, {}},
      {"mask form", 0, 4, kUser, {{8, 4, 0}, {6, kUser, 4}, {9, 4, 0}, {7, kUser, 0}}, {}},
      {"mask form, a card without a user word", 0, 0x30, 0, {{8, 0x30, 0}, {6, 0, 0x30}, {9, 0x30, 0}, {9, 0x30, 0}}, {}},
      {"neither form", 0, 0, kUser, {}, {kArmRequestReason, kDisarmRequestReason}},
  };
  for (const Case& c : cases) {
    SetForm(rig_, c.area, c.mask);
    rig_.Forget();
    rig_.Notices();
    Locked(rig_, [&] {
      CDoor& door = rig_.DoorAt(0);
      door.NotifyArmRequest(0, 1);
      door.NotifyArmRequest(c.user, 0);
      door.NotifyDisarmRequest(0);
      door.NotifyDisarmRequest(c.user);
    });
    EXPECT_EQ(rig_.Notices(), c.notices) << c.name;
    EXPECT_EQ(RequestReasons(rig_), c.reasons) << c.name;
  }
}

// Which panel commands a door takes, read back through the armed word of a card's disarm
// request (kind 7) and through the area alarms the relays read.
TEST(AlarmInterfacePanelCommands, MatchTheDoorsForm) {
  using Op = std::function<void(CDoor&)>;
  struct Case {
    const char* name;
    u32 area;
    u32 mask;
    Op commands;
    bool notReady;
    bool inAlarm;
    u32 armedWord;  // the second word of kind 7; ~0u: a form that does not send it
  };
  const Case cases[] = {
      {"area form takes its own area", 3, 0, [](CDoor& d) { d.SetPanelNotReady(1, 3, 0); d.SetPanelInAlarm(1, 3, 0); }, true, true, ~0u},
      {"area form ignores another area", 3, 0, [](CDoor& d) { d.SetPanelNotReady(1, 4, 8); d.SetPanelInAlarm(1, 4, 8); }, false, false, ~0u},
      {"area form ignores the mask", 3, 4, [](CDoor& d) { d.SetPanelNotReady(1, 0, 4); }, false, false, ~0u},
      {"area form: ready again", 3, 0, [](CDoor& d) { d.SetPanelNotReady(1, 3, 0); d.SetPanelNotReady(0, 3, 0); }, false, false, ~0u},
      {"mask 4 takes area 3", 0, 4, [](CDoor& d) { d.SetPanelNotReady(1, 3, 4); d.SetPanelInAlarm(1, 3, 4); d.SetPanelArmed(1, 3, 4); }, true, true, 1},
      {"mask 4 ignores area 2", 0, 4, [](CDoor& d) { d.SetPanelNotReady(1, 2, 2); d.SetPanelInAlarm(1, 2, 2); d.SetPanelArmed(1, 2, 2); }, false, false, 0},
      {"mask 0x6: one of two areas armed", 0, 6, [](CDoor& d) { d.SetPanelArmed(1, 2, 2); }, false, false, 0},
      {"mask 0x6: both areas armed", 0, 6, [](CDoor& d) { d.SetPanelArmed(1, 2, 2); d.SetPanelArmed(1, 3, 4); }, false, false, 1},
      {"mask 0x6: both armed, one disarmed again", 0, 6,
       [](CDoor& d) { d.SetPanelArmed(1, 2, 2); d.SetPanelArmed(1, 3, 4); d.SetPanelArmed(0, 3, 4); }, false, false, 0},
      {"mask 0x6: one area not ready is enough", 0, 6, [](CDoor& d) { d.SetPanelNotReady(1, 3, 4); }, true, false, 0},
      {"mask 0x6: ready again in one area only", 0, 6,
       [](CDoor& d) { d.SetPanelNotReady(1, 2, 2); d.SetPanelNotReady(1, 3, 4); d.SetPanelNotReady(0, 2, 2); }, true, false, 0},
      {"neither form takes nothing", 0, 0, [](CDoor& d) { d.SetPanelNotReady(1, 1, ~0u); d.SetPanelInAlarm(1, 1, ~0u); }, false, false, ~0u},
  };
  for (const Case& c : cases) {
    PanelRig rig;  // every row starts from a door that has heard no command
    SetForm(rig, c.area, c.mask);
    rig.Notices();
    bool notReady = false;
    bool inAlarm = false;
    Locked(rig, [&] {
      CDoor& door = rig.DoorAt(0);
      c.commands(door);
      notReady = door.IsAreaAlarmA();
      inAlarm = door.IsAreaAlarmB();
      door.NotifyDisarmRequest(kUser);
    });
    EXPECT_EQ(notReady, c.notReady) << c.name;
    EXPECT_EQ(inAlarm, c.inAlarm) << c.name;
    std::vector<Notice> sevens;
    for (const Notice& n : rig.Notices())
      if (n.kind == 7) sevens.push_back(n);
    if (c.armedWord == ~0u) {
      EXPECT_TRUE(sevens.empty()) << c.name;
    } else {
      EXPECT_EQ(sevens, (std::vector<Notice>{{7, kUser, c.armedWord}})) << c.name;
    }
  }
}

// The panel's commands as a story on door 0 (and door 1 where a row names it): the delays the
// panel times, the door's armed state, its alarm and its two alarm outputs.
TEST(AlarmInterfacePanelCommands, DriveTheDoor) {
  using Op = std::function<void(CDoor& door, CDoor& other)>;
  struct Case {
    const char* name;
    u32 area;
    u32 mask;
    u8 notReadyOutput;  // byte 768
    Op commands;
    std::vector<u16> events;
    bool armed;
    bool exitDelay;
    bool inAlarm;  // the door's alarm flag
    u8 firstOutput;
    u8 secondOutput;
  };
  const Case cases[] = {
      {"exit delay start, then armed: the delay without a timer", 3, 0, 0,
       [](CDoor& d, CDoor&) { d.OnPanelExitDelayStart(3, 0); d.SetPanelArmed(1, 3, 0); },
       {kDoorEventExitDelayStart, kDoorEventArmed}, true, true, false, 0, 0},
      {"exit delay stop ends it", 0, 4, 0,
       [](CDoor& d, CDoor&) { d.OnPanelExitDelayStart(3, 4); d.SetPanelArmed(1, 3, 4); d.OnPanelDelayEnd(3, 4); },
       {kDoorEventExitDelayStart, kDoorEventArmed, kDoorEventExitDelayEnd}, true, false, false, 0, 0},
      {"another area's exit delay is not the door's", 0, 4, 0,
       [](CDoor& d, CDoor&) { d.OnPanelExitDelayStart(2, 2); d.SetPanelArmed(1, 3, 4); },
       {kDoorEventArmed}, true, false, false, 0, 0},
      {"armed without an exit delay", 3, 0, 0, [](CDoor& d, CDoor&) { d.SetPanelArmed(1, 3, 0); }, {kDoorEventArmed}, true, false, false, 0, 0},
      {"entry delay stop puts the door in alarm", 3, 0, 0,
       [](CDoor& d, CDoor&) { d.SetPanelArmed(1, 3, 0); d.OnPanelEntryDelayStart(3, 0); d.OnPanelDelayEnd(3, 0); },
       {kDoorEventArmed, kDoorEventEntryDelayStart, kDoorEventEntryDelayEnd}, true, false, true, 0, 1},
      {"in alarm while every door of the area is armed", 0, 4, 0,
       [](CDoor& d, CDoor& o) { d.SetPanelArmed(1, 3, 4); o.SetPanelArmed(1, 3, 4); d.SetPanelInAlarm(1, 3, 4); },
       {kDoorEventArmed}, true, false, true, 0, 1},
      {"in alarm while another door of the area is disarmed", 0, 4, 0,
       [](CDoor& d, CDoor& o) { d.SetPanelArmed(1, 3, 4); o.SetPanelArmed(0, 3, 4); d.SetPanelInAlarm(1, 3, 4); },
       {kDoorEventArmed}, true, false, false, 0, 0},
      {"not ready with byte 768 while disarmed", 3, 0, 1, [](CDoor& d, CDoor&) { d.SetPanelNotReady(1, 3, 0); }, {}, false, false, false, 1, 0},
      {"not ready without byte 768", 3, 0, 0, [](CDoor& d, CDoor&) { d.SetPanelNotReady(1, 3, 0); }, {}, false, false, false, 0, 0},
      {"ready again", 3, 0, 1, [](CDoor& d, CDoor&) { d.SetPanelNotReady(1, 3, 0); d.SetPanelNotReady(0, 3, 0); }, {}, false, false, false, 0, 0},
      {"user opening: in alarm off, then disarmed", 3, 0, 0,
       [](CDoor& d, CDoor&) { d.SetPanelArmed(1, 3, 0); d.SetPanelInAlarm(0, 3, 0); d.SetPanelArmed(0, 3, 0); },
       {kDoorEventArmed, kDoorEventDisarmed}, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    PanelRig rig;
    WireRequestRelays(rig);
    rig.EnableRelay(kFirstAlarmRelay);
    rig.EnableRelay(kSecondAlarmRelay);
    rig.SetDoorBytes(0, EntryOffset(kDoorRelayFirstAlarm), {0, 1, 0, u8(kFirstAlarmRelay)});
    rig.SetDoorBytes(0, EntryOffset(kDoorRelaySecondAlarm), {0, 1, 0, u8(kSecondAlarmRelay)});
    rig.SetDoorBytes(0, CDoor::kAreaAlarmA, {c.notReadyOutput});
    SetForm(rig, c.area, c.mask);
    SetForm(rig, c.area, c.mask, 1);
    rig.Forget();
    Locked(rig, [&] { c.commands(rig.DoorAt(0), rig.DoorAt(1)); });
    EXPECT_EQ(Codes(rig.DoorEvents(0)), c.events) << c.name;
    Locked(rig, [&] {
      CDoor& door = rig.DoorAt(0);
      EXPECT_EQ(door.IsArmed(), c.armed) << c.name;
      EXPECT_EQ(door.IsExitDelayRunning(), c.exitDelay) << c.name;
      EXPECT_EQ(door.Countdown(CDoor::kSlotAlarmDelay), 0) << c.name;
      EXPECT_EQ(door.AlarmSystemStatusB(), c.inAlarm) << c.name;
      EXPECT_EQ(Relay(kFirstAlarmRelay)->GetState(), c.firstOutput) << c.name;
      EXPECT_EQ(Relay(kSecondAlarmRelay)->GetState(), c.secondOutput) << c.name;
    });
  }
}

// Without an integration object a panel door sends nothing and says so once per request; it
// does not fall back to the request relays.
TEST(AlarmInterfacePanelWithout, IntegrationOneDebugLine) {
  PanelRig rig(false);
  WireRequestRelays(rig);
  SetForm(rig, 0, 4);
  rig.Forget();
  Locked(rig, [&] { rig.DoorAt(0).NotifyArmRequest(0, 1); });
  const std::string line = "CDoor::NotifyPanels door 0 kind 8 without integration";
  const std::vector<std::string> lines = rig.Io().Board().DebugLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }), 1);
  EXPECT_TRUE(RequestReasons(rig).empty());
}

}  // namespace
