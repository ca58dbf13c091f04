/*
 * Switches outputs in answer to door event codes, on the board through the microcontroller and on
 * modules through the poll service. SignalDoorEvent offers an event to the outputs, and those
 * linked to both door and code act on it. An on signal runs ActivateForCode; another signal runs
 * Evaluate, which looks for a lasting door condition that still holds and switches off if there is
 * none. Modes 0 and 2 last until released, 1 and 3 are timed. The last state sent is kept in
 * runtime_, and changes are logged as output events.
 */
#include "access/Output.h"

#include <algorithm>
#include <cstring>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/RecordTableFile.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "devices/DeviceObjects.h"
#include "devices/McuLink.h"
#include "platform/LittleEndian.h"

namespace {

constexpr u8 kModuleKind = 2;
constexpr u8 kModuleOff = 0;
constexpr u8 kModuleOn = 1;
constexpr u8 kModulePattern = 3;
constexpr u8 kCodeHostSet = 31;
constexpr u8 kCodePinWait = 3;
constexpr u8 kCodeSecondCard = 24;
constexpr u8 kCodeUnlocked = 21;
constexpr u8 kCodeArmed = 23;
constexpr u8 kCodeExitDelay = 28;
constexpr u8 kCodeEntryDelay = 29;
constexpr u32 kPinWaitOffset = 7;
constexpr u32 kSecondCardSecondsOffset = 224;
constexpr u32 kEventsOffOffset = 516;
constexpr u32 kHostOfflineBit = 0x8000;

// The lasting door conditions, in the order an evaluation tries them.
constexpr u8 kLastingCodes[] = {23, 22, 21, 20, 19, 18, 17, 16, 28, 29};

COutput::SignalObserver g_signalObserver = nullptr;
void* g_signalContext = nullptr;

// Indexed by code, with the modes ActivateForCode takes. The codes in kLastingCodes have mode 0 or
// 2 here, since Evaluate skips timed modes.
constexpr u8 kDefaultModes[OutputRecord::kCodes] = {1, 3, 3, 3, 3, 3, 1, 3, 3, 0, 3, 1, 3, 1, 3, 0, 0, 0, 2, 0,
                                                    0, 0, 2, 2, 3, 3, 3, 3, 2, 2, 3, 0, 0, 0, 0, 0, 0, 3, 3, 1};
constexpr u8 kLinksRemainder2[] = {0, 1, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 21, 23, 24, 25, 26, 27};
constexpr u8 kLinksRemainder3[] = {4, 5, 17, 18, 19, 20, 27, 28, 29, 30, 37, 38, 39};
constexpr u8 kLinksOther[] = {30};

static_assert(COutput::kOutputs == AccessObjects::kOutputs);

// The caller keeps the loaded pointer in a local, so that its null check and its use concern the
// same one.
CController* Controller() { return g_Controller.load(); }

}  // namespace

COutput::COutput(u16 number) : number_(number) {
  runtime_[0] = kModuleKind;
  AccessObjects::outputs.Enter(number_, this);
  // Output 0 serves the table for all outputs.
  if (number_ == 0)
    if (CController* controller = Controller()) controller->SetTableOwner(kTableOutputs, this);
}

COutput::~COutput() {
  // Cancelled so that no expiry stays pending for an output that is gone.
  CancelTimer();
  if (CController* controller = Controller(); controller && controller->TableOwner(kTableOutputs) == this)
    controller->SetTableOwner(kTableOutputs, nullptr);
  AccessObjects::outputs.Leave(number_, this);
}

void COutput::GetRecord(std::span<u8, sizeof(OutputRecord)> buffer) const {
  std::memcpy(buffer.data(), &record_, sizeof record_);
}

void COutput::GetRuntimeState(std::span<u8, kRuntimeBytes> buffer) const {
  std::copy(runtime_.begin(), runtime_.end(), buffer.begin());
}

