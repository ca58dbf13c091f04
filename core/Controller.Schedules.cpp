// CController: evaluation of the schedules and the hand-over of their changes to the users.
#include <cstring>

#include "core/Controller.h"
#include "platform/Debug.h"

namespace {

constexpr u32 kMinutesPerDay = 24 * 60;
constexpr u32 kFirstConfiguredSchedule = 2;  // 0 is never and 1 always active
constexpr u8 kWeekdayBits = 0x7F;

u32 StartMinute(const ScheduleInterval& entry) { return u32(entry.startHour) * 60 + entry.startMinute; }
u32 EndMinute(const ScheduleInterval& entry) { return u32(entry.endHour) * 60 + entry.endMinute; }

// The day byte of tomorrow: the weekday bit one day on, Saturday wrapping to Sunday, and the
// holiday bit from tomorrow's types.
u8 TomorrowDayBits(u8 dayBits, u8 tomorrowTypes) {
  const u8 weekday = dayBits & kWeekdayBits;
  const u8 next = u8(((weekday << 1) | (weekday >> 6)) & kWeekdayBits);
  return tomorrowTypes != 0 ? u8(next | CController::kDayHoliday) : next;
}

}  // namespace

bool CController::EvaluateSchedule(u32 number, u32 minuteOfDay, u32 lookAhead) {
  if (number < kFirstConfiguredSchedule || number >= kScheduleRecords) return false;
  ScheduleRecord& record = schedules_[number];
  const u8 dayBits = DayBits();
  const u8 holidayTypes = HolidayTypes();

  if (lookAhead > 0) {
    // Intervals that run (end after start) and start after minute `after`, up to `last`.
    auto startsBetween = [&](u8 bits, u8 types, i64 after, i64 last) {
      for (u32 i = 0; i < ScheduleRecord::kIntervals; ++i) {
        const ScheduleInterval& entry = record.intervals[i];
        const i64 start = StartMinute(entry);
        if (EndMinute(entry) <= start || !IntervalApplies(number, i, bits, types)) continue;
        if (start > after && start <= last) return true;
      }
      return false;
    };
    const i64 last = i64(minuteOfDay) + lookAhead;
    if (startsBetween(dayBits, holidayTypes, minuteOfDay, last)) return true;
    if (last < kMinutesPerDay) return false;
    const u8 tomorrowTypes = GetTomorrowHolidayType();
    return startsBetween(TomorrowDayBits(dayBits, tomorrowTypes), tomorrowTypes, -1, last - kMinutesPerDay);
  }

  u8 active = 0;
  for (u32 i = 0; i < ScheduleRecord::kIntervals; ++i) {
    if (!IntervalApplies(number, i, dayBits, holidayTypes)) continue;
    const ScheduleInterval& entry = record.intervals[i];
    const u32 start = StartMinute(entry);
    const u32 end = EndMinute(entry);
    if (minuteOfDay >= start && end > minuteOfDay) {
      active = 1;
      break;
    }
    if (start == end && start == minuteOfDay) record.instant = 1;
  }
  if (active != (record.active != 0 ? 1 : 0) || record.instant != 0) {
    record.changed = 1;
    SetScheduleActive(number, active);
  }
  return record.changed != 0;
}

void CController::EvaluateAllSchedules() {
  const u32 minute = u32(Hour()) * 60 + Minute();
  bool changed = false;
  for (u32 number = kFirstConfiguredSchedule; number < kScheduleRecords; ++number) {
    changed |= EvaluateSchedule(number, minute, 0);
  }
  if (changed) PostControllerMessage(kMsgSchedulesChanged, 0, 0, 0);
}

bool CController::SetSchedule(u32 number, const ScheduleRecord& record) {
  AssertWorkLockHeld();
  if (number >= kScheduleRecords) {
    platform::DebugPrintf("CController::SetSchedule %u refused\r\n", number);
    return false;
  }
  std::memcpy(schedules_[number].intervals, record.intervals, sizeof record.intervals);
  if (EvaluateSchedule(number, u32(Hour()) * 60 + Minute(), 0)) PostControllerMessage(kMsgSchedulesChanged, 0, 0, 0);
  return true;
}

void CController::ApplyScheduleChanges() {
  for (u32 number = kFirstConfiguredSchedule; number < kScheduleRecords; ++number) {
    ScheduleRecord& record = schedules_[number];
    if (record.changed == 0) continue;
    const bool active = record.active != 0;
    const bool instant = record.instant != 0;
    record.changed = 0;
    record.instant = 0;

    if (active) OnScheduleOutputs(number);
    if (access_) access_->ResetAreasBySchedule(number, active || instant);
    for (auto& input : inputs_)
      if (input) input->OnScheduleChanged(number, active);
    for (auto& door : doors_)
      if (door) door->RefreshContactShunt();
    // While the host decides, it drives the doors and relays itself.
    if (!DecidesLocally()) continue;
    for (auto& door : doors_)
      if (door) door->UpdateScheduleUnlock(u8(number), instant);
    for (auto& relay : relays_)
      if (relay) relay->OnScheduleChange(number, active);
    for (auto& input : inputs_)
      if (input) input->RefreshDoorShunt();
    for (auto& relay : relays_)
      if (relay) relay->Reevaluate();
  }
}

// The AC-failure and tamper schedules take their status bit back when they start; message 30
// carries exactly the bit that was cleared.
void CController::OnScheduleOutputs(u32 number) {
  if (number == controllerRecord_.acFailureSchedule) PostStatusChange(ClearStatusBits(kStatusAcPower));
  if (number == controllerRecord_.tamperSchedule) PostStatusChange(ClearStatusBits(kStatusTamper));
}
