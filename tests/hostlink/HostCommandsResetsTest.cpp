// The host's table clears on the real doors, schedules, holidays and action definitions:
// what derives its state from a cleared table follows it, and the host's start-up
// acknowledgement never runs a minute's one-time actions twice.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/ActionDefs.h"
#include "access/Door.h"
#include "access/DoorFloors.h"
#include "access/Relay.h"
#include "core/TableFiles.h"
#include "platform/Time.h"
#include "tests/access/ActionDefsTesting.h"
#include "tests/hostlink/HostBench.h"

namespace {

using actiontest::At;
using actiontest::Timed;
using actiontest::When;

constexpr u8 kEveryDay = 0x7F;
constexpr u8 kLockOutputOfDoor0 = 1;
constexpr u8 kLockReleased = 3;
constexpr u8 kLockEnergised = 1;

void Locked(HostBench& bench, const std::function<void()>& run) {
  CController::WorkLockGuard work(bench.Controller());
  run();
}

void DecideLocally(HostBench& bench) {
  Locked(bench, [&] {
    ControllerRecord record = bench.Controller().GetControllerRecord();
    record.decisionMode = 1;
    bench.Controller().SetControllerRecord(record, false);
  });
}

ScheduleRecord Interval(u8 startHour, u8 endHour) {
  ScheduleRecord record{};
  record.intervals[0] = {startHour, 0, endHour, 0, kEveryDay, 0};
  return record;
}

// The board's clock, the controller's time of day and every schedule at it.
void SetClock(HostBench& bench, const platform::SystemTime& time) {
  platform::SetLocalTime(time);
  Locked(bench, [&] {
    bench.Controller().UpdateTimeOfDay();
    bench.Controller().UpdateHolidayState();
    bench.Controller().EvaluateAllSchedules();
  });
  bench.AwaitIdle();
}

// The mode of the last request the monitor saw for a lock output; 0 when none came.
u8 LastLockMode(HostBench& bench, u8 output) {
  u8 last = 0;
  for (const std::string& line : bench.Rig().Sim().Icm().OutputHistory()) {
    std::istringstream words(line);  // "TICK OUTPUT MODE"
    unsigned tick = 0, number = 0, mode = 0;
    if (words >> tick >> number >> mode && number == output) last = u8(mode);
  }
  return last;
}

std::vector<u16> CodesOf(HostBench& bench, std::initializer_list<u16> codes) {
  bench.AwaitIdle();
  std::vector<u16> seen;
  for (const ControllerMessage& message : bench.Messages().Messages())
    for (u16 code : codes)
      if (message.code == code) seen.push_back(code);
  return seen;
}

// A door held unlocked by its schedule relocks when the host clears the schedules, and a
// schedule sent afresh that is off now keeps it locked.
TEST(HostCommandsResets, ClearedSchedulesRelockADoorTheyHeldOpen) {
  HostBench bench;
  bench.TakeFirstReport();
  DecideLocally(bench);
  SetClock(bench, At(2026, 12, 27, 10, 15));
  Locked(bench, [&] { ASSERT_TRUE(bench.Controller().SetSchedule(2, Interval(8, 17))); });
  Locked(bench, [] {
    DoorRecord record = Door(0)->Fields();
    record.unlockSchedule = 2;
    Door(0)->SetRecord(record, true);
  });
  bench.AwaitIdle();
  ASSERT_TRUE(bench.Controller().IsScheduleActive(2));
  ASSERT_EQ(LastLockMode(bench, kLockOutputOfDoor0), kLockReleased);

  bench.Messages().Clear();
  EXPECT_EQ(bench.Send({62, 5}), "06");
  EXPECT_EQ(CodesOf(bench, {kMsgNewDate, kMsgSchedulesChanged}), (std::vector<u16>{kMsgNewDate, kMsgSchedulesChanged}));
  EXPECT_FALSE(bench.Controller().IsScheduleActive(2));
  EXPECT_EQ(LastLockMode(bench, kLockOutputOfDoor0), kLockEnergised);

  const size_t requests = bench.Rig().Sim().Icm().OutputHistory().size();
  Locked(bench, [&] { ASSERT_TRUE(bench.Controller().SetSchedule(2, Interval(20, 21))); });
  bench.AwaitIdle();
  EXPECT_FALSE(bench.Controller().IsScheduleActive(2));
  EXPECT_EQ(bench.Rig().Sim().Icm().OutputHistory().size(), requests);
  EXPECT_EQ(LastLockMode(bench, kLockOutputOfDoor0), kLockEnergised);
}

// Today stops being a holiday when the host clears the holidays, not at midnight.
TEST(HostCommandsResets, ClearedHolidaysEndTodaysHoliday) {
  HostBench bench;
  bench.TakeFirstReport();
  Locked(bench, [&] { SetHolidayRecords(bench.Controller(), {{26, 12, 27, 0x01, 0}}); });
  SetClock(bench, At(2026, 12, 27, 10, 15));
  ASSERT_NE(bench.Controller().DayBits() & CController::kDayHoliday, 0);
  bench.Messages().Clear();
  EXPECT_EQ(bench.Send({62, 9}), "06");
  EXPECT_EQ(CodesOf(bench, {kMsgNewDate}), std::vector<u16>{kMsgNewDate});
  EXPECT_EQ(bench.Controller().DayBits() & CController::kDayHoliday, 0);
  EXPECT_EQ(bench.Controller().HolidayTypes(), 0);
}

// The cab of door 2 takes its schedule floors from floor group 5 (building floors 1 and 3,
// cab floors 0 and 2) while schedule 9 runs; once the host clears the floor groups the cab
// has no schedule floors left.
TEST(HostCommandsResets, ClearedFloorGroupsLeaveTheCabsScheduleFloors) {
  constexpr u16 kCab = 2;
  constexpr u8 kGroup = 5;
  constexpr u8 kFloorSchedule = 9;
  HostBench bench;
  bench.TakeFirstReport();
  DecideLocally(bench);
  Locked(bench, [&] {
    const std::span<u8> groups = bench.Controller().HeldTable(kTableFloorGroups);
    groups[kGroup * kGroupBytes + 0] = 1;
    groups[kGroup * kGroupBytes + 2] = 1;
    DoorRecord record = Door(kCab)->Fields();
    record.hostBlock[0] = 1;
    record.hostBlock[1] = 2;
    record.hostBlock[2] = 3;
    record.floorUnlockSchedules[0][0] = kFloorSchedule;
    record.floorUnlockSchedules[0][1] = kGroup;
    record.hasFloors = 1;
    Door(kCab)->SetRecord(record, true);
    for (u32 n = 0; n < CDoor::kLockDevicePollDelay; ++n) Door(kCab)->TickTimers();
    bench.Controller().SetScheduleActive(kFloorSchedule, 1);
  });
  auto enabledFloors = [&] {
    u64 mask = 0;
    Locked(bench, [&] {
      CDoorFloors* floors = Door(kCab)->Floors();
      ASSERT_NE(floors, nullptr);
      for (u8 k = 0; k < CDoorFloors::kFloors; ++k) mask |= u64(floors->IsEnabled(k)) << k;
    });
    return mask;
  };
  bench.Controller().PostControllerMessage(kMsgFloorSchedules, 0, 0, 0);
  bench.AwaitIdle();
  ASSERT_EQ(enabledFloors(), 0x5u);

  bench.Messages().Clear();
  EXPECT_EQ(bench.Send({62, 8}), "06");
  EXPECT_EQ(CodesOf(bench, {kMsgFloorSchedules}), std::vector<u16>{kMsgFloorSchedules});
  EXPECT_EQ(enabledFloors(), 0u);
}

// A one-time toggle of relay 0 due at 10:15 and the ways the host's start-up acknowledgement
// (62/0) and the minute clock's message 27 meet in that minute. Schedule 2 is on all day and
// its state is made stale before each step: every 27 evaluates it again.
TEST(HostCommandsResets, TheMinutesOneTimeActionsRunOnce) {
  enum Step : u8 { kAcknowledge, kMinute };
  struct Move {
    u16 minute;
    u16 second;
    Step step;
  };
  struct Case {
    const char* name;
    std::vector<Move> moves;
    bool dueNextMinute;  // a second toggle due at 10:16
    size_t toggles;
  };
  const std::vector<Case> cases = {
      {"62/0 first in the program", {{15, 0, kAcknowledge}}, false, 1},
      {"62/0 twice in a minute", {{15, 0, kAcknowledge}, {15, 30, kAcknowledge}}, false, 1},
      {"62/0, then the clock's 27 of that minute", {{15, 1, kAcknowledge}, {15, 2, kMinute}}, false, 1},
      {"the clock's 27, then 62/0 in that minute", {{15, 0, kMinute}, {15, 40, kAcknowledge}}, false, 1},
      {"62/0 at second 59, then the next minute's 27", {{15, 59, kAcknowledge}, {16, 0, kMinute}}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostBench bench;
    bench.TakeFirstReport();
    DecideLocally(bench);
    SetClock(bench, At(2026, 12, 27, 10, 14, 50));
    Locked(bench, [&] {
      Relay(0)->SetConfig({1, 0, 0, 0, 0}, 0);
      ASSERT_TRUE(bench.Controller().SetSchedule(2, Interval(0, 23)));
      ASSERT_TRUE(ActionDefs()->SetRecord(Timed(When(2026, 12, 27, 10, 15), CActionDefs::kToggleRelay, 0), 0, false));
      if (c.dueNextMinute) {
        ASSERT_TRUE(ActionDefs()->SetRecord(Timed(When(2026, 12, 27, 10, 16), CActionDefs::kToggleRelay, 0), 1, false));
      }
    });
    bench.AwaitIdle();
    for (const Move& move : c.moves) {
      platform::SetLocalTime(At(2026, 12, 27, 10, move.minute, move.second));
      Locked(bench, [&] { bench.Controller().SetScheduleActive(2, 0); });
      if (move.step == kAcknowledge) {
        EXPECT_EQ(bench.Send({62, 0}), "06");
      } else {
        bench.Controller().PostControllerMessage(kMsgNewMinute, 0, 0, 0);
      }
      bench.AwaitIdle();
      EXPECT_TRUE(bench.Controller().IsScheduleActive(2)) << "minute " << move.minute << " second " << move.second;
    }
    size_t toggles = 0;
    for (const EventRecord& event : bench.Rig().EventsOfClass(17))
      toggles += event.Source() == 0 && event.Word1() == CActionDefs::kRelayReason;
    EXPECT_EQ(toggles, c.toggles);
  }
}

}  // namespace
