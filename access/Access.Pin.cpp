// PINs: the PIN of a waiting card, a PIN without a card, and the keypad's outcomes.
#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "core/Controller.h"

namespace {

// The keypad outcomes the PIN path hands on besides the keypad's own messages 12 to 15.
constexpr u16 kOutcomePinWithoutCard = 16;
constexpr u16 kOutcomeWrongPin = 17;
constexpr u8 kMaxPinDigits = 8;
constexpr u8 kKeypadTenKeys = 1;
constexpr u8 kKeypadFiveKeys = 0;

u8 Digit(u32 bcd, u8 n) { return u8(bcd >> (4 * n) & 0xF); }

}  // namespace

// The card at the head of the queue waited for this PIN; it is found again, since the store
// may have freed it while the holder typed.
void CAccess::OnPinEntered(u16 door, u32 pin) {
  CDoor* made = DoorFor(door);
  if (!made) return;
  if (!made->IsPinWait()) {
    OnPinWithoutCard(door, pin);
    return;
  }
  CKeypad* keypad = KeypadOf(door);
  if (keypad)
    keypad->Reset();
  else
    made->SetPinWait(false);
  const u8 paired = made->IsPairedPort() ? 1 : 0;
  CardEntry* entry = CDoor::FindSwipeCard(made->QueuedSwipe(0));
  if (!entry || !entry->record) {
    LogAccessEvent(door, 0, 0, MakeReason(kAccessCardGone), kAccessLinkDenied);
    EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
    return;
  }
  const CCardReader* reader = Reader(door);
  const bool fiveKey = reader && reader->KeypadKind() == kKeypadFiveKeys;
  if (PinMatches(pin, entry->record->pin, ControllerByte(AccessSettings::kPinLength), fiveKey))
    CheckAccessRights(door, *entry, MakeReason(kAccessGranted), paired);
  else
    OnKeypadMessage(door, kOutcomeWrongPin, pin);
}

// Neither the PIN nor anything made of it goes into an event or a debug line: the events of
// a PIN without its card carry card 0.
void CAccess::OnKeypadMessage(u16 door, u16 code, u32 /*value*/) {
  CDoor* made = DoorFor(door);
  if (!made) return;
  CKeypad* keypad = KeypadOf(door);
  if (keypad) keypad->Reset();
  const u8 paired = made->IsPairedPort() ? 1 : 0;
  const CDoor::SwipeEntry queued = made->QueuedSwipe(0);
  const u32 low = u32(queued.number);
  const u32 high = u32(queued.number >> 32);
  switch (code) {
    case kMsgAccessDecision:
      LogAccessEvent(door, 0, 0, MakeReason(kAccessReaderLocked), kAccessLinkKeypadLocked);
      EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
      break;
    case kMsgKeypadCode:
      LogAccessEvent(door, low, high, MakeReason(kAccessKeypadTimeout), kAccessLinkKeypadTimeout);
      if (keypad) keypad->CountWrongPin();
      made->StopCardWait();
      break;
    case kMsgKeypadLockedOut:
      made->LogEvent(kDoorEventReaderLocked, 0);
      break;
    case kMsgKeypadLockReleased:
      made->LogEvent(kDoorEventReaderUnlocked, 0);
      break;
    case kOutcomePinWithoutCard:
      LogAccessEvent(door, 0, 0, MakeReason(kAccessInvalidKeypadCode), kAccessLinkDenied);
      if (keypad) keypad->CountWrongPin();
      EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
      break;
    case kOutcomeWrongPin:
      LogAccessEvent(door, low, high, MakeReason(kAccessBadPin), kAccessLinkWrongPin);
      if (keypad) keypad->CountWrongPin();
      EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
      break;
    default:
      return;
  }
  made->ClearSwipeQueue();
}

// Each key of a five-key keypad carries an odd digit and the next even one (9 and 0) and
// sends the odd one: a stored even digit is matched by its key's odd digit.
bool CAccess::PinMatches(u32 entered, u32 stored, u8 digits, bool fiveKey) {
  if (digits > kMaxPinDigits) return false;
  for (u8 n = 0; n < digits; ++n) {
    const u8 typed = Digit(entered, n);
    const u8 wanted = Digit(stored, n);
    if (typed == wanted) continue;
    const bool oddKey = typed <= 9 && (typed & 1) != 0;
    if (!fiveKey || !oddKey || CKeypad::MapPairedKey(typed) != wanted) return false;
  }
  return true;
}

// Only a port with a keypad and no card reader takes a PIN alone; only a ten-key keypad can
// name its card by the PIN.
void CAccess::OnPinWithoutCard(u16 door, u32 pin) {
  CDoor* made = DoorFor(door);
  CCardReader* reader = Reader(door);
  if (!made || !reader || !reader->KeypadPresent() || reader->ReaderPresent()) return;
  const CKeypad* keypad = reader->Keypad();
  if (keypad && keypad->IsLockedOut()) {
    if (CController* controller = g_Controller.load())
      controller->PostControllerMessage(kMsgAccessDecision, door, pin, 0);
    return;
  }
  CCards* cards = Cards();
  CardEntry* entry = reader->KeypadKind() == kKeypadTenKeys && pin != 0 && cards ? cards->FindByPin(pin) : nullptr;
  if (!entry || !entry->record) {
    OnKeypadMessage(door, kOutcomePinWithoutCard, pin);
    return;
  }
  const u8 paired = made->IsPairedPort() ? 1 : 0;
  if (CheckCardStatus(door, *entry, MakeReason(kAccessGranted), paired))
    CheckAccessRights(door, *entry, MakeReason(kAccessGranted), paired);
}
