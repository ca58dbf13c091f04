// The door's events, its condition reports with their relay actions, and its alarm links.
#include <iterator>

#include "access/Door.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/StatusWord.h"
#include "platform/Debug.h"

namespace {

constexpr u16 kMessageIndexBase = 512;  // message 46 names a door as 512 + door

struct RelayActionEntry {
  u16 reason;
  u16 hostReason;  // while the host decides; the same for most
  u8 latched;
};

// Per relay action k: the reason the relays record and whether the action latches.
constexpr RelayActionEntry kRelayActionTable[] = {
    {262, 262, 0}, {263, 263, 0}, {264, 264, 0}, {267, 267, 1}, {268, 268, 1}, {269, 269, 1},
    {270, 270, 1}, {265, 281, 1}, {266, 266, 1}, {280, 282, 1}, {292, 292, 0}, {290, 290, 0},
    {274, 274, 0}, {275, 275, 0}, {276, 276, 0}, {277, 277, 1}, {278, 278, 1}, {279, 279, 1},
};
constexpr u32 kTriggeredActions = std::size(kRelayActionTable);
static_assert(kTriggeredActions == kDoorRelayDoubleSwipe);

// What a condition report writes: the event of its "on" and of its "off" (none: nothing), the
// relay action it switches, and whether it posts message 46.
constexpr u32 kNone = 0xFFFF;
struct ConditionEntry {
  u32 code;
  u32 eventOn;
  u32 eventOff;
  u32 relayAction;
  u32 alarmLink;  // the alarm state whose shunt keeps the relay action from switching on
  bool posts;
};

constexpr ConditionEntry kConditionTable[] = {
    {0, kDoorEventClosed, kDoorEventClosed, kNone, kNone, true},
    {1, kDoorEventForcedOpen, kDoorEventForcedOpenRestored, kDoorRelayForcedOpen, kDoorForcedOpen, true},
    {2, kDoorEventPreAlarm, kDoorEventPreAlarmRestored, kNone, kNone, true},
    {3, kDoorEventOpenTooLong, kDoorEventOpenTooLongRestored, kDoorRelayOpenTooLong, kDoorOpenTooLong, true},
    {4, kDoorEventAlarmOnRelock, kDoorEventAlarmOnRelockRestored, kDoorRelayLeftOpen, kDoorAlarmOnRelock, true},
    {5, kDoorEventOpened, kNone, kNone, kNone, true},
    {10, kDoorEventClosedNormal, kDoorEventClosedNormal, kNone, kNone, true},
    {46, kDoorEventDuress, kDoorEventDuress, kNone, kNone, true},
};

CController* Controller() { return g_Controller.load(); }

bool IsLinkLostEvent(u32 code) { return code == kDoorEventOpened || code == kDoorEventClosedNormal; }

bool IsRexEvent(u32 code) { return code == kDoorEventRexGranted || code == kDoorEventRexTimeout; }

}  // namespace

// While the host link is lost the openings and closings are counted, not written: the host
// would read a flood of them when the link returns.
void CDoor::LogEvent(u32 code, u32 param) {
  CController* controller = Controller();
  if (!controller) return;
  if (IsLinkLostEvent(code) && (controller->StatusLow() & kStatusHostOffline) != 0) {
    ++suppressedEvents_;
    if (suppressedEvents_ == 1 || suppressedEvents_ % 100 == 0)
      platform::DebugPrintf("CDoor::LogEvent door %u host link lost, %u events left out\r\n", unsigned(index_),
                            unsigned(suppressedEvents_));
    return;
  }
  if (IsRexEvent(code) && param < 2) {
    const u8 silence = record_.rex[param].silenceSchedule;
    if (silence != 0 && controller->IsScheduleActive(silence)) return;
  }
  const u32 shunt = IsEventShunted(code) ? shuntCause_ << 8 : 0;
  AddDoorRecord(EventClass::kDoor, u16(code | shunt), param);
}

