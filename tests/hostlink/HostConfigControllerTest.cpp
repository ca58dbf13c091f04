// Codes 41 and 42 over the serial line: every message bit against a table of the record's
// fields typed here, the rules that are not plain fields, the factory-reset rule, the host
// link's time-outs and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "tests/hostlink/ConfigBench.h"

namespace {

// Sends configuration messages 41 and 42 to a real controller on a bench and compares what was
// stored with expectations worked out independently from field tables. A test presets the record
// and the port-1 link to a known fill, takes a snapshot, builds a message, sends it, waits for the
// controller to go idle, then compares record bytes, link bytes and posted messages. The preset
// has to come before the snapshot, because bytes no table names are expected to keep their earlier
// values. ConfigTarget owns the bench and does the presetting and reading; the Carried tables and
// RuleRow lists hold the expectations.
constexpr u8 kFill = ConfigBench::kFill;
constexpr u32 kRecordBytes = sizeof(ControllerRecord);
constexpr u8 kReportCode = 41;
// The length byte counts itself but not the code: 1 + 40 entries of 5 bytes = 201, so the last
// data byte has index 201.
constexpr u8 kReportLength = 201;
constexpr u8 kControllerCode = 42;
// The last byte the field table names is 117, so the sweep up to 131 also proves that the trailing
// bytes reach no field.
constexpr u8 kControllerLength = 131;
// Table numbers appear as the index of a kMsgTableChanged message; Posted() returns them as the
// second half of its pairs.
constexpr u16 kControllerTable = 1;
constexpr u16 kLink1Table = 2;

using Record = std::array<u8, kRecordBytes>;
using Settings = std::array<u8, sizeof(SerialSettings)>;

// A record field fed by one message byte: (byte & mask), shifted down to bit 0, then up by
// shift, is the little-endian value of width bytes at offset.
struct Carried {
  // Index into the whole message, with the code at 0 and the length at 1, so data fields start at
  // 2.
  u8 byte;
  u8 mask;
  // Needs 16 bits, since the controller record's fields reach beyond offset 255 (the highest here
  // is 518).
  u16 offset;
  u8 width;
  // Nonzero where several message bytes build one wider value. For {4, 0xFF, 228, 4, 8}, bit 0 of
  // byte 4 adds 0x100 to the u32 at 228, which sets record byte 229 to 1.
  u8 shift;
};

// Entry i takes message bytes 2 + 5i to 6 + 5i and fills record bytes 11 + 5i to 15 + 5i in the
// order of kOrder. For i = 39 the first byte, 197, goes to 15 + 195 = 210; the 40 entries together
// cover offsets 11 to 210 without a gap.
std::vector<Carried> ReportFields() {
  static constexpr u8 kOrder[] = {15, 14, 11, 12, 13};
  std::vector<Carried> fields;
  for (u8 i = 0; i < 40; ++i)
    for (u8 j = 0; j < 5; ++j)
      fields.push_back({static_cast<u8>(2 + 5 * i + j), 0xFF, static_cast<u16>(kOrder[j] + 5 * i), 1, 0});
  return fields;
}

// Several entries may name the same message byte with separate masks, as byte 2 does six times. A
// width of 2 with a single source byte means the high byte is expected to become 0. Bytes 21 to 23
// are left out because they go to the link's settings, in kTimeoutFields.
std::vector<Carried> ControllerFields() {
  std::vector<Carried> fields = {
      {2, 0x80, 211, 1, 0},  {2, 0x60, 213, 1, 0},  {2, 0x18, 233, 1, 0},  {2, 0x04, 223, 1, 0},
      {2, 0x02, 222, 1, 0},  {2, 0x01, 221, 1, 0},  {3, 0xFF, 228, 4, 0},  {4, 0xFF, 228, 4, 8},
      {5, 0xFF, 228, 4, 16}, {6, 0xFF, 228, 4, 24}, {7, 0xFF, 232, 1, 0},  {8, 0xFF, 224, 1, 0},
      {9, 0xFF, 0, 1, 0},    {10, 0xFF, 2, 2, 0},   {11, 0xFF, 4, 2, 0},   {12, 0xFF, 9, 1, 0},
      {13, 0xFF, 10, 1, 0},  {14, 0xFF, 7, 1, 0},   {15, 0xFF, 8, 1, 0},   {16, 0xFF, 6, 1, 0},
      {17, 0xFF, 499, 1, 0}, {18, 0xFF, 498, 1, 0}, {19, 0xFF, 501, 1, 0}, {20, 0xFF, 500, 1, 0},
      {24, 0xFF, 215, 1, 0}, {25, 0xFF, 345, 1, 0}, {26, 0xFF, 344, 1, 0}, {37, 0x20, 392, 1, 0},
      {111, 0xFF, 218, 2, 0}, {112, 0xFF, 218, 2, 8}, {113, 0x01, 220, 1, 0}, {113, 0x02, 504, 1, 0},
      {113, 0x3C, 506, 1, 0}, {113, 0x40, 516, 1, 0}, {114, 0x0F, 502, 1, 0}, {114, 0xF0, 503, 1, 0},
      {115, 0xFF, 505, 1, 0}, {116, 0xFF, 517, 1, 0}, {117, 0x01, 518, 1, 0},
  };
  // The condition entries, in the host's order of the conditions.
  static constexpr u16 kGroups[] = {386, 394, 402, 362, 354, 410, 346, 418, 378, 370};
  // Entry i uses message bytes 27 + 2i and 28 + 2i. Byte 37 belongs to entry 5 (group 410), but
  // its bit 5 lies outside these masks and goes to 392, inside group 386, through the separate row
  // above.
  for (u8 i = 0; i < 10; ++i) {
    const u8 byte = static_cast<u8>(27 + 2 * i);
    const u16 g = kGroups[i];
    fields.push_back({byte, 0xC0, g, 1, 0});
    fields.push_back({byte, 0x10, static_cast<u16>(g + 1), 1, 0});
    fields.push_back({byte, 0x08, static_cast<u16>(g + 2), 1, 0});
    // Offset g + 3 is named by no field, so the comparison requires it to keep the preset.
    fields.push_back({static_cast<u8>(byte + 1), 0xFF, static_cast<u16>(g + 4), 2, 0});
  }
  // Area k reads seven message bytes from 7k + 40 and writes to two separate places in the record:
  // a 12-byte stride from 236 + 12k and an 8-byte stride from 426 + 8k. Area 1 starts at message
  // byte 47 and fills from 248 and 434; area 8 starts at 96 and fills from 332 and 490.
  for (u16 k = 1; k <= 8; ++k) {
    const u8 at = static_cast<u8>(7 * k + 40);
    fields.push_back({at, 0xFF, static_cast<u16>(236 + 12 * k), 1, 0});
    fields.push_back({static_cast<u8>(at + 1), 0xC0, static_cast<u16>(426 + 8 * k), 1, 0});
    fields.push_back({static_cast<u8>(at + 1), 0x10, static_cast<u16>(427 + 8 * k), 1, 0});
    fields.push_back({static_cast<u8>(at + 1), 0x08, static_cast<u16>(428 + 8 * k), 1, 0});
    fields.push_back({static_cast<u8>(at + 1), 0x04, static_cast<u16>(244 + 12 * k), 1, 0});
    fields.push_back({static_cast<u8>(at + 2), 0xFF, static_cast<u16>(430 + 8 * k), 2, 0});
    // Four message bytes make one little-endian u32, so byte n supplies bits 8n to 8n + 7.
    for (u8 n = 0; n < 4; ++n)
      fields.push_back({static_cast<u8>(at + 3 + n), 0xFF, static_cast<u16>(240 + 12 * k), 4, static_cast<u8>(8 * n)});
  }
  return fields;
}

// The link's three time-outs, as offsets into its SerialSettings.
const std::vector<Carried> kTimeoutFields = {{21, 0xFF, 2, 2, 0}, {22, 0xFF, 4, 2, 0}, {23, 0xFF, 6, 2, 0}};

void Put(u8* at, u8 width, u32 value) {
  // The low byte is stored first whatever the byte order of the machine running the test.
  for (u8 n = 0; n < width; ++n) at[n] = static_cast<u8>(value >> 8 * n);
}

// What the bytes become when the message carries only bit of byte: every carried field 0,
// the one the bit feeds its value.
template <size_t N>
std::array<u8, N> Expected(std::array<u8, N> bytes, const std::vector<Carried>& fields, u8 byte, u8 bit) {
  // All clearing has to finish before any value is set. Four entries share the u32 at 228, so
  // clearing and setting in one loop would let a later entry wipe what an earlier one had just
  // stored.
  for (const Carried& field : fields) std::memset(&bytes[field.offset], 0, field.width);
  for (const Carried& field : fields) {
    // Data bytes start at 2, so passing byte 0 matches no entry and returns the record with its
    // carried fields cleared; RuleRecord relies on that.
    if (field.byte != byte || !(field.mask >> bit & 1)) continue;
    // The search for the mask's lowest bit ends because the test above has shown that the mask has
    // at least one bit set.
    u8 low = 0;
    while (!(field.mask >> low & 1)) ++low;
    u32 value = 0;
    for (u8 n = 0; n < field.width; ++n) value |= u32{bytes[field.offset + n]} << 8 * n;
    // For byte 2 bit 6 with mask 0x60, low is 5, so the field at 213 becomes 1 << 1 = 2. For byte
    // 4 bit 3 with shift 8, the u32 at 228 becomes 0x800.
    value |= u32{1} << (bit - low + field.shift);
    Put(&bytes[field.offset], field.width, value);
  }
  return bytes;
}

// The buffer is one byte longer than the length value, because that value leaves out the code.
// With the default byte 0 the guard below keeps the code and length intact and the message carries
// zeros.
std::vector<u8> Message(u8 code, u8 length, u8 byte = 0, u8 value = 0) {
  std::vector<u8> message(length + 1u, 0);
  message[0] = code;
  message[1] = length;
  if (byte >= 2) message[byte] = value;
  return message;
}

// ConfigBench with the host's first report taken (mode 1) and the port-1 link's time-outs and
// spare filled too.
class ConfigTarget {
 public:
  // The two kNone slots leave no door or reader emptied. Modes other than kCommSerial1 return
  // before the first report is taken, so tests in those modes call ProcessMessage themselves.
  explicit ConfigTarget(u8 commMode = kCommSerial1) : bench_(ConfigBench::Slots{ConfigBench::kNone, ConfigBench::kNone, commMode}) {
    // In mode 2 port 1 passes frames on to the port-3 line: the tests there call the handler.
    if (commMode != kCommSerial1) return;
    bench_.TakeFirstReport();
    bench_.Sync();
  }

