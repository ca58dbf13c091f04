// Time of day, the holiday state and the schedule queries, on the test board's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"

namespace {

// Holds the controller's work lock from construction to destruction, so each test body and its
// controller calls run with the lock taken. A test deriving from this fixture must not rely on
// another thread getting that lock before the test ends.
class CoreTimeOfDay : public ::testing::Test {
 public:
  CoreTimeOfDay() : controller_(harness_.Controller()) { controller_.LockWork(); }
  ~CoreTimeOfDay() override { controller_.UnlockWork(); }

  // The board's clock at the start of the given second.
  static void SetTime(u16 year, u16 month, u16 day, u16 hour = 12, u16 minute = 0, u16 second = 0) {
    // The 0 between month and day is passed for every date, yet the tests expect the right weekday
    // bit, so the weekday has to come from the date itself. A failed ASSERT here returns only from
    // SetTime; the calling test carries on.
    ASSERT_TRUE(platform::SetLocalTime(platform::SystemTime{year, month, 0, day, hour, minute, second, 0}));
  }
  void SetHolidays(const std::vector<HolidayRecord>& records) { SetHolidayRecords(controller_, records); }
  ScheduleRecord& Schedule(u32 n) { return ScheduleAt(controller_, n); }

  // Must stay declared before controller_: members are initialised in declaration order, and the
  // constructor gets the reference from harness_.Controller().
  ControllerHarness harness_;
  CController& controller_;
};

class CoreHolidays : public CoreTimeOfDay {};
class CoreSchedules : public CoreTimeOfDay {};

TEST_F(CoreTimeOfDay, HourMinuteAndTheDayBitKeepTheHolidayBit) {
  SetTime(2024, 5, 1, 13, 45);  // a Wednesday
  controller_.UpdateTimeOfDay();
  EXPECT_EQ(controller_.Hour(), 13);
  EXPECT_EQ(controller_.Minute(), 45);
  // Bit 0 is Sunday, so Wednesday is bit 3, value 8.
  EXPECT_EQ(controller_.DayBits(), 1 << 3);

  // A record holds the two-digit year, month, day, holiday type bits and the mask of types that
  // recur in other years.
  SetHolidays({{24, 5, 5, 0x02, 0}});
  SetTime(2024, 5, 5, 8, 0);  // a Sunday, and a holiday
  // The holiday state is set first on purpose: the UpdateTimeOfDay that follows rewrites the
  // weekday bits and must leave the holiday bit standing.
  controller_.UpdateHolidayState();
  controller_.UpdateTimeOfDay();
  EXPECT_EQ(controller_.DayBits(), CController::kDayHoliday | 1);
  SetTime(2024, 5, 6, 0, 0);
  controller_.UpdateTimeOfDay();
  EXPECT_EQ(controller_.DayBits(), CController::kDayHoliday | 2);  // until the new date's holiday state
  // No record matches 6 May, so this call drops both the holiday bit and the types, leaving
  // Monday's bit 1, value 2.
  controller_.UpdateHolidayState();
  EXPECT_EQ(controller_.DayBits(), 2);
  EXPECT_EQ(controller_.HolidayTypes(), 0);
}

struct HolidayCase {
  const char* name;
  std::vector<HolidayRecord> records;
  u16 year, month, day;
  u8 today;     // UpdateHolidayState
  u8 tomorrow;  // GetTomorrowHolidayType
};

TEST_F(CoreHolidays, CaseTable) {
  // The last record matching the date wins outright; types of earlier matches are not merged in.
  // In the record's own year all its types count, in another year only those also in the mask:
  // types 0x0F with mask 0x05 give 0x05 in 2020, and mask 0 gives nothing in 2012.
  const HolidayCase cases[] = {
      {"no records", {}, 2024, 6, 1, 0, 0},
      {"the later of two records decides", {{24, 7, 4, 0x01, 0}, {24, 7, 4, 0x06, 0}}, 2024, 7, 4, 0x06, 0},
      {"a later record with no types clears the day", {{24, 7, 4, 0x01, 0xFF}, {24, 7, 4, 0, 0}}, 2024, 7, 4, 0, 0},
      {"year 2011, mask 0, in 2011", {{11, 3, 10, 0x04, 0}}, 2011, 3, 10, 0x04, 0},
      {"year 2011, mask 0, in 2012", {{11, 3, 10, 0x04, 0}}, 2012, 3, 10, 0, 0},
      {"year 2011, mask 0xFF, in 2030", {{11, 3, 10, 0x04, 0xFF}}, 2030, 3, 10, 0x04, 0},
      {"another year keeps the recurring bits", {{11, 3, 10, 0x0F, 0x05}}, 2020, 3, 10, 0x05, 0},
      {"tomorrow across the year", {{25, 1, 1, 0x08, 0}}, 2024, 12, 31, 0, 0x08},
      {"tomorrow after 28 February 2023 is 1 March", {{23, 3, 1, 0x01, 0}, {23, 2, 29, 0x02, 0}}, 2023, 2, 28, 0,
       0x01},
      {"tomorrow after 28 February 2024 is 29 February", {{24, 3, 1, 0x01, 0}, {24, 2, 29, 0x02, 0}}, 2024, 2, 28, 0,
       0x02},
      {"tomorrow across a month", {{24, 5, 1, 0x10, 0}}, 2024, 4, 30, 0, 0x10},
  };
  for (const HolidayCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetHolidays(c.records);
    SetTime(c.year, c.month, c.day, 23, 0);
    controller_.UpdateHolidayState();
    EXPECT_EQ(controller_.HolidayTypes(), c.today);
    // The holiday bit follows the types: a matching record whose types come out as 0 leaves the
    // day an ordinary one.
    EXPECT_EQ((controller_.DayBits() & CController::kDayHoliday) != 0, c.today != 0);
    EXPECT_EQ(controller_.GetTomorrowHolidayType(), c.tomorrow);
  }
}

TEST_F(CoreSchedules, ScheduleNumbersOutsideTheTableHaveFixedStates) {
  // Even numbers are switched on and odd ones off, so an expected state that breaks this pattern
  // shows a number whose record is not consulted.
  for (u32 n = 0; n < kScheduleRecords; ++n) controller_.SetScheduleActive(n, n % 2 ? 0 : 1);
  Schedule(1).active = 0;
  struct ActiveCase {
    u32 number;
    bool active;
  };
  // Schedule 0 stays inactive although its record was set to 1, and schedule 1 stays active
  // although its record holds 0. From 2 to 127 the record decides; 128 and above are inactive.
  const ActiveCase cases[] = {{0, false},   {1, true},    {2, true},    {3, false},  {126, true},
                              {127, false}, {128, false}, {255, false}, {1000, false}};
  for (const ActiveCase& c : cases) EXPECT_EQ(controller_.IsScheduleActive(c.number), c.active) << c.number;
  // Any nonzero value counts as active, and it is stored as given rather than reduced to 1.
  controller_.SetScheduleActive(127, 2);
  EXPECT_TRUE(controller_.IsScheduleActive(127));
  EXPECT_EQ(Schedule(127).active, 2);
}

TEST_F(CoreSchedules, IntervalsApplyByDayOrOnHolidaysByType) {
  // 0x3E sets bits 1 to 5, with Sunday at bit 0.
  Schedule(5).intervals[3] = ScheduleInterval{8, 0, 17, 0, 0x3E, 0x04};  // Monday to Friday, holiday type 4
  struct IntervalCase {
    u32 schedule;
    u32 interval;
    u8 dayBits;
    u8 holidayTypes;
    bool applies;
  };
  // Without 0x80 in the day bits only the weekday mask counts, so 0x40 (Saturday) fails even with
  // type 0x04. With 0x80 only the types count: 0x81 with type 0x04 applies although Sunday is not
  // in 0x3E, while 0x82 fails with types 0x03, since 0x03 & 0x04 is 0, although Monday is. Numbers
  // out of range give false.
  const IntervalCase cases[] = {
      {5, 3, 0x02, 0, true},       {5, 3, 0x01, 0, false},      {5, 3, 0x40, 0x04, false},
      {5, 3, 0x82, 0, false},      {5, 3, 0x81, 0x04, true},    {5, 3, 0x82, 0x03, false},
      {5, 2, 0x02, 0, false},      {5, 20, 0x02, 0, false},     {128, 3, 0x02, 0, false},
      {0xFFFFFFFF, 0, 0xFF, 0xFF, false},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.schedule) + "/" + std::to_string(c.interval) + " day " + std::to_string(c.dayBits));
    EXPECT_EQ(controller_.IntervalApplies(c.schedule, c.interval, c.dayBits, c.holidayTypes), c.applies);
  }
}

