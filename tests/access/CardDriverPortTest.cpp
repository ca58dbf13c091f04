// What the drivers tell the microcontroller about a reader port's frames, read as the
// simulated MCU received it (command 7, the reader block: byte 0 bits p-1 and p+3, byte 1 bits
// 2(p-1) and 2(p-1)+1, byte 3+p the length), through the real link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/McuLink.h"
#include "tests/access/CardDriverTesting.h"

namespace {

using namespace cardtest;

// How a port p (1..4) reads in the block: the reversed-swipe flag, the two mode bits, the
// enable bit and the length.
struct PortFormat {
  u8 reversed, bit0, bit1, enabled, length;
};
PortFormat FormatOf(const std::array<u8, 20>& block, u8 p) {
  return {u8(block[0] >> (p - 1) & 1), u8(block[1] >> (2 * (p - 1)) & 1), u8(block[1] >> (2 * (p - 1) + 1) & 1),
          u8(block[0] >> (p + 3) & 1), block[3 + p]};
}
std::string Text(const PortFormat& f) {
  return "reversed " + std::to_string(f.reversed) + " mode " + std::to_string(f.bit0) + std::to_string(f.bit1) +
         " enabled " + std::to_string(f.enabled) + " length " + std::to_string(f.length);
}

DigitTable Digits(u8 maxCount, bool refuseReversed) {
  DigitTable t;
  t.maxCount = maxCount;
  t.refuseReversed = refuseReversed;
  t.number = {1};
  return t;
}

class CardDriverPort : public DriverBoard {
 protected:
  void SetUp() override {
    DriverBoard::SetUp();
    sim_.AwaitMcuUp();
    link_ = std::make_unique<CMcuLink>();
    ASSERT_EQ(link_->IsInitialised(), 1);
  }
  void TearDown() override { link_.reset(); }

  SimBoard sim_{harness_.Board()};
  std::unique_ptr<CMcuLink> link_;
};

TEST_F(CardDriverPort, EachKindSendsItsFormat) {
  struct Case {
    const char* name;
    u8 reader;
    CardDriverFile driver;  // into slot 0
    const char* format;
  };
  DigitTable second = Digits(7, true);
  second.minCount = 1;  // marks the second table present
  const Case cases[] = {
      {"26-bit Wiegand", 0, DefaultDriver("CRD_W26.DRV"), "reversed 0 mode 00 enabled 1 length 24"},
      {"34-bit Wiegand", 1, DefaultDriver("CRD_WNR.DRV"), "reversed 0 mode 00 enabled 1 length 32"},
      {"a bit count of 1 wraps", 2, ShortDriver({.bits = 1, .number = {1}}), "reversed 0 mode 00 enabled 1 length 255"},
      {"kind 3, reversed swipes refused", 3, DigitDriver(0x60, Digits(10, true)),
       "reversed 0 mode 11 enabled 1 length 13"},
      {"kind 3, reversed swipes taken", 0, DigitDriver(0x60, Digits(16, false)),
       "reversed 1 mode 11 enabled 1 length 19"},
      {"kind 5", 1, DigitDriver(0x40, Digits(37, true)), "reversed 0 mode 01 enabled 1 length 40"},
      {"kind 6: the larger count, one table taking reversed swipes", 2,
       DigitDriver(0x40, Digits(4, false), &second), "reversed 1 mode 01 enabled 1 length 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Mcu().ClearLog();
    const u8 result = [&] {
      CCardDrivers placed(c.reader);  // the default in slot 0, then the driver under test in its place
      const u8 r = placed.LoadDriver(c.driver, 0, false);
      EXPECT_TRUE(placed.IsPortConfigured());
      return r;
    }();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Text(FormatOf(sim_.Mcu().ReaderBlock(), u8(c.reader + 1))), c.format);
  }
}

// Readers beyond the four ports have no place in the block: it goes unchanged and the reader
// records the link's result.
TEST_F(CardDriverPort, ReaderFiveSendsTheBlockUnchanged) {
  const auto before = sim_.Mcu().ReaderBlock();
  sim_.Mcu().ClearLog();
  CCardDrivers drivers(5);
  EXPECT_EQ(drivers.PortResult(), 1);
  EXPECT_EQ(sim_.Mcu().ReaderBlock(), before);
  size_t sevens = 0;
  for (const auto& command : sim_.Mcu().CommandLog()) sevens += command.code == 7;
  EXPECT_EQ(sevens, 1u);
}

TEST_F(CardDriverPort, WithoutALinkEveryReaderRecordsZero) {
  CCardDrivers configured(1);
  ASSERT_TRUE(configured.IsPortConfigured());
  link_.reset();
  for (u8 reader : {0, 1, 5}) {
    SCOPED_TRACE(int(reader));
    CCardDrivers drivers(reader);
    EXPECT_EQ(drivers.GetFirstSlotKind(), CCardDrivers::kKindWiegand);
    EXPECT_FALSE(drivers.IsPortConfigured());
  }
  configured.ConfigureReaderPort(0);
  EXPECT_FALSE(configured.IsPortConfigured());
}

TEST_F(CardDriverPort, RawDataAsksForTheLongestFrames) {
  CCardDrivers drivers(2);
  drivers.LoadDriver(DigitDriver(0x60, Digits(12, false)), 1, false);
  EXPECT_EQ(drivers.GetMaxBits(), 26u);
  EXPECT_EQ(drivers.GetMaxDigits(), 12u);
  harness_.Controller().SetRawDataRequest(true);
  EXPECT_TRUE(harness_.Controller().RawDataRequested());
  EXPECT_EQ(drivers.GetMaxBits(), 255u);
  EXPECT_EQ(drivers.GetMaxDigits(), 40u);
  drivers.ConfigureReaderPort(0);
  EXPECT_EQ(FormatOf(sim_.Mcu().ReaderBlock(), 3).length, 253);
  drivers.ConfigureReaderPort(1);
  EXPECT_EQ(FormatOf(sim_.Mcu().ReaderBlock(), 3).length, 43);
  harness_.Controller().SetRawDataRequest(false);
  EXPECT_EQ(drivers.GetMaxBits(), 26u);
  drivers.ConfigureReaderPort(0);
  EXPECT_EQ(FormatOf(sim_.Mcu().ReaderBlock(), 3).length, 24);
}

// An empty slot configures nothing, and the port keeps what it was last told.
TEST_F(CardDriverPort, AnEmptySlotSendsNothing) {
  CCardDrivers drivers(3);
  drivers.ClearSlot(0);
  sim_.Mcu().ClearLog();
  drivers.ConfigureReaderPort(0);
  EXPECT_TRUE(sim_.Mcu().CommandLog().empty());
  EXPECT_TRUE(drivers.IsPortConfigured());  // the last result stays
}

}  // namespace
