#pragma once
// One of the controller's sixteen doors: its 800-byte record, the flags the keypad and the
// access decision set, and the states the door's own logic computes. Door 0 keeps Doors.DAT
// for all of them (tables 7, 13, 14 and 18) while it exists.
//
// Controller-owned: entered on the controller thread or under its work lock, except the
// lock-device failure, which the on-board monitor's thread writes.
#include <atomic>
#include <cstddef>

#include "access/DoorRecords.h"
#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CDoor : public IDoor, public ITableOwner {
 public:
  static constexpr u32 kRecordBytes = sizeof(DoorRecord);
  static constexpr u16 kDoors = 16;
  // Record offsets read by the readers, inputs, outputs and relays.
  static constexpr u32 kRelayEntries = offsetof(DoorRecord, relayActions);
  static constexpr u32 kRelayEntryBytes = sizeof(DoorRelayEntry);
  // The inputs shunted while the door is disarmed, in its exit delay, in its entry delay.
  static constexpr u32 kDisarmedInputLink = offsetof(DoorRecord, disarmedInputLink);
  static constexpr u32 kExitDelayInputLink = offsetof(DoorRecord, exitDelayInputLink);
  static constexpr u32 kEntryDelayInputLink = offsetof(DoorRecord, entryDelayInputLink);
  static constexpr u32 kArmKey = offsetof(DoorRecord, armKey);
  static constexpr u32 kPostponeKey = offsetof(DoorRecord, postponeKey);
  // The armed door's second alarm-system relay entry; that entry only while its timer runs.
  static constexpr u32 kArmedAlarmRelay = offsetof(DoorRecord, armedAlarmRelay);
  static constexpr u32 kAlarmRelayTimed = offsetof(DoorRecord, alarmRelayTimed);
  // The alarm-system flags also follow the door's area alarms.
  static constexpr u32 kAreaAlarmA = offsetof(DoorRecord, areaAlarmA);
  static constexpr u32 kAreaAlarmB = offsetof(DoorRecord, areaAlarmB);
  static constexpr u32 kIntegrated = offsetof(DoorRecord, integrated);
  static constexpr u32 kHalfLevels = DoorRecord::kLevels / 2;
  // The state the door alarm starts in, and the host-set state at construction: closed.
  static constexpr u8 kClosedState = kDoorClosed;

  explicit CDoor(u16 index);
  ~CDoor() override;
  CDoor(const CDoor&) = delete;
  CDoor& operator=(const CDoor&) = delete;

  u16 Index() const { return index_; }

  // The factory record: doors 0 to 3 defined, the others zero.
  void SetDefaults();
  // The record, bytes only; a copy of kRecordBytes either way. SetRecord keeps the old record as
  // the previous copy, tells the controller that table 7 changed and, with apply, applies it.
  void GetRecord(u8* record) const;
  void SetRecord(const u8* record, bool apply = false);
  void SetRecord(const DoorRecord& record, bool apply = false);
  const u8* Record() const { return reinterpret_cast<const u8*>(&record_); }
  const DoorRecord& Fields() const { return record_; }
  const DoorRecord& PreviousFields() const { return previous_; }
  u8 RecordByte(u32 offset) const { return offset < kRecordBytes ? Record()[offset] : 0; }
  bool IsIntegrated() const { return record_.integrated != 0; }
  // The host's data block (table 18): stored and saved, the record not applied again.
  void SetHostBlock(const u8* block);
  // The level schedule table (A, table 13) and the floor-group table (B, table 14). A half other
  // than 0 and 1 or a level above 249 is refused: false, nothing stored, nothing posted.
  bool SetLevelScheduleA(u8 schedule, u32 level);
  bool SetLevelSchedulesA(u32 half, const u8* values);
  void ClearLevelSchedulesA();
  bool SetLevelScheduleB(u8 floorGroup, u32 level);
  bool SetLevelSchedulesB(u32 half, const u8* values);
  void ClearLevelSchedulesB();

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
  void SetLockDeviceFailure(bool failed) override { lockDeviceFailure_.store(failed ? 1 : 0); }
  bool AlarmSystemStatusA() const { return alarmStatusA_; }
  void SetAlarmSystemStatusA(bool on) { alarmStatusA_ = on; }
  bool AlarmSystemStatusB() const { return alarmStatusB_; }
  void SetAlarmSystemStatusB(bool on) { alarmStatusB_ = on; }
  // The state a host set (code 37 writes its code, or 15).
  u8 HostSetState() const { return hostSetState_; }
  void SetHostSetState(u8 state) { hostSetState_ = state; }

  // IDoor: the operations core calls; the door logic fills the empty ones in.
  bool HasFloors() const override { return false; }
  IDoorFloors* Floors() override { return nullptr; }
  void ReportEvent(u32 event, u32 a, u32 b) override;
  void TriggerAction(u32 action, u32 a, u32 b, u32 c) override;
  void OnReaderStatus(u16 code, u8 value) override;
  void OnLockDeviceInput(u8 state) override;
  void UpdateScheduleUnlock(u8 schedule, bool force) override;
  void OnCardWaitTimeout() override {}
  void TickTimers() override {}
  u8 ArmedState() const override { return armed_ ? 1 : 0; }
  void RestoreArmedState(u8 state) override { armed_ = state != 0; }
  void ApplyConfig() override {}
  void RefreshArmState() override {}
  void SetManualUnlock(u8 on, u8 floorGroup) override;
  void RefreshContactShunt() override {}
  void ResetLockOutput() override {}

  // ITableOwner: Doors.DAT under the ids 7, 13, 14 and 18, for the doors present.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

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
  static bool IsDoorTable(u16 id);
  // The table changed: message 32 with its id.
  void PostTableChanged(u16 id) const;
  bool StoreLevel(u8* table, u16 id, u32 level, u8 value);
  bool StoreLevels(u8* table, u16 id, u32 half, const u8* values);
  void ClearLevels(u8* table, u16 id);

  const u16 index_;
  DoorRecord record_{};
  DoorRecord previous_{};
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
