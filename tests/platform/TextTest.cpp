/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, including what malformed
 * input turns into.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"

namespace {

struct TextCase {
  const char* utf8;
  std::u16string utf16;
};

TEST(PlatformText, ConvertsBothWays) {
  const TextCase cases[] = {
      {"", u""},
      {"RamDisk", u"RamDisk"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(PlatformText, InvalidSequencesBecomeReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise become part of the \xFF
  // escape.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC3"), u"\uFFFD");          // cut short at the end
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
