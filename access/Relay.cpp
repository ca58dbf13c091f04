/*
 * Decides whether a relay is on from three sources kept side by side: a direct set, a schedule and
 * an activation with an optional timer. The switching methods change these runtime flags, mark
 * what changed and call ComputeState, which merges them, writes the event and posts the drive
 * value to the controller. HoldingReason polls inputs, areas, controller conditions and doors;
 * Reevaluate follows it both ways, and an off request from an action or a timer's end yields to
 * it. The group functions run the same operations over the enabled relays of a group. Relay 0 also
 * saves, loads and resets the settings table for all relays.
 */
#include "access/Relay.h"

#include <cstring>
#include <new>
#include <optional>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/RecordTableFile.h"
#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "devices/DeviceObjects.h"
#include "devices/DeviceRequests.h"
#include "devices/IcmDevice.h"

namespace {

constexpr u16 kReasonInputAlarm = 1;
constexpr u16 kReasonInputTamper = 512;
constexpr u16 kReasonInputTrouble = 768;
// Reasons from 259 up set the highReason flag, except the three input reasons, which set
// reasonPlusIndex instead.
constexpr u16 kFirstHighReason = 259;
constexpr u16 kAllRelaysGroup = 1;
constexpr u16 kFirstTableGroup = 2;
constexpr u8 kKindSet = 0;
constexpr u8 kKindSchedule = 1;
constexpr u8 kKindActivation = 2;

// For these reasons the caller's duration is the timer length in seconds; for others a timed
// activation runs for the configured activationSeconds.
bool IsOwnTimeReason(u16 reason) { return reason == CRelay::kReasonHostTimed || (reason >= 311 && reason <= 313); }

// Every relay the program made, in number order.
template <class Visit>
void ForEachRelay(Visit visit) {
  for (int n = 0; n < AccessObjects::kRelays; ++n)
    if (CRelay* relay = Relay(n)) visit(*relay);
}

CController* Controller() { return g_Controller.load(); }

// Without a controller no schedule counts as active.
bool ScheduleActive(u32 number) {
  const CController* controller = Controller();
  return controller && controller->IsScheduleActive(number);
}

bool DecidesLocally() {
  const CController* controller = Controller();
  return controller && controller->DecidesLocally();
}

// A shunted alarm holds no relay, even while the door is still in that alarm state.
bool InAlarm(const CDoor& door, u8 state) { return door.DoorAlarmState() == state && !door.IsAlarmShunted(state); }

}  // namespace

// The controller must exist before relay 0 is made, since the table owner is registered only here.
CRelay::CRelay(u16 number) : number_(number) {
  AccessObjects::relays.Enter(number_, this);
  SetDefaultConfig();
  if (number_ == 0)
    if (CController* controller = Controller()) controller->SetTableOwner(kTableRelays, this);
}

// The timer is cancelled by relay number, so this comes first, while the number still belongs to
// this object. The table is released only if this relay still owns it, so a later owner is left in
// place.
CRelay::~CRelay() {
  CancelTimer();
  if (CController* controller = Controller(); controller && controller->TableOwner(kTableRelays) == this)
    controller->SetTableOwner(kTableRelays, nullptr);
  AccessObjects::relays.Leave(number_, this);
}

// Also stands in for relays that do not exist when the table is saved.
RelayConfig CRelay::DefaultConfig() { return RelayConfig{0, 0, 0, 0, 10}; }

void CRelay::SetDefaultConfig() { config_ = DefaultConfig(); }

// With apply 0 the new settings are stored and announced, but the state and the drive stay as they
// are until something evaluates the relay again.
void CRelay::SetConfig(const RelayConfig& config, u8 apply) {
  config_ = config;
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgTableChanged, kTableRelays, 0, 0);
  if (apply) Update();
}

// A set outranks a schedule; 2 covers an activation and also a relay that nothing holds on.
u8 CRelay::GetControlSource() const {
  if (runtime_.setOn) return 0;
  return runtime_.scheduleOn ? 1 : 2;
}

// The bytes leave in the struct's own layout, so moving a field of RelayRuntime changes what the
// reader gets.
void CRelay::GetRuntimeState(std::span<u8, sizeof(RelayRuntime)> buffer) const {
  std::memcpy(buffer.data(), &runtime_, sizeof runtime_);
}

