// The relays the controller makes through the real factory: the state computation against
// schedules, activations and the set command, the drive value and message 29, the timer,
// the holding conditions, groups, the on-board drive and the Relays table file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/Relay.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "devices/DeviceRequests.h"
#include "devices/IcmDevice.h"
#include "tests/access/KeptServices.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

constexpr u32 kAlways = 1;  // schedule 1 is always active, 0 never

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.AwaitIdle();
    CController::WorkLockGuard lock(Controller());
    for (u16 n = 0; n < CRelay::kRelays; ++n) ASSERT_NE(CRelay::Find(n), nullptr);
    log_.Clear();
    filed_.TakeEvents();
    filed_.TakeTimers();
  }

  CController& Controller() { return harness_.Controller(); }
  CRelay& R(u16 n) { return *CRelay::Find(n); }
  void Configure(u16 n, RelayConfig config) { R(n).SetConfig(config, 0); }
  void EditRecord(const std::function<void(ControllerRecord&)>& edit) {
    ControllerRecord record = Controller().GetControllerRecord();
    edit(record);
    Controller().SetControllerRecord(record, false);
  }
  // The drive values posted with message 29 for relay n since the last call.
  std::vector<u32> Drives(u16 n) {
    std::vector<u32> drives;
    for (const ControllerMessage& m : log_.WithCode(kMsgRelayDrive))
      if (m.index == n) drives.push_back(m.a);
    log_.Clear();
    return drives;
  }

  KeptServices::Filed filed_;
  ControllerHarness harness_{KeptServices::Options(), true, [this](ControllerParts& parts) {
                               KeptServices::Install(parts, filed_);
                               parts.relay = [](u16 index) -> IRelay* { return new CRelay(index); };
                               parts.relayGroupAction = &OnRelayGroupAction;
                             }};
  MessageLog log_;
};

TEST_F(RelayTest, TheStateFollowsSchedulesActivationsAndTheSetCommand) {
  struct Case {
    const char* name;
    RelayConfig config;
    std::function<void(CRelay&)> run;
    u8 state;
    u8 drive;
  };
  const Case cases[] = {
      {"inverted and off drives 1", {1, 1, 0, 0, 10}, [](CRelay& r) { r.PostState(); }, 0, 1},
      {"inverted and on drives 0", {1, 1, 0, 0, 10}, [](CRelay& r) { r.SetState(1, 257); }, 1, 0},
      {"disabled in the configuration drives 0", {0, 1, 0, 0, 10}, [](CRelay& r) { r.SetState(1, 257); }, 0, 0},
      {"the activation schedule", {1, 0, kAlways, 0, 10}, [](CRelay& r) { r.CheckSchedules(); }, 1, 1},
      {"the schedule's end takes the set command with it", {1, 0, kAlways, 0, 10},
       [](CRelay& r) {
         r.SetState(1, 257);
         r.CheckSchedules();  // the set took the schedule's part; the next check gives it back
         r.Activate(1, 0, 300, 0);
         r.SetConfig({1, 0, 0, 0, 10}, 0);
         r.CheckSchedules();
       },
       0, 0},
      {"a disable schedule holds off the schedule", {1, 0, kAlways, kAlways, 10}, [](CRelay& r) { r.CheckSchedules(); },
       0, 0},
      {"a disable schedule holds off an activation", {1, 0, 0, kAlways, 10},
       [](CRelay& r) {
         r.CheckSchedules();
         r.Activate(1, 0, 300, 0);
       },
       0, 0},
      {"but not the set command", {1, 0, 0, kAlways, 10},
       [](CRelay& r) {
         r.CheckSchedules();
         r.SetState(1, 257);
       },
       1, 1},
      {"a toggle of an off relay switches it on", {1, 0, 0, 0, 10}, [](CRelay& r) { r.SetState(2, 257); }, 1, 1},
      {"and a second toggle off", {1, 0, 0, 0, 10},
       [](CRelay& r) {
         r.SetState(2, 257);
         r.SetState(2, 257);
       },
       0, 0},
      {"the host's activation command", {1, 0, 0, 0, 10}, [](CRelay& r) { r.ExecuteHostCommand(2, 1); }, 1, 1},
      {"an unknown host command", {1, 0, 0, 0, 10}, [](CRelay& r) { r.ExecuteHostCommand(3, 1); }, 0, 0},
  };
  CController::WorkLockGuard lock(Controller());
  u16 n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(n, c.config);
    c.run(R(n));
    EXPECT_EQ(R(n).GetState(), c.state);
    EXPECT_EQ(R(n).DriveValue(), c.drive);
    const auto drives = Drives(n);
    if (!drives.empty()) {
      EXPECT_EQ(drives.back(), c.drive);
    }
    ++n;
  }
}

