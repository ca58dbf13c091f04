/*
 * Checks the byte-level rules under the host protocol against frames worked by hand: the check
 * byte, the cutting of one record from the front of a frame's messages, and the length table that
 * the cutting relies on. A record goes in as the bytes still left in the frame and comes out as a
 * pointer with the number of bytes taken. The pointer can lead into the caller's scratch buffer,
 * so that buffer has to outlive the record's use.
 */
#include "hostlink/HostMessage.h"

#include <gtest/gtest.h>

#include "hostlink/CorvantisProtocol.h"
#include "tests/support/TestLink.h"

namespace {

// Frames worked by hand from the check-byte rule: a poll, a probe answer, a rate command and
// the same command to every unit.
TEST(HostMessageCodec, CheckBytesOfKnownFrames) {
  for (const char* frame : {"83 02 00 7C", "80 07 3C 1D 12 34 56 78 C0", "83 04 3C 06 23 3E", "C0 04 3C 06 24 FF",
                            "83 03 3E 1F 45"}) {
    const std::vector<u8> bytes = Bytes(frame);
    EXPECT_EQ(CLinkFrame::ComputeCheck(bytes), bytes.back()) << frame;
    // The slice drops the address, N and the check byte, and MakeFrame has to work the last two
    // out again. N counts the message bytes plus the check byte: in 83 02 00 7C it is 2, for 00
    // and 7C.
    EXPECT_EQ(Hex(MakeFrame(bytes[0], std::vector<u8>(bytes.begin() + 2, bytes.end() - 1))), frame);
  }
}

TEST(HostMessageCodec, TheAddressIsCoveredAndTheBytesAfterNAreNot) {
  std::vector<u8> poll = Bytes("83 02 00 7C");
  poll[0] = 0x84;
  EXPECT_NE(CLinkFrame::ComputeCheck(poll), 0x7C);
  // N is 2, which puts the check byte at index 3, so 55 66 must not change the result.
  EXPECT_EQ(CLinkFrame::ComputeCheck(Bytes("83 02 00 7C 55 66")), 0x7C);
}

struct SplitCase {
  const char* name;
  const char* remaining;
  bool ok;
  // L counts itself but not the code, so a record with an L takes L + 1 bytes: 18 02 02 takes 3.
  u32 taken;
  const char* record;  // the bytes the handler reads ("" when refused)
};

TEST(HostMessageSplit, RecordsAndRefusals) {
  const SplitCase cases[] = {
      {"short record zero-extended", "18 02 02", true, 3, "18 02 02 00"},
      {"L past the frame", "18 03 02", false, 0, ""},
      {"sub-code 43", "3C 2B", false, 0, ""},
      {"62 with one byte left", "3E", false, 0, ""},
      {"62 takes two bytes", "3E 1C 00 01", true, 2, "3E 1C"},
      {"L 255 wraps to 0", "18 FF 00", false, 0, ""},
      {"L above the table taken whole", "18 04 01 02 03 04", true, 5, "18 04 01 02 03"},
      {"L equal to the table", "18 03 07 08", true, 4, "18 03 07 08"},
      {"60/30 takes six bytes", "3C 1E 00 01 86 A1 00", true, 6, "3C 1E 00 01 86 A1"},
      {"60/30 without its unit id", "3C 1E", false, 0, ""},
      {"60/6 with the host-lost bit", "BC 06 23", true, 3, "BC 06 23"},
      {"code 100 takes x + 1 bytes", "64 02 AA BB", true, 3, "64 02 AA"},
      {"one byte left", "18", false, 0, ""},
  };
  for (const SplitCase& c : cases) {
    std::array<u8, 256> scratch{};
    // A filler other than 0 tells a padding byte that was written from one left untouched.
    scratch.fill(0xEE);
    const std::vector<u8> remaining = Bytes(c.remaining);
    HostMessage::Split split{};
    const bool ok = HostMessage::SplitRecord(remaining, scratch, &split);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(split.taken, c.taken) << c.name;
    const std::vector<u8> record = Bytes(c.record);
    EXPECT_EQ(Hex(std::span<const u8>(split.record, record.size())), c.record) << c.name;
  }
}

TEST(HostMessageSplit, AZeroExtendedRecordIsACopyPaddedToItsTableLength) {
  std::array<u8, 256> scratch{};
  scratch.fill(0xEE);
  const std::vector<u8> remaining = Bytes("1A 02 05");  // code 26, L 79 in the table
  HostMessage::Split split{};
  ASSERT_TRUE(HostMessage::SplitRecord(remaining, scratch, &split));
  EXPECT_EQ(split.record, scratch.data());
  EXPECT_EQ(split.taken, 3u);
  // The full record is the code plus 79 bytes, indexes 0 to 79. The input gave the first three,
  // and index 80 must keep its filler.
  for (u32 i = 3; i <= 79; ++i) EXPECT_EQ(scratch[i], 0) << i;
  EXPECT_EQ(scratch[80], 0xEE);
}

struct LengthCase {
  u8 code;
  u8 length;
};

TEST(HostMessageLength, TableValuesAndTheComputedOnes) {
  CCorvantisProtocol protocol;
  const LengthCase cases[] = {{0, 1},   {12, 195}, {14, 55}, {24, 3},   {41, 201}, {60, 0},   {62, 1},  {88, 6},
                              {93, 51}, {94, 0},   {95, 0},  {96, 0},   {100, 0},  {127, 0},  {0x8E, 55}, {0xDD, 51}};
  // Bit 7 takes no part in the lookup: 0x8E gives the length of code 14 and 0xDD that of code 93.
  for (const LengthCase& c : cases) EXPECT_EQ(protocol.GetMessageLength(c.code), c.length) << int(c.code);
  for (u32 code = 96; code < 128; ++code) EXPECT_EQ(HostMessage::TableLength(static_cast<u8>(code)), 0) << code;
}

}  // namespace
