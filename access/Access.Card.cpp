// The card path: the first checks of a card read, its status, its rights at the door and the
// decision's last steps before a grant.
#include <array>
#include <cstddef>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/DoorRecords.h"
#include "access/Keypad.h"
#include "core/Controller.h"
#include "core/parts/WebParts.h"

namespace {

// Carries a card read through to a grant, a wait or a refusal. OnCardRead reduces the number,
// finds the card and has CheckCardStatus test it, then either parks it for a PIN or goes on to
// CheckAccessRights, which turns exceptions, levels, passback and the area limit into one reason
// code. Decide logs and ends a refusal, or runs the last tests and calls GrantAccess. A card
// waiting for its PIN stays in the door's swipe queue, and OnPinEntered resumes at
// CheckAccessRights once the PIN matches. The steps pass the store's own entry by reference and
// expect the controller's work lock to be held.
CController* Controller() { return g_Controller.load(); }

void AssertEntered() {
  if (const CController* controller = Controller()) controller->AssertWorkLockHeld();
}

// Without a controller every schedule counts as inactive, so no PIN schedule applies and no
// exception takes effect.
bool IsScheduleActive(u32 schedule) {
  const CController* controller = Controller();
  return controller && controller->IsScheduleActive(schedule);
}

IWebProtocol* Web() {
  const CController* controller = Controller();
  return controller ? controller->WebProtocol() : nullptr;
}

// Serves both as the largest short number, 16777215, and as the mask that strips the family code.
constexpr u64 kShortNumberMask = 0xFFFFFF;
constexpr u32 kFamilyShift = 24;
// Communication mode 4: the web side may let a card disarm a door.
constexpr u8 kCommModeWeb = 4;
constexpr u8 kWebFlagMayDisarm = 0x02;
constexpr u8 kExceptionScheduleMask = 0x7F;
constexpr u8 kExceptionGrant = 0x80;

// A start date needs its day (bits 11 to 15) and its month (bits 7 to 10).
bool IsDateSet(u16 date) { return (date >> 11) != 0 && ((date >> 7) & 0x0F) != 0; }

u32 Low(const CardRecord& card) { return u32(card.number); }
u32 High(const CardRecord& card) { return u32(card.number >> 32); }

}  // namespace

void CAccess::OnCardRead(u16 door, u32 low, u32 high, u8 paired) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  CCards* cards = Cards();
  if (!made || !cards) return;
  if (CKeypad* keypad = KeypadOf(door)) {
    // A new card ends the keypad's waits even when the lock-out tested next refuses it.
    keypad->CancelWaits();
    if (keypad->IsLockedOut()) {
      Deny(door, low, high, MakeReason(kAccessReaderLocked), kAccessLinkKeypadLocked, paired);
      return;
    }
  }
  u64 number = 0;
  if (!FamilyNumber(low, high, number)) {
    Deny(door, low, high, MakeReason(kAccessInvalidFamily), kAccessLinkDenied, paired);
    return;
  }
  // From here the lookup and the events use the reduced number; the two refusals above log the
  // number as it was read.
  low = u32(number);
  high = u32(number >> 32);
  CardEntry* entry = nullptr;
  if (!cards->Find(low, high, &entry) || !entry || !entry->record) {
    Deny(door, low, high, MakeReason(kAccessCardUnknown), kAccessLinkDenied, paired);
    return;
  }
  // On false the refusal has already been logged and ended, so nothing more may be done for this
  // card.
  if (!CheckCardStatus(door, *entry, MakeReason(kAccessGranted), paired)) return;

  CCardReader* reader = Reader(door);
  const bool pinNeeded = reader && reader->KeypadPresent() && reader->ReaderPresent() &&
                         (entry->record->flags & kCardNeedsPin) != 0 && !made->IsMultiSwipeOpen();
  // An armed door asks for the PIN outside the PIN schedule too; an unlocked door never asks.
  if (pinNeeded && (IsScheduleActive(reader->PinSchedule()) || made->IsArmed()) && !made->IsUnlocked()) {
    CKeypad* keypad = reader->Keypad();
    if (!keypad) return;
    // The card must be queued before the wait starts: OnPinEntered gets only the PIN and takes its
    // card from the head of the queue.
    made->QueueCardSwipe(*entry, 0, paired);
    LogAccessEvent(door, low, high, MakeReason(kAccessWaitingForPin), kAccessLinkPinWait);
    keypad->StartPinWait();
    return;
  }
  CheckAccessRights(door, *entry, MakeReason(kAccessGranted), paired);
}

