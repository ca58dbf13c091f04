// A card swiped two or three times in a row at the door, and the actions that follow.
#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/Controller.h"

namespace {

CController* Controller() { return g_Controller.load(); }

// The values of "DoubleSwipeAction" and "TripleSwipeAction".
enum SwipeAction : u8 {
  kSwipeNone = 0,
  kSwipeArmRequest = 1,
  kSwipeToggleLock = 2,
  kSwipeTemporaryUnlock = 3,
  kSwipeToggleRelay = 4,
  kSwipeTimedRelay = 5,
  kSwipeLock = 6,
  kSwipeUnlock = 7,
  kSwipeRelayOn = 8,
  kSwipeRelayOff = 9,
};

constexpr u16 kReasonDoubleSwipe = 311;
constexpr u16 kReasonTripleSwipe = 312;
constexpr u8 kUnlockByOperator = 0;  // ApplyUnlockCommand's kind
constexpr u8 kRelayToggle = 2;
constexpr u8 kLinkArmDenied = 12;
// The arming level: its mode and its level or group, after the arming schedule.
constexpr u32 kArmingLevelMode = 1;
constexpr u32 kArmingLevelValue = 2;

}  // namespace

bool CDoor::BlocksMultiSwipe() const { return pinWait_ || secondCardWait_; }

// With the multi-swipe schedule a card allowed to multi-swipe runs the actions; any other card
// swiped as often as an action needs is refused it.
bool CDoor::CountMultiSwipe(u8 n, u8 flags) {
  CController* controller = Controller();
  const bool scheduled = controller && controller->IsScheduleActive(record_.multiSwipeSchedule);
  const bool triple = record_.tripleSwipeAction != kSwipeNone;
  if (scheduled && (flags & kCardMultiSwipe) != 0) {
    if (n == 1) {
      StartMultiSwipeWindow(1);
    } else if (n == 2 && triple) {
      StartMultiSwipeWindow(2);
    } else {
      StopMultiSwipeWindow();
      RunSwipeAction(n == 2 ? record_.doubleSwipeAction : record_.tripleSwipeAction, n > 2);
    }
  } else if ((n == 2 && record_.doubleSwipeAction != kSwipeNone) || (n == 3 && triple)) {
    StopMultiSwipeWindow();
    LogSwipeStatus(n > 2 ? kAccessTripleSwipeDenied : kAccessDoubleSwipeDenied, kLinkMultiSwipeDenied);
  }
  return n > 1;
}

// A first swipe opens a new sequence: the watchdog counts its checks afresh.
void CDoor::StartMultiSwipeWindow(u8 count) {
  if (count == 1) watchdogSwipe_ = false;
  multiSwipeOpen_ = true;
  multiSwipeCount_ = count;
  StartSlot(kSlotMultiSwipe, kMultiSwipeWindow);
}

void CDoor::StopMultiSwipeWindow() {
  multiSwipeOpen_ = false;
  multiSwipeCount_ = 0;
  watchdogSwipe_ = false;
  StopSlot(kSlotMultiSwipe);
}

// A single swipe was decided as any card; a second one waited for a third that did not come.
void CDoor::OnMultiSwipeWindowEnd() {
  const u8 count = multiSwipeCount_;
  StopMultiSwipeWindow();
  if (count == 1) {
    ResetCardProcessing();
  } else if (count == 2) {
    RunSwipeAction(record_.doubleSwipeAction, false);
  }
}

// The action only where the controller decides; the relock and the end of the card
// processing either way.
void CDoor::RunSwipeAction(u8 value, bool triple) {
  LogSwipeStatus(triple ? kAccessTripleSwipeGranted : kAccessDoubleSwipeGranted,
                 triple ? kLinkTripleSwipe : kLinkDoubleSwipe);
  CController* controller = Controller();
  if (controller && controller->DecidesLocally()) {
    const u16 element = triple ? kElementTripleSwipe : kElementDoubleSwipe;
    const u8 entry = triple ? kDoorRelayTripleSwipe : kDoorRelayDoubleSwipe;
    const u16 delay = triple ? record_.tripleSwipeDelay : record_.doubleSwipeDelay;
    switch (value) {
      case kSwipeArmRequest:
        if (HeadCardHasArmingLevel()) {
          RequestArm();
        } else {
          COutput::SignalDoorEvent(u8(index_), kLinkArmDenied, 1);
          ReportEvent(kDoorEventArmDenied, 1, 0);
        }
        break;
      case kSwipeToggleLock:
        ApplyUnlockCommand(!(heldBySchedule_ || heldByOperator_), kUnlockByOperator, kNoFloorGroup, element);
        break;
      case kSwipeTemporaryUnlock: OperatorUnlock(delay, 1, element, kNoFloorGroup); break;
      case kSwipeToggleRelay: DriveSwipeRelay(entry, kRelayToggle, false, 0); break;
      case kSwipeTimedRelay: DriveSwipeRelay(entry, 1, true, delay); break;
      case kSwipeLock: ApplyUnlockCommand(0, kUnlockByOperator, kNoFloorGroup, element); break;
      case kSwipeUnlock: ApplyUnlockCommand(1, kUnlockByOperator, kNoFloorGroup, element); break;
      case kSwipeRelayOn: DriveSwipeRelay(entry, 1, false, 0); break;
      case kSwipeRelayOff: DriveSwipeRelay(entry, 0, false, 0); break;
      default: break;
    }
  }
  // A door an operator or a schedule holds stays unlocked: the end of its access changes no
  // state and writes no record, so nothing is left to skip.
  const u8 relock = triple ? record_.relockOnTripleSwipe : record_.relockOnDoubleSwipe;
  if (relock && heldByAccess_) SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
  ResetCardProcessing();
}

// The swipes' card as it was queued: the card may have left the store since.
void CDoor::LogSwipeStatus(u8 code, u8 linkCode) const {
  const SwipeEntry& head = queue_[0];
  if (CAccess* access = Access())
    access->LogAccessEvent(index_, u32(head.number), u32(head.number >> 32), MakeReason(code), linkCode);
}

// The card is looked up again: one deleted since its swipe carries no level.
bool CDoor::HeadCardHasArmingLevel() const {
  const CardEntry* entry = FindSwipeCard(queue_[0]);
  return entry && entry->record &&
         CardHasLevel(*entry->record, record_.alarmOptions[kArmingLevelMode], record_.alarmOptions[kArmingLevelValue]);
}

// value 0 off, 1 on, 2 toggled; timed: on for seconds.
void CDoor::DriveSwipeRelay(u8 k, u8 value, bool timed, u16 seconds) {
  if (k != kDoorRelayDoubleSwipe && k != kDoorRelayTripleSwipe) return;
  const DoorRelayEntry& entry = record_.relayActions[k];
  const u16 reason = k == kDoorRelayDoubleSwipe ? kReasonDoubleSwipe : kReasonTripleSwipe;
  if (entry.groupFlag) {
    if (timed) {
      CRelay::ActivateRelayGroupTimed(entry.number, seconds, reason);
    } else {
      CRelay::SetRelayGroupState(value, entry.number, reason);
    }
  }
  if (entry.relayFlag) {
    if (CRelay* relay = Relay(entry.number)) {
      if (timed) {
        relay->ActivateTimed(seconds, reason);
      } else {
        relay->SetState(value, reason);
      }
    }
  }
}
