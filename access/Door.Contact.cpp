// The door contact: the door's alarm states and the opening timer.
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"

namespace {

// The first part of an opening time t with pre-alarm time p (0: half of t), then the second.
u16 FirstOpenPhase(u16 t, u16 p) {
  if (p == 0) return u16((t + 1) / 2);
  return p < t ? u16(t - p) : 1;
}

u16 SecondOpenPhase(u16 t, u16 p) {
  if (p == 0) return u16((t + 1) / 2);
  return p > t ? t : p;
}

}  // namespace

// The contact is looked at first: a request to exit or an interlock on the same input then
// sees the door as it is now.
void CDoor::OnInputChanged(u16 input, u8 state) {
  AssertWorkLock();
  if (!record_.defined) return;
  if (IsContactInput(input)) {
    const bool open = IsContactOpen();
    if (open && alarmState_ == kDoorClosed) {
      OnContactOpened();
    } else if (!open) {
      OnContactClosed();
    }
  }
  const bool active = state != CInput::kStateNormal;
  for (u8 k = 0; k < 2; ++k)
    if (record_.rex[k].zoneFlag && record_.rex[k].input == input) OnRexInput(k, active);
  if (record_.interlockMember && record_.interlockInput == input) OnInterlockInput(active);
  OnAlarmSystemInput(input, state);
}

// T is the normal or the extended opening time; the door goes to pre-alarm when the first
// part runs out. A running pre-alarm ends: the door gets its whole time again.
void CDoor::StartOpenTimer(bool extended) {
  AssertWorkLock();
  openExtended_ = extended;
  if (alarmState_ == kDoorPreAlarm) EndPreAlarm();
  StartSlot(kSlotOpening, FirstOpenPhase(OpeningTime(), record_.preAlarmTime));
}

// The state is 16 before anything else runs: an access ended here relocks an open door.
void CDoor::OnContactOpened() {
  alarmState_ = kDoorOpenAfterAccess;
  if (IsHeldWithoutAccess()) {
    ReportAlarmState(kDoorEventOpened, kLinkOpened, true, 0);
    return;
  }
  if (heldByAccess_) {
    openedDuringAccess_ = true;
    if (IsInRexCycle()) {
      OnRexCycleOpened();
      StartOpenTimer(false);
      if (record_.rexRelocksAfterOpening) SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
    } else {
      StartOpenTimer(IsExtendedOpening());
      EndPassage();
      if (!record_.relockClosedAfterAccess) SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
    }
  } else if (IsInRexCycle() && IsRexShuntOnly()) {
    OnRexCycleOpened();
    StartOpenTimer(false);
  } else if (!IsOpenedBySharingDoor()) {
    alarmState_ = kDoorForcedOpen;
    ReportAlarmState(kDoorEventForcedOpen, kLinkForced, true, 0);
    return;
  }
  ReportEvent(kDoorEventOpened, 1, 0);
}

void CDoor::OnContactClosed() {
  const u32 was = alarmState_;
  const bool timed = IsOpenTimerRunning();
  alarmState_ = kDoorClosed;
  StopOpenTimer();
  if (!IsHeldWithoutAccess()) StartShuntTime();
  if (was >= kDoorForcedOpen && was <= kDoorAlarmOnRelock) {
    // A request-to-exit cycle ends at the close whatever alarm the open door raised.
    const bool inRexCycle = IsInRexCycle();
    if (inRexCycle) OnClosedInRexCycle();
    RestoreAlarmState(was);
    // Left open too long after a card: the relock that waited for the close comes now.
    if (heldByAccess_ && !inRexCycle && record_.relockClosedAfterAccess) EndAccessOnClose();
    return;
  }
  if (!timed) {
    ReportAlarmState(kDoorEventClosedNormal, kLinkOpened, false, 0);
    return;
  }
  // The cycle's access ends before the closing is written.
  if (IsInRexCycle()) {
    OnClosedInRexCycle();
    ReportEvent(kDoorEventClosedNormal, 1, 0);
    return;
  }
  ReportAlarmState(kDoorEventClosedNormal, kLinkAccess, false, 0);
  if (heldByAccess_ && record_.relockClosedAfterAccess) EndAccessOnClose();
  ResetCardProcessing();
}

void CDoor::StopOpenTimer() { StopSlot(kSlotOpening); }

