// The shunts of the door contact and of the inputs the open door shunts.
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "core/Controller.h"

namespace {

constexpr u32 kShuntByHost = 1;
constexpr u32 kShuntBySchedule = 2;  // or by an arming change

// The relay action an alarm state switches, none for the others.
constexpr u32 kNoAction = 0xFF;
u32 AlarmRelayAction(u32 state) {
  switch (state) {
    case kDoorForcedOpen: return kDoorRelayForcedOpen;
    case kDoorOpenTooLong: return kDoorRelayOpenTooLong;
    case kDoorAlarmOnRelock: return kDoorRelayLeftOpen;
    default: return kNoAction;
  }
}

}  // namespace

void CDoor::SetContactShunt(u8 on) {
  AssertWorkLock();
  hostShuntRequest_ = on != 0;
  UpdateContactShunt(kShuntByHost);
}

// Called on every schedule change: the cause moves only when this door's shunt schedule, or
// its being armed, changed what shunts the contact.
void CDoor::RefreshContactShunt() {
  AssertWorkLock();
  const u8 schedule = record_.contactShuntSchedule;
  const CController* controller = g_Controller;
  const bool active = schedule != 0 && controller && controller->IsScheduleActive(schedule);
  const bool changed = active != scheduleShuntActive_;
  scheduleShuntActive_ = active;
  const bool shunted = !armed_ && (hostShuntRequest_ || scheduleShuntActive_);
  if (changed || shunted != (shuntCause_ != 0)) UpdateContactShunt(kShuntBySchedule);
}

// What a shunted contact keeps quiet: the forced door and the alarm on relock always, the
// pre-alarm and the door open too long unless the record wants them reported while shunted.
bool CDoor::IsAlarmShunted(u32 linkCode) const {
  if (shuntCause_ == 0) return false;
  switch (linkCode) {
    case kDoorForcedOpen:
    case kDoorAlarmOnRelock: return true;
    case kDoorPreAlarm:
    case kDoorOpenTooLong: return record_.reportedWhileShunted == 0;
    default: return false;
  }
}

// The cause names what shunts the contact; when the host and the schedule both do, the one
// that changed last. An armed door is never shunted.
void CDoor::UpdateContactShunt(u32 cause) {
  const bool shunted = !armed_ && (hostShuntRequest_ || scheduleShuntActive_);
  u32 next = 0;
  if (shunted && hostShuntRequest_ && scheduleShuntActive_) {
    next = cause;
  } else if (shunted) {
    next = hostShuntRequest_ ? kShuntByHost : kShuntBySchedule;
  }
  if (next == shuntCause_) return;
  const bool wasQuiet = IsAlarmShunted(alarmState_);
  shuntCause_ = next;
  // An alarm the shunt now keeps quiet lets its relay go; its link goes with the report.
  const u32 action = AlarmRelayAction(alarmState_);
  if (!wasQuiet && IsAlarmShunted(alarmState_) && action != kNoAction) TriggerAction(action, 0, 0, 0);
  ReReportAlarmState();
}

// The inputs of the record's link follow the door's shunt; the contact still reads them raw.
void CDoor::ShuntDoorInputs(bool on) {
  StopSlot(kSlotInputShunt);
  inputsShunted_ = on;
  for (u16 n = 0; n < CInput::kInputs; ++n)
    if (CInput* input = Input(n); input && ShuntLinkNames(record_, n)) input->SetDoorShuntBit(u8(index_), on);
}

void CDoor::StartShuntTime() {
  if (!inputsShunted_) return;
  if (record_.shuntTime == 0) {
    ShuntDoorInputs(false);
    return;
  }
  StartSlot(kSlotInputShunt, record_.shuntTime);
}

void CDoor::OnShuntTimeEnd() { ShuntDoorInputs(false); }

// A new link takes over the shunt the door holds: inputs it no longer names are let go.
void CDoor::RefreshDoorInputShunts() {
  if (!inputsShunted_) return;
  for (u16 n = 0; n < CInput::kInputs; ++n) {
    CInput* input = Input(n);
    if (!input) continue;
    if (ShuntLinkNames(record_, n)) {
      input->SetDoorShuntBit(u8(index_), true);
    } else if (ShuntLinkNames(previous_, n)) {
      input->SetDoorShuntBit(u8(index_), false);
    }
  }
}

bool CDoor::ShuntLinkNames(const DoorRecord& record, u16 input) {
  if (!record.defined) return false;
  if (record.shuntZoneFlag && input == record.shuntNumber) return true;
  return record.shuntGroupFlag && CInput::IsInGroup(input, record.shuntNumber);
}

// The state's event again, with the new shunt cause in it.
void CDoor::ReReportAlarmState() {
  switch (alarmState_) {
    case kDoorClosed: ReportEvent(kDoorEventClosedNormal, 1, 0); break;
    case kDoorOpenAfterAccess: ReportEvent(kDoorEventOpened, 1, 0); break;
    case kDoorPreAlarm:
      if (record_.preAlarmReported) ReportAlarmState(kDoorEventPreAlarm, kLinkPreAlarm, true, 0);
      break;
    case kDoorForcedOpen:
    case kDoorOpenTooLong:
    case kDoorAlarmOnRelock: ReportAlarmState(AlarmEventOf(alarmState_), u8(alarmState_), true, 0); break;
    default: break;
  }
}