// Records the activation, starts or cancels the timer and then recomputes. The timer must be
// started before ComputeState, because the event written there reports whether one is running.
void CRelay::Activate(u8 on, u8 timed, u16 reason, u32 duration) {
  runtime_.activated = on == 1;
  runtime_.activationChange = 1;
  runtime_.timer = runtime_.reasonPlusIndex = runtime_.highReason = 0;
  if (on != 1) {
    CancelTimer();
  } else if (IsOwnTimeReason(reason)) {
    // A duration of 0 starts no timer, so the relay then stays on until something else switches it
    // off.
    StartTimer(duration);
  } else if (timed && config_.activationSeconds) {
    StartTimer(config_.activationSeconds);
  }
  // Input reasons carry the input number in the duration argument.
  if (reason == kReasonInputAlarm || reason == kReasonInputTamper || reason == kReasonInputTrouble) {
    // The sum is kept in 16 bits: reason 512 with 3 in the duration argument is stored as 515.
    runtime_.reason = u16(reason + duration);
    runtime_.reasonPlusIndex = 1;
  } else {
    runtime_.highReason = reason >= kFirstHighReason;
    // A timer's end keeps the stored reason, so the off event still names what switched the relay
    // on.
    if (reason != kReasonTimerEnd) runtime_.reason = reason;
  }
  ComputeState();
}

// Clearing the set, the schedule and the disable leaves the activation alone in charge, so the
// relay goes on even under a disable schedule and can go off when the timer ends.
void CRelay::ActivateTimed(u32 duration, u16 reason) {
  runtime_.setOn = runtime_.scheduleOn = runtime_.disabled = 0;
  Activate(1, 1, reason, duration);
}

// A running timer shields the relay from both on and off requests unless cancelTimer ends it
// first. An off request is also dropped while any condition still holds the relay.
void CRelay::ActivateFromAction(u8 on, u8 timed, u16 reason, u32 duration, u8 cancelTimer) {
  if (cancelTimer) CancelTimer();
  if (runtime_.timer) return;
  if (on == 1)
    Activate(1, timed, reason, duration);
  else if (!HoldingReason())
    Activate(0, 0, reason, duration);
}

// A toggle is a set to the opposite state, so that it always changes the relay.
void CRelay::SetState(u8 value, u16 reason) {
  const u8 on = value == 2 ? !runtime_.state : value == 1;
  runtime_.setOn = on;
  runtime_.setChange = 1;
  runtime_.reason = reason;
  runtime_.scheduleOn = runtime_.activated = 0;
  // Only an off cancels the timer. After an on, a timer may still run out, but that ends the
  // activation and not the set.
  if (!on) CancelTimer();
  // ComputeState posts the drive only on a change, so an unchanged relay is posted here instead.
  if (!ComputeState()) PostState();
}

void CRelay::SetScheduleState(u8 value) {
  runtime_.scheduleOn = value == 1;
  runtime_.scheduleChange = 1;
  runtime_.setOn = runtime_.activated = 0;
  if (!runtime_.scheduleOn) CancelTimer();
  if (!ComputeState()) PostState();
}

// Kind 0 sets, 1 acts as the schedule and 2 activates without a timer. The closing PostState
// repeats the on-board drive even if the command changed nothing; an unknown kind does nothing at
// all.
void CRelay::ExecuteHostCommand(u8 kind, u8 value) {
  switch (kind) {
    case 0:
      SetState(value, kReasonHost);
      break;
    case 1:
      SetScheduleState(value);
      break;
    case 2:
      Activate(value, 0, kReasonHost, 0);
      break;
    default:
      return;
  }
  PostState();
}

// Acts only on a difference between the schedules and the runtime flags, so repeated calls neither
// cancel a later host set nor write further events.
void CRelay::CheckSchedules() {
  if (!config_.enabled) return;
  const bool active = ScheduleActive(config_.activationSchedule);
  const bool disable = ScheduleActive(config_.disableSchedule);
  if (active != bool(runtime_.scheduleOn)) {
    if (active) {
      runtime_.scheduleOn = 1;
    } else {
      // The end of the schedule also ends a set or an activation made while it ran.
      runtime_.setOn = runtime_.activated = runtime_.scheduleOn = 0;
      runtime_.scheduleNumber = config_.activationSchedule;
      CancelTimer();
    }
    runtime_.reason = config_.activationSchedule;
    runtime_.scheduleChange = 1;
  }
  if (disable != bool(runtime_.disabled)) {
    if (disable) {
      runtime_.disabled = 1;
      // If both schedules change in one pass, this overwrites the reason stored above, and the
      // event names the disable schedule.
      runtime_.reason = runtime_.scheduleNumber = config_.disableSchedule;
      runtime_.scheduleChange = 1;
    } else {
      EndDisable();
    }
  }
  if (runtime_.scheduleChange || runtime_.activationChange) ComputeState();
}

