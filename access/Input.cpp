/*
 * Turns the line codes reported for an input into a normal or alarm state and carries a change on
 * to doors, events, linked relays and linked inputs. OnLineCode settles the state, SetLineState
 * filters repeats, and state, shunt and supervision changes meet in ProcessChange. The follow and
 * activate links see the monitored state, which is normal while the input is disabled,
 * unsupervised or shunted. Shunts by command, door or other input share one source field and one
 * timer. The open-door mask works apart from them: it freezes the state instead of setting the
 * shunt flag.
 */
#include "access/Input.h"

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/RecordTableFile.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/Globals.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "devices/DeviceObjects.h"
#include "devices/McuLink.h"
#include "platform/LittleEndian.h"

namespace {

// Without a controller the answer is false, the same as when the host decides.
bool DecidesLocally() {
  const CController* controller = g_Controller;
  return controller && controller->DecidesLocally();
}

// The object kind goes into the key with the number, which keeps input 5's timer apart from output
// 5's.
u32 TimerKey(u16 number) { return MakeObjectHandle(ObjectKind::kInput, number); }

ITimerManager* Timers() {
  const CController* controller = g_Controller;
  return controller ? controller->TimerService() : nullptr;
}

}  // namespace

CInput::CInput(u16 number) : number_(number) {
  AccessObjects::inputs.Enter(number_, this);
  SetDefaultConfig();
  // Input 0 answers for the whole table, so the table has an owner as soon as that one input
  // exists.
  if (number_ == 0)
    if (CController* controller = g_Controller) controller->SetTableOwner(kTableInputs, this);
}

CInput::~CInput() {
  // Cancelled first, so that no expiry is left pending for an input that is gone.
  StopShuntTimer();
  // Ownership is given up only if it is still this object's; a successor that has already
  // registered keeps it.
  if (CController* controller = g_Controller)
    if (controller->TableOwner(kTableInputs) == this) controller->SetTableOwner(kTableInputs, nullptr);
  AccessObjects::inputs.Leave(number_, this);
}

CInput* CInput::At(i32 n) { return Input(n); }

// ---------------------------------------------------------------------------------------
// Line codes and state

void CInput::OnLineCode(u8 code) {
  // Tamper, trouble and the line's own alarm each suffice for the alarm state. The fault flag does
  // not count here; it shows in events and in the group fault query.
  const auto conditionState = [this] { return (IsTampered() || IsInTrouble() || lineAlarm_) ? kStateAlarm : kStateNormal; };
  switch (code) {
    // Code 0 ends the line alarm and gives normal outright, without consulting the tamper and
    // trouble flags.
    case 0:
      lineAlarm_ = 0;
      SetLineState(kStateNormal);
      break;
    case 2:
      lineAlarm_ = 1;
      SetLineState(kStateAlarm);
      break;
    // Codes 3 and 4 say that a flag has changed, not which way: the device sets the flag first and
    // the link follows its present value. With the line in alarm and tamper just cleared, the
    // tamper link goes off but the state stays alarm.
    case 3:
      DriveTamperLink(IsTampered());
      SetLineState(conditionState());
      break;
    case 4:
      DriveTroubleLink(IsInTrouble());
      SetLineState(conditionState());
      break;
    // Codes 5 and 6 drive the link alone and leave the input's state as it is.
    case 5:
      DriveTamperLink(IsTampered());
      break;
    case 6:
      DriveTroubleLink(IsInTrouble());
      break;
    default:
      SetLineState(conditionState());
      break;
  }
}

void CInput::SetLineState(u8 state) {
  // A repeated state is still written as an event, with act false, but drives no links. While a
  // door holds the input even that event is dropped.
  if (state == state_) {
    if (!doorShuntMask_) LogEvent(kChangeState, false);
    return;
  }
  // Stored before the doors are told and the change is processed, since both may read the new
  // state back.
  state_ = state;
  if (state != kStateNormal && state != kStateAlarm) return;
  for (int d = 0; d < AccessObjects::kDoors; ++d)
    if (CDoor* door = Door(d)) door->OnInputChanged(number_, state);
  // Returns at once while a door's mask bit is set; SetDoorShuntBit then catches up when the last
  // bit clears.
  ProcessChange(kChangeState, true);
}

bool CInput::ConditionFlag(u8 condition) const {
  switch (condition) {
    case kConditionFault: return IsFaulted();
    case kConditionTamper: return IsTampered();
    case kConditionTrouble: return IsInTrouble();
    default: return false;
  }
}

