// The door's lock: who holds it unlocked, the drive of its output and the access and operator unlocks.
#include <array>
#include <cstdint>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/parts/DeviceParts.h"
#include "core/parts/LinkParts.h"
#include "devices/DeviceObjects.h"
#include "devices/IcmDevice.h"

namespace {

// The on-board lock output's modes.
constexpr u8 kOutputEnergised = 1;
constexpr u8 kOutputReleased = 3;
constexpr u8 kOutputReset = 6;
constexpr u8 kOutputResetUnsupervised = 7;
// Doors 0 to 7 have an on-board lock output, numbered from 1.
constexpr u16 kOnboardLockOutputs = 8;
// The module bus's kind of a door point.
constexpr u8 kModulePointDoor = 3;
// The plug-ins' notices of a lock change.
constexpr u32 kPanelsLocked = 10;
constexpr u32 kPanelsUnlocked = 11;

// The door-state record's parameter bits besides the cause.
constexpr u16 kStateUnlocked = 0x20;
constexpr u16 kStateOperatorTimed = 0x80;
constexpr u16 kStateScheduleSuppressed = 0x10;
constexpr u16 kStateAccessTimed = 0x40;

constexpr u8 kUnlockedReport = 0x80;

// The kinds of a host's unlock command.
constexpr u8 kCommandOperator = 0;
constexpr u8 kCommandSchedule = 1;
constexpr u8 kCommandTimedAccess = 2;

CController* Controller() { return g_Controller.load(); }

}  // namespace

void CDoor::OperatorUnlock(u16 time, u8 mode, u16 element, u8 floorGroup) {
  AssertWorkLock();
  if (mode != 1) {
    StartOperatorAccess(time, element, floorGroup);
    return;
  }
  // Loaded first: the door-state record tells a timed hold from one until cancelled.
  if (time != 0)
    StartSlot(kSlotOperator, time);
  else
    StopSlot(kSlotOperator);
  if (element != kElementKeepExisting) element_ = element;
  unlockSource_ = element_;
  unlockDuration_ = time;
  SetOperatorHold(true, floorGroup);
}

void CDoor::SetManualUnlock(u8 on, u8 floorGroup) {
  StopSlot(kSlotOperator);
  SetOperatorHold(on != 0, floorGroup);
}

void CDoor::ApplyUnlockCommand(u8 on, u8 kind, u8 floorGroup, u16 element) {
  AssertWorkLock();
  switch (kind) {
    case kCommandOperator:
      if (element != kElementKeepExisting) element_ = element;
      SetManualUnlock(on, floorGroup);
      break;
    case kCommandSchedule: SetScheduleUnlock(on, floorGroup, 0); break;
    case kCommandTimedAccess:
      if (on)
        StartOperatorAccess(record_.unlockTime, element, floorGroup);
      else
        SetAccessUnlock(0, 0, element, floorGroup, {});
      break;
    default: break;
  }
}

void CDoor::SetAccessUnlock(u8 on, u16 time, u16 element, u8 floorGroup, std::span<const u8> levels) {
  if (on) {
    if (AcceptsAccessUnlock()) StartAccessUnlock(time, element, floorGroup, levels);
    return;
  }
  if (element != kElementKeepExisting) element_ = element;
  heldByAccess_ = false;
  changedByAccess_ = true;
  relockHold_ = false;
  // A door another hold keeps unlocked must not meet the ended access's time end later.
  StopSlot(kSlotAccess);
  if (HasFloors()) floors_->SetAccessFloors(0, floorGroup, {});
  EvaluateLock(false);
  // Only now: the relock of an operator's one-time access is the operator's change too.
  operatorAccess_ = false;
}

// The operator's holds end and the record's own state comes back.
void CDoor::ReturnToSchedule() {
  AssertWorkLock();
  StopSlot(kSlotOperator);
  if (heldByAccess_ && operatorAccess_) SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
  SetOperatorHold(false);
  ApplyConfig();
  LogEvent(kDoorEventBackToSchedule, 0);
}

void CDoor::ResetAllLockOutputs() {
  AssertWorkLock();
  for (u16 d = 0; d < kDoors; ++d)
    if (CDoor* door = Door(d)) door->ResetLockOutput();
}

// A door that locks while another door on its contact is held unlocked would lock that door
// too: the output keeps the other door's held state.
void CDoor::DriveLock(u8 unlocked, u8 cause) {
  bool output = unlocked != 0;
  for (u16 d = 0; d < kDoors && !output; ++d)
    if (const CDoor* other = Door(d); other && SharesContactWith(*other) && other->unlocked_) output = true;
  OutputLock(output);
  // Set directly, never through the other door's own drive: nothing recurses.
  for (u16 d = 0; d < kDoors; ++d)
    if (CDoor* other = Door(d); other && SharesContactWith(*other)) other->OutputLock(output);
  if (IsIntegrated()) NotifyPanelsOfLock(output, cause);
}