// An activation schedule that ends takes the activation with it, as CheckSchedules does.
void CRelay::OnScheduleChange(u32 schedule, bool valid) {
  // Tested first, so a schedule used for both purposes acts here only as the disable schedule.
  if (schedule == config_.disableSchedule) {
    if (valid) {
      runtime_.disabled = 1;
      runtime_.scheduleNumber = u16(schedule);
      runtime_.scheduleChange = 1;
    } else {
      runtime_.scheduleNumber = 0;
      EndDisable();
    }
  } else if (schedule == config_.activationSchedule) {
    if (valid) {
      runtime_.scheduleOn = 1;
      runtime_.reason = u16(schedule);
    } else {
      runtime_.setOn = runtime_.scheduleOn = runtime_.activated = 0;
      runtime_.activationChange = 0;
      CancelTimer();
      runtime_.reason = 0;
      runtime_.scheduleNumber = u16(schedule);
    }
    runtime_.scheduleChange = 1;
  }
  if (runtime_.scheduleChange || runtime_.activationChange || runtime_.setChange) ComputeState();
}

// With the schedule inactive, the forced mismatch takes the ending branch of CheckSchedules, which
// also drops the activation and cancels the timer.
void CRelay::RestoreScheduleState() {
  runtime_.setOn = 0;
  // The opposite of the schedule's state makes CheckSchedules apply it again.
  runtime_.scheduleOn = !ScheduleActive(config_.activationSchedule);
  CheckSchedules();
}

// Brings the activation in line with the polled conditions, without a timer. A running timer is
// left to finish, and the relay is not touched until then.
void CRelay::Reevaluate() {
  if (!config_.enabled || runtime_.timer) return;
  const std::optional<u16> holding = HoldingReason();
  if (holding && !runtime_.activated)
    Activate(1, 0, *holding, 0);
  else if (!holding && runtime_.activated)
    Activate(0, 0, 0, 0);
}

// The timer field must be cleared first: ActivateFromAction ignores requests while it is set, and
// a timed door alarm entry counts as holding for as long as it is.
void CRelay::OnTimer() {
  runtime_.timer = 0;
  if (ScheduleActive(config_.disableSchedule)) runtime_.disabled = 1;
  if (!runtime_.disabled && DecidesLocally())
    ActivateFromAction(0, 0, kReasonTimerEnd, 0, 0);
  else
    Activate(0, 0, kReasonTimerEnd, 0);
}

// When the controller does not decide locally, only the present state is driven again; schedules
// and conditions are left alone.
void CRelay::Update() {
  PostState();
  if (DecidesLocally()) {
    CheckSchedules();
    Reevaluate();
  }
}

// The on-board relays are driven again even when nothing changed, so that a relay switched
// behind the controller's back follows its state once more.
void CRelay::PostState() {
  // A relay disabled in its settings is driven 0 whatever its inversion. Otherwise inversion flips
  // the state: state 1 with inverted 1 drives 0. This needs both values to be 0 or 1.
  const u8 drive = config_.enabled ? u8(runtime_.state != config_.inverted) : 0;
  const bool changed = drive != drive_;
  drive_ = drive;
  if (changed || number_ < kOnboardRelays) PostDrive();
}

void CRelay::OnAction(u32 /*target*/, u8 on, u8 timed, u16 reason, u32 duration, u32 /*word*/, u8 enabled,
                      u8 cancelTimer) {
  if (enabled) ActivateFromAction(on, timed, reason, duration, cancelTimer);
}

u16 CRelay::FindHoldingReason() const { return HoldingReason().value_or(0); }

// Input reasons wrap at 16 bits (input 253's trouble is 0), so whether anything holds the
// relay is kept apart from the reason it gives.
std::optional<u16> CRelay::HoldingReason() const {
  if (auto reason = InputHoldingReason()) return reason;
  if (auto reason = AreaHoldingReason()) return reason;
  if (auto reason = ConditionHoldingReason()) return reason;
  return DoorHoldingReason();
}

