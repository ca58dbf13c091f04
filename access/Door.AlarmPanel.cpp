// The door's alarm interface towards the intrusion panel: the panel's commands, the arm and
// postpone requests, and the requests sent to the panel.
#include <array>
#include <cstdint>
#include <cstring>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "platform/Debug.h"

namespace {

CController* Controller() { return g_Controller.load(); }

// DoorRecord bytes 744 to 747: the arming schedule and level, and the postpone schedule; the
// level as its mode and its level or group.
constexpr u32 kArmingSchedule = 0;
constexpr u32 kArmingLevelMode = 1;
constexpr u32 kArmingLevelValue = 2;
constexpr u32 kPostponeSchedule = 3;
// DoorRecord bytes 752 to 756.
constexpr u32 kRefuseWhileAlarmInput = 0;
constexpr u32 kRefuseWhileNotReady = 1;
constexpr u32 kArmEndsAccess = 2;
constexpr u32 kArmNeedsCard = 3;
constexpr u32 kPostponeNeedsCard = 4;
static_assert(offsetof(DoorRecord, alarmOptions) + kPostponeSchedule == 747);
static_assert(offsetof(DoorRecord, alarmOptions2) + kPostponeNeedsCard == 756);

constexpr u8 kLinkArmGranted = 11;
constexpr u8 kLinkArmDenied = 12;
constexpr u8 kLinkPostponeGranted = 13;
constexpr u8 kLinkPostponeDenied = 14;
constexpr u16 kElementArmingRequest = 262;
constexpr u16 kElementPostponeRequest = 263;

// The notices to the panels: arm and disarm requests in the area form, with a user word (an
// 8-byte block), and with the mask alone.
constexpr u32 kNoticeArmArea = 2;
constexpr u32 kNoticeDisarmArea = 5;
constexpr u32 kNoticeArmByUser = 6;
constexpr u32 kNoticeDisarmByUser = 7;
constexpr u32 kNoticeArmMask = 8;
constexpr u32 kNoticeDisarmMask = 9;


}  // namespace

// The panel starts the entry delay; its own timer ends it, so slot 7 is not loaded.
void CDoor::OnPanelEntryDelayStart(u32 area, u32 mask) {
  if (!PanelMatches(area, mask) || entryDelay_ || alarmStatusB_) return;
  BeginEntryDelay(false);
}

void CDoor::OnPanelDelayEnd(u32 area, u32 mask) {
  if (!PanelMatches(area, mask)) return;
  UpdatePanelState(panelExitDelay_, exitDelayMask_, 0, mask);
  if (!PanelReportsExitDelay() && (exitDelay_ || entryDelay_)) OnAlarmDelayEnd();
}

void CDoor::OnPanelExitDelayStart(u32 area, u32 mask) {
  if (!PanelMatches(area, mask)) return;
  UpdatePanelState(panelExitDelay_, exitDelayMask_, 1, mask);
}

void CDoor::SetPanelArmed(u8 state, u32 area, u32 mask) {
  if (!PanelMatches(area, mask)) return;
  UpdatePanelState(panelArmed_, armedMask_, state, mask);
  RefreshPanelArmed();
}

void CDoor::SetPanelNotReady(u8 state, u32 area, u32 mask) {
  if (!PanelMatches(area, mask)) return;
  const bool was = IsAreaAlarmA();
  UpdatePanelState(panelNotReady_, notReadyMask_, state, mask);
  if (IsAreaAlarmA() != was) RefreshAlarmOutputs();
}

// An armed door goes into alarm with its area only when every door of that area is armed:
// a disarmed one means someone is inside who may open the partition.
void CDoor::SetPanelInAlarm(u8 state, u32 area, u32 mask) {
  if (!PanelMatches(area, mask)) return;
  const bool was = IsAreaAlarmB();
  UpdatePanelState(panelInAlarm_, inAlarmMask_, state, mask);
  if (state && armed_ && !alarmStatusB_ && !IsMatchingDoorDisarmed(area, mask)) {
    alarmStatusB_ = true;
    RefreshAlarmOutputs();
  } else if (IsAreaAlarmB() != was) {
    RefreshAlarmOutputs();
  }
}

bool CDoor::IsAreaAlarmA() const {
  if (UsesPanelArea()) return panelNotReady_;
  return (notReadyMask_ & record_.panelAreaMask) != 0;
}

bool CDoor::IsAreaAlarmB() const {
  if (UsesPanelArea()) return panelInAlarm_;
  return (inAlarmMask_ & record_.panelAreaMask) != 0;
}

bool CDoor::PanelMatches(u32 area, u32 mask) const {
  if (UsesPanelArea()) return area == record_.panelArea;
  return (record_.panelAreaMask & mask) != 0;
}

bool CDoor::IsPanelArmed() const {
  if (UsesPanelArea()) return panelArmed_;
  const u32 own = record_.panelAreaMask;
  return own != 0 && (armedMask_ & own) == own;
}

// The keypad's arm key, the arm input and a multi-swipe all land here.
void CDoor::RequestArm() {
  if (armed_) return;
  if (record_.alarmOptions2[kArmNeedsCard] != 0) {
    ProcessArmRequest();
    return;
  }
  if (ArmingAllowed()) {
    COutput::SignalDoorEvent(u8(index_), kLinkArmGranted, 1);
    ReportEvent(kDoorEventArmGranted, 1, 0);
    NotifyArmRequest(0, 1);
  } else {
    COutput::SignalDoorEvent(u8(index_), kLinkArmDenied, 1);
    ReportEvent(kDoorEventArmDenied, 1, 0);
  }
}

