// The host's configuration of doors, readers, relays, inputs and outputs (codes 43 to 47) on
// the program's real owners. The sweep sets one message bit at a time and compares the records
// with the field tables below, typed from the message layouts; the other tables check the
// rules, the stores with their table changes, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "core/TableFiles.h"
#include "hostlink/HostMessage.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "tests/hostlink/ConfigBench.h"
#include "tests/support/TestLink.h"

namespace {

constexpr u8 kFill = ConfigBench::kFill;
constexpr u8 kDoor = 3;

enum Target : u8 { kDoorRecord, kReader, kRelayRecord, kInputRecord, kOutputRecord };

// A carried field: bits [low, low + bits) of message byte `byte` on (bits 16 or 32: that many
// bits little-endian), into `width` bytes at `offset` of the target record.
struct Carried {
  u8 byte;
  u8 low;
  u8 bits;
  Target target;
  u16 offset;
  u8 width;
};

constexpr Carried B(u8 byte, u8 bit, Target t, u16 offset) { return {byte, bit, 1, t, offset, 1}; }
constexpr Carried N(u8 byte, u8 low, u8 bits, Target t, u16 offset, u8 width = 1) {
  return {byte, low, bits, t, offset, width};
}
constexpr Carried Y(u8 byte, Target t, u16 offset, u8 width = 1) { return {byte, 0, 8, t, offset, width}; }
constexpr Carried W(u8 byte, Target t, u16 offset) { return {byte, 0, 16, t, offset, 2}; }
constexpr Carried L(u8 byte, Target t, u16 offset) { return {byte, 0, 32, t, offset, 4}; }

constexpr Target D = kDoorRecord, R = kReader;

// Code 44, in the order of the door configuration's layout.
const std::vector<Carried> kDoorConfig = {
    B(3, 7, D, 0), B(3, 6, D, 1), B(3, 2, D, 2), B(3, 5, D, 28), B(3, 1, D, 32), B(3, 4, D, 52),
    B(3, 3, D, 647), B(3, 0, D, 788), Y(4, D, 3), Y(5, D, 53), Y(6, D, 54), Y(7, D, 34),
    W(8, D, 24), W(10, D, 26), Y(12, D, 648), Y(13, D, 649), Y(14, D, 650), Y(15, D, 651),
    N(16, 4, 2, R, 4), B(16, 1, R, 22), B(16, 0, R, 26), Y(17, R, 5), Y(19, R, 23), Y(18, R, 24, 2),
    B(20, 1, R, 7), B(20, 0, R, 8), B(20, 3, R, 11), B(20, 2, R, 12), B(20, 5, R, 15), B(20, 4, R, 16),
    B(20, 7, R, 19), B(20, 6, R, 20),
    Y(21, R, 6), Y(23, R, 10), Y(25, R, 14), Y(27, R, 18), Y(22, R, 9), Y(24, R, 13), Y(26, R, 17), Y(28, R, 21),
    B(29, 7, D, 55), B(29, 6, D, 59), B(29, 5, D, 60), B(29, 4, D, 61), B(29, 3, D, 65), B(29, 2, D, 66),
    B(29, 0, D, 5), Y(30, D, 56), Y(31, D, 57), Y(32, D, 62), Y(33, D, 63),
    B(34, 7, D, 7), B(34, 6, D, 8), B(34, 5, D, 6), B(34, 4, R, 3), B(34, 3, D, 4), B(34, 2, D, 35),
    N(34, 0, 2, D, 12, 4), Y(35, R, 1), Y(36, D, 16, 4), Y(37, D, 20, 4),
    B(38, 1, D, 46), B(38, 0, D, 47), N(38, 2, 4, D, 786), Y(39, D, 48), W(40, D, 50),
    B(64, 7, D, 768), B(64, 6, D, 771), B(64, 5, D, 757), B(64, 4, D, 716), B(64, 3, D, 717), B(64, 2, D, 750),
    Y(65, D, 718), B(67, 5, D, 751), B(67, 1, D, 770), B(67, 0, D, 769), W(69, D, 772), W(71, D, 774),
    B(73, 7, D, 755), B(73, 6, D, 754), B(73, 5, D, 752), B(73, 4, D, 732), B(73, 3, D, 745), B(73, 0, D, 740),
    Y(74, D, 742), Y(75, D, 734), Y(76, D, 744), Y(77, D, 746), Y(79, D, 735), Y(85, D, 739),
    B(80, 7, D, 753), B(80, 2, D, 756), B(80, 1, D, 736), B(80, 0, D, 748),
    Y(81, D, 738), Y(82, D, 747), Y(83, D, 749),
    B(90, 1, D, 720), B(90, 0, D, 721), B(90, 5, D, 724), B(90, 4, D, 725), B(90, 7, D, 728), B(90, 6, D, 729),
    Y(91, D, 722), Y(92, D, 726), Y(93, D, 730), B(94, 0, D, 37), B(94, 1, D, 42),
    W(96, D, 38), W(98, D, 40), W(100, D, 44), L(102, D, 760), L(106, D, 764), Y(110, D, 776),
    B(111, 0, D, 777), B(111, 1, D, 778), Y(112, D, 779), Y(113, D, 780), W(114, D, 782), W(116, D, 784),
    W(122, D, 30), Y(124, D, 33), Y(125, D, 58), Y(126, D, 64), Y(127, D, 36),
    // The door relay actions k at 67 + 4k: {mode, relay flag, group flag, number}.
    N(42, 6, 2, D, 67), B(42, 4, D, 68), B(42, 3, D, 69), Y(43, D, 70),      // 0
    N(44, 6, 2, D, 71), B(44, 4, D, 72), B(44, 3, D, 73), Y(45, D, 74),      // 1
    N(46, 6, 2, D, 75), B(46, 4, D, 76), B(46, 3, D, 77), Y(47, D, 78),      // 2
    N(54, 6, 2, D, 79), B(54, 4, D, 80), B(54, 3, D, 81), Y(55, D, 82),      // 3
    N(56, 6, 2, D, 83), B(56, 4, D, 84), B(56, 3, D, 85), Y(57, D, 86),      // 4
    N(58, 6, 2, D, 87), B(58, 4, D, 88), B(58, 3, D, 89), Y(59, D, 90),      // 5
    N(60, 6, 2, D, 91), B(60, 4, D, 92), B(60, 3, D, 93), Y(61, D, 94),      // 6
    N(50, 6, 2, D, 95), B(50, 4, D, 96), B(50, 3, D, 97), Y(51, D, 98),      // 7
    N(52, 6, 2, D, 99), B(52, 4, D, 100), B(52, 3, D, 101), Y(53, D, 102),   // 8
    N(62, 6, 2, D, 103), B(62, 4, D, 104), B(62, 3, D, 105), Y(63, D, 106),  // 9
    N(48, 6, 2, D, 107), B(48, 4, D, 108), B(48, 3, D, 109), Y(49, D, 110),  // 10
    B(94, 4, D, 112), B(94, 3, D, 113), Y(95, D, 114),                       // 11, no mode
    N(88, 6, 2, D, 115), B(88, 4, D, 116), B(88, 3, D, 117), Y(89, D, 118),  // 12
    B(64, 1, D, 120), B(64, 0, D, 121), Y(66, D, 122),                       // 13, no mode
    N(67, 6, 2, D, 123), B(67, 4, D, 124), B(67, 3, D, 125), Y(68, D, 126),  // 14
    B(73, 2, D, 128), B(73, 1, D, 129), Y(78, D, 130),                       // 15, no mode
    B(86, 1, D, 132), B(86, 0, D, 133), Y(87, D, 134),                       // 16, no mode
    B(80, 4, D, 136), B(80, 3, D, 137), Y(84, D, 138),                       // 17, no mode
    N(118, 6, 2, D, 139), B(118, 4, D, 140), B(118, 3, D, 141), Y(119, D, 142),  // 18
    N(120, 6, 2, D, 143), B(120, 4, D, 144), B(120, 3, D, 145), Y(121, D, 146),  // 19
};

const std::vector<Carried> kRelayConfig = {
    B(3, 7, kRelayRecord, 0), B(3, 6, kRelayRecord, 1), Y(4, kRelayRecord, 2), Y(5, kRelayRecord, 3),
    W(6, kRelayRecord, 4),
};

constexpr Target I = kInputRecord;
const std::vector<Carried> kInputConfig = {
    B(3, 7, I, 0), B(3, 6, I, 1), B(3, 5, I, 2), N(3, 0, 2, I, 3), W(4, I, 6), W(6, I, 8), Y(8, I, 10),
    B(9, 0, I, 11), B(9, 3, I, 12), B(9, 2, I, 13), B(9, 1, I, 14), Y(13, I, 16, 2),
    B(23, 2, I, 18), B(23, 1, I, 19), B(23, 0, I, 20), Y(24, I, 22, 2),
    B(23, 6, I, 24), B(23, 5, I, 25), B(23, 4, I, 26), Y(25, I, 28, 2),
    B(14, 4, I, 30), B(14, 3, I, 31), Y(15, I, 32, 2), N(14, 6, 2, I, 34, 2),
    B(9, 7, I, 36), B(9, 6, I, 37), Y(10, I, 38, 2), W(11, I, 40), B(9, 5, I, 42), B(9, 4, I, 43),
    Y(16, I, 44), Y(19, I, 45),
    B(17, 0, I, 46), B(17, 1, I, 47), B(17, 2, I, 48), B(17, 3, I, 49), B(17, 4, I, 50), B(17, 5, I, 51),
    B(17, 6, I, 52), B(17, 7, I, 53), B(18, 0, I, 54), B(18, 1, I, 55), B(18, 2, I, 56), B(18, 3, I, 57),
    B(18, 4, I, 58), B(18, 5, I, 59), B(18, 6, I, 60), B(18, 7, I, 61),
};

// The output's flags; its door links and mask bits have their own rules, swept below as such.
const std::vector<Carried> kOutputConfig = {B(5, 7, kOutputRecord, 0), B(5, 6, kOutputRecord, 1)};

using Records = std::array<std::vector<u8>, 5>;

// Work lock taken: the message zero-extended to its table length, as the split hands it on.
u8 Process(ConfigBench& bench, std::vector<u8> message) {
  message.resize(std::max<size_t>(message.size(), HostMessage::TableLength(message[0]) + 1u), 0);
  CController::WorkLockGuard work(bench.Controller());
  std::array<u8, CLinkFrame::kBufferBytes> answer{};
  CSerialLink* link = SerialLink(1);
  if (!link) ADD_FAILURE() << "no serial link 1";
  return link ? bench.Protocol().ProcessMessage(message.data(), HostBench::kAddress, answer, *link) : 0;
}

// The records a code's messages reach for index n.
Records Read(ConfigBench& bench, u16 n) {
  return {bench.DoorBytes(n), bench.ReaderBytes(n), bench.RelayBytes(n), bench.InputBytes(n), bench.OutputBytes(n)};
}

void Preset(ConfigBench& bench, u16 n) {
  bench.PresetDoor(n), bench.PresetReader(n), bench.PresetRelay(n), bench.PresetInput(n), bench.PresetOutput(n);
}

void Put(std::vector<u8>& record, u16 offset, u8 width, u64 value) {
  for (u8 i = 0; i < width; ++i) record[offset + i] = static_cast<u8>(value >> (8 * i));
}

// The value a field takes when only bit `bit` of message byte `byte` is set; false when the
// bit is not the field's.
bool ValueOf(const Carried& field, u8 byte, u8 bit, u64& value) {
  const u32 span = field.bits > 8 ? field.bits / 8u : 1u;
  if (byte < field.byte || byte >= field.byte + span) return false;
  const u32 position = (byte - field.byte) * 8u + bit;
  if (position < field.low || position >= u32(field.low) + field.bits) return false;
  value = u64(1) << (position - field.low);
  return true;
}

std::string Differences(const Records& actual, const Records& expected) {
  static const char* kNames[] = {"door", "reader", "relay", "input", "output"};
  std::ostringstream out;
  for (size_t t = 0; t < actual.size(); ++t) {
    if (actual[t].size() != expected[t].size()) {
      out << kNames[t] << " size " << actual[t].size() << "; ";
      continue;
    }
    for (size_t i = 0; i < actual[t].size(); ++i)
      if (actual[t][i] != expected[t][i])
        out << kNames[t] << "[" << i << "] " << unsigned(actual[t][i]) << " not " << unsigned(expected[t][i]) << "; ";
  }
  return out.str();
}

struct Sweep {
  const char* name;
  u8 code;
  u8 index;
  const std::vector<Carried>* fields;
  bool fromZero;  // the record is built whole, so every byte outside the fields is 0
  Target zeroed;  // that record, when fromZero
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

class HostConfigSweep : public ::testing::TestWithParam<Sweep> {};

// Every bit of every data byte alone: carried fields read 0 except the one set, a one-byte
// source clears its target's high bytes, the bytes no field names keep the preset (or read 0
// in a record built whole), and bits no field names change nothing.
TEST_P(HostConfigSweep, EachBitLandsInItsField) {
  const Sweep& sweep = GetParam();
  ConfigBench bench;
  const u8 length = HostMessage::TableLength(sweep.code);
  Preset(bench, sweep.index);
  Records baseline = Read(bench, sweep.index);
  ASSERT_FALSE(baseline[sweep.zeroed].empty());
  for (const Carried& field : *sweep.fields) ASSERT_FALSE(baseline[field.target].empty());
  if (sweep.fromZero) std::fill(baseline[sweep.zeroed].begin(), baseline[sweep.zeroed].end(), 0);
  for (const Carried& field : *sweep.fields) Put(baseline[field.target], field.offset, field.width, 0);
  if (sweep.code == 44) baseline[kReader][0] = 1, baseline[kReader][2] = 0;  // reader kind 0
  if (sweep.code == 46) baseline[kInputRecord][4] = 1;

  for (u8 byte = 3; byte <= length; ++byte) {
    for (u8 bit = 0; bit < 8; ++bit) {
      std::vector<u8> message(length + 1u, 0);
      message[0] = sweep.code, message[1] = length, message[2] = sweep.index;
      message[byte] = static_cast<u8>(1u << bit);
      Records expected = baseline;
      for (const Carried& field : *sweep.fields) {
        u64 value = 0;
        if (ValueOf(field, byte, bit, value)) Put(expected[field.target], field.offset, field.width, value);
      }
      if (sweep.code == 44 && byte == 16 && bit >= 6) {
        // Reader kinds 1 (a keypad alone) and 2 (a reader and a keypad).
        expected[kReader][0] = bit == 6 ? 0 : 1;
        expected[kReader][2] = 1;
      }
      if (sweep.code == 47) {
        if (byte == 3 || byte == 4) {
          if (message[byte] >= 1 && message[byte] <= 16) expected[kOutputRecord][1 + message[byte]] = 1;
        } else if (byte >= 6 && byte <= 20) {
          const u32 n = (byte - 6u) % 5u * 8u + bit;
          const u32 mask = (byte - 6u) / 5u;  // A, B, C
          if (mask == 0) expected[kOutputRecord][18 + n] = 1;
          if (mask == 1) expected[kOutputRecord][58 + n] = 2;
          if (mask == 2) expected[kOutputRecord][58 + n] = 1;
        }
      }
      Preset(bench, sweep.index);
      ASSERT_EQ(Process(bench, message), 1u) << "byte " << unsigned(byte) << " bit " << unsigned(bit);
      EXPECT_EQ(Differences(Read(bench, sweep.index), expected), "")
          << sweep.name << " byte " << unsigned(byte) << " bit " << unsigned(bit);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostConfig, HostConfigSweep,
                         ::testing::Values(Sweep{"door", 44, kDoor, &kDoorConfig, false, kDoorRecord},
                                           Sweep{"relay", 45, 1, &kRelayConfig, true, kRelayRecord},
                                           Sweep{"input", 46, 3, &kInputConfig, true, kInputRecord},
                                           Sweep{"output", 47, 20, &kOutputConfig, true, kOutputRecord}),
                         [](const auto& info) { return std::string(info.param.name); });

// A message of code for index with the bytes given from byte 3 on, the rest 0, at its table length.
std::vector<u8> Message(u8 code, u8 index, std::vector<std::pair<u8, u8>> bytes = {}) {
  std::vector<u8> message(HostMessage::TableLength(code) + 1u, 0);
  message[0] = code, message[1] = HostMessage::TableLength(code), message[2] = index;
  for (const auto& [at, value] : bytes) message[at] = value;
  return message;
}

std::vector<u8> AllSet(u8 code, u8 index) {
  std::vector<u8> message = Message(code, index);
  std::fill(message.begin() + 3, message.end(), 0xFF);
  return message;
}

u32 U32At(const std::vector<u8>& record, u16 offset) {
  return record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 | u32(record[offset + 3]) << 24;
}

struct ReaderKindRow {
  u8 kind;
  u8 reader;
  u8 keypad;
};

// The reader kind in byte 16 bits 6-7 decides which halves of the reader are present.
TEST(HostConfigDoorRules, ReaderKindSetsTheReaderAndKeypad) {
  static constexpr ReaderKindRow kRows[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {3, 1, 0}};
  ConfigBench bench;
  for (const ReaderKindRow& row : kRows) {
    bench.PresetReader(kDoor), bench.PresetDoor(kDoor);
    ASSERT_EQ(Process(bench, Message(44, kDoor, {{16, u8(row.kind << 6)}})), 1u);
    const std::vector<u8> reader = bench.ReaderBytes(kDoor);
    EXPECT_EQ(reader[0], row.reader) << "kind " << unsigned(row.kind);
    EXPECT_EQ(reader[2], row.keypad) << "kind " << unsigned(row.kind);
  }
}

struct PanelRow {
  u32 number;
  u32 mask;
  u32 storedNumber;
  u32 storedMask;
};

// The panel area number and mask exclude each other.
TEST(HostConfigDoorRules, PanelAreaNumberAndMaskExcludeEachOther) {
  static constexpr PanelRow kRows[] = {
      {0, 0x00F0000F, 0, 0x00F0000F}, {0x01020304, 0, 0x01020304, 0}, {5, 6, 0, 0}, {0, 0, 0, 0}};
  ConfigBench bench;
  for (const PanelRow& row : kRows) {
    bench.PresetDoor(kDoor);
    std::vector<std::pair<u8, u8>> bytes;
    for (u8 i = 0; i < 4; ++i) {
      bytes.push_back({u8(102 + i), u8(row.number >> (8 * i))});
      bytes.push_back({u8(106 + i), u8(row.mask >> (8 * i))});
    }
    ASSERT_EQ(Process(bench, Message(44, kDoor, bytes)), 1u);
    const std::vector<u8> door = bench.DoorBytes(kDoor);
    EXPECT_EQ(U32At(door, 760), row.storedNumber) << row.number << "/" << row.mask;
    EXPECT_EQ(U32At(door, 764), row.storedMask) << row.number << "/" << row.mask;
  }
}

// An all-set message leaves what it does not carry: the level and floor-group tables, the host
// block, the modes of the relay actions without one, byte 787, the unused bytes and reader byte 27.
TEST(HostConfigDoorRules, FullMessageKeepsWhatItDoesNotCarry) {
  ConfigBench bench;
  bench.PresetDoor(kDoor), bench.PresetReader(kDoor);
  ASSERT_EQ(Process(bench, AllSet(44, kDoor)), 1u);
  const std::vector<u8> door = bench.DoorBytes(kDoor), reader = bench.ReaderBytes(kDoor);
  std::vector<u16> kept = {787, 9, 10, 11};
  for (u16 offset = 147; offset < 647; ++offset) kept.push_back(offset);
  for (u16 offset = 652; offset < 716; ++offset) kept.push_back(offset);
  for (u16 entry : {11, 13, 15, 16, 17}) kept.push_back(u16(67 + 4 * entry));
  for (u16 offset : kept) EXPECT_EQ(door[offset], kFill) << "door byte " << offset;
  EXPECT_EQ(reader[27], kFill);
  // Both panel values set: neither is stored.
  EXPECT_EQ(U32At(door, 760), 0u);
  EXPECT_EQ(U32At(door, 764), 0u);
  // A full entry takes its mode.
  EXPECT_EQ(door[67], 3);
}

TEST(HostConfigInputRules, DeviceWordIsOneWhateverTheMessageHolds) {
  ConfigBench bench;
  bench.PresetInput(3);
  ASSERT_EQ(Process(bench, AllSet(46, 3)), 1u);
  const std::vector<u8> input = bench.InputBytes(3);
  EXPECT_EQ(input[4], 1);
  EXPECT_EQ(input[5], 0);
}

struct OutputDoorRow {
  u8 first;
  u8 second;
  std::vector<u8> linked;  // door indexes
};

TEST(HostConfigOutputRules, DoorBytesLinkDoorsOneToSixteen) {
  const std::vector<OutputDoorRow> rows = {{0, 0, {}}, {17, 200, {}}, {3, 3, {2}}, {1, 16, {0, 15}}};
  ConfigBench bench;
  for (const OutputDoorRow& row : rows) {
    ASSERT_EQ(Process(bench, Message(47, 20, {{3, row.first}, {4, row.second}})), 1u);
    const std::vector<u8> output = bench.OutputBytes(20);
    std::vector<u8> linked;
    for (u8 d = 0; d < 16; ++d) {
      if (output[2 + d] == 1) linked.push_back(d);
      EXPECT_LE(output[2 + d], 1);
    }
    EXPECT_EQ(linked, row.linked) << unsigned(row.first) << ", " << unsigned(row.second);
  }
}

// The owners store, apply and post their table changes, in the order the frame reached them.
struct StoreRow {
  const char* name;
  std::vector<u8> message;
  std::vector<u16> tables;
};

TEST(HostConfigStores, EachCodePostsItsTableChanges) {
  const std::vector<StoreRow> rows = {
      {"door block", Message(43, kDoor, {{3, 1}}), {18}},
      {"door", Message(44, kDoor, {{3, 0x80}}), {6, 7}},
      {"relay", Message(45, 1, {{3, 0x80}}), {10}},
      {"input", Message(46, 3, {{3, 0x80}}), {8}},
      {"output", Message(47, 0, {{5, 0x80}}), {9}},
  };
  ConfigBench bench;
  for (const StoreRow& row : rows) {
    bench.AwaitIdle();
    bench.Messages().Clear();
    EXPECT_EQ(bench.Send(row.message), "06") << row.name;
    EXPECT_EQ(bench.TableChanges(), row.tables) << row.name;
  }
}

TEST(HostConfigStores, DoorBlockReplacesOnlyTheHostBlock) {
  ConfigBench bench;
  bench.PresetDoor(kDoor);
  std::vector<u8> expected = bench.DoorBytes(kDoor);
  std::vector<u8> message = Message(43, kDoor);
  for (u8 i = 0; i < 64; ++i) message[3 + i] = expected[652 + i] = u8(i + 1);
  const size_t outputs = bench.Rig().Sim().Icm().OutputHistory().size();
  const size_t relays = bench.Rig().Sim().Icm().RelayHistory().size();
  bench.AwaitIdle();
  bench.Messages().Clear();
  EXPECT_EQ(bench.Send(message), "06");
  bench.AwaitIdle();
  EXPECT_EQ(bench.DoorBytes(kDoor), expected);
  // Not applied: only its table change, and no request to the ICM.
  const std::vector<ControllerMessage> posted = bench.Messages().Messages();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kMsgTableChanged);
  EXPECT_EQ(posted[0].index, kTableDoorHostBlocks);
  EXPECT_EQ(bench.Rig().Sim().Icm().OutputHistory().size(), outputs);
  EXPECT_EQ(bench.Rig().Sim().Icm().RelayHistory().size(), relays);
}

// Bounded: a device model's state, which the microcontroller's and the ICM's threads set.
template <typename Predicate>
bool WaitFor(Predicate holds) {
  for (int i = 0; i < 4000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return holds();
}

// An enabled, inverted relay is driven on at once when its configuration is applied.
TEST(HostConfigStores, InvertedRelayIsDrivenOnAtOnce) {
  ConfigBench bench;
  EXPECT_EQ(bench.Send(Message(45, 1, {{3, 0xC0}})), "06");
  EXPECT_TRUE(WaitFor([&] { return bench.Rig().Sim().Icm().Relays()[1] == board::SimIcm::kRelayOn; }))
      << "on-board relay 2";
}

// The door configuration applies the reader first (a keypad made by kind 2) and then the door,
// whose lock output is driven again.
TEST(HostConfigStores, DoorConfigurationAppliesReaderAndDoor) {
  ConfigBench bench;
  const size_t requests = bench.Rig().Sim().Icm().OutputHistory().size();
  {
    CController::WorkLockGuard work(bench.Controller());
    ASSERT_NE(Reader(kDoor), nullptr);
    EXPECT_EQ(Reader(kDoor)->Keypad(), nullptr);
  }
  EXPECT_EQ(bench.Send(Message(44, kDoor, {{3, 0x80}, {16, 2 << 6}, {96, 5}})), "06");
  {
    CController::WorkLockGuard work(bench.Controller());
    ASSERT_NE(Reader(kDoor), nullptr);
    EXPECT_NE(Reader(kDoor)->Keypad(), nullptr);
  }
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<std::string> history = bench.Rig().Sim().Icm().OutputHistory();
    for (size_t i = requests; i < history.size(); ++i)
      if (history[i].find(" 4 ") != std::string::npos) return true;
    return false;
  })) << "lock output 4";
}

// The input's settings reach the microcontroller (command 9: input, flags with the device bit,
// response and restore times high byte first).
TEST(HostConfigStores, InputConfigurationReachesTheMicrocontroller) {
  ConfigBench bench;
  EXPECT_EQ(bench.Send(Message(46, 3, {{3, 0x80}, {4, 0x02}, {5, 0x01}, {6, 0x04}, {7, 0x03}})), "06");
  const std::array<u8, 6> expected = {3, 0x90, 0x01, 0x02, 0x03, 0x04};
  EXPECT_TRUE(WaitFor([&] { return bench.Rig().Sim().Mcu().InputSettings()[3] == expected; }));
}

// Output 0's enabled flag is its first channel flag.
TEST(HostConfigStores, OutputConfigurationSetsTheChannelFlags) {
  ConfigBench bench;
  EXPECT_EQ(bench.Send(Message(47, 0, {{5, 0x80}})), "06");
  EXPECT_TRUE(WaitFor([&] { return bench.Rig().Sim().Mcu().Channels()[0].first; }));
}

struct RefusalRow {
  const char* name;
  std::vector<u8> messages;
  const char* reason;  // of the refusal line; null when the frame layer refuses before any handler
};

// A refused message is answered 5 and changes no record and posts no table change; the
// messages before it in the frame stay done.
TEST(HostConfigRefusals, RefusedMessagesChangeNothing) {
  std::vector<RefusalRow> rows = {
      {"door block, door 16", Message(43, 16), "index"},
      {"output 64", Message(47, 64), "index"},
      {"output 255", Message(47, 255), "index"},
  };
  for (u8 code = 43; code <= 47; ++code) {
    rows.push_back({"no index", {code, 0}, "length"});
    rows.push_back({"L 1", {code, 1, 0}, "length"});
  }
  rows.push_back({"L 255", {45, 255, 1, 0x80, 0, 0, 7, 0}, nullptr});
  rows.push_back({"L past the frame's end", {45, 7, 1, 0x80, 0, 0}, nullptr});
  ConfigBench bench;
  for (u16 n : {0, 1, 16 - 1}) Preset(bench, n);
  for (const RefusalRow& row : rows) {
    bench.AwaitIdle();
    const Records before0 = Read(bench, 0), before1 = Read(bench, 1);
    bench.Messages().Clear();
    bench.Rig().Board().ClearRecords();
    EXPECT_EQ(bench.Send(row.messages), "05") << row.name << " code " << unsigned(row.messages[0]);
    bench.AwaitIdle();
    if (row.reason) {
      const std::string line = "CCorvantisProtocol::ProcessMessage code " + std::to_string(row.messages[0]) +
                               " sub 0 refused: " + row.reason;
      EXPECT_TRUE(bench.Rig().Board().HasDebugLine(line)) << line;
    }
    EXPECT_EQ(Differences(Read(bench, 0), before0), "") << row.name;
    EXPECT_EQ(Differences(Read(bench, 1), before1), "") << row.name;
    EXPECT_TRUE(bench.TableChanges().empty()) << row.name;
  }
}

TEST(HostConfigRefusals, EmptiedSlotsRefuseTheDoorConfiguration) {
  for (const ConfigBench::Slots slots : {ConfigBench::Slots{5, ConfigBench::kNone, 1}, ConfigBench::Slots{ConfigBench::kNone, 5, 1}}) {
    ConfigBench bench(slots);
    bench.PresetDoor(5), bench.PresetReader(5);
    const Records before = Read(bench, 5);
    bench.Messages().Clear();
    bench.Rig().Board().ClearRecords();
    EXPECT_EQ(bench.Send(Message(44, 5, {{3, 0x80}, {17, 9}})), "05");
    EXPECT_TRUE(bench.Rig().Board().HasDebugLine("CCorvantisProtocol::ProcessMessage code 44 sub 0 refused: object"));
    EXPECT_EQ(Differences(Read(bench, 5), before), "");
    EXPECT_TRUE(bench.TableChanges().empty());
  }
}

// The frame stops at the refused message: relay 2 is stored, relay 3 is not.
TEST(HostConfigRefusals, FrameStopsAtTheRefusedMessage) {
  ConfigBench bench;
  bench.PresetRelay(2), bench.PresetRelay(3);
  const std::vector<u8> relay3 = bench.RelayBytes(3);
  std::vector<u8> frame = Message(45, 2, {{3, 0x80}, {6, 7}});
  for (const auto& part : {Message(47, 64), Message(45, 3, {{3, 0x80}})}) frame.insert(frame.end(), part.begin(), part.end());
  EXPECT_EQ(bench.Send(frame), "05");
  EXPECT_EQ(bench.RelayBytes(2), (std::vector<u8>{1, 0, 0, 0, 7, 0}));
  EXPECT_EQ(bench.RelayBytes(3), relay3);
}

TEST(HostConfigAccepted, HighIndexBitsAndZeroRelays) {
  ConfigBench bench;
  bench.PresetDoor(3), bench.PresetRelay(7);
  EXPECT_EQ(bench.Send(Message(44, 0x13, {{3, 0x80}})), "06");
  EXPECT_EQ(bench.DoorBytes(3)[0], 1);
  EXPECT_EQ(bench.Send({45, 2, 7}), "06");
  EXPECT_EQ(bench.RelayBytes(7), std::vector<u8>(6, 0));
}

// The bench itself: the fill through the setters, the adopted link's mode, the emptied slots.
TEST(HostConfigBench, PresetsModeAndEmptiedSlots) {
  ConfigBench bench(ConfigBench::Slots{6, 7, 1});
  bench.PresetController(), bench.PresetRelay(2);
  const std::vector<u8> controller = bench.ControllerBytes();
  EXPECT_EQ(controller[0], kFill);
  EXPECT_EQ(controller[212], HostBench::kAddress);
  EXPECT_EQ(bench.RelayBytes(2), std::vector<u8>(6, kFill));
  bench.SetCommMode(1);
  {
    CController::WorkLockGuard work(bench.Controller());
    EXPECT_EQ(bench.Controller().GetCommMode(), 1);
    EXPECT_EQ(Door(6), nullptr);
    EXPECT_NE(Reader(6), nullptr);
    EXPECT_NE(Door(7), nullptr);
    EXPECT_EQ(Reader(7), nullptr);
  }
  bench.SetStatusBits(0x400000);
  EXPECT_NE(bench.Controller().StatusLow() & 0x400000, 0u);
}

TEST(HostConfigBench, ModeTwoOpensBothSerialLinks) {
  ConfigBench bench(ConfigBench::Slots{ConfigBench::kNone, ConfigBench::kNone, 2});
  EXPECT_NE(SerialLink(1), nullptr);
  EXPECT_NE(SerialLink(3), nullptr);
  bench.SetCommMode(3);
  CController::WorkLockGuard work(bench.Controller());
  EXPECT_EQ(bench.Controller().GetCommMode(), 2);
}

struct GoldenRow {
  const char* file;
  u8 code;
  u8 index;
  Target target;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// All data bits set, on records preset to the fill: every field, rule and kept byte at once.
TEST(HostConfigGolden, AllBitsSetGiveTheGoldenRecords) {
  static constexpr GoldenRow kRows[] = {
      {"HostConfig-44-door.bin", 44, kDoor, kDoorRecord}, {"HostConfig-44-reader.bin", 44, kDoor, kReader},
      {"HostConfig-45-relay.bin", 45, 1, kRelayRecord},   {"HostConfig-46-input.bin", 46, 3, kInputRecord},
      {"HostConfig-47-output.bin", 47, 20, kOutputRecord},
  };
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "data";
  for (const GoldenRow& row : kRows) {
    ConfigBench bench;
    Preset(bench, row.index);
    ASSERT_EQ(Process(bench, AllSet(row.code, row.index)), 1u) << row.file;
    const std::vector<u8> record = Read(bench, row.index)[row.target];
    const std::string golden = ReadFile(data / row.file);
    EXPECT_EQ(Hex(record), Hex(std::span(reinterpret_cast<const u8*>(golden.data()), golden.size()))) << row.file;
  }
}

}  // namespace
