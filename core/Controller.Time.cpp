// CController: time of day, holiday state and the schedule queries.
#include "core/Controller.h"
#include "core/RelaxedBytes.h"

namespace {

constexpr i64 kDayMs = 24 * 60 * 60 * 1000;
constexpr u8 kDayOfWeekBits = 0x7F;

u32 MinuteOfDay(u8 hour, u8 minute) { return u32(hour) * 60 + minute; }

}  // namespace

void CController::UpdateTimeOfDay() {
  const platform::SystemTime now = platform::LocalTime();
  hour_ = u8(now.hour);
  minute_ = u8(now.minute);
  // The holiday bit belongs to UpdateHolidayState, which may run at the same time.
  const u8 dayBit = u8(1u << (now.dayOfWeek % 7));
  // A failed exchange reloads bits, so the new value is built again from what is there now. Day 3
  // replaces bits 0 to 6 with 0x08 and carries bit 7 over.
  u8 bits = dayBits_.load();
  while (!dayBits_.compare_exchange_weak(bits, u8((bits & ~kDayOfWeekBits) | dayBit))) {
  }
}

void CController::UpdateHolidayState() {
  const u8 types = HolidayTypesOn(platform::LocalTime());
  // The types go in before the bit is set. GetScheduleSecondsLeft loads them in the opposite
  // order, so a bit it finds newly set comes with types already stored.
  holidayTypes_ = types;
  if (types != 0) {
    dayBits_.fetch_or(kDayHoliday);
  } else {
    dayBits_.fetch_and(u8(~kDayHoliday));
  }
}

u8 CController::GetTomorrowHolidayType() const {
  const i64 now = platform::SystemTimeToMs(platform::LocalTime());
  return HolidayTypesOn(platform::MsToSystemTime(now + kDayMs));
}

bool CController::IsScheduleActive(u32 number) const {
  // Schedule 1 is active whatever its record holds; 0 and numbers past the table never are.
  if (number == 1) return true;
  if (number == 0 || number >= kScheduleRecords) return false;
  return LoadByteRelaxed(&schedules_[number].active) != 0;
}

bool CController::IntervalApplies(u32 schedule, u32 interval, u8 dayBits, u8 holidayTypes) const {
  if (schedule >= kScheduleRecords || interval >= ScheduleRecord::kIntervals) return false;
  const ScheduleInterval& entry = schedules_[schedule].intervals[interval];
  // On a holiday the weekday masks do not count: without a matching holiday type the interval does
  // not apply, even on its own weekday.
  if (dayBits & kDayHoliday) return (entry.holidayMask & holidayTypes) != 0;
  return (entry.dayMask & dayBits) != 0;
}

u32 CController::GetScheduleSecondsLeft(u32 schedule) const {
  if (schedule >= kScheduleRecords) return 0;
  const platform::SystemTime now = platform::LocalTime();
  const u32 minute = MinuteOfDay(u8(now.hour), u8(now.minute));
  const u8 dayBits = dayBits_.load();
  const u8 holidayTypes = holidayTypes_.load();
  for (u32 i = 0; i < ScheduleRecord::kIntervals; ++i) {
    if (!IntervalApplies(schedule, i, dayBits, holidayTypes)) continue;
    const ScheduleInterval& entry = schedules_[schedule].intervals[i];
    const u32 start = MinuteOfDay(entry.startHour, entry.startMinute);
    const u32 end = MinuteOfDay(entry.endHour, entry.endMinute);
    if (start > minute || minute >= end) continue;
    const u32 second = minute * 60 + now.second;
    // The first applying interval that holds the current minute decides. At 16:59:30 with an end
    // of 17:00 the result is 61200 - 61170 + 1 = 31.
    return end * 60 <= second ? 0 : end * 60 - second + 1;
  }
  return 0;
}

void CController::SetScheduleActive(u32 schedule, u8 active) {
  if (schedule >= kScheduleRecords) return;
  StoreBytesRelaxed(&schedules_[schedule].active, &active, 1);
}

// Records in table order; the last one for the date decides, even when its types are 0.
u8 CController::HolidayTypesOn(const platform::SystemTime& date) const {
  u8 types = 0;
  for (const HolidayRecord& holiday : holidays_) {
    if (holiday.month != date.month || holiday.day != date.day) continue;
    // Record years count from 2000, so 25 matches 2025. In other years only types also set in
    // recurrence remain: types 3 with recurrence 1 give 1.
    const bool thisYear = i32(holiday.year) == i32(date.year) - 2000;
    types = thisYear ? holiday.types : u8(holiday.types & holiday.recurrence);
  }
  return types;
}
