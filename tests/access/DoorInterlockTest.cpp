// The interlock between member doors, the host's interlock hold, and the supervision of the
// lock device: its reports and the door's own read of its line after a reset of the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Relay.h"
#include "board/SimIcm.h"
#include "core/ControllerMessage.h"
#include "core/ControllerRecord.h"
#include "tests/access/DoorRig.h"

namespace {

constexpr u32 kMember = offsetof(DoorRecord, interlockMember);  // member, input, schedule
constexpr u32 kInterlockSchedule = offsetof(DoorRecord, interlockSchedule);
constexpr u32 kContactIsZone = offsetof(DoorRecord, contactIsZone);
constexpr u32 kUnsupervised = offsetof(DoorRecord, lockDeviceUnsupervised);
constexpr u32 kDefined = offsetof(DoorRecord, defined);
constexpr u32 kHostOfflineDelay = offsetof(ControllerRecord, hostOfflineDelay);
constexpr u16 kMessageIndexBase = 512;
constexpr u8 kAlways = 1;     // schedule 1 is always active
constexpr u8 kInactive = 2;   // schedule 2 has no interval

std::vector<u16> Codes(const std::vector<EventRecord>& events) {
  std::vector<u16> codes;
  for (const EventRecord& event : events) codes.push_back(event.Parameter());
  return codes;
}

void Member(DoorRig& rig, u16 door, u8 input, u8 schedule, u8 member = 1) {
  rig.SetDoorBytes(door, kMember, {member, input});
  rig.SetDoorByte(door, kInterlockSchedule, schedule, true);
}

// Doors 0 and 1 watch each other: the interlock input of each is the other's contact (door 0's
// contact is input 0, door 1's input 4; door 1's request to exit is input 5).
void WatchEachOther(DoorRig& rig) {
  Member(rig, 0, 4, kAlways);
  Member(rig, 1, 0, kAlways);
}

class DoorInterlockTest : public ::testing::Test {
 protected:
  void SetUp() override { WatchEachOther(rig_); }
  void Member(u16 door, u8 input, u8 schedule, u8 member = 1) { ::Member(rig_, door, input, schedule, member); }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  bool Interlocked(u16 door) {
    CController::WorkLockGuard work(rig_.Controller());
    return rig_.DoorAt(door).IsInterlocked();
  }

  DoorRig rig_;
};

// What door 1 does, and whether door 0 is then blocked.
TEST(DoorInterlock, AMemberLettingSomeoneThroughBlocksTheOther) {
  struct Case {
    const char* name;
    std::function<void(DoorRig&)> make;
    bool blocks;
  };
  const Case cases[] = {
      {"nothing", [](DoorRig&) {}, false},
      {"disabled", [](DoorRig& rig) { rig.DoorAt(1).SetManualDisable(1); }, true},
      {"unlocked by access",
       [](DoorRig& rig) {
         CController::WorkLockGuard work(rig.Controller());
         rig.DoorAt(1).SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {});
       },
       true},
      {"in a request-to-exit cycle", [](DoorRig& rig) { rig.SetInput(5, true); }, true},
      {"open (door 0's interlock input)", [](DoorRig& rig) { rig.SetInput(4, true); }, true},
      {"held unlocked by an operator",
       [](DoorRig& rig) {
         CController::WorkLockGuard work(rig.Controller());
         rig.DoorAt(1).SetManualUnlock(1, CDoor::kNoFloorGroup);
       },
       false},
  };
  for (const Case& c : cases) {
    DoorRig rig;
    WatchEachOther(rig);
    c.make(rig);
    CController::WorkLockGuard work(rig.Controller());
    EXPECT_EQ(rig.DoorAt(0).IsInterlocked(), c.blocks) << c.name;
    EXPECT_FALSE(rig.DoorAt(2).IsInterlocked()) << c.name;
  }
}

