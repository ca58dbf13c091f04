/*
 * Pins down the edge behaviour of the UTF-16 string class: inserting, cutting and searching,
 * conversion to and from Latin-1 bytes, and resizing in place. Text and position results run as
 * parameterised tables of lambdas. The conversion tests also compare buffer addresses, because the
 * string keeps its converted copy and reuses it between calls.
 */
#include "core/StringEx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "core/Globals.h"

namespace {

struct TextCase {
  const char* name;
  // A function rather than a finished string, so the operation runs inside the test and not while
  // the cases are being registered.
  std::function<CStringEx()> make;
  std::u16string expected;
};

class CoreStringExText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoreStringExText, GivesExpectedText) {
  EXPECT_EQ(GetParam().make().Text(), GetParam().expected) << GetParam().name;
}

const CStringEx kAbc(u"abc");
const CStringEx kX(u"X");
const CStringEx kPath(u"\\NandDisk\\Tables\\Doors.DAT");

// Insert counts positions from one: 0 and 1 both mean the front, 2 falls between a and b, and
// anything past the end appends. Mid counts from zero, and a negative start becomes 0 without
// shortening the count. The last backslash of kPath is at index 16, so taking 16 characters leaves
// the folder without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreStringExText,
    ::testing::Values(
        TextCase{"Insert0", [] { return kAbc.Insert(0, kX); }, u"Xabc"},
        TextCase{"Insert1", [] { return kAbc.Insert(1, kX); }, u"Xabc"},
        TextCase{"Insert2", [] { return kAbc.Insert(2, kX); }, u"aXbc"},
        TextCase{"Insert4", [] { return kAbc.Insert(4, kX); }, u"abcX"},
        TextCase{"Insert8", [] { return kAbc.Insert(8, kX); }, u"abcX"},
        TextCase{"InsertExtremes", [] { return kAbc.Insert(INT_MIN, kX).Insert(INT_MAX, kX); }, u"XabcX"},
        TextCase{"MidNegativeFirst", [] { return kAbc.Mid(-2, 2); }, u"ab"},
        TextCase{"MidNegativeCount", [] { return kAbc.Mid(1, -1); }, u""},
        TextCase{"MidOverLongCount", [] { return kAbc.Mid(1, 100); }, u"bc"},
        TextCase{"MidPastEnd", [] { return kAbc.Mid(3, 1); }, u""},
        TextCase{"MidFolderOfPath", [] { return kPath.Mid(0, kPath.ReverseFind(u'\\')); }, u"\\NandDisk\\Tables"},
        TextCase{"FromIntNegative", [] { return CStringEx::FromInt(-5); }, u"-5"},
        TextCase{"FromIntZero", [] { return CStringEx::FromInt(0); }, u"0"},
        TextCase{"FromIntMin", [] { return CStringEx::FromInt(INT_MIN); }, u"-2147483648"},
        TextCase{"TransformedCopy", [] { return CStringEx(u"AbC1\u00e9z").TransformedCopy(); }, u"ABC1\u00e9Z"},
        TextCase{"Concat", [] { return CStringEx::Concat(kAbc, kX); }, u"abcX"},
        TextCase{"FromLatin1", [] { return CStringEx("caf\xe9"); }, u"caf\u00e9"},
        TextCase{"FromNull", [] { return CStringEx(static_cast<const char*>(nullptr)); }, u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
  const char* name;
  std::function<i32()> compute;
  i32 expected;
};

class CoreStringExPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CoreStringExPosition, GivesExpectedPosition) {
  EXPECT_EQ(GetParam().compute(), GetParam().expected) << GetParam().name;
}

