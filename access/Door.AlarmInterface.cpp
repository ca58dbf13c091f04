// The door's alarm interface: the armed state and its changes, the exit and entry delays, the
// alarm inputs and the two alarm outputs.
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/TableFiles.h"
#include "platform/LittleEndian.h"

namespace {

// Output link codes of the armed state and of the two delays.
constexpr u8 kLinkArmed = 23;
constexpr u8 kLinkExitDelay = 28;
constexpr u8 kLinkEntryDelay = 29;
// Record byte 757 (the fifth of the options from 752): the schedule keeps the door unlocked
// during the exit delay, so arming sets no first-person-in.
constexpr u32 kExitDelayKeepsSchedule = 5;
// Record byte 771: an entry also counts during the panel's exit delay.
constexpr u32 kEntryDuringPanelExitDelay = 1;

CController* Controller() { return g_Controller.load(); }

bool DecidesLocally() {
  const CController* controller = Controller();
  return controller && controller->DecidesLocally();
}

// An input link of the record: {zone flag, group flag, u16 zone or group}.
bool LinkNames(const u8* link, u16 input) {
  const i32 number = i16(platform::LoadU16(link + 2));
  if (link[0] && number == i32(input)) return true;
  return link[1] && CInput::IsInGroup(input, number);
}

bool InputInAlarm(u16 number) {
  const CInput* input = Input(number);
  return input && input->GetState() == CInput::kStateAlarm;
}

}  // namespace

// The start-up (the first call after the door was made) keeps the armed flag restored with the
// runtime variables: a status-input door until its input reports, a panel door through its
// form's flag or mask. Later calls, at each record change, follow the source and count the
// alarm inputs the record names now.
void CDoor::RefreshArmState() {
  if (!armStarted_) {
    armStarted_ = true;
    if (record_.alarmStatusFlag) {
      holdRestored_ = armed_;
    } else if (UsesPanelArea()) {
      panelArmed_ = armed_;
    } else if (UsesPanelMask()) {
      armedMask_ = armed_ ? record_.panelAreaMask : 0;
    }
    ApplyArmedOutputs();
    RefreshContactShunt();
    return;
  }
  RefreshArmSource();
  RefreshAlarmInputs();
}

// An input that goes active sets the alarm flag when it is the contact of no door, or only of
// armed doors in an alarm state of their own.
void CDoor::RefreshAlarmInputs() {
  const u8* link = record_.alarmLinks;
  std::array<u8, 32> active{};
  bool any = false;
  bool alarm = false;
  if (record_.defined && (link[0] || link[1])) {
    for (u16 n = 0; n < CInput::kInputs; ++n) {
      const CInput* input = Input(n);
      if (!input || input->GetMonitoredState() != CInput::kStateAlarm || !LinkNames(link, n)) continue;
      const u8 bit = u8(1u << (n % 8));
      active[n / 8] |= bit;
      any = true;
      if ((activeAlarmInputs_[n / 8] & bit) == 0 && CountsAsAlarm(n)) alarm = true;
    }
  }
  activeAlarmInputs_ = active;
  alarmStatusA_ = any;
  if (alarm && (armed_ || HasAlarmOutputs())) alarmStatusB_ = true;
  RefreshAlarmOutputs();
}

void CDoor::OnContactAlarm() {
  if (!record_.defined || alarmStatusB_ || !(armed_ || HasAlarmOutputs())) return;
  const u8* link = record_.alarmLinks;
  if (!link[0] && !link[1]) return;
  for (u16 n = 0; n < CInput::kInputs; ++n) {
    if (!IsContactInput(n) || !LinkNames(link, n) || !CountsAsAlarm(n)) continue;
    alarmStatusB_ = true;
    RefreshAlarmOutputs();
    return;
  }
}

bool CDoor::CountsAsAlarm(u16 input) {
  for (int d = 0; d < AccessObjects::kDoors; ++d) {
    const CDoor* door = Door(d);
    if (!door || !door->record_.defined || !door->IsContactInput(input)) continue;
    const u32 state = door->alarmState_;
    const bool inAlarm = state == kDoorForcedOpen || state == kDoorOpenTooLong || state == kDoorAlarmOnRelock;
    if (!door->armed_ || !inAlarm) return false;
  }
  return true;
}

bool CDoor::HasAlarmOutputs() const {
  const auto names = [](const DoorRelayEntry& entry) { return entry.relayFlag != 0 || entry.groupFlag != 0; };
  return names(record_.relayActions[kDoorRelayFirstAlarm]) || names(record_.relayActions[kDoorRelaySecondAlarm]);
}

// A disarm request goes first, also when the panel runs the entry delay or the door is
// already in alarm.
void CDoor::StartEntryDelay(u32 user) {
  const bool panelForm = UsesPanelArea() || UsesPanelMask();
  const bool duringPanelExit =
      panelForm && record_.alarmOutputOptions[kEntryDuringPanelExitDelay] != 0 && PanelReportsExitDelay();
  if (!(armed_ && !exitDelay_) && !duringPanelExit) return;
  NotifyDisarmRequest(user);
  if (alarmStatusB_ || entryDelay_ || record_.entryDelay == 0 || panelForm) return;
  BeginEntryDelay(true);
}

void CDoor::OnAlarmDelayEnd() { EndAlarmDelays(true); }