void COutput::SetDefaults() {
  record_ = OutputRecord{};
  record_.enabled = 1;
  // Onboard outputs come in fours, one set to a door: output 6 belongs to door 1 and, with
  // remainder 2, takes the second link list. An output not on the board gets no door and stays
  // idle until it is linked.
  if (IsOnboard()) record_.doorLinks[number_ / 4] = 1;
  std::span<const u8> links = kLinksOther;
  if (IsOnboard() && number_ % 4 == 2) links = kLinksRemainder2;
  if (IsOnboard() && number_ % 4 == 3) links = kLinksRemainder3;
  for (u8 code : links) record_.codeLinks[code] = 1;
  std::memcpy(record_.codeModes, kDefaultModes, sizeof kDefaultModes);
}

// The table change is announced whether or not the record is applied. Without apply, the output
// keeps its present state until it is next signalled or evaluated.
void COutput::SetRecord(const OutputRecord& record, u8 apply) {
  record_ = record;
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgTableChanged, kTableOutputs, 0, 0);
  if (apply) ApplySettings();
}

void COutput::ApplySettings() {
  // The microcontroller gets the enabled flag before the evaluation below may switch the channel.
  if (CMcuLink* link = McuLink(); link && IsOnboard()) link->SetChannelFlag(Channel(number_), record_.enabled, record_.secondFlag);
  Evaluate();
}

void COutput::SignalDoorEvent(u8 door, u8 code, u8 on) {
  // The observer hears the signal before any output acts, even if no output is linked to it.
  if (g_signalObserver) g_signalObserver(g_signalContext, door, code, on);
  for (int n = 0; n < kOutputs; ++n)
    if (COutput* output = Output(n)) output->SignalOne(door, code, on);
}

void COutput::SetSignalObserver(SignalObserver observer, void* context) {
  g_signalObserver = observer;
  g_signalContext = observer ? context : nullptr;
}

void COutput::SignalOne(u8 door, u8 code, u8 on) {
  if (door >= OutputRecord::kDoors || code >= OutputRecord::kCodes) return;
  // The output must be enabled and linked to both the door and the code.
  if (!record_.enabled || !record_.doorLinks[door] || !record_.codeLinks[code]) return;
  // An off signal does not switch off directly, because another linked door or code may still hold
  // the output on. The door's own state must already have changed by then, as Evaluate reads it
  // there.
  if (on == 1)
    ActivateForCode(record_.codeModes[code], code);
  else
    Evaluate();
}

void COutput::ActivateForCode(u8 mode, u8 code) {
  CController* controller = Controller();
  CMcuLink* link = McuLink();
  // Without a microcontroller link nothing happens, even for an output that is only on a module.
  if (!controller || !link || mode > 3 || code >= OutputRecord::kCodes) return;
  const ControllerRecord& settings = controller->GetControllerRecord();
  const AnnunciationEntry& entry = settings.annunciation[code];
  u8 seconds = entry.seconds;
  // These two codes take their time from settings of their own instead of the annunciation entry.
  if (code == kCodePinWait) seconds = controller->GetControllerByte(kPinWaitOffset);
  if (code == kCodeSecondCard) seconds = controller->GetControllerByte(kSecondCardSecondsOffset);
  // Capped to fit the byte: 200 and 100 give 255, where plain truncation would give 44.
  const u8 count = u8(std::min(u32(entry.b) + entry.c, 255u));
  const u8 channel = Channel(number_);
  const bool onboard = IsOnboard();
  switch (mode) {
    case 0:
    case 1:
      // Mode 0 stays on until released, so a timer left from an earlier signal must not end it.
      // Mode 1 is timed by the controller.
      if (mode == 0)
        CancelTimer();
      else
        StartTimer(seconds);
      if (onboard) link->SetOutputOn(channel, 0, 0, 0);
      SendModuleState(kModuleOn, 0);
      break;
    case 2:
      CancelTimer();
      if (onboard) link->SetOutputPattern(channel, 0, entry.flag, entry.a, entry.b, count);
      // Flag 1 sends the module no duration; with other flags it gets the entry's seconds.
      SendModuleState(kModulePattern, entry.flag != 1 ? seconds : 0, entry.a, entry.b, count, entry.flag);
      break;
    default:
      // With flag 1 the controller times the pattern; otherwise the microcontroller does.
      if (entry.flag == 1) {
        if (onboard) link->SetOutputPattern(channel, 0, entry.flag, entry.a, entry.b, count);
        StartTimer(seconds);
        SendModuleState(kModulePattern, 0, entry.a, entry.b, count, entry.flag);
      } else {
        CancelTimer();
        if (onboard) link->SetOutputPattern(channel, seconds, entry.flag, entry.a, entry.b, count);
        SendModuleState(kModulePattern, seconds, entry.a, entry.b, count, entry.flag);
      }
      break;
  }
  // Written last, so that the event's timer bit reflects the timer just started or cancelled.
  WriteEvent(1, code);
}

