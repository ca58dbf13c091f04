/*
 * Callers pass in the present time, so no clock is read here; setting while running, or starting,
 * computes the deadline afresh from that time.
 */
#include "board/WatchdogDeadline.h"

namespace board {

void WatchdogDeadline::Boot(u32 defaultTimeoutMs) {
  running_ = false;
  timeoutMs_ = defaultTimeoutMs;
}

void WatchdogDeadline::Set(u32 ms, i64 nowNs) {
  timeoutMs_ = ms;
  if (running_) deadlineNs_ = nowNs + BoardMsToHostNs(ms);
}

void WatchdogDeadline::Start(i64 nowNs) {
  running_ = true;
  deadlineNs_ = nowNs + BoardMsToHostNs(timeoutMs_);
}

u64 WatchdogDeadline::LeftBoardMs(i64 nowNs) const {
  if (!running_ || nowNs >= deadlineNs_) return 0;
  return u64(double(deadlineNs_ - nowNs) * speed_ / 1e6);
}

int WatchdogDeadline::HostMsUntil(i64 nowNs, int cap) const {
  if (!running_) return cap;
  const i64 left = deadlineNs_ - nowNs;
  // Adds 1 so a wait doesn't end early: 1,500,000 ns left gives 2 ms.
  const i64 ms = left <= 0 ? 0 : left / 1'000'000 + 1;
  return ms < cap ? int(ms) : cap;
}

}  // namespace board
