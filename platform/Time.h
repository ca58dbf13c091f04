#pragma once
// Board time: local time, the tick count, sleeps and wait time-outs all run on the board's
// clock (the current board's, or the host's without one).
#include <chrono>

#include "platform/Types.h"

namespace platform {

class Clock;

constexpr u32 kInfinite = 0xFFFFFFFF;

// The board's 16-byte system time.
struct SystemTime {
  u16 year;
  u16 month;      // 1..12
  u16 dayOfWeek;  // 0 Sunday .. 6
  u16 day;        // 1..31
  u16 hour;
  u16 minute;
  u16 second;
  u16 milliseconds;
};
static_assert(sizeof(SystemTime) == 16);

SystemTime LocalTime();
// Validates every field (87 and false when one is out of range, 31 February included, or
// the time is outside the board clock's years 1980..2099), then moves the board's clock; the host clock is never changed. dayOfWeek is ignored.
bool SetLocalTime(const SystemTime& time);
u32 TickCount();
// ms board milliseconds; 0 yields; kInfinite sleeps for ever.
void Sleep(u32 ms);

// The host instant at which a wait of ms board milliseconds started now ends
// (time_point::max() for kInfinite).
std::chrono::steady_clock::time_point WaitDeadline(u32 ms);

// Conversions between system times and ms since 1970-01-01; a time before 1601 or after
// 30827 converts to the nearer of those ends.
bool IsValidSystemTime(const SystemTime& time);
i64 SystemTimeToMs(const SystemTime& time);
SystemTime MsToSystemTime(i64 ms);

// The clock used by this process (the current board's, set by SetCurrentBoard, or one the
// supervisor installs); null means host time at speed 1.
Clock* CurrentClock();
void SetCurrentClock(Clock* clock);

}  // namespace platform
