#pragma once
// The reasons a host link reports itself at the next poll (message 93), as a bit set.
#include "platform/Types.h"

namespace LinkReportFlags {
constexpr u16 kNewLink = 1;
constexpr u16 kReceiverReset = 2;
constexpr u16 kAnswerDropped = 4;
constexpr u16 kReportRequested = 8;
constexpr u16 kStatisticsCleared = 16;
}  // namespace LinkReportFlags
