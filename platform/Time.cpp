/*
 * Supplies local time, ticks, sleeps and wait deadlines from one process-wide clock pointer, and
 * falls back to the host's clocks while that pointer is null. Calendar work goes through
 * milliseconds since 1970-01-01: LocalTime splits the clock's count into fields, and SetLocalTime
 * checks the fields and joins them again before it moves the clock. The pointer is atomic but not
 * owned here, so an installed clock must outlive its use.
 */
#include "platform/Time.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Errors.h"

namespace platform {

namespace {

std::atomic<Clock*> g_clock{nullptr};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
i64 DaysFromCivil(i64 y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + i64(doe) - 719468;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

i64 NowMs() {
  Clock* clock = g_clock.load();
  if (clock) return clock->NowMs();
  return Clock::HostUtcMs() + Clock::HostLocalOffsetMs();
}

}  // namespace

Clock* CurrentClock() { return g_clock.load(); }
void SetCurrentClock(Clock* clock) { g_clock.store(clock); }

bool IsValidSystemTime(const SystemTime& t) {
  if (t.year < 1601 || t.year > 30827) return false;
  // The month is checked before the day because DaysInMonth uses it as a table index.
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

i64 SystemTimeToMs(const SystemTime& t) {
  i64 days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60'000 + i64(t.second) * 1000 + t.milliseconds;
}

// A time outside the years a system time holds is taken at the nearer end, so no field wraps.
SystemTime MsToSystemTime(i64 ms) {
  static const i64 first = SystemTimeToMs(SystemTime{1601, 1, 0, 1, 0, 0, 0, 0});
  static const i64 last = SystemTimeToMs(SystemTime{30827, 12, 0, 31, 23, 59, 59, 999});
  ms = std::clamp(ms, first, last);
  // Rounds down before 1970 too: -1 ms gives day -1 and rest 86,399,999, the last millisecond of
  // 1969-12-31, so the time fields below never come out negative.
  i64 days = ms >= 0 ? ms / 86'400'000 : -((-ms + 86'399'999) / 86'400'000);
  i64 rest = ms - days * 86'400'000;
  // civil_from_days
  i64 z = days + 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const i64 y = i64(yoe) + era * 400 + (m <= 2);
  SystemTime t{};
  t.year = u16(y);
  t.month = u16(m);
  t.day = u16(d);
  // days % 7 can be as low as -6, and adding 11 keeps the sum positive; day -1 gives 10 % 7 = 3, a
  // Wednesday.
  t.dayOfWeek = u16(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = u16(rest / 3'600'000);
  t.minute = u16(rest / 60'000 % 60);
  t.second = u16(rest / 1000 % 60);
  t.milliseconds = u16(rest % 1000);
  return t;
}

SystemTime LocalTime() { return MsToSystemTime(NowMs()); }

bool SetLocalTime(const SystemTime& time) {
  if (!IsValidSystemTime(time) || !Clock::InRange(SystemTimeToMs(time))) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  Clock* clock = g_clock.load();
  if (!clock) {  // no board: the host clock is never ours to set
    SetLastError(kErrorNotSupported);
    return false;
  }
  if (!clock->SetNowMs(SystemTimeToMs(time))) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

u32 TickCount() {
  Clock* clock = g_clock.load();
  if (clock) return clock->Tick();
  // Set by the first call made without a clock, so this count starts near 0; it wraps after 2^32
  // ms, about 49.7 days.
  static const i64 origin = Clock::MonoNs();
  return u32((Clock::MonoNs() - origin) / 1'000'000);
}

std::chrono::steady_clock::time_point WaitDeadline(u32 ms) {
  // kInfinite is answered first, since it would otherwise count as a finite 4,294,967,295 ms.
  if (ms == kInfinite) return std::chrono::steady_clock::time_point::max();
  Clock* clock = g_clock.load();
  auto duration = clock ? clock->HostDuration(ms) : std::chrono::nanoseconds(i64(ms) * 1'000'000);
  return std::chrono::steady_clock::now() + duration;
}

void Sleep(u32 ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == kInfinite) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_until(WaitDeadline(ms));
}

}  // namespace platform
