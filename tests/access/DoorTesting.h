#pragma once
// What door tests read out of event records: the parameters (door events: their codes) and
// the first data words (relay events: their reasons).
#include <vector>

#include "core/EventRecord.h"

namespace doortest {

inline std::vector<u16> Codes(const std::vector<EventRecord>& events) {
  std::vector<u16> codes;
  for (const EventRecord& event : events) codes.push_back(event.Parameter());
  return codes;
}

inline std::vector<u32> Reasons(const std::vector<EventRecord>& events) {
  std::vector<u32> reasons;
  for (const EventRecord& event : events) reasons.push_back(event.Word1());
  return reasons;
}

}  // namespace doortest
