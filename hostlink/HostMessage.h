#pragma once
// The host message records inside a frame's message area: [code][L][L - 1 data bytes], with
// code 60 taking its length from its sub-code and code 62 always two bytes. The one home of
// the length tables and of the split that both the frame layer and the protocol use.
#include <algorithm>
#include <array>
#include <span>

#include "platform/Types.h"

namespace HostMessage {

constexpr u8 kQuery = 60;
constexpr u8 kReset = 62;
constexpr u8 kCodeMask = 0x7F;
constexpr u8 kHostLost = 0x80;  // or'd into an outgoing code while the host link is lost
constexpr u8 kQuerySubCodes = 43;

// L by code 0..95; 0: no fixed length. Codes 96 to 127 have none either.
constexpr std::array<u8, 96> kLengths = {
    1,  1,   2,   3,   6,   3,   6,   78,  5,   12,  11,  13,   // 0-11
    195, 8,  68,  5,   3,   5,   4,   6,   249, 37,  21,  2,   // 12-23
    3,  12,  79,  3,   5,   3,   9,   6,   4,   3,   4,   3,    // 24-35
    4,  4,   3,   4,   3,   201, 131, 66,  127, 7,   25,  20,   // 36-47
    42, 104, 78,  129, 19,  34,  34,  8,   35,  35,  245, 6,    // 48-59
    0,  8,   1,   245, 0,   0,   3,   6,   103, 23,  225, 3,    // 60-71
    134, 10, 6,   3,   4,   132, 132, 0,   0,   4,   196, 11,  // 72-83
    0,  0,   0,   0,   246, 9,   9,   17,  22,  51,  0,   0,    // 84-95
};

// S by sub-code of code 60; 0: the sub-code is not used.
constexpr std::array<u8, kQuerySubCodes> kQuerySizes = {
    8, 1, 161, 155, 1, 2, 2, 9, 1,                    // 0-8
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 9-28
    1, 5, 5,                                          // 29-31
    0, 0, 0, 0, 0, 0, 0, 0,                           // 32-39
    1, 5, 1,                                          // 40-42
};

// The table's L of code (taken modulo 128); 0 for codes beyond the table.
constexpr u8 TableLength(u8 code) {
  code &= kCodeMask;
  return code < kLengths.size() ? kLengths[code] : 0;
}

// One record split off the front of a frame's remaining message bytes.
struct Split {
  const u8* record;  // the record, or the zero-extended copy in the scratch buffer
  u32 taken;         // bytes it occupies in the frame
};

// The record at the front of remaining; false when the frame must be refused (a sub-code
// of 43 or more, a 62 without its sub-code, a length of 0 or past the end). A record
// shorter than its table length is copied into scratch, zero-extended to T + 1 bytes.
inline bool SplitRecord(std::span<const u8> remaining, std::span<u8, 256> scratch, Split* out) {
  if (remaining.size() < 2) return false;
  const u8 code = remaining[0] & kCodeMask;
  const u8 second = remaining[1];
  u32 length = 0;
  if (code == kQuery) {
    if (second >= kQuerySubCodes) return false;
    length = kQuerySizes[second] + 1u;
  } else if (code == kReset) {
    length = 2;
  } else {
    length = static_cast<u8>(second + 1);  // L 255 wraps to a length of 0
    const u8 table = TableLength(code);
    if (length != 0 && length <= remaining.size() && second < table) {
      std::fill(scratch.begin(), scratch.begin() + table + 1, u8{0});
      std::copy_n(remaining.begin(), length, scratch.begin());
      *out = Split{scratch.data(), length};
      return true;
    }
  }
  if (length == 0 || length > remaining.size()) return false;
  *out = Split{remaining.data(), length};
  return true;
}

}  // namespace HostMessage
