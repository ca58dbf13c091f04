#pragma once
// What a host link counts; the index into its three statistics arrays.
#include "platform/Types.h"

enum class LinkStatistic : u8 {
  kLinkDown = 0,         // the serial rate was changed while the link was up
  kLinkUp = 1,           // a good frame while the link was down
  kProbeFailed = 2,      // the baud probe tried all eight rates
  kReceiverReset = 3,    // the receiver was reset after the host link was lost
  kEventsDropped = 4,    // an event answer ended unacknowledged after events were read
  kCardSyncDropped = 5,  // a card-sync answer ended unacknowledged
  kStatusDropped = 6,    // a status answer ended unacknowledged
  kReportRequested = 7,  // the host asked for a link report (no count)
  kCheckError = 8,
  kLengthError = 9,
  kUnexpectedByte = 10,
  kNak4 = 11,
  kNak5 = 12,
};

constexpr u8 kLinkStatistics = 13;