std::optional<u16> CRelay::InputHoldingReason() const {
  // A temporary link pulses the relay for its activation time, and so holds it no longer.
  const bool pulses = config_.activationSeconds != 0;
  const auto names = [&](u8 relayFlag, u8 groupFlag, i16 number, u8 temporary) {
    // A negative number names nothing; the test must come before the cast, which would turn it
    // into a large positive one.
    return !(temporary && pulses) && number >= 0 && MatchesEntry(relayFlag, groupFlag, u32(number));
  };
  // The lowest input wins, and within one input alarm comes before trouble and trouble before
  // tamper. Input 2 gives 271 + 512 = 783 for alarm, 1280 for trouble and 1024 for tamper.
  for (int n = 0; n < AccessObjects::kInputs; ++n) {
    const CInput* input = Input(n);
    if (!input) continue;
    const InputConfig& link = input->GetConfig();
    if (input->GetMonitoredState() == CInput::kStateAlarm &&
        (names(link.activateRelayFlag, link.activateGroupFlag, link.activateNumber, link.activateMode) ||
         names(link.followRelayFlag, link.followGroupFlag, link.followNumber, 0)))
      return u16(271 + 256 * n);
    if (input->IsInTrouble() && names(link.troubleRelayFlag, link.troubleGroupFlag, link.troubleNumber, link.troubleLatched))
      return u16(256 * (n + 3));
    if (input->IsTampered() && names(link.tamperRelayFlag, link.tamperGroupFlag, link.tamperNumber, link.tamperLatched))
      return u16(256 * (n + 2));
  }
  return std::nullopt;
}

// The controller's condition entries 11 to 18 name the relays of areas 1 to 8.
std::optional<u16> CRelay::AreaHoldingReason() const {
  const CController* controller = Controller();
  const CAccess* access = Access();
  if (!controller || !access) return std::nullopt;
  const ControllerRecord& record = controller->GetControllerRecord();
  for (u8 area = 1; area <= CAccess::kAreas; ++area) {
    const u32 condition = kConditionAreaFullFirst + area - 1;
    const ConditionSettings& entry = record.conditions[condition];
    // The cast through u16 keeps a negative entry from being sign-extended: -1 becomes 65535.
    if (access->IsAreaFull(area) && MatchesEntry(entry.relayFlag, entry.groupFlag, u32(u16(entry.relay))))
      return ConditionReason(condition);
  }
  return std::nullopt;
}

// Maps status bits to the condition entries that name relays. Table order is priority, and a
// condition that holds but does not name this relay is passed over for the next.
std::optional<u16> CRelay::ConditionHoldingReason() const {
  const CController* controller = Controller();
  if (!controller) return std::nullopt;
  const u32 status = controller->StatusLow();
  // A bit that changed outside its report schedule is masked and holds nothing.
  const IControllerStatus* supervision = controller->ControllerStatus();
  // Only AC power and tamper use the masked word; the other conditions read the status as it
  // stands. Without a supervision object nothing is masked.
  const u32 unmasked = status & ~(supervision ? supervision->MaskWord() : 0);
  const u32 battery = (status & kStatusBatteryMask) >> kStatusBatteryShift;
  const struct {
    bool holds;
    u32 condition;  // index of ControllerRecord::conditions
    u16 reason;
  } conditions[] = {
      {(unmasked & kStatusAcPower) != 0, 0, 260},       {(unmasked & kStatusTamper) != 0, 8, 259},
      {(status & kStatusLockPower) != 0, 4, 291},       {battery == 1 || battery == 3, 9, 285},
      {(status & kStatusEventsWarning) != 0, 5, 283}, {(status & kStatusSlaveLink) != 0, 6, 284},
  };
  const ControllerRecord& record = controller->GetControllerRecord();
  for (const auto& c : conditions) {
    const ConditionSettings& entry = record.conditions[c.condition];
    if (c.holds && MatchesEntry(entry.relayFlag, entry.groupFlag, u32(u16(entry.relay)))) return c.reason;
  }
  return std::nullopt;
}