  ConfigBench& Bench() { return bench_; }

  // The record all kFill but the loop address and the mode, the link's time-outs and spare
  // kFill; status bit 0x400000 set, or both reset-blocking bits clear; no message seen.
  void Preset(bool defaultsLoaded = true) {
    bench_.PresetController();
    {
      CController::WorkLockGuard work(bench_.Controller());
      SerialSettings settings = SerialLink(1)->GetSettings();
      // Byte 0 is skipped so that the link keeps its own rate while the bytes after it get the
      // fill.
      std::memset(reinterpret_cast<u8*>(&settings) + 1, kFill, sizeof(settings) - 1);
      SerialLink(1)->SetSettings(settings, false);
      // The sweeps change the decision mode and PIN length away from the fill, which would ask for
      // a factory reset with both status bits clear. Setting this bit by default keeps those
      // messages plain stores; a test that passes false must take care of mode and PIN length
      // itself.
      if (defaultsLoaded) {
        bench_.Controller().SetStatusBits(kStatusDefaultsLoaded);
      } else {
        bench_.Controller().ClearStatusBits(kStatusDefaultsLoaded | kStatusNetworkFactory);
      }
    }
    // Waiting before clearing lets messages caused by the preset arrive first, so that they are
    // discarded and not counted as the tested message's posts.
    bench_.AwaitIdle();
    bench_.Messages().Clear();
  }