// The card that opened the window decides; the access decision logs it (message 7) and sends
// the request with the card's user word. The card is looked up again: it may have gone.
void CDoor::ProcessArmRequest() {
  if (armed_ || !TakeArmingWindow()) return;
  const CardEntry* card = FindSwipeCard(queue_[0]);
  const bool granted = card && card->record &&
                       CardHasLevel(*card->record, record_.alarmOptions[kArmingLevelMode],
                                    record_.alarmOptions[kArmingLevelValue]) &&
                       ArmingAllowed();
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgDoorArm, index_, granted ? 1 : 0, 0);
  if (granted && record_.alarmOptions2[kArmEndsAccess] == 0) {
    armedByCard_ = true;
    return;
  }
  EndRequestAccess(kElementArmingRequest);
}

// Postponing only means something while the door counts down to armed.
void CDoor::ProcessPostponeRequest() {
  if (!exitDelay_) return;
  CController* controller = Controller();
  if (!controller) return;
  const bool scheduled = controller->IsScheduleActive(record_.alarmOptions[kPostponeSchedule]);
  if (record_.alarmOptions2[kPostponeNeedsCard] == 0) {
    COutput::SignalDoorEvent(u8(index_), scheduled ? kLinkPostponeGranted : kLinkPostponeDenied, 1);
    ReportEvent(scheduled ? kDoorEventPostponeGranted : kDoorEventPostponeDenied, 1, 0);
    if (scheduled) TriggerAction(kDoorRelayPostponeRequest, 1, 0, 0);
    return;
  }
  if (!TakeArmingWindow()) return;
  const CardEntry* card = FindSwipeCard(queue_[0]);
  const bool granted = scheduled && card && card->record &&
                       HasDisarmLevel(*card->record);
  controller->PostControllerMessage(kMsgDoorPostpone, index_, granted ? 1 : 0, 0);
  if (!granted) EndRequestAccess(kElementPostponeRequest);
}

// panelForm: the request is the door's own, told by the mask alone; otherwise a card's, with
// its user word.
void CDoor::NotifyArmRequest(u32 user, u8 panelForm) {
  if (UsesPanelMask()) {
    if (panelForm) {
      NotifyPanel(kNoticeArmMask, record_.panelAreaMask);
    } else {
      NotifyPanelBlock(kNoticeArmByUser, user, record_.panelAreaMask);
    }
  } else if (UsesPanelArea()) {
    NotifyPanel(kNoticeArmArea, record_.panelArea);
  } else {
    TriggerAction(kDoorRelayArmRequest, 1, 0, 0);
  }
}

void CDoor::NotifyDisarmRequest(u32 user) {
  if (UsesPanelMask()) {
    if (user != 0) {
      NotifyPanelBlock(kNoticeDisarmByUser, user, IsPanelArmed() ? 1 : 0);
    } else {
      NotifyPanel(kNoticeDisarmMask, record_.panelAreaMask);
    }
  } else if (UsesPanelArea()) {
    NotifyPanel(kNoticeDisarmArea, record_.panelArea);
  } else {
    TriggerAction(kDoorRelayDisarmRequest, 1, 0, 0);
  }
}

// The door keeps the state of its own form only: the area's flag, or the bits of its mask.
void CDoor::UpdatePanelState(bool& flag, u32& bits, u8 state, u32 mask) const {
  if (UsesPanelArea()) {
    flag = state != 0;
  } else {
    const u32 own = mask & record_.panelAreaMask;
    bits = state ? bits | own : bits & ~own;
  }
}

bool CDoor::ArmingAllowed() const {
  CController* controller = Controller();
  if (!controller || !controller->IsScheduleActive(record_.alarmOptions[kArmingSchedule])) return false;
  if (record_.alarmOptions2[kRefuseWhileAlarmInput] != 0 && alarmStatusA_) return false;
  return record_.alarmOptions2[kRefuseWhileNotReady] == 0 || !IsAreaAlarmA();
}

// A request by card counts only inside the window a grant opened; the request closes it.
bool CDoor::TakeArmingWindow() {
  if (slots_[kSlotArmingWindow] == 0) return false;
  StopSlot(kSlotArmingWindow);
  return true;
}

void CDoor::EndRequestAccess(u16 element) {
  SetAccessUnlock(0, 0, element, kNoFloorGroup, {});
  COutput::SignalDoorEvent(u8(index_), kLinkAccess, 0);
}

bool CDoor::IsMatchingDoorDisarmed(u32 area, u32 mask) const {
  for (u16 d = 0; d < kDoors; ++d)
    if (const CDoor* other = Door(d); other && other->PanelMatches(area, mask) && !other->armed_) return true;
  return false;
}

void CDoor::NotifyPanel(u32 kind, std::uintptr_t parameter) const {
  CController* controller = Controller();
  IIntegration* integration = controller ? controller->Integration() : nullptr;
  if (!integration) {
    platform::DebugPrintf("CDoor::NotifyPanels door %u kind %u without integration\r\n", unsigned(index_),
                          unsigned(kind));
    return;
  }
  integration->NotifyPanels(0, kind, parameter);
}

// The plug-in reads the block during the call: the user word, then the mask or the armed flag.
void CDoor::NotifyPanelBlock(u32 kind, u32 user, u32 value) const {
  std::array<u8, 8> block{};
  std::memcpy(block.data(), &user, 4);
  std::memcpy(block.data() + 4, &value, 4);
  NotifyPanel(kind, reinterpret_cast<std::uintptr_t>(block.data()));
}

// A door armed while its panel counts down its exit delay runs that delay too, on the panel's
// time: its event and shunts come before the armed event.
void CDoor::RefreshPanelArmed() {
  if (!armed_ && ArmSource() && PanelReportsExitDelay() && !exitDelay_) BeginExitDelay(false);
  RefreshArmSource();
}
