#pragma once
// The controller's services: watchdog, status indicator, timers, event buffer, NAND mirror,
// status supervision and network settings.
// Controller-owned: entered on the controller thread or under its work lock, unless a
// method says otherwise.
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
  // While disabled nothing is copied or deleted; the marks wait for Enable.
  virtual void Disable() = 0;
  virtual void Enable() = 0;
  virtual u32 WipeMirror() = 0;
  virtual void DeleteEventBufferCopies() = 0;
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
  // Any thread. Whole units left, rounded down; 0 without such a timer.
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
  // The start-up reads the last record back.
  virtual bool ReadNext(std::span<u8, kRecordBytes> buffer) = 0;
  virtual void StepBack() = 0;
  virtual void Clear() = 0;
  // The factory reset: the store's files and their NAND copies.
  virtual void DeleteFiles() = 0;
};

// The status supervision. Controller thread, except LogControllerEvent (any thread).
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
  // Any thread. The status bits that changed outside their report schedule: they drive and
  // hold no relay.
  virtual u32 MaskWord() const = 0;
};

class INetworkSettings {
 public:
  virtual ~INetworkSettings() = default;
  virtual void Start() = 0;
  virtual u8 GetMode() const = 0;  // CommMode
  // False while the settings are in their factory state.
  virtual bool IsConfigured() const { return true; }
};