// Stores the flag and nothing else. Links and state follow when the device reports the matching
// line code.
void CInput::SetConditionFlag(u8 condition, bool on) {
  switch (condition) {
    case kConditionFault: SetFault(on); break;
    case kConditionTamper: SetTamper(on); break;
    case kConditionTrouble: SetTrouble(on); break;
    default: break;
  }
}

// The state as the follow and activate links and other inputs' shunts see it. With a door holding
// the input, it is the state latched when the first door took hold, not the live one.
u8 CInput::GetMonitoredState() const {
  if (!IsEnabled() || !supervised_ || shunted_) return kStateNormal;
  return doorShuntMask_ ? forcedState_ : state_;
}

// Unlike GetMonitoredState, this ignores the enabled and supervised flags: an unsupervised input
// in alarm is active.
bool CInput::IsActive() const { return !shunted_ && (doorShuntMask_ ? forcedState_ : state_) != 0; }

void CInput::SetDoorShuntBit(u8 door, bool on) {
  // The mask has 16 bits, one for each door from 0 to 15.
  if (door >= 16) return;
  const u16 before = doorShuntMask_;
  if (on) {
    // Latched for the first door only. A second door opening later must not overwrite the state
    // from before the hold. Door 3 sets 0x0008; door 0 then makes the mask 0x0009 and the latch
    // stays.
    if (!before) LatchState();
    doorShuntMask_ = u16(before | 1u << door);
    return;
  }
  doorShuntMask_ = u16(before & ~(1u << door));
  // The change the open door held back is processed once the last door lets go.
  if (before && !doorShuntMask_ && state_ != forcedState_) ProcessChange(kChangeState, true);
}

// ---------------------------------------------------------------------------------------
// Processing of a change

void CInput::ProcessChange(u8 kind, bool act) {
  // A held input neither logs nor drives links, whatever the kind of change.
  if (doorShuntMask_) return;
  LogEvent(kind, act);
  // Doors refresh their alarm inputs even when act is false, since a shunt or supervision change
  // can alter what they should count.
  for (int d = 0; d < AccessObjects::kDoors; ++d)
    if (CDoor* door = Door(d)) door->RefreshAlarmInputs();
  if (!act) return;
  const bool alarm = GetMonitoredState() == kStateAlarm;
  DriveFollowLink(alarm);
  // Shunt changes are not passed on to linked inputs. A linked input's ShuntByDoor comes back here
  // with kChangeShunt, so this test ends the chain after one step, even for two inputs that name
  // each other.
  if (DecidesLocally() && kind != kChangeShunt && config_.monitoringSchedule != 0) ShuntLinkedInputs(alarm);
  DriveActivateLink(alarm);
}

// Returns false when nothing was written, in which case no status is forwarded either. A
// supervised, unshunted input going into alarm gives code 2 and flags 0x80, 0x20 and 0x10, so the
// parameter is 0x02B0.
bool CInput::LogEvent(u8 kind, bool act) {
  // The setting silences state changes alone; shunt and supervision changes are still logged while
  // unsupervised.
  if (kind == kChangeState && config_.eventsOnlySupervised && !supervised_) return false;
  // The high byte tells the kind: 1 supervision, 2 state, 4 a shunt change with the timer running,
  // 3 one without it.
  u16 code = kind == kChangeSupervision ? 1 : kind == kChangeState ? 2 : shuntTimerRunning_ ? 4 : 3;
  u16 parameter = u16(code << 8);
  if (state_ == kStateAlarm) parameter |= 0x80;
  if (shunted_) parameter |= 0x40;
  if (supervised_) parameter |= 0x20;
  if (supervised_ && !shunted_ && act) parameter |= 0x10;
  if (IsTampered()) parameter |= 0x08;
  if (IsInTrouble()) parameter |= 0x04;
  if (IsFaulted()) parameter |= 0x02;
  if (shuntTimerRunning_) parameter |= 0x01;

  CController* controller = g_Controller;
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  if (!events) return false;
  EventRecord event;
  event.SetClass(EventClass::kInput);
  event.SetSource(number_);
  event.SetParameter(parameter);
  // Carries who shunts the input; after a shunt ends, GetShuntSource gives the command source.
  if (kind == kChangeShunt) event.SetWord1(u32(i32(GetShuntSource())));
  events->AddEvent(event.bytes);
  controller->PostControllerMessage(kMsgForwardStatus, number_, parameter, 0);
  return true;
}

// ---------------------------------------------------------------------------------------
// Relay links

