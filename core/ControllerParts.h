#pragma once
// The objects the controller owns, as the controller sees them: each a small interface with
// the operations the controller calls, and one factory per object in g_ControllerParts.
// Each subsystem registers its factory; a factory left empty means the subsystem is not
// part of this program, and the controller then runs without that object, exactly as when
// the object failed to start: every use tests the pointer. All of these objects are
// controller-owned: they are entered on the controller thread or under its work lock.
#include <functional>
#include <span>
#include <string>

#include "core/ControllerMessage.h"
#include "core/TimerRecord.h"
#include "platform/Types.h"

// Hardware watchdog client: re-arms the board's watchdog once every registered bit has
// reported alive since the last re-arm. Any thread.
class IWatchDog {
 public:
  virtual ~IWatchDog() = default;
  virtual void Register(u32 bit) = 0;
  virtual void Unregister(u32 bit) = 0;
  virtual void ReportAlive(u32 bit) = 0;
  // 0 when the watchdog device is not open, else 1.
  virtual u32 SetTimeout(u32 ms) = 0;
  virtual u32 Start(u32 ms) = 0;  // ms 0 keeps the time-out
  virtual u32 Stop() = 0;
  // The low byte of the device's status (the cause of the last reset); 0 on failure.
  virtual u8 ReadStatus() = 0;
};

// Status indicator. Any thread; the device is driven from the indicator's own thread.
class IIndicatorDevice {
 public:
  virtual ~IIndicatorDevice() = default;
  virtual bool IsOpen() const = 0;
  // words (1 to 32): bit 31 set = on, low bits = milliseconds; the pattern repeats. 0 when
  // refused (no device, or a count outside 1..32), else 1.
  virtual u32 SetPattern(std::span<const u32> words) = 0;
  // 1, also without a device (the value is then dropped).
  virtual u32 SetValue(u32 value) = 0;
};

// Copies the RAM disk to the NAND disk. Any thread.
class INandDiskMirror {
 public:
  virtual ~INandDiskMirror() = default;
  virtual bool IsStarted() const = 0;
  // The one place where a saved table reaches the mirror: slot is the table id, value the
  // module kind for the firmware file (slot 28).
  virtual void MarkTableDirty(u16 slot, u8 value) = 0;
  // A single file of \RamDisk\ (a plug-in library); a second request before the first was
  // served is dropped.
  virtual void RequestFileCopy(const std::u16string& name) = 0;
  // While disabled nothing is copied or deleted; the marks wait for Enable.
  virtual void Disable() = 0;
  virtual void Enable() = 0;
  virtual bool IsDisabled() const = 0;
  virtual u32 WipeMirror() = 0;
  virtual void DeleteEventBufferCopies() = 0;
  virtual u32 DeleteImageFiles() = 0;
  // The power-down copy; the mirror is disabled afterwards.
  virtual void Shutdown() = 0;
};

// Second-granular timers and the minute clock.
class ITimerManager {
 public:
  virtual ~ITimerManager() = default;
  virtual bool CreateSecondList(u8 type) = 0;
  virtual bool StartClock(ClockEventCallback callback) = 0;
  virtual bool AddTimer(TimerRecord* record) = 0;
  virtual void CancelTimer(u32 key, u8 type) = 0;
  // Whole units left of the timer of (key, type); 0 without one.
  virtual u32 GetRemaining(u32 key, u8 type) = 0;
  // The daylight-saving switch dates; a date with month or day 0 is disabled.
  virtual void SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay) = 0;
};

// The event log.
class IEventBuffer {
 public:
  static constexpr u32 kRecordBytes = 26;
  static constexpr u32 kClassOffset = 8;

  virtual ~IEventBuffer() = default;
  virtual bool HasInitError() const = 0;
  // Any thread. The caller fills the class and bytes 10 to 21; the store's append result.
  virtual i32 AddEvent(std::span<const u8, kRecordBytes> record) = 0;
  virtual i32 GetCount() const = 0;
  // The reader's side: one reader at a time (the host link, or the web side).
  virtual bool HasUnread() const = 0;
  virtual bool ReadNext(std::span<u8, kRecordBytes> buffer) = 0;
  virtual void StepBack() = 0;
  virtual void ResetCursor() = 0;
  virtual void Acknowledge() = 0;
  virtual void Clear() = 0;
  // The factory reset: the store's files and their NAND copies.
  virtual void DeleteFiles() = 0;
  virtual void SetOfflineMode(bool on) = 0;
};