// Asks each door in number order and, within a door, each entry in table order; the first that
// holds and names this relay gives the reason.
std::optional<u16> CRelay::DoorHoldingReason() const {
  using Holds = bool (*)(const CDoor&, const CRelay&);
  const struct {
    u32 offset;  // of the relay-or-group entry in the door record
    u16 reason;
    Holds holds;
  } entries[] = {
      {67, 262, [](const CDoor& d, const CRelay&) { return InAlarm(d, 17); }},
      {71, 263, [](const CDoor& d, const CRelay&) { return InAlarm(d, 19); }},
      {75, 264, [](const CDoor& d, const CRelay&) { return InAlarm(d, 20); }},
      {111, 290, [](const CDoor& d, const CRelay&) { return d.IsUnlocked(); }},
      {107, 292, [](const CDoor& d, const CRelay&) { return d.IsLockDeviceFailure(); }},
      {115, 274, [](const CDoor& d, const CRelay&) { return d.IsArmed(); }},
      {119, 275,
       [](const CDoor& d, const CRelay&) {
         if (!d.IsArmed()) return d.AlarmSystemStatusA() || (d.RecordByte(CDoor::kAreaAlarmA) && d.IsAreaAlarmA());
         // Armed, the first output follows the second's inputs, the panel's in-alarm state with them.
         return d.RecordByte(CDoor::kArmedAlarmRelay) != 0 &&
                (d.AlarmSystemStatusB() || (d.RecordByte(CDoor::kAreaAlarmB) && d.IsAreaAlarmB()));
       }},
      {123, 276,
       [](const CDoor& d, const CRelay& r) {
         const bool alarmB = d.AlarmSystemStatusB() || (d.RecordByte(CDoor::kAreaAlarmB) && d.IsAreaAlarmB());
         // With the timed flag set, the alarm holds only a relay whose own timer is running, so it
         // lets go once OnTimer has cleared the timer.
         return d.IsArmed() && alarmB && (!d.RecordByte(CDoor::kAlarmRelayTimed) || r.runtime_.timer);
       }},
  };
  for (int n = 0; n < AccessObjects::kDoors; ++n) {
    const CDoor* door = Door(n);
    if (!door) continue;
    for (const auto& e : entries) {
      // Byte 1 of an entry is the relay flag, byte 2 the group flag and byte 3 the number. For
      // offset 67 these are record bytes 68, 69 and 70.
      const u8* entry = door->Record() + e.offset;
      if (e.holds(*door, *this) && MatchesEntry(entry[1], entry[2], entry[3])) return e.reason;
    }
  }
  return std::nullopt;
}

// Group 1 is every relay and needs no table; group 0 and groups past the last contain none.
bool CRelay::IsInGroup(u32 group) const {
  if (group == kAllRelaysGroup) return true;
  if (group < kFirstTableGroup || group > kLastGroup) return false;
  CController* controller = Controller();
  if (!controller) return false;
  const std::span<u8> table = controller->HeldTable(kTableRelayGroups);
  // One row of kGroupBytes per group, counted from group 0, with one byte per relay. Group 2,
  // relay 5 is at 2 * kGroupBytes + 5; a table too short for that means not a member.
  const size_t at = size_t(group) * kGroupBytes + number_;
  return at < table.size() && table[at] != 0;
}

// The one number serves both flags: with both set, it matches the relay of that number and the
// members of the group of that number.
bool CRelay::MatchesEntry(u8 relayFlag, u8 groupFlag, u32 number) const {
  return (relayFlag && number == number_) || (groupFlag && IsInGroup(number));
}

void CRelay::ReevaluateAll() {
  ForEachRelay([](CRelay& relay) { relay.Reevaluate(); });
}

void CRelay::PostAllStates() {
  ForEachRelay([](CRelay& relay) { relay.PostState(); });
}

void CRelay::DriveOnboardRelay(u16 relay, u8 value) {
  if (relay >= kOnboardRelays) return;
  // The device counts its relays from 1, so relay 0 here is its relay 1. Any value but 1 switches
  // off.
  if (CIcmDevice* monitor = Monitor()) monitor->SetRelay(u8(relay + 1), value == 1 ? devices::kIcmRelayOn : devices::kIcmRelayOff);
}

// Relays disabled in their settings are skipped, so their runtime flags stay untouched by group
// commands.
template <class Operation>
void CRelay::ForEnabledInGroup(u32 group, Operation operation) {
  ForEachRelay([&](CRelay& relay) {
    if (relay.config_.enabled && relay.IsInGroup(group)) operation(relay);
  });
}

void CRelay::ActivateRelayGroupTimed(u32 group, u32 duration, u16 reason) {
  ForEnabledInGroup(group, [&](CRelay& relay) { relay.ActivateTimed(duration, reason); });
}

void CRelay::SetRelayGroupState(u8 value, u32 group, u16 reason) {
  ForEnabledInGroup(group, [&](CRelay& relay) { relay.SetState(value, reason); });
}

void CRelay::ActivateRelayGroupFromAction(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u8 cancelTimer) {
  ForEnabledInGroup(group, [&](CRelay& relay) { relay.ActivateFromAction(on, timed, reason, duration, cancelTimer); });
}