// Door 1 disabled blocks door 0 only when both are members, door 1 watches door 0's contact and
// door 0's interlock schedule is active.
TEST_F(DoorInterlockTest, TheScheduleMembershipAndTheWatchedInputGateTheBlock) {
  struct Case {
    const char* name;
    u8 schedule0;
    u8 member0;
    u8 member1;
    u8 input1;  // door 1's interlock input
    bool contactAsGroup;  // door 0's contact is group 1, every input
    bool blocks;
  };
  const Case cases[] = {
      {"as set up", kAlways, 1, 1, 0, false, true},
      {"no schedule", 0, 1, 1, 0, false, false},
      {"schedule inactive", kInactive, 1, 1, 0, false, false},
      {"door 0 not a member", kAlways, 0, 1, 0, false, false},
      {"door 1 not a member", kAlways, 1, 0, 0, false, false},
      {"door 1 watches another input", kAlways, 1, 1, 9, false, false},
      {"door 1 watches an input of door 0's contact group", kAlways, 1, 1, 9, true, true},
  };
  rig_.DoorAt(1).SetManualDisable(1);
  for (const Case& c : cases) {
    Member(1, c.input1, kAlways, c.member1);
    rig_.SetDoorBytes(0, kContactIsZone, {u8(c.contactAsGroup ? 0 : 1), u8(c.contactAsGroup ? 1 : 0), u8(c.contactAsGroup ? 1 : 0)});
    Member(0, 4, c.schedule0, c.member0);
    EXPECT_EQ(Interlocked(0), c.blocks) << c.name;
  }
}

// A door's own interlock input: read from the input when a record links it, then followed.
TEST_F(DoorInterlockTest, TheDoorsOwnInterlockInputIsReadWhenLinkedAndFollowed) {
  rig_.SetInput(9, true);
  EXPECT_FALSE(Interlocked(0));
  Member(0, 9, kAlways);
  EXPECT_TRUE(Interlocked(0));
  rig_.SetInput(9, false);
  EXPECT_FALSE(Interlocked(0));
  rig_.SetInput(9, true);
  EXPECT_TRUE(Interlocked(0));
  Member(0, 9, kAlways, 0);
  EXPECT_FALSE(Interlocked(0));
  EXPECT_FALSE(Interlocked(1));
}

// The host's hold lasts half the host-offline delay, at least a second.
TEST_F(DoorInterlockTest, TheHostsHoldLastsHalfTheHostOfflineDelay) {
  struct Case {
    u8 delay;
    u16 seconds;
  };
  const Case cases[] = {{20, 10}, {7, 3}, {1, 1}, {0, 1}, {255, 127}};
  for (const Case& c : cases) {
    rig_.SetControllerByte(kHostOfflineDelay, c.delay);
    Locked([&] { rig_.DoorAt(2).SetInterlockHold(); });
    EXPECT_EQ(rig_.DoorAt(2).Countdown(CDoor::kSlotInterlock), c.seconds) << int(c.delay);
    rig_.Tick(2, c.seconds - 1u);
    EXPECT_TRUE(rig_.DoorAt(2).IsInterlockHeld()) << int(c.delay);
    rig_.Tick(2, 1);
    EXPECT_FALSE(rig_.DoorAt(2).IsInterlockHeld()) << int(c.delay);
  }
  // The hold blocks the door under its interlock schedule only; clearing it ends it at once.
  rig_.SetControllerByte(kHostOfflineDelay, 20);
  Locked([&] { rig_.DoorAt(0).SetInterlockHold(); });
  EXPECT_TRUE(Interlocked(0));
  EXPECT_FALSE(Interlocked(1));
  Member(0, 4, kInactive);
  EXPECT_FALSE(Interlocked(0));
  Member(0, 4, kAlways);
  Locked([&] { rig_.DoorAt(0).ClearInterlockHold(); });
  EXPECT_FALSE(Interlocked(0));
  EXPECT_EQ(rig_.DoorAt(0).Countdown(CDoor::kSlotInterlock), 0);
}

// -----------------------------------------------------------------------------------------
// The lock device.

