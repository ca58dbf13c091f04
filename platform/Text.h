#pragma once
// Conversions between the program's wide (UTF-16) text and UTF-8.
#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