bool CDoor::IsOpenTimerRunning() const { return slots_[kSlotOpening] != 0; }

// The first end is the pre-alarm, the second the door left open too long.
void CDoor::OnOpenTimerEnd() {
  if (alarmState_ == kDoorOpenAfterAccess) {
    alarmState_ = kDoorPreAlarm;
    StartSlot(kSlotOpening, SecondOpenPhase(OpeningTime(), record_.preAlarmTime));
    if (record_.preAlarmReported) ReportAlarmState(kDoorEventPreAlarm, kLinkPreAlarm, true, 0);
    return;
  }
  if (alarmState_ != kDoorPreAlarm) return;
  COutput::SignalDoorEvent(u8(index_), kLinkPreAlarm, 0);
  if (lastAlarmLink_ == kLinkPreAlarm) lastAlarmLink_ = kLinkNone;
  alarmState_ = kDoorOpenTooLong;
  ReportAlarmState(kDoorEventOpenTooLong, kLinkOpenTooLong, true, 0);
  StartShuntTime();
  OnContactAlarm();
}

void CDoor::EndPreAlarm() {
  if (alarmState_ != kDoorPreAlarm) return;
  alarmState_ = kDoorOpenAfterAccess;
  ReportAlarmState(kDoorEventPreAlarm, kLinkPreAlarm, false, 0);
}

// A forced door's relay action goes off with its state: the alarm on relock takes over.
void CDoor::EnterAlarmOnRelock() {
  if (alarmState_ != kDoorOpenAfterAccess && alarmState_ != kDoorForcedOpen) return;
  const bool forced = alarmState_ == kDoorForcedOpen;
  alarmState_ = kDoorAlarmOnRelock;
  if (forced) TriggerAction(kDoorRelayForcedOpen, 0, 0, 0);
  ReportAlarmState(kDoorEventAlarmOnRelock, kLinkAlarmOnRelock, true, 0);
  OnContactAlarm();
}

// A new contact is looked at as it is now: the door opens or closes on the new inputs.
void CDoor::ApplyContactConfig() {
  const DoorRecord& was = previous_;
  const bool same = was.defined == record_.defined && was.contactIsZone == record_.contactIsZone &&
                    was.contactIsGroup == record_.contactIsGroup && was.contactNumber == record_.contactNumber;
  if (same) return;
  const bool open = record_.defined && IsContactOpen();
  if (open && alarmState_ == kDoorClosed) {
    OnContactOpened();
  } else if (!open && alarmState_ != kDoorClosed) {
    OnContactClosed();
  }
}

bool CDoor::IsHeldWithoutAccess() const {
  return heldByOperator_ || (heldBySchedule_ && !scheduleSuppressed_) || (unlocked_ && !heldByAccess_);
}

// A door sharing the contact that is unlocked, exiting or timing its own opening explains
// the opening, in whichever order the doors hear the change.
bool CDoor::IsOpenedBySharingDoor() const {
  for (u16 d = 0; d < kDoors; ++d) {
    const CDoor* other = Door(d);
    if (other && SharesContactWith(*other) &&
        (other->unlocked_ || other->IsInRexCycle() || other->IsOpenTimerRunning()))
      return true;
  }
  return false;
}

bool CDoor::IsExtendedOpening() const { return (HeadCardFlags() & kCardExtendedUnlock) != 0; }

u16 CDoor::OpeningTime() const { return openExtended_ ? record_.openingTimeExtended : record_.openingTime; }

// The passage the access decision deferred ends as passed; without one, the door is open and
// the first person is in.
void CDoor::EndPassage() {
  if (!deferredPassage_) {
    firstPersonIn_ = false;
    return;
  }
  deferredPassage_ = false;
  if (CController* controller = g_Controller) controller->PostControllerMessage(kMsgDoorPassage, index_, 1, 0);
}

// The alarm states 17 to 20 report the conditions 1 to 4.
u32 CDoor::AlarmEventOf(u32 state) { return state - kDoorOpenAfterAccess; }

void CDoor::RestoreAlarmState(u32 state) { ReportAlarmState(AlarmEventOf(state), u8(state), false, 0); }

void CDoor::EndAccessOnClose() {
  if (record_.relockHoldTime != 0) {
    StartRelockHold();
  } else {
    SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
  }
}