class ICards {
 public:
  virtual ~ICards() = default;
  virtual void FreeRemoved() = 0;
};

class INetworkSettings {
 public:
  virtual ~INetworkSettings() = default;
  virtual void Start() = 0;
  virtual u8 GetMode() const = 0;  // CommMode
  // False while the settings are in their factory state.
  virtual bool IsConfigured() const { return true; }
};

class IKeypad {
 public:
  virtual ~IKeypad() = default;
  virtual void OnKey(u8 key) = 0;
  virtual void OnSecond() = 0;
};

class ICardDrivers {
 public:
  virtual ~ICardDrivers() = default;
  virtual void ConfigureReaderPort(u8 slot) = 0;
  // What the microcontroller link needs to size a reader's data reply: whether the drivers
  // configured the port, the kind of the first driver slot, and the largest bit and digit
  // counts of the loaded formats.
  virtual bool IsPortConfigured() const { return false; }
  virtual u8 FirstSlotKind() const { return 0; }
  virtual u32 GetMaxBits() const { return 0; }
  virtual u32 GetMaxDigits() const { return 0; }
};

class ICardReader {
 public:
  virtual ~ICardReader() = default;
  virtual bool IsDefined() const = 0;
  virtual IKeypad* Keypad() = 0;            // null without a keypad
  virtual ICardDrivers* CardDrivers() = 0;  // null without card-format drivers
  virtual void OnReaderData(const ControllerMessage& message) = 0;
  virtual void Supervise() = 0;
  // Reader power switched on again: the configuration reapplied; switched off: the
  // reader's timers stopped.
  virtual void ApplyConfig() {}
  virtual void StopTimers() {}
  // Byte 0 of the reader's configuration is non-zero.
  virtual bool IsInUse() const { return false; }
  // The reader supervision expects the status reply the port was asked for.
  virtual void ExpectStatusReply() {}
};

class IOutput {
 public:
  virtual ~IOutput() = default;
  virtual void ApplySettings() = 0;
  virtual void Evaluate() = 0;
  // Off, whatever drives it (the reset of the outputs).
  virtual void Deactivate() {}
};

class IRelay {
 public:
  virtual ~IRelay() = default;
  virtual void OnTimer() = 0;
  virtual void Reevaluate() = 0;
  // The schedule-driven state after a configuration change; the drive after start-up.
  virtual void CheckSchedules() {}
  virtual void Update() {}
  virtual void SetState(u8 state, u16 reason) { (void)state, (void)reason; }
  // The action adapter: (target, on, timed, reason, duration, a word it ignores, enabled,
  // cancelTimer); nothing when enabled is 0.
  virtual void OnAction(u32 target, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled,
                        u8 cancelTimer) {
    (void)target, (void)on, (void)timed, (void)reason, (void)duration, (void)word, (void)enabled, (void)cancelTimer;
  }
};

class IInput {
 public:
  virtual ~IInput() = default;
  virtual void OnLineCode(u8 code) = 0;
  virtual void OnShuntTimer() = 0;
  virtual void Refresh(u8 mode) = 0;
  // The shunt that doors and inputs impose on this input, evaluated again.
  virtual void RefreshDoorShunt() = 0;
  // The conditions the microcontroller reports beside the alarm line.
  enum Condition : u8 { kConditionFault = 0, kConditionTamper = 1, kConditionTrouble = 2 };
  virtual bool ConditionFlag(u8 /*condition*/) const { return false; }
  virtual void SetConditionFlag(u8 /*condition*/, bool /*on*/) {}
  // The 62-byte configuration record (wiring mode at byte 3); null when there is none.
  static constexpr u32 kConfigurationBytes = 62;
  static constexpr u32 kWiringModeOffset = 3;
  virtual const u8* Configuration() const { return nullptr; }
};

class IDoorFloors {
 public:
  virtual ~IDoorFloors() = default;
  virtual void RefreshFloorRelay(u8 input) = 0;
};