TEST_F(RelayTest, DisablingAnInvertedRelayDrivesZero) {
  CController::WorkLockGuard lock(Controller());
  R(8).SetConfig({1, 1, 0, 0, 10}, 1);
  EXPECT_EQ(Drives(8), std::vector<u32>{1});
  R(8).SetConfig({0, 1, 0, 0, 10}, 1);
  EXPECT_EQ(Drives(8), std::vector<u32>{0});
}

TEST_F(RelayTest, EachChangeWritesOneEventOfItsKind) {
  CController::WorkLockGuard lock(Controller());
  Configure(5, {1, 0, 0, 0, 7});
  struct Case {
    const char* name;
    std::function<void(CRelay&)> run;
    u16 parameter;
    u32 reason;
  };
  const Case cases[] = {
      {"set on", [](CRelay& r) { r.SetState(1, 257); }, 0x20, 257},
      {"set again writes nothing", [](CRelay& r) { r.SetState(1, 257); }, 0, 0},
      {"schedule off", [](CRelay& r) { r.SetScheduleState(0); }, 0x40, 257},
      {"a timed activation", [](CRelay& r) { r.Activate(1, 1, 300, 0); }, 0x20 | 0x80 | 0x100, 300},
      {"the timer's end", [](CRelay& r) { r.OnTimer(); }, 0x80, 300},
      {"input 4 in alarm", [](CRelay& r) { r.Activate(1, 0, 1, 4); }, 0x20 | 0x80, 5},
      {"input 4 in trouble", [](CRelay& r) { r.Activate(0, 0, 768, 4); }, 0x80, 772},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(R(5));
    const auto events = filed_.TakeEvents();
    if (!c.parameter) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Class(), u8(EventClass::kRelay));
    EXPECT_EQ(events[0].Source(), 5);
    EXPECT_EQ(events[0].Parameter(), c.parameter);
    EXPECT_EQ(events[0].Word1(), c.reason);
  }
}

TEST_F(RelayTest, TheActivationTimeComesFromTheReasonOrTheConfiguration) {
  struct Case {
    const char* name;
    u16 configured;
    u16 reason;
    u8 timed;
    u32 duration;
    u32 seconds;  // 0: no timer
  };
  const Case cases[] = {
      {"an action's own time", 10, 313, 1, 20, 20}, {"the host's timed activation", 10, 258, 0, 45, 45},
      {"another reason, the configured time", 10, 300, 1, 20, 10}, {"untimed", 10, 300, 0, 20, 0},
      {"a configured time of 0", 0, 300, 1, 20, 0},
  };
  CController::WorkLockGuard lock(Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(20, {1, 0, 0, 0, c.configured});
    R(20).Activate(0, 0, 257, 0);
    filed_.TakeTimers();
    R(20).Activate(1, c.timed, c.reason, c.duration);
    const auto timers = filed_.TakeTimers();
    if (!c.seconds) {
      EXPECT_TRUE(timers.empty());
      continue;
    }
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(u32(timers[0].key), MakeObjectHandle(ObjectKind::kRelay, 20));
    EXPECT_EQ(u8(timers[0].type), kTimerRelay);
    EXPECT_EQ(u32(timers[0].count), c.seconds);
  }
}

