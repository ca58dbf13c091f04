#pragma once
// What the driver and decoding tests build their cases from, written from the driver record's
// layout and the reader frame's bit order, and sharing nothing with the decoder: drivers
// made field by field, frames made from the bits in the order a reader sends them, and a
// controller on a test board whose postings a message log sees.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "access/CardDriverFile.h"
#include "access/CardDrivers.h"
#include "board/DefaultDrivers.h"
#include "core/Controller.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace cardtest {

using Frame = std::array<u8, CCardDrivers::kFrameBytes>;

// A Wiegand frame from its bits as received, first bit first ("1 0110 ..."; blanks are
// ignored): the last bit received is position 1, at bit 0 of byte 1.
inline Frame BitFrame(std::string_view received) {
  std::string bits;
  for (char c : received)
    if (c == '0' || c == '1') bits += c;
  Frame frame{};
  const size_t n = bits.size();
  frame[0] = u8(n - 3);
  for (size_t i = 0; i < n; ++i) {
    const size_t position = n - i;
    if (bits[i] == '1') frame[1 + (position - 1) / 8] |= u8(1u << ((position - 1) % 8));
  }
  return frame;
}

// The bits of value, most significant first, count of them.
inline std::string Bits(u64 value, int count) {
  std::string text;
  for (int i = count - 1; i >= 0; --i) text += (value >> i & 1) ? '1' : '0';
  return text;
}

inline char ParityBit(std::string_view bits, bool odd) {
  int ones = 0;
  for (char c : bits) ones += c == '1';
  return (ones % 2 == 1) != odd ? '1' : '0';
}

inline std::string Reversed(std::string text) { return std::string(text.rbegin(), text.rend()); }

inline std::string Inverted(std::string text) {
  for (char& c : text)
    if (c == '0' || c == '1') c = c == '0' ? '1' : '0';
  return text;
}

// A digit-stream frame: the length code, then one hex character per nibble, low nibble of
// each byte first.
inline Frame DigitFrame(u8 code, std::string_view nibbles) {
  Frame frame{};
  frame[0] = code;
  for (size_t i = 0; i < nibbles.size() && i < 62; ++i) {
    const char c = nibbles[i];
    const u8 value = u8(c <= '9' ? c - '0' : c - 'A' + 10);
    frame[1 + i / 2] |= u8(i % 2 ? value << 4 : value);
  }
  return frame;
}

// A parity mask of bytes most significant first whose last byte covers positions 1..8.
inline void PutMask(u8* at, u32 bytes, std::initializer_list<int> range) {
  const int from = *range.begin(), to = *(range.begin() + 1);
  for (int p = std::min(from, to); p <= std::max(from, to); ++p) at[bytes - 1 - (p - 1) / 8] |= u8(1u << ((p - 1) % 8));
}

// Positions most significant first into slots bytes, the last one least significant.
inline void PutPositions(u8* at, u32 slots, const std::vector<int>& positions) {
  for (size_t i = 0; i < positions.size(); ++i) at[slots - positions.size() + i] = u8(positions[i]);
}

inline std::vector<int> Range(int from, int to) {
  std::vector<int> out = {};
  for (int p = from; from >= to ? p >= to : p <= to; p += from >= to ? -1 : 1) out.push_back(p);
  return out;
}

// The sum and the signature: what makes a driver valid.
inline CardDriverFile Sealed(CardDriverFile d) {
  static const u8 signature[8] = {0x43, 0x44, 0x52, 0x56, 0x1A, 0x5A, 0x88, 0x01};
  std::memcpy(d.bytes + 3, signature, 8);
  u32 sum = 0;
  for (int i = 3; i <= 202; ++i) sum += d.bytes[i];
  d.bytes[1] = u8(sum);
  d.bytes[2] = u8(sum >> 8);
  return d;
}

inline void PutName(CardDriverFile& d, std::string_view name) {
  std::memset(d.bytes + 207, ' ', 35);
  std::memcpy(d.bytes + 207, name.data(), std::min<size_t>(name.size(), 35));
}

struct WiegandTable {
  u8 bits = 0;
  u8 options = 0;
  std::vector<int> firstParity = {};  // {from, to}, empty for none
  std::vector<int> secondParity = {};
  std::vector<int> number = {};  // most significant first
  std::vector<int> check = {};
  u64 checkValue = 0;
  u8 fieldKind = 0;  // long form only
};

// Standard layout: the first table's short form at 128, none at 53 (byte 202 = 0xFF).
inline CardDriverFile ShortDriver(const WiegandTable& t, std::string_view name = "test") {
  CardDriverFile d{};
  d.bytes[0] = t.bits;
  u8* s = d.bytes + 128;
  s[0] = t.options;
  if (!t.firstParity.empty()) PutMask(s + 1, 6, {t.firstParity[0], t.firstParity[1]});
  if (!t.secondParity.empty()) PutMask(s + 7, 6, {t.secondParity[0], t.secondParity[1]});
  PutPositions(s + 13, 32, t.number);
  PutPositions(s + 45, 16, t.check);
  s[61] = u8(t.checkValue >> 8);
  s[62] = u8(t.checkValue);
  d.bytes[202] = 0xFF;
  PutName(d, name);
  return Sealed(d);
}

