/*
 * Checks the text form of the registry: AddKey and SetValue build keys in memory, Format turns
 * them into text, and Parse turns text back into keys. The first tests go the whole way round and
 * compare the result, while later ones feed Parse with damaged or hand-written text. Parse does
 * not give up on a damaged file: it skips what it cannot read and leaves a debug line, which a
 * TestBoard collects. The last test looks at how volatility passes down from a key to those below
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/RegistryFile.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::RegistryFile;

// Gives the UTF-16 bytes with the low byte first: A (0x0041) becomes 41 00. No NUL is added, so a
// caller that wants one has to put it into the text.
std::vector<u8> Units(std::u16string_view text) {
  std::vector<u8> bytes;
  for (char16_t unit : text) {
    bytes.push_back(u8(unit));
    bytes.push_back(u8(unit >> 8));
  }
  return bytes;
}

struct FormCase {
  const char* what;
  u32 type;
  std::vector<u8> data;
  const char* line;  // the value's line in the file
};

// Each value is written in its line exactly and reads back to the same type and bytes.
TEST(PlatformRegistryFile, EveryValueSurvivesTheFileExactly) {
  // The lengths are spelled out because a u16string made from a bare literal stops at the first
  // NUL. A typed form is used only if it can give back the exact bytes: text without its final
  // NUL, text of odd size or a 3-byte dword falls back to raw, whose number is the value's type,
  // as in raw(4):010203. Dword data is little-endian, so 1E 00 00 00 prints as 0x0000001e.
  const FormCase cases[] = {
      {"text", platform::kRegSz, Units(std::u16string(u"Door 1\0", 7)), "sz:\"Door 1\""},
      {"empty text", platform::kRegSz, Units(std::u16string(1, u'\0')), "sz:\"\""},
      {"quote and backslash", platform::kRegSz, Units(std::u16string(u"a\"b\\c\0", 6)),
       "sz:\"a\\\"b\\\\c\""},
      {"control characters", platform::kRegSz, Units(std::u16string(u"a\r\n\tb\u007F\0", 7)),
       "sz:\"a\\u000D\\u000A\\u0009b\\u007F\""},
      {"inner NUL", platform::kRegSz, Units(std::u16string(u"a\0b\0", 4)), "sz:\"a\\u0000b\""},
      {"non-ASCII", platform::kRegSz, Units(std::u16string(u"caf\u00E9 \u20AC \U0001F600\0", 10)),
       "sz:\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"unpaired surrogate", platform::kRegSz, Units(std::u16string(u"\xD800x\0", 3)),
       "sz:\"\\uD800x\""},
      {"text without its NUL", platform::kRegSz, Units(u"A"), "raw(1):4100"},
      {"odd-sized text", platform::kRegSz, {0x41}, "raw(1):41"},
      {"dword", platform::kRegDword, {0x1E, 0, 0, 0}, "dword:0x0000001e"},
      {"largest dword", platform::kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}, "dword:0xffffffff"},
      {"three-byte dword", platform::kRegDword, {1, 2, 3}, "raw(4):010203"},
      {"binary", platform::kRegBinary, {0x00, 0xFF, 0x10}, "binary:00ff10"},
      {"empty binary", platform::kRegBinary, {}, "binary:"},
      {"list", platform::kRegMultiSz, Units(std::u16string(u"one\0\"2\"\0\0", 9)),
       "multi_sz:\"one\",\"\\\"2\\\"\""},
      {"empty list", platform::kRegMultiSz, Units(std::u16string(1, u'\0')), "multi_sz:"},
      {"list without its last NUL", platform::kRegMultiSz, Units(std::u16string(u"a\0", 2)),
       "raw(7):61000000"},
      {"list with an empty text", platform::kRegMultiSz, Units(std::u16string(u"\0\0", 2)),
       "raw(7):00000000"},
      {"other type", 2, Units(std::u16string(u"%x%\0", 4)), "raw(2):2500780025000000"},
  };
  TestBoard board;  // for the debug lines
  for (const auto& c : cases) {
    RegistryFile file;
    RegistryFile::SetValue(file.AddKey(u"K", false), u"V", c.type, c.data);
    std::string text = file.Format();
    EXPECT_EQ(text, "[HKLM\\K]\n\"V\" = " + std::string(c.line) + "\n") << c.what;

    RegistryFile back = RegistryFile::Parse(text);
    ASSERT_EQ(back.Keys().size(), 1u) << c.what;
    ASSERT_EQ(back.Keys()[0].values.size(), 1u) << c.what;
    EXPECT_EQ(back.Keys()[0].values[0].type, c.type) << c.what;
    EXPECT_EQ(back.Keys()[0].values[0].data, c.data) << c.what;
  }
  EXPECT_TRUE(board.DebugLines().empty());
}

TEST(PlatformRegistryFile, NamesAreQuotedTexts) {
  RegistryFile file;
  RegistryFile::SetValue(file.AddKey(u"K", false), u"", platform::kRegDword, {1, 0, 0, 0});
  // AddKey with a path that is there already returns the same key, which is why one key with two
  // values is expected.
  RegistryFile::SetValue(file.AddKey(u"K", false), u"a \"b\"\t", platform::kRegDword, {2, 0, 0, 0});
  std::string text = file.Format();
  EXPECT_EQ(text,
            "[HKLM\\K]\n\"\" = dword:0x00000001\n\"a \\\"b\\\"\\u0009\" = dword:0x00000002\n");
  RegistryFile back = RegistryFile::Parse(text);
  ASSERT_EQ(back.Keys().size(), 1u);
  ASSERT_EQ(back.Keys()[0].values.size(), 2u);
  EXPECT_EQ(back.Keys()[0].values[1].name, u"a \"b\"\t");
}

struct BadLineCase {
  const char* line;
  const char* reason;
};

// Each damaged line between two good ones: it alone is lost, with one debug line.
TEST(PlatformRegistryFile, ADamagedLineIsSkippedWithOneDebugLine) {
  // Nine hex digits do not fit in a 32-bit dword. The three UTF-8 rows hold an overlong form (C0
  // AF), an encoded surrogate (ED A0 80) and a sequence cut short (E2 82). An unpaired surrogate
  // can come in only as an escape, as in the table further up.
  const BadLineCase cases[] = {
      {"\"X\" = dword:0x123456789", "bad dword"},
      {"\"X\" = dword:12", "0x expected"},
      {"\"X\" = dword:0x", "bad dword"},
      {"\"X\" = dword:0x1 2", "text after the value"},
      {"\"X\" = sz:\"abc", "quoted text not closed"},
      {"\"X\" = sz:\"a\\qb\"", "unknown escape"},
      {"\"X\" = sz:\"a\\u12\"", "unknown escape"},
      {"\"X\" = sz:\"a\tb\"", "control character in a quoted text"},
      {"\"X\" = sz:\"\xC0\xAF\"", "invalid UTF-8"},
      {"\"X\" = sz:\"\xED\xA0\x80\"", "invalid UTF-8"},
      {"\"X\" = sz:\"\xE2\x82\"", "invalid UTF-8"},
      {"\"X\" = sz:abc", "a quoted text expected"},
      {"\"X\" = binary:abc", "odd number of hex digits"},
      {"\"X\" = binary:ab cd", "text after the value"},
      {"\"X\" = multi_sz:\"a\",", "text expected after ','"},
      {"\"X\" = multi_sz:\"\"", "empty text or NUL in a multi_sz list"},
      {"\"X\" = raw(x):00", "bad type number"},
      {"\"X\" = raw(99999999999):00", "bad type number"},
      {"\"X\" = text:\"a\"", "unknown value type"},
      {"\"X\" dword:0x1", "'=' expected"},
      {"\"X = dword:0x1", "quoted text not closed"},
      {"\"Good\" = dword:0x2", "value given twice"},
      {"X = dword:0x1", "neither a key nor a value"},
  };
  for (const auto& c : cases) {
    // A new board for each row, so DebugLines holds the lines of this row only.
    TestBoard board;
    std::string text =
        std::string("[HKLM\\K]\n\"Good\" = dword:0x1\n") + c.line + "\n\"After\" = dword:0x3\n";
    RegistryFile file = RegistryFile::Parse(text);
    ASSERT_EQ(file.Keys().size(), 1u) << c.line;
    const auto& values = file.Keys()[0].values;
    ASSERT_EQ(values.size(), 2u) << c.line;
    EXPECT_EQ(values[0].name, u"Good");
    // The row that gives Good twice must keep the first value, 1, and drop the 2.
    EXPECT_EQ(values[0].data, (std::vector<u8>{1, 0, 0, 0})) << c.line;
    EXPECT_EQ(values[1].name, u"After");
    auto lines = board.DebugLines();
    ASSERT_EQ(lines.size(), 1u) << c.line;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind(std::string("Registry: line 3 skipped (") + c.reason + ")", 0), 0u)
        << lines[0];
  }
}

TEST(PlatformRegistryFile, ValuesOfADamagedKeyLineAreSkippedWithIt) {
  const char* badKeys[] = {"[HKCU\\Software]", "[HKLM\\A\\\\B]", "[HKLM\\A\\]", "[HKLM\\A",
                           "[HKLM\\]",         "[HKLM\\A\x01]",  "[HKLM\\\xC3]"};
  for (const char* badKey : badKeys) {
    TestBoard board;
    std::string text = std::string("\"Early\" = dword:0x1\n[HKLM\\Good]\n\"V\" = dword:0x1\n") +
                       badKey + "\n\"Lost\" = dword:0x2\n[HKLM\\Next]\n\"W\" = dword:0x3\n";
    RegistryFile file = RegistryFile::Parse(text);
    ASSERT_EQ(file.Keys().size(), 2u) << badKey;
    EXPECT_EQ(file.Keys()[0].path, u"Good");
    EXPECT_EQ(file.Keys()[0].values.size(), 1u);
    EXPECT_EQ(file.Keys()[1].path, u"Next");
    EXPECT_EQ(file.Keys()[1].values.size(), 1u);
    auto lines = board.DebugLines();
    ASSERT_EQ(lines.size(), 3u) << badKey;
    EXPECT_NE(lines[0].find("line 1 skipped (value before any key)"), std::string::npos)
        << lines[0];
    // The reason is not compared, as it depends on how the key is damaged.
    EXPECT_NE(lines[1].find("line 4 skipped"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("line 5 skipped (value of an unreadable key)"), std::string::npos)
        << lines[2];
  }
}

TEST(PlatformRegistryFile, ReadsWhatPeopleWriteByHand) {
  TestBoard board;
  RegistryFile file = RegistryFile::Parse(
      "# made by hand\r\n"
      "\r\n"
      "  [HKLM\\Soft\\Box] volatile  \r\n"
      "\t\"A\"=dword:0xAB\r\n"
      "[HKLM\\soft\\box\\Inner]\n"
      "\"L\" =  multi_sz: \"x\" , \"y\"\n"
      "[HKLM\\SOFT\\BOX]\n"
      "\"B\" = sz:\"\\u00e9\"\n");
  // The streamed DebugLines()[0] is evaluated only when the check fails, that is when there is at
  // least one line to index.
  EXPECT_TRUE(board.DebugLines().empty()) << board.DebugLines()[0];
  // Three section lines give three keys, but not one each: the first and third differ only in case
  // and are joined under the first spelling, and the parent Soft is added after them.
  ASSERT_EQ(file.Keys().size(), 3u);
  const auto& box = file.Keys()[0];
  EXPECT_EQ(box.path, u"Soft\\Box");
  EXPECT_TRUE(box.isVolatile);
  ASSERT_EQ(box.values.size(), 2u);  // the two sections of one key are one key
  EXPECT_EQ(box.values[0].data, (std::vector<u8>{0xAB, 0, 0, 0}));
  EXPECT_EQ(box.values[1].data, Units(std::u16string(u"\u00E9\0", 2)));
  EXPECT_EQ(file.Keys()[1].path, u"soft\\box\\Inner");
  EXPECT_TRUE(file.Keys()[1].isVolatile);  // under a volatile key
  EXPECT_EQ(file.Keys()[1].values[0].data, Units(std::u16string(u"x\0y\0\0", 5)));
  EXPECT_EQ(file.Keys()[2].path, u"Soft");  // the missing parent
  EXPECT_FALSE(file.Keys()[2].isVolatile);
}

TEST(PlatformRegistryFile, NewKeysUnderVolatileKeysAreVolatile) {
  RegistryFile file;
  // Creates A as an ordinary key on the way: true holds for B itself, not for its parent. C and D
  // below become volatile although false is passed, as they could not stay once B is dropped.
  file.AddKey(u"A\\B", true);
  file.AddKey(u"A\\B\\C\\D", false);
  file.AddKey(u"A\\E", false);
  std::vector<std::pair<std::u16string, bool>> keys;
  for (const auto& key : file.Keys()) keys.emplace_back(key.path, key.isVolatile);
  EXPECT_EQ(keys, (std::vector<std::pair<std::u16string, bool>>{{u"A", false},
                                                                {u"A\\B", true},
                                                                {u"A\\B\\C", true},
                                                                {u"A\\B\\C\\D", true},
                                                                {u"A\\E", false}}));
  // Returns whether a key was removed. B, C and D go while A and E stay, so the second call finds
  // nothing and returns false.
  EXPECT_TRUE(file.DropVolatileKeys());
  EXPECT_EQ(file.Keys().size(), 2u);
  EXPECT_FALSE(file.DropVolatileKeys());
}

}  // namespace