void CInput::DriveFollowLink(bool on) {
  DriveRelay(config_.followRelayFlag, config_.followGroupFlag, config_.followNumber, on, config_.followMode != 0,
             kReasonFollow);
}

void CInput::DriveActivateLink(bool on) {
  DriveRelay(config_.activateRelayFlag, config_.activateGroupFlag, config_.activateNumber, on,
             config_.activateMode != 0, kReasonActivate);
}

void CInput::DriveTamperLink(bool on) {
  DriveRelay(config_.tamperRelayFlag, config_.tamperGroupFlag, config_.tamperNumber, on, config_.tamperLatched != 0,
             kReasonTamper);
}

void CInput::DriveTroubleLink(bool on) {
  DriveRelay(config_.troubleRelayFlag, config_.troubleGroupFlag, config_.troubleNumber, on,
             config_.troubleLatched != 0, kReasonTrouble);
}

// Host-written numbers reach here unchecked: one outside the relays or the groups drives
// nothing rather than an object past the arrays. The input number rides in the duration, from
// which the relay makes its reason.
void CInput::DriveRelay(u8 relayFlag, u8 groupFlag, i32 number, bool on, bool timed, u16 reason) const {
  // The two flags are independent: with both set, the same number drives a relay and a relay
  // group.
  if (relayFlag)
    if (CRelay* relay = Relay(number)) relay->ActivateFromAction(on, timed, reason, number_, 0);
  if (groupFlag && number >= 1 && number < i32(kRelayGroupRecords))
    CRelay::ActivateRelayGroupFromAction(u32(number), on, timed, reason, number_, 0);
}

// ---------------------------------------------------------------------------------------
// Shunts

void CInput::Shunt(bool on, u32 seconds) {
  // A new command replaces a running timed shunt, whether it shunts again or lifts the shunt.
  StopShuntTimer();
  const bool changed = shunted_ != u8(on) || shuntSource_ != kSourceCommand;
  shunted_ = on;
  shuntSource_ = kSourceCommand;
  // Started before the change is processed, so that the event carries the timed code and the timer
  // bit.
  if (on && seconds) StartShuntTimer(seconds);
  // When the host decides, a repeated command that changes nothing is not processed again. The
  // links need driving only if the supervised line is in alarm, as otherwise the monitored state
  // is normal before and after.
  if (changed || DecidesLocally()) ProcessChange(kChangeShunt, state_ == kStateAlarm && supervised_);
}

void CInput::ShuntByDoor(bool on, bool timed, i16 source) {
  // A running timed shunt runs to its end: requests to lift it or to make it untimed are ignored.
  // Only another timed request gets through, and only if the input is restartable.
  if (shuntTimerRunning_ && !(config_.shuntRestartable && timed && on)) return;
  // One source letting go does not lift the shunt while another holds it. If input 5 clears while
  // input 9, also linked here, is in alarm, the shunt stays on and its source becomes 10.
  if (!on) {
    if (const i16 other = FindShuntingDoor(); other != kSourceNone) {
      on = true;
      source = other;
    }
  }
  const i16 newSource = on ? source : kSourceCommand;
  const bool changed = shunted_ != u8(on) || shuntSource_ != newSource;
  shunted_ = on;
  shuntSource_ = newSource;
  // With a shunt time of 0 a timed request gives an untimed shunt.
  if (on && timed && config_.shuntTime) {
    StopShuntTimer();
    StartShuntTimer(config_.shuntTime);
  }
  if (changed && DecidesLocally()) ProcessChange(kChangeShunt, state_ == kStateAlarm && supervised_);
}

void CInput::OnShuntTimer() {
  // An expiry that arrives after the shunt was already stopped changes nothing.
  if (!shuntTimerRunning_) return;
  StopShuntTimer();
  // Another input or a door may still call for a shunt, which then goes on untimed under the new
  // source. FindShuntingDoor passes over timed links here, so the input whose alarm started this
  // shunt does not renew it at once.
  const i16 other = FindShuntingDoor();
  shunted_ = other != kSourceNone;
  shuntSource_ = shunted_ ? other : kSourceCommand;
  ProcessChange(kChangeShunt, state_ == kStateAlarm && supervised_);
}

void CInput::RefreshDoorShunt() {
  // A timed shunt is left to its timer.
  if (shuntTimerRunning_) return;
  const i16 source = IsEnabled() ? FindShuntingDoor() : kSourceNone;
  if (source != kSourceNone) {
    ShuntByDoor(true, false, source);
  } else if (shunted_ && (!IsEnabled() || shuntSource_ != kSourceCommand)) {
    shunted_ = 0;
    shuntSource_ = kSourceCommand;
    if (DecidesLocally()) ProcessChange(kChangeShunt, state_ == kStateAlarm && supervised_);
  }
}