u8 CDoor::GetUnlockSource() const {
  AssertWorkLock();
  if (heldByOperator_) return 0;
  if (heldBySchedule_ && !scheduleSuppressed_) return 1;
  if (heldByAccess_) return 2;
  return 3;
}

void CDoor::SuppressNextDoorState() { suppressDoorState_ = true; }

// An undefined door is forced locked. The reset mode tells the monitor whether to supervise
// the lock device; the drive then gives the output its state again.
void CDoor::ResetLockOutput() {
  if (!record_.defined) {
    heldByOperator_ = heldBySchedule_ = heldByAccess_ = false;
    changedByOperator_ = changedBySchedule_ = changedByAccess_ = false;
    relockHold_ = false;
    operatorAccess_ = false;
    unlocked_ = false;
    StopSlot(kSlotAccess);
    StopSlot(kSlotOperator);
  }
  if (index_ < kOnboardLockOutputs)
    if (CIcmDevice* monitor = Monitor())
      monitor->SetOutput(u8(index_ + 1), record_.lockDeviceUnsupervised ? kOutputResetUnsupervised : kOutputReset);
  DriveLock(unlocked_ ? 1 : 0, 0);
  StartLockDevicePoll();
}

u8 CDoor::EvaluateLock(bool stateOnly) {
  const bool unlocked = heldByOperator_ || heldByAccess_ || (heldBySchedule_ && !scheduleSuppressed_);
  const bool otherHoldChanged = changedByOperator_ || changedBySchedule_;
  u8 cause = 0;
  if (changedByOperator_)
    cause = kCauseOperator;
  else if (changedBySchedule_)
    cause = kCauseSchedule;
  else if (changedByAccess_)
    cause = kCauseAccess;
  changedByOperator_ = changedBySchedule_ = changedByAccess_ = false;
  if (unlocked == unlocked_) {
    // In the relock hold the output is locked while the access stays held: an operator's or
    // a schedule's hold that starts or ends meanwhile moves the output alone.
    if (relockHold_ && otherHoldChanged && !stateOnly) DriveLock(IsHeldUnlocked() ? 1 : 0, cause);
    return 0;
  }
  unlocked_ = unlocked;
  if (!unlocked) {
    StopSlot(kSlotAccess);
    relockHold_ = false;
  }
  if (!stateOnly) DriveLock(unlocked ? 1 : 0, cause);
  WriteDoorState(cause, unlocked);
  if (cause == kCauseOperator || cause == kCauseSchedule) {
    if (unlocked) {
      StopOpenTimer();
      EndPreAlarm();
      ShuntDoorInputs(true);
    } else {
      if (record_.unlockScheduleAfterAccessOnly) firstPersonIn_ = true;
      EnterAlarmOnRelock();
      StartShuntTime();
    }
    COutput::SignalDoorEvent(u8(index_), kLinkHeldUnlocked, unlocked ? 1 : 0);
  }
  return u8(kUnlockedReport | cause | (unlocked ? 1 : 0));
}

// One door's output: its own polarity, its relay action 11 and its module point.
void CDoor::OutputLock(bool unlocked) {
  const bool released = record_.lockReversedAction ? !unlocked : unlocked;
  lockEnergised_ = !released;
  if (index_ < kOnboardLockOutputs)
    if (CIcmDevice* monitor = Monitor()) monitor->SetOutput(u8(index_ + 1), released ? kOutputReleased : kOutputEnergised);
  TriggerAction(kDoorRelayUnlocked, unlocked ? 1 : 0, 0, 0);
  CController* controller = Controller();
  if (IModulesPoll* modules = controller ? controller->ModulesPoll() : nullptr) {
    const std::array<u8, IModulesPoll::kCommandBytes> command{kModulePointDoor, u8(released ? 1 : 0)};
    modules->SetOutputPoint(u8(index_), command);
  }
}

// While the host decides, the host logs what it commanded itself; only the operator's
// changes are written then.
void CDoor::WriteDoorState(u8 cause, bool unlocked) {
  CController* controller = Controller();
  if (!controller) return;
  if (!controller->DecidesLocally() && cause != kCauseOperator && !operatorAccess_) return;
  if (suppressDoorState_) {
    suppressDoorState_ = false;
    return;
  }
  u16 parameter = cause;
  if (unlocked) parameter |= kStateUnlocked;
  if (slots_[kSlotOperator] != 0) parameter |= kStateOperatorTimed;
  if (heldBySchedule_ && scheduleSuppressed_) parameter |= kStateScheduleSuppressed;
  if (slots_[kSlotAccess] != 0) parameter |= kStateAccessTimed;
  AddDoorRecord(EventClass::kDoorState, parameter, element_);
}

