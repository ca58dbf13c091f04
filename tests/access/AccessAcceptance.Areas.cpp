// The acceptance rows of passback and full areas.
#include <cstddef>
#include <functional>
#include <utility>

#include "access/Door.h"
#include "core/ControllerRecord.h"
#include "tests/access/AccessAcceptance.h"

namespace {

constexpr u32 kGranted = 265;
constexpr u32 kOtherDenied = 269;
constexpr u8 kSubject = 0x08;  // card flag bit 3
constexpr u16 kUnlockTime = 10;
constexpr u16 kElementGranted = 258;
constexpr u8 kFromArea = 1;
constexpr u8 kDoorArea = 2;
constexpr u8 kElsewhere = 3;

// Door 0 leads from area 1 into area 2.
void Passback(AccessRig& rig, u32 mode) {
  rig.SetDoorByte(0, offsetof(DoorRecord, passbackMode), u8(mode), false);
  rig.SetDoorByte(0, offsetof(DoorRecord, passbackFromArea), kFromArea, false);
  rig.SetDoorByte(0, offsetof(DoorRecord, passbackToArea), kDoorArea, true);
}

// The card of the rows, subject to passback, in area.
void TheCardIn(AccessRig& rig, u8 area) { rig.StoreCard(kAcceptanceCard, 1, kSubject, 0, area); }

// Area 2 holds another card and is full at one, denying when full as set.
void DoorAreaFull(AccessRig& rig, bool deny) {
  rig.SetAreaSettings(kDoorArea, 0, 1, deny);
  rig.StoreCard(0x123456, 1, kSubject, 0, kDoorArea);
}

AccessRow Granted(const char* step, u8 code, std::function<void(AccessRig&)> arrange) {
  return {.step = step,
          .arrange = std::move(arrange),
          .messages = {CardMessage()},
          .events = {CardEvent(code)},
          .links = {{kAccessLinkGranted, 1}},
          .relayReasons = {kGranted},
          .unlock = AccessRowUnlock{kUnlockTime, kElementGranted},
          // The door's contact is closed: the card moves at the passage.
          .waits = {.deferred = true}};
}

AccessRow Denied(const char* step, u8 code, std::function<void(AccessRig&)> arrange) {
  return {.step = step,
          .arrange = std::move(arrange),
          .messages = {CardMessage()},
          .events = {CardEvent(code)},
          .links = {{kAccessLinkDenied, 1}},
          .relayReasons = {kOtherDenied}};
}

}  // namespace

std::vector<AccessRow> AreasAcceptanceRows() {
  return {
      Granted("R4", kAccessGrantedPassback,
              [](AccessRig& rig) {
                Passback(rig, 1);
                TheCardIn(rig, kElsewhere);
              }),
      Denied("R4_hard", kAccessDeniedPassback,
             [](AccessRig& rig) {
               Passback(rig, 2);
               TheCardIn(rig, kElsewhere);
             }),
      // Coming from the door's own from-area, or never counted, passes.
      Granted("R4_from_area", kAccessGranted,
              [](AccessRig& rig) {
                Passback(rig, 2);
                TheCardIn(rig, kFromArea);
              }),
      Granted("R4_not_subject", kAccessGranted,
              [](AccessRig& rig) {
                Passback(rig, 2);
                rig.StoreCard(kAcceptanceCard, 1, 0, 0, kElsewhere);
              }),
      // Decision mode 0 with the host away decides locally but tests no passback.
      Granted("R4_mode_0", kAccessGranted,
              [](AccessRig& rig) {
                Passback(rig, 2);
                TheCardIn(rig, kElsewhere);
                rig.SetControllerByte(AccessSettings::kDecisionMode, 0);
                rig.SetOffline(true);
              }),
      Denied("R5", kAccessAreaFull,
             [](AccessRig& rig) {
               Passback(rig, 2);
               TheCardIn(rig, 0);
               DoorAreaFull(rig, true);
             }),
      Denied("R5_soft", kAccessAreaFull,
             [](AccessRig& rig) {
               Passback(rig, 1);
               TheCardIn(rig, kElsewhere);
               DoorAreaFull(rig, true);
             }),
      // A hard passback failure is denied as such before the area is looked at.
      Denied("R5_hard", kAccessDeniedPassback,
             [](AccessRig& rig) {
               Passback(rig, 2);
               TheCardIn(rig, kElsewhere);
               DoorAreaFull(rig, true);
             }),
      Granted("R5_no_deny", kAccessGranted,
              [](AccessRig& rig) {
                Passback(rig, 2);
                TheCardIn(rig, 0);
                DoorAreaFull(rig, false);
              }),
  };
}