class IDoor {
 public:
  virtual ~IDoor() = default;
  virtual bool HasFloors() const = 0;
  virtual IDoorFloors* Floors() = 0;
  virtual void ReportEvent(u32 event, u32 a, u32 b) = 0;
  virtual void TriggerAction(u32 action, u32 a, u32 b, u32 c) = 0;
  virtual void OnReaderStatus(u8 status) = 0;
  virtual void OnLockDeviceInput() = 0;
  virtual void UpdateScheduleUnlock(u32 a, u32 b) = 0;
  virtual void OnCardWaitTimeout() = 0;
  virtual void TickTimers() = 0;
  // Kept over restarts in the runtime variables.
  virtual u8 ArmedState() const = 0;
  virtual void RestoreArmedState(u8 state) = 0;
  virtual void ApplyConfig() {}
  virtual void RefreshArmState() {}
  virtual void SetManualUnlock(u8 on, u8 reason) { (void)on, (void)reason; }
  // The on-board monitor's thread writes it; the door reads it on its own thread.
  virtual void SetLockDeviceFailure(bool /*failed*/) {}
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

// The access decision.
class IAccess {
 public:
  virtual ~IAccess() = default;
  virtual void OnMessage(const ControllerMessage& message) = 0;
  virtual void LogAccessEvent(u16 reader, u32 cardLow, u32 cardHigh, u32 status) = 0;
  virtual void EndDeniedAccess(u16 reader, u32 reason, u32 flags) = 0;
  virtual void Tick() {}
  virtual void RecountAreas() {}
};

// The status supervision. Controller thread, except LogControllerEvent (any thread) and
// MaskWord (read by the relays' holding check).
class IControllerStatus {
 public:
  virtual ~IControllerStatus() = default;
  virtual void OnStatusChanged(const ControllerMessage& message) = 0;
  virtual void OnTick(const TimerRecord& record) = 0;
  virtual bool LogControllerEvent(u32 code) = 0;
  virtual void UpdateStatusIndicator() = 0;
  virtual bool SetReaderPower(u8 on, u16 delay, u8 flag) = 0;
  // The clock chip opened and every register in its range.
  virtual bool CheckRtcChip() = 0;
  // Status bits 0x4 and 0x100 while they changed outside their report schedule.
  virtual u32 MaskWord() const = 0;
};

// On-board monitor and power monitor clients.
class IDeviceClient {
 public:
  virtual ~IDeviceClient() = default;
  // The on-board monitor's read of every input at start-up.
  virtual void ReadAll() {}
  // The power monitor's switch of the readers' supply; 1 on success.
  virtual u8 ReaderPowerOn() { return 0; }
  virtual u8 ReaderPowerOff() { return 0; }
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

class IActionDefs {
 public:
  virtual ~IActionDefs() = default;
  virtual void Process(u8 kind, u8 sub, u32 a, u32 b) = 0;
  // The actions a record missed while the unit was off.
  virtual void CatchUp(u16 record) { (void)record; }
};

class IIntegration {
 public:
  virtual ~IIntegration() = default;
  virtual void Start() {}
};

// The host protocol.
class ICorvantisProtocol {
 public:
  virtual ~ICorvantisProtocol() = default;
  virtual void DecompressFirmwareReceiveBuffer() = 0;
  virtual void FlashApplication() = 0;
  virtual void FlashOsImage() = 0;
  // A received application or operating-system image waits to be flashed; kept over restarts
  // in the runtime variables.
  virtual u8 ApplicationPending() const = 0;
  virtual u8 ImagePending() const = 0;
  virtual void RestorePending(u8 application, u8 image) = 0;
  // Whether the next status report to the host carries category (0..13).
  virtual void SelectStatusCategory(u8 category, u8 selected) { (void)category, (void)selected; }

