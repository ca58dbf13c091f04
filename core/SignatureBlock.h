#pragma once
// The board's signature block: 1,024 bytes from the flash that name the board (serial
// number, Ethernet address, options), sealed by a marker and a byte sum. Every reader and
// writer of the block goes through these offsets.
#include "platform/Hal.h"
#include "platform/LittleEndian.h"
#include "platform/Types.h"

constexpr u32 kSignatureSize = platform::kSignatureBlockSize;
constexpr u32 kSignatureTextOffset = 24;         // 4 characters shown on the web side
constexpr u32 kSignatureTextLength = 4;
constexpr u32 kSignatureEBootVersionOffset = 32;  // 4 digit characters
constexpr u32 kSignatureEBootSumOffset = 36;      // u32
constexpr u32 kSignatureOptionsOffset = 52;       // u32; bit 30: I/O microcontroller fitted
constexpr u32 kSignatureOptions2Offset = 56;      // u32; bit 2: no expansion chain
constexpr u32 kSignatureSerialOffset = 92;        // u32
constexpr u32 kSignatureMacOffset = 100;          // 6 bytes
constexpr u32 kSignatureMacLength = 6;
constexpr u32 kSignatureRtcControlOffset = 220;   // u8
constexpr u32 kSignatureNormalSetPointOffset = 124;  // u32 word 31: the charge set-point
constexpr u32 kSignatureTestSetPointOffset = 128;    // u32 word 32: during a battery test
constexpr u32 kSignatureLowReadingOffset = 136;      // u32 word 34: reading B threshold
constexpr u32 kSignatureLevel0Offset = 140;          // u32 word 35: level 0 at or above
constexpr u32 kSignatureLevel2Offset = 144;          // u32 word 36: level 2 below
constexpr u32 kSignatureBatteryTestOffset = 160;     // u32 word 40: test sampling ms
constexpr u32 kSignatureReaderTimingOffset = 228;    // u8: byte 2 of the reader block
constexpr u32 kSignatureMarkerOffset = 1016;      // u32
constexpr u32 kSignatureSumOffset = 1020;         // u32
constexpr u32 kSignatureMarker = 0xA55A5AA5;
constexpr u32 kSignatureOptionMcuFitted = 0x40000000;
constexpr u32 kSignatureOption2NoChain = 0x4;
static_assert(kSignatureSumOffset + 4 == kSignatureSize);

// The unsigned sum of bytes 0..1019.
inline u32 SignatureByteSum(const u8* block) {
  u32 sum = 0;
  for (u32 i = 0; i < kSignatureSumOffset; ++i) sum += block[i];
  return sum;
}

// Writes the marker, then the sum over everything before it.
inline void SealSignature(u8* block) {
  platform::StoreU32(block + kSignatureMarkerOffset, kSignatureMarker);
  platform::StoreU32(block + kSignatureSumOffset, SignatureByteSum(block));
}

inline bool IsSignatureSealed(const u8* block) {
  return platform::LoadU32(block + kSignatureMarkerOffset) == kSignatureMarker &&
         platform::LoadU32(block + kSignatureSumOffset) == SignatureByteSum(block);
}

// The board's sealed signature block read through the flash access; false when it cannot be
// read or is not sealed (the board then has no signature block).
bool LoadSignatureBlock(u8 (&block)[kSignatureSize]);
