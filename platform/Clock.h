#pragma once
// The board's clock: board time runs from an anchor (a board time at a host monotonic
// instant), `speed` times as fast as the host's; the tick counts board milliseconds since the boot.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/Types.h"

namespace platform {

class Clock {
 public:
  struct Anchor {
    i64 boardMs = 0;  // board local time, ms since 1970-01-01 (the board has no zones)
    i64 monoNs = 0;   // host CLOCK_MONOTONIC at that board time
  };

  // The board clock's range, 1980-01-01 to the end of 2099 (the clock chip keeps two digits
  // of the year): a board time outside it is never taken from a file or set.
  static constexpr i64 kFirstMs = 315'532'800'000;
  static constexpr i64 kEndMs = 4'102'444'800'000;
  static bool InRange(i64 boardMs) { return boardMs >= kFirstMs && boardMs < kEndMs; }

  // The anchor of the board time that the state file's offset gives now; false with the
  // reason when the file holds no number or a time outside the range.
  static bool LoadAnchor(const std::filesystem::path& stateFile, Anchor* anchor, std::string* problem);

  // stateFile: the board's `state/clock` (ms offset from host UTC), rewritten when the time
  // is set and re-read when another process of the board changed it; empty for none. The
  // offset holds at the file's modification time, a whole host UTC millisecond: at speeds
  // other than 1 the offset grows as the board runs, so a reader needs that instant.
  Clock(double speed, u32 tickStart, i64 bootMonoNs, Anchor anchor,
        std::filesystem::path stateFile = {});

  double Speed() const { return speed_; }
  u32 TickStart() const { return tickStart_; }
  i64 BootMonoNs() const { return bootMonoNs_; }

  // Board local time now, in ms since 1970-01-01.
  i64 NowMs();
  // Moves the board's time to boardMs and records it in the state file; false for a time
  // outside the range.
  bool SetNowMs(i64 boardMs);
  // tick_start + board ms since the boot, wrapping at 32 bits.
  u32 Tick() const;
  // The host duration of boardMs board milliseconds.
  std::chrono::nanoseconds HostDuration(u64 boardMs) const;
  // Writes the present offset to the state file (the supervisor does this once a second at
  // speeds other than 1, so a restart continues from the board's own time).
  bool SaveOffset();
  Anchor CurrentAnchor();

  static i64 MonoNs();
  static i64 HostUtcMs();
  // The offset from host UTC that makes a new board start at the host's local time.
  static i64 HostLocalOffsetMs();

 private:
  void ReloadIfChanged();  // called with mutex_ held
  bool WriteState(const Anchor& anchor);  // called with mutex_ held

  const double speed_;
  const u32 tickStart_;
  const i64 bootMonoNs_;
  std::filesystem::path stateFile_;
  std::mutex mutex_;
  Anchor anchor_;
  i64 lastCheckMonoNs_ = 0;
  // The state file's content as last read or written: a new pair is another process's news.
  i64 seenModifiedMs_ = 0;
  i64 seenOffset_ = 0;
};

}  // namespace platform
