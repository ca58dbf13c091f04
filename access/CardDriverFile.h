#pragma once
// A card-format driver (.DRV): 242 bytes as the host, the web pages or the default files in
// \Windows\ deliver it, kept byte for byte in a reader's raw slots and in CardDrivers.DAT.
// The regions overlap: the format byte chooses the layout, and the bytes of the others are
// zero. Multi-byte values are little-endian.
#include "platform/Types.h"

struct CardDriverFile {
  static constexpr u32 kBytes = 242;

  // Bit 6 set: a digit stream (bit 5 its reader-port mode, bit 7 the 16-digit number form).
  // Clear: Wiegand, bits 0..5 the bit count, 63 the extended layout.
  static constexpr u32 kFormat = 0;
  static constexpr u32 kSum = 1;  // u16, bytes 3..202 added as unsigned bytes
  static constexpr u32 kSumFirst = 3;
  static constexpr u32 kSumLast = 202;
  static constexpr u32 kSignature = 3;
  static constexpr u32 kSignatureBytes = 8;
  // Extended Wiegand: bit count, the long-form source (169 bytes) and the check field's kind.
  static constexpr u32 kExtendedBits = 11;
  static constexpr u32 kExtendedSource = 13;
  static constexpr u32 kFieldKind = 183;
  // Standard Wiegand: two short-form sources (63 bytes); the second is present when byte 202
  // is below 128.
  static constexpr u32 kSecondSource = 53;
  static constexpr u32 kSecondBits = 127;
  static constexpr u32 kFirstSource = 128;
  static constexpr u32 kSecondPresent = 202;
  // Digit stream: two sources of 58 bytes; the second is present when its options byte is
  // not 0.
  static constexpr u32 kDigitSecondSource = 87;
  static constexpr u32 kDigitSecondOptions = 144;
  static constexpr u32 kDigitFirstSource = 145;
  // Copied into the driver object; not used by the decoding.
  static constexpr u32 kByte205 = 205;
  static constexpr u32 kByte206 = 206;
  static constexpr u32 kName = 207;  // ASCII, padded with blanks, not terminated
  static constexpr u32 kNameBytes = 35;

  static constexpr u8 kFormatDigits = 0x40;
  static constexpr u8 kFormatDigitMode = 0x20;
  static constexpr u8 kFormatLongNumber = 0x80;
  static constexpr u8 kFormatBitCount = 0x3F;
  static constexpr u8 kFormatExtended = 0x3F;

  static constexpr u32 kShortSourceBytes = 63;
  static constexpr u32 kLongSourceBytes = 169;
  static constexpr u32 kDigitSourceBytes = 58;

  u8 bytes[kBytes];
};
static_assert(sizeof(CardDriverFile) == CardDriverFile::kBytes);
static_assert(CardDriverFile::kName + CardDriverFile::kNameBytes == CardDriverFile::kBytes);
static_assert(CardDriverFile::kDigitFirstSource + CardDriverFile::kDigitSourceBytes == CardDriverFile::kSumLast + 1);
static_assert(CardDriverFile::kExtendedSource + CardDriverFile::kLongSourceBytes <= CardDriverFile::kFieldKind);

// Every valid driver carries it at bytes 3..10; a file without it is no driver of ours.
inline constexpr u8 kCardDriverSignature[CardDriverFile::kSignatureBytes] = {0x43, 0x44, 0x52, 0x56,
                                                                              0x1A, 0x5A, 0x88, 0x01};