// The lowest linked door with a condition wins, and within a door the order of kLastingCodes
// decides. If door 0 is unlocked and door 1 armed, the output shows door 0's code 21.
void COutput::Evaluate() {
  for (u8 door = 0; door < OutputRecord::kDoors; ++door) {
    if (!record_.doorLinks[door]) continue;
    for (u8 code : kLastingCodes) {
      // Timed modes are passed over: their signals are momentary, and taking them here would start
      // their time anew at each evaluation.
      if (!record_.codeLinks[code] || (record_.codeModes[code] != 0 && record_.codeModes[code] != 2)) continue;
      if (ConditionHolds(door, code)) {
        // With on 1 this goes to ActivateForCode and does not come back to Evaluate.
        SignalOne(door, code, 1);
        return;
      }
    }
  }
  Deactivate();
  WriteEvent(0, kNoCode);
}

// The door's lasting states are the door object's; a door that does not exist holds none.
// While the host decides access, the state it set for the door counts as the door's own,
// except for the unlock, which is always the door's.
bool COutput::ConditionHolds(u8 door, u8 code) const {
  const CDoor* subject = Door(door);
  const CController* controller = Controller();
  if (!subject || !controller) return false;
  // The host's state matters only while the controller is not deciding for itself.
  const bool hostSet = !controller->DecidesLocally() && subject->HostSetState() == code;
  switch (code) {
    case kCodeUnlocked:
      return subject->IsUnlocked();
    case kCodeArmed:
      return subject->IsArmed() || hostSet;
    case kCodeExitDelay:
      return subject->IsExitDelayRunning() || hostSet;
    case kCodeEntryDelay:
      return subject->IsEntryDelayRunning() || hostSet;
    default:
      // The remaining codes are alarm states, one at a time for a door. A shunted alarm does not
      // hold the output, even when the host set it.
      return (subject->DoorAlarmState() == code || hostSet) && !subject->IsAlarmShunted(code);
  }
}

void COutput::Deactivate() {
  // Only the board's own channel needs the microcontroller; the module state is sent for onboard
  // outputs too.
  if (CMcuLink* link = McuLink(); link && IsOnboard()) link->SetOutputsOff(CMcuLink::OutputBit(Channel(number_)));
  SendModuleState(kModuleOff, 0);
}

// The controller times every output, so that a module-only output also ends.
void COutput::ActivateTimed(u32 seconds) {
  if (CMcuLink* link = McuLink(); link && IsOnboard()) link->SetOutputOn(Channel(number_), 0, 0, 0);
  StartTimer(seconds);
  SendModuleState(kModuleOn, 0);
}

