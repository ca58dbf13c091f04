#pragma once
// The controller's own settings record, table 1: read in place by every subsystem, replaced
// whole by CController::SetControllerRecord. Offsets are also those of the table file's data.
#include <cstddef>

#include "core/TableFiles.h"
#include "platform/Types.h"

#pragma pack(push, 1)

// How an output code is announced: pattern bytes A, B, C, flag D and duration E in seconds.
struct AnnunciationEntry {
  u8 a;
  u8 b;
  u8 c;
  u8 flag;
  u8 seconds;
};
static_assert(sizeof(AnnunciationEntry) == 5);

struct AreaSettings {
  u8 resetSchedule;
  u8 zero1[3];
  u32 countThreshold;  // 0 = none
  u8 denyWhenFull;
  u8 zero2[3];
};
static_assert(sizeof(AreaSettings) == 12);

struct ConditionSettings {
  u8 mode;
  u8 relayFlag;
  u8 groupFlag;
  u8 zero1;
  i16 relay;  // relay or relay-group number
  u16 zero2;
};
static_assert(sizeof(ConditionSettings) == 8);

struct ControllerRecord {
  static constexpr u32 kAnnunciations = 40;
  static constexpr u32 kAreas = 8;        // areas 1..8 at areas[0..7]
  static constexpr u32 kConditions = 19;
  static constexpr u32 kKeptFirst = 508;  // bytes 508..515 survive the defaults
  static constexpr u32 kKeptBytes = 8;

  u8 wrongPinLimit;  // 0 = no lock-out
  u8 zero1;
  u16 keypadLockoutMinutes;
  u16 wrongPinMemorySeconds;
  u8 SystemPINlength;
  u8 pinWaitSeconds;  // also the duration of output code 3
  u8 interKeySeconds;
  u8 duressKey;
  u8 clearKey;
  AnnunciationEntry annunciation[kAnnunciations];
  u8 hostSetting211;  // stored and reported, not acted on
  u8 loopAddress;     // 0 none, else 0x80 | address 0..31
  u8 decisionMode;    // 1 the controller decides, 0 the host except while offline, else the host
  u8 CommMode;
  u8 hostOfflineDelay;  // seconds
  u8 zero216[2];
  u16 ModulesLoopSpeed;  // hundreds of baud
  u8 refuseUnqueuedFrames;
  u8 doorEvents14And15;
  u8 keypadWaitAfterGrant;
  u8 keypadWaitAfterDenial;
  u8 secondCardWait;  // seconds; also the duration of output code 24
  u8 zero225[3];
  u32 hostSetting228;  // stored and reported, not acted on
  u8 familyCode;
  u8 longCardNumbers;
  u8 zero234[2];
  u8 zero236[12];  // the slot of area 0, which does not exist
  AreaSettings areas[kAreas];
  u8 acFailureSchedule;
  u8 tamperSchedule;
  ConditionSettings conditions[kConditions];
  u8 clockForwardDay;
  u8 clockForwardMonth;
  u8 clockBackDay;
  u8 clockBackMonth;
  u8 VitalLedMode;
  u8 StatusLedsMode;
  u8 pairedReaderPorts;
  u8 ipLinkSupervisionMode;
  u8 hostSetting506;  // stored and reported, not acted on
  u8 zero507;
  u16 inputCount;  // set to 16 at every start
  u8 keptWithInputCount[6];
  u8 outputEventsSuppressed;
  u8 eventPacing;  // 10 ms steps
  u8 expansionModulesEnabled;
  u8 zero519;
};

#pragma pack(pop)

static_assert(sizeof(ControllerRecord) == 520);
static_assert(offsetof(ControllerRecord, SystemPINlength) == 6);
static_assert(offsetof(ControllerRecord, annunciation) == 11);
static_assert(offsetof(ControllerRecord, hostSetting211) == 211);
static_assert(offsetof(ControllerRecord, decisionMode) == 213 && offsetof(ControllerRecord, CommMode) == 214);
static_assert(offsetof(ControllerRecord, ModulesLoopSpeed) == 218);
static_assert(offsetof(ControllerRecord, secondCardWait) == 224 && offsetof(ControllerRecord, hostSetting228) == 228);
static_assert(offsetof(ControllerRecord, areas) == 236 + 12 * 1);
static_assert(offsetof(ControllerRecord, acFailureSchedule) == 344 && offsetof(ControllerRecord, tamperSchedule) == 345);
static_assert(offsetof(ControllerRecord, conditions) == 346);
static_assert(offsetof(ControllerRecord, clockForwardDay) == 498 && offsetof(ControllerRecord, clockBackMonth) == 501);
static_assert(offsetof(ControllerRecord, VitalLedMode) == 502 && offsetof(ControllerRecord, StatusLedsMode) == 503);
static_assert(offsetof(ControllerRecord, inputCount) == ControllerRecord::kKeptFirst);
static_assert(offsetof(ControllerRecord, outputEventsSuppressed) == 516);

// The factory settings: every byte but 508..515 to its default, CommMode 0.
void SetControllerRecordDefaults(ControllerRecord* record);
