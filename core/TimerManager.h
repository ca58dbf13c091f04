#pragma once
// The timer service: thread "Tim" ticks every period / ticksPerUnit ms and wakes the two
// timer lists and the minute clock, so that every timer and the clock advance once per
// tick without a thread of their own. Counts are filed in units (seconds for the
// controller, whose tick is half a second).
#include <atomic>

#include "core/ControllerParts.h"
#include "core/DelayTimerList.h"
#include "core/EventHandle.h"
#include "core/MinuteClock.h"
#include "core/ThreadBase.h"
#include "core/TimerRecord.h"
#include "platform/Types.h"

class CTimerManager : public CThreadBase, public ITimerManager {
 public:
  // Makes list 1 with (context, callback) and starts ticking.
  CTimerManager(void* context, TimerExpiryCallback callback, u32 period, u32 ticksPerUnit);
  // Ends the tick first, then deletes list 1, list 2 and the clock.
  ~CTimerManager() override;

  void Run() override;

  // For type 8 only: makes list 2 when it does not exist yet. True for every other type.
  bool CreateSecondList(u8 type) override;
  bool StartClock(ClockEventCallback callback) override;
  // Any thread, the work lock may be held. The caller's record is not changed.
  bool AddTimer(TimerRecord* record) override;
  void CancelTimer(u32 key, u8 type) override;
  u32 GetRemaining(u32 key, u8 type) override;
  void SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay) override;

  // One tick's work done on the calling thread instead of the lists' and clock's own: one
  // pass of each list and of the clock, for an owner that drives the service itself.
  void RunPass();

  u32 TickMs() const { return tickMs_; }
  CDelayTimerList* List(u8 type) const;
  CMinuteClock* Clock() const { return clock_.load(); }

 private:
  static bool IsListType(u8 type) { return type >= kTimerIpLink && type <= kTimerUnrouted; }

  void* context_;
  TimerExpiryCallback callback_;
  // Made after the tick started: "Tim" and the callers read them as they appear.
  std::atomic<CDelayTimerList*> list1_{nullptr};
  std::atomic<CDelayTimerList*> list2_{nullptr};
  std::atomic<CMinuteClock*> clock_{nullptr};
  const u32 tickMs_;
  const u32 ticksPerUnit_;
  CEventHandle stopEvent_;  // ends a tick's sleep early when the service goes
};