void CInput::RefreshAllDoorShunts() {
  for (i32 n = 0; n < kInputs; ++n)
    if (CInput* input = At(n)) input->RefreshDoorShunt();
}

// Shared by inputs' and doors' links. The number is read as an input, as a group, or as both when
// both flags are set.
bool CInput::LinkNames(u8 zoneFlag, u8 groupFlag, i32 number, u16 input) {
  if (zoneFlag && number == i32(input)) return true;
  return groupFlag && IsInGroup(input, number);
}

bool CInput::NamesInShuntLink(u16 input) const {
  return LinkNames(config_.shuntZoneFlag, config_.shuntGroupFlag, config_.shuntNumber, input);
}

// A door's input link: {zone flag, group flag, i16 zone or group}.
bool CInput::DoorLinkNames(const CDoor& door, u32 offset) const {
  const u8* link = door.Record() + offset;
  return LinkNames(link[0], link[1], i16(platform::LoadU16(link + 2)), number_);
}

// Never itself, even when its link's group holds it: shunted, its alarm would no longer be
// monitored and its own processing would drive its links off while it is in alarm.
void CInput::ShuntLinkedInputs(bool on) const {
  const bool timed = config_.shuntMode != 0;
  // Sources 1 to 256 stand for inputs 0 to 255, which leaves 0 free for no source.
  const i16 source = i16(number_ + 1);
  for (i32 n = 0; n < kInputs; ++n)
    if (CInput* target = At(n); target && target != this && NamesInShuntLink(u16(n))) target->ShuntByDoor(on, timed, source);
}

// The first match wins: inputs in number order, then a disarmed door, an exit delay and an entry
// delay. A disarmed door 7 therefore comes before an exit delay on door 0.
i16 CInput::FindShuntingDoor() const {
  for (i32 n = 0; n < kInputs; ++n) {
    const CInput* other = At(n);
    // The monitored state is what counts, so an input that is itself shunted or unsupervised
    // shunts nobody.
    if (!other || other == this || !other->IsEnabled() || other->GetMonitoredState() != kStateAlarm) continue;
    if (!other->NamesInShuntLink(number_)) continue;
    // Timed links shunt on the change into alarm, through ShuntLinkedInputs, and not as a standing
    // condition. Counting them here would make a 15-second shunt last as long as the alarm.
    if (config_.shuntTime != 0 && other->config_.shuntMode != 0) continue;
    return i16(n + 1);
  }
  const struct {
    u32 offset;
    bool (*applies)(const CDoor&);
    i16 source;
  } doorSources[] = {
      {CDoor::kDisarmedInputLink, [](const CDoor& door) { return !door.IsArmed(); }, kSourceDisarmedDoor},
      {CDoor::kExitDelayInputLink, [](const CDoor& door) { return door.IsExitDelayRunning(); }, kSourceExitDelay},
      {CDoor::kEntryDelayInputLink, [](const CDoor& door) { return door.IsEntryDelayRunning(); }, kSourceEntryDelay},
  };
  for (const auto& kind : doorSources)
    for (int d = 0; d < AccessObjects::kDoors; ++d)
      if (const CDoor* door = Door(d); door && kind.applies(*door) && DoorLinkNames(*door, kind.offset))
        return kind.source;
  return kSourceNone;
}

void CInput::StartShuntTimer(u32 seconds) {
  ITimerManager* timers = Timers();
  if (!timers) return;
  TimerRecord record{TimerKey(number_), kTimerInputShunt, 0, 0, seconds, kTimerKept};
  // The flag is set only if the timer was accepted. Otherwise the shunt stands untimed, and
  // OnShuntTimer would ignore an expiry.
  if (timers->AddTimer(&record)) shuntTimerRunning_ = 1;
}

void CInput::StopShuntTimer() {
  if (!shuntTimerRunning_) return;
  shuntTimerRunning_ = 0;
  if (ITimerManager* timers = Timers()) timers->CancelTimer(TimerKey(number_), kTimerInputShunt);
}

// ---------------------------------------------------------------------------------------
// Supervision and refresh

void CInput::SetSupervised(bool on) {
  // Repeats are dropped, so Refresh can set the same value again without an event.
  if (supervised_ == u8(on)) return;
  supervised_ = on;
  // Supervision starting on a line in alarm drives the links on, and ending it drives them off,
  // because the monitored state turns normal.
  if (DecidesLocally()) ProcessChange(kChangeSupervision, state_ == kStateAlarm && !shunted_);
}

