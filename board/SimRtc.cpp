/*
 * Serves register reads and writes of a simulated clock chip. Time registers are computed from the
 * board's local time at each read, so nothing ticks or is stored here; the control byte and the
 * overrides live in the shared BoardConditions. Serve checks the request, then copies from the
 * array Registers builds or stores a new control byte.
 */
#include "board/SimRtc.h"

#include <cstring>

#include "board/RequestBytes.h"
#include "platform/Errors.h"
#include "platform/Time.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;

// The control codes of "IIC1:" and the clock chip on its bus.
constexpr u32 kCodeRead = 0x1E2008;
constexpr u32 kCodeWrite = 0x1E200C;
// The request: u8 device address, u8 first register, u8 count, 1 byte, the data pointer.
constexpr u32 kRequestDataAt = PointerFieldAfter(4);
constexpr u32 kRequestBytes = kRequestDataAt + kPointerBytes;
constexpr u8 kChipAddress = 0xD0;
constexpr u8 kRegisters = 8;
constexpr u8 kControlRegister = 7;

// Packs two decimal digits into one byte, so 59 becomes 5 << 4 | 9 = 0x59. The value must stay
// below 100.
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
  // Overrides are applied last and unconverted, so they can also hold bytes that are not valid
  // BCD. A negative entry means none.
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
  if (code != kCodeRead && code != kCodeWrite) return platform::kErrorNotSupported;
  if (!in || inSize < kRequestBytes) return kFail;
  const u8* request = static_cast<const u8*>(in);
  const u8 address = request[0], reg = request[1], count = request[2];
  u8* data = LoadPointer(in, kRequestDataAt);
  // The sum is computed as int and cannot wrap: register 7 with count 1 passes, with count 2 it
  // makes 9 and is refused.
  if (address != kChipAddress || !data || count == 0 || reg + count > kRegisters) return kFail;
  if (code == kCodeRead) {
    // Checked after validation, so a malformed request still gets the parameter error. Writes are
    // not affected.
    if (failingReads_) return platform::kErrorGenFailure;
    const auto registers = Registers();
    std::memcpy(data, registers.data() + reg, count);
    return 0;
  }
  // The time registers refuse writes; a client can change only the control byte.
  if (reg != kControlRegister || count != 1) return kFail;
  const u8 value = data[0];
  // An override of register 7 still wins on reads, though the written value is kept underneath.
  conditions_->Change([&](ConditionValues& v) { v.rtcControl = value; });
  return 0;
}

}  // namespace board
