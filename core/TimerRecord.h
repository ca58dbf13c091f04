#pragma once
// The timer record in which timers are filed with the timer service and handed back on
// expiry, and the timer types that route an expiry to its owner.
#include <cstddef>

#include "platform/Types.h"

enum TimerType : u8 {
  kTimerIpLink = 2,
  kTimerControllerStatus = 3,
  kTimerInputShunt = 4,
  kTimerController = 5,
  kTimerDoorCardWait = 6,
  kTimerDoorCountdowns = 7,
  kTimerRelay = 8,
  kTimerKeypad = 9,
  kTimerReader = 10,
  kTimerModuleBus = 11,
  kTimerOutput = 12,
  kTimerUnrouted = 13,  // accepted by the service, routed nowhere
};

enum TimerMode : u32 {
  kTimerOneShot = 1,
  kTimerPeriodic = 2,
  kTimerKept = 3,  // stays at 0 after expiry until cancelled or filed again
};

#pragma pack(push, 1)
struct TimerRecord {
  u32 key;        // the owner's object handle; never 0
  u8 type;        // TimerType
  u8 sub;         // the owner's, returned unchanged
  u32 parameter;  // the owner's, returned unchanged
  u32 count;      // seconds until expiry when filed; 0 when handed back
  u32 mode;       // TimerMode
};
#pragma pack(pop)
static_assert(sizeof(TimerRecord) == 18);
static_assert(offsetof(TimerRecord, type) == 4 && offsetof(TimerRecord, parameter) == 6);
static_assert(offsetof(TimerRecord, count) == 10 && offsetof(TimerRecord, mode) == 14);

// Called on a timer thread with the owner's context; the record lives only for the call.
using TimerExpiryCallback = void (*)(void* context, const TimerRecord* record);
// Called on the minute clock's thread with the kind of clock event.
using ClockEventCallback = void (*)(u32 kind);