TEST_F(RelayTest, AtTheTimersEndAHoldingConditionKeepsTheRelayWhileDecidingLocally) {
  struct Case {
    const char* name;
    u8 decisionMode;
    u8 byte301;
    bool tamper;
    u8 state;
    u16 reason;
  };
  const Case cases[] = {
      {"held while deciding locally", 1, 0, true, 1, 300},
      {"nothing holds it", 1, 0, false, 0, 300},
      {"the host decides", 2, 0, true, 0, 300},
      {"byte 301 is not the decision setting", 2, 1, true, 0, 300},
  };
  CController::WorkLockGuard lock(Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditRecord([&](ControllerRecord& record) {
      record.decisionMode = c.decisionMode;
      reinterpret_cast<u8*>(&record)[301] = c.byte301;
      record.conditions[8].relayFlag = 1;  // tamper
      record.conditions[8].relay = 30;
    });
    if (c.tamper)
      Controller().SetStatusBits(kStatusTamper);
    else
      Controller().ClearStatusBits(kStatusTamper);
    Configure(30, {1, 0, 0, 0, 10});
    R(30).Activate(0, 0, 257, 0);
    R(30).Activate(1, 1, 300, 0);
    ASSERT_EQ(R(30).GetState(), 1);
    R(30).OnTimer();
    EXPECT_EQ(R(30).GetState(), c.state);
    EXPECT_EQ(R(30).GetReason(), c.reason);  // the timer's end is never stored as the reason
  }
}

TEST_F(RelayTest, TheControllerConditionsHoldInTheirOrder) {
  struct Case {
    const char* name;
    u32 status;
    u32 condition;
    u16 reason;
  };
  const Case cases[] = {
      {"AC power", kStatusAcPower, 0, 260},
      {"tamper", kStatusTamper, 8, 259},
      {"lock power", kStatusLockPower, 4, 291},
      {"battery level 1", 1u << kStatusBatteryShift, 9, 285},
      {"battery level 3", 3u << kStatusBatteryShift, 9, 285},
      {"battery level 2", 2u << kStatusBatteryShift, 9, 0},
      {"event buffer warning", kStatusEventsWarning, 5, 283},
      {"slave link", kStatusSlaveLink, 6, 284},
      {"AC power before tamper", kStatusAcPower | kStatusTamper, 0, 260},
  };
  CController::WorkLockGuard lock(Controller());
  const u32 all = kStatusAcPower | kStatusTamper | kStatusLockPower | kStatusBatteryMask | kStatusEventsWarning |
                  kStatusSlaveLink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controller().ClearStatusBits(all);
    EditRecord([](ControllerRecord& record) {
      for (auto& entry : record.conditions) entry = {};
    });
    EXPECT_EQ(R(40).FindHoldingReason(), 0);
    Controller().SetStatusBits(c.status);
    EXPECT_EQ(R(40).FindHoldingReason(), 0);  // the entries name no relay
    EditRecord([&](ControllerRecord& record) {
      for (u32 k : {0u, 4u, 5u, 6u, 8u, 9u}) {
        record.conditions[k].relayFlag = 1;
        record.conditions[k].relay = 40;
      }
    });
    EXPECT_EQ(R(40).FindHoldingReason(), c.reason);
    EXPECT_EQ(R(41).FindHoldingReason(), 0);
  }
  Controller().ClearStatusBits(all);
}