bool CRelay::SaveTable(u16 id, u8 /*argument*/) {
  return id == kTableRelays && RecordTableFile::Save<RelayConfig>(kTableRelays, kRelays, [](u32 n) {
           const CRelay* relay = Relay(int(n));
           // A missing relay still gets a record, because Load finds relay n by its position in
           // the file.
           return relay ? relay->config_ : DefaultConfig();
         });
}

// Only the settings are replaced; nothing is driven or recomputed until a call such as Update.
bool CRelay::LoadTable(u16 id) {
  return id == kTableRelays &&
         RecordTableFile::Load<RelayConfig>(kTableRelays, kRelays, [](u32 n, const RelayConfig& config) {
           if (CRelay* relay = Relay(int(n))) relay->config_ = config;
         });
}

void CRelay::SetDefaults(u16 id) {
  if (id != kTableRelays) return;
  ForEachRelay([](CRelay& relay) { relay.SetDefaultConfig(); });
}

// What held the relay before the disable schedule began shows in the next event.
void CRelay::EndDisable() {
  runtime_.disabled = 0;
  if (runtime_.scheduleOn) {
    runtime_.scheduleChange = 1;
    runtime_.reason = config_.activationSchedule;
  } else if (runtime_.activated) {
    runtime_.activationChange = 1;
  }
}

// A relay disabled in its configuration keeps its state and writes nothing.
bool CRelay::ComputeState() {
  u8 kind = kKindSet;
  // The later test wins, so an activation outranks a schedule and a schedule a set when several
  // changes are pending.
  if (runtime_.scheduleChange) kind = kKindSchedule;
  if (runtime_.activationChange) kind = kKindActivation;
  // The marks are used up even if nothing is written, so an old change cannot colour the kind of a
  // later event.
  runtime_.setChange = runtime_.scheduleChange = runtime_.activationChange = 0;
  if (!config_.enabled) return false;
  const u8 state = ((runtime_.scheduleOn || runtime_.activated) && !runtime_.disabled) || runtime_.setOn;
  if (state == runtime_.state) return false;
  runtime_.state = state;
  // Must be stored before PostDrive, which sends drive_, and keeps PostState from taking the same
  // value for a change.
  drive_ = u8(state != config_.inverted);
  WriteEvent(kind);
  PostDrive();
  return true;
}

void CRelay::StartTimer(u32 seconds) {
  CController* controller = Controller();
  ITimerManager* timers = controller ? controller->TimerService() : nullptr;
  if (!timers || seconds == 0) return;
  TimerRecord timer{MakeObjectHandle(ObjectKind::kRelay, number_), kTimerRelay, 0, 0, seconds, kTimerKept};
  // The value returned is kept as the running mark: elsewhere the field is only tested for being
  // nonzero.
  runtime_.timer = timers->AddTimer(&timer);
}

void CRelay::CancelTimer() {
  // Cleared even when there is no timer service, so the relay does not go on ignoring actions.
  runtime_.timer = 0;
  CController* controller = Controller();
  if (ITimerManager* timers = controller ? controller->TimerService() : nullptr)
    timers->CancelTimer(MakeObjectHandle(ObjectKind::kRelay, number_), kTimerRelay);
}

void CRelay::WriteEvent(u8 kind) const {
  CController* controller = Controller();
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  if (!events) return;
  EventRecord event;
  event.SetClass(EventClass::kRelay);
  event.SetSource(number_);
  const u16 disabled = kind == kKindSchedule && runtime_.disabled ? 0x10 : 0;
  // Bit 4 is the disable mark, bit 5 the state, bits 6 and 7 the kind and bit 8 a running timer. A
  // timed activation switching on gives 0x20 + 0x80 + 0x100 = 0x1A0; a disable schedule switching
  // off gives 0x10 + 0x40 = 0x50.
  event.SetParameter(u16(disabled | runtime_.state << 5 | kind << 6 | (runtime_.timer ? 0x100 : 0)));
  event.SetWord1(runtime_.reason);
  events->AddEvent(event.bytes);
}

void CRelay::PostDrive() const {
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgRelayDrive, number_, drive_, 0);
}

// The group counterpart of CRelay::OnAction; which relays take part depends on their own settings,
// not on the enabled argument.
void OnRelayGroupAction(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32 /*word*/, u8 /*enabled*/,
                        u8 cancelTimer) {
  CRelay::ActivateRelayGroupFromAction(group, on, timed, reason, duration, cancelTimer);
}