TEST_F(CoreSchedules, SecondsLeftInTheRunningInterval) {
  Schedule(9).intervals[0] = ScheduleInterval{6, 0, 7, 0, 0x7F, 0};
  Schedule(9).intervals[1] = ScheduleInterval{12, 0, 12, 0, 0x7F, 0};  // start = end: never running
  Schedule(9).intervals[2] = ScheduleInterval{8, 0, 17, 0, 0x01, 0};   // Sundays only
  Schedule(9).intervals[3] = ScheduleInterval{8, 0, 17, 0, 0x7E, 0};
  Schedule(9).intervals[4] = ScheduleInterval{16, 0, 18, 0, 0x7F, 0};  // overlaps, comes later
  struct LeftCase {
    u32 schedule;
    u16 hour, minute, second;
    u32 left;
  };
  // The result is the seconds to the end plus one, taken from the first running interval in table
  // order. At 16:59:30 intervals 3 and 4 both run, and interval 3 gives 30 + 1 = 31. The end
  // itself is outside: at 17:00:00 interval 4 takes over with 3600 + 1 = 3601, and at 18:00:00
  // nothing runs, so 0.
  const LeftCase cases[] = {
      {9, 16, 59, 30, 31}, {9, 17, 0, 0, 3601}, {9, 8, 0, 0, 32401}, {9, 7, 59, 59, 0},
      {9, 12, 0, 0, 18001}, {9, 6, 59, 59, 2},  {9, 18, 0, 0, 0},    {128, 16, 59, 30, 0},
      {10, 16, 59, 30, 0},
  };
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.schedule) + " at " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                 std::to_string(c.second));
    SetTime(2024, 5, 1, c.hour, c.minute, c.second);  // a Wednesday
    // SetTime moves only the board's clock; this brings the controller's own hour, minute and day
    // bits up to date before the query.
    controller_.UpdateTimeOfDay();
    EXPECT_EQ(controller_.GetScheduleSecondsLeft(c.schedule), c.left);
  }
}

// Repeats the 17:00:00 boundary with no overlapping interval, which shows that the 3601 in the
// table above comes wholly from the interval ending at 18:00.
TEST_F(CoreSchedules, SecondsLeftEndsWithTheIntervalWithoutTheLaterOne) {
  Schedule(9).intervals[0] = ScheduleInterval{8, 0, 17, 0, 0x7F, 0};
  SetTime(2024, 5, 1, 17, 0, 0);
  controller_.UpdateTimeOfDay();
  EXPECT_EQ(controller_.GetScheduleSecondsLeft(9), 0u);
}

}  // namespace
