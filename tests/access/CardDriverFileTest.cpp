// The driver records: what validates, the default files the board's base image carries,
// loading, storing and clearing a slot, and CardDrivers.DAT over the sixteen readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ChecksumFile.h"
#include "tests/access/CardDriverTesting.h"

namespace {

using namespace cardtest;

constexpr const char* kTableFile = "vol/RamDisk/CardDrivers.DAT";
// An 8-byte header, 242 bytes for each of the 8 slots of 16 readers, and the 4-byte sum: 8 + 30976
// + 4 = 30988.
constexpr size_t kTableFileBytes = 8 + 16 * 8 * 242 + 4;

// Shifts only the stored sum, kept low byte first in bytes 1 and 2. Those bytes lie outside the
// summed range, so the computed sum stays the same and a delta of 1 or -1 makes the two disagree.
CardDriverFile WithStoredSum(CardDriverFile d, int delta) {
  const u16 sum = u16((d.bytes[1] | d.bytes[2] << 8) + delta);
  d.bytes[1] = u8(sum);
  d.bytes[2] = u8(sum >> 8);
  return d;
}

// A table file as the checksummed file writes it: the data, then the u32 sum of its bytes
// taken as signed.
std::string Checksummed(std::string data) {
  u32 sum = 0;
  // Sign extension matters for bytes from 0x80 up: 0xF2 counts as -14, not 242. The u32 sum wraps,
  // and its four bytes are appended lowest first.
  for (char c : data) sum += u32(i32(static_cast<signed char>(c)));
  for (int i = 0; i < 4; ++i) data += char(sum >> (8 * i));
  return data;
}

std::string TableData(const std::string& file) { return file.substr(0, file.size() - 4); }

// Slots are stored reader by reader after the header: reader 3 slot 2 is record 26 and starts at 8
// + 26 * 242 = 6300.
size_t SlotAt(u32 reader, u32 slot) { return 8 + (reader * 8 + slot) * 242; }

class CardDriverFileTest : public DriverBoard {
 protected:
  // Each reader loads the default driver into slot 0 while it is constructed, so the set does not
  // start out empty.
  std::array<std::unique_ptr<CCardDrivers>, 16> MakeReaders() {
    std::array<std::unique_ptr<CCardDrivers>, 16> readers;
    for (u8 i = 0; i < 16; ++i) readers[i] = std::make_unique<CCardDrivers>(i);
    return readers;
  }
  // The pointers are borrowed, so the set passed in must outlive every use of the result.
  static std::array<CCardDrivers*, 16> Pointers(const std::array<std::unique_ptr<CCardDrivers>, 16>& readers) {
    std::array<CCardDrivers*, 16> out{};
    for (size_t i = 0; i < 16; ++i) out[i] = readers[i].get();
    return out;
  }
  std::string TableFile() { return harness_.Board().ReadHostFile(kTableFile); }
};

TEST_F(CardDriverFileTest, ValidateRows) {
  struct Case {
    const char* name;
    CardDriverFile driver;
    bool valid;
    u16 sum;
  };
  const CardDriverFile w26 = DefaultDriver("CRD_W26.DRV");
  const u16 w26Sum = u16(w26.bytes[1] | w26.bytes[2] << 8);
  CardDriverFile otherSignature = w26;
  otherSignature.bytes[7] = u8(otherSignature.bytes[7] + 1);
  // Raising one summed byte by 1 raises the computed sum by 1, and the stored sum follows. The row
  // can then fail only on the signature.
  otherSignature = WithStoredSum(otherSignature, 1);  // the stored sum still right
  CardDriverFile sumOutsideRange = w26;
  sumOutsideRange.bytes[210] = 'X';  // the name is not summed
  const Case cases[] = {
      {"the default W26", w26, true, w26Sum},
      {"all zero: sum 0", CardDriverFile{}, false, 0},
      {"the signature alone", Sealed(CardDriverFile{}), true, 0x022C},
      {"stored sum one more", WithStoredSum(w26, 1), false, w26Sum},
      {"stored sum one less", WithStoredSum(w26, -1), false, w26Sum},
      {"one signature byte changed, the sum right", otherSignature, false, u16(w26Sum + 1)},
      {"bytes outside 3..202 change nothing", sumOutsideRange, true, w26Sum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start value matches no row's sum, so it shows when Validate leaves the output unwritten.
    // The computed sum is expected even for refused drivers: a stored sum one too high still
    // reports the sum of the bytes.
    u16 sum = 0xFFFF;
    EXPECT_EQ(CCardDrivers::Validate(c.driver, &sum), c.valid);
    EXPECT_EQ(sum, c.sum);
  }
}

TEST_F(CardDriverFileTest, TheGeneratedDefaultFilesValidate) {
  struct Case {
    const char* file;
    u8 format, options;
    const char* name;
  };
  const Case cases[] = {
      {"CRD_W26.DRV", 26, 0x13, "Wiegand 26 bit"},
      {"CRD_QBM.DRV", 32, 0x80, "Wiegand 32 bit reversed"},
      {"CRD_WNR.DRV", 34, 0x13, "Wiegand 34 bit"},
  };
  ASSERT_EQ(board::DefaultDrivers().size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const board::DefaultDriver* file = DefaultFile(c.file);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->bytes.size(), 242u);
    const CardDriverFile d = DefaultDriver(c.file);
    EXPECT_TRUE(CCardDrivers::Validate(d));
    EXPECT_EQ(d.bytes[0], c.format);
    EXPECT_EQ(d.bytes[128], c.options);
    EXPECT_EQ(d.bytes[202], 0xFF);  // a single table
    // Readers are numbered 0 to 15, and number 16 starts with empty slots, so the bit count and
    // name below can come only from the driver loaded here.
    CCardDrivers drivers(16);       // no default of its own
    drivers.LoadDriver(d, 0, false);
    EXPECT_EQ(drivers.GetFirstSlotKind(), CCardDrivers::kKindWiegand);
    EXPECT_EQ(drivers.GetMaxBits(), c.format);
    std::string name = c.name;
    // The name fills the last 35 bytes of the record, 207 to 241, padded with spaces, and it is
    // returned with its padding.
    name.resize(35, ' ');
    EXPECT_EQ(drivers.LoadedName(), name);
  }
}

TEST_F(CardDriverFileTest, TheDefaultDriverComesFromTheBaseImage) {
  CCardDrivers drivers(4);
  EXPECT_EQ(FileBytes(drivers.RawDriver(0)), FileBytes(DefaultDriver("CRD_W26.DRV")));
  EXPECT_EQ(drivers.GetFirstSlotKind(), CCardDrivers::kKindWiegand);
  EXPECT_EQ(std::string(drivers.GetDriverName(0)), "Wiegand 26 bit                     ");
  EXPECT_TRUE(drivers.GetDriverName(8).empty());
  EXPECT_TRUE(Postings().empty());  // no table change for the default

  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
  };
  std::string damaged = FileBytes(DefaultDriver("CRD_W26.DRV"));
  // Byte 130 lies within the summed bytes 3..202, so flipping one bit makes the stored sum wrong
  // while the file keeps its full length.
  damaged[130] ^= 0x40;
  const Case cases[] = {
      {"missing", ""},
      {"damaged", damaged},
      {"short", damaged.substr(0, 241)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = harness_.Board().Host("vol/Windows/CRD_W26.DRV");
    std::filesystem::remove(path);
    if (!c.bytes.empty()) harness_.Board().WriteHostFile("vol/Windows/CRD_W26.DRV", c.bytes);
    // The records are emptied before each reader is built, so the debug line found below belongs
    // to this row and not to an earlier one.
    harness_.Board().ClearRecords();
    CCardDrivers empty(5);
    EXPECT_EQ(empty.GetFirstSlotKind(), CCardDrivers::kKindEmpty);
    EXPECT_EQ(empty.GetMaxBits(), 0u);
    EXPECT_EQ(FileBytes(empty.RawDriver(0)), FileBytes(CardDriverFile{}));
    EXPECT_EQ(empty.Decode(BitFrame("00000110000001101100000001")), 0u);
    EXPECT_TRUE(harness_.Board().HasDebugLine(
        "CCardDrivers::LoadDefault \\WINDOWS\\CRD_W26.DRV missing or invalid, reader 5 decodes nothing"));
  }
  CardDriverFile buffer{};
  // The last row left a 241-byte file under this name, one byte less than a record, and the read
  // must fail. Names are passed without folder or extension.
  EXPECT_FALSE(CCardDrivers::ReadDriverFile(&buffer, "CRD_W26"));
  EXPECT_TRUE(CCardDrivers::ReadDriverFile(&buffer, "crd_qbm"));  // the volume ignores case
  EXPECT_FALSE(CCardDrivers::ReadDriverFile(&buffer, "NONE"));
}

// A driver from the host or the web is stored only when the next start can load it again.
TEST_F(CardDriverFileTest, StoringASlot) {
  CCardDrivers drivers(2);
  const CardDriverFile wnr = DefaultDriver("CRD_WNR.DRV");
  const std::string before = FileBytes(drivers.RawDriver(1));
  struct Case {
    const char* name;
    CardDriverFile driver;
    u8 slot;
    bool stored;
  };
  CardDriverFile otherSignature = wnr;
  otherSignature.bytes[3] = 'X';
  // Only the name is set, and it lies outside the summed bytes, so the sum is 0. Validate refuses
  // such a driver, yet a store accepts it, because a zero-sum slot is read back as empty.
  CardDriverFile zeroSum{};
  PutName(zeroSum, "nothing");
  const Case cases[] = {
      {"stored sum off", WithStoredSum(wnr, 1), 1, false},
      {"another signature", otherSignature, 1, false},
      {"slot 8", wnr, 8, false},
      {"valid", wnr, 1, true},
      {"sum 0, read back as empty", zeroSum, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.Board().ClearRecords();
    log_.Clear();
    // State is taken before the load, since a refused driver must leave both the raw bytes and the
    // slot kind unchanged. For slot 8 the later comparison uses slot 0, where 8 % 8 lands.
    const std::string old = FileBytes(drivers.RawDriver(c.slot));
    const u8 kind = drivers.SlotKind(c.slot);
    const u8 result = drivers.LoadDriver(c.driver, c.slot, true);
    if (c.stored) {
      EXPECT_EQ(FileBytes(drivers.RawDriver(c.slot)), FileBytes(c.driver));
      // A stored driver posts one table-change message, and it does not carry the number of reader
      // 2.
      EXPECT_EQ(Postings(), std::vector<std::string>{"32 5 0 0"});
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(FileBytes(drivers.RawDriver(c.slot % 8)), old);
      EXPECT_EQ(drivers.SlotKind(c.slot), kind);
      EXPECT_TRUE(Postings().empty());
    }
  }
  EXPECT_NE(before, FileBytes(drivers.RawDriver(1)));
  EXPECT_EQ(drivers.SlotKind(1), CCardDrivers::kKindWiegand);
  // The largest bit count over all slots: 34 from slot 1 against 26 from the default in slot 0.
  EXPECT_EQ(drivers.GetMaxBits(), 34u);
  // The name follows the most recent accepted load, here the zero-sum driver in slot 2, and not
  // the first slot.
  EXPECT_EQ(drivers.LoadedName().substr(0, 7), "nothing");

  log_.Clear();
  drivers.ClearSlot(1);
  EXPECT_EQ(drivers.SlotKind(1), CCardDrivers::kKindEmpty);
  EXPECT_EQ(FileBytes(drivers.RawDriver(1)), FileBytes(CardDriverFile{}));
  EXPECT_EQ(FileBytes(drivers.RawDriver(0)), FileBytes(DefaultDriver("CRD_W26.DRV")));
  EXPECT_EQ(Postings(), std::vector<std::string>{"32 5 0 0"});
  drivers.ClearSlot(2);
  EXPECT_EQ(drivers.GetMaxBits(), 26u);  // the tables of the cleared slots are gone
  // A slot number past 7 is ignored without a message, so the count stays at the two postings from
  // clearing slots 1 and 2.
  drivers.ClearSlot(8);
  EXPECT_EQ(Postings().size(), 2u);
}

// Where each part of a driver's table source lands in the compiled table, byte for byte, for
// each layout; every other byte of the table stays 0.
struct Landing {
  // Offsets are counted from the start of the compiled table and from the start of the table's
  // source inside the driver record; count is in bytes.
  u32 compiledAt, sourceAt, count;
};
using Table = std::array<u8, 207>;

Table Landed(const u8* source, std::initializer_list<Landing> rows) {
  Table table{};
  for (const Landing& row : rows) std::copy_n(source + row.sourceAt, row.count, table.begin() + row.compiledAt);
  return table;
}

// Consecutive values give neighbouring bytes different contents, so a field copied from a wrong
// offset shows up in the comparison.
void FillFrom(CardDriverFile& d, u32 at, u32 count, u8 first) {
  for (u32 i = 0; i < count; ++i) d.bytes[at + i] = u8(first + i);
}

TEST_F(CardDriverFileTest, TheCompiledTables) {
  struct Case {
    const char* name;
    CardDriverFile driver;
    u8 kind;
    Table first, second;
  };
  // Short fields are aligned to the end of the wide ones: the 6 bytes from source offset 1 land at
  // 45..50, the tail of the 16-byte field at 35, and the bytes in front stay 0. The decoder can
  // then use one table layout for both forms.
  const std::initializer_list<Landing> shortForm = {{35 + 10, 1, 6}, {51 + 10, 7, 6}, {68 + 32, 13, 32},
                                                    {132 + 48, 45, 16}, {198 + 6, 61, 2}};
  const std::initializer_list<Landing> longForm = {{35, 1, 16}, {51, 17, 16}, {68, 33, 64}, {132, 97, 64},
                                                   {198, 161, 8}};
  const std::initializer_list<Landing> digitForm = {{0, 0, 10}, {132, 10, 10}, {196, 20, 10},
                                                    {10, 30, 10}, {68, 40, 10}, {20, 50, 6}};
  // Options: reverse, first bit 1, parities 2 and 2, retry; the format's bit 7 set.
  auto options = [](Table t, u8 reverse, u8 firstBit, u8 firstParity, u8 secondParity, u8 retry, u8 format7) {
    t[29] = format7, t[30] = reverse, t[31] = firstBit, t[32] = firstParity, t[33] = secondParity, t[34] = retry;
    return t;
  };

  CardDriverFile twoTables{};
  // The low bits hold the bit count, which lands in byte 67 as 26, and bit 7 lands separately in
  // byte 29 of the first table. The second table has its own count in byte 127 and keeps 0 in byte
  // 29.
  twoTables.bytes[0] = 0x80 | 26;
  FillFrom(twoTables, 128, 63, 1);
  // From the top bit down 0xB5 splits into 1, 01, 10, 10, 1: reverse 1, first bit 1, both parities
  // 2, retry 1. This overwrites the fill value at the options byte.
  twoTables.bytes[128] = 0xB5;
  FillFrom(twoTables, 53, 63, 0x81);
  twoTables.bytes[53] = 0x80;
  twoTables.bytes[127] = 30;
  // The highest value that still means a second table is present. The next driver uses 0x80, the
  // lowest that drops it, so the pair pins the boundary.
  twoTables.bytes[202] = 0x7F;
  Table shortFirst = options(Landed(twoTables.bytes + 128, shortForm), 1, 1, 2, 2, 1, 1);
  shortFirst[67] = 26;
  Table shortSecond = options(Landed(twoTables.bytes + 53, shortForm), 1, 0, 0, 0, 0, 0);
  shortSecond[67] = 30;

  CardDriverFile oneTable = twoTables;
  oneTable.bytes[202] = 0x80;

  CardDriverFile extended{};
  // A count of 63 selects the extended layout, where the real bit count is in byte 11 and the
  // table source starts at byte 13.
  extended.bytes[0] = 63;
  extended.bytes[11] = 100;
  FillFrom(extended, 13, 169, 7);
  extended.bytes[13] = 0x48;  // first parity 1, first bit 2
  extended.bytes[183] = 1;
  extended.bytes[202] = 0;  // no second table in this layout
  Table longTable = options(Landed(extended.bytes + 13, longForm), 0, 2, 1, 0, 0, 0);
  longTable[67] = 100;
  longTable[206] = 1;

  CardDriverFile digits{};
  digits.bytes[0] = 0xE0;
  FillFrom(digits, 145, 58, 1);
  // The first digit table fills bytes 145..202, so byte 202 is its options byte here and says
  // nothing about a second table, unlike in the standard Wiegand layout.
  digits.bytes[145 + 57] = 0xC5;  // minimum 5, reversed swipes refused, up to the separator dropped
  FillFrom(digits, 87, 58, 0x70);
  digits.bytes[87 + 57] = 0x03;  // byte 144: the second table is there
  Table digitFirst = Landed(digits.bytes + 145, digitForm);
  digitFirst[26] = 5, digitFirst[27] = 1, digitFirst[28] = 1, digitFirst[29] = 1;
  Table digitSecond = Landed(digits.bytes + 87, digitForm);
  digitSecond[26] = 3;

  const Case cases[] = {
      {"standard Wiegand, two tables", twoTables, CCardDrivers::kKindWiegandTwo, shortFirst, shortSecond},
      {"standard Wiegand, byte 202 at 128", oneTable, CCardDrivers::kKindWiegand, shortFirst, Table{}},
      {"extended Wiegand", extended, CCardDrivers::kKindWiegand, longTable, Table{}},
      {"digit stream, two tables", digits, 4, digitFirst, digitSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCardDrivers drivers(16);
    CardDriverFile driver = c.driver;
    // These two bytes belong to no table. Different values make a swap between them visible.
    driver.bytes[205] = 0xA5;
    driver.bytes[206] = 0x5A;
    drivers.LoadDriver(driver, 3, false);
    EXPECT_EQ(drivers.SlotKind(3), c.kind);
    // Slot n owns compiled tables 2n and 2n + 1, so slot 3 fills tables 6 and 7. With a
    // single-table driver the second must stay all zero.
    EXPECT_TRUE(std::ranges::equal(drivers.Table(6), c.first));
    EXPECT_TRUE(std::ranges::equal(drivers.Table(7), c.second));
    EXPECT_EQ(drivers.Byte205(), 0xA5);
    EXPECT_EQ(drivers.Byte206(), 0x5A);
  }
}

// The second table of a standard Wiegand driver decodes frames of its own bit count.
TEST_F(CardDriverFileTest, TheSecondWiegandTableDecodes) {
  CardDriverFile d = ShortDriver({.bits = 26, .options = 0x13, .firstParity = {26, 14}, .secondParity = {13, 1},
                                  .number = Range(25, 2)});
  u8* second = d.bytes + 53;
  // The frame 1100000001 is turned round to 1000000011 before positions 10 to 1 are read, which
  // gives 0x203, or 515 in the posting.
  second[0] = 0x80;  // reversed, no parity
  PutPositions(second + 13, 32, Range(10, 1));
  d.bytes[127] = 10;
  d.bytes[202] = 0;
  CCardDrivers drivers(7);
  drivers.LoadDriver(Sealed(d), 0, false);
  ASSERT_EQ(drivers.GetFirstSlotKind(), CCardDrivers::kKindWiegandTwo);
  EXPECT_EQ(drivers.Decode(BitFrame("1100000001")), 0x203u);
  EXPECT_EQ(Postings(), std::vector<std::string>{"5 7 515 0"});
}

TEST_F(CardDriverFileTest, AnInvalidDriverIsRefusedWithItsLine) {
  CCardDrivers drivers(2);
  const std::string before = FileBytes(drivers.RawDriver(0));
  // The refusal must come before any state changes: the raw bytes, the largest bit count and the
  // loaded name checked below still belong to the default driver.
  EXPECT_EQ(drivers.LoadDriver(WithStoredSum(DefaultDriver("CRD_QBM.DRV"), 1), 0, true), 0);
  EXPECT_TRUE(harness_.Board().HasDebugLine("CCardDrivers::LoadDriver reader 2 slot 0: invalid driver refused"));
  EXPECT_EQ(FileBytes(drivers.RawDriver(0)), before);
  EXPECT_EQ(drivers.GetMaxBits(), 26u);
  EXPECT_EQ(std::string(drivers.LoadedName()).substr(0, 14), "Wiegand 26 bit");
}

TEST_F(CardDriverFileTest, TheTableFileRoundTrip) {
  auto readers = MakeReaders();
  const CardDriverFile wnr = DefaultDriver("CRD_WNR.DRV");
  const CardDriverFile digits = DigitDriver(0x60, DigitTable{});
  // Odd readers get the 34-bit driver and even ones a digit driver, each in slot i % 8. Both
  // driver families and all eight slots are thus covered, and a record written to the wrong place
  // shows.
  for (u8 i = 0; i < 16; ++i) readers[i]->LoadDriver(i % 2 ? wnr : digits, u8(i % 8), true);
  // Reader 3 keeps only its driver in slot 3. After the load its slot 0 must be empty, although a
  // fresh reader has the default there.
  readers[3]->ClearSlot(0);
  ASSERT_TRUE(CCardDrivers::SaveTable(Pointers(readers)));
  const std::string file = TableFile();
  ASSERT_EQ(file.size(), kTableFileBytes);
  // The header is two little-endian u32 values, the id 5 and the record length 242 (0xF2).
  EXPECT_EQ(file.substr(0, 8), std::string("\x05\0\0\0\xf2\0\0\0", 8));
  EXPECT_EQ(file.substr(SlotAt(5, 5), 242), FileBytes(wnr));
  EXPECT_EQ(file.substr(SlotAt(3, 0), 242), FileBytes(CardDriverFile{}));
  EXPECT_EQ(file.substr(SlotAt(3, 1), 242), FileBytes(CardDriverFile{}));

  // A fresh set starts with the defaults; the file replaces every slot, empty ones included.
  auto loaded = MakeReaders();
  ASSERT_TRUE(CCardDrivers::LoadTable(Pointers(loaded)));
  for (u8 i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    for (u8 slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(FileBytes(loaded[i]->RawDriver(slot)), FileBytes(readers[i]->RawDriver(slot)));
      EXPECT_EQ(loaded[i]->SlotKind(slot), readers[i]->SlotKind(slot));
    }
    for (u32 t = 0; t < 16; ++t) EXPECT_TRUE(std::ranges::equal(loaded[i]->Table(t), readers[i]->Table(t)));
  }
  EXPECT_EQ(loaded[3]->GetFirstSlotKind(), CCardDrivers::kKindEmpty);
  EXPECT_EQ(loaded[3]->GetMaxBits(), 34u);
  ASSERT_TRUE(CCardDrivers::SaveTable(Pointers(loaded)));
  // Saving the loaded set must reproduce the file byte for byte, so the round trip loses nothing.
  EXPECT_EQ(TableFile(), file);

  // Absent readers: written as zeros, their bytes skipped on load.
  std::array<CCardDrivers*, 16> some{};
  some[1] = loaded[1].get();
  ASSERT_TRUE(CCardDrivers::SaveTable(some));
  EXPECT_EQ(TableFile().substr(SlotAt(1, 1), 242), FileBytes(wnr));
  EXPECT_EQ(TableFile().substr(SlotAt(0, 0), 242), FileBytes(CardDriverFile{}));
  EXPECT_TRUE(CCardDrivers::LoadTable(some));
}

TEST_F(CardDriverFileTest, TheTableFileLoadRefusals) {
  auto readers = MakeReaders();
  const CardDriverFile qbm = DefaultDriver("CRD_QBM.DRV");
  ASSERT_TRUE(CCardDrivers::SaveTable(Pointers(readers)));
  const std::string good = TableData(TableFile());
  struct Case {
    const char* name;
    std::string file;  // empty: none
    bool loads;
    u32 stopsAt;  // the first slot (reader * 8 + slot) left as it was
  };
  // Patches the data and computes the trailer again, so the load passes the checksum and meets the
  // fault the row is about.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string data = good;
    data.replace(at, bytes.size(), bytes);
    return Checksummed(data);
  };
  std::string invalid = FileBytes(WithStoredSum(qbm, 1));
  std::string zeroSumNamed = FileBytes(CardDriverFile{});
  // Offset 207 is the start of the name, which is not summed. The record is therefore no longer
  // all zero but still has sum 0.
  zeroSumNamed.replace(207, 5, "named");
  const Case cases[] = {
      {"the saved file", Checksummed(good), true, 128},
      {"missing", "", false, 0},
      {"a bad trailer", good + std::string("\0\0\0\0", 4), false, 0},
      {"header id 6", with(0, std::string("\x06", 1)), false, 0},
      {"header length 241", with(4, std::string("\xf1", 1)), false, 0},
      {"an invalid driver at reader 3 slot 2", with(SlotAt(3, 2), invalid), false, 3 * 8 + 2},
      {"a zero-sum slot with a name loads as empty", with(SlotAt(6, 0), zeroSumNamed), true, 128},
      {"a trailing partial slot", Checksummed(good.substr(0, good.size() - 100)), false, 15 * 8 + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(harness_.Board().Host(kTableFile));
    if (!c.file.empty()) harness_.Board().WriteHostFile(kTableFile, c.file);
    // Every slot holds QBM before the load, so that each one the load reached shows.
    auto target = MakeReaders();
    for (auto& r : target)
      for (u8 slot = 0; slot < 8; ++slot) r->LoadDriver(qbm, slot, false);
    EXPECT_EQ(CCardDrivers::LoadTable(Pointers(target)), c.loads);
    for (u32 n = 0; n < 128; ++n) {
      const CCardDrivers& r = *target[n / 8];
      const u8 slot = u8(n % 8);
      // Records are applied in file order until one fails, and those before it stay loaded
      // although LoadTable returns false: with the invalid driver at record 26, slots 0..25 come
      // from the file and 26..127 still hold QBM.
      const bool reached = n < c.stopsAt;
      // Record 48, reader 6 slot 0, is left out because the zero-sum row changes it; that row
      // checks it separately below.
      if (reached && c.file.size() > 0 && n != 6 * 8) {
        EXPECT_EQ(FileBytes(r.RawDriver(slot)), good.substr(SlotAt(n / 8, slot), 242)) << n;
      } else if (!reached) {
        EXPECT_EQ(r.SlotKind(slot), CCardDrivers::kKindWiegand) << n;
        // Byte 67 of a Wiegand table is its bit count, so 32 shows that the compiled table, too,
        // is still that of QBM.
        EXPECT_EQ(r.Table(2 * slot)[67], 32) << n;
      }
    }
    if (std::string(c.name).find("zero-sum") != std::string::npos) {
      EXPECT_EQ(target[6]->GetFirstSlotKind(), CCardDrivers::kKindEmpty);
      // Both compiled tables must be cleared as well, or the slot would go on decoding with the
      // QBM tables loaded before.
      EXPECT_TRUE(std::ranges::all_of(target[6]->Table(0), [](u8 b) { return b == 0; }));
      EXPECT_TRUE(std::ranges::all_of(target[6]->Table(1), [](u8 b) { return b == 0; }));
    }
  }
}

}  // namespace