void COutput::SetState(u8 mode, u8 on) {
  if (!McuLink()) return;
  switch (mode) {
    case 0:
    case 2:
      // Modes 0 and 2 switch directly and write no event. A running timer is dropped so that it
      // cannot undo the new state later.
      CancelTimer();
      if (on == 1) {
        if (IsOnboard()) McuLink()->SetOutputOn(Channel(number_), 0, 0, 0);
        SendModuleState(kModuleOn, 0);
      } else {
        Deactivate();
      }
      break;
    case 1:
      if (on == 1) {
        // Runs as code 31 in mode 0, so it lasts until released and cancels a running timer.
        ActivateForCode(0, kCodeHostSet);
        WriteEvent(1, kNoCode);
      } else {
        // Goes off without looking at door conditions, unlike an off signal from a door; a later
        // evaluation can bring the output back on.
        Deactivate();
        WriteEvent(0, kNoCode);
      }
      break;
    default:
      break;
  }
}

void COutput::StartTimer(u32 seconds) {
  CController* controller = Controller();
  ITimerManager* timers = controller ? controller->TimerService() : nullptr;
  // Without a timer service the output stays on until something else switches it.
  if (!timers) return;
  TimerRecord timer{MakeObjectHandle(ObjectKind::kOutput, number_), kTimerOutput, 0, 0, seconds, kTimerKept};
  timers->AddTimer(&timer);
}

void COutput::CancelTimer() {
  CController* controller = Controller();
  if (ITimerManager* timers = controller ? controller->TimerService() : nullptr)
    timers->CancelTimer(MakeObjectHandle(ObjectKind::kOutput, number_), kTimerOutput);
}

bool COutput::TimerRunning() const {
  const CController* controller = Controller();
  ITimerManager* timers = controller ? controller->TimerService() : nullptr;
  return timers && timers->GetRemaining(MakeObjectHandle(ObjectKind::kOutput, number_), kTimerOutput) > 0;
}

void COutput::SendModuleState(u8 state, u16 seconds, u8 a, u8 b, u8 count, u8 flag) {
  // Seconds go low byte first: 300 is 0x012C and is stored as 0x2C, 0x01. The state is kept even
  // with no module service, so GetRuntimeState still reports it.
  runtime_ = {kModuleKind, state, u8(seconds & 0xFF), u8(seconds >> 8), a, b, count, flag};
  CController* controller = Controller();
  if (IModulesPoll* modules = controller ? controller->ModulesPoll() : nullptr)
    modules->SetOutputPoint(u8(number_), runtime_);
}

void COutput::WriteEvent(u8 on, u8 code) const {
  CController* controller = Controller();
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  // Nothing is logged while the host-offline bit is set or the controller's setting turns output
  // events off.
  if (!events || (controller->StatusLow() & kHostOfflineBit) || controller->GetControllerByte(kEventsOffOffset)) return;
  EventRecord event;
  event.SetClass(EventClass::kOutput);
  event.SetSource(number_);
  // Bit 0 is fixed, 4 means on and 8 a running timer: a timed activation gives 13, an untimed one
  // 5.
  event.SetParameter(u16(1 | (on ? 4 : 0) | (TimerRunning() ? 8 : 0)));
  event.SetWord1(code);
  events->AddEvent(event.bytes);
}

bool COutput::SaveTable(u16 id, u8 /*argument*/) {
  return id == kTableOutputs && RecordTableFile::Save<OutputRecord>(kTableOutputs, kOutputs, [](u32 n) {
           const COutput* output = Output(int(n));
           // An absent output is written as a default record, so record n stays with output n.
           return output ? output->record_ : OutputRecord{};
         });
}

bool COutput::LoadTable(u16 id) {
  return id == kTableOutputs &&
         RecordTableFile::Load<OutputRecord>(kTableOutputs, kOutputs, [](u32 n, const OutputRecord& record) {
           // Replaces the record without applying it; the output and the microcontroller follow at
           // the next ApplySettings.
           if (COutput* output = Output(int(n))) output->record_ = record;
         });
}

// Resets the records alone, with no table-changed message and no evaluation.
void COutput::SetDefaults(u16 id) {
  if (id != kTableOutputs) return;
  for (int n = 0; n < kOutputs; ++n)
    if (COutput* output = Output(n)) output->SetDefaults();
}
