#pragma once
// The door's configuration record (one per door in Doors.DAT, little-endian) and the codes a
// door reports: its alarm states, its event codes, its relay actions and the elements of an
// unlock. Every reader and writer of the record goes through DoorRecord.
#include <cstddef>

#include "platform/Types.h"

// The door contact's states.
enum DoorAlarmState : u32 {
  kDoorClosed = 15,
  kDoorOpenAfterAccess = 16,  // or after a request to exit
  kDoorForcedOpen = 17,
  kDoorPreAlarm = 18,  // open too long soon
  kDoorOpenTooLong = 19,
  kDoorAlarmOnRelock = 20,  // relocked while open
};

// The door events, by the index of their texts.
enum DoorEventCode : u8 {
  kDoorEventClosed = 0,
  kDoorEventForcedOpen = 1,
  kDoorEventPreAlarm = 2,
  kDoorEventOpenTooLong = 3,
  kDoorEventAlarmOnRelock = 4,
  kDoorEventOpened = 5,
  kDoorEventForcedOpenRestored = 6,
  kDoorEventPreAlarmRestored = 7,
  kDoorEventOpenTooLongRestored = 8,
  kDoorEventAlarmOnRelockRestored = 9,
  kDoorEventClosedNormal = 10,
  kDoorEventRexGranted = 11,
  kDoorEventRexDeniedBySchedule = 12,
  kDoorEventRexDeniedByInterlock = 13,
  kDoorEventRexTimeout = 14,
  kDoorEventManualUnlockTimeout = 15,
  kDoorEventLockDeviceFailure = 16,
  kDoorEventLockDeviceNormal = 17,
  kDoorEventArmGranted = 18,
  kDoorEventArmDenied = 19,
  kDoorEventPostponeGranted = 20,
  kDoorEventPostponeDenied = 21,
  kDoorEventArmed = 22,
  kDoorEventDisarmed = 23,
  kDoorEventExitDelayStart = 24,
  kDoorEventExitDelayEnd = 25,
  kDoorEventEntryDelayStart = 26,
  kDoorEventEntryDelayEnd = 27,
  kDoorEventReaderLocked = 28,
  kDoorEventReaderUnlocked = 29,
  kDoorEventKeypadKey1 = 30,
  kDoorEventKeypadKey2 = 31,
  kDoorEventKeypadKey3 = 32,
  kDoorEventKeypadKey4 = 33,
  kDoorEventReaderAbsent = 34,
  kDoorEventReaderPresent = 35,
  kDoorEventReaderPowerLow = 36,
  kDoorEventReaderPowerOk = 37,
  kDoorEventReaderReset = 38,
  kDoorEventReaderAntennaDefect = 39,
  kDoorEventReaderUnused = 40,
  kDoorEventReaderAntennaLow = 41,
  kDoorEventReaderAntennaOk = 42,
  kDoorEventDriverToQbm = 43,
  kDoorEventDriverToW26 = 44,
  kDoorEventDriverToWnr = 45,
  kDoorEventDuress = 46,
  kDoorEventPostalLockGranted = 47,
  kDoorEventPostalLockDeniedSchedule = 48,
  kDoorEventPostalLockDeniedInterlock = 49,
  kDoorEventPostalLockExpired = 50,
  kDoorEventReaderTamper = 51,
  kDoorEventReaderTamperRestored = 52,
  kDoorEventExternalLockCommFailure = 53,
  kDoorEventExternalLockCommRestored = 54,
  kDoorEventBackToSchedule = 55,
};

// The door's relay action entries, by index.
enum DoorRelayAction : u8 {
  kDoorRelayForcedOpen = 0,
  kDoorRelayOpenTooLong = 1,
  kDoorRelayLeftOpen = 2,  // alarm on relock
  kDoorRelayCardInvalid = 3,
  kDoorRelayAccessLevelInvalid = 4,
  kDoorRelayOtherAccessDenied = 5,
  kDoorRelayDuress = 6,
  kDoorRelayAccessGranted = 7,
  kDoorRelayCardTrace = 8,
  kDoorRelayExtendedAccessGranted = 9,
  kDoorRelayLockFailure = 10,
  kDoorRelayUnlocked = 11,
  kDoorRelayArmed = 12,
  kDoorRelayFirstAlarm = 13,
  kDoorRelaySecondAlarm = 14,
  kDoorRelayArmRequest = 15,
  kDoorRelayDisarmRequest = 16,
  kDoorRelayPostponeRequest = 17,
  kDoorRelayDoubleSwipe = 18,
  kDoorRelayTripleSwipe = 19,
  kDoorRelayActions = 20,
};

// What unlocked the door last; a schedule unlock records its schedule number instead.
enum ActionElement : u16 {
  kElementNone = 0,
  kElementOperatorAccess = 257,  // a one-time access by an operator
  kElementAccessCommand = 259,  // the host's access command
  kElementFirstRex = 260,
  kElementSecondRex = 261,
  kElementExtendedAccessCommand = 265,  // the host's, for a card with the extended unlock time
  kElementKeepExisting = 272,  // the element recorded before stays
};

#pragma pack(push, 1)

// One relay action entry of a door.
struct DoorRelayEntry {
  u8 relayMode;
  u8 relayFlag;
  u8 groupFlag;
  u8 number;  // relay or relay group
};
static_assert(sizeof(DoorRelayEntry) == 4);