// Extended layout: format 63, the bit count at 11, the long form at 13, the field kind at 183.
inline CardDriverFile LongDriver(const WiegandTable& t, std::string_view name = "long") {
  CardDriverFile d{};
  d.bytes[0] = 63;
  d.bytes[11] = t.bits;
  u8* s = d.bytes + 13;
  s[0] = t.options;
  if (!t.firstParity.empty()) PutMask(s + 1, 16, {t.firstParity[0], t.firstParity[1]});
  if (!t.secondParity.empty()) PutMask(s + 17, 16, {t.secondParity[0], t.secondParity[1]});
  PutPositions(s + 33, 64, t.number);
  PutPositions(s + 97, 64, t.check);
  for (int i = 0; i < 8; ++i) s[161 + i] = u8(t.checkValue >> (56 - 8 * i));
  d.bytes[183] = t.fieldKind;
  PutName(d, name);
  return Sealed(d);
}

struct DigitTable {
  u8 firstDate[4] = {};  // positions: month units, month tens, year units, year tens
  u8 secondDate[4] = {};
  u8 maxCount = 20;
  u8 adjusted = 0;
  std::vector<u8> fixedPositions = {};
  std::vector<u8> fixedDigits = {};
  std::vector<u8> summed = {};
  std::vector<u8> number = {};  // least significant first
  std::vector<u8> firstGroup = {};
  std::vector<u8> secondGroup = {};
  u8 minCount = 0;
  bool refuseReversed = false;
  bool dropToSeparator = false;
};

inline void PutDigitSource(u8* s, const DigitTable& t) {
  std::memcpy(s, t.firstDate, 4);
  std::memcpy(s + 4, t.secondDate, 4);
  s[8] = t.maxCount;
  s[9] = t.adjusted;
  auto put = [](u8* at, const std::vector<u8>& v) { std::copy(v.begin(), v.end(), at); };
  put(s + 10, t.fixedPositions);
  put(s + 20, t.fixedDigits);
  put(s + 30, t.summed);
  put(s + 40, t.number);
  put(s + 50, t.firstGroup);
  put(s + 53, t.secondGroup);
  s[57] = u8(t.minCount | (t.refuseReversed ? 0x40 : 0) | (t.dropToSeparator ? 0x80 : 0));
}

// format: 0x40 with 0x20 (kinds 3 and 4) or without (5 and 6), 0x80 for the 16-digit form.
inline CardDriverFile DigitDriver(u8 format, const DigitTable& first, const DigitTable* second = nullptr) {
  CardDriverFile d{};
  d.bytes[0] = format;
  PutDigitSource(d.bytes + 145, first);
  if (second) PutDigitSource(d.bytes + 87, *second);  // its options byte (144) marks it present
  PutName(d, "digits");
  return Sealed(d);
}

inline const board::DefaultDriver* DefaultFile(std::string_view name) {
  for (const board::DefaultDriver& driver : board::DefaultDrivers())
    if (name == driver.name) return &driver;
  return nullptr;
}

inline CardDriverFile DefaultDriver(std::string_view name) {
  CardDriverFile d{};
  const board::DefaultDriver* file = DefaultFile(name);
  if (file && file->bytes.size() == sizeof d.bytes) std::memcpy(d.bytes, file->bytes.data(), sizeof d.bytes);
  return d;
}

inline std::string FileBytes(const CardDriverFile& d) { return std::string(reinterpret_cast<const char*>(d.bytes), sizeof d.bytes); }

inline FakeOptions Quiet() {
  FakeOptions options;
  options.devices = false;
  options.boardSpeed = 0.1;  // the link's waits hold on a loaded machine
  return options;
}

// A controller on a test board with the default drivers in \Windows\, the board's clock at
// 2027-03-15 12:00, and a log of the messages posted.
class DriverBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const board::DefaultDriver& file : board::DefaultDrivers())
      harness_.Board().WriteHostFile(std::string("vol/Windows/") + file.name,
                                     std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    platform::SystemTime t{};
    t.year = 2027, t.month = 3, t.day = 15, t.hour = 12;
    ASSERT_TRUE(platform::SetLocalTime(t));
    log_.Clear();
  }

  // "5 1 789888 0" for each posting of the card codes (5, 6, 45) and of 32 for table 5.
  std::vector<std::string> Postings() const {
    std::vector<std::string> out;
    for (const ControllerMessage& m : log_.Messages())
      if (m.code == kMsgCardDecoded || m.code == kMsgCardExpired || m.code == kMsgInvertedCard ||
          (m.code == kMsgTableChanged && m.index == kTableCardDrivers))
        out.push_back(std::to_string(m.code) + " " + std::to_string(m.index) + " " + std::to_string(m.a) + " " +
                      std::to_string(m.b));
    return out;
  }

  void SetPairedPorts(bool on) {
    ControllerRecord record = harness_.Controller().GetControllerRecord();
    record.pairedReaderPorts = on ? 1 : 0;
    harness_.Controller().SetControllerRecord(record, false);
  }

  ControllerHarness harness_{Quiet()};
  MessageLog log_;
  CController::WorkLockGuard work_{harness_.Controller()};
};

}  // namespace cardtest
