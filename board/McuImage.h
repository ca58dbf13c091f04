#pragma once
// The I/O microcontroller's firmware image as the board's MCU holds it in its flash and a
// board's MCU.BIN carries it: 16,384 bytes, offset x holding the byte for address 0xC000 + x.
// The MCU reports bytes 18..29 as its identity; bytes 20..21 (big-endian) are the checksum of
// the 12,288-byte code area without those two bytes, bytes 28..29 the code end address.
#include <vector>

#include "platform/Types.h"

namespace board {

constexpr u32 kMcuFlashBytes = 16384;
constexpr u32 kMcuCodeAreaBytes = 12288;
constexpr u32 kMcuAddressBase = 0xC000;
constexpr u32 kMcuIdentityAt = 18;
constexpr u32 kMcuIdentityBytes = 12;
constexpr u32 kMcuChecksumAt = 20;
constexpr u32 kMcuCodeEndAt = 28;
constexpr u32 kMcuFlashBlockBytes = 32;

// The fields of an identity, as its bytes hold them.
struct McuIdentity {
  u8 variant = 0;  // two nibbles, byte 0
  u8 version = 0;  // two nibbles, byte 1
  u8 year = 0, month = 1, day = 1;      // bytes 4..6, the year in two digits
  u8 hour = 0, minute = 0, second = 0;  // bytes 7..9
  u16 codeEnd = 0xD000;                 // bytes 10..11
};

inline u16 McuLoadBig16(const u8* at) { return u16(at[0] << 8 | at[1]); }

inline void McuStoreBig16(u8* at, u16 value) {
  at[0] = u8(value >> 8);
  at[1] = u8(value & 0xFF);
}

// The checksum the MCU keeps for an image: its code area's bytes added in 16 bits, the
// checksum's own two bytes skipped.
inline u16 McuCodeChecksum(const u8* image) {
  u16 sum = 0;
  for (u32 at = 0; at < kMcuCodeAreaBytes; ++at)
    if (at != kMcuChecksumAt && at != kMcuChecksumAt + 1) sum = u16(sum + image[at]);
  return sum;
}

// A valid image for identity: pseudo-random code bytes (the seed picks them) up to the code
// end, erased bytes after it, the identity at 18 and its checksum. Empty when the code end
// leaves no room for the identity or lies past the code area.
inline std::vector<u8> MakeMcuImage(const McuIdentity& identity, u32 seed) {
  const u32 codeBytes = identity.codeEnd >= kMcuAddressBase ? identity.codeEnd - kMcuAddressBase : 0;
  if (codeBytes < kMcuIdentityAt + kMcuIdentityBytes || codeBytes > kMcuCodeAreaBytes) return {};
  std::vector<u8> image(kMcuFlashBytes, 0xFF);
  u32 noise = seed * 2654435761u | 1u;  // odd: never the xorshift's stuck zero
  for (u32 at = 0; at < codeBytes; ++at) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    image[at] = u8(noise >> 8);
  }
  const u8 fields[] = {identity.variant, identity.version, 0,           0,
                       identity.year,    identity.month,   identity.day, identity.hour,
                       identity.minute,  identity.second};
  for (u32 i = 0; i < sizeof fields; ++i) image[kMcuIdentityAt + i] = fields[i];
  McuStoreBig16(&image[kMcuCodeEndAt], identity.codeEnd);
  McuStoreBig16(&image[kMcuChecksumAt], McuCodeChecksum(image.data()));
  return image;
}

}  // namespace board