void CDoor::AddDoorRecord(EventClass eventClass, u16 parameter, u32 word1) const {
  CController* controller = Controller();
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  if (!events) return;
  EventRecord event;
  event.SetClass(eventClass);
  event.SetSource(index_);
  event.SetParameter(parameter);
  event.SetWord1(word1);
  events->AddEvent(event.bytes);
}

bool CDoor::IsEventShunted(u32 code) const { return code <= kDoorEventClosedNormal && shuntCause_ != 0; }

void CDoor::ReportEvent(u32 code, u32 on, u32 param) {
  if (code >= kDoorEventRexGranted && code <= kDoorEventManualUnlockTimeout) {
    if (on) LogEvent(code, param);
    return;
  }
  if (code >= kDoorEventArmGranted && code <= kDoorEventEntryDelayEnd) {
    LogEvent(code, param);
    return;
  }
  for (const ConditionEntry& entry : kConditionTable) {
    if (entry.code != code) continue;
    const u32 event = on ? entry.eventOn : entry.eventOff;
    if (event == kNone) return;
    if (entry.relayAction != kNone && (!on || !IsAlarmShunted(entry.alarmLink)))
      TriggerAction(entry.relayAction, on ? 1 : 0, 0, 0);
    LogEvent(event, param);
    if (entry.posts) ForwardEvent(event);
    return;
  }
}

void CDoor::ForwardEvent(u32 event) const {
  if (CController* controller = Controller())
    controller->PostControllerMessage(kMsgForwardStatus, u16(kMessageIndexBase + index_), event, 0);
}

// The alarm link of one door at a time is on: a new alarm takes it over, wherever it is.
void CDoor::ReportAlarmState(u32 code, u8 linkCode, bool on, u32 param) {
  if (on && !IsAlarmShunted(linkCode)) {
    if (lastAlarmLink_ != kLinkNone) COutput::SignalDoorEvent(u8(index_), lastAlarmLink_, 0);
    COutput::SignalDoorEvent(u8(index_), linkCode, 1);
    lastAlarmLink_ = linkCode;
  } else {
    COutput::SignalDoorEvent(u8(index_), linkCode, 0);
    lastAlarmLink_ = kLinkNone;
  }
  ReportEvent(code, on ? 1 : 0, param);
}

// Actions 0 to 17 go to the entry's relay and relay group, which time them themselves. The
// multi-swipe entries are driven directly: on 0 off, 1 on, 2 toggled; timed for the entry's
// associated delay.
void CDoor::TriggerAction(u32 action, u32 on, u32 requested, u32 timed) {
  if (action == kDoorRelayDoubleSwipe || action == kDoorRelayTripleSwipe) {
    const u16 delay = action == kDoorRelayDoubleSwipe ? record_.doubleSwipeDelay : record_.tripleSwipeDelay;
    if (on <= 2) DriveSwipeRelay(u8(action), u8(on), timed != 0, delay);
    return;
  }
  if (action >= kTriggeredActions) return;
  CController* controller = Controller();
  if (!controller) return;
  const DoorRelayEntry& entry = record_.relayActions[action];
  const RelayActionEntry& kind = kRelayActionTable[action];
  const u16 reason = controller->DecidesLocally() ? kind.reason : kind.hostReason;
  u8 latched = kind.latched;
  if (action == kDoorRelaySecondAlarm) latched = requested ? 1 : record_.alarmRelayTimed;
  const u32 word = action == kDoorRelayUnlocked ? 0 : entry.relayMode;
  const u8 value = on ? 1 : 0;
  if (entry.groupFlag) OnRelayGroupAction(entry.number, value, latched, reason, 0, word, 1, 0);
  if (entry.relayFlag)
    if (IRelay* relay = controller->Relay(entry.number)) relay->OnAction(entry.number, value, latched, reason, 0, word, 1, 0);
}
