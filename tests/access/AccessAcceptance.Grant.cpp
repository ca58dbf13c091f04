// The acceptance rows of PIN, keypad outcomes, the second card, the grant and the passage.
#include <gtest/gtest.h>

#include <cstddef>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "tests/access/AccessAcceptance.h"

namespace {

constexpr u64 kFirstCard = 0x00ABCDEE;  // presented first at a two-card door
constexpr u32 kPin = 0x13579;           // as the keypad sends it, BCD
// Differs from kPin in the last digit only and is not zero, so K2 and K6 fail on the mismatch and
// not on the zero code that K6_zero covers.
constexpr u32 kWrongPin = 0x13578;
constexpr u32 kGranted = 265;
constexpr u32 kExtendedGranted = 280;
constexpr u32 kOtherDenied = 269;
constexpr u16 kUnlockTime = 10;
constexpr u16 kUnlockTimeExtended = 40;

// Rows state the unlock in force at their end, even when the arrangement caused it: X4 and X5
// expect this one although their own message unlocks nothing.
const AccessRowUnlock kAccessUnlock{kUnlockTime, CDoor::kElementAccessGranted};

// The last argument replaces the default card number with 0: once the record is gone, the event
// names no card.
AccessRig::Record GoneEvent() { return CardEvent(kAccessCardGone, 0, 0); }
AccessRig::Record NoCardEvent(u8 code) { return CardEvent(code, 0, 0); }

// Level 1 gives the card access at door 0. The PIN is stored in every case, but a presented card
// waits for it only with kCardNeedsPin in flags.
void StoreTheCard(AccessRig& rig, u8 flags = 0) { rig.StoreCard(kAcceptanceCard, 1, flags, kPin); }

// A two-card door whose first card is waiting.
void FirstCardWaiting(AccessRig& rig) {
  // Both cards and the schedule must be in place before the first card is presented. An unknown
  // card would be denied, and without the schedule the card would be granted at once instead of
  // waiting.
  StoreTheCard(rig);
  rig.StoreCard(kFirstCard);
  rig.SetSecondCardSchedule(0, 1);
  rig.Present(0, kFirstCard);
}

// The card at a reader with a keypad, waiting for its PIN.
void WaitingForPin(AccessRig& rig) {
  rig.SetReaderAndKeypad(0, true, true, 1, true);
  StoreTheCard(rig, kCardNeedsPin);
  // Presenting comes last because it starts the wait that the keypad message of K1, K2, K3 or K7
  // then ends.
  rig.Present(0, kAcceptanceCard);
}

// The card granted; its passage waited for the contact, and the door ended the wait as it
// posts message 9.
void Granted(AccessRig& rig) {
  StoreTheCard(rig);
  // This unlocks the door for 10 s and leaves the passage deferred, as row D9 expects.
  rig.Present(0, kAcceptanceCard);
  CController::WorkLockGuard work(rig.Controller());
  // Clearing the flag under the work lock stands in for the door's contact, so the row's passage
  // message meets a card that is granted but no longer deferred.
  rig.DoorAt(0).SetDeferredPassage(false);
}

// One swipe of the card already queued as the door counts swipes; the door's actions and
// its multi-swipe schedule set.
void FirstSwipe(AccessRig& rig, u8 flags, u8 doubleAction, u8 tripleAction, int swipes = 1) {
  // The flags decide the outcome: with kCardMultiSwipe the swipe action is granted, with 0 it is
  // refused.
  StoreTheCard(rig, flags);
  rig.SetDoorByte(0, offsetof(DoorRecord, multiSwipeSchedule), 1);
  rig.SetDoorByte(0, offsetof(DoorRecord, doubleSwipeAction), doubleAction);
  rig.SetDoorByte(0, offsetof(DoorRecord, tripleSwipeAction), tripleAction);
  // The row's own card message is the last swipe. One queued swipe plus the message makes a double
  // (D8), two queued plus the message make a triple (D8_triple).
  for (int n = 0; n < swipes; ++n) rig.QueueSwipe(0, kAcceptanceCard, 1);
}

// A denial with its event and link code, ended with the other-denied relay action.
AccessRow Denied(AccessRow row, AccessRig::Record event, u8 link = kAccessLinkDenied) {
  // Only events, links and relay reasons are overwritten. The unlock and waits stay as the caller
  // left them, which lets X5 add its unlock afterwards.
  row.events = {event};
  row.links = {{link, 1}};
  row.relayReasons = {kOtherDenied};
  return row;
}

// The card granted and unlocked; its passage waits for the closed contact.
AccessRow Grants(AccessRow row) {
  row.events = {CardEvent(kAccessGranted)};
  row.links = {{kAccessLinkGranted, 1}};
  row.relayReasons = {kGranted};
  row.unlock = kAccessUnlock;
  // Callers pass only step, arrangement and messages; the outcome is the same whether a card (D9),
  // a PIN after a card (K3) or a PIN alone (K5) led to the grant.
  row.waits = {.deferred = true};
  return row;
}

// A keypad-only port of the given kind, and the card with its PIN.
void KeypadOnly(AccessRig& rig, u8 kind = 1, u8 flags = 0, u32 pin = kPin) {
  // Without a card reader the typed code alone has to find the card. Kind 0 is the five-key
  // keypad, which refuses even the right PIN in K6_five_key.
  rig.SetReaderAndKeypad(0, false, true, kind);
  rig.StoreCard(kAcceptanceCard, 1, flags, pin);
}

void LockOutKeypad(AccessRig& rig) {
  // With a limit of 1, the single wrong PIN counted below is enough to lock the keypad. The caller
  // sets up the keypad on port 0 first.
  rig.SetControllerByte(offsetof(ControllerRecord, wrongPinLimit), 1);
  CController::WorkLockGuard work(rig.Controller());
  Reader(0)->Keypad()->CountWrongPin();
}

}  // namespace

