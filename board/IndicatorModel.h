#pragma once
// The board's status indicator "VLM1:": every pattern and value goes to the supervisor,
// which keeps the last of each and a history, readable after the program is gone.
#include "board/SingleOpenDevice.h"

namespace board {

class IndicatorModel : public SingleOpenDevice {
 public:
  static constexpr const char16_t* kName = u"VLM1:";
  static constexpr u32 kCodePattern = 1;  // in: 1 to 32 u32 words (bit 31 on, low bits ms)
  static constexpr u32 kCodeValue = 2;    // in: u32
  static constexpr u32 kMaxPatternBytes = 128;

  IndicatorModel() : SingleOpenDevice("indicator") {}

  // Sends "indicator pattern W..." (8 hex digits a word) or "indicator value N"; 87 for an
  // input of the wrong length, 50 for any other code.
  u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;
};

}  // namespace board