  // The copy is not bounded and the array starts uninitialised, so ControllerBytes must return
  // exactly kRecordBytes bytes.
  Record RecordBytes() {
    const std::vector<u8> bytes = bench_.ControllerBytes();
    Record record;
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
  }
  // The port's link must exist, as the pointer is used unchecked; the mode 2 test asserts port 3
  // before it gets here.
  Settings LinkBytes(u8 port = 1) {
    const SerialSettings settings = SerialLink(port)->GetSettings();
    Settings bytes;
    std::memcpy(bytes.data(), &settings, sizeof(settings));
    return bytes;
  }

  // The (code, index) of every message 31 and 32 posted since the preset.
  std::vector<std::pair<u16, u16>> Posted() {
    // Posts still under way are waited for, so a missing entry means the message was not posted
    // and not that it was late. Other message codes are filtered out and the order of posting is
    // kept, since the tests compare it.
    bench_.AwaitIdle();
    std::vector<std::pair<u16, u16>> posted;
    for (const ControllerMessage& message : bench_.Messages().Messages())
      if (message.code == kMsgReset || message.code == kMsgTableChanged) posted.emplace_back(message.code, message.index);
    return posted;
  }

 private:
  ConfigBench bench_;
};

using Posts = std::vector<std::pair<u16, u16>>;

// Every bit of the message alone: the record, and the link's settings, against the table.
void Sweep(u8 code, u8 length, const std::vector<Carried>& fields, const std::vector<Carried>& linkFields) {
  ConfigTarget target;
  for (u8 byte = 2; byte <= length; ++byte) {
    for (u8 bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
      // One bench serves the whole sweep, so the fill is restored before each message; otherwise
      // fields already cleared to 0 by the previous message could hide a missing write.
      target.Preset();
      const Record before = target.RecordBytes();
      const Settings link = target.LinkBytes();
      EXPECT_EQ(target.Bench().Send(Message(code, length, byte, u8(1 << bit))), "06");
      target.Bench().AwaitIdle();
      // A fatal check ends the sweep at the first wrong bit, where the trace names the byte and
      // bit.
      ASSERT_EQ(target.RecordBytes(), Expected(before, fields, byte, bit));
      ASSERT_EQ(target.LinkBytes(), Expected(link, linkFields, byte, bit));
    }
  }
}

// The empty link table makes Expected return the link's settings unchanged, so the sweep also
// proves that code 41 leaves them alone.
TEST(HostConfigController, ReportSweepMatchesTheEntryOrder) { Sweep(kReportCode, kReportLength, ReportFields(), {}); }

TEST(HostConfigController, ControllerSweepMatchesTheFieldTable) {
  // With kTimeoutFields, a code 42 message that carries a bit elsewhere is still expected to set
  // the three time-outs to 0.
  Sweep(kControllerCode, kControllerLength, ControllerFields(), kTimeoutFields);
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Bytes = std::vector<std::pair<u16, std::vector<u8>>>;  // (offset or byte, bytes from there)

// The bytes overwrite the message in place and it does not grow, so each run must fit. Index 1 may
// be given too, which is how the refusal rows put in a false length.
std::vector<u8> WithBytes(std::vector<u8> message, const Bytes& bytes) {
  for (const auto& [at, values] : bytes) std::copy(values.begin(), values.end(), message.begin() + at);
  return message;
}

struct RuleRow {
  std::string name;
  u8 code;
  Bytes message;
  Bytes record;  // the record's bytes that differ from the preset, after the carried fields
};

// The carried fields cleared, then the row's bytes.
Record RuleRecord(Record preset, const RuleRow& row) {
  const std::vector<Carried> fields = row.code == kReportCode ? ReportFields() : ControllerFields();
  // Byte 0 feeds no field, so this call does the clearing alone; the row's own bytes are then laid
  // over the result.
  preset = Expected(preset, fields, 0, 0);
  for (const auto& [at, values] : row.record) std::copy(values.begin(), values.end(), preset.begin() + at);
  return preset;
}

std::vector<RuleRow> RuleRows() {
  std::vector<RuleRow> rows = {
      {"41 entry 0 in the order E2 E3 E4 E1 E0", kReportCode, {{2, {1, 2, 3, 4, 5}}}, {{11, {3, 4, 5, 2, 1}}}},
      {"41 entry 39", kReportCode, {{197, {0x10, 0x11, 0x12, 0x13, 0x14}}}, {{206, {0x12, 0x13, 0x14, 0x11, 0x10}}}},
      {"42 byte 37 bit 5 goes to 392 alone", kControllerCode, {{37, {0x20}}}, {{392, {1}}}},
      {"42 one byte for a u16 clears its high byte", kControllerCode, {{10, {0x12}}, {11, {0x34}}},
       {{2, {0x12, 0, 0x34, 0}}}},
      {"42 a u32 is little-endian", kControllerCode, {{3, {1, 2, 3, 4}}}, {{228, {1, 2, 3, 4}}}},
  };
  // States the condition order a second time, as condition numbers instead of the offsets in
  // ControllerFields. Entry 0 maps to condition 5, at 346 + 8 * 5 = 386, which agrees with the
  // first group there.
  static constexpr u8 kOrder[] = {5, 6, 7, 2, 1, 8, 0, 9, 4, 3};
  for (u8 i = 0; i < 10; ++i) {
    const u16 group = static_cast<u16>(346 + 8 * kOrder[i]);
    // 0xD8 sets bits 7, 6, 4 and 3: the two-bit field reads 3 and both flags read 1. The second
    // byte differs per entry, so two swapped entries would be noticed, and its target's high byte
    // must be 0.
    rows.push_back({"42 condition entry " + std::to_string(i) + " to condition " + std::to_string(kOrder[i]),
                    kControllerCode,
                    {{static_cast<u16>(27 + 2 * i), {0xD8, static_cast<u8>(0x30 + i)}}},
                    {{group, {3, 1, 1}}, {static_cast<u16>(group + 4), {static_cast<u8>(0x30 + i), 0}}}});
  }
  for (u8 k = 1; k <= 8; ++k) {
    // 0xDC is 0xD8 plus bit 2, whose flag lands at 244 + 12k and so appears as the fifth byte of
    // the run from 240 + 12k. For area 1, message bytes 47 to 53 give 0x41 at 248, then 1, 2, 3,
    // 0x61, 1 from 252, then 3, 1, 1 from 434 and 0x51, 0 from 438.
    rows.push_back({"42 area " + std::to_string(k),
                    kControllerCode,
                    {{static_cast<u16>(7 * k + 40), {static_cast<u8>(0x40 + k), 0xDC, static_cast<u8>(0x50 + k), 1, 2, 3,
                                                     static_cast<u8>(0x60 + k)}}},
                    {{static_cast<u16>(236 + 12 * k), {static_cast<u8>(0x40 + k)}},
                     {static_cast<u16>(240 + 12 * k), {1, 2, 3, static_cast<u8>(0x60 + k), 1}},
                     {static_cast<u16>(426 + 8 * k), {3, 1, 1}},
                     {static_cast<u16>(430 + 8 * k), {static_cast<u8>(0x50 + k), 0}}}});
  }
  return rows;
}

TEST(HostConfigController, RulesPlaceEntriesConditionsAndAreas) {
  ConfigTarget target;
  for (const RuleRow& row : RuleRows()) {
    SCOPED_TRACE(row.name);
    target.Preset();
    const Record before = target.RecordBytes();
    const u8 length = row.code == kReportCode ? kReportLength : kControllerLength;
    EXPECT_EQ(target.Bench().Send(WithBytes(Message(row.code, length), row.message)), "06");
    target.Bench().AwaitIdle();
    // The whole record is compared, so a value that also landed in a second place fails the row.
    EXPECT_EQ(target.RecordBytes(), RuleRecord(before, row));
  }
}

// Decision mode 1 and PIN length 5 stored; the message keeps or changes each.
struct ResetRow {
  bool defaultsLoaded;
  bool factoryNetwork;
  bool modeDiffers;
  bool pinDiffers;
};

TEST(HostConfigController, FactoryResetOnlyWhenALoadedConfigurationChangesModeOrPinLength) {
  constexpr u32 kModeOffset = 213;
  constexpr u32 kPinOffset = 6;
  // The four bits of n run through all 16 combinations. A reset is expected for n = 1, 2 and 3,
  // where both status bits are clear and the mode, the PIN length or both differ.
  for (u8 n = 0; n < 16; ++n) {
    const ResetRow row{(n & 8) != 0, (n & 4) != 0, (n & 2) != 0, (n & 1) != 0};
    SCOPED_TRACE("defaults " + std::to_string(row.defaultsLoaded) + " network " + std::to_string(row.factoryNetwork) +
                 " mode " + std::to_string(row.modeDiffers) + " pin " + std::to_string(row.pinDiffers));
    // A new bench per row keeps a reset asked for in one row from affecting the next.
    ConfigTarget target;
    target.Preset(false);
    {
      CController::WorkLockGuard work(target.Bench().Controller());
      ControllerRecord record = target.Bench().Controller().GetControllerRecord();
      u8* bytes = reinterpret_cast<u8*>(&record);
      bytes[kModeOffset] = 1;
      bytes[kPinOffset] = 5;
      target.Bench().Controller().SetControllerRecord(record, false);
      target.Bench().Controller().SetStatusBits((row.defaultsLoaded ? u32{kStatusDefaultsLoaded} : 0u) |
                                                (row.factoryNetwork ? u32{kStatusNetworkFactory} : 0u));
    }
    // The setup above changed the record and status after Preset had cleared the message list, so
    // the list is settled and cleared again.
    target.Bench().AwaitIdle();
    target.Bench().Messages().Clear();
    const u8 mode = row.modeDiffers ? 2 : 1;
    const u8 pin = row.pinDiffers ? 6 : 5;
    EXPECT_EQ(target.Bench().Send(WithBytes(Message(kControllerCode, kControllerLength),
                                            {{2, {static_cast<u8>(mode << 5)}}, {16, {pin}}})),
              "06");
    const bool resets = !row.defaultsLoaded && !row.factoryNetwork && (row.modeDiffers || row.pinDiffers);
    Posts expected = {{kMsgTableChanged, kLink1Table}, {kMsgTableChanged, kControllerTable}};
    // The reset request is expected ahead of both table changes, so it goes to the front.
    if (resets) expected.insert(expected.begin(), {kMsgReset, kResetFactory});
    Posts posted = target.Posted();
    // Posts after the expected ones are cut off and not compared. Taking the smaller size keeps a
    // list that is too short from being padded, so a missing post still fails.
    posted.resize(std::min(posted.size(), expected.size()));
    EXPECT_EQ(posted, expected);
    const std::string line = "CCorvantisProtocol::ReceiveControllerConfig - factory reset: decision mode 1 to " +
                             std::to_string(mode) + ", PIN length 5 to " + std::to_string(pin);
    // Checked both ways: the line must be there when a reset is due and absent when it is not.
    EXPECT_EQ(target.Bench().Rig().Harness().Board().HasDebugLine(line), resets);
    if (!resets) {
      const Record stored = target.RecordBytes();
      EXPECT_EQ(stored[kModeOffset], mode);
      EXPECT_EQ(stored[kPinOffset], pin);
    }
  }
}

TEST(HostConfigController, TimeoutsGoToTheHostFacingLinkKeepingItsRate) {
  ConfigTarget target;
  target.Preset();
  const Settings before = target.LinkBytes();
  EXPECT_EQ(target.Bench().Send(WithBytes(Message(kControllerCode, kControllerLength), {{21, {5, 0x32, 0xFF}}})),
            "06");
  // Each time-out is a u16 fed by one byte, so 5, 0x32 and 0xFF are stored with a high byte of 0
  // in place of the fill. Byte 0 and the spare byte 1 keep their values.
  EXPECT_EQ(target.LinkBytes(), (Settings{before[0], kFill, 5, 0, 0x32, 0, 0xFF, 0}));
  // The link's table change is posted before the controller's, and the comparison depends on that
  // order.
  EXPECT_EQ(target.Posted(), (Posts{{kMsgTableChanged, kLink1Table}, {kMsgTableChanged, kControllerTable}}));
}

TEST(HostConfigController, ReportConfigPostsTheControllerTable) {
  ConfigTarget target;
  target.Preset();
  EXPECT_EQ(target.Bench().Send(Message(kReportCode, kReportLength, 2, 1)), "06");
  EXPECT_EQ(target.Posted(), (Posts{{kMsgTableChanged, kControllerTable}}));
}

// Work lock held: the controller record with bytes set, stored without applying it.
void SetRecordBytes(CController& controller, const Bytes& bytes) {
  // Works on a copy of the record and stores it back whole, so bytes that are not given keep their
  // values. Offsets are not checked against the record's size.
  ControllerRecord record = controller.GetControllerRecord();
  u8* at = reinterpret_cast<u8*>(&record);
  for (const auto& [offset, values] : bytes) std::copy(values.begin(), values.end(), at + offset);
  controller.SetControllerRecord(record, false);
}

// Stored with apply: the host-offline countdown, which the frame reloaded from the old record,
// runs from the new delay.
TEST(HostConfigController, ControllerConfigAppliesTheRecord) {
  ConfigTarget target;
  target.Preset(false);
  {
    CController::WorkLockGuard work(target.Bench().Controller());
    // Both reset-blocking bits are clear here, so the stored mode and PIN length are set to the
    // zeros the message will carry. Any difference would ask for a factory reset.
    SetRecordBytes(target.Bench().Controller(), {{213, {0}}, {6, {0}}});
  }
  target.Bench().AwaitIdle();
  target.Bench().Messages().Clear();
  EXPECT_EQ(target.Bench().Send(WithBytes(Message(kControllerCode, kControllerLength), {{24, {20}}})), "06");
  EXPECT_EQ(target.Posted(), (Posts{{kMsgTableChanged, kLink1Table}, {kMsgTableChanged, kControllerTable}}));
  // The old delay was kFill; a second tick may have passed since.
  EXPECT_LE(target.Bench().Controller().HostOfflineCountdown(), 20);
  // Byte 24 goes to record byte 215, the new delay of 20. The range 18 to 20 leaves room for two
  // ticks between the store and this read.
  EXPECT_GE(target.Bench().Controller().HostOfflineCountdown(), 18);
}

// Outside mode 1 the time-outs go to the port-3 link, which this bench has not: port 1 keeps
// its settings, and the record is still stored.
TEST(HostConfigController, WithoutAHostFacingSerialLinkTheRecordIsStillStored) {
  for (const u8 mode : {u8{kCommAllLinks}, u8{kCommIpLink}, u8{kCommWebHost}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ConfigTarget target;
    target.Preset();
    const Settings link = target.LinkBytes();
    std::array<u8, CLinkFrame::kBufferBytes> answer{};
    const std::vector<u8> message = WithBytes(Message(kControllerCode, kControllerLength), {{21, {5, 6, 7}}, {24, {9}}});
    {
      CController::WorkLockGuard work(target.Bench().Controller());
      // Offset 214 holds the communication mode. No field of either message names it, so the
      // message under test cannot change it back.
      SetRecordBytes(target.Bench().Controller(), {{214, {mode}}});
      target.Bench().Messages().Clear();
      // The handler is called directly, with the work lock held by the caller, and returns 1 for
      // an accepted message.
      EXPECT_EQ(target.Bench().Protocol().ProcessMessage(message.data(), HostBench::kAddress, answer, *SerialLink(1)), 1);
    }
    // The message did carry time-outs 5, 6 and 7, so unchanged settings show that they were not
    // given to port 1 as a fallback.
    EXPECT_EQ(target.LinkBytes(), link);
    EXPECT_EQ(target.RecordBytes()[215], 9);
    EXPECT_EQ(target.Posted(), (Posts{{kMsgTableChanged, kControllerTable}}));
  }
}

// Mode 2: the port-3 link faces the host and takes the time-outs (table 3); port 1, its
// partner, gets the same settings from it.
TEST(HostConfigController, InMode2ThePort3LinkTakesTheTimeouts) {
  constexpr u16 kLink3Table = 3;
  ConfigTarget target(kCommSerial1And3);
  target.Preset();
  std::array<u8, CLinkFrame::kBufferBytes> answer{};
  const std::vector<u8> message = WithBytes(Message(kControllerCode, kControllerLength), {{21, {5, 6, 7}}});
  // Fatal, because the link is dereferenced below.
  ASSERT_NE(SerialLink(3), nullptr);
  {
    CController::WorkLockGuard work(target.Bench().Controller());
    ASSERT_EQ(target.Bench().Controller().GetCommMode(), kCommSerial1And3);
    EXPECT_EQ(target.Bench().Protocol().ProcessMessage(message.data(), HostBench::kAddress, answer, *SerialLink(3)), 1);
  }
  const Settings port3 = target.LinkBytes(3);
  EXPECT_EQ(std::vector<u8>(port3.begin() + 2, port3.end()), (std::vector<u8>{5, 0, 6, 0, 7, 0}));
  // The whole settings are compared, including the two bytes ahead of the time-outs that the
  // previous check leaves out.
  EXPECT_EQ(target.LinkBytes(1), port3);
  // Port 3 is stored first, then its partner, then the controller record.
  EXPECT_EQ(target.Posted(), (Posts{{kMsgTableChanged, kLink3Table},
                                     {kMsgTableChanged, kLink1Table},
                                     {kMsgTableChanged, kControllerTable}}));
}

// All data bits set, on the preset record: every field and rule at once against the golden
// record (and, for 42, the link's settings).
TEST(HostConfigGolden, AllBitsSetGiveTheGoldenControllerRecords) {
  struct Row {
    const char* file;
    u8 code;
    u8 length;
    const char* linkFile;
  };
  static constexpr Row kRows[] = {{"HostConfig-41-controller.bin", kReportCode, kReportLength, nullptr},
                                  {"HostConfig-42-controller.bin", kControllerCode, kControllerLength,
                                   "HostConfig-42-link.bin"}};
  // The golden files are found relative to this source file's path as compiled in, so that path
  // must still resolve when the test runs.
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "data";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file);
    ConfigTarget target;
    target.Preset();
    // Everything is set to 0xFF first; the code and length then have to be put back, or the
    // message would not be recognised.
    std::vector<u8> message(row.length + 1u, 0xFF);
    message[0] = row.code;
    message[1] = row.length;
    EXPECT_EQ(target.Bench().Send(message), "06");
    target.Bench().AwaitIdle();
    const Record record = target.RecordBytes();
    EXPECT_EQ(std::string(record.begin(), record.end()), ReadFile(data / row.file));
    if (row.linkFile) {
      const Settings link = target.LinkBytes();
      // The golden link file starts at settings byte 1, because the preset does not set byte 0.
      EXPECT_EQ(std::string(link.begin() + 1, link.end()), ReadFile(data / row.linkFile));
    }
  }
}

struct RefusalRow {
  std::string name;
  // Raw bytes, sent as they stand, so that a row can hold a length that does not match its data.
  std::vector<u8> messages;
  std::string line;  // empty: no refusal line of these codes is expected
};

TEST(HostConfigController, RefusedMessagesChangeNothing) {
  const std::string kReportRefused = "CCorvantisProtocol::ProcessMessage code 41 sub 0 refused: length";
  const std::string kControllerRefused = "CCorvantisProtocol::ProcessMessage code 42 sub 0 refused: length";
  // The first four rows have a length too short to carry data and expect a refusal line. The last
  // two send 21 bytes but claim a length of 255 or 30, more than the frame holds, and are checked
  // by the answer and the unchanged state alone.
  const std::vector<RefusalRow> rows = {
      {"41 with L 0", {kReportCode, 0}, kReportRefused},
      {"41 with L 1", {kReportCode, 1, 0x55}, kReportRefused},
      {"42 with L 0", {kControllerCode, 0}, kControllerRefused},
      {"42 with L 1", {kControllerCode, 1, 0x55}, kControllerRefused},
      {"42 with L 255", WithBytes(Message(kControllerCode, 20), {{1, {255}}}), ""},
      {"41 running past the frame", WithBytes(Message(kReportCode, 20), {{1, {30}}}), ""},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    ConfigTarget target;
    target.Preset();
    const Record before = target.RecordBytes();
    const Settings link = target.LinkBytes();
    EXPECT_EQ(target.Bench().Send(row.messages), "05");
    EXPECT_EQ(target.RecordBytes(), before);
    EXPECT_EQ(target.LinkBytes(), link);
    // A refused message must not post a table change either, even if the stored bytes are the
    // same.
    EXPECT_EQ(target.Posted(), Posts{});
    if (!row.line.empty()) {
      EXPECT_TRUE(target.Bench().Rig().Harness().Board().HasDebugLine(row.line));
    }
  }
}

}  // namespace
