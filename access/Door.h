#pragma once
// One of the controller's sixteen doors: its 800-byte record, the flags the keypad and the
// access decision set, and the states the door's own logic computes. Door 0 keeps Doors.DAT
// for all of them (tables 7, 13, 14 and 18) while it exists.
//
// Controller-owned: entered on the controller thread or under its work lock, except the
// lock-device failure, which the on-board monitor's thread writes.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include "access/CardRecords.h"
#include "access/DoorFloors.h"
#include "access/DoorRecords.h"
#include "core/EventRecord.h"
#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CKeypad;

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

  // The door's eleven one-second countdowns (TickTimers) and what each one times.
  static constexpr u8 kSlots = 11;
  static constexpr u8 kSlotInputShunt = 0;
  static constexpr u8 kSlotOpening = 1;
  static constexpr u8 kSlotInterlock = 2;
  static constexpr u8 kSlotRex = 3;
  static constexpr u8 kSlotAccess = 4;
  static constexpr u8 kSlotOperator = 5;
  static constexpr u8 kSlotArmingWindow = 6;
  static constexpr u8 kSlotAlarmDelay = 7;
  static constexpr u8 kSlotWatchdog = 8;
  static constexpr u8 kSlotLockDevicePoll = 9;
  static constexpr u8 kSlotMultiSwipe = 10;
  static constexpr u16 kWatchdogPeriod = 5;
  static constexpr u16 kLockDevicePollDelay = 5;
  static constexpr u16 kMultiSwipeWindow = 3;
  // The causes of a lock change, in the order they are looked at.
  static constexpr u8 kCauseOperator = 2;
  static constexpr u8 kCauseSchedule = 4;
  static constexpr u8 kCauseAccess = 8;
  static constexpr u16 kElementAccessGranted = 258;
  static constexpr u16 kElementExtendedAccessGranted = 264;
  static constexpr u16 kElementDoubleSwipe = 269;
  static constexpr u16 kElementTripleSwipe = 270;
  static constexpr u8 kNoFloorGroup = 251;
  // Output link codes the door signals (COutput::SignalDoorEvent).
  static constexpr u8 kLinkAccess = 0;
  static constexpr u8 kLinkRex = 9;
  static constexpr u8 kLinkRexRefused = 10;
  static constexpr u8 kLinkOpened = 16;
  static constexpr u8 kLinkForced = 17;
  static constexpr u8 kLinkPreAlarm = 18;
  static constexpr u8 kLinkOpenTooLong = 19;
  static constexpr u8 kLinkAlarmOnRelock = 20;
  static constexpr u8 kLinkHeldUnlocked = 21;  // by an operator or a schedule
  static constexpr u8 kLinkDoubleSwipe = 37;
  static constexpr u8 kLinkTripleSwipe = 38;
  static constexpr u8 kLinkMultiSwipeDenied = 39;
  static constexpr u8 kLinkNone = 40;
  // The lock-device state before the first report.
  static constexpr u8 kNeverReported = 0xFF;

  // IDoor: the operations core calls. Each body lives in the file of its concern, named below.
  bool HasFloors() const override { return record_.hasFloors != 0 && floors_ != nullptr; }
  CDoorFloors* Floors() override { return HasFloors() ? floors_.get() : nullptr; }
  void ReportEvent(u32 event, u32 on, u32 param) override;                  // Events
  void TriggerAction(u32 action, u32 on, u32 requested, u32 timed) override;  // Events
  void OnReaderStatus(u16 code, u8 value) override;                         // Status
  void OnLockDeviceInput(u8 state) override;                                // LockDevice
  void SetLockDeviceFailure(bool failed) override;                          // LockDevice
  void UpdateScheduleUnlock(u8 schedule, bool force) override;              // Schedule
  void SetManualUnlock(u8 on, u8 floorGroup) override;                      // Lock
  void ResetLockOutput() override;                                          // Lock
  void RefreshContactShunt() override;                                      // Shunt
  void TickTimers() override;                                               // Timers
  void ApplyConfig() override;
  void RefreshArmState() override;  // Status
  void OnCardWaitTimeout() override;  // CardWait
  u8 ArmedState() const override { return armed_ ? 1 : 0; }
  void RestoreArmedState(u8 state) override { armed_ = state != 0; }

  // ITableOwner: Doors.DAT under the ids 7, 13, 14 and 18, for the doors present.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

  // The access decision, door side (Door.Access.cpp, Door.CardWait.cpp).
  // Whether the door takes message code now: an undefined door takes nothing, card and PIN
  // messages depend on the door's state.
  bool AcceptsRequest(u16 code) const;
  // Unlocked by an operator, or by an unlock schedule that is not suppressed.
  bool IsHeldUnlocked() const;
  // The card's main level, or one of an extended card's levels, counts at this door.
  bool HasCountingLevel(const CardRecord& card) const;
  // The counting level whose schedule is active now; 0 when none is.
  u8 GetCardLevel(const CardRecord& card) const;
  // An elevator door's valid levels of the card, in order; their count (0 for other doors).
  u8 GetCardLevels(const CardRecord& card, std::span<u8, CardRecord::kLevels> levels) const;
  // The second-card wait: the timer of type 6 under the door's handle.
  void StartCardWait();
  void StopCardWait();
  // The second-card wait and a relock-hold phase end; a running access keeps its time.
  void CancelAccessTimers();
  // The swipe queue and the pending first card dropped, nothing else.
  void ClearSwipeQueue();
  bool IsClosed() const { return alarmState_ == kDoorClosed; }
  bool IsUnlockScheduleActive() const { return ActiveUnlockSchedule() != 0; }
  // DoorRecord byte 1 or 2: the contact is an input or an input group.
  bool HasContact() const;
  // The access event of a multi-swipe action run or refused, for the swipes' card.
  void LogSwipeStatus(u8 code, u8 linkCode) const;

  // Lock control (Door.Lock.cpp). Host and web calls hold the work lock.
  // Mode 1: held unlocked by the operator, for time seconds (0: until cancelled); other modes:
  // a one-time access of time seconds.
  void OperatorUnlock(u16 time, u8 mode, u16 element, u8 floorGroup);
  // Kind 0 the operator's hold, 1 the schedule's, 2 an access of "DoorUnlockTime"; others nothing.
  void ApplyUnlockCommand(u8 on, u8 kind, u8 floorGroup, u16 element);
  // Element 272 keeps the element recorded before.
  void SetAccessUnlock(u8 on, u16 time, u16 element, u8 floorGroup, std::span<const u8> levels);
  void ReturnToSchedule();
  // Every present door's lock output reset, as after the host link came back.
  static void ResetAllLockOutputs();
  void DriveLock(u8 unlocked, u8 cause);
  // 0 the operator, 1 the schedule, 2 an access, 3 nothing holds the door unlocked.
  u8 GetUnlockSource() const;
  // The next door-state record is not written.
  void SuppressNextDoorState();
  bool IsUnlocked() const { return unlocked_; }
  void SetUnlocked(bool on) { unlocked_ = on; }
  bool IsHeldByOperator() const { return heldByOperator_; }
  bool IsHeldBySchedule() const { return heldBySchedule_; }
  bool IsHeldByAccess() const { return heldByAccess_; }
  u16 UnlockElement() const { return element_; }
  bool IsLockEnergised() const { return lockEnergised_; }

  // Schedule unlock and first-person-in (Door.Schedule.cpp).
  // schedule: the schedule's number, or the host's command element 257; the element recorded.
  void SetScheduleUnlock(u8 on, u8 floorGroup, u16 schedule);
  void ReapplyScheduleUnlock();
  // An unlock schedule of the door starts within its grace time.
  bool IsUnlockScheduleNear() const;
  bool IsScheduleSuppressed() const { return scheduleSuppressed_; }
  bool IsFirstPersonIn() const { return firstPersonIn_; }
  void SetFirstPersonIn(bool on) { firstPersonIn_ = on; }

  // Door contact, opening timer and shunts (Door.Contact.cpp, Door.Shunt.cpp).
  // An input changed (state 0 normal, 1 or 2 active); every door hears every input.
  void OnInputChanged(u16 input, u8 state);
  void StartOpenTimer(bool extended);
  u32 DoorAlarmState() const { return alarmState_; }
  void SetDoorAlarmState(u32 state) { alarmState_ = state; }
  // The host's door command: shunts or releases the contact.
  void SetContactShunt(u8 on);
  bool IsAlarmShunted(u32 linkCode) const;
  // 0 not shunted, 1 by the host, 2 by the shunt schedule or an arming change.
  u32 ContactShuntCause() const { return shuntCause_; }

  // Request to exit, interlock, lock device (Door.Rex.cpp, Door.Interlock.cpp,
  // Door.LockDevice.cpp).
  bool IsInRexCycle() const;
  bool IsInterlocked() const;
  // The host decides a card here: the interlock holds for half the host-offline delay.
  // Work lock held.
  void SetInterlockHold();
  void ClearInterlockHold();
  bool IsInterlockHeld() const { return interlockHold_; }
  // Written by the on-board monitor's thread, read on the controller thread.
  bool IsLockDeviceFailure() const { return lockDeviceFailure_.load() != 0; }
  // The lock-device state last reported for the door: 1 failure, 0 normal, kNeverReported.
  u8 LockDeviceReported() const { return lockDeviceReported_; }

  // Events, card state, multi-swipe and status (Door.Events.cpp, Door.Cards.cpp,
  // Door.MultiSwipe.cpp, Door.Status.cpp).
  // One door event record (class 3); param goes into its first data word.
  void LogEvent(u32 code, u32 param);
  // The contact's events (0 to 10) while the contact is shunted.
  bool IsEventShunted(u32 code) const;
  // An alarm state's link code on at this door (taking over the controller's last alarm link)
  // or off, then its condition report.
  void ReportAlarmState(u32 code, u8 linkCode, bool on, u32 param);
  // The events left out while the host link was lost.
  u32 SuppressedEvents() const { return suppressedEvents_; }
  // A card held by the door, by its number: the store frees a deleted card's record, so every
  // step finds the card again (FindSwipeCard).
  struct SwipeEntry {
    bool held = false;
    u8 mode = 0;  // 1: the swipe counts for multi-swipes
    u64 number = 0;
    u8 flags = 0;  // the card's flags when it was queued
    bool gone = false;  // the card left the store meanwhile
  };
  static constexpr u8 kQueuedSwipes = 3;
  // True when the swipe belongs to a multi-swipe sequence; paired is the paired-port flag of
  // the read, which the door keeps for the rest of the decision.
  bool QueueCardSwipe(const CardEntry& entry, u8 mode, u8 paired);
  // Every wait and flag of a card decision ended, the queue and the pending first card
  // dropped; the lock and the access hold stay.
  void ClearCardState();
  // The card state cleared, and the reader's keypad reset with its waits.
  void ResetCardProcessing();
  // A card left the store: the queued swipes and the pending first card of it are marked gone.
  void CancelPendingCard(u32 low, u32 high);
  // 0 the head, the card being decided; an empty entry past the queue.
  const SwipeEntry& QueuedSwipe(u8 n) const;
  const SwipeEntry& PendingFirstCard() const { return pendingFirst_; }
  void SetPendingFirstCard(const CardEntry& entry);
  // The head's flags as they were queued, 0 with nothing queued.
  u8 HeadCardFlags() const { return queue_[0].flags; }
  // The card of a swipe in the store now; null when nothing is held, the card went or its
  // number is no longer stored.
  static CardEntry* FindSwipeCard(const SwipeEntry& swipe);
  // Mode 0: a level equal to value; mode 1: value 1 any level but 0, value 0 none, others the
  // access-level group value. The levels an extended card has set count as its main level does.
  bool CardHasLevel(const CardRecord& card, u8 mode, u8 value) const;
  // The level of bytes 748 and 749 that may disarm the door and postpone its arming.
  bool HasDisarmLevel(const CardRecord& card) const;
  bool IsCycleDone() const { return cycleDone_; }
  void SetCycleDone(bool on) { cycleDone_ = on; }
  u8 MultiSwipeCount() const { return multiSwipeCount_; }
  void LogStatus(u8 disable, u8 floors, u8 shunt);
  // The state a host set (its code, or 15); the outputs compare it while the host decides.
  void SetHostSetState(u32 state);
  u32 HostSetState() const { return hostSetState_; }
  void SetReaderLockIndication(u8 on) { readerLockIndication_ = on; }
  u8 ReaderLockIndication() const { return readerLockIndication_; }
  bool IsManualDisabled() const { return manualDisable_ != 0; }
  void SetManualDisable(u8 on) { manualDisable_ = on; }
  bool IsMultiSwipeOpen() const { return multiSwipeOpen_; }
  // Seconds left in a countdown slot (0 stopped); SetCountdown loads it as the door's own
  // logic would.
  u16 Countdown(u8 slot) const { return slot < kSlots ? slots_[slot] : 0; }
  void SetCountdown(u8 slot, u16 seconds) { StartSlot(slot, seconds); }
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
  // The alarm interface (Door.AlarmInterface.cpp: the armed state and its changes, the exit
  // and entry delays, the alarm inputs and the two alarm outputs; Door.AlarmPanel.cpp: the
  // panel's commands, the arm and postpone requests and the requests sent to the panel).
  // area: the panel's area number; mask: the bit of the command's area (1 << (index - 1)).
  void OnPanelEntryDelayStart(u32 area, u32 mask);
  void OnPanelDelayEnd(u32 area, u32 mask);
  void OnPanelExitDelayStart(u32 area, u32 mask);
  void SetPanelArmed(u8 state, u32 area, u32 mask);
  void SetPanelNotReady(u8 state, u32 area, u32 mask);
  void SetPanelInAlarm(u8 state, u32 area, u32 mask);
  // The door's panel form: the area number (byte 760) first, else the mask (byte 764).
  bool UsesPanelArea() const { return record_.panelArea != 0; }
  bool UsesPanelMask() const { return !UsesPanelArea() && record_.panelAreaMask != 0; }
  // The disarm request sent at an entry delay; user: the card's user word or 0.
  void NotifyDisarmRequest(u32 user);
  bool IsArmedByCard() const { return armedByCard_; }
  bool IsArmed() const { return armed_; }
  void SetArmed(bool on) { armed_ = on; }
  bool IsExitDelayRunning() const { return exitDelay_; }
  void SetExitDelayRunning(bool on) { exitDelay_ = on; }
  bool IsEntryDelayRunning() const { return entryDelay_; }
  void SetEntryDelayRunning(bool on) { entryDelay_ = on; }
  bool AlarmSystemStatusA() const { return alarmStatusA_; }
  void SetAlarmSystemStatusA(bool on) { alarmStatusA_ = on; }
  bool AlarmSystemStatusB() const { return alarmStatusB_; }
  void SetAlarmSystemStatusB(bool on) { alarmStatusB_ = on; }
  // The panel reports the door's area not ready (A) or in alarm (B).
  bool IsAreaAlarmA() const;
  bool IsAreaAlarmB() const;
  // An input changed: the alarm inputs of bytes 716 to 718 are counted again.
  void RefreshAlarmInputs();
  void StartEntryDelay(u32 user);
  void RequestArm();
  void ProcessArmRequest();
  void ProcessPostponeRequest();
  void NotifyArmRequest(u32 user, u8 panelForm);

  // Elevator floors (Door.Floors.cpp, DoorFloors.cpp).
  // The floor object made for a record with the elevator flag, kept while the flag stays,
  // deleted when it goes.
  void ApplyFloorConfig();
  // The access unlock of "DoorUnlockTime" again; the element and the access's floors stay.
  void RestartAccessUnlock();
  // The building floor last selected in the cab and whether it was enabled then.
  void SetFloorSelection(u8 floor, u8 enabled);
  u8 SelectedFloor() const { return selectedFloor_; }
  u8 FloorSelectionEnabled() const { return selectionEnabled_; }

 private:
  // The record and its tables (Door.cpp).
  static bool IsDoorTable(u16 id);
  // The table changed: message 32 with its id.
  void PostTableChanged(u16 id) const;
  bool StoreLevel(u8* table, u16 id, u32 level, u8 value);
  bool StoreLevels(u8* table, u16 id, u32 half, const u8* values);
  void ClearLevels(u8* table, u16 id);

  const u16 index_;
  DoorRecord record_{};
  DoorRecord previous_{};

  // Lock control (Door.Lock.cpp).
  // A report (0x80 | cause | unlocked) when the held state changed, else 0.
  u8 EvaluateLock(bool stateOnly);
  void OutputLock(bool unlocked);
  void WriteDoorState(u8 cause, bool unlocked);
  void StartAccessUnlock(u16 time, u16 element, u8 floorGroup, std::span<const u8> levels);
  void StartRelockHold();
  void OnAccessTimeEnd();
  void OnOperatorUnlockEnd();
  void NotifyPanelsOfLock(bool unlocked, u8 cause);
  // Not already unlocked, and not open after an access unless a new access may retrigger.
  bool AcceptsAccessUnlock() const;
  void StartOperatorAccess(u16 time, u16 element, u8 floorGroup);
  void SetOperatorHold(bool on, u8 floorGroup = kNoFloorGroup);

  bool unlocked_ = false;
  bool heldByOperator_ = false;
  bool heldBySchedule_ = false;
  bool heldByAccess_ = false;
  bool changedByOperator_ = false;
  bool changedBySchedule_ = false;
  bool changedByAccess_ = false;
  bool lockEnergised_ = false;
  u16 element_ = kElementNone;
  bool operatorAccess_ = false;
  bool suppressDoorState_ = false;
  bool relockHold_ = false;
  bool openedDuringAccess_ = false;
  u16 unlockSource_ = 0;
  u32 unlockDuration_ = 0;

  // Schedule unlock (Door.Schedule.cpp).
  u8 ActiveUnlockSchedule() const;
  void ApplyFirstPersonIn();
  bool UsesUnlockSchedule(u8 schedule) const;
  bool SuppressesSchedule() const;

  bool scheduleSuppressed_ = false;
  bool firstPersonIn_ = false;
  bool scheduleUnlockOn_ = false;

  // Door contact and opening timer (Door.Contact.cpp).
  void OnContactOpened();
  void OnContactClosed();
  void StopOpenTimer();
  bool IsOpenTimerRunning() const;
  void OnOpenTimerEnd();
  void EndPreAlarm();
  void EnterAlarmOnRelock();
  void ApplyContactConfig();
  // Held unlocked by an operator or a schedule, or unlocked while no access holds it.
  bool IsHeldWithoutAccess() const;
  bool IsOpenedBySharingDoor() const;
  bool IsExtendedOpening() const;
  u16 OpeningTime() const;
  void EndPassage();
  static u32 AlarmEventOf(u32 state);
  void RestoreAlarmState(u32 state);
  void EndAccessOnClose();

  u32 alarmState_ = kClosedState;
  bool openExtended_ = false;

  // Shunts (Door.Shunt.cpp).
  void UpdateContactShunt(u32 cause);
  void ShuntDoorInputs(bool on);
  void StartShuntTime();
  void OnShuntTimeEnd();
  void RefreshDoorInputShunts();
  // Input n is one of the inputs the record's link (bytes 46 to 48) names.
  static bool ShuntLinkNames(const DoorRecord& record, u16 input);
  void ReReportAlarmState();

  u32 shuntCause_ = 0;
  bool hostShuntRequest_ = false;
  bool scheduleShuntActive_ = false;
  bool inputsShunted_ = false;

  // Request to exit (Door.Rex.cpp).
  void OnRexInput(u8 k, bool active);
  void ProcessRex(u8 k, bool reported);
  bool IsRexShuntOnly() const;
  void OnRexTimeEnd();
  void EndRexCycle();
  void OnClosedInRexCycle();
  void OnRexCycleOpened();
  void ApplyRexConfig();
  bool IsRexInputActive(u8 k) const;
  // The access of the cycle ends, or its relock hold starts; a shunting cycle just ends.
  void EndRexAccess();

  u8 rexCycle_ = 0;  // 0 none, else the REX index + 1
  bool rexShuntOnly_ = false;
  bool rexWaitingFall_ = false;
  bool rexOpened_ = false;

  // Interlock (Door.Interlock.cpp).
  void OnInterlockInput(bool active);
  void OnInterlockHoldEnd();
  // Another member door blocks this one.
  bool IsBlockedByMember() const;
  void RefreshInterlockInput();
  // Debug builds: a host or web call entered without the work lock stops the program.
  static void AssertWorkLock();

  bool interlockInput_ = false;
  bool interlockHold_ = false;  // the host is deciding a card here

  // Lock device (Door.LockDevice.cpp).
  void StartLockDevicePoll();
  void OnLockDevicePoll();

  std::atomic<u8> lockDeviceFailure_{0};
  u8 lockDeviceReported_ = kNeverReported;  // controller thread only

  // Events, countdowns and the shared contact predicates (Door.Events.cpp, Door.Timers.cpp,
  // Door.cpp).
  // One record of the door as its source into the event buffer, when the buffer exists.
  void AddDoorRecord(EventClass eventClass, u16 parameter, u32 word1) const;
  // Message 46: a door event the host is told of.
  void ForwardEvent(u32 event) const;
  void StartSlot(u8 slot, u16 seconds);
  void StopSlot(u8 slot);
  bool IsContactInput(u16 input) const;
  bool SharesContactWith(const CDoor& other) const;
  bool IsContactOpen() const;
  bool IsContactFaulted() const;

  std::array<u16, kSlots> slots_{};
  u16 slotsLoaded_ = 0;  // the slots loaded since the current tick began
  u32 suppressedEvents_ = 0;
  // The link code last switched on for an alarm, one for the whole controller; door 0's
  // constructor resets it.
  static inline u8 lastAlarmLink_ = kLinkNone;

  // Card state and multi-swipe (Door.Cards.cpp, Door.MultiSwipe.cpp).
  static u32 TimerKey(u16 door);
  static SwipeEntry MakeSwipe(const CardEntry& entry, u8 mode);
  CKeypad* DoorKeypad() const;
  void OnCardWatchdog();
  // A PIN or second-card wait is open: its swipes are never counted.
  bool BlocksMultiSwipe() const;
  // The swipe just queued is the n-th of its card in a row; true when it is not decided.
  bool CountMultiSwipe(u8 n, u8 flags);
  void StartMultiSwipeWindow(u8 count);
  void StopMultiSwipeWindow();
  void OnMultiSwipeWindowEnd();
  void RunSwipeAction(u8 value, bool triple);
  bool HeadCardHasArmingLevel() const;
  void DriveSwipeRelay(u8 k, u8 value, bool timed, u16 seconds);

  bool pinWait_ = false;
  bool keypadWait_ = false;
  bool pairedPort_ = false;
  bool secondCardWait_ = false;
  bool deferredPassage_ = false;
  bool multiSwipeOpen_ = false;
  u8 multiSwipeCount_ = 0;
  bool cycleDone_ = false;
  std::array<SwipeEntry, kQueuedSwipes> queue_{};
  SwipeEntry pendingFirst_{};
  // The watchdog's last check found an idle open wait, a multi-swipe left open.
  bool watchdogIdle_ = false;
  bool watchdogSwipe_ = false;

  // The alarm interface (Door.AlarmInterface.cpp).
  // Slot 7 ran out: the exit or entry delay ends.
  void OnAlarmDelayEnd();
  // The running delays end: exit (event 25) and entry (event 27); an entry delay that ends
  // with alarm puts the door in alarm.
  void EndAlarmDelays(bool alarm);
  // The armed state changes to armed: the delays, its events and links, then the shunts,
  // relay action 12, the alarm outputs and the schedule unlock.
  void ChangeArmedState(bool armed);
  // What the armed state's source says now: the status input (byte 740), else the panel.
  bool ArmSource() const;
  // The source evaluated; a difference runs the change.
  void RefreshArmSource();
  // A delay starts: its event, its link and its shunts; timed loads slot 7 with the record's
  // delay, the panel's delays have no timer.
  void BeginExitDelay(bool timed);
  void BeginEntryDelay(bool timed);
  // The panel reports an exit delay in the door's area or one of its mask's areas.
  bool PanelReportsExitDelay() const;
  // The two alarm outputs computed again from their inputs; each is driven when it changed.
  void RefreshAlarmOutputs();
  // The status, arm and postpone inputs of the record (bytes 732 to 742).
  void OnAlarmSystemInput(u16 input, u8 state);
  // The arm request by card stops waiting: the card processing ended.
  void EndArmByCard();
  // The door's own contact is one of its alarm inputs: its open too long or alarm on relock
  // counts as that input going active.
  void OnContactAlarm();
  // An active alarm input n sets the alarm flag: every door that uses it as its contact is
  // armed and in alarm.
  static bool CountsAsAlarm(u16 input);
  // Relay action 13 or 14 names a relay or a group.
  bool HasAlarmOutputs() const;
  // What follows every change of the armed state, and the start-up: the door's inputs, its
  // armed relay, its alarm outputs and its contact shunt.
  void ApplyArmedOutputs();

  bool armStarted_ = false;  // the start-up's armed state is applied
  bool holdRestored_ = false;  // the restored state stays until the status input reports
  bool firstAlarmOn_ = false;
  bool secondAlarmOn_ = false;
  std::array<u8, 32> activeAlarmInputs_{};  // a bit per input counted active at the last refresh

  // The alarm interface's panel side (Door.AlarmPanel.cpp).
  // The door's area or mask matches the command's.
  bool PanelMatches(u32 area, u32 mask) const;
  // Armed as the panel reports it: the area's flag, or every area of the mask armed.
  bool IsPanelArmed() const;

  // Door.AlarmPanel.cpp's helpers.
  void UpdatePanelState(bool& flag, u32& bits, u8 state, u32 mask) const;
  // A present door of the command's area or mask is disarmed.
  bool IsMatchingDoorDisarmed(u32 area, u32 mask) const;
  // The arming schedule is active and neither an active alarm input nor a not-ready area
  // refuses the request, as the record asks.
  bool ArmingAllowed() const;
  bool TakeArmingWindow();
  // A card's request ends the access: the element recorded, the access link off.
  void EndRequestAccess(u16 element);
  void NotifyPanel(u32 kind, std::uintptr_t parameter) const;
  void NotifyPanelBlock(u32 kind, u32 user, u32 value) const;
  // The armed state follows the panel's.
  void RefreshPanelArmed();

  bool armed_ = false;
  bool exitDelay_ = false;
  bool entryDelay_ = false;
  bool armedByCard_ = false;  // an arm request by card waits for the access to end
  bool alarmStatusA_ = false;  // an alarm input is active
  bool alarmStatusB_ = false;  // the door is in alarm
  // The panel's state for the area-number form, and for the mask form.
  bool panelNotReady_ = false;
  bool panelInAlarm_ = false;
  bool panelArmed_ = false;
  bool panelExitDelay_ = false;
  u32 notReadyMask_ = 0;
  u32 inAlarmMask_ = 0;
  u32 armedMask_ = 0;
  u32 exitDelayMask_ = 0;
  u32 hostSetState_ = kClosedState;
  u8 readerLockIndication_ = 0;
  u8 manualDisable_ = 0;

  // Elevator floors (Door.Floors.cpp).
  std::unique_ptr<CDoorFloors> floors_;
  u8 selectedFloor_ = 0;
  u8 selectionEnabled_ = 0;
};
