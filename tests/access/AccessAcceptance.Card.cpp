// The acceptance rows of the card path: the door's acceptance of a card, the first checks,
// the card's status and rights, and the decision's denials.
#include <cstddef>
#include <functional>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "tests/access/AccessAcceptance.h"

namespace {

constexpr u32 kCardInvalid = 267;
constexpr u32 kLevelInvalid = 268;
constexpr u32 kOtherDenied = 269;
constexpr u32 kTrace = 266;
constexpr u32 kGranted = 265;

constexpr u32 kAcceptWhileOpen = offsetof(DoorRecord, acceptCardWhileOpen);
constexpr u32 kAcceptWhileUnlocked = offsetof(DoorRecord, acceptCardWhileUnlocked);
constexpr u32 kInterlockSchedule = offsetof(DoorRecord, interlockSchedule);
constexpr u32 kLevelSchedules = offsetof(DoorRecord, levelSchedules);
constexpr u32 kDisarmLevelMode = offsetof(DoorRecord, alarmOptions) + 4;
constexpr u32 kReaderPresent = offsetof(ReaderConfig, readerPresent);
constexpr u32 kFamilyCode = AccessSettings::kFamilyCode;
constexpr u32 kLongNumbers = AccessSettings::kLongCardNumbers;
constexpr u8 kInactiveSchedule = 2;
constexpr u16 kPairedDoor = 4;  // on-board port 0's second reader

constexpr platform::SystemTime kNoon{2026, 12, 0, 27, 12, 0, 0, 0};
constexpr u16 CardDate(u16 year, u16 month, u16 day) { return AccessRig::CardDate(year, month, day); }

// The card of the rows, changed before it is stored.
std::function<void(AccessRig&)> StoreWith(const std::function<void(CardRecord&)>& change) {
  return [change](AccessRig& rig) {
    CardRecord card = AccessRig::Card(kAcceptanceCard);
    change(card);
    rig.StoreCard(card);
  };
}

std::function<void(AccessRig&)> Both(std::function<void(AccessRig&)> first, std::function<void(AccessRig&)> then) {
  return [first, then](AccessRig& rig) {
    first(rig);
    then(rig);
  };
}

// A card without a level: found, then denied with 5.
void StoreLevel0(AccessRig& rig) { StoreWith([](CardRecord& card) { card.level = 0; })(rig); }

void LockOutKeypad(AccessRig& rig) {
  rig.SetReaderBytes(0, kReaderPresent, {1, 0, 1});
  rig.SetControllerByte(offsetof(ControllerRecord, wrongPinLimit), 1);
  CController::WorkLockGuard work(rig.Controller());
  Reader(0)->Keypad()->CountWrongPin();
}

void OpenDoor(AccessRig& rig) { rig.OpenDoor(0); }
void UnlockByAccess(AccessRig& rig) { rig.UnlockByAccess(0); }
void HoldByOperator(AccessRig& rig) { rig.HoldByOperator(0); }
void Disable(AccessRig& rig) {
  rig.WithDoor(0, [](CDoor& d) { d.SetManualDisable(1); });
}

// Reader n with a card reader and a keypad, its PIN schedule 1 (always) or none, and a card
// without a level that needs a PIN.
std::function<void(AccessRig&)> PinCardAtKeypad(u16 reader, bool scheduled = true) {
  return [reader, scheduled](AccessRig& rig) {
    rig.SetReaderBytes(reader, kReaderPresent, {1, 0, 1, 0, 1, u8(scheduled ? 1 : 0)});
    CardRecord card = AccessRig::Card(kAcceptanceCard, 0, kCardNeedsPin);
    rig.StoreCard(card);
  };
}

AccessRow Denied(const char* step, std::function<void(AccessRig&)> arrange, u8 code, u32 relay, u8 flags = 0) {
  return {.step = step,
          .arrange = std::move(arrange),
          .messages = {CardMessage()},
          .events = {CardEvent(code, flags)},
          .links = {{kAccessLinkDenied, 1}},
          .relayReasons = {relay}};
}

// Granted at door 0 (closed, with its contact): unlocked for 10 s, the passage awaited.
AccessRow Granted(const char* step, std::function<void(AccessRig&)> arrange, u8 code, u8 flags = 0,
                  std::vector<u32> relays = {kGranted}) {
  return {.step = step,
          .arrange = std::move(arrange),
          .messages = {CardMessage()},
          .events = {CardEvent(code, flags)},
          .links = {{kAccessLinkGranted, 1}},
          .relayReasons = std::move(relays),
          .unlock = AccessRowUnlock{10, CDoor::kElementAccessGranted},
          .waits = {.deferred = true}};
}

AccessRow Dropped(const char* step, std::function<void(AccessRig&)> arrange, AccessRowMessage message,
                  std::optional<AccessRowUnlock> unlock = {}) {
  return {.step = step, .arrange = std::move(arrange), .messages = {message}, .unlock = unlock, .drops = 1};
}

}  // namespace

