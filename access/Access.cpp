// The access decision's routing of messages to a door, its events, and the end of a denial.
#include "access/Access.h"

#include <cstddef>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/CardRecords.h"
#include "access/Door.h"
#include "access/DoorRecords.h"
#include "access/Keypad.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "platform/Debug.h"

namespace {

CController* Controller() { return g_Controller.load(); }

void AssertEntered() {
  if (const CController* controller = Controller()) controller->AssertWorkLockHeld();
}

// Drops are reported at the first and then at every hundredth more, so a door that keeps
// refusing a reader's cards shows in the log without flooding it.
constexpr u32 kDropReportPeriod = 100;

// The statuses that drive the door's outputs even while the host decides: the waits, the
// time-outs, the keypad lock-out and the multi-swipe actions.
constexpr bool IsAlwaysSignalled(u8 code) {
  switch (code) {
    case kAccessBadPin:
    case kAccessKeypadTimeout:
    case kAccessFloorTimeout:
    case kAccessWaitingForPin:
    case kAccessWaitingForSecondCard:
    case kAccessSecondCardTimeout:
    case kAccessReaderLocked:
    case kAccessDoubleSwipeGranted:
    case kAccessDoubleSwipeDenied:
    case kAccessTripleSwipeGranted:
    case kAccessTripleSwipeDenied:
      return true;
    default:
      return false;
  }
}

// The integration plug-ins' notice of a denial at a door.
constexpr u32 kPanelNoticeDenied = 16;
constexpr u16 kForwardIndexOfDoor0 = 256;
// DoorRecord byte 754: an arm request also ends the card state.
constexpr u32 kClearCardsAfterArmOption = 2;
static_assert(offsetof(DoorRecord, alarmOptions2) + kClearCardsAfterArmOption == 754);

}  // namespace

CAccess::CAccess() {
  AccessObjects::access.Enter(this);
  ResetAreaCounters();
  totalReport_ = 0;
}

CAccess::~CAccess() { AccessObjects::access.Leave(this); }

void CAccess::OnMessage(const ControllerMessage& message) {
  AssertEntered();
  if (!Cards()) return;
  const u16 index = message.index;
  CDoor* door = DoorFor(index);
  if (!door || !door->AcceptsRequest(message.code)) {
    CountDrop(index, message.code);
    return;
  }
  door->SetCountdown(CDoor::kSlotArmingWindow, 0);
  const bool either = message.a != 0 || message.b != 0;
  switch (message.code) {
    case kMsgKeypadEntry:
      OnPinEntered(index, message.a);
      return;
    case kMsgAccessDecision:
    case kMsgKeypadCode:
    case kMsgKeypadLockedOut:
    case kMsgKeypadLockReleased:
      OnKeypadMessage(index, message.code, message.a);
      return;
    case kMsgDoorPassage:
      OnDoorPassage(index, either);
      return;
    case kMsgDoorArm:
      OnArmRequest(index, either);
      return;
    case kMsgDoorPostpone:
      OnPostponeRequest(index, either);
      return;
    case kMsgCardDecoded:
    case kMsgInvertedCard:
      // The card read during a PIN wait is ignored: the wait belongs to the card before it.
      if (!door->IsPinWait()) OnCardRead(index, message.a, message.b, message.code == kMsgInvertedCard ? 1 : 0);
      return;
    default:
      return;
  }
}

void CAccess::LogAccessEvent(u16 door, u32 low, u32 high, u32 reason, u32 linkCode) {
  AssertEntered();
  CController* controller = Controller();
  if (!controller || door >= kDoors) return;
  const u8 code = ReasonCode(reason);
  const bool local = DecidesLocally();
  if (!local && code <= kAccessCardGone) {
    if (CDoor* made = DoorFor(door)) made->SetInterlockHold();
  }
  if (local || IsAlwaysSignalled(code)) COutput::SignalDoorEvent(u8(door), u8(linkCode), 1);
  if (IEventBuffer* events = controller->EventBuffer()) {
    EventRecord event;
    event.SetClass(EventClass::kAccessDecision);
    event.SetSource(door);
    event.SetParameter(u16(reason));
    event.SetWord1(low);
    event.SetWord2(high);
    events->AddEvent(event.bytes);
  }
  controller->PostControllerMessage(kMsgForwardStatus, u16(kForwardIndexOfDoor0 + door), u16(reason), 0);
}

void CAccess::EndDeniedAccess(u16 door, u32 relayAction, u32 paired) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made) return;
  made->TriggerAction(relayAction, 1, 0, 0);
  made->SetPairedPort(false);
  if (StartKeypadWaitIf(door, DecidesLocally() && ControllerByte(AccessSettings::kKeypadWaitAfterDenial) != 0) &&
      !made->IsManualDisabled())
    made->SetPairedPort(paired != 0);
  made->StopCardWait();
  made->ClearSwipeQueue();
  CController* controller = Controller();
  if (made->IsIntegrated() && controller) {
    if (IIntegration* integration = controller->Integration()) integration->NotifyPanels(0, kPanelNoticeDenied, door + 1u);
  }
}