// Schedule 0 means none, and an input without one comes out unsupervised.
bool CInput::ReadsSchedule() const {
  const CController* controller = g_Controller;
  return config_.monitoringSchedule != 0 && controller && controller->IsScheduleActive(config_.monitoringSchedule);
}

void CInput::OnScheduleChanged(u32 schedule, bool active) {
  if (config_.monitoringSchedule == 0 || schedule != config_.monitoringSchedule) return;
  SetSupervised(active);
}

void CInput::Refresh(u8 mode) {
  const bool alone = mode != 0;
  // The microcontroller is sent settings for inputs 0 to 15 only.
  if (number_ < 16)
    if (CMcuLink* link = McuLink()) link->WriteInputSettings(u8(number_));
  // Set before the shunts are looked up: whether this input shunts others depends on its monitored
  // state, which needs supervision to be current.
  SetSupervised(ReadsSchedule());
  if (!DecidesLocally() || alone) return;
  RefreshAllDoorShunts();
  CRelay::ReevaluateAll();
}

// ---------------------------------------------------------------------------------------
// Groups

bool CInput::IsInGroup(u16 input, i32 group) {
  if (input >= kInputs) return false;
  // Group 1 holds all inputs and is answered without the table. Group 0 and groups from 200 up
  // hold none.
  if (group == kInputGroupAll) return true;
  if (group < 2 || group >= kInputGroupTableEnd) return false;
  CController* controller = g_Controller;
  if (!controller) return false;
  const std::span<u8> table = controller->HeldTable(kTableInputGroups);
  // The table has a row of kGroupBytes for each group and one byte per input in it, so input 5 of
  // group 3 is at 3 * kGroupBytes + 5. A table shorter than that counts as not a member.
  const size_t at = size_t(group) * kGroupBytes + input;
  return at < table.size() && table[at] != 0;
}

// False for a group with no members. The enabled flag plays no part.
bool CInput::IsInputGroupFaulted(i32 group) {
  for (i32 n = 0; n < kInputs; ++n)
    if (const CInput* input = At(n); input && IsInGroup(u16(n), group) && input->IsFaulted()) return true;
  return false;
}

void CInput::ShuntInputGroup(i32 group, bool on, bool timed, i16 source) {
  for (i32 n = 0; n < kInputs; ++n)
    if (CInput* input = At(n); input && IsInGroup(u16(n), group)) input->ShuntByDoor(on, timed, source);
}

// ---------------------------------------------------------------------------------------
// Configuration and Inputs.DAT

InputConfig CInput::DefaultConfig() {
  // The rest stays zero: the input is disabled, has no schedule and links to nothing until it is
  // configured.
  InputConfig config{};
  config.wiringMode = 1;
  config.responseTime = 50;
  config.restoreTime = 50;
  config.shuntTime = 15;
  return config;
}

void CInput::SetConfig(const InputConfig& config, bool apply) {
  config_ = config;
  if (CController* controller = g_Controller) controller->PostControllerMessage(kMsgTableChanged, kTableInputs, 0, 0);
  // Mode 1 keeps the refresh to this input; other inputs' shunts and the relays are not
  // re-evaluated.
  if (apply) Refresh(1);
}

// A short record ends the load; the records before it stay taken.
bool CInput::LoadTable() {
  return RecordTableFile::Load<InputConfig>(kTableInputs, kInputs, [](u32 n, const InputConfig& record) {
    // Takes the configuration alone. Supervision, shunts and the microcontroller's settings change
    // at the next Refresh.
    if (CInput* input = At(i32(n))) input->config_ = record;
  });
}

bool CInput::SaveTable() {
  return RecordTableFile::Save<InputConfig>(kTableInputs, kInputs, [](u32 n) {
    const CInput* input = At(i32(n));
    // An absent input is written as a zeroed record, which keeps record n for input n.
    return input ? input->config_ : InputConfig{};
  });
}

bool CInput::SaveTable(u16 id, u8) { return id == kTableInputs && SaveTable(); }

bool CInput::LoadTable(u16 id) { return id == kTableInputs && LoadTable(); }

// Resets the configurations without refreshing the inputs or announcing a table change.
void CInput::SetDefaults(u16 id) {
  if (id != kTableInputs) return;
  for (i32 n = 0; n < kInputs; ++n)
    if (CInput* input = At(n)) input->SetDefaultConfig();
}
