// The door's unlock schedule, its suppression, the first-person-in rule and the look-ahead of
// the grace period, on the program's doors with the controller's own schedules and clock.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "access/Door.h"
#include "core/TableFiles.h"
#include "platform/Time.h"
#include "tests/access/DoorRig.h"

namespace {

constexpr u32 kUnlockSchedule = offsetof(DoorRecord, unlockSchedule);
constexpr u32 kAfterAccessOnly = offsetof(DoorRecord, unlockScheduleAfterAccessOnly);
constexpr u32 kGrace = offsetof(DoorRecord, firstManInGraceMinutes);
constexpr u32 kExitDelayKeepsSchedule = 757;
constexpr u8 kDay = 5;    // 08:00 to 17:00 every day
constexpr u8 kNight = 6;  // 00:05 to 01:00 every day
constexpr u8 kEveryDay = 0x7F;
constexpr u8 kLockReleased = 3;
constexpr u8 kLockEnergised = 1;

class DoorScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    At(7, 0);
    Schedule(kDay, 8, 0, 17, 0);
    Schedule(kNight, 0, 5, 1, 0);
    rig_.SetDoorByte(0, kUnlockSchedule, kDay, true);
    // The lock-device read that the record's lock reset starts is out of the way.
    rig_.Tick(0, CDoor::kLockDevicePollDelay);
    rig_.Forget();
  }
  void Schedule(u8 number, u8 startHour, u8 startMinute, u8 endHour, u8 endMinute) {
    {
      CController::WorkLockGuard work(rig_.Controller());
      ScheduleRecord record{};
      record.intervals[0] = {startHour, startMinute, endHour, endMinute, kEveryDay, 0};
      rig_.Controller().SetSchedule(number, record);
    }
    rig_.Io().Harness().AwaitIdle();
  }
  // The board's clock at hh:mm on 2005-01-01 (or a day later), the minute taken as the
  // controller's time of day, every schedule evaluated and each change handed to the doors.
  void At(u16 hour, u16 minute, u16 day = 1) {
    rig_.SetClock({2005, 1, u16((5 + day) % 7), day, hour, minute, 0, 0});
    {
      CController::WorkLockGuard work(rig_.Controller());
      rig_.Controller().UpdateTimeOfDay();
      rig_.Controller().EvaluateAllSchedules();
    }
    rig_.Io().Harness().AwaitIdle();
  }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  // The alarm interface's call after its state changed.
  void Recompute() {
    Locked([&] { rig_.DoorAt(0).UpdateScheduleUnlock(0, false); });
  }
  // Since the last Forget: (parameter, element) of door 0's state records.
  std::vector<std::pair<u16, u32>> States() {
    std::vector<std::pair<u16, u32>> states;
    for (const EventRecord& record : rig_.DoorStates(0)) states.emplace_back(record.Parameter(), record.Word1());
    return states;
  }
  u8 LastLockMode() {
    const std::vector<std::pair<u8, u8>> history = rig_.LockHistory();
    return history.empty() ? 0 : history.back().second;
  }

  DoorRig rig_;
  CDoor& door_ = rig_.DoorAt(0);
};