void CAccess::LogDoorEvent(u16 door, u32 low, u32 high, bool passed, bool areaMoved) {
  AssertEntered();
  CController* controller = Controller();
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  if (!events || door >= kDoors) return;
  EventRecord event;
  event.SetClass(EventClass::kDoorTransaction);
  event.SetSource(door);
  event.SetParameter(u16((passed ? 0x01 : 0) | (areaMoved ? 0x02 : 0)));
  event.SetWord1(low);
  event.SetWord2(high);
  events->AddEvent(event.bytes);
}

// The door decided the request; the event names the card at the head of the queue (0 when
// none). The arm notice needs the card's user word, so a granted request finds the card
// again: the store may have freed it since it was queued.
void CAccess::OnArmRequest(u16 door, bool granted) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made) return;
  const CDoor::SwipeEntry& head = made->QueuedSwipe(0);
  u32 user = 0;
  if (granted && head.held) {
    const CardEntry* card = CDoor::FindSwipeCard(head);
    if (!card) {
      LogAccessEvent(door, 0, 0, MakeReason(kAccessCardGone), kAccessLinkDenied);
      EndDeniedAccess(door, kDoorRelayOtherAccessDenied, made->IsPairedPort());
      return;
    }
    user = card->record->userWord;
  }
  LogAccessEvent(door, u32(head.number), u32(head.number >> 32),
                 MakeReason(granted ? kAccessArmGranted : kAccessArmDenied),
                 granted ? kAccessLinkArmGranted : kAccessLinkArmDenied);
  if (granted) made->NotifyArmRequest(user, 0);
  if (made->Fields().alarmOptions2[kClearCardsAfterArmOption] != 0) made->ClearCardState();
}

void CAccess::OnPostponeRequest(u16 door, bool granted) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made) return;
  const u64 number = made->QueuedSwipe(0).number;
  LogAccessEvent(door, u32(number), u32(number >> 32), MakeReason(granted ? kAccessPostponeGranted : kAccessPostponeDenied),
                 granted ? kAccessLinkPostponeGranted : kAccessLinkPostponeDenied);
  if (granted) made->TriggerAction(kDoorRelayPostponeRequest, 1, 0, 0);
  made->ClearCardState();
}

// A door that does not exist changes nothing and says so with 0. The extended unlock time is
// the queued cards' as they were queued: a passage taken as done now clears the queue, and
// the host decided the card already, so it is not looked up again.
u32 CAccess::ExecuteAccessDecision(u16 door, u8 deny, u8 noUnlock, u8 cycle, u8 floorGroup, u16 element) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made) return 0;
  bool extended = false;
  for (u8 n = 0; n < CDoor::kQueuedSwipes; ++n) {
    const CDoor::SwipeEntry& swipe = made->QueuedSwipe(n);
    if (swipe.held && (swipe.flags & kCardExtendedUnlock)) extended = true;
  }
  const bool unlocks = !deny && !noUnlock;
  made->ClearInterlockHold();
  made->SetDeferredPassage(false);
  if (deny) {
    made->ResetCardProcessing();
    StartKeypadWaitIf(door, ControllerByte(AccessSettings::kKeypadWaitAfterDenial) != 0);
  } else if (unlocks) {
    StartKeypadWaitIf(door, ControllerByte(AccessSettings::kKeypadWaitAfterGrant) != 0);
    if (cycle && !made->HasFloors()) {
      // Nothing will report the passage of a door without a contact, or of one already
      // unlocked or open: it is taken as done now.
      if (!made->HasContact() || made->IsUnlocked() || !made->IsClosed())
        OnDoorPassage(door, true);
      else
        made->SetDeferredPassage(true);
    }
  }
  made->CancelAccessTimers();
  COutput::SignalDoorEvent(u8(door), deny ? kAccessLinkDenied : kAccessLinkGranted, 1);
  if (!unlocks) return 1;
  const DoorRecord& fields = made->Fields();
  if (element != kElementNone) {
    made->SetAccessUnlock(1, fields.unlockTime, element, floorGroup, {});
    return 1;
  }
  made->SetAccessUnlock(1, extended ? fields.unlockTimeExtended : fields.unlockTime,
                        extended ? kElementExtendedAccessCommand : kElementAccessCommand, floorGroup, {});
  made->TriggerAction(extended ? kDoorRelayExtendedAccessGranted : kDoorRelayAccessGranted, 1, 0, 0);
  return 1;
}

// No card number goes into the line: a refused reader may be reading a guessed card.
void CAccess::CountDrop(u16 door, u16 code) {
  if (door >= kDoors) return;
  const u32 count = ++drops_[door];
  if (count % kDropReportPeriod == 1)
    platform::DebugPrintf("CAccess: door %u dropped message %u, %u dropped\r\n", door, code, count);
}

bool CAccess::StartKeypadWaitIf(u16 door, bool wanted) {
  CKeypad* keypad = wanted ? KeypadOf(door) : nullptr;
  if (keypad) keypad->StartKeypadWait();
  return keypad != nullptr;
}

CDoor* CAccess::DoorFor(u16 door) { return door < kDoors ? Door(door) : nullptr; }

CKeypad* CAccess::KeypadOf(u16 door) {
  CCardReader* reader = Reader(door);
  return reader ? reader->Keypad() : nullptr;
}

u8 CAccess::ControllerByte(u32 offset) {
  const CController* controller = Controller();
  return controller ? controller->GetControllerByte(offset) : 0;
}

bool CAccess::DecidesLocally() {
  const CController* controller = Controller();
  return controller && controller->DecidesLocally();
}
