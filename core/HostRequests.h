#pragma once
// What the host asked the controller to report over the next polls: the status snapshot of
// code 30 and the card-sync list of code 40. Both live in the controller object and are
// read and written only with its work lock held.
#include <cstddef>

#include "platform/Types.h"

#pragma pack(push, 1)

// All bytes 0 while no request is active.
struct StatusRequest {
  static constexpr u8 kCategories = 9;

  u8 active;
  u8 done;        // every selected category has been sent
  u8 sent;        // a snapshot answer was built and waits for the host's acknowledgement
  u8 alarmOnly;   // filter: items in alarm or abnormal
  u8 inUseOnly;   // filter: items in use
  // Category c at byte 5 + c: 0 inputs, 1 controller status, 2 to 4 door states, 5 relays,
  // 6 (no message), 7 area counts, 8 controller information.
  u8 categories[kCategories];
  u16 cursor;     // the item of the category being sent
  u8 extended;    // status message 14 with its 68-byte length
  u8 spare;
};
static_assert(sizeof(StatusRequest) == 18);
static_assert(offsetof(StatusRequest, categories) == 5 && offsetof(StatusRequest, extended) == 16);

struct CardSyncRequest {
  u8 pending;         // the host asked for the list and cards exist
  u8 finished;        // the list has been sent to its end
  u8 sent;            // a list answer was built and waits for the host's acknowledgement
  u8 readerPortFlag;  // kept when the request is cleared
  u32 filter;         // 0 every card, else the area + 1
  u32 end;            // the number of cards when the request was made
  u32 cursor;         // the next position in the card index
};
static_assert(sizeof(CardSyncRequest) == 16);

#pragma pack(pop)