// One request-to-exit input of a door.
struct DoorRexRecord {
  u8 zoneFlag;
  u8 input;
  u8 schedule;
  u8 silenceSchedule;  // events 11 and 14 of this input are not written while it is active
  u8 unlocksDoor;
  u8 retriggerable;
};
static_assert(sizeof(DoorRexRecord) == 6);

struct DoorRecord {
  static constexpr u32 kLevels = 250;
  static constexpr u32 kHostBlockBytes = 64;
  static constexpr u32 kTag = 20205;  // the word every saved record ends with, before a zero word

  u8 defined;
  u8 contactIsZone;
  u8 contactIsGroup;
  u8 contactNumber;  // zone or group
  u8 relockClosedAfterAccess;
  u8 rexRelocksAfterOpening;
  u8 retriggerUnlockWhenOpen;
  u8 acceptCardWhileOpen;
  u8 acceptCardWhileUnlocked;
  u8 unused9[3];
  u32 passbackMode;
  u32 passbackFromArea;
  u32 passbackToArea;
  u16 openingTime;  // seconds, as every time of the record
  u16 openingTimeExtended;
  u8 preAlarmReported;
  u8 unused29;
  u16 preAlarmTime;  // 0: half the opening time
  u8 reportedWhileShunted;
  u8 contactShuntSchedule;
  u8 unlockSchedule;
  u8 unlockScheduleAfterAccessOnly;
  u8 firstManInGraceMinutes;
  u8 lockReversedAction;
  u16 unlockTime;
  u16 unlockTimeExtended;
  u8 lockDeviceUnsupervised;
  u8 unused43;
  u16 relockHoldTime;
  // The inputs shunted while the door is open.
  u8 shuntZoneFlag;
  u8 shuntGroupFlag;
  u8 shuntNumber;
  u8 unused49;
  u16 shuntTime;
  u8 interlockMember;
  u8 interlockInput;
  u8 interlockSchedule;
  DoorRexRecord rex[2];
  DoorRelayEntry relayActions[kDoorRelayActions];
  u8 levelSchedules[kLevels];  // per access level the schedule it opens this door in
  u8 floorGroups[kLevels];     // per access level the floor group of an elevator door
  u8 hasFloors;
  u8 floorUnlockSchedules[2][2];  // {schedule, floor-group selector}
  u8 hostBlock[kHostBlockBytes];  // kept whole for the host and the cab-floor map
  // The alarm interface's links, inputs and keys.
  u8 alarmLinks[4];
  u8 disarmedInputLink[4];
  u8 exitDelayInputLink[4];
  u8 entryDelayInputLink[4];
  u8 alarmInputs[3];
  u8 armKey;
  u8 alarmInputs2[3];
  u8 postponeKey;
  u8 alarmStatusFlag;
  u8 unused741;
  u8 alarmStatusNumber;
  u8 unused743;
  u8 alarmOptions[6];
  u8 armedAlarmRelay;
  u8 alarmRelayTimed;
  u8 alarmOptions2[6];
  u8 unused758[2];
  u32 panelArea;
  u32 panelAreaMask;
  u8 areaAlarmA;
  u8 areaAlarmB;
  u8 alarmOutputOptions[2];
  u16 exitDelay;
  u16 entryDelay;
  u8 multiSwipeSchedule;
  u8 relockOnDoubleSwipe;
  u8 relockOnTripleSwipe;
  u8 doubleSwipeAction;
  u8 tripleSwipeAction;
  u8 unused781;
  u16 doubleSwipeDelay;
  u16 tripleSwipeDelay;
  u8 integrated;
  u8 useAsCardCount;
  u8 secondRexNeedsHealthyContact;
  u8 unused789[3];
  u32 tag;
  u32 zero;
};
#pragma pack(pop)

static_assert(sizeof(DoorRecord) == 800);
static_assert(offsetof(DoorRecord, passbackMode) == 12 && offsetof(DoorRecord, openingTime) == 24);
static_assert(offsetof(DoorRecord, preAlarmTime) == 30 && offsetof(DoorRecord, unlockTime) == 38);
static_assert(offsetof(DoorRecord, relockHoldTime) == 44 && offsetof(DoorRecord, shuntTime) == 50);
static_assert(offsetof(DoorRecord, rex) == 55 && offsetof(DoorRecord, relayActions) == 67);
static_assert(offsetof(DoorRecord, levelSchedules) == 147 && offsetof(DoorRecord, floorGroups) == 397);
static_assert(offsetof(DoorRecord, hasFloors) == 647 && offsetof(DoorRecord, hostBlock) == 652);
static_assert(offsetof(DoorRecord, disarmedInputLink) == 720 && offsetof(DoorRecord, armKey) == 735);
static_assert(offsetof(DoorRecord, postponeKey) == 739 && offsetof(DoorRecord, alarmStatusFlag) == 740);
static_assert(offsetof(DoorRecord, armedAlarmRelay) == 750 && offsetof(DoorRecord, alarmRelayTimed) == 751);
static_assert(offsetof(DoorRecord, panelArea) == 760 && offsetof(DoorRecord, areaAlarmA) == 768);
static_assert(offsetof(DoorRecord, exitDelay) == 772 && offsetof(DoorRecord, multiSwipeSchedule) == 776);
static_assert(offsetof(DoorRecord, doubleSwipeDelay) == 782 && offsetof(DoorRecord, integrated) == 786);
static_assert(offsetof(DoorRecord, secondRexNeedsHealthyContact) == 788 && offsetof(DoorRecord, tag) == 792);
