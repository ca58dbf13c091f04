#pragma once
// The supervisor's side of the board's watchdog: running or stopped, the time-out in board
// ms, and the deadline in host monotonic time, converted with the board's speed.
#include "platform/Types.h"

namespace board {

class WatchdogDeadline {
 public:
  explicit WatchdogDeadline(double speed) : speed_(speed) {}

  // A boot: stopped, with the board's time-out of a start before any set.
  void Boot(u32 defaultTimeoutMs);
  // Stores the time-out; when running, the deadline moves to now + ms.
  void Set(u32 ms, i64 nowNs);
  // Running; the deadline moves to now + the stored time-out.
  void Start(i64 nowNs);
  void Stop() { running_ = false; }

  bool Running() const { return running_; }
  u32 TimeoutMs() const { return timeoutMs_; }
  bool Expired(i64 nowNs) const { return running_ && nowNs >= deadlineNs_; }
  // Board ms until the deadline (0 once passed); 0 when stopped.
  u64 LeftBoardMs(i64 nowNs) const;
  // Host ms until the deadline, at most cap; cap when stopped.
  int HostMsUntil(i64 nowNs, int cap) const;

 private:
  i64 BoardMsToHostNs(u64 boardMs) const { return i64(double(boardMs) * 1e6 / speed_); }

  const double speed_;
  bool running_ = false;
  u32 timeoutMs_ = 0;
  i64 deadlineNs_ = 0;
};

}  // namespace board
