#pragma once
// The controller's 64-bit status word: lasting conditions (power, tamper, links, clock,
// restart cause, battery) as two halves that many threads write without a lock of their
// own. Every change is one atomic step that gives back the bits it changed, so that the
// writer reports exactly those (controller message 30) and nothing when none changed.
#include <atomic>

#include "platform/Types.h"

// Bits of either half: what changed, or what to change.
struct StatusBits {
  u32 low = 0;
  u32 high = 0;

  bool Any() const { return low != 0 || high != 0; }
  bool operator==(const StatusBits&) const = default;
};

// The named bits of the low half.
enum StatusBit : u32 {
  kStatusEventsOverflowed = 0x1,
  kStatusEventsWarning = 0x2,
  kStatusTamper = 0x4,
  kStatusLockPower = 0x8,
  kStatusBorelaLink = 0x10,
  kStatusMcuLink = 0x20,
  kStatusMcuInBootLoader = 0x40,
  kStatusModuleFailure = 0x80,
  kStatusAcPower = 0x100,
  kStatusDcPower = 0x200,
  kStatusPowerSupplyTrouble = 0x400,
  kStatusAuxPower = 0x800,
  kStatusReaderPower = 0x1000,
  kStatusReaderPowerControl = 0x2000,
  kStatusModulePower = 0x4000,
  kStatusHostOffline = 0x8000,
  kStatusSlaveLink = 0x10000,
  kStatusModuleLink = 0x20000,
  kStatusClockChip = 0x40000,
  kStatusUnused19 = 0x80000,
  kStatusNetworkNotReady = 0x100000,
  kStatusHostNotResolved = 0x200000,
  kStatusDefaultsLoaded = 0x400000,
  kStatusNetworkFactory = 0x800000,
  kStatusNetworkForcedStatic = 0x1000000,
  kStatusResetByPower = 0x2000000,
  kStatusResetByOperator = 0x4000000,
  kStatusResetByPushButton = 0x8000000,
  kStatusWarmReset = 0x10000000,
};

// The battery level, bits 29..31 of the low half taken as a number.
constexpr u32 kStatusBatteryShift = 29;
constexpr u32 kStatusBatteryMask = 0xE0000000;
// The one flag of the high half: the IP link is lost.
constexpr u32 kStatusHighIpLinkLost = 0x8;
// Cleared together, without a message 30, by the host's start-up acknowledge and the switch
// to web mode; the forced static network and the warm reset stay until the next start-up.
constexpr u32 kStatusAcknowledgedStartUpBits = kStatusDefaultsLoaded | kStatusNetworkFactory | kStatusResetByPower |
                                               kStatusResetByOperator | kStatusResetByPushButton;

class CStatusWord {
 public:
  u32 Low() const { return low_.load(); }
  u32 High() const { return high_.load(); }
  u8 BatteryLevel() const { return u8(Low() >> kStatusBatteryShift); }

  // Each returns the bits whose value it changed.
  StatusBits Set(u32 low, u32 high = 0);
  StatusBits Clear(u32 low, u32 high = 0);
  // The bits of mask in the low half take value's, the other bits kept.
  StatusBits ReplaceLow(u32 mask, u32 value);
  StatusBits SetBatteryLevel(u8 level) { return ReplaceLow(kStatusBatteryMask, u32(level) << kStatusBatteryShift); }

 private:
  std::atomic<u32> low_{0};
  std::atomic<u32> high_{0};
};
