/*
 * Talks to the clock chip through the I2C driver: the constructor opens the driver with retries,
 * and both register calls go through Request, which turns a closed device or a driver failure into
 * 0.
 */
#include "devices/RtcI2c.h"

#include <cstring>

#include "devices/DeviceRequests.h"
#include "platform/Time.h"

CRtcI2c::CRtcI2c() {
  for (u32 i = 0; i < kOpenTries; ++i) {
    // The pause comes only before a retry, so five failed tries cost 400 ms.
    if (i > 0) platform::Sleep(kOpenRetryMs);
    device_ = platform::Driver::Open(devices::kI2cName, platform::FileAccess::ReadWrite,
                                     platform::Driver::kShareRead | platform::Driver::kShareWrite,
                                     platform::FileOpen::OpenExisting);
    if (device_ != platform::Driver::kInvalidHandle) break;
  }
  open_ = device_ != platform::Driver::kInvalidHandle;
}

CRtcI2c::~CRtcI2c() { Close(); }

u8 CRtcI2c::ReadRegisters(u8* buffer) {
  // The driver fills a local array, so the caller's 8 bytes stay untouched when the read fails.
  u8 registers[devices::kRtcRegisters] = {};
  if (!Request(devices::kI2cRead, 0, devices::kRtcRegisters, registers)) return 0;
  std::memcpy(buffer, registers, sizeof registers);
  return 1;
}

u8 CRtcI2c::WriteControl(u8 value) { return Request(devices::kI2cWrite, devices::kRtcControlRegister, 1, &value); }

void CRtcI2c::Close() {
  open_ = 0;
  if (device_ != platform::Driver::kInvalidHandle) platform::Driver::Close(device_);
  device_ = platform::Driver::kInvalidHandle;
}

u8 CRtcI2c::Request(u32 code, u8 reg, u8 count, u8* data) {
  if (!open_) return 0;
  devices::I2cRequest request{devices::kRtcAddress, reg, count, 0, data};
  return platform::Driver::IoControl(device_, code, &request, sizeof request, nullptr, 0, nullptr) ? 1 : 0;
}