// The date hold marks a card found outside its validity: it stays set until a presentation
// finds the dates valid again. The change lives in memory until the store saves next.
bool CAccess::CheckCardStatus(u16 door, CardEntry& entry, u16 reason, u8 paired) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  CCards* cards = Cards();
  if (!made || !cards || !entry.record) return false;
  CardRecord& card = *entry.record;
  u8 code = kAccessGranted;
  const auto dateCode = [&](u8 dates) {
    return dates == 1 ? kAccessCardPending : dates == 2 ? kAccessCardExpired : kAccessGranted;
  };
  // A lost card is refused before its dates are looked at, so its date hold stays as it was.
  if (card.flags & kCardLost) {
    code = kAccessCardLost;
  } else if (card.flags & kCardDateHold) {
    // A held card needs a start date before its dates can release it: 2048 has day 1 but month 0,
    // counts as not set and gives the bad status.
    code = IsDateSet(card.startDate) ? dateCode(cards->CheckDates(card, 0)) : kAccessBadCardStatus;
  } else {
    code = dateCode(cards->CheckDates(card, 0));
    if (code != kAccessGranted) card.flags |= kCardDateHold;
  }
  if (code == kAccessGranted) {
    card.flags &= u8(~kCardDateHold);
    // Tested after the hold is cleared, so a card with valid dates loses its hold even at a
    // disabled door.
    if (!made->IsManualDisabled()) return true;
    code = kAccessDoorDisabled;
  }
  // The code is never a grant here, so Decide takes its refusal branch, which still adds the trace
  // and door flags.
  Decide(door, entry, MakeReason(code, ReasonFlags(reason)), 0, paired, {});
  return false;
}

// Later tests overwrite the code of earlier ones, so their order decides which reason is logged.
// Level and list are filled only when a level grants; a grant by exception alone keeps level 0,
// for which FloorGroupFor selects no floor group.
void CAccess::CheckAccessRights(u16 door, CardEntry& entry, u16 reason, u8 paired) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made || !entry.record) return;
  const CardRecord& card = *entry.record;
  const DoorRecord& fields = made->Fields();
  const u8 exception = ExceptionResult(card, door);
  u8 code = kAccessGranted;
  u8 level = 0;
  std::array<u8, CardRecord::kLevels> list{};
  u8 count = 0;
  if (exception == 0) {
    code = kAccessExceptionDenied;
  } else {
    if (!made->HasCountingLevel(card)) {
      // Result 3 is a grant exception outside its schedule: the card has a right here but at
      // another time, so the schedule is named as the reason, not the level.
      code = exception == 3 ? kAccessInvalidSchedule : kAccessBadLevel;
    } else if ((level = made->GetCardLevel(card)) == 0) {
      code = kAccessInvalidSchedule;
    } else {
      count = made->GetCardLevels(card, list);
    }
    // The grant bit of an active exception overrides any level failure.
    if (exception == 1 && code != kAccessGranted) code = kAccessExceptionGranted;
  }
  // An exception grant does not bypass passback. With a door from area 1 to area 2, a card in area
  // 1 passes, one in area 2 fails and one in area 0 passes. Mode 1 still grants but logs the
  // violation; other nonzero modes deny.
  if ((code == kAccessGranted || code == kAccessExceptionGranted) &&
      ControllerByte(AccessSettings::kDecisionMode) == AccessSettings::kDecisionModeLocal && fields.passbackMode != 0 &&
      !CheckPassback(u8(entry.area & 0x0F), door, (card.flags & kCardPassback) != 0))
    code = fields.passbackMode == 1 ? kAccessGrantedPassback : kAccessDeniedPassback;
  // The full-area test applies whatever the passback mode, and it also overrides exception and
  // passback grants.
  const u32 area = fields.passbackToArea;
  if ((code == kAccessGranted || code == kAccessExceptionGranted || code == kAccessGrantedPassback) && area >= 1 &&
      area <= kAreas) {
    const CController* controller = Controller();
    if (controller && controller->GetControllerRecord().areas[area - 1].denyWhenFull != 0 && IsAreaFull(u8(area)))
      code = kAccessAreaFull;
  }
  Decide(door, entry, MakeReason(code, ReasonFlags(reason)), level, paired, std::span<const u8>(list.data(), count));
}

