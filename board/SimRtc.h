#pragma once
// "IIC1:": the DS1307-compatible clock chip at 0xD0. Registers 0..6 are the board's local
// time in BCD (24-hour clock, day of week 1 = Sunday, year - 2000 modulo 100), register 7 its
// control register; each may be overridden with a raw byte. Shared opens.
#include <array>
#include <memory>

#include "board/BoardConditions.h"
#include "board/SimDevice.h"

namespace board {

class SimRtc : public SimDevice {
 public:
  static constexpr const char16_t* kName = u"IIC1:";

  explicit SimRtc(std::shared_ptr<BoardConditions> conditions) : SimDevice(false), conditions_(std::move(conditions)) {}

  std::array<u8, 8> Registers() const;
  void SetOverride(u8 reg, int value);  // -1 back to the clock
  void SetFailingReads(bool failing);

 protected:
  u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  std::shared_ptr<BoardConditions> conditions_;
  bool failingReads_ = false;
};

}  // namespace board