// Each row arranges the rig, sends its messages and lists the expected outcome. Events raised
// while arranging are not listed: D5c omits the waiting event of its first card. D5t sends no
// message, so its timeout event comes from the then step, which expires the wait.
std::vector<AccessRow> GrantAcceptanceRows() {
  const AccessRowMessage card = CardMessage();
  const AccessRowMessage pin = {kMsgKeypadEntry, 0, kPin};
  const AccessRowMessage wrongPin = {kMsgKeypadEntry, 0, kWrongPin};
  constexpr u8 kSwipeRelayOn = 8;
  return {
      {.step = "D5a",
       .arrange =
           [](AccessRig& rig) {
             StoreTheCard(rig);
             // The card would otherwise be granted as in D9; the active second-card schedule turns
             // that grant into a wait.
             rig.SetSecondCardSchedule(0, 1);
           },
       .messages = {card},
       .events = {CardEvent(kAccessWaitingForSecondCard)},
       .links = {{kAccessLinkSecondCardWait, 1}},
       .waits = {.secondCard = true}},
      Denied({.step = "D5b_same",
              .arrange =
                  [](AccessRig& rig) {
                    StoreTheCard(rig);
                    rig.SetSecondCardSchedule(0, 1);
                    // The first presentation starts the wait, so the row's message is the same
                    // card again, and a card cannot serve as its own second.
                    rig.Present(0, kAcceptanceCard);
                  },
              .messages = {card}},
             CardEvent(kAccessDeniedSecondCard), kAccessLinkSecondCardRefused),
      Denied({.step = "D5b_none",
              .arrange =
                  [](AccessRig& rig) {
                    StoreTheCard(rig);
                    rig.SetSecondCardSchedule(0, 1);
                    CController::WorkLockGuard work(rig.Controller());
                    // Sets the wait without any first card presented, so the valid card in the
                    // message has no partner and is refused like a repeated one.
                    rig.DoorAt(0).SetSecondCardWait(true);
                  },
              .messages = {card}},
             CardEvent(kAccessDeniedSecondCard), kAccessLinkSecondCardRefused),
      // The card presented second is granted first; the pair unlocks once.
      {.step = "D5c",
       .arrange = FirstCardWaiting,
       .messages = {card},
       .events = {CardEvent(kAccessGranted), CardEvent(kAccessGranted, 0, kFirstCard)},
       .links = {{kAccessLinkGranted, 1}, {kAccessLinkGranted, 1}},
       .relayReasons = {kGranted},
       .unlock = kAccessUnlock,
       .waits = {.deferred = true}},
      Denied({.step = "D5c_gone",
              .arrange =
                  [](AccessRig& rig) {
                    FirstCardWaiting(rig);
                    // Deleted only after its wait began; earlier, its presentation would have been
                    // denied as unknown. The second card is valid but is not granted alone.
                    rig.DeleteCard(kFirstCard);
                  },
              .messages = {card}},
             GoneEvent()),
      {.step = "D5t",
       .arrange = FirstCardWaiting,
       .events = {CardEvent(kAccessSecondCardTimeout, 0, kFirstCard)},
       .links = {{kAccessLinkSecondCardTimeout, 1}},
       .then = [](AccessRig& rig) { EXPECT_TRUE(rig.ExpireCardWait(0)); }},
      {.step = "D8",
       .arrange = [](AccessRig& rig) { FirstSwipe(rig, kCardMultiSwipe, kSwipeRelayOn, 0); },
       .messages = {card},
       .events = {CardEvent(kAccessDoubleSwipeGranted)},
       .links = {{CDoor::kLinkDoubleSwipe, 1}}},
      {.step = "D8_triple",
       .arrange = [](AccessRig& rig) { FirstSwipe(rig, kCardMultiSwipe, kSwipeRelayOn, kSwipeRelayOn, 2); },
       .messages = {card},
       .events = {CardEvent(kAccessTripleSwipeGranted)},
       .links = {{CDoor::kLinkTripleSwipe, 1}}},
      {.step = "D8_refused",
       .arrange = [](AccessRig& rig) { FirstSwipe(rig, 0, kSwipeRelayOn, 0); },
       .messages = {card},
       .events = {CardEvent(kAccessDoubleSwipeDenied)},
       .links = {{CDoor::kLinkMultiSwipeDenied, 1}}},
      {.step = "D8_triple_refused",
       .arrange = [](AccessRig& rig) { FirstSwipe(rig, 0, 0, kSwipeRelayOn, 2); },
       .messages = {card},
       .events = {CardEvent(kAccessTripleSwipeDenied)},
       .links = {{CDoor::kLinkMultiSwipeDenied, 1}}},
      Grants({.step = "D9", .arrange = [](AccessRig& rig) { StoreTheCard(rig); }, .messages = {card}}),
      {.step = "D9_extended",
       .arrange = [](AccessRig& rig) { StoreTheCard(rig, kCardExtendedUnlock); },
       .messages = {card},
       .events = {CardEvent(kAccessGranted)},
       .links = {{kAccessLinkGranted, 1}},
       .relayReasons = {kExtendedGranted},
       .unlock = AccessRowUnlock{kUnlockTimeExtended, CDoor::kElementExtendedAccessGranted},
       .waits = {.deferred = true}},
      // The host answers with its access command: nothing unlocks, nothing is signalled.
      {.step = "D9_host",
       .arrange =
           [](AccessRig& rig) {
             StoreTheCard(rig);
             // The event and the deferred passage are still expected; only links, relay reasons
             // and the unlock drop out.
             rig.DecideLocally(false);
           },
       .messages = {card},
       .events = {CardEvent(kAccessGranted)},
       .waits = {.deferred = true}},
      Denied({.step = "K1",
              .arrange =
                  [](AccessRig& rig) {
                    WaitingForPin(rig);
                    // The wait outlives the record: the right PIN arrives, but the card is looked
                    // up again and is gone, so the result is not a wrong PIN.
                    rig.DeleteCard(kAcceptanceCard);
                  },
              .messages = {pin}},
             GoneEvent()),
      Denied({.step = "K1_none",
              .arrange =
                  [](AccessRig& rig) {
                    rig.SetReaderAndKeypad(0, true, true, 1, true);
                    CController::WorkLockGuard work(rig.Controller());
                    // A PIN wait with no card behind it ends like one whose card was deleted.
                    rig.DoorAt(0).SetPinWait(true);
                  },
              .messages = {pin}},
             GoneEvent()),
      Denied({.step = "K2", .arrange = WaitingForPin, .messages = {wrongPin}}, CardEvent(kAccessBadPin),
             kAccessLinkWrongPin),
      Grants({.step = "K3", .arrange = WaitingForPin, .messages = {pin}}),
      Denied({.step = "K4",
              .arrange =
                  [](AccessRig& rig) {
                    rig.SetReaderAndKeypad(0, false, true);
                    // No card is stored, so a code that got past the lock would end as invalid, as
                    // in K6. The locked code in the event shows that the lock is tested first.
                    LockOutKeypad(rig);
                  },
              .messages = {pin}},
             NoCardEvent(kAccessReaderLocked), kAccessLinkKeypadLocked),
      Grants({.step = "K5", .arrange = [](AccessRig& rig) { KeypadOnly(rig); }, .messages = {pin}}),
      // The card's status is checked as for a card presented.
      Denied({.step = "K5_lost", .arrange = [](AccessRig& rig) { KeypadOnly(rig, 1, kCardLost); }, .messages = {pin}},
             CardEvent(kAccessCardLost)),
      Denied({.step = "K6", .arrange = [](AccessRig& rig) { KeypadOnly(rig); }, .messages = {wrongPin}},
             NoCardEvent(kAccessInvalidKeypadCode)),
      Denied({.step = "K6_five_key", .arrange = [](AccessRig& rig) { KeypadOnly(rig, 0); }, .messages = {pin}},
             NoCardEvent(kAccessInvalidKeypadCode)),
      Denied({.step = "K6_zero",
              .arrange = [](AccessRig& rig) { KeypadOnly(rig, 1, 0, 0); },
              .messages = {{kMsgKeypadEntry, 0, 0}}},
             NoCardEvent(kAccessInvalidKeypadCode)),
      {.step = "K6b",
       .arrange =
           [](AccessRig& rig) {
             rig.SetReaderAndKeypad(0, true, true);
             // The card does not need a PIN and is never presented, so no wait is open. With a
             // card reader present, a PIN alone does not identify a card as it does in K5, and the
             // row expects no event.
             StoreTheCard(rig);
           },
       .messages = {pin}},
      {.step = "K7",
       .arrange = WaitingForPin,
       .messages = {{kMsgKeypadCode, 0}},
       .events = {CardEvent(kAccessKeypadTimeout)},
       .links = {{kAccessLinkKeypadTimeout, 1}}},
      // Door events only: 28 and 29, checked with the keypad's tests.
      {.step = "K8",
       .arrange = [](AccessRig& rig) { rig.SetReaderAndKeypad(0, false, true); },
       .messages = {{kMsgKeypadLockedOut, 0}, {kMsgKeypadLockReleased, 0}}},
      {.step = "X4",
       .arrange = Granted,
       .messages = {{kMsgDoorPassage, 0}},
       .links = {{kAccessLinkGranted, 0}, {kAccessLinkNotPassed, 1}},
       .unlock = kAccessUnlock},
      [] {
        // Built in a lambda called on the spot, because the unlock has to be added to what Denied
        // returns.
        AccessRow row = Denied({.step = "X5",
                                .arrange =
                                    [](AccessRig& rig) {
                                      Granted(rig);
                                      // Deleted between grant and passage. The passage message
                                      // carries 1, unlike the one in X4, and the card is then
                                      // looked up again and found gone.
                                      rig.DeleteCard(kAcceptanceCard);
                                    },
                                .messages = {{kMsgDoorPassage, 0, 1}}},
                               GoneEvent());
        // The denial comes at the passage, after the door was unlocked, and does not take that
        // unlock back.
        row.unlock = kAccessUnlock;
        return row;
      }(),
  };
}
