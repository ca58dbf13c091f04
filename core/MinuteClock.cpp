/*
 * Sleeps until woken, then compares the local time with that of the previous pass and reports what
 * changed. The switch dates come from other callers under datesLock_, while lastPass_ is read and
 * written only by the passes once the clock is built.
 */
#include "core/MinuteClock.h"

#include "core/HoldLock.h"
#include "core/StopWaking.h"

namespace {

constexpr i64 kHourMs = 3600 * 1000;
constexpr u16 kSwitchHour = 2;
constexpr u16 kReportMinute = 47;

}  // namespace

CMinuteClock::CMinuteClock(ClockEventCallback callback)
    : CThreadBase(1, "Min"), callback_(callback), lastPass_(platform::LocalTime()) {
  Resume();
}

CMinuteClock::~CMinuteClock() {
  // The thread waits without a timeout, so it must be woken to notice the stop; the event is
  // closed only afterwards.
  StopWaking(*this, wake_);
  wake_.Close();
}

void CMinuteClock::Run() {
  while (!StopRequested()) {
    wake_.Wait(platform::kInfinite);
    if (StopRequested()) break;
    RunPass();
  }
}

void CMinuteClock::RunPass() {
  platform::SystemTime now = platform::LocalTime();
  auto report = [this](u32 kind) {
    if (callback_) callback_(kind);
  };
  // Skipped minutes are not made up: from 10:46 to 10:48 gives one kNewMinute and no kMinute47.
  if (now.hour != lastPass_.hour || now.minute != lastPass_.minute) {
    // Done before the other reports because it may change now: a set-forward turns 02:00 into
    // 03:00, and lastPass_ then keeps 03:00.
    if (now.hour == kSwitchHour && now.minute == 0) {
      const u32 kind = CheckDaylightSaving(&now);
      if (kind != 0) report(kind);
    }
    report(kNewMinute);
    if (now.minute == kReportMinute) {
      report(kMinute47);
      if (now.hour == 5 || now.hour == 13 || now.hour == 19) report(kReportHour);
    }
  }
  if (now.day != lastPass_.day || now.month != lastPass_.month || now.year != lastPass_.year) report(kNewDate);
  lastPass_ = now;
}

void CMinuteClock::SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay) {
  HoldLock hold(datesLock_);
  back_ = SwitchDate{};
  forward_ = SwitchDate{};
  if (backMonth != 0 && backDay != 0) back_ = SwitchDate{1, backMonth, backDay};
  if (forwardMonth != 0 && forwardDay != 0) forward_ = SwitchDate{1, forwardMonth, forwardDay};
}

// After a set-back the last pass is 01:00, so the minutes up to the next 02:00 come again;
// the used date is cleared, so that 02:00 passes quietly.
u32 CMinuteClock::CheckDaylightSaving(platform::SystemTime* now) {
  i64 shift = 0;
  u32 kind = 0;
  {
    HoldLock hold(datesLock_);
    if (IsToday(forward_, *now)) {
      forward_ = SwitchDate{};
      shift = kHourMs;
      kind = kClockSetForward;
    } else if (IsToday(back_, *now)) {
      back_ = SwitchDate{};
      shift = -kHourMs;
      kind = kClockSetBack;
    }
  }
  if (kind == 0) return 0;
  *now = platform::MsToSystemTime(platform::SystemTimeToMs(*now) + shift);
  platform::SetLocalTime(*now);
  return kind;
}

// The year is not compared; clearing a used date is what stops it from matching again.
bool CMinuteClock::IsToday(const SwitchDate& date, const platform::SystemTime& now) {
  return date.enabled && date.month == now.month && date.day == now.day;
}
