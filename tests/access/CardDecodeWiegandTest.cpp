// Wiegand frames through a reader's drivers: lengths, bit order and reversal, parities,
// inverted reads of paired ports, check fields and embedded expiry dates, and the message
// each outcome posts. Frames are written as the bits a reader sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/access/CardDriverTesting.h"

namespace {

using namespace cardtest;

// "dev card 0 w26 12 3456": facility 12, card 3456, even parity over the first 13 bits
// received and odd over the last 13.
const std::string kGolden = "00000110000001101100000001";
constexpr u64 kGoldenNumber = 0x0C0D80;

// The 26-bit format without its retry in reversed order, so that an inverted frame cannot
// pass as a reversed one.
CardDriverFile W26WithoutRetry() {
  return ShortDriver({.bits = 26, .options = 0x12, .firstParity = {26, 14}, .secondParity = {13, 1},
                      .number = Range(25, 2)});
}

// 56 bits: a 24-bit number, then a 32-bit date YYYYMMDD.
CardDriverFile DatedDriver(bool positions) {
  WiegandTable t{.bits = 56, .number = Range(56, 33), .fieldKind = 1};
  if (positions) t.check = Range(32, 1);
  return LongDriver(t, "dated");
}
std::string DatedCard(u32 number, u32 date) { return Bits(number, 24) + Bits(date, 32); }

// 100 bits: parity, a 48-bit number, 50 filler bits, parity; even over positions 100..51,
// odd over 50..1.
// 8 bits: parity over positions 8..5 and 4..1, the number at 7..2, with a first-bit check.
CardDriverFile FirstBitDriver(u8 options) {
  return ShortDriver({.bits = 8, .options = options, .firstParity = {8, 5}, .secondParity = {4, 1},
                      .number = Range(7, 2)});
}

CardDriverFile HundredBitDriver() {
  return LongDriver({.bits = 100, .options = 0x12, .firstParity = {100, 51}, .secondParity = {50, 1},
                     .number = Range(99, 52)});
}
std::string HundredBitCard(u64 number) {
  const std::string body = Bits(number, 48) + Bits(0x2AAAAAAAAAAAAull, 50);
  const std::string first = body.substr(0, 49), second = body.substr(49);
  return ParityBit(first, false) + body + ParityBit(second, true);
}

std::string Flipped(std::string bits, size_t at) {
  bits[at] = bits[at] == '0' ? '1' : '0';
  return bits;
}

Frame AllOnes(u8 code) {
  Frame frame{};
  frame.fill(0xFF);
  frame[0] = code;
  return frame;
}

class CardDecodeWiegand : public DriverBoard {};

TEST_F(CardDecodeWiegand, TheGoldenFrameDecodesWithTheDefaultDriver) {
  const Frame golden = {0x17, 0x01, 0x1B, 0x18, 0x00};
  EXPECT_EQ(BitFrame(kGolden), golden);  // the console's frame, from its bits
  CCardDrivers drivers(0);
  ASSERT_EQ(drivers.GetFirstSlotKind(), CCardDrivers::kKindWiegand);
  EXPECT_EQ(drivers.Decode(golden), kGoldenNumber);
  EXPECT_EQ(Postings(), std::vector<std::string>{"5 0 789888 0"});
}

TEST_F(CardDecodeWiegand, FramesAndTheirOutcomes) {
  struct Case {
    const char* name;
    CardDriverFile driver;
    bool paired;
    Frame frame;
    u64 number;
    std::vector<std::string> postings;
  };
  const CardDriverFile w26 = DefaultDriver("CRD_W26.DRV");
  const CardDriverFile qbm = DefaultDriver("CRD_QBM.DRV");
  const std::string qbmBits = "11000000000000000000000000000101";
  const CardDriverFile checked =
      ShortDriver({.bits = 16, .number = Range(8, 1), .check = Range(16, 9), .checkValue = 0xA5});
  const CardDriverFile longChecked =
      LongDriver({.bits = 48, .number = Range(8, 1), .check = Range(48, 9), .checkValue = 0x123456789A});
  const WiegandTable lastPosition{.bits = 255, .number = {255}};
  WiegandTable lastPositionReversed = lastPosition;
  lastPositionReversed.options = 0x80;
  const Case cases[] = {
      {"golden", w26, false, BitFrame(kGolden), kGoldenNumber, {"5 1 789888 0"}},
      {"the mirror decodes after the reversal", w26, false, BitFrame(Reversed(kGolden)), kGoldenNumber,
       {"5 1 789888 0"}},
      {"first parity bit flipped: retried reversed, refused", w26, false, BitFrame(Flipped(kGolden, 0)), 0, {}},
      {"25 bits match no table", w26, false, BitFrame(kGolden.substr(1)), 0, {}},
      {"no data", w26, false, Frame{0xFF, 0x01, 0x1B, 0x18}, 0, {}},
      {"32-bit reversed format: the exact mirror", qbm, false, BitFrame(qbmBits), 0xA0000003, {"5 1 2684354563 0"}},
      {"inverted only, paired ports: 45", W26WithoutRetry(), true, BitFrame(Inverted(kGolden)), kGoldenNumber,
       {"45 1 789888 0"}},
      {"inverted only, ports not paired", W26WithoutRetry(), false, BitFrame(Inverted(kGolden)), 0, {}},
      {"paired ports, a plain frame is no inverted read", W26WithoutRetry(), true, BitFrame(kGolden), kGoldenNumber,
       {"5 1 789888 0"}},
      {"first bit a one", FirstBitDriver(0x20), false, BitFrame("10110010"), 25, {"5 1 25 0"}},
      {"first bit a zero, no retry", FirstBitDriver(0x20), false, BitFrame("00110010"), 0, {}},
      {"expected a zero, read a zero", FirstBitDriver(0x40), false, BitFrame("00110010"), 25, {"5 1 25 0"}},
      {"expected a zero, read a one", FirstBitDriver(0x40), false, BitFrame("10110010"), 0, {}},
      {"expected value 3 is a one", FirstBitDriver(0x60), false, BitFrame("10110010"), 25, {"5 1 25 0"}},
      {"expected value 3, read a zero", FirstBitDriver(0x60), false, BitFrame("00110010"), 0, {}},
      {"first bit wrong, equal parities, last bit differs: reversed", FirstBitDriver(0x35), false,
       BitFrame(Reversed("11001100")), 38, {"5 1 38 0"}},
      {"first bit wrong, parity types differ", FirstBitDriver(0x33), false, BitFrame(Reversed("11001000")), 0, {}},
      {"first bit wrong, last bit the same", FirstBitDriver(0x35), false, BitFrame("01100110"), 0, {}},
      {"first bit wrong, one parity type 0: goes on", FirstBitDriver(0x31), false, BitFrame("01100000"), 48,
       {"5 1 48 0"}},
      {"check field holds its value", checked, false, BitFrame(Bits(0xA5, 8) + Bits(0x42, 8)), 0x42, {"5 1 66 0"}},
      {"check field off by one", checked, false, BitFrame(Bits(0xA4, 8) + Bits(0x42, 8)), 0, {}},
      {"a 40-bit check field holds its value", longChecked, false, BitFrame(Bits(0x123456789A, 40) + Bits(0x42, 8)),
       0x42, {"5 1 66 0"}},
      {"a 40-bit check field off in its high word", longChecked, false,
       BitFrame(Bits(0x133456789A, 40) + Bits(0x42, 8)), 0, {}},
      {"date 20991231 reads", DatedDriver(true), false, BitFrame(DatedCard(4711, 20991231)), 4711, {"5 1 4711 0"}},
      {"tomorrow reads", DatedDriver(true), false, BitFrame(DatedCard(4711, 20270316)), 4711, {"5 1 4711 0"}},
      {"today has expired", DatedDriver(true), false, BitFrame(DatedCard(4711, 20270315)), 0, {"6 1 4711 0"}},
      {"yesterday: 6 with the number, no 5", DatedDriver(true), false, BitFrame(DatedCard(4711, 20270314)), 0,
       {"6 1 4711 0"}},
      {"month 13", DatedDriver(true), false, BitFrame(DatedCard(4711, 20991331)), 0, {"6 1 4711 0"}},
      {"year 2100", DatedDriver(true), false, BitFrame(DatedCard(4711, 21000101)), 0, {"6 1 4711 0"}},
      {"a date field without positions", DatedDriver(false), false, BitFrame(DatedCard(4711, 20991231)), 0,
       {"6 1 4711 0"}},
      {"100 bits, long masks, a 48-bit number", HundredBitDriver(), false, BitFrame(HundredBitCard(0xABCDEF123456)),
       0xABCDEF123456, {"5 1 4010947670 43981"}},
      {"100 bits, one number bit flipped", HundredBitDriver(), false,
       BitFrame(Flipped(HundredBitCard(0xABCDEF123456), 1)), 0, {}},
      {"255 bits: position 255 lies past the frame and reads 0", LongDriver(lastPosition), false, AllOnes(252), 0, {}},
      {"255 bits reversed: position 255 takes position 1", LongDriver(lastPositionReversed), false, AllOnes(252), 1,
       {"5 1 1 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPairedPorts(c.paired);
    CCardDrivers drivers(1);
    drivers.LoadDriver(c.driver, 0, false);
    log_.Clear();
    const Frame frame = c.frame;  // alone on the stack, so that a read past it is caught
    EXPECT_EQ(drivers.Decode(frame), c.number);
    EXPECT_EQ(Postings(), c.postings);
  }
}

// The tables are tried in order, the second table of a slot and later slots included, and
// the first match ends the search.
TEST_F(CardDecodeWiegand, LaterTablesAreTriedInOrder) {
  CCardDrivers drivers(2);
  ASSERT_TRUE(CCardDrivers::Validate(DefaultDriver("CRD_WNR.DRV")));
  drivers.LoadDriver(DefaultDriver("CRD_WNR.DRV"), 3, false);
  // 34 bits: even over the first 17 received, odd over the last 17.
  const std::string body = Bits(0x12345678, 32);
  const std::string card = ParityBit(body.substr(0, 16), false) + body + ParityBit(body.substr(16), true);
  EXPECT_EQ(drivers.Decode(BitFrame(card)), 0x12345678u);
  EXPECT_EQ(drivers.Decode(BitFrame(kGolden)), kGoldenNumber);
  EXPECT_EQ(Postings(), (std::vector<std::string>{"5 2 305419896 0", "5 2 789888 0"}));
}

}  // namespace