std::vector<AccessRow> CardAcceptanceRows() {
  const auto card = [](AccessRig& rig) { rig.StoreCard(kAcceptanceCard); };
  const AccessRowMessage pin = {kMsgKeypadEntry, 0, 0x12345};
  return {
      // The door's state decides whether a card is taken; an unknown card shows one taken.
      Denied("G3_closed_locked", {}, kAccessCardUnknown, kOtherDenied),
      Dropped("G3_closed_unlocked_by_access", UnlockByAccess, CardMessage(),
              AccessRowUnlock{10, CDoor::kElementAccessGranted}),
      Denied("G3_held_by_operator", HoldByOperator, kAccessCardUnknown, kOtherDenied),
      Dropped("G3_held_by_operator_byte8_off",
              Both(HoldByOperator, [](AccessRig& rig) { rig.SetDoorByte(0, kAcceptWhileUnlocked, 0, false); }), CardMessage()),
      Denied("G3_held_by_schedule", [](AccessRig& rig) { rig.HoldBySchedule(0, false); }, kAccessCardUnknown,
             kOtherDenied),
      // A suppressed schedule holds nothing open: the card's own access does.
      Dropped("G3_schedule_suppressed",
              Both([](AccessRig& rig) { rig.HoldBySchedule(0, true); }, UnlockByAccess), CardMessage(),
              AccessRowUnlock{10, CDoor::kElementAccessGranted}),
      Denied("G3_open", OpenDoor, kAccessCardUnknown, kOtherDenied),
      Dropped("G3_open_byte7_off", Both(OpenDoor, [](AccessRig& rig) { rig.SetDoorByte(0, kAcceptWhileOpen, 0, false); }),
              CardMessage()),
      Dropped("G3_pin_open_byte7_off",
              Both(OpenDoor, [](AccessRig& rig) { rig.SetDoorByte(0, kAcceptWhileOpen, 0, false); }), pin),
      Denied("G3_open_unlocked_byte8",
             Both(Both(OpenDoor, HoldByOperator), [](AccessRig& rig) { rig.SetDoorByte(0, kAcceptWhileOpen, 0, false); }),
             kAccessCardUnknown, kOtherDenied),

      {.step = "C1",
       .arrange = Both(card, LockOutKeypad),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessReaderLocked)},
       .links = {{kAccessLinkKeypadLocked, 1}},
       .relayReasons = {kOtherDenied}},
      // The keypad's waits end when a card comes.
      {.step = "C1_waits_cancelled",
       .arrange = Both(Both(StoreLevel0, [](AccessRig& rig) { rig.SetReaderBytes(0, kReaderPresent, {1, 0, 1}); }),
                       [](AccessRig& rig) { rig.WithDoor(0, [](CDoor& d) { d.SetKeypadWait(true); }); }),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessBadLevel)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kLevelInvalid}},
      // Family 1: bits 24 to 31 read 2, the number is logged as read.
      {.step = "C2",
       .arrange = Both(card, [](AccessRig& rig) { rig.SetControllerByte(kFamilyCode, 1); }),
       .messages = {CardMessage(0, 0x02ABCDEF)},
       .events = {CardEvent(kAccessInvalidFamily, 0, 0x02ABCDEF)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kOtherDenied}},
      // Family 1 matches: the card is decided (and logged) by its low 24 bits.
      {.step = "C2_cut",
       .arrange = Both(StoreLevel0, [](AccessRig& rig) { rig.SetControllerByte(kFamilyCode, 1); }),
       .messages = {CardMessage(0, 0x01ABCDEF)},
       .events = {CardEvent(kAccessBadLevel)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kLevelInvalid}},
      // Long numbers: the number is looked up whole and is not stored.
      {.step = "C2_long",
       .arrange = Both(card, [](AccessRig& rig) { rig.SetControllerByte(kLongNumbers, 1); }),
       .messages = {CardMessage(0, 0x01ABCDEF)},
       .events = {CardEvent(kAccessCardUnknown, 0, 0x01ABCDEF)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kOtherDenied}},
      Denied("C3", {}, kAccessCardUnknown, kOtherDenied),
      Denied("C3_deleted", Both(card, [](AccessRig& rig) { rig.DeleteCard(kAcceptanceCard); }), kAccessCardUnknown,
             kOtherDenied),

      Denied("S1", StoreWith([](CardRecord& c) { c.flags = kCardLost; }), kAccessCardLost, kOtherDenied),
      Denied("S2", StoreWith([](CardRecord& c) { c.flags = kCardDateHold; }), kAccessBadCardStatus, kCardInvalid),
      Denied("S3",
             Both([](AccessRig& rig) { rig.SetClock(kNoon); },
                  StoreWith([](CardRecord& c) { c.startDate = CardDate(2026, 12, 28); })),
             kAccessCardPending, kOtherDenied),
      Denied("S4",
             Both([](AccessRig& rig) { rig.SetClock(kNoon); },
                  StoreWith([](CardRecord& c) { c.endDate = CardDate(2026, 12, 26); })),
             kAccessCardExpired, kOtherDenied),
      Denied("S5", Both(card, Disable),
             kAccessDoorDisabled, kOtherDenied),

      {.step = "P1",
       .arrange = Both(StoreWith([](CardRecord& c) { c.flags = kCardNeedsPin; }),
                       [](AccessRig& rig) { rig.SetReaderBytes(0, kReaderPresent, {1, 0, 1, 0, 1, 1}); }),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessWaitingForPin)},
       .links = {{kAccessLinkPinWait, 1}},
       .waits = {.pin = true}},

      // Message 45 at on-board port 0 is door 4's: the wait keeps the paired flag.
      {.step = "P1_paired",
       .arrange = Both(StoreWith([](CardRecord& c) { c.flags = kCardNeedsPin; }),
                       [](AccessRig& rig) {
                         rig.SetDoorByte(kPairedDoor, offsetof(DoorRecord, defined), 1, false);
                         rig.SetReaderBytes(kPairedDoor, kReaderPresent, {1, 0, 1, 0, 1, 1});
                       }),
       .messages = {{kMsgInvertedCard, 0, u32(kAcceptanceCard)}},
       .door = kPairedDoor,
       .events = {CardEvent(kAccessWaitingForPin)},
       .links = {{kAccessLinkPinWait, 1}},
       .waits = {.pin = true, .paired = true}},
      // The alarm interface's arming asks for the PIN outside the PIN schedule too.
      {.step = "P1_armed",
       .arrange = Both(PinCardAtKeypad(0),
                       [](AccessRig& rig) { rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); }); }),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessWaitingForPin)},
       .links = {{kAccessLinkPinWait, 1}},
       .waits = {.pin = true}},
      // No PIN asked: the card goes on to its rights (it has no level).
      Denied("P1_schedule_inactive", PinCardAtKeypad(0, false), kAccessBadLevel, kLevelInvalid),
      Denied("P1_unlocked", Both(PinCardAtKeypad(0), HoldByOperator), kAccessBadLevel, kLevelInvalid,
             kReasonAlreadyOpen),
      Denied("P1_keypad_only", Both(PinCardAtKeypad(0), [](AccessRig& rig) { rig.SetReaderBytes(0, 0, {0}); }),
             kAccessBadLevel, kLevelInvalid),
      Denied("P1_card_without_pin_flag",
             Both(PinCardAtKeypad(0), StoreLevel0), kAccessBadLevel, kLevelInvalid),

      Denied("R1", StoreWith([](CardRecord& c) { c.doors[0] = 1; }), kAccessExceptionDenied, kLevelInvalid),
      Denied("R2", StoreLevel0, kAccessBadLevel, kLevelInvalid),
      Denied("R2_level_250", StoreWith([](CardRecord& c) { c.level = 250; }), kAccessBadLevel, kLevelInvalid),
      Denied("R2_no_schedule_at_door", StoreWith([](CardRecord& c) { c.level = 5; }), kAccessBadLevel, kLevelInvalid),
      // An exception granted outside its schedule (E = 3) names the schedule.
      Denied("R2_exception_inactive",
             StoreWith([](CardRecord& c) {
               c.level = 0;
               c.doors[0] = 0x80 | kInactiveSchedule;
             }),
             kAccessInvalidSchedule, kLevelInvalid),
      // The grant bit of an active exception stands in for the missing level.
      Granted("R2_exception_granted", StoreWith([](CardRecord& c) {
                c.level = 0;
                c.doors[0] = 0x81;
              }),
              kAccessExceptionGranted),
      // Without a schedule the exception is none, its grant bit too.
      Denied("R2_exception_without_schedule", StoreWith([](CardRecord& c) {
               c.level = 0;
               c.doors[0] = 0x80;
             }),
             kAccessBadLevel, kLevelInvalid),
      Granted("R2_extended_level", StoreWith([](CardRecord& c) {
                c.level = 0;
                c.flags = kCardExtended;
                c.levels[3] = 1;
              }),
              kAccessGranted),
      Denied("R3",
             Both(StoreWith([](CardRecord& c) { c.level = 5; }),
                  [](AccessRig& rig) { rig.SetDoorByte(0, kLevelSchedules + 5, kInactiveSchedule, false); }),
             kAccessInvalidSchedule, kLevelInvalid),

      // Traced: the trace relay action also comes with a denial, before it.
      {.step = "D1",
       .arrange = StoreWith([](CardRecord& c) {
         c.level = 0;
         c.flags = kCardTraced;
       }),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessBadLevel, kReasonTraced)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kTrace, kLevelInvalid}},
      Granted("D1_granted", StoreWith([](CardRecord& c) { c.flags = kCardTraced; }), kAccessGranted, kReasonTraced,
              {kTrace, kGranted}),
      // Held unlocked by the operator: granted and logged, nothing more to unlock.
      {.step = "D3_granted",
       .arrange = Both(card, HoldByOperator),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessGranted, kReasonAlreadyOpen)},
       .links = {{kAccessLinkGranted, 1}},
       .waits = {.deferred = true}},
      // A card that would pass is denied with its code 0 kept.
      Denied("D2",
             Both(card,
                  [](AccessRig& rig) {
                    rig.SetDoorByte(0, kInterlockSchedule, 1, false);
                    rig.WithDoor(0, [](CDoor& d) { d.SetInterlockHold(); });
                  }),
             kAccessGranted, kOtherDenied, kReasonInterlocked),
      // Outside the interlock schedule the door's hold blocks nothing.
      Granted("D2_schedule_inactive",
              Both(card, [](AccessRig& rig) { rig.WithDoor(0, [](CDoor& d) { d.SetInterlockHold(); }); }),
              kAccessGranted),
      Denied("D3", Both(StoreLevel0, HoldByOperator), kAccessBadLevel, kLevelInvalid, kReasonAlreadyOpen),
      Denied("D3_open", Both(StoreLevel0, OpenDoor), kAccessBadLevel, kLevelInvalid, kReasonAlreadyOpen),
      // A status code goes through the decision's flags too.
      Denied("D4",
             Both(Both(card, HoldByOperator), Disable),
             kAccessDoorDisabled, kOtherDenied, kReasonAlreadyOpen),
      {.step = "D4_exception",
       .arrange = Both(StoreWith([](CardRecord& c) {
                         c.doors[0] = 1;
                         c.flags = kCardTraced;
                       }),
                       OpenDoor),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessExceptionDenied, kReasonTraced | kReasonAlreadyOpen)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kTrace, kLevelInvalid}},
      Denied("D6",
             Both(card,
                  [](AccessRig& rig) {
                    rig.SetDoorByte(0, kDisarmLevelMode, 0, false);
                    rig.SetDoorByte(0, kDisarmLevelMode + 1, 7, false);
                    rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); });
                  }),
             kAccessDoorArmed, kOtherDenied),
      // The web side's flags other than "may disarm" do not let the card in.
      Denied("D6_web_other_flag",
             Both(
                 [](AccessRig& rig) {
                   rig.SetWebAnswers({.doorFlags = 0xFD});
                   rig.SetControllerByte(AccessSettings::kCommMode, 4);
                   rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); });
                 },
                 card),
             kAccessDoorArmed, kOtherDenied),
      Granted("D6_disarm_level",
              Both(card,
                   [](AccessRig& rig) {
                     rig.SetDoorByte(0, kDisarmLevelMode, 0, false);
                     rig.SetDoorByte(0, kDisarmLevelMode + 1, 1, false);
                     rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); });
                   }),
              kAccessGranted),
      Granted("D6_web_may_disarm",
              Both(
                  [](AccessRig& rig) {
                    rig.SetWebAnswers({.doorFlags = 0x02});
                    rig.SetControllerByte(AccessSettings::kCommMode, 4);
                    rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); });
                  },
                  card),
              kAccessGranted),
      // The web side's flags count only in communication mode 4.
      Denied("D6_web_other_mode",
             Both(
                 [](AccessRig& rig) {
                   rig.SetWebAnswers({.doorFlags = 0x02});
                   rig.WithDoor(0, [](CDoor& d) { d.SetArmed(true); });
                 },
                 card),
             kAccessDoorArmed, kOtherDenied),
      Granted("D7_below_limit", Both([](AccessRig& rig) { rig.SetWebAnswers({}); }, card), kAccessGranted),
      Denied("D7",
             Both([](AccessRig& rig) { rig.SetWebAnswers({.limitReached = true}); }, card), kAccessCardCountLimit,
             kOtherDenied),
  };
}
