// The reader port on the simulated board: frames into keys and cards, raw-data mode, the
// presence supervision against the simulated microcontroller, and the readers' table file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ChecksumFile.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "tests/access/ReaderTesting.h"

namespace {

using namespace cardtest;
using namespace readertest;

// Facility 12, card 3456 in the standard 26-bit layout: even parity over the first twelve
// bits, odd over the last twelve.
Frame GoldenW26() {
  // The 24 data bits are 00001100 and 0000110110000000. The first twelve hold two ones, so the
  // leading even-parity bit is 0; the last twelve hold four, so the trailing odd-parity bit is 1.
  // The decoded card number is 12 * 65536 + 3456 = 789888, the value the tests expect in the card
  // message.
  const std::string data = Bits(12, 8) + Bits(3456, 16);
  return BitFrame(std::string(1, ParityBit(data.substr(0, 12), false)) + data +
                  ParityBit(data.substr(12), true));
}

// Bytes after the third stay zero, so a test spells out only the frame type and the two bytes that
// can carry a key or a status.
Frame Typed(u8 type, u8 byte1, u8 byte2) {
  Frame f{};
  f[0] = type, f[1] = byte1, f[2] = byte2;
  return f;
}

class CardReaderFrames : public ReaderBoard {};

// Runs one frame per case through a newly built reader and compares two effects: the card and key
// messages posted, and the indicator flashes. The flash count tells a frame that was decoded
// without a result (1) from one that was swallowed or ignored (0).
TEST_F(CardReaderFrames, EachFrameKindGivesItsMessage) {
  struct Case {
    const char* name;
    u16 reader;
    u8 keypadKind;
    bool pairedPorts;  // controller byte 504 and the paired-port flag of door reader + 4
    bool apply;        // false: the reader never became ready
    bool expectStatus;
    Frame frame;
    std::vector<std::string> posted;  // codes 5 and 10
    size_t flashes;
  };
  // In 0x3C the nibbles 3 and 12 add up to 15, so key 12 is accepted, which a ten-key pad turns
  // into character 1. In 0x3B they give 14 and the key is dropped. 0x96 passes the sum, but key 6
  // has character 0 on keypad kind 0; a Wiegand key then posts nothing, whereas a type-4 keypad
  // key still posts its 0.
  const std::vector<Case> cases = {
      {"Wiegand key from the low nibble", 0, 1, false, true, false, Typed(5, 0x3C, 0), {"10 0 1 0"}, 1},
      {"Wiegand key routed to door n + 4", 0, 1, true, true, false, Typed(5, 0x3C, 0), {"10 4 51 0"}, 1},
      {"key and complement that do not add up", 0, 1, false, true, false, Typed(5, 0x3B, 0), {}, 1},
      {"reader 12 has no door 16 to route to", 12, 1, true, true, false, Typed(5, 0x3C, 0), {"10 12 1 0"}, 1},
      {"a Wiegand key of character 0 posts nothing", 0, 0, false, true, false, Typed(5, 0x96, 0), {}, 1},
      {"keypad key 7", 0, 1, false, true, false, Typed(4, 0, 0x17), {"10 0 55 0"}, 1},
      {"keypad key of character 0 is posted", 0, 0, false, true, false, Typed(4, 0, 0x07), {"10 0 0 0"}, 1},
      {"status reply taken while expected", 0, 1, false, true, true, Typed(13, 0x1E, 0x00), {}, 0},
      {"golden 26-bit card", 0, 1, false, true, false, GoldenW26(), {"5 0 789888 0"}, 1},
      {"a reader that is not ready", 0, 1, false, false, false, GoldenW26(), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRecord settings = Settings();
    settings.pairedReaderPorts = c.pairedPorts ? 1 : 0;
    SetSettings(settings);
    // The modulo only keeps the door index in range: for reader 12 it gives door 0, which then
    // carries the paired-port flag. The expected message still names door 12, so routing must not
    // wrap round.
    CDoor& partner = MakeDoor(u16((c.reader + 4) % 16));
    partner.SetPairedPort(c.pairedPorts);
    ReaderConfig config = CCardReader::DefaultConfig();
    config.readerPresent = 1;
    config.keypadKind = c.keypadKind;
    // Built directly rather than through MakeReader, so that SetConfig can be left out for the
    // reader that never becomes ready.
    readers_[c.reader] = std::make_unique<CCardReader>(c.reader);
    if (c.apply) readers_[c.reader]->SetConfig(config, true);
    if (c.expectStatus) readers_[c.reader]->RequestStatus();
    // Cleared after the set-up and the status request, so that only the effects of the one frame
    // are compared.
    log_.Clear();
    harness_.Recorder().Clear();
    readers_[c.reader]->OnReaderData(Data(c.reader, c.frame));
    EXPECT_EQ(Posted({kMsgCardDecoded, kMsgKeypadKey}), c.posted);
    EXPECT_EQ(harness_.Recorder().Count("indicator SetValue 500"), c.flashes);
    // Readers and doors are dropped here so that no paired-port flag or pending status expectation
    // reaches the next case.
    readers_ = {};
    doors_ = {};
  }
}

// One request covers one reply. The first type-13 frame is taken silently; the second goes through
// decoding and flashes the indicator, which gives one flash for two identical frames.
TEST_F(CardReaderFrames, AStatusReplyNotExpectedIsDecodedLikeAnyFrame) {
  CCardReader& reader = MakeReader(0);
  reader.RequestStatus();
  reader.OnReaderData(Data(0, Typed(13, 0x1E, 0)));
  reader.OnReaderData(Data(0, Typed(13, 0x1E, 0)));  // the expectation was used up
  EXPECT_EQ(harness_.Recorder().Count("indicator SetValue 500"), 1u);
}

// Only a Wiegand port carries keys with their complement; elsewhere a type-5 frame is noise.
TEST_F(CardReaderFrames, AWiegandKeyOnADigitPortIsDropped) {
  CCardReader& reader = MakeReader(0);
  DigitTable t;
  t.number = {1};
  // The digit-stream driver in slot 0 is what makes this a digit port. The load has to succeed,
  // because on the default driver the same frame would post a key.
  ASSERT_NE(reader.CardDrivers()->LoadDriver(DigitDriver(0x60, t), 0, false), 0);
  reader.OnReaderData(Data(0, Typed(5, 0x3C, 0)));
  EXPECT_TRUE(Posted({kMsgKeypadKey}).empty());
  // The flash shows that the frame did reach decoding and that the key was dropped there, not
  // before.
  EXPECT_EQ(harness_.Recorder().Count("indicator SetValue 500"), 1u);
}

// The five-bit frame fits no loaded driver, so it ends as a no-match. The expected count is the
// integrated flag itself: no panel notice at a door with 0, one at a door with 1.
TEST_F(CardReaderFrames, NoMatchAtAnIntegratedDoorTellsThePanels) {
  for (u8 integrated : {0, 1}) {
    CDoor& door = MakeDoor(2);
    std::vector<u8> record(CDoor::kRecordBytes, 0);
    record[CDoor::kIntegrated] = integrated;
    door.SetRecord(record.data());
    CCardReader& reader = MakeReader(2);
    harness_.Recorder().Clear();
    reader.OnReaderData(Data(2, BitFrame("1 0101")));
    EXPECT_EQ(harness_.Recorder().Count("integration NotifyPanels 0 17 3"), integrated) << int(integrated);
  }
}

class CardReaderRawData : public ReaderBoard {};

// The raw-data request is used up by a single frame. The first card is logged as an event of class
// 21 and posts no card message; the identical second one decodes normally and leaves the class 21
// count at 1.
TEST_F(CardReaderRawData, OneFrameIsLoggedRawThenDecodingGoesOn) {
  CCardReader& reader = MakeReader(0);
  harness_.Controller().SetRawDataRequest(true);
  reader.OnReaderData(Data(0, GoldenW26()));
  EXPECT_TRUE(Posted({kMsgCardDecoded}).empty());
  EXPECT_EQ(harness_.Recorder().Count("events AddEvent class 21"), 1u);
  reader.OnReaderData(Data(0, GoldenW26()));
  EXPECT_EQ(Posted({kMsgCardDecoded}), std::vector<std::string>{"5 0 789888 0"});
  EXPECT_EQ(harness_.Recorder().Count("events AddEvent class 21"), 1u);
}

// What reaches the host's raw-data buffer for each kind of slot 0 and length code.
TEST_F(CardReaderRawData, TheCopyCountFollowsTheSlotKind) {
  struct Case {
    const char* name;
    bool digits;  // a digit-stream driver in slot 0, else the default 26-bit one
    u8 code;
    size_t copied;
  };
  // On a bit driver the code plus 3 is the bit count, rounded up to bytes: 23 gives 26 bits and 4
  // bytes, 247 gives 250 bits and 32 bytes, cut to the 31 behind the length code. On a digit
  // driver the low six bits count digits, two to a byte: 0x40 | 21 gives 21 digits and 11 bytes,
  // 0xFF gives 63 digits and 32 bytes, again cut to 31.
  const std::vector<Case> cases = {
      {"26 bits", false, 23, 4},
      {"no bit count reads as 32 bytes, of which the frame holds 31", false, 0, 31},
      {"250 bits", false, 247, 31},
      {"20 digits", true, 20, 10},
      {"63 digits with bits 6 and 7", true, 0xFF, 31},
      {"21 digits round up", true, 0x40 | 21, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCardReader& reader = MakeReader(0);
    if (c.digits) {
      DigitTable t;
      t.number = {1};
      ASSERT_NE(reader.CardDrivers()->LoadDriver(DigitDriver(0x60, t), 0, false), 0);
    }
    Frame frame{};
    frame[0] = c.code;
    // Byte i holds the value i, so the hex dump shows where the copy starts as well as how long it
    // is. For 26 bits the expected text is "4 01020304", without the length code in byte 0.
    for (u32 i = 1; i < frame.size(); ++i) frame[i] = u8(i);
    std::string hex;
    for (size_t i = 1; i <= c.copied; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", unsigned(i));
      hex += two;
    }
    harness_.Recorder().Clear();
    // Set again for each case, since one frame uses the request up.
    harness_.Controller().SetRawDataRequest(true);
    reader.OnReaderData(Data(0, frame));
    EXPECT_TRUE(harness_.Recorder().Has("protocol SetRawReaderData " + std::to_string(c.copied) + " " + hex));
    // Dropping the reader also drops a digit driver loaded into it, so the next case starts from
    // the default slot 0.
    readers_ = {};
  }
}

// Plays the supervision by hand: the tests call Supervise themselves instead of waiting for its
// timer, and pass the replies from the message log to the reader. The work lock is held except
// while Period waits for a reply.
class CardReaderSupervision : public ReaderBoard {
 protected:
  // One period: the reader's status reply, if the microcontroller sent one for the request
  // of the last period, then the expiry.
  void Period(CCardReader& reader, bool replyDue) {
    if (replyDue) {
      // The link reads the reply under the work lock.
      harness_.Controller().UnlockWork();
      // Await takes the total number of reader-data messages in the log, not the number of new
      // ones, so the counter goes up by one per awaited reply.
      const bool replied = log_.Await(kMsgReaderData, ++replies_);
      harness_.Controller().LockWork();
      // Checked only after the lock is taken again: a failed ASSERT returns from Period at once,
      // and the rest of the test must still hold the lock.
      ASSERT_TRUE(replied);
      // The expectation has to be set before the frame is handed over; otherwise the reply would
      // be decoded like a card frame.
      reader.ExpectStatusReply();
      reader.OnReaderData(log_.WithCode(kMsgReaderData).back());
    }
    reader.Supervise();
  }
  ReaderConfig Supervised() {
    ReaderConfig config = CCardReader::DefaultConfig();
    config.readerPresent = 1;
    config.supervision = 1;
    return config;
  }
  // Replies awaited since the log was last cleared. A test that clears the log must set this back
  // to 0, or Period waits for a message number that does not come.
  size_t replies_ = 0;
};

TEST_F(CardReaderSupervision, MissingRepliesGiveOneAbsentMessage) {
  sim_.Mcu().SetReaderStatus(0, board::kReaderAbsent);
  CCardReader& reader = MakeReader(0, Supervised());
  EXPECT_TRUE(harness_.Recorder().Has("timers AddTimer 07000000 10"));
  // More periods than the loss needs, so that a repeated absent message would show up in the list
  // below.
  for (int i = 0; i < 8; ++i) reader.Supervise();
  EXPECT_EQ(Posted({20}), std::vector<std::string>{"20 0 0 0"});
  EXPECT_TRUE(reader.IsAbsent());
  // The shift binds tighter than the mask, so this reads bits 12 to 14 of the status word, which
  // are all set for an absent reader.
  EXPECT_EQ(reader.StatusWord() >> 12 & 7, 7);
}

// The two low nibbles of a valid status add up to 15, as in 0x1E and 0x2D. Here 1 and 15 give 16,
// so the three replies arrive but count as missing, and the reader is reported absent without any
// other status message.
TEST_F(CardReaderSupervision, ABadCheckNibbleCountsAsMissing) {
  sim_.Mcu().SetReaderStatus(0, 0x001F);
  CCardReader& reader = MakeReader(0, Supervised());
  reader.Supervise();  // 255: reload, first request
  for (int i = 0; i < 3; ++i) Period(reader, true);
  EXPECT_EQ(Posted({19, 20, 22, 23, 24}), std::vector<std::string>{"20 0 0 0"});
}

TEST_F(CardReaderSupervision, TheFirstValidReplyReportsEveryChangeAgainstTheInitialWord) {
  sim_.Mcu().SetReaderStatus(0, 0x002D);
  CCardReader& reader = MakeReader(0, Supervised());
  reader.Supervise();
  Period(reader, true);
  // The codes asked for include 20, 21 and 24, so the list also proves that those messages were
  // not posted.
  EXPECT_EQ(Posted({19, 20, 21, 22, 23, 24}), (std::vector<std::string>{"19 0 0 0", "22 0 0 0", "23 0 0 0"}));
  EXPECT_EQ(reader.StatusWord(), 0x002D);
  // A valid reply leaves the full three retries for the next loss.
  EXPECT_EQ(reader.RetriesLeft(), 3);
}

TEST_F(CardReaderSupervision, AReportedKindWithAutomaticChangeLoadsItsDriver) {
  sim_.Mcu().SetReaderStatus(0, 0x001E);
  ReaderConfig config = Supervised();
  config.automaticDriverChange = 1;
  CCardReader& reader = MakeReader(0, config);
  reader.Supervise();
  // The held work lock keeps the link from delivering the reply yet, so clearing the log here
  // cannot lose it.
  log_.Clear();
  replies_ = 0;
  Period(reader, true);
  // The 1 in the message is the reported kind, from the upper nibble of 0x1E. The change also
  // replaces the driver in slot 0 and posts the card-driver table as changed, so both are checked
  // below.
  EXPECT_EQ(Posted({24}), std::vector<std::string>{"24 0 1 0"});
  EXPECT_EQ(Posted({kMsgTableChanged}), std::vector<std::string>{"32 5 0 0"});
  EXPECT_EQ(FileBytes(reader.CardDrivers()->RawDriver(0)), FileBytes(DefaultDriver("CRD_WNR.DRV")));
}

// Absent is reported once per loss: a reader that came back and goes again is reported again.
TEST_F(CardReaderSupervision, AReaderThatCameBackIsReportedAbsentAgain) {
  sim_.Mcu().SetReaderStatus(0, board::kReaderAbsent);
  CCardReader& reader = MakeReader(0, Supervised());
  for (int i = 0; i < 6; ++i) reader.Supervise();
  sim_.Mcu().SetReaderStatus(0, 0x002D);
  reader.Supervise();  // asks again; the reply comes in the next period
  Period(reader, true);
  EXPECT_FALSE(reader.IsAbsent());
  sim_.Mcu().SetReaderStatus(0, board::kReaderAbsent);
  for (int i = 0; i < 6; ++i) reader.Supervise();
  EXPECT_EQ(Posted({19, 20}), (std::vector<std::string>{"20 0 0 0", "19 0 0 0", "20 0 0 0"}));
  EXPECT_TRUE(reader.IsAbsent());
}

// Ports 0 and 3 must each be asked once per period, seen as command 6 with 4 + port: 4 for port 0
// and 7 for port 3. Port 5 gets no reply at all, and four calls are enough to make it absent.
TEST_F(CardReaderSupervision, EachPeriodAsksThePortForItsStatusAndModulePortsEndAbsent) {
  CCardReader& zero = MakeReader(0, Supervised());
  CCardReader& three = MakeReader(3, Supervised());
  CCardReader& five = MakeReader(5, Supervised());
  // Commands sent while the readers were set up lie before this index and are not counted.
  const size_t before = sim_.Mcu().CommandLog().size();
  for (int i = 0; i < 4; ++i) {
    zero.Supervise();
    three.Supervise();
    five.Supervise();
  }
  size_t port0 = 0, port3 = 0;  // command 6 with 4 + port
  const auto log = sim_.Mcu().CommandLog();
  for (size_t i = before; i < log.size(); ++i) {
    port0 += log[i].code == 6 && log[i].request == std::vector<u8>{4};
    port3 += log[i].code == 6 && log[i].request == std::vector<u8>{7};
  }
  EXPECT_EQ(port0, 4u);
  EXPECT_EQ(port3, 4u);
  EXPECT_TRUE(five.IsAbsent());
}

class CardReaderTable : public ReaderBoard {};

TEST_F(CardReaderTable, SaveAndLoadKeepEveryRecordAndRefuseBadFiles) {
  std::array<CCardReader*, 16> all{};
  for (u16 n = 0; n < 16; ++n) {
    ReaderConfig config = CCardReader::DefaultConfig();
    config.readerPresent = 1;
    // Starts at 1 because the default is 0; reader 0 would otherwise look the same whether or not
    // its record was loaded.
    config.pinSchedule = u8(n + 1);
    config.supervisionSeconds = u16(100 + n);
    all[n] = &MakeReader(n, config);
  }
  ASSERT_TRUE(harness_.Controller().TableOwner(kTableCardReaders) == all[0]);
  ASSERT_TRUE(all[0]->SaveTable(kTableCardReaders, 0));
  const std::string path = "vol/RamDisk/CardReaders.DAT";
  const std::string bytes = harness_.Board().ReadHostFile(path);
  // The header takes 8 bytes and the sixteen records of 28 take 448, which makes 456; 4 more bytes
  // belong to the file around them.
  ASSERT_EQ(bytes.size(), 460u);
  // Wipes the values in memory, so that what is read afterwards can only come from the file.
  all[0]->SetDefaults(kTableCardReaders);
  EXPECT_EQ(all[7]->PinSchedule(), 0);
  ASSERT_TRUE(all[0]->LoadTable(kTableCardReaders));
  for (u16 n = 0; n < 16; ++n) {
    ReaderConfig config{};
    all[n]->GetConfig(&config);
    EXPECT_EQ(config.pinSchedule, n + 1);
    EXPECT_EQ(config.supervisionSeconds, 100 + n);
  }

  // A file the readers did not write: each refused, the records read before a short one kept.
  struct Bad {
    const char* name;
    u32 id, length, records;
    u8 firstSchedules;  // what readers 0 and 1 hold after the load
  };
  // A wrong id or record size is refused at the header, so both readers keep the default 0. The
  // short file has a good header and two whole records: readers 0 and 1 take the 9 before the load
  // fails, and reader 2 stays at 0.
  const std::vector<Bad> bad = {
      {"wrong id", 5, 28, 16, 0},
      {"wrong record size", 6, 27, 16, 0},
      {"short", 6, 28, 2, 9},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    all[0]->SetDefaults(kTableCardReaders);
    {
      // The inner block ends the file object's life before LoadTable opens the same path.
      CChecksumFile file(CStringEx(TableFilePath(kTableCardReaders)), CChecksumFile::kModeCreate, false);
      ASSERT_TRUE(file.IsOpen());
      const TableFileHeader header{b.id, b.length};
      file.Write(&header, sizeof header);
      ReaderConfig config = CCardReader::DefaultConfig();
      config.pinSchedule = 9;
      for (u32 i = 0; i < b.records; ++i) file.Write(&config, sizeof config);
      // Five bytes of a further record: in the short case the third record breaks off inside its
      // 28 bytes.
      file.Write(&config, 5);
      ASSERT_TRUE(file.Close());
    }
    EXPECT_FALSE(all[0]->LoadTable(kTableCardReaders));
    EXPECT_EQ(all[0]->PinSchedule(), b.firstSchedules);
    EXPECT_EQ(all[1]->PinSchedule(), b.firstSchedules);
    EXPECT_EQ(all[2]->PinSchedule(), 0);
  }
}

TEST_F(CardReaderTable, ReaderZeroOwnsTheDriversOfAllSixteenReaders) {
  std::array<CCardReader*, 16> all{};
  for (u16 n = 0; n < 16; ++n) all[n] = &MakeReader(n);
  ASSERT_TRUE(harness_.Controller().TableOwner(kTableCardDrivers) == all[0]);
  // Loaded through reader 9, while saving, resetting and loading go through reader 0, which shows
  // that the owner reaches the drivers of the other readers.
  ASSERT_EQ(all[9]->CardDrivers()->LoadDriver(DefaultDriver("CRD_WNR.DRV"), 3, true), 1);
  ASSERT_TRUE(all[0]->SaveTable(kTableCardDrivers, 0));
  EXPECT_EQ(harness_.Board().ReadHostFile("vol/RamDisk/CardDrivers.DAT").size(), 30988u);
  all[0]->SetDefaults(kTableCardDrivers);
  EXPECT_EQ(all[9]->CardDrivers()->SlotKind(3), 0);
  ASSERT_TRUE(all[0]->LoadTable(kTableCardDrivers));
  EXPECT_EQ(FileBytes(all[9]->CardDrivers()->RawDriver(3)), FileBytes(DefaultDriver("CRD_WNR.DRV")));
  EXPECT_NE(all[9]->CardDrivers()->SlotKind(3), 0);
  // Destroying the readers must also withdraw them as table owners, or the controller would keep
  // pointers to deleted objects.
  readers_ = {};
  EXPECT_EQ(harness_.Controller().TableOwner(kTableCardDrivers), nullptr);
  EXPECT_EQ(harness_.Controller().TableOwner(kTableCardReaders), nullptr);
}

// Keys 0..13 per keypad kind: five keys of two digits each, or ten keys; a kind the host
// wrote as another value of its two-bit field reads as ten keys.
TEST_F(CardReaderFrames, KeysGiveTheCharactersOfTheKeypadKind) {
  const std::vector<u8> tenKeys = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '#', 1, 2};
  struct Case {
    u8 kind;
    std::vector<u8> chars;
  };
  // The position in a list is the key number. Kind 0 gives keys 1 to 5 the first digit of their
  // pair and the others 0. On ten keys, 12 and 13 give the plain values 1 and 2, not the digits
  // '1' and '2'.
  const std::vector<Case> cases = {
      {0, {0, '1', '3', '5', '7', '9', 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, tenKeys},
      {2, tenKeys},
      {3, tenKeys},
  };
  for (const Case& c : cases) {
    ReaderConfig config = CCardReader::DefaultConfig();
    config.keypadKind = c.kind;
    CCardReader& reader = MakeReader(0, config);
    std::vector<u8> chars;
    // Stops before 14 and 15, which are not keypad keys but the tamper contact.
    for (u8 key = 0; key < 14; ++key) chars.push_back(reader.KeyToChar(key));
    EXPECT_EQ(chars, c.chars) << "kind " << int(c.kind);
  }
}

// Keys 14 and 15 are the reader's tamper contact, reported once per change at its door.
TEST_F(CardReaderFrames, TamperKeysSetTheStateOnlyAtADoor) {
  CCardReader& reader = MakeReader(1);
  EXPECT_EQ(reader.KeyToChar(15), 0);
  EXPECT_EQ(reader.TamperState(), CCardReader::kTamperUnknown);
  // The door is made after the reader, so the reader has to look it up when the key arrives; the
  // same key 15 that changed nothing above now sets the alarm.
  MakeDoor(1);
  struct Step {
    u8 key, state;
  };
  // The repeated 15 leaves the alarm as it is, 14 restores it, and the ordinary key 12 must not
  // touch the state.
  for (const Step& s : {Step{15, CCardReader::kTamperAlarm}, Step{15, CCardReader::kTamperAlarm},
                        Step{14, CCardReader::kTamperRestored}, Step{12, CCardReader::kTamperRestored}}) {
    reader.KeyToChar(s.key);
    EXPECT_EQ(reader.TamperState(), s.state) << int(s.key);
  }
  EXPECT_EQ(reader.KeyToChar(12), 1);
  EXPECT_EQ(reader.KeyToChar(13), 2);
  EXPECT_EQ(reader.KeyToChar(10), '*');
  EXPECT_EQ(reader.KeyToChar(11), '#');
}

}  // namespace
