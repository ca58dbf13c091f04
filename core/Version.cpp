#include "core/Version.h"

std::string_view GetFirmwareVersion() { return "2.10.01"; }

std::string_view GetSecondVersion() { return "1.13"; }

u32 VersionToBcd(std::string_view text) {
  u32 bcd = 0;
  size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    u32 number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = (number * 10 + u32(text[pos] - '0')) % 256;
      ++pos;
    }
    // Two digits only: a number above 99 keeps its tens and units digits.
    const u8 byte = u8(((number / 10 % 10) << 4) + number % 10);
    bcd |= u32(byte) << (16 - 8 * part);
    while (pos < text.size() && text[pos] != '.') ++pos;
    if (pos < text.size()) ++pos;
  }
  return bcd;
}

u32 ParseVersionBcd(std::string_view text) {
  size_t second = text.find('.');
  if (second != std::string_view::npos) second = text.find('.', second + 1);
  // A third number is not part of it.
  return VersionToBcd(text.substr(0, second)) >> 8;
}

bool StringsEqual(std::string_view a, std::string_view b) { return a == b; }
