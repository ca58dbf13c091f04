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

constexpr u32 kAcceptWhileOpen = offsetof(DoorRecord, acceptCardWhileOpen);
constexpr u32 kAcceptWhileUnlocked = offsetof(DoorRecord, acceptCardWhileUnlocked);
constexpr u32 kInterlockSchedule = offsetof(DoorRecord, interlockSchedule);
constexpr u32 kLevelSchedules = offsetof(DoorRecord, levelSchedules);
constexpr u32 kDisarmLevelMode = offsetof(DoorRecord, alarmOptions) + 4;
constexpr u8 kDoorContactInput = 0;  // door 0's factory contact
constexpr u32 kReaderPresent = offsetof(ReaderConfig, readerPresent);
constexpr u32 kFamilyCode = AccessSettings::kFamilyCode;
constexpr u32 kLongNumbers = AccessSettings::kLongCardNumbers;
constexpr u8 kInactiveSchedule = 2;

// Noon, 2026-12-27, and dates around it as the card store keeps them.
constexpr platform::SystemTime kNoon{2026, 12, 0, 27, 12, 0, 0, 0};
constexpr u16 CardDate(u16 year, u16 month, u16 day) { return u16(day << 11 | month << 7 | (year - 2000)); }

void Locked(AccessRig& rig, const std::function<void(CDoor&)>& change) {
  CController::WorkLockGuard work(rig.Controller());
  change(rig.DoorAt(0));
}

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

const std::function<void(AccessRig&)> kLevel0 = StoreWith([](CardRecord& card) { card.level = 0; });

void LockOutKeypad(AccessRig& rig) {
  rig.SetReaderBytes(0, kReaderPresent, {1, 0, 1});
  rig.SetControllerByte(offsetof(ControllerRecord, wrongPinLimit), 1);
  CController::WorkLockGuard work(rig.Controller());
  Reader(0)->Keypad()->CountWrongPin();
}

void OpenDoor(AccessRig& rig) { rig.Doors().SetInput(kDoorContactInput, true); }

void UnlockByAccess(AccessRig& rig) {
  Locked(rig, [](CDoor& door) { door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {}); });
}

void HoldByOperator(AccessRig& rig) {
  Locked(rig, [](CDoor& door) { door.OperatorUnlock(0, 1, kElementOperatorAccess, CDoor::kNoFloorGroup); });
}

// The door's unlock schedule is schedule 1 (always); first-person-in keeps it suppressed.
void HoldBySchedule(AccessRig& rig, bool suppressed) {
  rig.SetDoorByte(0, offsetof(DoorRecord, unlockSchedule), 1, false);
  Locked(rig, [suppressed](CDoor& door) {
    door.SetFirstPersonIn(suppressed);
    door.UpdateScheduleUnlock(0, true);
  });
}

AccessRow Denied(const char* step, std::function<void(AccessRig&)> arrange, u8 code, u32 relay, u8 flags = 0) {
  return {.step = step,
          .arrange = std::move(arrange),
          .messages = {CardMessage()},
          .events = {CardEvent(code, flags)},
          .links = {{kAccessLinkDenied, 1}},
          .relayReasons = {relay}};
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
      Denied("G3_held_by_schedule", [](AccessRig& rig) { HoldBySchedule(rig, false); }, kAccessCardUnknown,
             kOtherDenied),
      // A suppressed schedule holds nothing open: the card's own access does.
      Dropped("G3_schedule_suppressed",
              Both([](AccessRig& rig) { HoldBySchedule(rig, true); }, UnlockByAccess), CardMessage(),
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
      // Family 1: bits 24 to 31 read 2, the number is logged as read.
      {.step = "C2",
       .arrange = Both(card, [](AccessRig& rig) { rig.SetControllerByte(kFamilyCode, 1); }),
       .messages = {CardMessage(0, 0x02ABCDEF)},
       .events = {CardEvent(kAccessInvalidFamily, 0, 0x02ABCDEF)},
       .links = {{kAccessLinkDenied, 1}},
       .relayReasons = {kOtherDenied}},
      // Family 1 matches: the card is decided (and logged) by its low 24 bits.
      {.step = "C2_cut",
       .arrange = Both(kLevel0, [](AccessRig& rig) { rig.SetControllerByte(kFamilyCode, 1); }),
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
      Denied("S5", Both(card, [](AccessRig& rig) { Locked(rig, [](CDoor& d) { d.SetManualDisable(1); }); }),
             kAccessDoorDisabled, kOtherDenied),

      {.step = "P1",
       .arrange = Both(StoreWith([](CardRecord& c) { c.flags = kCardNeedsPin; }),
                       [](AccessRig& rig) { rig.SetReaderBytes(0, kReaderPresent, {1, 0, 1, 0, 1, 1}); }),
       .messages = {CardMessage()},
       .events = {CardEvent(kAccessWaitingForPin)},
       .links = {{kAccessLinkPinWait, 1}},
       .waits = {.pin = true}},

      Denied("R1", StoreWith([](CardRecord& c) { c.doors[0] = 1; }), kAccessExceptionDenied, kLevelInvalid),
      Denied("R2", kLevel0, kAccessBadLevel, kLevelInvalid),
      Denied("R2_level_250", StoreWith([](CardRecord& c) { c.level = 250; }), kAccessBadLevel, kLevelInvalid),
      Denied("R2_no_schedule_at_door", StoreWith([](CardRecord& c) { c.level = 5; }), kAccessBadLevel, kLevelInvalid),
      // An exception granted outside its schedule (E = 3) names the schedule.
      Denied("R2_exception_inactive",
             StoreWith([](CardRecord& c) {
               c.level = 0;
               c.doors[0] = 0x80 | kInactiveSchedule;
             }),
             kAccessInvalidSchedule, kLevelInvalid),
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
      // A card that would pass is denied with its code 0 kept.
      Denied("D2",
             Both(card,
                  [](AccessRig& rig) {
                    rig.SetDoorByte(0, kInterlockSchedule, 1, false);
                    Locked(rig, [](CDoor& d) { d.SetInterlockHold(); });
                  }),
             kAccessGranted, kOtherDenied, kReasonInterlocked),
      Denied("D3", Both(kLevel0, HoldByOperator), kAccessBadLevel, kLevelInvalid, kReasonAlreadyOpen),
      Denied("D3_open", Both(kLevel0, OpenDoor), kAccessBadLevel, kLevelInvalid, kReasonAlreadyOpen),
      // A status code goes through the decision's flags too.
      Denied("D4",
             Both(Both(card, HoldByOperator), [](AccessRig& rig) { Locked(rig, [](CDoor& d) { d.SetManualDisable(1); }); }),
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
                    Locked(rig, [](CDoor& d) { d.SetArmed(true); });
                  }),
             kAccessDoorArmed, kOtherDenied),
      // The web side's flags other than "may disarm" do not let the card in.
      Denied("D6_web_other_flag",
             Both(
                 [](AccessRig& rig) {
                   rig.SetWebAnswers({.doorFlags = 0xFD});
                   rig.SetControllerByte(AccessSettings::kCommMode, 4);
                   Locked(rig, [](CDoor& d) { d.SetArmed(true); });
                 },
                 card),
             kAccessDoorArmed, kOtherDenied),
      Denied("D7",
             Both([](AccessRig& rig) { rig.SetWebAnswers({.limitReached = true}); }, card), kAccessCardCountLimit,
             kOtherDenied),
  };
}
