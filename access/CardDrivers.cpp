/*
 * Card-format drivers are compiled into flat 207-byte tables, and a reader's raw frame is then
 * interpreted against those tables to give a card number. A driver enters through LoadDriver,
 * which keeps the raw record if asked, compiles it and then sets up the reader port from the
 * compiled result, so that order matters. Decode lets the kind of slot 0 choose between the
 * Wiegand and the digit path, and the first table that yields a number other than 0 ends the
 * search and posts a controller message. The raw records, not the tables, are what SaveTable
 * writes; LoadTable validates and compiles them again.
 */
#include "access/CardDrivers.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/TableFiles.h"
#include "devices/DeviceObjects.h"
#include "devices/McuLink.h"
#include "platform/Debug.h"
#include "platform/Time.h"

namespace {

// A compiled table (207 bytes). Wiegand and digit tables share the one area.
namespace wiegand {
// The digit tables keep the same flag at the same offset, so Compile can set it once for both
// families. Bytes 0..28 stay 0 in a Wiegand table and byte 67 stays 0 in a digit table;
// GetMaxBits, GetMaxDigits and AnyTableAcceptsReversed rely on this to pass over tables of the
// other family.
constexpr u32 kLongNumber = 29;  // the format byte's bit 7, first table of a slot only
constexpr u32 kReverse = 30;
constexpr u32 kFirstBit = 31;     // 0 none, 2 a zero, 1 or 3 a one
constexpr u32 kFirstParity = 32;  // 0 none, odd value odd parity, even value even parity
constexpr u32 kSecondParity = 33;
constexpr u32 kTryReversed = 34;
constexpr u32 kFirstMask = 35;  // 16 bytes, most significant first: byte 50 covers bits 1..8
constexpr u32 kSecondMask = 51;
constexpr u32 kMaskBytes = 16;
constexpr u32 kBits = 67;
constexpr u32 kNumberPositions = 68;  // 64 positions, least significant last
constexpr u32 kCheckPositions = 132;
constexpr u32 kPositions = 64;
constexpr u32 kCheckConstant = 198;  // 8 bytes, most significant first
constexpr u32 kFieldKind = 206;

// Where each part of a source lands: short form (63 bytes) and long form (169 bytes).
struct Part {
  // The offsets in the source count from its options byte at 0. compiledEnd is one past the last
  // table byte, because parts are aligned to their end.
  u32 shortAt, longAt, shortBytes, longBytes, compiledEnd;
};
constexpr Part kParts[] = {
    {1, 1, 6, 16, kFirstMask + kMaskBytes},
    {7, 17, 6, 16, kSecondMask + kMaskBytes},
    {13, 33, 32, 64, kNumberPositions + kPositions},
    {45, 97, 16, 64, kCheckPositions + kPositions},
    {61, 161, 2, 8, kCheckConstant + 8},
};
}  // namespace wiegand

namespace digits {
constexpr u32 kFirstDate = 0;  // month units, month tens, year units, year tens
constexpr u32 kSecondDate = 4;
constexpr u32 kMaxCount = 8;
// 1-based place of the digit to which the folded sum is added; 0 makes a table with summed
// positions refuse the frame.
constexpr u32 kAdjusted = 9;
constexpr u32 kSummed = 10;  // 10 positions
// Three positions, units first, as in the second group.
constexpr u32 kFirstGroup = 20;
constexpr u32 kSecondGroup = 23;
constexpr u32 kMinCount = 26;
constexpr u32 kRefuseReversed = 27;
constexpr u32 kDropToSeparator = 28;
constexpr u32 kLongNumber = 29;
constexpr u32 kNumber = 68;  // 10 positions, least significant first
constexpr u32 kFixedPositions = 132;
constexpr u32 kFixedDigits = 196;
constexpr u32 kListed = 10;
// What length code 63 gives once 3 is taken off.
constexpr u32 kNoCount = 60;
constexpr u32 kAreaDigits = 256;
constexpr u32 kFrameNibbles = 62;  // bytes 1..31
constexpr u8 kStart = 15;
}  // namespace digits

constexpr u32 kTableHeaderId = kTableCardDrivers;

// The data bits of a Wiegand frame, position p (1-based) at byte (p - 1) / 8, bit (p - 1) % 8.
// One byte more than the frame's 31, zero, so that every u8 position and every reversal of a
// u8 bit count stays inside.
struct Bits {
  u8 bytes[CCardDrivers::kFrameBytes] = {};

