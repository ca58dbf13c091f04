#pragma once
// Operating-system and boot images as a host sends them and the base image keeps its boot
// loaders (core/OsImage.h), and the headered flash blocks they carry: tests build them here,
// change a field, and re-sum them.
#include <string>
#include <vector>

#include "platform/Types.h"

struct OsImageFields {
  std::string tag = "R588";
  std::string version = "1.14.01";
  bool blockB = false;
  char blockBMark = 'B';
  u32 firstWord = 1;        // the payload's first word
  std::vector<u8> payload = {};  // what follows it
  u32 size = 0;             // the image padded with zeros to this many bytes (0: no padding)
};

// The image of these fields, summed.
std::vector<u8> MakeOsImage(const OsImageFields& fields);
// Puts the 32-bit sum of every byte but 32..35 at 32.
void ResumOsImage(std::vector<u8>& image);

// A flash block with a 512-byte header: tag at 0, the length after the header at 8, then
// bodyBytes of a pattern that seed varies.
std::vector<u8> MakeFlashImage(u32 bodyBytes, u8 seed, const char* tag = "MAST");
// length bytes of a pattern that seed varies.
std::vector<u8> MakePattern(u32 length, u8 seed);
std::string AsString(const std::vector<u8>& bytes);
