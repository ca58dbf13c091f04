#include "board/SimRtc.h"

#include <cstring>

#include "devices/DeviceRequests.h"
#include "platform/Errors.h"
#include "platform/Time.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;
constexpr u32 kErrorGenFailure = 31;

u8 Bcd(u32 value) { return u8((value / 10) << 4 | value % 10); }

}  // namespace

std::array<u8, 8> SimRtc::Registers() const {
  const platform::SystemTime now = platform::LocalTime();
  const ConditionValues v = conditions_->Get();
  std::array<u8, 8> registers = {Bcd(now.second),
                                 Bcd(now.minute),
                                 Bcd(now.hour),
                                 Bcd(now.dayOfWeek + 1u),
                                 Bcd(now.day),
                                 Bcd(now.month),
                                 Bcd((now.year - 2000u) % 100u),
                                 v.rtcControl};
  for (int r = 0; r < 8; ++r)
    if (v.rtcOverride[r] >= 0) registers[r] = u8(v.rtcOverride[r]);
  return registers;
}

void SimRtc::SetOverride(u8 reg, int value) {
  if (reg >= 8) return;
  conditions_->Change([&](ConditionValues& v) { v.rtcOverride[reg] = value; });
}

void SimRtc::SetFailingReads(bool failing) {
  std::lock_guard lock(mutex_);
  failingReads_ = failing;
}

u32 SimRtc::Serve(u32 code, const void* in, u32 inSize, void* /*out*/, u32 /*outSize*/, u32* /*returned*/) {
  if (code != devices::kI2cRead && code != devices::kI2cWrite) return platform::kErrorNotSupported;
  if (!in || inSize < sizeof(devices::I2cRequest)) return kFail;
  devices::I2cRequest request;
  std::memcpy(&request, in, sizeof request);
  if (request.address != devices::kRtcAddress || !request.data || request.count == 0 ||
      request.reg + request.count > devices::kRtcRegisters)
    return kFail;
  if (code == devices::kI2cRead) {
    if (failingReads_) return kErrorGenFailure;
    const auto registers = Registers();
    std::memcpy(request.data, registers.data() + request.reg, request.count);
    return 0;
  }
  if (request.reg != devices::kRtcControlRegister || request.count != 1) return kFail;
  const u8 value = request.data[0];
  conditions_->Change([&](ConditionValues& v) { v.rtcControl = value; });
  return 0;
}

}  // namespace board
