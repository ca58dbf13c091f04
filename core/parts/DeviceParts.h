#pragma once
// The on-board devices and the expansion modules, as core calls them.
// Controller-owned: entered on the controller thread or under its work lock, unless a
// method says otherwise.
#include <span>

#include "core/ControllerMessage.h"
#include "platform/Types.h"

// The on-board microcontroller link, as core calls it (g_McuLink). Any thread.
class IMcuLink {
 public:
  virtual ~IMcuLink() = default;
  virtual void DecodeInputWord(const ControllerMessage& message) = 0;
  virtual void SetPresent(u8 present) = 0;
  virtual u8 IsPresent() const = 0;
  virtual bool WaitReady() = 0;
  virtual void SetFailed(u8 failed) = 0;
  virtual bool HasFailed() const = 0;
  virtual void SetResetNotified(u8 notified) = 0;
  virtual bool ResetMcu() = 0;
  virtual bool WriteReaderConfig() = 0;
  // Input group 0 or 1 read and posted as message 1; 1 on success.
  virtual u8 ReadInputs(u8 group) = 0;
  // The firmware check at start: 0 failed, 1 reflashed, 2 up to date, 3 no valid image.
  virtual u8 GetUpdateResult() const = 0;
  // The 12-byte identity (force: also while not present), the 2-byte status, the readers'
  // supply; 1 on success.
  virtual u8 ReadInfo(u8* buffer, u8 force) = 0;
  virtual u8 ReadStatus(u8* buffer) = 0;
  virtual u8 SetReaderPower(bool on) = 0;
  // One persistent register of the microcontroller; false when it could not be reached.
  virtual bool AccessRegister(u8 reg, bool write, u8* value) = 0;
};

// The on-board monitor's client: the read of every input at start-up.
class IOnboardMonitor {
 public:
  virtual ~IOnboardMonitor() = default;
  virtual void ReadAll() = 0;
};

// The power monitor's client: the switch of the readers' supply; 1 on success.
class IPowerMonitor {
 public:
  virtual ~IPowerMonitor() = default;
  virtual u8 ReaderPowerOn() = 0;
  virtual u8 ReaderPowerOff() = 0;
};

// The clock chip's client; it opens its device when made. Registers: seconds, minutes,
// hours, day of week, date, month, year % 100 (each two BCD digits) and control.
class IRtcChip {
 public:
  static constexpr u32 kRegisters = 8;

  virtual ~IRtcChip() = default;
  virtual u8 IsOpen() const = 0;
  // kRegisters bytes into buffer; 1 on success.
  virtual u8 ReadRegisters(u8* buffer) = 0;
  virtual u8 WriteControl(u8 value) = 0;
};

// The expansion chain.
class IExpansionModules {
 public:
  virtual ~IExpansionModules() = default;
  virtual void BuildOutputBytes() = 0;
  virtual void Refresh() = 0;
  virtual void ResetOutputs() {}
};

// The module bus.
class IModulesPoll {
 public:
  static constexpr u32 kCommandBytes = 8;

  virtual ~IModulesPoll() = default;
  virtual void SetOutputPoint(u8 point, std::span<const u8, kCommandBytes> command) = 0;
  virtual void SyncDoorPoints(u8 door) = 0;
  virtual void OnSecondTick() = 0;
  // Busy while a poll cycle or a firmware transfer must not be cut by a change of rate.
  virtual bool IsBusy() const = 0;
  // Moves the bus to the rate of the controller record's ModulesLoopSpeed.
  virtual void RequestSpeedChange() = 0;
  virtual void Start() {}
  // The output bytes of module 1..63 built from the relays' states.
  virtual void BuildModuleOutputs(u8 module) { (void)module; }
};
