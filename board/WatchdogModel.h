#pragma once
// The board's hardware watchdog "WDM1:". Its deadline is kept by the supervisor, so that a
// program that hangs or dies is still reset: set-time-out, start and stop go there over the
// channel, and the call returns once the message is written.
#include "board/SingleOpenDevice.h"

namespace board {

class WatchdogModel : public SingleOpenDevice {
 public:
  static constexpr const char16_t* kName = u"WDM1:";
  static constexpr u32 kCodeSetTimeout = 1;  // in: u32 ms; when running, deadline := now + ms
  static constexpr u32 kCodeStart = 2;       // deadline := now + the stored time-out
  static constexpr u32 kCodeStop = 3;
  static constexpr u32 kCodeStatus = 5;      // out: u32, the low byte this boot's reset cause

  WatchdogModel() : SingleOpenDevice("watchdog") {}

  // 87 for a buffer shorter than 4 bytes, 50 for any other code.
  u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  // The cause the supervisor wrote into state/ before this boot's launch.
  static u32 ResetCause();
};

}  // namespace board