class DoorLockDeviceTest : public ::testing::Test {
 protected:
  static constexpr u16 kRelay = 30;
  void SetUp() override {
    rig_.EnableRelay(kRelay);
    rig_.SetDoorBytes(2, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * kDoorRelayLockFailure, {0, 1, 0, kRelay});
  }
  // Message 25 for door d, handled by the controller as the monitor's or a module's would be.
  void Report(u16 door, u32 a) {
    rig_.Controller().PostControllerMessage(kMsgLockDeviceInput, door, a, 0);
    rig_.Io().Harness().AwaitIdle();
  }
  std::vector<u32> Posted46(u16 door) {
    std::vector<u32> values;
    for (const ControllerMessage& m : rig_.Posted(kMsgForwardStatus)) {
      EXPECT_EQ(m.index, kMessageIndexBase + door);
      values.push_back(m.a);
    }
    return values;
  }
  std::vector<u32> Posted25(u16 door) {
    std::vector<u32> values;
    for (const ControllerMessage& m : rig_.Posted(kMsgLockDeviceInput))
      if (m.index == door) values.push_back(m.a);
    return values;
  }
  // The monitor's thread posts its report: waits (bounded) until the door has handled it.
  bool AwaitReported(u16 door, u8 state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        CController::WorkLockGuard work(rig_.Controller());
        if (rig_.DoorAt(door).LockDeviceReported() == state) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  u8 RelayState() {
    CController::WorkLockGuard work(rig_.Controller());
    return Relay(kRelay)->GetState();
  }

  DoorRig rig_;
};

TEST_F(DoorLockDeviceTest, ReportsGiveTheirEventRelayActionAndHostMessage) {
  struct Step {
    u8 unsupervised;
    u32 a;
    std::vector<u16> events;
    u8 relay;
    u8 reported;
    bool failure;
  };
  const Step steps[] = {
      {0, 1, {16}, 1, 1, true},
      {0, 1, {16}, 1, 1, true},
      {0, 0, {17}, 0, 0, false},
      {0, 2, {16}, 1, 1, true},
      {0, 0x100, {17}, 0, 0, false},  // the low byte is the state
      {1, 1, {}, 0, 0, false},         // unsupervised: nothing of it
      {1, 0, {}, 0, 0, false},
      {0, 1, {16}, 1, 1, true},
      {1, 0, {}, 1, 1, true},
  };
  u32 n = 0;
  for (const Step& s : steps) {
    const std::string row = "step " + std::to_string(n++);
    rig_.SetDoorByte(2, kUnsupervised, s.unsupervised, false);
    rig_.Forget();
    Report(2, s.a);
    EXPECT_EQ(Codes(rig_.DoorEvents(2)), s.events) << row;
    const std::vector<u32> posted(s.events.begin(), s.events.end());
    EXPECT_EQ(Posted46(2), posted) << row;
    EXPECT_EQ(RelayState(), s.relay) << row;
    EXPECT_EQ(rig_.DoorAt(2).LockDeviceReported(), s.reported) << row;
    EXPECT_EQ(rig_.DoorAt(2).IsLockDeviceFailure(), s.failure) << row;
  }
  // The relay's reason is the lock failure's.
  rig_.SetDoorByte(2, kUnsupervised, 0, false);
  Report(2, 0);
  rig_.Forget();
  Report(2, 1);
  const std::vector<EventRecord> relay = rig_.RelayEvents(kRelay);
  ASSERT_FALSE(relay.empty());
  EXPECT_EQ(relay.back().Word1(), 292u);
}

// The doors 0 to 3 read their line 5 s after each reset of their lock output, and report it
// when it was never reported or differs from the last report.
TEST_F(DoorLockDeviceTest, TheDoorReadsItsLineFiveSecondsAfterAResetOfItsLock) {
  auto reset = [&](u16 door) {
    CController::WorkLockGuard work(rig_.Controller());
    rig_.DoorAt(door).ResetLockOutput();
  };
  EXPECT_EQ(rig_.DoorAt(0).LockDeviceReported(), CDoor::kNeverReported);
  rig_.Forget();
  reset(0);
  EXPECT_EQ(rig_.DoorAt(0).Countdown(CDoor::kSlotLockDevicePoll), CDoor::kLockDevicePollDelay);
  rig_.Tick(0, CDoor::kLockDevicePollDelay - 1u);
  EXPECT_TRUE(Posted25(0).empty());
  rig_.Tick(0, 1);
  EXPECT_EQ(Posted25(0), (std::vector<u32>{0}));
  rig_.Io().Harness().AwaitIdle();
  EXPECT_EQ(rig_.DoorAt(0).LockDeviceReported(), 0);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{17}));
  rig_.Tick(0, 10);
  // Unchanged: read again after the next reset, not reported.
  rig_.Forget();
  reset(0);
  rig_.Tick(0, CDoor::kLockDevicePollDelay);
  EXPECT_TRUE(Posted25(0).empty());
  // The line fails: the monitor reports it itself; the door's read then finds it reported.
  rig_.Forget();
  rig_.Io().Sim().Icm().SetLockLine(1, board::SimIcm::kLineFailure);
  ASSERT_TRUE(AwaitReported(0, 1));
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{16}));
  rig_.Forget();
  reset(0);
  rig_.Tick(0, CDoor::kLockDevicePollDelay);
  EXPECT_TRUE(Posted25(0).empty());
  // A module said "normal" while the line still fails: the read corrects it.
  Report(0, 0);
  rig_.Forget();
  reset(0);
  rig_.Tick(0, CDoor::kLockDevicePollDelay);
  EXPECT_EQ(Posted25(0), (std::vector<u32>{1}));
  rig_.Io().Harness().AwaitIdle();
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{16}));
  EXPECT_TRUE(rig_.DoorAt(0).IsLockDeviceFailure());
}

