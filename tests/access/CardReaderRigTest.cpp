// The readers as the program makes them, on the rig: raw frames in the real event buffer and
// the host's raw-data buffer, the supervision timer as the controller routes it, keypad
// commands on the real relays, and the readers' tables and port formats across the next start
// of the program and a microcontroller restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Relay.h"
#include "core/ChecksumFile.h"
#include "core/ObjectHandle.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "hostlink/CorvantisProtocol.h"
#include "tests/access/CardDriverTesting.h"
#include "tests/access/IoRig.h"

namespace {

using namespace cardtest;

// The base image's default drivers, which the readers load into slot 0.
void WriteDefaultDrivers(IoRig& rig) {
  for (const board::DefaultDriver& file : board::DefaultDrivers())
    rig.Board().WriteHostFile(std::string("vol/Windows/") + file.name,
                              std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
}

// The request of the last command 7 (the reader ports' formats) from entry from on; empty
// when none was sent.
std::vector<u8> LastPortFormats(IoRig& rig, size_t from = 0) {
  std::vector<u8> last;
  const auto log = rig.Sim().Mcu().CommandLog();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].code == 7) last = log[i].request;
  return last;
}

std::string Hex(const u8* bytes, size_t count) {
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", unsigned(bytes[i]));
    hex += two;
  }
  return hex;
}

// The event's length word and the bytes the host gets, for each kind of slot 0. The message
// is a heap block of its own, so that a copy reaching past its 31 data bytes shows under ASan.
TEST(CardReaderRawEvents, TheLengthWordAndCopyFollowTheSlotKind) {
  enum Slot { kWiegand, kDigits, kEmpty };
  struct Case {
    const char* name;
    Slot slot;
    u8 code;  // byte 0 of the frame
    u16 word;
    size_t copied;
  };
  const std::vector<Case> cases = {
      {"26 bits", kWiegand, 23, 0x1A00, 4},
      {"no bit count: 32 bytes asked, the frame's 31 given", kWiegand, 0, 0x0000, 31},
      {"250 bits", kWiegand, 247, 0xFA00, 31},
      {"257 bits ask for 33 bytes: none copied", kWiegand, 254, 0x0100, 0},
      {"20 digits", kDigits, 20, 0x1410, 10},
      {"21 digits and bit 6: bit 5", kDigits, 0x40 | 21, 0x1530, 11},
      {"63 digits: bit 6", kDigits, 63, 0x3F50, 31},
      {"5 digits above 127: bit 7", kDigits, 0x80 | 5, 0x0590, 3},
      {"every flag", kDigits, 0xFF, 0x3FF0, 31},
      {"an empty slot 0", kEmpty, 23, 0x0000, 0},
  };
  IoRig rig;
  WriteDefaultDrivers(rig);
  CController::WorkLockGuard work(rig.Controller());
  CCardReader* reader = Reader(3);
  ASSERT_NE(reader, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader->CardDrivers()->LoadDefault();
    ASSERT_EQ(reader->CardDrivers()->GetFirstSlotKind(), CCardDrivers::kKindWiegand);
    if (c.slot == kDigits) {
      DigitTable t;
      t.number = {1};
      ASSERT_NE(reader->CardDrivers()->LoadDriver(DigitDriver(0x60, t), 0, false), 0);
    } else if (c.slot == kEmpty) {
      reader->CardDrivers()->ClearSlot(0);
    }
    reader->ApplyConfig();
    ASSERT_TRUE(reader->IsDefined());
    auto message = std::make_unique<ControllerMessage>();
    message->code = kMsgReaderData;
    message->index = 3;
    message->data[0] = c.code;
    for (u32 i = 1; i < ControllerMessage::kDataBytes; ++i) message->data[i] = u8(i);
    const size_t before = rig.EventsOfClass(21).size();
    rig.Recorder().Clear();
    rig.Controller().SetRawDataRequest(true);
    reader->OnReaderData(*message);
    EXPECT_FALSE(rig.Controller().RawDataRequested());
    EXPECT_TRUE(rig.Recorder().Has("protocol SetRawReaderData " + std::to_string(c.copied) + " " +
                                   Hex(message->data + 1, c.copied)));
    const std::vector<EventRecord> raw = rig.EventsOfClass(21);
    ASSERT_EQ(raw.size(), before + 1);
    EXPECT_EQ(raw.back().Source(), 3);
    EXPECT_EQ(raw.back().Parameter(), c.word);
    EXPECT_EQ(raw.back().Word1(), 0u);
    EXPECT_EQ(raw.back().Word2(), 0u);
  }
}

