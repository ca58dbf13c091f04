#pragma once
// The application's version texts and their BCD form.
#include <string_view>

#include "platform/Types.h"

// "2.10.01": the application's own version.
std::string_view GetFirmwareVersion();
// "1.13": the version placed beside it in IP-link records.
std::string_view GetSecondVersion();

// Three dot-separated numbers as three BCD bytes, the first in bits 16..23; each number is
// taken modulo 256 and written as two BCD digits, tens in the high nibble. Missing numbers
// read as 0, and each number ends at its first character that is not a digit.
u32 VersionToBcd(std::string_view text);
// Two dot-separated numbers as two BCD bytes the same way, the first in bits 8..15.
u32 ParseVersionBcd(std::string_view text);

// Exact comparison of two texts.
bool StringsEqual(std::string_view a, std::string_view b);
