#pragma once
// The controller's message record, the codes it carries, and the two small enumerations
// that travel in its index: the host communication mode and the reset mode.
#include <cstddef>

#include "platform/Types.h"

enum ControllerMessageCode : u16 {
  kMsgNone = 0,
  kMsgInputWord = 1,           // new on-board input word for the microcontroller link
  kMsgInputLine = 2,           // input index, a & 0xFF the line code
  kMsgMcuRestarted = 3,
  kMsgReaderData = 4,          // reader index
  kMsgCardDecoded = 5,
  kMsgCardExpired = 6,         // reader index, a and b the card halves
  kMsgDoorArm = 7,
  kMsgDoorPostpone = 8,
  kMsgDoorPassage = 9,
  kMsgKeypadKey = 10,          // reader index, a & 0xFF the key
  kMsgKeypadEntry = 11,
  kMsgAccessDecision = 12,
  kMsgKeypadCode = 13,
  kMsgKeypadLockedOut = 14,    // reader index: too many wrong PINs
  kMsgKeypadLockReleased = 15, // reader index: the lock-out is over
  kMsgUnused16 = 16,
  kMsgUnused17 = 17,
  kMsgKeypadDoorEvent = 18,    // door index
  kMsgReaderStatusFirst = 19,  // 19..24: door index, a & 0xFF the reader status
  kMsgReaderStatusLast = 24,
  kMsgLockDeviceInput = 25,    // door index
  kMsgNewDate = 26,
  kMsgNewMinute = 27,
  kMsgSchedulesChanged = 28,
  kMsgRelayDrive = 29,         // relay index, a & 0xFF the drive value; ring B
  kMsgStatusChanged = 30,      // a, b the changed bits of the low and high half
  kMsgReset = 31,              // index the ResetMode
  kMsgTableChanged = 32,       // index the table id; kTableSaveNow saves at once
  kMsgUnused33 = 33,
  kMsgCardsRemoved = 34,
  kMsgApplicationReceived = 35,
  kMsgOsImageReceived = 36,    // a the image
  kMsgDoorPointsChanged = 37,  // door index
  kMsgFloorInput = 38,         // door index, a & 0xFF the floor input
  kMsgIntegrationCommand = 39,
  kMsgOutputPoint = 40,        // index & 0xFF the point, a & 0xFF the value
  kMsgUnused41 = 41,
  kMsgIpLinkSupervision = 42,  // index 0 link lost (a or b), 1 supervision reset
  kMsgActionDefs = 43,         // index >> 8, index & 0xFF, a, b
  kMsgFloorSchedules = 44,
  kMsgInvertedCard = 45,       // reader index 0..3
  kMsgForwardStatus = 46,
  kMsgFirmwareEnd = 47,        // index the download kind
  kMsgLast = 47,
};

// Index of kMsgTableChanged that asks for the dirty tables to be written now.
constexpr u16 kTableSaveNow = 34;

// Which host links the unit serves (byte of the controller record).
enum CommMode : u8 {
  kCommAllLinks = 0,
  kCommSerial1 = 1,
  kCommSerial1And3 = 2,
  kCommIpLink = 3,
  kCommWebHost = 4,
};

// Index of kMsgReset and argument of CController::Reset.
enum ResetMode : u16 {
  kResetWithoutSave = 0,
  kResetFactory = 2,
  kResetSoftByController = 4,
  kResetSoftByOperator = 6,
  kResetPowerOff = 7,
  kResetAfterDelay = 8,
};

// Copied by value into the rings and handed whole to each handler.
struct ControllerMessage {
  static constexpr u32 kDataBytes = 32;

  u16 code;  // ControllerMessageCode
  u16 index;
  u8 reserved[4];  // always zero
  u32 a;
  u32 b;
  u8 data[kDataBytes];  // all zero when the poster gives none
};
static_assert(sizeof(ControllerMessage) == 48);
static_assert(offsetof(ControllerMessage, index) == 2 && offsetof(ControllerMessage, a) == 8);
static_assert(offsetof(ControllerMessage, b) == 12 && offsetof(ControllerMessage, data) == 16);