// Without the host protocol the event is still written.
TEST(CardReaderRawEvents, WithoutAHostProtocolOnlyTheEventIsWritten) {
  FakeOptions options = IoRig::Options();
  options.links = false;
  IoRig rig(options);
  CController::WorkLockGuard work(rig.Controller());
  ASSERT_EQ(rig.Controller().HostProtocol(), nullptr);
  CCardReader* reader = Reader(0);
  ASSERT_NE(reader, nullptr);
  reader->ApplyConfig();
  ControllerMessage message{};
  message.code = kMsgReaderData;
  message.data[0] = 23;
  rig.Controller().SetRawDataRequest(true);
  reader->OnReaderData(message);
  EXPECT_EQ(rig.EventsOfClass(21).size(), 1u);
}

// A restarted microcontroller gets the reader ports' formats again.
TEST(CardReaderTableFile, AMicrocontrollerRestartSendsThePortFormatsAgain) {
  IoRig rig;
  {
    CController::WorkLockGuard work(rig.Controller());
    DigitTable t;
    t.number = {1};
    ASSERT_NE(Reader(1)->CardDrivers()->LoadDriver(DigitDriver(0x60, t), 0, false), 0);
  }
  const std::vector<u8> formats = LastPortFormats(rig);
  ASSERT_FALSE(formats.empty());
  const size_t logged = rig.Sim().Mcu().CommandLog().size();
  rig.Controller().PostControllerMessage(kMsgMcuRestarted, 0, 0, 0);
  rig.Harness().AwaitIdle();
  EXPECT_EQ(LastPortFormats(rig, logged), formats);
}

// The host reads only the last frame: a short one after a long one leaves zeros behind it.
TEST(CardReaderRawEvents, TheHostBufferHoldsOnlyTheLastFrame) {
  CCorvantisProtocol protocol;
  std::vector<u8> longFrame(40, 0xAA);
  protocol.SetRawReaderData(longFrame);
  EXPECT_EQ(Hex(protocol.RawReaderData().data(), 32), std::string(64, 'A'));
  const u8 shortFrame[] = {1, 2, 3, 4};
  protocol.SetRawReaderData(shortFrame);
  EXPECT_EQ(Hex(protocol.RawReaderData().data(), 32), "01020304" + std::string(56, '0'));
}

// The controller routes the reader's timer to it: periodic, of the configured period, and
// each expiry asks the port for its status.
TEST(CardReaderTimer, TheSupervisionTimerRepeatsAndEachExpiryAsksThePort) {
  IoRig rig;
  const u32 key = MakeObjectHandle(ObjectKind::kReader, 1);
  {
    CController::WorkLockGuard work(rig.Controller());
    ReaderConfig config = CCardReader::DefaultConfig();
    config.supervision = 1;
    config.supervisionSeconds = 9;
    Reader(1)->SetConfig(config, true);
  }
  EXPECT_EQ(rig.Remaining(key, kTimerReader), 9u);
  auto asked = [&rig] {
    size_t n = 0;
    for (const auto& command : rig.Sim().Mcu().CommandLog()) n += command.code == 6 && command.request == std::vector<u8>{5};
    return n;
  };
  const size_t before = asked();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.ExpireTimer(key, kTimerReader));
  EXPECT_EQ(asked(), before + 3);
  EXPECT_EQ(rig.Remaining(key, kTimerReader), 9u);
  {
    CController::WorkLockGuard work(rig.Controller());
    ReaderConfig config{};
    Reader(1)->GetConfig(&config);
    config.supervision = 0;
    Reader(1)->SetConfig(config, true);
  }
  EXPECT_EQ(rig.Remaining(key, kTimerReader), 0u);
}

