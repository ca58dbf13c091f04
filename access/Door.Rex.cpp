// The door's two request-to-exit inputs and their cycle.
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "core/Controller.h"

namespace {

CController* Controller() { return g_Controller.load(); }

}  // namespace

bool CDoor::IsInRexCycle() const { return rexCycle_ != 0; }

// Input k of the door's two requests to exit changed; the contact's dispatcher names k.
void CDoor::OnRexInput(u8 k, bool active) {
  if (k > 1 || !record_.defined || !record_.rex[k].zoneFlag) return;
  const DoorRexRecord& rex = record_.rex[k];
  if (!active) {
    if (rexWaitingFall_ && rexCycle_ == k + 1) {
      rexWaitingFall_ = false;
      EndRexAccess();
    }
    return;
  }
  const bool closed = alarmState_ == kDoorClosed;
  if (rexCycle_ != 0) {
    // Within a cycle only a retrigger, or a request that unlocks a door still shut, counts;
    // the person is already on the way out, so refusals are not reported.
    if (rex.retriggerable || (closed && !unlocked_ && rex.unlocksDoor)) ProcessRex(k, false);
    return;
  }
  if (unlocked_) return;
  if (closed) {
    // A faulted contact could not tell the door was opened: no unlock on its word.
    const bool needsContact = k == 0 || record_.secondRexNeedsHealthyContact != 0;
    if (needsContact && IsContactFaulted()) return;
    ProcessRex(k, true);
    return;
  }
  const bool afterAccess = alarmState_ == kDoorOpenAfterAccess || alarmState_ == kDoorPreAlarm;
  if (!record_.acceptCardWhileOpen || (afterAccess && !record_.retriggerUnlockWhenOpen)) return;
  ProcessRex(k, false);
}

void CDoor::ProcessRex(u8 k, bool reported) {
  CController* controller = Controller();
  if (!controller) return;
  const DoorRexRecord& rex = record_.rex[k];
  u32 refusal = 0;
  if (IsInterlocked())
    refusal = kDoorEventRexDeniedByInterlock;
  else if (!controller->IsScheduleActive(rex.schedule))
    refusal = kDoorEventRexDeniedBySchedule;
  if (refusal != 0) {
    if (reported) ReportAlarmState(refusal, kLinkRexRefused, true, k);
    return;
  }
  const bool running = rexCycle_ != 0;
  if (rex.unlocksDoor) {
    // A retrigger the open door refuses to unlock again leaves a shunting cycle its time.
    SetAccessUnlock(1, record_.unlockTime, u16(kElementFirstRex + k), kNoFloorGroup, {});
    if (heldByAccess_) {
      rexShuntOnly_ = false;
      StopSlot(kSlotRex);
    }
  } else {
    ShuntDoorInputs(true);
    StartSlot(kSlotRex, record_.unlockTime);
    rexShuntOnly_ = true;
  }
  ReportAlarmState(kDoorEventRexGranted, kLinkRex, true, k);
  if (rex.retriggerable && IsOpenTimerRunning()) StartOpenTimer(false);
  rexOpened_ = (running && rexOpened_) || alarmState_ != kDoorClosed;
  rexCycle_ = u8(k + 1);
}

bool CDoor::IsRexShuntOnly() const { return rexCycle_ != 0 && rexShuntOnly_; }

// The shunting cycle's time is up; a door still shut lets its inputs' shunt run out.
void CDoor::OnRexTimeEnd() {
  if (!rexShuntOnly_) return;
  const bool closed = alarmState_ == kDoorClosed;
  EndRexCycle();
  if (closed) StartShuntTime();
}

// The cycle's end, at its time-out or when its access ends. An unlock nobody went through
// is reported, where the door can tell it.
void CDoor::EndRexCycle() {
  if (rexCycle_ == 0) return;
  const u8 k = u8(rexCycle_ - 1);
  const bool unlocked = !rexShuntOnly_;
  const bool opened = rexOpened_;
  rexCycle_ = 0;
  rexShuntOnly_ = false;
  rexWaitingFall_ = false;
  rexOpened_ = false;
  StopSlot(kSlotRex);
  ReportAlarmState(kDoorEventRexGranted, kLinkRex, false, k);
  if (alarmState_ != kDoorOpenAfterAccess && alarmState_ != kDoorPreAlarm) StopOpenTimer();
  CController* controller = Controller();
  if (unlocked && !opened && HasContact() && controller && controller->GetControllerRecord().doorEvents14And15)
    ReportEvent(kDoorEventRexTimeout, 1, k);
}

// The door shut again during the cycle. A person still holding the button, at a door that
// stays open for them, is let through until the input falls.
void CDoor::OnClosedInRexCycle() {
  if (rexCycle_ == 0) return;
  const u8 k = u8(rexCycle_ - 1);
  if (IsRexInputActive(k) && !record_.rexRelocksAfterOpening && (unlocked_ || rexShuntOnly_)) {
    rexWaitingFall_ = true;
    return;
  }
  EndRexAccess();
}

void CDoor::OnRexCycleOpened() {
  if (rexCycle_ != 0) rexOpened_ = true;
}

// A request to exit moved to another input: a cycle waiting for the old input to fall
// would wait for ever. A newly linked input's state is not a request.
void CDoor::ApplyRexConfig() {
  for (u8 k = 0; k < 2; ++k) {
    const DoorRexRecord& now = record_.rex[k];
    const DoorRexRecord& before = previous_.rex[k];
    const bool moved = now.zoneFlag != before.zoneFlag || now.input != before.input;
    if (moved && rexWaitingFall_ && rexCycle_ == k + 1) {
      rexWaitingFall_ = false;
      EndRexAccess();
    }
  }
  RefreshInterlockInput();
}

bool CDoor::IsRexInputActive(u8 k) const {
  if (k > 1 || !record_.rex[k].zoneFlag) return false;
  const CInput* input = Input(record_.rex[k].input);
  return input && input->GetState() != CInput::kStateNormal;
}

void CDoor::EndRexAccess() {
  if (heldByAccess_) {
    // The hold's end ends the cycle too.
    if (record_.relockHoldTime != 0) {
      StartRelockHold();
      return;
    }
    SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
  }
  EndRexCycle();
}