// The two searches use different conventions. Find is one-based and gives 0 when the text is
// absent, with an empty search text found at 1; ReverseFind is zero-based and gives -1. Callers
// must not swap their checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreStringExPosition,
    ::testing::Values(PositionCase{"FindAbsent", [] { return kAbc.Find(u"x"); }, 0},
                      PositionCase{"FindEmpty", [] { return kAbc.Find(u""); }, 1},
                      PositionCase{"FindAtStart", [] { return kAbc.Find(u"ab"); }, 1},
                      PositionCase{"FindInside", [] { return kAbc.Find(u"c"); }, 3},
                      PositionCase{"ReverseFindAbsent", [] { return kAbc.ReverseFind(u'\\'); }, -1},
                      PositionCase{"ReverseFindEmptyText", [] { return CStringEx().ReverseFind(u'a'); }, -1},
                      PositionCase{"ReverseFindLast", [] { return CStringEx(u"a\\b\\c").ReverseFind(u'\\'); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreStringExAnsi, EmptyTextGivesTerminatedEmptyCopy) {
  CStringEx text;
  const char* ansi = text.GetAnsi();
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(ansi[0], '\0');
}

TEST(CoreStringExAnsi, BufferGrowsForLongerTextAndIsReusedZeroFilledForShorter) {
  CStringEx text(u"ab");
  const char* first = text.GetAnsi();
  EXPECT_STREQ(first, "ab");

  text = CStringEx(u"abcdefgh");
  const char* longer = text.GetAnsi();
  EXPECT_STREQ(longer, "abcdefgh");

  text = CStringEx(u"xy");
  const char* shorter = text.GetAnsi();
  // The same address shows that the larger buffer was kept instead of a new one being made.
  EXPECT_EQ(shorter, longer);
  // Nine bytes cover the eight letters of the longer text and its terminator, so leftovers of
  // "cdefgh" would be caught.
  EXPECT_EQ(std::memcmp(shorter, "xy\0\0\0\0\0\0\0", 9), 0);
}

TEST(CoreStringExAnsi, CopiesAndAssignmentsCarryTextOnly) {
  CStringEx source(u"abcdef");
  const char* sourceBuffer = source.GetAnsi();
  CStringEx copy(source);
  // Both strings are alive here, so different addresses mean that the copy did not share the
  // source's buffer.
  EXPECT_NE(copy.GetAnsi(), sourceBuffer);

  CStringEx target(u"0123456789");
  const char* targetBuffer = target.GetAnsi();
  target = source;
  // The target's buffer was made for ten characters, so it has room for six and stays in use after
  // the assignment.
  EXPECT_EQ(target.GetAnsi(), targetBuffer);
  EXPECT_STREQ(target.GetAnsi(), "abcdef");
}

// The size counts the terminator, so 4 allows three characters. With the last argument true the
// whole given size is zeroed first, which is where the terminator comes from. The 0xAA fill
// reveals any write past that size, and a size of zero or less must write nothing at all.
TEST(CoreStringExAnsi, CopyAnsiWithAndWithoutClearFirst) {
  CStringEx text(u"abcdef");
  char buffer[6];

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(text.CopyAnsi(buffer, 4, false), 3);
  EXPECT_EQ(std::memcmp(buffer, "abc\xAA\xAA\xAA", 6), 0);  // no terminator written

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(text.CopyAnsi(buffer, 4, true), 3);
  EXPECT_EQ(std::memcmp(buffer, "abc\0\xAA\xAA", 6), 0);

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(CStringEx(u"ab").CopyAnsi(buffer, 6, true), 2);
  EXPECT_EQ(std::memcmp(buffer, "ab\0\0\0\0", 6), 0);

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(text.CopyAnsi(buffer, 1, true), 0);
  EXPECT_EQ(std::memcmp(buffer, "\0\xAA", 2), 0);

  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(text.CopyAnsi(buffer, 0, true), 0);
  EXPECT_EQ(text.CopyAnsi(buffer, -3, true), 0);
  EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
}

TEST(CoreStringExAnsi, Latin1RoundTripsEveryNonZeroByte) {
  char bytes[256];
  for (int i = 1; i <= 255; ++i) bytes[i - 1] = static_cast<char>(i);
  bytes[255] = '\0';
  CStringEx text(bytes);
  ASSERT_EQ(text.GetLength(), 255);
  // Each byte must map to the code unit of the same value, so 0xE9 becomes 0x00E9; a sign-extended
  // char would give 0xFFE9.
  for (int i = 1; i <= 255; ++i) EXPECT_EQ(text.GetString()[i - 1], char16_t(i));

  EXPECT_EQ(std::memcmp(text.GetAnsi(), bytes, 256), 0);
  char copy[256];
  EXPECT_EQ(text.CopyAnsi(copy, sizeof copy, true), 255);
  EXPECT_EQ(std::memcmp(copy, bytes, 256), 0);
}

TEST(CoreStringExAnsi, CharacterBeyondLatin1BecomesQuestionMark) {
  CStringEx text(u"5\u20ac");
  EXPECT_STREQ(text.GetAnsi(), "5?");
  char buffer[8];
  // A replaced character turns the return value into -1, yet the converted text and its terminator
  // are still written.
  EXPECT_EQ(text.CopyAnsi(buffer, sizeof buffer, true), -1);
  EXPECT_STREQ(buffer, "5?");
  // Only the bytes written count: the euro sign is cut off here.
  EXPECT_EQ(text.CopyAnsi(buffer, 2, true), 1);
}

TEST(CoreStringExBuffer, SetLengthCutsPadsAndClampsNegative) {
  CStringEx text(u"\\NandDisk\\");
  text.GetBufferSetLength(text.GetLength() - 1);
  EXPECT_EQ(text.Text(), u"\\NandDisk");

  CStringEx padded(u"ab");
  padded.GetBufferSetLength(4);
  // The explicit length 4 is needed because the padding consists of null characters, at which a
  // plain literal would end.
  EXPECT_EQ(padded.Text(), std::u16string(u"ab\0\0", 4));

  padded.GetBufferSetLength(-1);
  EXPECT_TRUE(padded.IsEmpty());
}

// Made by static initialisation, so the web schedule pages find them before anything runs.
TEST(StringEx, TheDigitTextsAreMadeAtStart) {
  for (int d = 0; d < 7; ++d) EXPECT_EQ(g_DigitTexts[d].View(), std::u16string(1, char16_t(u'0' + d)));
  EXPECT_EQ(g_DigitSeven.View(), u"7");
}

}  // namespace
