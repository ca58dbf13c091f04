// The acceptance rows of the routing to a door, the expired embedded date and the alarm
// interface's requests.
#include <gtest/gtest.h>

#include <cstddef>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "tests/access/AccessAcceptance.h"

namespace {

// Builds the table behind RoutingAcceptanceRows as plain data: each row may arrange the rig, posts
// messages at door 0 and names what they must leave behind. The lambdas run only when the test
// calls them with its own rig, so nothing happens while the table is built. A field left out is
// still an expectation, since its default means no events, no link signals, no relay reasons, no
// waits and no drops. The X2 and X3 rows repeat the same requests with the door's queue empty,
// with a card at its head, or with that card deleted.
constexpr u32 kDefinedByte = offsetof(DoorRecord, defined);
constexpr u32 kOtherDenied = 269;
// Expected with a granted postponement only: X3_denied lists no relay reason.
constexpr u32 kPostponeRequest = 279;

void StoreTheCard(AccessRig& rig) { rig.StoreCard(kAcceptanceCard); }

// The card stored and at the head of door 0's queue, as a decision leaves it for the door's
// alarm-interface request; gone: the card deleted since.
void QueueTheCard(AccessRig& rig, bool gone = false) {
  // The card has to be in the store first, because the queue is fed from the entry that Find
  // returns.
  StoreTheCard(rig);
  {
    // The block ends the lock before DeleteCard runs below.
    CController::WorkLockGuard work(rig.Controller());
    CardEntry* entry = nullptr;
    // A failed assertion leaves this helper only; the row would still post its messages, with
    // nothing queued.
    ASSERT_TRUE(Cards()->Find(u32(kAcceptanceCard), 0, &entry));
    rig.DoorAt(0).QueueCardSwipe(*entry, 0, 0);
  }
  // Deleting after the swipe is queued is what gives the two outcomes: X2_gone reports the card as
  // gone with number 0, while X3_card still reports the queued number.
  if (gone) rig.DeleteCard(kAcceptanceCard);
}

}  // namespace

std::vector<AccessRow> RoutingAcceptanceRows() {
  const AccessRowMessage card = CardMessage();
  const AccessRowMessage pin = {kMsgKeypadEntry, 0, 0x12345};
  return {
      {.step = "G1",
       .arrange = [](AccessRig& rig) { rig.RemoveCardStore(); },
       .messages = {card, pin, {kMsgDoorPassage, 0, 1}}},
      {.step = "G2",
       .arrange =
           [](AccessRig& rig) {
             StoreTheCard(rig);
             // With the door undefined all three messages are dropped, the arm request as well as
             // the card and the PIN, and no event is left even though the card is stored.
             rig.SetDoorByte(0, kDefinedByte, 0);
           },
       .messages = {card, pin, {kMsgDoorArm, 0, 1}},
       .drops = 3},
      {.step = "G4",
       .arrange =
           [](AccessRig& rig) {
             StoreTheCard(rig);
             CController::WorkLockGuard work(rig.Controller());
             // While the PIN is awaited neither card message leaves an event or counts as a drop,
             // and the wait itself must survive both.
             rig.DoorAt(0).SetPinWait(true);
           },
       .messages = {card, {kMsgInvertedCard, 0, u32(kAcceptanceCard)}},
       .waits = {.pin = true}},
      {.step = "X1",
       .arrange =
           [](AccessRig& rig) {
             CController::WorkLockGuard work(rig.Controller());
             // Set so that its clearing can be seen: the row names no waits, so it expects the
             // paired flag to be false at the end.
             rig.DoorAt(0).SetPairedPort(true);
           },
       .messages = {{kMsgCardExpired, 0, u32(kAcceptanceCard)}},
       .events = {CardEvent(kAccessEmbeddedDateExpired)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kOtherDenied}},
      // The host decides: 37 drives no output, the relay action still runs.
      {.step = "X1_host",
       .arrange = [](AccessRig& rig) { rig.DecideLocally(false); },
       .messages = {{kMsgCardExpired, 0, u32(kAcceptanceCard)}},
       .events = {CardEvent(kAccessEmbeddedDateExpired)},
       .relayReasons = {kOtherDenied}},
      {.step = "X2_granted",
       .messages = {{kMsgDoorArm, 0, 0, 1}},
       .events = {CardEvent(kAccessArmGranted, 0, 0)},
       .links = {{kAccessLinkArmGranted, 1}}},
      {.step = "X2_denied",
       .messages = {{kMsgDoorArm, 0}},
       .events = {CardEvent(kAccessArmDenied, 0, 0)},
       .links = {{kAccessLinkArmDenied, 1}}},
      {.step = "X2_host",
       .arrange = [](AccessRig& rig) { rig.DecideLocally(false); },
       .messages = {{kMsgDoorArm, 0, 1}},
       .events = {CardEvent(kAccessArmGranted, 0, 0)}},
      {.step = "X2_card",
       .arrange = [](AccessRig& rig) { QueueTheCard(rig); },
       .messages = {{kMsgDoorArm, 0, 1}},
       .events = {CardEvent(kAccessArmGranted)},
       .links = {{kAccessLinkArmGranted, 1}}},
      {.step = "X2_denied_card",
       .arrange = [](AccessRig& rig) { QueueTheCard(rig); },
       .messages = {{kMsgDoorArm, 0}},
       .events = {CardEvent(kAccessArmDenied)},
       .links = {{kAccessLinkArmDenied, 1}}},
      // The arm notice needs the card's record, which went with the card.
      {.step = "X2_gone",
       .arrange = [](AccessRig& rig) { QueueTheCard(rig, true); },
       .messages = {{kMsgDoorArm, 0, 1}},
       .events = {CardEvent(kAccessCardGone, 0, 0)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kOtherDenied}},
      {.step = "X3_card",
       .arrange = [](AccessRig& rig) { QueueTheCard(rig, true); },
       .messages = {{kMsgDoorPostpone, 0, 1}},
       .events = {CardEvent(kAccessPostponeGranted)},
       .links = {{kAccessLinkPostponeGranted, 1}},
       .relayReasons = {kPostponeRequest}},
      {.step = "X3_granted",
       .messages = {{kMsgDoorPostpone, 0, 1}},
       .events = {CardEvent(kAccessPostponeGranted, 0, 0)},
       .links = {{kAccessLinkPostponeGranted, 1}},
       .relayReasons = {kPostponeRequest}},
      {.step = "X3_denied",
       .messages = {{kMsgDoorPostpone, 0}},
       .events = {CardEvent(kAccessPostponeDenied, 0, 0)},
       .links = {{kAccessLinkPostponeDenied, 1}}},
  };
}