void CAccess::Decide(u16 door, CardEntry& entry, u16 reason, u8 level, u8 paired, std::span<const u8> levels) {
  AssertEntered();
  CDoor* made = DoorFor(door);
  if (!made || !entry.record) return;
  const CardRecord& card = *entry.record;
  const u8 code = ReasonCode(reason);
  u8 flags = ReasonFlags(reason);
  // Done before the outcome is known, so a traced card fires its relay action on refusals too.
  if (card.flags & kCardTraced) {
    flags |= kReasonTraced;
    made->TriggerAction(kDoorRelayCardTrace, 1, 0, 0);
  }
  // The door tests its interlock schedule itself.
  if (made->IsInterlocked()) flags |= kReasonInterlocked;
  // A door without a contact counts as open only while held unlocked. GrantAccess reads this flag
  // to decide whether to restart the open timer or unlock again.
  if (made->IsHeldUnlocked() || (made->HasContact() && !made->IsClosed())) flags |= kReasonAlreadyOpen;
  reason = MakeReason(code, flags);
  const u32 low = Low(card);
  const u32 high = High(card);
  const bool grants = code == kAccessGranted || code == kAccessGrantedPassback || code == kAccessExceptionGranted;
  // An interlock refuses even a granting code; the event then keeps that code with the interlock
  // flag beside it.
  if ((flags & kReasonInterlocked) || !grants) {
    LogAccessEvent(door, low, high, reason, kAccessLinkDenied);
    EndDeniedAccess(door, DenialAction(code), paired);
    return;
  }
  // False means the card now waits as the first of a pair or the attempt was refused; either way
  // the events are written and the decision stops.
  if (!DecideSecondCard(door, entry, reason, paired)) return;
  if (made->IsArmed()) {
    // The card's own disarm level is asked first; the web side's flags count only in mode 4, where
    // 0x03 passes and 0x01 does not.
    bool passes = made->HasDisarmLevel(card);
    if (!passes && ControllerByte(AccessSettings::kCommMode) == kCommModeWeb) {
      IWebProtocol* web = Web();
      passes = web && (web->GetCardDoorFlags(door, low, high) & kWebFlagMayDisarm) != 0;
    }
    if (!passes) {
      Deny(door, low, high, MakeReason(kAccessDoorArmed, flags), kAccessLinkDenied, paired);
      return;
    }
  }
  // The last argument is 0 for this test before the grant; UpdatePassbackArea makes the call with
  // 1 when it handles the granted card.
  if (IWebProtocol* web = Web(); web && web->CheckCardUseCounter(door, low, high, 0)) {
    Deny(door, low, high, MakeReason(kAccessCardCountLimit, flags), kAccessLinkDenied, paired);
    return;
  }
  // A multi-swipe may act at once here and end the decision: nothing of the card is read after.
  if (made->QueueCardSwipe(entry, 1, paired)) return;
  // GrantAccess is given no card and reads the head of the swipe queue, so the queueing above has
  // to come first.
  GrantAccess(door, reason, level, levels);
}

// Takes the number instead of an entry, since the card may be unknown or its number invalid.
void CAccess::Deny(u16 door, u32 low, u32 high, u16 reason, u8 link, u8 paired) {
  LogAccessEvent(door, low, high, reason, link);
  EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
}

// Passback, full-area and interlock refusals, among others, share the default action.
u8 CAccess::DenialAction(u8 code) {
  switch (code) {
    case kAccessBadLevel:
    case kAccessInvalidSchedule:
    case kAccessExceptionDenied:
      return kDoorRelayAccessLevelInvalid;
    case kAccessBadCardStatus:
      return kDoorRelayCardInvalid;
    default:
      return kDoorRelayOtherAccessDenied;
  }
}

// Returns 0 for an active denial, 1 for an active grant, 2 for no effect and 3 for a grant outside
// its schedule. A byte of 0x85 is a grant on schedule 5, giving 1 while that is active and 3
// otherwise; 0x05 gives 0 or 2. Schedule 0 means no exception, whatever the grant bit.
u8 CAccess::ExceptionResult(const CardRecord& card, u16 door) {
  if (door >= CardRecord::kDoors) return 2;
  const u8 exception = card.doors[door];
  const u8 schedule = exception & kExceptionScheduleMask;
  const bool grant = (exception & kExceptionGrant) != 0;
  if (schedule == 0) return 2;
  if (IsScheduleActive(schedule)) return grant ? 1 : 0;
  return grant ? 3 : 2;
}

// Short numbers carry a family code in bits 24 to 31; with long numbers on, the number is the
// card's whole.
bool CAccess::FamilyNumber(u32 low, u32 high, u64& number) {
  number = u64(high) << 32 | low;
  // A number that fits in 24 bits has no family code to compare and passes unchanged.
  if (number <= kShortNumberMask || ControllerByte(AccessSettings::kLongCardNumbers) != 0) return true;
  const u8 family = ControllerByte(AccessSettings::kFamilyCode);
  // With family code 0x12, a read of 0x12000005 becomes card 5 and 0x13000005 is refused. Family
  // code 0 skips the comparison, and the upper bits are simply dropped.
  if (family != 0 && (high != 0 || (low >> kFamilyShift) != family)) return false;
  number &= kShortNumberMask;
  return true;
}
