#pragma once
// The access objects as core calls them, and as the microcontroller link reads a reader's
// drivers from below.
// Controller-owned: entered on the controller thread or under its work lock, unless a
// method says otherwise.
#include "core/ControllerMessage.h"
#include "platform/Types.h"

class ICards {
 public:
  virtual ~ICards() = default;
  virtual void FreeRemoved() = 0;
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
  virtual bool IsPortConfigured() const = 0;
  virtual u8 GetFirstSlotKind() const = 0;
  virtual u32 GetMaxBits() const = 0;
  virtual u32 GetMaxDigits() const = 0;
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
  virtual void ApplyConfig() = 0;
  virtual void StopTimers() = 0;
  // Byte 0 of the reader's configuration is non-zero.
  virtual bool IsInUse() const = 0;
  // The reader supervision expects the status reply the port was asked for.
  virtual void ExpectStatusReply() = 0;
};

class IOutput {
 public:
  virtual ~IOutput() = default;
  virtual void ApplySettings() = 0;
  virtual void Evaluate() = 0;
  // Off, whatever drives it (the reset of the outputs).
  virtual void Deactivate() = 0;
};

class IRelay {
 public:
  virtual ~IRelay() = default;
  virtual void OnTimer() = 0;
  virtual void Reevaluate() = 0;
  // The schedule-driven state after a configuration change; the drive after start-up.
  virtual void CheckSchedules() = 0;
  virtual void Update() = 0;
  virtual void SetState(u8 state, u16 reason) = 0;
  // The action adapter: (target, on, timed, reason, duration, a word it ignores, enabled,
  // cancelTimer); nothing when enabled is 0.
  virtual void OnAction(u32 target, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled,
                        u8 cancelTimer) = 0;
  // A schedule changed state (valid: now active); the relay acts only when it uses it.
  virtual void OnScheduleChange(u32 schedule, bool valid) = 0;
  // The host is back: the relay's state is reported to it again.
  virtual void PostState() = 0;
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
  virtual bool ConditionFlag(u8 condition) const = 0;
  virtual void SetConditionFlag(u8 condition, bool on) = 0;
  // The 62-byte configuration record (wiring mode at byte 3); null when there is none.
  static constexpr u32 kConfigurationBytes = 62;
  static constexpr u32 kWiringModeOffset = 3;
  virtual const u8* Configuration() const = 0;
  // A schedule changed state; the input acts only when it uses it.
  virtual void OnScheduleChanged(u32 schedule, bool active) = 0;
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
  // A reader status message (code) with the low byte of its value.
  virtual void OnReaderStatus(u16 code, u8 value) = 0;
  // The lock-device input's state: 1 failure, 0 normal.
  virtual void OnLockDeviceInput(u8 state) = 0;
  // schedule 0: whatever the door's schedules say now; another number: only when it is the
  // door's unlock or floor schedule. force: applied even when the state seems unchanged.
  virtual void UpdateScheduleUnlock(u8 schedule, bool force) = 0;
  virtual void OnCardWaitTimeout() = 0;
  virtual void TickTimers() = 0;
  // Kept over restarts in the runtime variables.
  virtual u8 ArmedState() const = 0;
  virtual void RestoreArmedState(u8 state) = 0;
  virtual void ApplyConfig() = 0;
  virtual void RefreshArmState() = 0;
  virtual void SetManualUnlock(u8 on, u8 floorGroup) = 0;
  // The on-board monitor's thread writes it; the door reads it on its own thread.
  virtual void SetLockDeviceFailure(bool failed) = 0;
  // A schedule changed: the contact shunt follows the door's shunt schedule again.
  virtual void RefreshContactShunt() = 0;
  // The host is back: the lock output follows the door's own state again.
  virtual void ResetLockOutput() = 0;
};

// The access decision.
class IAccess {
 public:
  virtual ~IAccess() = default;
  virtual void OnMessage(const ControllerMessage& message) = 0;
  // reason: the access status code << 8 with its flags in the low byte.
  virtual void LogAccessEvent(u16 door, u32 low, u32 high, u32 reason, u32 linkCode) = 0;
  virtual void EndDeniedAccess(u16 door, u32 relayAction, u32 paired) = 0;
  virtual void Tick() = 0;
  virtual void RecountAreas() = 0;
  // on: the schedule is active or reached a zero-length interval; the areas it resets are emptied.
  virtual void ResetAreasBySchedule(u32 schedule, bool on) { (void)schedule, (void)on; }
};

class IActionDefs {
 public:
  virtual ~IActionDefs() = default;
  virtual void Process(u8 kind, u8 sub, u32 a, u32 b) = 0;
  // Every record's occurrences missed while the unit was off, skipped.
  virtual void CatchUpAll() = 0;
};
