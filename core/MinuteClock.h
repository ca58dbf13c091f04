#pragma once
// The minute clock, thread "Min": woken by the timer service's tick, it compares the local
// time with that of its last pass and reports each new minute, minute 47, each new date and
// the two daylight-saving switches through its callback.

#include "core/CountedCriticalSection.h"
#include "core/EventHandle.h"
#include "core/ThreadBase.h"
#include "core/TimerRecord.h"
#include "platform/Time.h"
#include "platform/Types.h"

class CMinuteClock : public CThreadBase {
 public:
  // Kinds handed to the callback.
  static constexpr u32 kNewMinute = 0;
  static constexpr u32 kReportHour = 1;  // minute 47 of hours 5, 13 and 19, after kMinute47
  static constexpr u32 kMinute47 = 2;
  static constexpr u32 kNewDate = 3;
  static constexpr u32 kClockSetBack = 5;
  static constexpr u32 kClockSetForward = 6;

  // The last pass starts as the local time now.
  explicit CMinuteClock(ClockEventCallback callback);
  ~CMinuteClock() override;

  void Run() override;

  void Wake() { wake_.Set(); }
  // One pass; the callback runs with no lock of the clock held.
  void RunPass();

  // Clears both switch dates, then enables each whose month and day are both non-zero.
  void SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay);
  // True once the clock is being deleted: a callback that waits for another lock gives up.
  bool IsStopping() const { return StopRequested(); }

 private:
  struct SwitchDate {
    u8 enabled = 0;
    u16 month = 0;
    u16 day = 0;
  };

  // At 02:00: moves *now and the board's clock by an hour on a switch date and returns
  // its kind, each date once; else 0.
  u32 CheckDaylightSaving(platform::SystemTime* now);
  static bool IsToday(const SwitchDate& date, const platform::SystemTime& now);

  CEventHandle wake_;
  ClockEventCallback callback_;
  platform::SystemTime lastPass_;  // the clock thread's, or the owner's that drives it
  CCountedCriticalSection datesLock_{LockRank::kDstDates, "daylight-saving dates"};
  SwitchDate back_;     // under datesLock_
  SwitchDate forward_;  // under datesLock_
};
