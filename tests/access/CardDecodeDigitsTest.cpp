// Digit streams (magnetic stripe and keypad-like readers) through a reader's drivers: the
// start nibble and the count, the separator drop, expiry fields, fixed and adjusted digits,
// the number with its upper groups, and the frames that give no number. The board's clock
// stands at 2027-03-15.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/access/CardDriverTesting.h"

namespace {

using namespace cardtest;

constexpr u8 kBcd = 0x60;    // digit stream, port mode bit set: kind 3
constexpr u8 kPlain = 0x40;  // kind 5

// The length code of count digits.
constexpr u8 Code(u32 count) { return u8(count + 3); }

// Positions count from 1 at the first digit after the start nibble and are listed from the units
// upward: {5, 4, 3, 2, 1} over F12345 gives 12345. A position beyond the frame's count reads as 0,
// so a count of 3 gives 12300.
DigitTable Numbered(std::vector<u8> number) {
  DigitTable t;
  t.number = std::move(number);
  return t;
}

// Digits 1..4 the expiry month and year (MMYY), 5..8 the number.
DigitTable Expiring(bool strict) {
  DigitTable t = Numbered({8, 7, 6, 5});
  // The strict field needs a month after the board's current one, while the other field also
  // accepts the current month: 0327 fails the first and passes the second.
  u8* field = strict ? t.firstDate : t.secondDate;
  // Units come before tens here too: in 0427, positions 2 and 1 give month 04, positions 4 and 3
  // give year 27.
  field[0] = 2, field[1] = 1, field[2] = 4, field[3] = 3;
  return t;
}

class CardDecodeDigits : public DriverBoard {};

TEST_F(CardDecodeDigits, StreamsAndTheirNumbers) {
  struct Case {
    const char* name;
    u8 format;
    DigitTable table;
    Frame frame;
    u64 number;
  };
  DigitTable separated = Numbered({3, 2, 1});
  // Positions are counted afresh after the separator: F12D345 loses 1, 2 and D, so positions 1 to
  // 3 hold 3, 4 and 5. The frame's count of 6 still includes the dropped nibbles.
  separated.dropToSeparator = true;
  DigitTable fixed = Numbered({6, 5, 4, 3});
  fixed.fixedPositions = {1, 2};
  fixed.fixedDigits = {4, 2};
  DigitTable adjusted = Numbered({4, 3, 2, 1});
  // The digits at these positions are summed, the digits of that sum are added up, and the result
  // is added modulo 10 to the digit at position 4. For F9877, 24 becomes 6, and 7 + 6 = 13 leaves
  // 3.
  adjusted.summed = {1, 2, 3};
  adjusted.adjusted = 4;
  DigitTable summedOnly = adjusted;
  summedOnly.adjusted = 0;
  DigitTable grouped = Numbered({7, 6, 5, 4});
  // Format 0x60 puts the 123 of this group above bit 24 and takes nothing from the second group.
  // Format 0xE0 adds both as decimal groups, 123 at the 11th digit and 890 at the 14th.
  grouped.firstGroup = {3, 2, 1};
  grouped.secondGroup = {10, 9, 8};
  DigitTable refusing = Numbered({3, 2, 1});
  refusing.refuseReversed = true;
  DigitTable bounded = Numbered({3, 2, 1});
  bounded.minCount = 3;
  bounded.maxCount = 5;
  DigitTable wide = Numbered({3, 2, 1});
  // With the limit this high, the count of 60 is not refused as too many digits but for its length
  // code, 63, which has all six low bits set.
  wide.maxCount = 63;
  // The units come from position 1 and the tens from position 255, which lies beyond the count of
  // 40 and must add 0, so F7 gives 7.
  DigitTable past = Numbered({1, 255});
  past.maxCount = 63;
  const std::string sixtyZeros(60, '0');
  const Case cases[] = {
      {"after the start nibble", kBcd, Numbered({5, 4, 3, 2, 1}), DigitFrame(Code(5), "F12345"), 12345},
      {"a second start nibble is skipped", kBcd, Numbered({5, 4, 3, 2, 1}), DigitFrame(Code(5), "FF12345"), 12345},
      {"noise before the start", kPlain, Numbered({5, 4, 3, 2, 1}), DigitFrame(Code(5), "0000F12345"), 12345},
      {"no start nibble", kBcd, Numbered({5, 4, 3, 2, 1}), DigitFrame(Code(5), "12345"), 0},
      {"the count bounds the digits", kBcd, Numbered({5, 4, 3, 2, 1}), DigitFrame(Code(3), "F12345"), 12300},
      {"up to the separator dropped", kBcd, separated, DigitFrame(Code(6), "F12D345"), 345},
      {"without a separator nothing is dropped", kBcd, separated, DigitFrame(Code(3), "F345"), 345},
      {"strict date: next month", kBcd, Expiring(true), DigitFrame(Code(8), "F04271234"), 1234},
      {"strict date: this month", kBcd, Expiring(true), DigitFrame(Code(8), "F03271234"), 0},
      {"strict date: next year, earlier month", kBcd, Expiring(true), DigitFrame(Code(8), "F01281234"), 1234},
      {"date not earlier: this month", kBcd, Expiring(false), DigitFrame(Code(8), "F03271234"), 1234},
      {"date not earlier: last month", kBcd, Expiring(false), DigitFrame(Code(8), "F02271234"), 0},
      {"fixed digits match", kBcd, fixed, DigitFrame(Code(6), "F421234"), 1234},
      {"fixed digits differ", kBcd, fixed, DigitFrame(Code(6), "F431234"), 0},
      {"adjusted digit: 9+8+7 = 24, 2+4 = 6", kBcd, adjusted, DigitFrame(Code(4), "F9870"), 9876},
      {"adjusted digit wraps modulo 10", kBcd, adjusted, DigitFrame(Code(4), "F9877"), 9873},
      {"summed digits without an adjusted place", kBcd, summedOnly, DigitFrame(Code(4), "F9870"), 0},
      {"upper group above bit 24", kBcd, grouped, DigitFrame(Code(10), "F1234567890"), 4567 | u64(123) << 24},
      {"16-digit form", 0xE0, grouped, DigitFrame(Code(10), "F1234567890"),
       4567 + 123 * 10'000'000'000ull + 890 * 10'000'000'000'000ull},
      {"reversed swipe refused", kBcd, refusing, DigitFrame(Code(3) | 0x40, "F123"), 0},
      {"reversed swipe taken", kBcd, Numbered({3, 2, 1}), DigitFrame(Code(3) | 0x40, "F123"), 123},
      {"error bit", kBcd, Numbered({3, 2, 1}), DigitFrame(Code(3) | 0x80, "F123"), 0},
      {"fewer than the minimum", kBcd, bounded, DigitFrame(Code(2), "F12"), 0},
      {"more than the maximum", kBcd, bounded, DigitFrame(Code(6), "F123456"), 0},
      {"count 59", kBcd, wide, DigitFrame(Code(59), "F123" + std::string(56, '0')), 123},
      {"count 60 is no data", kBcd, wide, DigitFrame(Code(60), "F123" + std::string(57, '0')), 0},
      {"length code 0", kBcd, Numbered({3, 2, 1}), DigitFrame(0, "F123"), 0},
      {"length code 1", kBcd, Numbered({3, 2, 1}), DigitFrame(1, "F123"), 0},
      {"length code 2", kBcd, Numbered({3, 2, 1}), DigitFrame(2, "F123"), 0},
      {"start at nibble 60, a long count, position 255", kBcd, past, DigitFrame(Code(40), sixtyZeros + "F7"), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCardDrivers drivers(3);
    drivers.LoadDriver(DigitDriver(c.format, c.table), 0, false);
    ASSERT_EQ(drivers.GetFirstSlotKind(), c.format & 0x20 ? 3 : 5);
    log_.Clear();
    const Frame frame = c.frame;  // alone on the stack, so that a read past it is caught
    EXPECT_EQ(drivers.Decode(frame), c.number);
    const std::vector<std::string> posted;
    // A number is posted as message 5 with the reader and the low and high 32 bits: 4567 with 123
    // above bit 24 becomes "5 3 2063602135 0". A refused frame posts nothing.
    if (c.number == 0)
      EXPECT_EQ(Postings(), posted);
    else
      EXPECT_EQ(Postings(), std::vector<std::string>{"5 3 " + std::to_string(u32(c.number)) + " " +
                                                     std::to_string(u32(c.number >> 32))});
  }
}

// The second table of a digit driver is tried when the first gives nothing, and the slot's
// kind tells that there are two.
TEST_F(CardDecodeDigits, TheSecondTableOfASlot) {
  DigitTable first = Numbered({3, 2, 1});
  // Equal limits let each table take a single count, 3 here and 5 below, so four digits fit
  // neither table and give 0.
  first.maxCount = 3;
  first.minCount = 3;
  DigitTable second = Numbered({5, 4, 3, 2, 1});
  second.maxCount = 5;
  second.minCount = 5;
  CCardDrivers drivers(3);
  drivers.LoadDriver(DigitDriver(kPlain, first, &second), 0, false);
  EXPECT_EQ(drivers.GetFirstSlotKind(), 6);
  EXPECT_EQ(drivers.GetMaxDigits(), 5u);
  EXPECT_EQ(drivers.Decode(DigitFrame(Code(3), "F123")), 123u);
  EXPECT_EQ(drivers.Decode(DigitFrame(Code(5), "F12345")), 12345u);
  EXPECT_EQ(drivers.Decode(DigitFrame(Code(4), "F1234")), 0u);
}

}  // namespace