// Only defined doors with an on-board line read it; an unsupervised one reads nothing.
TEST(DoorLockDevice, OnlyDefinedDoorsWithAnOnboardLineReadIt) {
  struct Case {
    u16 door;
    u8 defined;
    u8 unsupervised;
    bool loads;
    bool posts;
  };
  const Case cases[] = {
      {1, 1, 0, true, true}, {3, 1, 0, true, true}, {3, 0, 0, false, false},
      {4, 1, 0, false, false}, {9, 1, 0, false, false}, {1, 1, 1, true, false},
  };
  for (const Case& c : cases) {
    DoorRig rig;
    // The read after the start-up's reset first; then a module reports a failure the line
    // does not show, so that a read would tell.
    rig.Tick(c.door, CDoor::kLockDevicePollDelay);
    rig.Io().Harness().AwaitIdle();
    rig.Controller().PostControllerMessage(kMsgLockDeviceInput, c.door, 1, 0);
    rig.Io().Harness().AwaitIdle();
    ASSERT_EQ(rig.DoorAt(c.door).LockDeviceReported(), 1);
    rig.SetDoorBytes(c.door, kUnsupervised, {c.unsupervised});
    rig.SetDoorBytes(c.door, kDefined, {c.defined});
    rig.Forget();
    {
      CController::WorkLockGuard work(rig.Controller());
      rig.DoorAt(c.door).ResetLockOutput();
    }
    const std::string row = "door " + std::to_string(c.door) + " defined " + std::to_string(c.defined);
    EXPECT_EQ(rig.DoorAt(c.door).Countdown(CDoor::kSlotLockDevicePoll) != 0, c.loads) << row;
    rig.Tick(c.door, CDoor::kLockDevicePollDelay);
    std::vector<u32> posted;
    for (const ControllerMessage& m : rig.Posted(kMsgLockDeviceInput))
      if (m.index == c.door) posted.push_back(m.a);
    EXPECT_EQ(posted, c.posts ? std::vector<u32>{0} : std::vector<u32>{}) << row;
  }
}

}  // namespace
