#pragma once
// Every lock of the program, outermost first: a thread holding one of them takes only locks
// further down this list (debug builds stop the program otherwise, platform/LockOrder.h).
// Nobody takes the work lock while holding an inner lock: a link copies its frame out under
// its own lock, lets go of it, then takes the work lock to dispatch.
#include "platform/LockOrder.h"
#include "platform/Types.h"

// The platform declares the type, since its locks carry a rank and it checks the order;
// the ranks themselves are the program's.
enum class platform::LockRank : u16 {
  kWebRequest = 1,    // one web request forwarded to the application at a time
  kWork,              // everything the controller owns (core/Controller.h)
  kHostLink,          // a host link's frame buffers and its state
  kNandMirror,        // the NAND mirror's rounds, the power-down copy and the final copy
  kDeviceCommand,     // one microcontroller command in flight, for its whole exchange
  kDeviceTransfer,    // each SPI transfer, the chain's route-transfer-route, the reply hand-over
  kEventStore,        // the event store's ring, overflow file and header
  kKeyIndex,          // a key index's entries and its file
  kTimerList,         // a delay timer list's timers, held while expiries are handed on
  kTimerEvents,       // the controller's queue of expired timers
  kMessageRing,       // the controller's two message rings
  kMessageQueue,      // a queue of fixed-size messages
  kWatchDogRequests,  // the watchdog client's pending requests
  kIndicatorPending,  // the status indicator's pending pattern and value
  kDstDates,          // the minute clock's daylight-saving dates
  kHandleRegistry,    // the handles of objects outside the controller's arrays
  kThreadRegistry,    // the count of live thread objects
  kMemoryPool,        // the process-wide pool of buffers
  kSerialPort,        // a serial port's callbacks and event mask, held only to copy or store them
  kDebugOutput = 0xFFFF,  // the debug output's test sink
};

using LockRank = platform::LockRank;

static_assert(LockRank::kDebugOutput == platform::kDebugOutputRank);