void CDoor::EndAlarmDelays(bool alarm) {
  StopSlot(kSlotAlarmDelay);
  if (exitDelay_) {
    exitDelay_ = false;
    CInput::RefreshAllDoorShunts();
    ReportEvent(kDoorEventExitDelayEnd, 1, 0);
    COutput::SignalDoorEvent(u8(index_), kLinkExitDelay, 0);
    // The schedule that byte 757 let through the exit delay is suppressed from now on.
    if (armed_ && DecidesLocally() && !armedByCard_) UpdateScheduleUnlock(0, false);
  }
  if (entryDelay_) {
    entryDelay_ = false;
    CInput::RefreshAllDoorShunts();
    ReportEvent(kDoorEventEntryDelayEnd, 1, 0);
    COutput::SignalDoorEvent(u8(index_), kLinkEntryDelay, 0);
    if (alarm) {
      alarmStatusB_ = true;
      RefreshAlarmOutputs();
    }
  }
}

// Disarming ends the delays without an alarm: that is what the entry delay waited for.
void CDoor::ChangeArmedState(bool armed) {
  armed_ = armed;
  if (armed) {
    if (record_.unlockScheduleAfterAccessOnly && !record_.alarmOptions2[kExitDelayKeepsSchedule])
      firstPersonIn_ = true;
    if (record_.exitDelay != 0 && !UsesPanelArea() && !UsesPanelMask()) BeginExitDelay(true);
    ReportEvent(kDoorEventArmed, 1, 0);
  } else {
    EndAlarmDelays(false);
    ReportEvent(kDoorEventDisarmed, 1, 0);
  }
  COutput::SignalDoorEvent(u8(index_), kLinkArmed, armed ? 1 : 0);
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgTableChanged, kTableRuntimeVariables, 0, 0);
  ApplyArmedOutputs();
  if (DecidesLocally() && !armedByCard_) UpdateScheduleUnlock(0, false);
  RefreshContactShunt();
}

// A door without a status input or a panel form has no source: its state stays as it is.
bool CDoor::ArmSource() const {
  if (record_.alarmStatusFlag) return holdRestored_ ? armed_ : InputInAlarm(record_.alarmStatusNumber);
  if (UsesPanelArea() || UsesPanelMask()) return IsPanelArmed();
  return armed_;
}

void CDoor::RefreshArmSource() {
  const bool armed = ArmSource();
  if (armed != armed_) ChangeArmedState(armed);
}

void CDoor::BeginExitDelay(bool timed) {
  if (timed) StartSlot(kSlotAlarmDelay, record_.exitDelay);
  exitDelay_ = true;
  ReportEvent(kDoorEventExitDelayStart, 1, 0);
  COutput::SignalDoorEvent(u8(index_), kLinkExitDelay, 1);
  CInput::RefreshAllDoorShunts();
}

void CDoor::BeginEntryDelay(bool timed) {
  if (timed) StartSlot(kSlotAlarmDelay, record_.entryDelay);
  entryDelay_ = true;
  ReportEvent(kDoorEventEntryDelayStart, 1, 0);
  COutput::SignalDoorEvent(u8(index_), kLinkEntryDelay, 1);
  CInput::RefreshAllDoorShunts();
}

bool CDoor::PanelReportsExitDelay() const {
  if (UsesPanelArea()) return panelExitDelay_;
  return (record_.panelAreaMask & exitDelayMask_) != 0;
}

// The second output is driven with requested 0, so that byte 751 decides whether it latches.
void CDoor::RefreshAlarmOutputs() {
  const bool alarm = alarmStatusB_ || (record_.areaAlarmB && IsAreaAlarmB());
  const bool first = armed_ ? record_.armedAlarmRelay && alarm : alarmStatusA_ || (record_.areaAlarmA && IsAreaAlarmA());
  const bool second = armed_ && alarm;
  if (first != firstAlarmOn_) {
    firstAlarmOn_ = first;
    TriggerAction(kDoorRelayFirstAlarm, first ? 1 : 0, 0, 0);
  }
  if (second != secondAlarmOn_) {
    secondAlarmOn_ = second;
    TriggerAction(kDoorRelaySecondAlarm, second ? 1 : 0, 0, 0);
  }
}

// Only a change reaches the door here, and a change to 2 is one from 0: the input states are
// normal or alarm.
void CDoor::OnAlarmSystemInput(u16 input, u8 state) {
  if (record_.alarmStatusFlag && input == record_.alarmStatusNumber) {
    holdRestored_ = false;
    RefreshArmSource();
  }
  if (state != CInput::kStateAlarm) return;
  if (record_.alarmInputs[0] && input == record_.alarmInputs[2]) RequestArm();
  if (record_.alarmInputs2[0] && input == record_.alarmInputs2[2]) ProcessPostponeRequest();
}

void CDoor::EndArmByCard() {
  if (!armedByCard_) return;
  armedByCard_ = false;
  if (DecidesLocally()) UpdateScheduleUnlock(0, false);
}

void CDoor::ApplyArmedOutputs() {
  CInput::RefreshAllDoorShunts();
  TriggerAction(kDoorRelayArmed, armed_ ? 1 : 0, 0, 0);
  alarmStatusB_ = false;
  RefreshAlarmOutputs();
}