TEST_F(RelayTest, GroupsComeFromTheTableUpTo199) {
  CController::WorkLockGuard lock(Controller());
  const std::span<u8> groups = Controller().HeldTable(kTableRelayGroups);
  ASSERT_EQ(groups.size(), size_t(kRelayGroupRecords) * kGroupBytes);
  groups[2 * kGroupBytes + 7] = 1;
  groups[199 * kGroupBytes + 7] = 1;
  struct Case {
    u32 group;
    bool member;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {199, true}, {200, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(R(7).IsInGroup(c.group), c.member);
    EXPECT_EQ(R(7).MatchesEntry(0, 1, c.group), c.member);
  }
  EXPECT_TRUE(R(7).MatchesEntry(1, 0, 7));
  EXPECT_FALSE(R(7).MatchesEntry(0, 0, 7));
  EXPECT_FALSE(R(8).IsInGroup(2));

  // A controller condition with a group entry reaches the group's enabled relays through the hook.
  Configure(7, {1, 0, 0, 0, 10});
  Configure(9, {1, 0, 0, 0, 10});
  EditRecord([](ControllerRecord& record) {
    record.conditions[3] = {};
    record.conditions[3].groupFlag = 1;
    record.conditions[3].relay = 2;
  });
  Controller().SetCondition(3, true);
  EXPECT_EQ(R(7).GetState(), 1);
  EXPECT_EQ(R(9).GetState(), 0);
  groups[2 * kGroupBytes + 7] = 0;
  groups[199 * kGroupBytes + 7] = 0;
}

TEST_F(RelayTest, TheOnboardRelaysAreDrivenAgainWhenNothingChanged) {
  CController::WorkLockGuard lock(Controller());
  Configure(2, {1, 0, 0, 0, 10});
  Configure(4, {1, 0, 0, 0, 10});
  R(2).SetState(1, 257);
  R(4).SetState(1, 257);
  Drives(2);
  R(2).SetState(1, 257);
  R(4).SetState(1, 257);
  EXPECT_EQ(Drives(2), std::vector<u32>{1});
  EXPECT_TRUE(Drives(4).empty());
}

TEST_F(RelayTest, TheOnboardDriveReachesTheMonitor) {
  SimBoard sim(harness_.Board());
  CIcmDevice icm;
  ASSERT_TRUE(icm.IsOpen());
  CRelay::DriveOnboardRelay(0, 1);
  CRelay::DriveOnboardRelay(3, 0);
  CRelay::DriveOnboardRelay(4, 1);  // no on-board relay
  const auto relays = sim.Icm().Relays();
  EXPECT_EQ(relays[0], devices::kIcmRelayOn);
  EXPECT_EQ(relays[3], devices::kIcmRelayOff);
  EXPECT_EQ(relays[1], 0);
}

TEST_F(RelayTest, TheTableIsSavedAndLoadedWhole) {
  CController::WorkLockGuard lock(Controller());
  ASSERT_EQ(Controller().TableOwner(kTableRelays), &R(0));
  Configure(200, {1, 1, 5, 6, 300});
  ASSERT_TRUE(R(0).SaveTable(kTableRelays, 0));
  {
    CChecksumFile file(CStringEx(TableFilePath(kTableRelays)), CChecksumFile::kModeRead, false);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 1548u);
  }
  R(0).SetDefaults(kTableRelays);
  EXPECT_EQ(R(200).GetConfig().activationSeconds, 10);
  ASSERT_TRUE(R(0).LoadTable(kTableRelays));
  EXPECT_EQ(R(200).GetConfig().activationSeconds, 300);
  EXPECT_EQ(R(200).GetConfig().disableSchedule, 6);

  struct Case {
    const char* name;
    TableFileHeader header;
    u32 records;
  };
  const Case cases[] = {{"wrong id", {9, 6}, 256}, {"wrong size", {10, 7}, 256}, {"short", {10, 6}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(KeptServices::WriteTableFile(kTableRelays, c.header, c.records, RelayConfig{1, 0, 0, 0, 77}));
    R(0).SetDefaults(kTableRelays);
    EXPECT_FALSE(R(0).LoadTable(kTableRelays));
    EXPECT_EQ(R(2).GetConfig().activationSeconds, c.records == 3 ? 77 : 10);
    EXPECT_EQ(R(3).GetConfig().activationSeconds, 10);
  }
}

}  // namespace
