#pragma once
// The I/O microcontroller's firmware image (MCU.BIN) and its identity record. File offset x
// holds the byte for address 0xC000 + x; the check covers the code area only.
#include <array>
#include <vector>

#include "platform/Types.h"

namespace devices {

constexpr u32 kMcuImageSize = 16384;
constexpr u32 kMcuCodeBytes = 12288;
constexpr u32 kMcuCodeBase = 0xC000;
constexpr u32 kMcuCodeLimit = kMcuCodeBase + kMcuCodeBytes;  // the highest code end
constexpr u32 kMcuIdentityOffset = 18;
constexpr u32 kMcuIdentitySize = 12;
constexpr u32 kMcuChecksumOffset = 20;  // big-endian, identity bytes 2..3
constexpr u32 kMcuCodeEndOffset = 28;   // big-endian, identity bytes 10..11
constexpr u32 kMcuBlockBytes = 32;
constexpr u32 kMcuPageBlocks = 16;

// The 12 bytes command 1 answers, as they lie in the image.
struct McuIdentityFields {
  u8 variantHigh = 0, variantLow = 0;   // nibbles of byte 0
  u8 versionHigh = 0, versionLow = 0;   // nibbles of byte 1
  u8 year = 0, month = 1, day = 1;      // bytes 4..6
  u8 hour = 0, minute = 0, second = 0;  // bytes 7..9
  u16 codeEnd = 0xD000;                 // bytes 10..11, 0xC000 + the code length
};

inline u16 LoadBigU16(const u8* at) { return u16(at[0] << 8 | at[1]); }
inline void StoreBigU16(u8* at, u16 value) {
  at[0] = u8(value >> 8);
  at[1] = u8(value);
}

// The 16-bit sum of the code area, the two checksum bytes left out.
inline u16 McuImageSum(const u8* image) {
  u32 sum = 0;
  for (u32 i = 0; i < kMcuCodeBytes; ++i) sum += image[i];
  return u16(sum - image[kMcuChecksumOffset] - image[kMcuChecksumOffset + 1]);
}

// A valid image for fields: code bytes from seed up to the code end, 0xFF after it, the
// identity at its offset and the checksum over the rest. An empty vector when the code end
// cannot hold the identity or lies past the code area.
inline std::vector<u8> BuildMcuImage(const McuIdentityFields& fields, u32 seed) {
  if (fields.codeEnd < kMcuCodeBase + kMcuIdentityOffset + kMcuIdentitySize || fields.codeEnd > kMcuCodeLimit)
    return {};
  std::vector<u8> image(kMcuImageSize, 0xFF);
  const u32 codeLength = fields.codeEnd - kMcuCodeBase;
  u32 state = seed ? seed : 1;
  for (u32 i = 0; i < codeLength; ++i) {
    state = state * 1103515245u + 12345u;  // a plain LCG: the bytes need only differ by seed
    image[i] = u8(state >> 16);
  }
  u8* identity = image.data() + kMcuIdentityOffset;
  identity[0] = u8(fields.variantHigh << 4 | (fields.variantLow & 0xF));
  identity[1] = u8(fields.versionHigh << 4 | (fields.versionLow & 0xF));
  identity[4] = fields.year;
  identity[5] = fields.month;
  identity[6] = fields.day;
  identity[7] = fields.hour;
  identity[8] = fields.minute;
  identity[9] = fields.second;
  StoreBigU16(identity + 10, fields.codeEnd);
  StoreBigU16(image.data() + kMcuChecksumOffset, McuImageSum(image.data()));
  return image;
}

}  // namespace devices