// With a relock hold the access time is split: the lock relocks the hold time before the
// access ends, so that a door pulled shut at the last moment is not alarmed at once. An
// access that keeps its element keeps its floors too: it only runs longer.
void CDoor::StartAccessUnlock(u16 time, u16 element, u8 floorGroup, std::span<const u8> levels) {
  const u16 hold = record_.relockHoldTime;
  u16 seconds = time;
  if (hold != 0) seconds = time > 2 * u32(hold) ? u16(time - hold) : hold;
  StartSlot(kSlotAccess, seconds);
  if (element != kElementKeepExisting) element_ = element;
  unlockSource_ = element_;
  unlockDuration_ = time;
  heldByAccess_ = true;
  changedByAccess_ = true;
  relockHold_ = false;
  openedDuringAccess_ = false;
  if (HasFloors() && element != kElementKeepExisting) floors_->SetAccessFloors(1, floorGroup, levels);
  EvaluateLock(false);
}

// The lock is driven locked while the access stays held: no door-state record until the
// hold ends.
void CDoor::StartRelockHold() {
  if (record_.relockHoldTime == 0) {
    SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
    return;
  }
  relockHold_ = true;
  StartSlot(kSlotAccess, record_.relockHoldTime);
  // Another hold keeps the door unlocked: only the access's time runs on.
  if (!IsHeldUnlocked()) DriveLock(0, kCauseAccess);
}

void CDoor::OnAccessTimeEnd() {
  if (record_.relockHoldTime != 0 && !relockHold_ && heldByAccess_) {
    StartRelockHold();
    return;
  }
  const bool operatorAccess = element_ == kElementOperatorAccess;
  const bool stayedClosed = !openedDuringAccess_ && alarmState_ == kDoorClosed;
  SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
  CController* controller = Controller();
  if (deferredPassage_) {
    SetDeferredPassage(false);
    if (controller) controller->PostControllerMessage(kMsgDoorPassage, index_, 0, 0);
  }
  if (operatorAccess && stayedClosed && HasContact() && controller &&
      controller->GetControllerRecord().doorEvents14And15 != 0)
    LogEvent(kDoorEventManualUnlockTimeout, 0);
  if (IsInRexCycle()) EndRexCycle();
  // An armed door's schedule unlock was held back by the access; it is decided again.
  if (armed_) ReapplyScheduleUnlock();
}

void CDoor::OnOperatorUnlockEnd() { SetOperatorHold(false); }

void CDoor::NotifyPanelsOfLock(bool unlocked, u8 cause) {
  CController* controller = Controller();
  IIntegration* integration = controller ? controller->Integration() : nullptr;
  if (!integration) return;
  // The plug-in reads the block during the call: door, unlock kind, delay, element, status.
  std::array<u8, 10> block{};
  block[1] = u8(index_ + 1);
  block[2] = cause;
  for (u32 n = 0; n < 4; ++n) block[3 + n] = u8(unlockDuration_ >> (8 * n));
  block[7] = u8(unlockSource_);
  block[8] = u8(unlockSource_ >> 8);
  integration->NotifyPanels(0, unlocked ? kPanelsUnlocked : kPanelsLocked, reinterpret_cast<std::uintptr_t>(block.data()));
  // The source and duration belong to the unlock just told.
  unlockSource_ = 0;
  unlockDuration_ = 0;
}

// An access an operator commanded: its unlock and its relock are written while the host decides.
void CDoor::StartOperatorAccess(u16 time, u16 element, u8 floorGroup) {
  if (!AcceptsAccessUnlock()) return;
  operatorAccess_ = true;
  StartAccessUnlock(time, element, floorGroup, {});
}

bool CDoor::AcceptsAccessUnlock() const {
  if (!HasFloors() && unlocked_) return false;
  const bool openAfterAccess = alarmState_ == kDoorOpenAfterAccess || alarmState_ == kDoorPreAlarm;
  return !openAfterAccess || record_.retriggerUnlockWhenOpen;
}

void CDoor::SetOperatorHold(bool on, u8 floorGroup) {
  heldByOperator_ = on;
  changedByOperator_ = true;
  if (HasFloors()) floors_->SetOperatorUnlockFloors(on ? 1 : 0, floorGroup);
  EvaluateLock(false);
}
