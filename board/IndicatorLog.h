#pragma once
// What the board's status indicator was told, kept by the supervisor across boots: the last
// pattern, the last value, and the last 64 requests with the boot they came in.
#include <deque>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace board {

class IndicatorLog {
 public:
  static constexpr size_t kHistory = 64;

  // rest: "pattern W..." (1 to 32 words of 8 hex digits) or "value N". False, and nothing
  // kept, for anything else.
  bool Apply(const std::string& rest, u32 boot);

  // The last pattern's words in hex, "none" before the first.
  std::string Pattern() const { return pattern_.empty() ? std::string("none") : pattern_; }
  std::string Value() const { return value_.empty() ? std::string("none") : value_; }
  // Oldest first: "boot 2 pattern 800001F4 00000000", "boot 2 value 500".
  std::vector<std::string> History() const { return {history_.begin(), history_.end()}; }

 private:
  std::string pattern_;
  std::string value_;
  std::deque<std::string> history_;
};

}  // namespace board
