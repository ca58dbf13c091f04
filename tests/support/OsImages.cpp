/*
 * Assembles operating-system images and headered flash blocks in memory from a few chosen fields.
 * Image parts are laid down in order, and the checksum is stored last because it depends on all
 * the other bytes. A test that edits a finished image must call ResumOsImage again to make it
 * consistent.
 */
#include "tests/support/OsImages.h"

#include <algorithm>

#include "core/OsImage.h"
#include "platform/Hal.h"
#include "platform/LittleEndian.h"

std::vector<u8> MakeOsImage(const OsImageFields& fields) {
  const u32 blockB = fields.blockB ? kOsBlockBLength : 0;
  std::vector<u8> image(kOsBlockBOffset + blockB + 4, 0);
  platform::StoreU32(image.data(), kOsBlockALength);
  std::copy_n(fields.tag.begin(), std::min<size_t>(fields.tag.size(), 4), image.begin() + kOsBlockAOffset);
  // The cut keeps a long version from running into the checksum field.
  std::copy_n(fields.version.begin(), std::min<size_t>(fields.version.size(), kOsChecksumOffset - kOsVersionOffset),
              image.begin() + kOsVersionOffset);
  platform::StoreU32(image.data() + kOsBlockBLengthOffset, blockB);
  if (fields.blockB) image[kOsBlockBOffset + kOsBlockBMarkOffset] = u8(fields.blockBMark);
  platform::StoreU32(image.data() + kOsBlockBOffset + blockB, fields.firstWord);
  image.insert(image.end(), fields.payload.begin(), fields.payload.end());
  // Padding only grows the image; a smaller size never truncates it.
  if (image.size() < fields.size) image.resize(fields.size, 0);
  ResumOsImage(image);
  return image;
}

void ResumOsImage(std::vector<u8>& image) {
  u32 sum = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (i < kOsChecksumOffset || i >= kOsChecksumOffset + 4) sum += image[i];
  }
  platform::StoreU32(image.data() + kOsChecksumOffset, sum);
}

std::vector<u8> MakeFlashImage(u32 bodyBytes, u8 seed, const char* tag) {
  std::vector<u8> block = MakePattern(platform::kImageHeaderSize + bodyBytes, seed);
  std::copy_n(tag, 4, block.begin());
  platform::StoreU32(block.data() + 8, bodyBytes);
  return block;
}

std::vector<u8> MakePattern(u32 length, u8 seed) {
  std::vector<u8> bytes(length);
  // Without i >> 8 the pattern would repeat every 256 bytes; with it, byte 0 is seed and byte 256
  // is seed + 1.
  for (u32 i = 0; i < length; ++i) bytes[i] = u8(i * 31 + seed + (i >> 8));
  return bytes;
}

std::string AsString(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }
