#pragma once
// The access decision's words: the status codes of its events (the index of the access
// status texts), the flags of the reason word, the output link codes it signals and the
// controller settings it reads.
#include <cstddef>

#include "core/ControllerRecord.h"
#include "platform/Types.h"

enum AccessStatusCode : u8 {
  kAccessGranted = 0,
  kAccessGrantedPassback = 1,  // soft passback: granted at a bad location
  kAccessCardUnknown = 2,
  kAccessInvalidKeypadCode = 3,
  kAccessInvalidFamily = 4,
  kAccessBadLevel = 5,
  kAccessBadCardStatus = 6,
  kAccessDoorDisabled = 7,
  kAccessDeniedPassback = 8,
  kAccessDeniedPassbackHost = 9,  // never produced here
  kAccessCardGone = 10,           // the card left the store while its decision waited
  kAccessBadPin = 11,
  kAccessKeypadTimeout = 12,
  kAccessFloorTimeout = 13,
  kAccessUnused14 = 14,
  kAccessWaitingForPin = 15,
  kAccessWaitingForSecondCard = 16,
  kAccessSecondCardTimeout = 17,
  kAccessDeniedSecondCard = 18,
  kAccessReaderLocked = 19,
  kAccessDoorArmed = 20,
  kAccessArmGranted = 21,
  kAccessArmDenied = 22,
  kAccessPostponeGranted = 23,
  kAccessPostponeDenied = 24,
  kAccessAreaFull = 25,
  kAccessInvalidSchedule = 26,
  kAccessCardPending = 27,  // its start date lies ahead
  kAccessCardExpired = 28,
  // 29 to 36 and 38 to 43 belong to the visitor call and the PGMVUI, never produced here.
  kAccessEmbeddedDateExpired = 37,
  kAccessDoubleSwipeGranted = 44,
  kAccessDoubleSwipeDenied = 45,
  kAccessTripleSwipeGranted = 46,
  kAccessTripleSwipeDenied = 47,
  kAccessExceptionGranted = 48,
  kAccessExceptionDenied = 49,
  kAccessCardLost = 50,
  kAccessCardCountLimit = 51,
  kAccessStatusCodes = 52,
};

// The low byte of the reason word.
constexpr u8 kReasonInterlocked = 0x02;
constexpr u8 kReasonAlreadyOpen = 0x04;
constexpr u8 kReasonTraced = 0x08;
constexpr u8 kReasonFirstPersonIn = 0x10;

constexpr u16 MakeReason(u8 code, u8 flags = 0) { return u16(code << 8 | flags); }
constexpr u8 ReasonCode(u32 reason) { return u8(reason >> 8); }
constexpr u8 ReasonFlags(u32 reason) { return u8(reason); }

// The output link codes of the access decision (COutput::SignalDoorEvent).
enum AccessLinkCode : u8 {
  kAccessLinkGranted = 0,
  kAccessLinkDenied = 1,
  kAccessLinkNotPassed = 2,
  kAccessLinkPinWait = 3,
  kAccessLinkKeypadTimeout = 4,
  kAccessLinkWrongPin = 5,
  kAccessLinkFloorTimeout = 8,
  kAccessLinkArmGranted = 11,
  kAccessLinkArmDenied = 12,
  kAccessLinkPostponeGranted = 13,
  kAccessLinkPostponeDenied = 14,
  kAccessLinkSecondCardWait = 24,
  kAccessLinkSecondCardTimeout = 25,
  kAccessLinkSecondCardRefused = 26,
  kAccessLinkKeypadLocked = 27,
};

// The controller settings the decision reads, by their record offset.
namespace AccessSettings {
constexpr u32 kPinLength = offsetof(ControllerRecord, SystemPINlength);
constexpr u32 kDecisionMode = offsetof(ControllerRecord, decisionMode);
constexpr u32 kCommMode = offsetof(ControllerRecord, CommMode);
constexpr u32 kHostOfflineDelay = offsetof(ControllerRecord, hostOfflineDelay);
constexpr u32 kKeypadWaitAfterGrant = offsetof(ControllerRecord, keypadWaitAfterGrant);
constexpr u32 kKeypadWaitAfterDenial = offsetof(ControllerRecord, keypadWaitAfterDenial);
constexpr u32 kSecondCardWait = offsetof(ControllerRecord, secondCardWait);
constexpr u32 kFamilyCode = offsetof(ControllerRecord, familyCode);
constexpr u32 kLongCardNumbers = offsetof(ControllerRecord, longCardNumbers);
constexpr u32 kPairedReaderPorts = offsetof(ControllerRecord, pairedReaderPorts);
static_assert(kPinLength == 6 && kDecisionMode == 213 && kCommMode == 214 && kHostOfflineDelay == 215);
static_assert(kKeypadWaitAfterGrant == 222 && kKeypadWaitAfterDenial == 223 && kSecondCardWait == 224);
static_assert(kFamilyCode == 232 && kLongCardNumbers == 233 && kPairedReaderPorts == 504);
// Decision mode 1: the controller decides (passback, the arming window, area moves).
constexpr u8 kDecisionModeLocal = 1;
}  // namespace AccessSettings