// A command key pulses its relay, or the enabled relays of its group, for the relay's own
// activation time, with the reason of its command.
TEST(CardReaderCommands, ACommandActivatesItsRelayOrGroup) {
  struct Case {
    const char* name;
    u32 command;
    u8 relayFlag, groupFlag, number;
    std::vector<u16> on;  // of relays 5, 9 and 12
    u32 timerOf5;
  };
  const std::vector<Case> cases = {
      {"relay 5 for its own 7 s", 0, 1, 0, 5, {5}, 7},
      {"relay 9 has no activation time: on, untimed", 1, 1, 0, 9, {9}, 0},
      {"group 40: its enabled relays", 2, 0, 1, 40, {9}, 0},
      {"group 1 is every enabled relay", 3, 0, 1, 1, {5, 9}, 7},
      {"both flags: relay 5 and group 5", 1, 1, 1, 5, {5, 9}, 7},
      {"neither flag", 2, 0, 0, 5, {}, 0},
      {"no command 4", 4, 1, 0, 5, {}, 0},
  };
  IoRig rig;
  CController::WorkLockGuard work(rig.Controller());
  const std::span<u8> groups = rig.Controller().HeldTable(kTableRelayGroups);
  ASSERT_GE(groups.size(), 41 * kGroupBytes);
  groups[5 * kGroupBytes + 9] = 1;
  groups[40 * kGroupBytes + 9] = groups[40 * kGroupBytes + 12] = 1;
  const u16 relays[] = {5, 9, 12};
  for (u16 n : relays) ASSERT_NE(Relay(n), nullptr) << n;
  Relay(5)->SetConfig(RelayConfig{1, 0, 0, 0, 7}, 1);
  Relay(9)->SetConfig(RelayConfig{1, 0, 0, 0, 0}, 1);
  Relay(12)->SetConfig(RelayConfig{0, 0, 0, 0, 10}, 1);
  CCardReader* reader = Reader(2);
  ASSERT_NE(reader, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u16 n : relays) Relay(n)->SetState(0, 0);
    ReaderConfig config = CCardReader::DefaultConfig();
    for (u32 i = 0; i < ReaderConfig::kCommands; ++i) config.commands[i] = {u8('1' + i), 0, 0, 0};
    if (c.command < ReaderConfig::kCommands) config.commands[c.command] = {u8('1' + c.command), c.relayFlag, c.groupFlag, c.number};
    reader->SetConfig(config, true);
    reader->ExecuteKeypadCommand(c.command);
    for (u16 n : relays) {
      const bool on = std::find(c.on.begin(), c.on.end(), n) != c.on.end();
      EXPECT_EQ(Relay(n)->GetState(), on ? 1 : 0) << "relay " << n;
      if (on) {
        EXPECT_EQ(Relay(n)->GetReason(), CCardReader::kCommandRelayReason + c.command) << "relay " << n;
      }
    }
    EXPECT_EQ(rig.Remaining(MakeObjectHandle(ObjectKind::kRelay, 5), kTimerRelay), c.timerOf5);
    EXPECT_EQ(rig.Remaining(MakeObjectHandle(ObjectKind::kRelay, 9), kTimerRelay), 0u);
  }
}

// The door's arm and postpone keys, read through its reader.
TEST(CardReaderCommands, TheDoorsRequestKeysReadThroughItsReader) {
  IoRig rig;
  rig.SetDoorBytes(6, CDoor::kArmKey, {'7'});
  rig.SetDoorBytes(6, CDoor::kPostponeKey, {'#'});
  CController::WorkLockGuard work(rig.Controller());
  EXPECT_EQ(Reader(6)->ArmKey(), '7');
  EXPECT_EQ(Reader(6)->PostponeKey(), '#');
  EXPECT_EQ(Reader(5)->ArmKey(), 0);
}

