#pragma once
// The board's clock chip, a DS1307-compatible device at I2C address 0xD0 behind "IIC1:":
// its 8 registers read, and its control register written. The range check of what it reads
// is the status supervision's (CControllerStatus::RegistersValid).
#include "core/ControllerParts.h"
#include "platform/Driver.h"
#include "platform/Types.h"

class CRtcI2c : public IRtcChip {
 public:
  static constexpr u32 kOpenTries = 5;
  static constexpr u32 kOpenRetryMs = 100;

  CRtcI2c();  // up to 5 tries 100 ms apart
  ~CRtcI2c() override;
  CRtcI2c(const CRtcI2c&) = delete;
  CRtcI2c& operator=(const CRtcI2c&) = delete;

  u8 IsOpen() const override { return open_; }
  u8 ReadRegisters(u8* buffer) override;  // 8 bytes
  u8 WriteControl(u8 value) override;
  void Close();

 private:
  u8 Request(u32 code, u8 reg, u8 count, u8* data);

  u8 open_ = 0;
  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
};
