#include "core/TimerManager.h"

#include <limits>
#include <new>

#include "platform/Time.h"

CTimerManager::CTimerManager(void* context, TimerExpiryCallback callback, u32 period, u32 ticksPerUnit)
    : CThreadBase(1, "Tim"),
      context_(context),
      callback_(callback),
      tickMs_(ticksPerUnit == 0 ? 1 : period / ticksPerUnit),
      ticksPerUnit_(ticksPerUnit) {
  list1_ = new (std::nothrow) CDelayTimerList(context_, callback_);
  Resume();
}

CTimerManager::~CTimerManager() {
  Stop();
  stopEvent_.Set();
  StopAndJoin();
  delete list1_.exchange(nullptr);
  delete list2_.exchange(nullptr);
  delete clock_.exchange(nullptr);
  stopEvent_.Close();
}

// The tick sleeps on an event rather than in Sleep, so that deleting the service does not
// wait out a long period. Its deadlines follow the board's tick count, not the wake-ups: a
// thread that wakes late on a loaded board gives the missed ticks at once instead of
// stretching every second.
void CTimerManager::Run() {
  u32 next = platform::TickCount() + tickMs_;
  while (!StopRequested()) {
    const i32 left = i32(next - platform::TickCount());
    if (left > 0) {
      stopEvent_.Wait(u32(left));
      continue;
    }
    next += tickMs_;
    if (CDelayTimerList* list = list1_.load()) list->Wake();
    if (CDelayTimerList* list = list2_.load()) list->Wake();
    if (CMinuteClock* clock = clock_.load()) clock->Wake();
  }
}

bool CTimerManager::CreateSecondList(u8 type) {
  if (type != kTimerRelay || list2_.load()) return true;
  list2_ = new (std::nothrow) CDelayTimerList(context_, callback_);
  return list2_.load() != nullptr;
}

bool CTimerManager::StartClock(ClockEventCallback callback) {
  if (clock_.load()) return true;
  clock_ = new (std::nothrow) CMinuteClock(callback);
  return clock_.load() != nullptr;
}

bool CTimerManager::AddTimer(TimerRecord* record) {
  if (!record) return false;
  CDelayTimerList* list = List(record->type);
  if (!list) return false;
  TimerRecord ticks = *record;
  // A count too large for ticks waits as long as it can rather than wrapping to a short one.
  const u64 count = u64(record->count) * ticksPerUnit_;
  ticks.count = count > std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max() : u32(count);
  return list->AddTimer(ticks);
}

void CTimerManager::CancelTimer(u32 key, u8 type) {
  if (CDelayTimerList* list = List(type)) list->CancelTimer(key, type);
}

u32 CTimerManager::GetRemaining(u32 key, u8 type) {
  CDelayTimerList* list = List(type);
  if (!list || ticksPerUnit_ == 0) return 0;
  return list->GetRemaining(key, type) / ticksPerUnit_;
}

void CTimerManager::SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay) {
  if (CMinuteClock* clock = clock_.load()) clock->SetDstDates(backMonth, backDay, forwardMonth, forwardDay);
}

void CTimerManager::RunPass() {
  if (CDelayTimerList* list = list1_.load()) list->RunPass();
  if (CDelayTimerList* list = list2_.load()) list->RunPass();
  if (CMinuteClock* clock = clock_.load()) clock->RunPass();
}

CDelayTimerList* CTimerManager::List(u8 type) const {
  if (type == kTimerRelay) return list2_.load();
  return IsListType(type) ? list1_.load() : nullptr;
}