// The file as a factory start writes it: the header (6, 28), sixteen default records, the sum.
TEST(CardReaderTableFile, TheDefaultFileAndTheTablesThroughTheNextStart) {
  IoRig rig;
  const std::string path = "vol/RamDisk/CardReaders.DAT";
  {
    CController::WorkLockGuard work(rig.Controller());
    ASSERT_EQ(rig.Controller().SaveTableById(kTableCardReaders, 0), CController::TableSave::kWritten);
  }
  std::string golden = std::string("\x06\0\0\0\x1C\0\0\0", 8);
  for (int n = 0; n < 16; ++n)
    golden += std::string("\0\0\0\0\x01\0", 6) + std::string(16, '\0') + std::string("\0\x03\x05\0\0\0", 6);
  const std::string fresh = rig.Board().ReadHostFile(path);
  ASSERT_EQ(fresh.size(), 460u);
  EXPECT_EQ(fresh.substr(0, 456), golden);
  {
    CChecksumFile file(CStringEx(TableFilePath(kTableCardReaders)), CChecksumFile::kModeRead, false);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetDataLength(), 456u);
  }

  std::vector<ReaderConfig> set;
  {
    CController::WorkLockGuard work(rig.Controller());
    for (u16 n = 0; n < 16; ++n) {
      ReaderConfig config = CCardReader::DefaultConfig();
      config.readerPresent = 1;
      config.pinSchedule = u8(n + 1);
      config.commands[n % 4] = {u8('0' + n % 10), 1, 0, u8(n)};
      config.statusRetries = u8(n);
      config.supervisionSeconds = u16(300 + n);
      config.unused27 = u8(0xA0 + n);
      Reader(n)->SetConfig(config, false);
      set.push_back(config);
    }
    DigitTable t;
    t.number = {1};
    ASSERT_NE(Reader(2)->CardDrivers()->LoadDriver(DigitDriver(0x60, t), 0, true), 0);
  }
  const std::vector<u8> formats = LastPortFormats(rig);
  ASSERT_FALSE(formats.empty());
  // The table changes are posted; once handled, the next save writes the readers' table.
  rig.Harness().AwaitIdle();
  {
    CController::WorkLockGuard work(rig.Controller());
    ASSERT_EQ(rig.Controller().TableDirty(kTableCardReaders), 1);
    ASSERT_EQ(rig.Controller().TableDirty(kTableCardDrivers), 1);
    ASSERT_TRUE(rig.Controller().SaveDirtyTables(0));
  }
  const std::string saved = rig.Board().ReadHostFile(path);
  ASSERT_EQ(saved.size(), 460u);
  const size_t logged = rig.Sim().Mcu().CommandLog().size();
  rig.Rebuild();
  // The next start loads the drivers and gives the ports the same formats.
  EXPECT_EQ(LastPortFormats(rig, logged), formats);
  CController::WorkLockGuard work(rig.Controller());
  EXPECT_EQ(Reader(2)->CardDrivers()->GetFirstSlotKind(), 3);
  EXPECT_TRUE(rig.Controller().TableOwner(kTableCardReaders) == Reader(0));
  EXPECT_TRUE(rig.Controller().TableOwner(kTableCardDrivers) == Reader(0));
  for (u16 n = 0; n < 16; ++n) {
    ReaderConfig config{};
    Reader(n)->GetConfig(&config);
    EXPECT_EQ(std::memcmp(&config, &set[n], sizeof config), 0) << "reader " << n;
  }
  ASSERT_EQ(rig.Controller().SaveTableById(kTableCardReaders, 0), CController::TableSave::kWritten);
  EXPECT_EQ(rig.Board().ReadHostFile(path), saved);
}

}  // namespace