  // The firmware download as the updates see it once it was handed to the controller: the
  // received bytes (empty without a buffer), the boot-set flag (the OS image received is
  // the other operating system's boot set), and the end of the download, which frees the
  // buffer and clears the flags.
  virtual std::span<const u8> FirmwareReceiveBuffer() = 0;
  virtual bool IsBootSet() const = 0;
  virtual void SetBootSet() = 0;
  virtual void ResetFirmwareDownload() = 0;
};

// A link a host can adopt: a serial link, or the IP link's slave link.
class IHostLink {
 public:
  virtual ~IHostLink() = default;
  virtual void Start() {}
};

class IIpLink {
 public:
  virtual ~IIpLink() = default;
  virtual IHostLink* SlaveLink() = 0;  // null without one
  virtual void SetReceiveEnabled(bool enabled) = 0;
  virtual void TickCounters() = 0;
  virtual void Start() {}
  // The network check of the status supervision, every 10 s.
  virtual void CheckNetworkNotReady() {}
};

class IWebProtocol {
 public:
  virtual ~IWebProtocol() = default;
  virtual void StartServices() {}
  // The web side's own daylight-saving switch dates, applied after the clock moved.
  virtual void ApplyDstSchedule(u8 moved) { (void)moved; }
};

// The on-board microcontroller link (g_McuLink).
class IMcuLink {
 public:
  virtual ~IMcuLink() = default;
  virtual void DecodeInputWord(const ControllerMessage& message) = 0;
  virtual void SetPresent(u8 present) = 0;
  virtual bool WaitReady() = 0;
  virtual void SetFailed(u8 failed) = 0;
  virtual bool HasFailed() const = 0;
  virtual void SetResetNotified(u8 notified) = 0;
  virtual bool ResetMcu() = 0;
  virtual bool WriteReaderConfig() = 0;
  virtual u8 IsPresent() const { return 0; }
  // The firmware check at start: 0 failed, 1 reflashed, 2 up to date, 3 no valid image.
  virtual u8 GetUpdateResult() const { return 0; }
  // The 12-byte identity (force: also while not present), the 2-byte status, the readers'
  // supply; 1 on success.
  virtual u8 ReadInfo(u8* buffer, u8 force) {
    (void)buffer, (void)force;
    return 0;
  }
  virtual u8 ReadStatus(u8* buffer) {
    (void)buffer;
    return 0;
  }
  virtual u8 SetReaderPower(bool on) {
    (void)on;
    return 0;
  }
  // One persistent register of the microcontroller; false when it could not be reached.
  virtual bool AccessRegister(u8 reg, bool write, u8* value) {
    (void)reg, (void)write, (void)value;
    return false;
  }
};

struct ControllerParts {
  std::function<IWatchDog*(u32 timeoutMs, bool resetOnDestroy)> watchDog;
  std::function<IIndicatorDevice*(u32 id)> indicator;
  std::function<INandDiskMirror*()> nandMirror;
  std::function<ITimerManager*(void* context, TimerExpiryCallback callback, u32 period, u32 ticksPerUnit)>
      timerManager;
  std::function<IEventBuffer*()> eventBuffer;
  std::function<ICards*()> cards;
  std::function<INetworkSettings*()> networkSettings;
  std::function<ICardReader*(u16 index)> reader;
  std::function<IOutput*(u16 index)> output;
  std::function<IRelay*(u16 index)> relay;
  std::function<IInput*(u16 index)> input;
  std::function<IDoor*(u16 index)> door;
  std::function<IExpansionModules*()> expansionModules;
  std::function<IModulesPoll*(u32 port)> modulesPoll;
  std::function<IAccess*()> access;
  std::function<IControllerStatus*()> controllerStatus;
  std::function<IDeviceClient*()> onboardMonitor;
  std::function<IDeviceClient*()> powerMonitor;
  std::function<IActionDefs*()> actionDefs;
  std::function<ICorvantisProtocol*()> hostProtocol;
  std::function<IHostLink*(u32 port, ICorvantisProtocol* protocol, IHostLink* partner)> serialLink;
  std::function<IIpLink*(ICorvantisProtocol* protocol)> ipLink;
  std::function<IWebProtocol*()> webProtocol;
  std::function<IIntegration*()> integration;
  // A client of the clock chip for one use; each call opens the device anew.
  std::function<IRtcChip*()> rtcChip;

  // The relays' drive of the on-board relays (relay, drive value).
  std::function<void(u16 relay, u8 value)> driveOnboardRelay;
  // The relay-group action adapter, with the arguments of IRelay::OnAction.
  std::function<void(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled, u8 cancelTimer)>
      relayGroupAction;

  // What the application checks need to know of the board: whether it is of the revision
  // that needs a newer base image (false when unknown), and the installed base image's
  // version text (empty when unknown).
  std::function<bool()> isNewBoardRevision;
  std::function<std::string()> imageVersion;
};

// Filled before the controller is created; read by its constructor and thread.
extern ControllerParts g_ControllerParts;