  u32 At(u32 p) const { return p == 0 ? 0 : (bytes[(p - 1) / 8] >> ((p - 1) % 8)) & 1u; }
  void Set(u32 p, u32 value) {
    // p must be at least 1 here, unlike in At, where 0 reads as a zero bit.
    const u8 bit = u8(1u << ((p - 1) % 8));
    bytes[(p - 1) / 8] = u8(value ? bytes[(p - 1) / 8] | bit : bytes[(p - 1) / 8] & ~bit);
  }
  void Reverse(u32 n) {
    // Pairs are swapped from the outside in: with n = 5, 1 and 5 change places, then 2 and 4, and
    // 3 stays.
    for (u32 i = 1; i <= n / 2; ++i) {
      const u32 low = At(i), high = At(n + 1 - i);
      Set(i, high);
      Set(n + 1 - i, low);
    }
  }
  u32 Parity(const u8* mask) const {
    u32 ones = 0;
    // The mask is stored most significant byte first and the frame least significant first, hence
    // the mirrored index.
    for (u32 k = 0; k < wiegand::kMaskBytes; ++k) ones += u32(__builtin_popcount(bytes[k] & mask[wiegand::kMaskBytes - 1 - k]));
    return ones & 1u;
  }
  // The bits at the listed positions, the last listed first as bit 0, up to the first 0.
  u64 Value(const u8* positions) const {
    u64 value = 0;
    // A list ending in 9, 10, 11 gives position 11 as bit 0, 10 as bit 1 and 9 as bit 2. Position
    // 0 is no bit, so it can serve as the end mark.
    for (u32 k = 0; k < wiegand::kPositions && positions[wiegand::kPositions - 1 - k] != 0; ++k)
      value |= u64(At(positions[wiegand::kPositions - 1 - k])) << k;
    return value;
  }
};

// YYYYMMDD of a date.
u32 DateNumber(const platform::SystemTime& t) { return u32(t.year) * 10000 + u32(t.month) * 100 + t.day; }

// Splits YYYYMMDD: 20310409 gives 2031, 4 and 9. The day is tested against 31 whatever the month.
bool IsDriverDate(u32 date) {
  const u32 year = date / 10000, month = date / 100 % 100, day = date % 100;
  return year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// At most 8 bytes fit the result; the bytes 0x01 0x2C give 300.
u64 BigEndian(const u8* bytes, u32 count) {
  u64 value = 0;
  for (u32 i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

bool AllZero(const u8* bytes, u32 count) {
  return std::all_of(bytes, bytes + count, [](u8 b) { return b == 0; });
}

}  // namespace

// A reader number of 16 or more gives an object with empty slots, and no driver file is read for
// it.
CCardDrivers::CCardDrivers(u8 reader) : reader_(reader) {
  if (reader_ < kReaders) LoadDefault();
}

CCardDrivers::~CCardDrivers() = default;

void CCardDrivers::LoadDefault() {
  std::memset(name_, 0, sizeof name_);
  std::memset(kinds_, 0, sizeof kinds_);
  std::memset(tables_, 0, sizeof tables_);
  std::memset(raw_, 0, sizeof raw_);
  CardDriverFile driver{};
  if (!ReadDriverFile(&driver, "CRD_W26") || !Validate(driver)) {
    platform::DebugPrintf("CCardDrivers::LoadDefault \\WINDOWS\\CRD_W26.DRV missing or invalid, reader %u decodes nothing\r\n",
                          unsigned(reader_));
    // The slots were cleared above, so slot 0 stays of the empty kind.
    return;
  }
  // Assigned directly, since SetRawDriver would post a table change for a mere default.
  raw_[0] = driver;
  LoadDriver(driver, 0, false);
}

bool CCardDrivers::ReadDriverFile(CardDriverFile* buffer, std::string_view name) {
  if (!buffer) return false;
  const std::string path = "\\WINDOWS\\" + std::string(name) + ".DRV";
  CChecksumFile file(CStringEx(path.c_str()), CChecksumFile::kModeRead, true);
  // A file shorter than a driver fails here; its content is left to Validate.
  return file.IsOpen() && file.Read(buffer->bytes, CardDriverFile::kBytes) == CardDriverFile::kBytes;
}

bool CCardDrivers::Validate(const CardDriverFile& driver, u16* sum) {
  u16 computed = 0;
  // 200 bytes of at most 255 add up to no more than 51,000, so the 16-bit sum cannot wrap and is 0
  // just when all of them are 0.
  for (u32 i = CardDriverFile::kSumFirst; i <= CardDriverFile::kSumLast; ++i) computed = u16(computed + driver.bytes[i]);
  if (sum) *sum = computed;
  const u16 stored = u16(driver.bytes[CardDriverFile::kSum] | driver.bytes[CardDriverFile::kSum + 1] << 8);
  // A sum of 0 is never valid, yet it is how an empty slot looks. Callers therefore take the sum
  // as well, to tell an empty record from a damaged one.
  return computed != 0 && computed == stored &&
         std::memcmp(driver.bytes + CardDriverFile::kSignature, kCardDriverSignature, sizeof kCardDriverSignature) == 0;
}

// Without store nothing is validated here: the caller has done it and has already put the record
// into raw_, as LoadDefault and LoadTable do.
u8 CCardDrivers::LoadDriver(const CardDriverFile& driver, u8 slot, bool store) {
  if (slot >= kSlots) return 0;
  if (store) {
    // A stored driver that cannot load would fail the whole table file at the next start.
    u16 sum = 0;
    if (!Validate(driver, &sum) && sum != 0) {
      platform::DebugPrintf("CCardDrivers::LoadDriver reader %u slot %u: invalid driver refused\r\n", unsigned(reader_),
                            unsigned(slot));
      return 0;
    }
    SetRawDriver(driver, slot);
  }
  Compile(driver, slot);
  // The name and the two bytes belong to the reader, not the slot: the last driver loaded sets
  // them. GetDriverName reads the raw slot instead.
  std::memcpy(name_, driver.bytes + CardDriverFile::kName, sizeof name_);
  byte205_ = driver.bytes[CardDriverFile::kByte205];
  byte206_ = driver.bytes[CardDriverFile::kByte206];
  // Must follow Compile, since the port's format is derived from the slot's new kind and from the
  // tables.
  ConfigureReaderPort(slot);
  return portConfigured_;
}

void CCardDrivers::SetRawDriver(const CardDriverFile& driver, u8 slot) {
  if (slot >= kSlots) return;
  raw_[slot] = driver;
  // Without a controller the record is still kept, but no change is announced.
  if (CController* controller = g_Controller) controller->PostControllerMessage(kMsgTableChanged, kTableCardDrivers, 0, 0);
}

void CCardDrivers::ClearSlot(u8 slot) {
  if (slot >= kSlots) return;
  kinds_[slot] = kKindEmpty;
  // The two tables of a slot are neighbouring rows, so one call clears both: slot 3 owns rows 6
  // and 7.
  std::memset(tables_[2 * slot], 0, 2 * kTableBytes);
  SetRawDriver(CardDriverFile{}, slot);
}

std::string_view CCardDrivers::GetDriverName(u8 slot) const {
  if (slot >= kSlots) return {};
  // The view points into the raw slot, so its text changes when the slot is replaced, and it must
  // not outlive this object.
  return std::string_view(reinterpret_cast<const char*>(raw_[slot].bytes + CardDriverFile::kName), CardDriverFile::kNameBytes);
}

u32 CCardDrivers::GetMaxBits() const {
  if (CController* controller = g_Controller; controller && controller->RawDataRequested()) return 255;
  u32 most = 0;
  // The port serves all slots at once, so the longest format counts, whichever slot holds it.
  for (const auto& table : tables_) most = std::max<u32>(most, table[wiegand::kBits]);
  return most;
}

u32 CCardDrivers::GetMaxDigits() const {
  if (CController* controller = g_Controller; controller && controller->RawDataRequested()) return 40;
  u32 most = 0;
  for (const auto& table : tables_) most = std::max<u32>(most, table[digits::kMaxCount]);
  return most;
}

void CCardDrivers::ConfigureReaderPort(u8 slot) {
  CMcuLink* link = McuLink();
  if (!link) {
    portConfigured_ = 0;
    return;
  }
  // The link counts ports from 1: reader 0 is port 1.
  const u8 port = u8(reader_ + 1);
  switch (slot < kSlots ? kinds_[slot] : kKindEmpty) {
    case kKindEmpty:
      // An empty slot leaves both the port and the last result as they were.
      return;
    case 1:
    case 2:
      // The length covers the longest Wiegand table of all slots: a maximum of 26 bits is sent as
      // 24.
      portConfigured_ = link->SetReaderPortFormat(port, 0, 0, 0, u8(GetMaxBits() - 2));
      return;
    case 3:
    case 4:
      // The digit limit is sent with 3 added, the same offset the frame's length code has: 37
      // digits give 40. Kinds 3 and 4 differ from 5 and 6 just in the third argument.
      portConfigured_ = link->SetReaderPortFormat(port, AnyTableAcceptsReversed(), 1, 1, u8(GetMaxDigits() + 3));
      return;
    case 5:
    case 6:
      portConfigured_ = link->SetReaderPortFormat(port, AnyTableAcceptsReversed(), 0, 1, u8(GetMaxDigits() + 3));
      return;
    default:
      portConfigured_ = 0;
      return;
  }
}

u64 CCardDrivers::Decode(std::span<const u8, kFrameBytes> frame) {
  // Slot 0 decides for the whole reader: a Wiegand driver in slot 1 is not consulted while slot 0
  // holds a digit driver. An empty slot 0 takes the digit path.
  const u8 kind = kinds_[0];
  return kind == kKindWiegand || kind == kKindWiegandTwo ? DecodeWiegand(frame) : DecodeDigits(frame);
}

bool CCardDrivers::SaveTable(std::span<CCardDrivers* const, kReaders> readers) {
  CChecksumFile file(CStringEx(TableFilePath(kTableCardDrivers)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  const TableFileHeader header{kTableHeaderId, CardDriverFile::kBytes};
  bool written = file.Write(&header, sizeof header) == sizeof header;
  static const CardDriverFile kNone{};
  // The file has no slot numbers; a record's place alone tells its reader and slot, so a missing
  // reader must still fill its eight places. The records take 16 * 8 * 242 = 30,976 bytes.
  for (const CCardDrivers* drivers : readers)
    for (u32 slot = 0; slot < kSlots && written; ++slot)
      written = file.Write((drivers ? drivers->raw_[slot] : kNone).bytes, CardDriverFile::kBytes) == CardDriverFile::kBytes;
  // Closed before the results are combined, so that a failed write does not skip the call and a
  // failed close is reported too.
  const bool committed = file.Close();
  return written && committed;
}

bool CCardDrivers::LoadTable(std::span<CCardDrivers* const, kReaders> readers) {
  CChecksumFile file(CStringEx(TableFilePath(kTableCardDrivers)), CChecksumFile::kModeRead, false);
  if (!file.IsOpen()) return false;
  TableFileHeader header{};
  if (file.Read(&header, sizeof header) != sizeof header || header.id != kTableHeaderId ||
      header.length != CardDriverFile::kBytes)
    return false;
  // The trailer follows the data: a short file must not lend its sum as driver bytes.
  const u32 end = file.GetDataLength();
  for (u32 reader = 0; reader < kReaders; ++reader) {
    for (u8 slot = 0; slot < kSlots; ++slot) {
      CardDriverFile driver{};
      // Tested before the read, since bytes past the data length could otherwise complete the last
      // record.
      if (file.GetPosition() + CardDriverFile::kBytes > end ||
          file.Read(driver.bytes, CardDriverFile::kBytes) != CardDriverFile::kBytes) {
        platform::DebugPrintf("CCardDrivers::LoadTable reader %u slot %u: file ends\r\n", reader, unsigned(slot));
        return false;
      }
      u16 sum = 0;
      const bool valid = Validate(driver, &sum);
      if (!valid && sum != 0) {
        platform::DebugPrintf("CCardDrivers::LoadTable reader %u slot %u: invalid driver\r\n", reader, unsigned(slot));
        return false;
      }
      CCardDrivers* drivers = readers[reader];
      // Skipped only after reading and validating, which keeps the file position in step; a
      // damaged record fails the load even for a missing reader. Slots taken before a failure stay
      // loaded.
      if (!drivers) continue;
      // Stored directly and loaded without store, so that reading the table does not mark it as
      // changed.
      drivers->raw_[slot] = driver;
      if (valid) {
        drivers->LoadDriver(driver, slot, false);
      } else {
        // An empty record also removes what the slot held before, such as the default driver from
        // the constructor.
        drivers->kinds_[slot] = kKindEmpty;
        std::memset(drivers->tables_[2 * slot], 0, 2 * kTableBytes);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Compiling

void CCardDrivers::Compile(const CardDriverFile& driver, u8 slot) {
  u8* first = tables_[2 * slot];
  u8* second = tables_[2 * slot + 1];
  // Both tables start from zero: a driver with one source leaves the second unused, and the short
  // form relies on zeros in front of its parts.
  std::memset(first, 0, 2 * kTableBytes);
  const u8* d = driver.bytes;
  const u8 format = d[CardDriverFile::kFormat];

  auto wiegandTable = [](u8* table, const u8* source, bool longForm, u8 bits) {
    // Bit 7, then three fields of two bits, then bit 0. Options 0x13 give first parity 2 (even),
    // second parity 1 (odd) and a second try reversed, with no first-bit test.
    const u8 options = source[0];
    table[wiegand::kReverse] = options >> 7 & 1;
    table[wiegand::kFirstBit] = options >> 5 & 3;
    table[wiegand::kFirstParity] = options >> 3 & 3;
    table[wiegand::kSecondParity] = options >> 1 & 3;
    table[wiegand::kTryReversed] = options & 1;
    for (const wiegand::Part& part : wiegand::kParts) {
      const u32 count = longForm ? part.longBytes : part.shortBytes;
      // Parts are aligned to their end, so short and long forms decode alike. The 32 short number
      // positions land at 100..131, and the zeros at 68..99 end the list for Value; a 6-byte mask
      // lands at 45..50 and covers bits 1..48.
      std::memcpy(table + part.compiledEnd - count, source + (longForm ? part.longAt : part.shortAt), count);
    }
    table[wiegand::kBits] = bits;
  };
  auto digitTable = [](u8* table, const u8* source) {
    std::memcpy(table + digits::kFirstDate, source, 10);  // both dates, the counts and the adjusted place
    std::memcpy(table + digits::kFixedPositions, source + 10, digits::kListed);
    std::memcpy(table + digits::kFixedDigits, source + 20, digits::kListed);
    std::memcpy(table + digits::kSummed, source + 30, digits::kListed);
    std::memcpy(table + digits::kNumber, source + 40, digits::kListed);
    // Both groups in one copy, as they are adjacent in source and table.
    std::memcpy(table + digits::kFirstGroup, source + 50, 6);
    // Options 0x45 mean at least 5 digits, reversed frames refused and no separator handling.
    const u8 options = source[57];
    table[digits::kMinCount] = options & 63;
    table[digits::kRefuseReversed] = options >> 6 & 1;
    table[digits::kDropToSeparator] = options >> 7 & 1;
  };

  if (!(format & CardDriverFile::kFormatDigits)) {
    // A format byte of 0x1A is a 26-bit Wiegand driver; 63 cannot be a plain bit count, as it
    // selects the extended layout.
    const u8 bits = format & CardDriverFile::kFormatBitCount;
    if (bits != CardDriverFile::kFormatExtended) {
      kinds_[slot] = kKindWiegand;
      wiegandTable(first, d + CardDriverFile::kFirstSource, false, bits);
      if (d[CardDriverFile::kSecondPresent] < 128) {
        kinds_[slot] = kKindWiegandTwo;
        wiegandTable(second, d + CardDriverFile::kSecondSource, false, d[CardDriverFile::kSecondBits]);
      }
    } else {
      kinds_[slot] = kKindWiegand;
      wiegandTable(first, d + CardDriverFile::kExtendedSource, true, d[CardDriverFile::kExtendedBits]);
      // Other layouts leave this 0, so their check field is compared with a constant and cannot be
      // an expiry date.
      first[wiegand::kFieldKind] = d[CardDriverFile::kFieldKind];
    }
  } else {
    const bool portMode = format & CardDriverFile::kFormatDigitMode;
    kinds_[slot] = portMode ? 3 : 5;
    digitTable(first, d + CardDriverFile::kDigitFirstSource);
    if (d[CardDriverFile::kDigitSecondOptions] != 0) {
      kinds_[slot] = portMode ? 4 : 6;
      digitTable(second, d + CardDriverFile::kDigitSecondSource);
    }
  }
  // Set for the first table alone: a second digit source builds its number in the short form.
  first[wiegand::kLongNumber] = format >> 7 & 1;
}

bool CCardDrivers::AnyTableAcceptsReversed() const {
  // A maximum of 0 digits marks an empty or Wiegand table, whose zero refuse flag must not count
  // as consent.
  return std::any_of(std::begin(tables_), std::end(tables_),
                     [](const u8* table) { return table[digits::kMaxCount] != 0 && table[digits::kRefuseReversed] == 0; });
}

// ---------------------------------------------------------------------------------------
// Decoding

void CCardDrivers::Post(u16 code, u64 number) const {
  // The number travels as two halves, the low 32 bits first. Without a controller nothing is
  // posted, but the decoders still return the number.
  if (CController* controller = g_Controller)
    controller->PostControllerMessage(code, reader_, u32(number), u32(number >> 32));
}

u64 CCardDrivers::DecodeWiegand(std::span<const u8, kFrameBytes> frame) {
  CController* controller = g_Controller;
  const bool paired = controller && controller->GetControllerRecord().pairedReaderPorts != 0;
  // Each table is tried as received and, with paired ports, inverted before the next one gets its
  // turn, so slot order is priority.
  for (const u8* table : tables_) {
    if (table[wiegand::kBits] == 0) continue;
    Outcome outcome = DecodeWiegandTable(table, frame, false);
    // The expiry message is already posted. Stopping here keeps a later table from accepting the
    // same card.
    if (outcome.expired) return 0;
    if (outcome.number != 0) {
      Post(kMsgCardDecoded, outcome.number);
      return outcome.number;
    }
    if (!paired) continue;
    outcome = DecodeWiegandTable(table, frame, true);
    if (outcome.expired) return 0;
    if (outcome.number != 0) {
      Post(kMsgInvertedCard, outcome.number);
      return outcome.number;
    }
  }
  return 0;
}

CCardDrivers::Outcome CCardDrivers::DecodeWiegandTable(const u8* table, std::span<const u8, kFrameBytes> frame,
                                                       bool inverted) {
  const u8 code = frame[0];
  // The code is the bit count less 3: 23 stands for 26 bits. The match must be exact.
  const u32 n = u32(code) + 3;
  if (code == kNoWiegandData || n != table[wiegand::kBits]) return {};
  Bits bits;
  // 31 data bytes are copied, and the last byte of Bits stays 0 in the inverted case as well.
  for (u32 i = 0; i + 1 < kFrameBytes; ++i) bits.bytes[i] = inverted ? u8(~frame[i + 1]) : frame[i + 1];

  const bool reverseFirst = table[wiegand::kReverse] != 0;
  const bool tryReversed = table[wiegand::kTryReversed] != 0;
  const u8 firstParity = table[wiegand::kFirstParity];
  const u8 secondParity = table[wiegand::kSecondParity];
  bool reversed = false;
  if (reverseFirst) bits.Reverse(n);

  // The bit tested is the one at position n, after the fixed reversal if the driver asks for one.
  if (const u8 expected = table[wiegand::kFirstBit]; expected != 0 && bits.At(n) != (expected == 2 ? 0u : 1u)) {
    // A driver that reverses every frame gets no second try in the other direction.
    if (!tryReversed || reverseFirst) return {};
    if (firstParity != 0 && secondParity != 0) {
      // With equal parity kinds the end bit has to show the direction. If both end bits are the
      // same, reversing could not change the tested bit, so the frame is refused.
      if (firstParity != secondParity || bits.At(1) == bits.At(n)) return {};
      bits.Reverse(n);
      reversed = true;
    }
  }
  // Only the lowest bit of the setting matters: 1 wants an odd count of ones under the mask, 2 an
  // even one.
  if (firstParity != 0 && bits.Parity(table + wiegand::kFirstMask) != (firstParity & 1u)) {
    // Here differing parity kinds show the direction: a frame that fails is turned once and tested
    // again. One already turned by the first-bit test is not turned back.
    if (!tryReversed || reverseFirst || firstParity == secondParity || reversed) return {};
    bits.Reverse(n);
    reversed = true;
    if (bits.Parity(table + wiegand::kFirstMask) != (firstParity & 1u)) return {};
  }
  // Tested last, on the bits in their final direction.
  if (secondParity != 0 && bits.Parity(table + wiegand::kSecondMask) != (secondParity & 1u)) return {};

  const u64 number = bits.Value(table + wiegand::kNumberPositions);
  const u64 check = bits.Value(table + wiegand::kCheckPositions);
  // The list is read from its end, so a 0 in the last place means no check positions, and the
  // constant is then not compared.
  const bool listed = table[wiegand::kCheckPositions + wiegand::kPositions - 1] != 0;
  switch (table[wiegand::kFieldKind]) {
    case 0:
      if (listed && check != BigEndian(table + wiegand::kCheckConstant, 8)) return {};
      break;
    case 1: {
      const u32 date = u32(check);
      // The card must be dated after today: on 9 April 2031 a card with 20310409 has expired, one
      // with 20310410 has not. A value that is no date counts as expired.
      if (IsDriverDate(date) && date > DateNumber(platform::LocalTime())) break;
      Post(kMsgCardExpired, number);
      return {number, true};
    }
    default:
      break;
  }
  return {number, false};
}

u64 CCardDrivers::DecodeDigits(std::span<const u8, kFrameBytes> frame) {
  for (const u8* table : tables_) {
    if (const u64 number = DecodeDigitTable(table, frame); number != 0) {
      Post(kMsgCardDecoded, number);
      return number;
    }
  }
  return 0;
}

u64 CCardDrivers::DecodeDigitTable(const u8* table, std::span<const u8, kFrameBytes> frame) {
  const u8 code = frame[0];
  // Bit 7 refuses the frame outright; bit 6 marks a reversed one, which the table may refuse.
  const u32 coded = code & 63u;
  // Codes 0..2 carry no count at all.
  if (coded < 3 || (code & 0x80) || ((code & 0x40) && table[digits::kRefuseReversed])) return 0;
  const u32 count = coded - 3;
  if (count == digits::kNoCount || count < table[digits::kMinCount] || count > table[digits::kMaxCount]) return 0;

  // Positions past the digits, up to 255, read 0.
  u8 area[digits::kAreaDigits] = {};
  // The low nibble of each byte comes first.
  auto nibble = [&](u32 i) { return u8(frame[1 + i / 2] >> (i % 2 ? 4 : 0) & 0x0F); };
  u32 at = 0;
  while (at < digits::kFrameNibbles && nibble(at) != digits::kStart) ++at;
  if (at < digits::kFrameNibbles) {
    ++at;
    // One or two start nibbles are skipped. Without any, the area stays zero.
    if (at < digits::kFrameNibbles && nibble(at) == digits::kStart) ++at;
    for (u32 k = 0; k < count && at < digits::kFrameNibbles; ++k) area[k] = nibble(at++);
  }
  // Positions are 1-based; 0 means not used and reads as 0.
  auto digit = [&](u8 position) -> u32 { return position == 0 ? 0 : area[position - 1]; };

  // Done before any position is used, since positions then count from the digit after the
  // separator: 1 2 13 4 5 becomes 4 5.
  if (table[digits::kDropToSeparator]) {
    const u8* separator = std::find_if(area, area + digits::kAreaDigits, [](u8 d) { return d > 9; });
    if (separator != area + digits::kAreaDigits) {
      const u32 dropped = u32(separator - area) + 1;
      std::memmove(area, area + dropped, digits::kAreaDigits - dropped);
      std::memset(area + digits::kAreaDigits - dropped, 0, dropped);
    }
  }

  // The clock is read at most once per table and only if a date is tested, so both dates meet the
  // same month.
  std::optional<platform::SystemTime> now;
  auto yearMonth = [&](u32 field) {
    const u8* f = table + field;
    // Months counted through, so dates compare as plain numbers: April 2031 is 2031 * 12 + 4 =
    // 24,376.
    return (2000 + digit(f[3]) * 10 + digit(f[2])) * 12 + digit(f[1]) * 10 + digit(f[0]);
  };
  auto current = [&] {
    if (!now) now = platform::LocalTime();
    return u32(now->year) * 12 + now->month;
  };
  // A listed month-tens position switches a date test on. The first date must lie after the
  // current month; the second may also be the current month.
  if (table[digits::kFirstDate + 1] != 0 && yearMonth(digits::kFirstDate) <= current()) return 0;
  if (table[digits::kSecondDate + 1] != 0 && yearMonth(digits::kSecondDate) < current()) return 0;

  if (!AllZero(table + digits::kFixedPositions, digits::kListed)) {
    u64 read = 0, fixed = 0;
    for (u32 k = 0; k < digits::kListed; ++k) {
      read = read << 4 | digit(table[digits::kFixedPositions + k]);
      fixed = fixed << 4 | (table[digits::kFixedDigits + k] & 0x0F);
    }
    // An unused position reads as 0, so its fixed digit has to be 0 too.
    if (read != fixed) return 0;
  }

  if (!AllZero(table + digits::kSummed, digits::kListed)) {
    const u8 adjusted = table[digits::kAdjusted];
    // Also keeps the index below from falling under 0.
    if (adjusted == 0) return 0;
    u32 sum = 0;
    for (u32 k = 0; k < digits::kListed; ++k) sum += digit(table[digits::kSummed + k]);
    // A sum of 38 folds to 3 + 8 = 11 and then to 1. The result is added to the adjusted digit
    // without carry, and before the number is read, which may include that digit.
    const u32 folded = (sum / 10 + sum % 10) % 10;
    area[adjusted - 1] = u8((area[adjusted - 1] + folded) % 10);
  }

  u64 number = 0, power = 1;
  for (u32 k = 0; k < digits::kListed; ++k, power *= 10) number += digit(table[digits::kNumber + k]) * power;
  auto group = [&](u32 at3) {
    return digit(table[at3]) + 10 * digit(table[at3 + 1]) + 100 * digit(table[at3 + 2]);
  };
  // The short form puts the group above bit 23: group 12 with number 345 gives 12 * 16,777,216 +
  // 345 = 201,326,937. The long form appends decimal places: number 1 with groups 123 and 456
  // gives 4,561,230,000,000,001.
  if (table[digits::kLongNumber] == 0)
    number |= u64(group(digits::kFirstGroup)) << 24;
  else
    number += group(digits::kFirstGroup) * 10'000'000'000ull + group(digits::kSecondGroup) * 10'000'000'000'000ull;
  return number;
}