TEST_F(DoorScheduleTest, TheActiveScheduleHoldsTheDoorUnlockedAndReleasesIt) {
  EXPECT_FALSE(door_.IsUnlocked());
  At(8, 0);
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_TRUE(door_.IsHeldBySchedule());
  EXPECT_EQ(door_.UnlockElement(), kDay);
  EXPECT_EQ(States(), (std::vector<std::pair<u16, u32>>{{0x24, kDay}}));
  EXPECT_EQ(LastLockMode(), kLockReleased);
  rig_.Forget();
  At(12, 0);
  EXPECT_TRUE(States().empty());
  At(17, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_EQ(door_.UnlockElement(), 0);
  EXPECT_EQ(States(), (std::vector<std::pair<u16, u32>>{{0x04, 0}}));
  EXPECT_EQ(LastLockMode(), kLockEnergised);
  // Another door's schedule changes nothing here.
  rig_.Forget();
  At(0, 10, 2);
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_TRUE(States().empty());
}

// A record that names a schedule already running unlocks the door as it is applied.
TEST_F(DoorScheduleTest, ApplyingARecordTakesTheRunningScheduleAtOnce) {
  rig_.SetDoorByte(0, kUnlockSchedule, 0, true);
  At(9, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  rig_.SetDoorByte(0, kUnlockSchedule, kDay, true);
  EXPECT_TRUE(door_.IsUnlocked());
  rig_.SetDoorByte(0, kUnlockSchedule, kNight, true);
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_EQ(door_.UnlockElement(), 0);
}

// During the schedule, the state the alarm interface and the first-person-in rule leave it.
TEST_F(DoorScheduleTest, AnArmedDoorOrAWaitForTheFirstPersonSuppressesTheSchedule) {
  struct Case {
    bool armed;
    bool exitDelay;
    u8 exitDelayKeepsSchedule;
    bool firstPersonIn;
    bool unlocked;
  };
  const Case cases[] = {
      {false, false, 0, false, true}, {true, false, 0, false, false}, {true, true, 0, false, false},
      {true, true, 1, false, true},   {false, true, 0, false, true},  {false, false, 0, true, false},
      {true, true, 1, true, false},   {true, false, 1, false, false}, {false, false, 0, false, true},
  };
  At(8, 30);
  for (const Case& c : cases) {
    const std::string row = std::to_string(c.armed) + std::to_string(c.exitDelay) +
                            std::to_string(c.exitDelayKeepsSchedule) + std::to_string(c.firstPersonIn);
    rig_.SetDoorByte(0, kExitDelayKeepsSchedule, c.exitDelayKeepsSchedule, false);
    Locked([&] {
      door_.SetArmed(c.armed);
      door_.SetExitDelayRunning(c.exitDelay);
      door_.SetFirstPersonIn(c.firstPersonIn);
    });
    Recompute();
    EXPECT_EQ(door_.IsUnlocked(), c.unlocked) << row;
    EXPECT_EQ(door_.IsScheduleSuppressed(), !c.unlocked) << row;
    EXPECT_TRUE(door_.IsHeldBySchedule()) << row;
    EXPECT_EQ(LastLockMode(), c.unlocked ? kLockReleased : kLockEnergised) << row;
  }
}

// Armed before the schedule starts, the door stays locked through its start until disarmed.
TEST_F(DoorScheduleTest, AScheduleStartingOnAnArmedDoorWaitsForTheDisarm) {
  Locked([&] { door_.SetArmed(true); });
  Recompute();
  At(8, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_TRUE(door_.IsScheduleSuppressed());
  Locked([&] { door_.SetArmed(false); });
  Recompute();
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_EQ(door_.UnlockElement(), kDay);
}

// "Unlock the schedule after a valid access only": each locking by the schedule waits for the
// first person again.
TEST_F(DoorScheduleTest, AfterAValidAccessOnlyEachDayWaitsForTheFirstPerson) {
  rig_.SetDoorByte(0, kAfterAccessOnly, 1, true);
  EXPECT_TRUE(door_.IsFirstPersonIn());
  At(8, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  // The access decision clears the flag for the first granted card.
  Locked([&] { door_.SetFirstPersonIn(false); });
  Recompute();
  EXPECT_TRUE(door_.IsUnlocked());
  // A record applied while the schedule holds the door keeps the flag as it is.
  rig_.SetDoorByte(0, kAfterAccessOnly, 1, true);
  EXPECT_FALSE(door_.IsFirstPersonIn());
  EXPECT_TRUE(door_.IsUnlocked());
  At(17, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_TRUE(door_.IsFirstPersonIn());
  At(8, 0, 2);
  EXPECT_FALSE(door_.IsUnlocked());
  // Without the rule the flag goes with the next record applied.
  At(7, 0, 3);
  rig_.SetDoorByte(0, kAfterAccessOnly, 0, true);
  EXPECT_FALSE(door_.IsFirstPersonIn());
  At(8, 0, 3);
  EXPECT_TRUE(door_.IsUnlocked());
}

TEST_F(DoorScheduleTest, TheGracePeriodLooksAheadToTheScheduleStartAcrossMidnight) {
  struct Case {
    u8 schedule;
    u8 grace;
    u16 hour;
    u16 minute;
    bool near;
  };
  const Case cases[] = {
      {kDay, 10, 7, 51, true},    {kDay, 10, 7, 49, false},  {kDay, 10, 7, 50, true},
      {kDay, 10, 8, 0, false},    {kDay, 10, 16, 55, false}, {kDay, 0, 7, 59, false},
      {kNight, 10, 23, 56, true}, {kNight, 10, 23, 54, false}, {kNight, 10, 0, 0, true},
      {0, 10, 23, 56, false},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(0, kUnlockSchedule, {c.schedule});
    rig_.SetDoorBytes(0, kGrace, {c.grace});
    At(c.hour, c.minute);
    bool near = false;
    Locked([&] { near = door_.IsUnlockScheduleNear(); });
    EXPECT_EQ(near, c.near) << int(c.schedule) << " grace " << int(c.grace) << " at " << c.hour << ":" << c.minute;
  }
}

// The schedule takes the door over from a running access; its end also ends an operator's hold.
TEST_F(DoorScheduleTest, TheScheduleEndsTheAccessHoldAndItsEndTheOperatorHold) {
  Locked([&] { door_.SetAccessUnlock(1, 20, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {}); });
  ASSERT_TRUE(door_.IsHeldByAccess());
  rig_.Forget();
  At(8, 0);
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_FALSE(door_.IsHeldByAccess());
  EXPECT_EQ(door_.Countdown(CDoor::kSlotAccess), 0);
  EXPECT_EQ(door_.UnlockElement(), kDay);
  rig_.Tick(0, 30);
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_TRUE(rig_.DoorEvents(0).empty());
  Locked([&] { door_.SetManualUnlock(1, CDoor::kNoFloorGroup); });
  EXPECT_TRUE(door_.IsHeldByOperator());
  rig_.Forget();
  At(17, 0);
  EXPECT_FALSE(door_.IsHeldByOperator());
  EXPECT_FALSE(door_.IsUnlocked());
  EXPECT_EQ(States(), (std::vector<std::pair<u16, u32>>{{0x04, 0}}));
}

// A host command sets the schedule's hold by hand; the next change of the schedule rules again.
TEST_F(DoorScheduleTest, TheHostsScheduleUnlockHoldsUntilTheScheduleNextChanges) {
  Locked([&] { door_.SetScheduleUnlock(1, CDoor::kNoFloorGroup, 9); });
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_EQ(door_.UnlockElement(), 9);
  At(8, 0);
  EXPECT_TRUE(door_.IsUnlocked());
  EXPECT_EQ(door_.UnlockElement(), kDay);
  Locked([&] { door_.SetScheduleUnlock(0, CDoor::kNoFloorGroup, 0); });
  EXPECT_FALSE(door_.IsUnlocked());
  At(17, 0);
  EXPECT_FALSE(door_.IsUnlocked());
  At(8, 0, 2);
  EXPECT_TRUE(door_.IsUnlocked());
}

}  // namespace
