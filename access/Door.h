#pragma once
// A door as the readers, keypads, inputs, outputs and relays see it: its 800-byte record, the
// flags the keypad and the access decision set, and the states the door's own logic computes.
// This form keeps the record and the states; lock control, the door contact, the alarms and
// request to exit fill in the operations that do nothing here.
//
// Controller-owned: entered on the controller thread or under its work lock, except the
// lock-device failure, which the on-board monitor's thread writes.
#include <array>
#include <atomic>

#include "platform/Types.h"

class CDoor {
 public:
  static constexpr u32 kRecordBytes = 800;
  // Record offsets read by the readers, inputs, outputs and relays.
  static constexpr u32 kRelayEntries = 67;  // {mode, relay, group, u8 number} at 67 + 4k
  static constexpr u32 kRelayEntryBytes = 4;
  // The inputs shunted while the door is disarmed, in its exit delay, in its entry delay.
  static constexpr u32 kDisarmedInputLink = 720;
  static constexpr u32 kExitDelayInputLink = 724;
  static constexpr u32 kEntryDelayInputLink = 728;
  static constexpr u32 kArmKey = 735;
  static constexpr u32 kPostponeKey = 739;
  // The armed door's second alarm-system relay entry; that entry only while its timer runs.
  static constexpr u32 kArmedAlarmRelay = 750;
  static constexpr u32 kAlarmRelayTimed = 751;
  // The alarm-system flags also follow the door's area alarms.
  static constexpr u32 kAreaAlarmA = 768;
  static constexpr u32 kAreaAlarmB = 769;
  static constexpr u32 kIntegrated = 786;
  // The state the door alarm starts in, and the host-set state at construction: closed.
  static constexpr u8 kClosedState = 15;

  explicit CDoor(u16 index);
  ~CDoor();
  CDoor(const CDoor&) = delete;
  CDoor& operator=(const CDoor&) = delete;

  u16 Index() const { return index_; }

  // The record, bytes only; a copy of kRecordBytes either way.
  void GetRecord(u8* record) const;
  void SetRecord(const u8* record);
  const u8* Record() const { return record_.data(); }
  u8 RecordByte(u32 offset) const { return offset < kRecordBytes ? record_[offset] : 0; }
  bool IsIntegrated() const { return record_[kIntegrated] != 0; }

  // Flags set by the keypad and the access decision.
  bool IsPinWait() const { return pinWait_; }
  void SetPinWait(bool on) { pinWait_ = on; }
  bool IsKeypadWait() const { return keypadWait_; }
  void SetKeypadWait(bool on) { keypadWait_ = on; }
  bool IsPairedPort() const { return pairedPort_; }
  void SetPairedPort(bool on) { pairedPort_ = on; }
  bool IsSecondCardWait() const { return secondCardWait_; }
  void SetSecondCardWait(bool on) { secondCardWait_ = on; }
  bool IsDeferredPassage() const { return deferredPassage_; }
  void SetDeferredPassage(bool on) { deferredPassage_ = on; }

  // States the door's logic computes; set directly until it does.
  bool IsUnlocked() const { return unlocked_; }
  void SetUnlocked(bool on) { unlocked_ = on; }
  bool IsArmed() const { return armed_; }
  void SetArmed(bool on) { armed_ = on; }
  bool IsExitDelayRunning() const { return exitDelay_; }
  void SetExitDelayRunning(bool on) { exitDelay_ = on; }
  bool IsEntryDelayRunning() const { return entryDelay_; }
  void SetEntryDelayRunning(bool on) { entryDelay_ = on; }
  u8 DoorAlarmState() const { return alarmState_; }
  void SetDoorAlarmState(u8 state) { alarmState_ = state; }
  // Written by the on-board monitor's thread, read on the controller thread.
  bool IsLockDeviceFailure() const { return lockDeviceFailure_.load() != 0; }
  void SetLockDeviceFailure(bool failed) { lockDeviceFailure_.store(failed ? 1 : 0); }
  bool AlarmSystemStatusA() const { return alarmStatusA_; }
  void SetAlarmSystemStatusA(bool on) { alarmStatusA_ = on; }
  bool AlarmSystemStatusB() const { return alarmStatusB_; }
  void SetAlarmSystemStatusB(bool on) { alarmStatusB_ = on; }
  // The state a host set (code 37 writes its code, or 15).
  u8 HostSetState() const { return hostSetState_; }
  void SetHostSetState(u8 state) { hostSetState_ = state; }

  // Answer false and do nothing until the door and alarm-interface logic fill them in.
  bool IsAlarmShunted(u32 linkCode) const;
  bool IsAreaAlarmA() const { return false; }
  bool IsAreaAlarmB() const { return false; }
  void ClearCardState() {}
  void LogEvent(u32 code, u32 param);
  void OnInputChanged(u16 input, u8 state);
  void RefreshAlarmInputs() {}
  void RequestArm() {}
  void ProcessPostponeRequest() {}

 private:
  const u16 index_;
  std::array<u8, kRecordBytes> record_{};
  bool pinWait_ = false;
  bool keypadWait_ = false;
  bool pairedPort_ = false;
  bool secondCardWait_ = false;
  bool deferredPassage_ = false;
  bool unlocked_ = false;
  bool armed_ = false;
  bool exitDelay_ = false;
  bool entryDelay_ = false;
  u8 alarmState_ = kClosedState;
  std::atomic<u8> lockDeviceFailure_{0};
  bool alarmStatusA_ = false;
  bool alarmStatusB_ = false;
  u8 hostSetState_ = kClosedState;
};
