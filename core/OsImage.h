#pragma once
// An operating-system or boot image, as a host sends it and as the base image carries its
// boot loaders in \Windows\: two small blocks, then the payload. Little-endian:
//   0   u32 32, the length of block A
//   4   block A: tag (4 characters), the version text from its byte 4, the image's u32
//       checksum in its bytes 28..31 (image offset 32)
//   36  u32 length of block B: 0 or 32
//   40  block B when its length is 32; its byte 17 is 'B'
//   40 or 72  u32 the payload's first word, never 0; then the rest of the payload
// The checksum is the 32-bit sum of every byte of the image but its own four.
#include <string_view>

#include "platform/Types.h"

constexpr u32 kOsBlockALength = 32;
constexpr u32 kOsBlockAOffset = 4;
constexpr u32 kOsVersionOffset = kOsBlockAOffset + 4;  // text, at most to the checksum
constexpr u32 kOsChecksumOffset = 32;
constexpr u32 kOsBlockBLengthOffset = 36;
constexpr u32 kOsBlockBOffset = 40;
constexpr u32 kOsBlockBLength = 32;
constexpr u32 kOsBlockBMarkOffset = 17;  // within block B
constexpr char kOsBlockBMark = 'B';
static_assert(kOsBlockAOffset + kOsBlockALength == kOsBlockBLengthOffset);
static_assert(kOsVersionOffset < kOsChecksumOffset);

constexpr char kBootImageTag[] = "BOOT";
constexpr char kOsImageTag[] = "R588";
constexpr char kBootSetTag[] = "N588";  // the other operating system's boot set

// The part of a checked image after the payload's first word, inside the caller's buffer.
struct OsImageView {
  const u8* buffer = nullptr;
  u32 offset = 0;  // of the byte after the payload's first word
  u32 left = 0;    // bytes from there to the image's end
  const u8* Payload() const { return buffer + offset; }
};

// Block A's version text: from its byte 4 to the first NUL, at most up to the checksum.
// image holds at least kOsChecksumOffset bytes.
inline std::string_view OsImageVersion(const u8* image) {
  const char* text = reinterpret_cast<const char*>(image) + kOsVersionOffset;
  size_t length = 0;
  while (kOsVersionOffset + length < kOsChecksumOffset && text[length] != 0) ++length;
  return std::string_view(text, length);
}
