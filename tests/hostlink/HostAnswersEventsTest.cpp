// The event messages of a poll answer: the bytes of every event class's message from fixture
// records, and how the answers fill their frames: the room, the time messages, the records
// that are skipped, and the pause after an answer sent while the host link is lost.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"
#include "tests/access/CardDriverTesting.h"
#include "tests/hostlink/HostBench.h"
#include "tests/hostlink/LinkFrameFixture.h"

namespace {

using Stamp = std::array<u8, EventRecord::kTimeStampBytes>;

// 2031-05-17 10:20:30 and the second after it.
constexpr Stamp kFirstSecond{30, 20, 10, 17, 5, 31, 20, 0};
constexpr Stamp kNextSecond{31, 20, 10, 17, 5, 31, 20, 0};
const std::string kFirstTime = "0D 08 14 1F 05 11 0A 14 1E";
const std::string kNextTime = "0D 08 14 1F 05 11 0A 14 1F";

constexpr u8 kLocally = 1;
constexpr u8 kByTheHost = 2;

EventRecord Event(u8 eventClass, u16 source, u16 parameter, u32 word1 = 0, u32 word2 = 0,
                  const Stamp& stamp = kFirstSecond) {
  EventRecord record;
  std::copy(stamp.begin(), stamp.end(), record.bytes.begin());
  record.bytes[EventRecord::kClassOffset] = eventClass;
  record.SetSource(source);
  record.SetParameter(parameter);
  record.SetWord1(word1);
  record.SetWord2(word2);
  return record;
}

// Class 4 of input n: the 7-byte message 04 06 nn 00 00 00 00.
EventRecord Input(u32 n, const Stamp& stamp = kFirstSecond) { return Event(4, u16(n), 0, 0, 0, stamp); }
std::string InputMessage(u32 n) {
  char text[32];
  std::snprintf(text, sizeof text, "04 06 %02X 00 00 00 00", unsigned(n));
  return text;
}

std::string Zeros(u32 count) {
  std::string text;
  for (u32 i = 0; i < count; ++i) text += " 00";
  return text;
}

std::string Join(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) text += (text.empty() ? "" : " ") + message;
  return text;
}

class HostAnswersEvents : public LinkFrameFixture {
 protected:
  HostAnswersEvents() { SetDecision(kByTheHost); }

  void SetDecision(u8 mode) { ChangeRecord([&](ControllerRecord& record) { record.decisionMode = mode; }); }
  // The record as it was logged, its own time stamp kept.
  void Add(EventRecord record) { ASSERT_EQ(events_->Store()->Append(record.bytes), CRamDiskBuffer::kAppended); }
  // One message built from the next record; "" when none was.
  std::string Build(u32 room = 252) {
    std::array<u8, 256> out{};
    u8 code = 0;
    u32 length = 0;
    CController::WorkLockGuard work(Controller());
    if (!protocol_.BuildEventMessage(out.data(), room, code, length)) return "";
    EXPECT_EQ(code, out[0] & 0x7F);
    return Hex(std::span(out.data(), length));
  }
  // The messages of a sent answer frame ("frame 83 NN ... CC"); the send itself otherwise.
  static std::string Messages(const std::string& send) {
    if (send.rfind("frame 83 ", 0) != 0 || send.size() < 18) return send;
    return send.substr(12, send.size() - 15);
  }
  // N of a sent answer frame.
  static unsigned Length(const std::string& send) { return unsigned(std::stoul(send.substr(9, 2), nullptr, 16)); }
  std::string PollMessages() { return Messages(Poll(*link_)); }
};

// A row per event class: the message's bytes from its record, L from the length table.
TEST_F(HostAnswersEvents, EachClassGivesItsMessage) {
  std::array<u8, 32> raw{};
  for (u32 i = 0; i < raw.size(); ++i) raw[i] = u8(0xA0 + i);
  std::string rawHex = Hex(raw);
  struct Case {
    const char* name;
    EventRecord record;
    std::string message;
    bool hostLost = false;
  };
  const Case cases[] = {
      {"2: the controller's code", Event(2, 0, 0, 0x771A), "02 02 1A"},
      {"3: source bits 0-3, parameter bits 8-9 on top", Event(3, 0x15, 0x0301), "03 03 C5 01"},
      {"4: bits 2 and 3 exchanged, the word for kind 3", Event(4, 3, 0x0304, 0x1234), "04 06 03 03 08 34 12"},
      {"4: the word for kind 4", Event(4, 3, 0x040C, 0xABCD), "04 06 03 04 0C CD AB"},
      {"4: no word for kind 5", Event(4, 3, 0x0508, 0x1234), "04 06 03 05 04 00 00"},
      {"5", Event(5, 0x21, 0x0177), "05 03 21 77"},
      {"6", Event(6, 7, 0, 0x11223344), "06 06 07 44 33 22 11"},
      {"7: no module bus, no information", Event(7, 9, 0, 0xA1B2C3D4), "07 4E 09 D4 C3 B2 A1" + Zeros(72)},
      {"8: event bytes 14, 20, 16, 18", Event(8, 1, 0, 0x44332211, 0x88776655), "08 05 11 77 33 55"},
      {"9: parameter bits 1-4", Event(9, 0x1A, 0x2A1E, 0x01020304, 0x05060708),
       "09 0C 0A 0F 2A 04 03 02 01 08 07 06 05"},
      {"9: parameter bits 0 and 5-7 dropped", Event(9, 0x1A, 0x00E1, 0x01020304, 0x05060708),
       "09 0C 0A 00 00 04 03 02 01 08 07 06 05"},
      {"10: parameter bits 0 and 1 exchanged", Event(10, 0x12, 0x0002, 0x01020304, 0x05060708),
       "0A 0B 02 01 04 03 02 01 08 07 06 05"},
      {"10: bit 0 to bit 1", Event(10, 0x12, 0x00FD, 1, 2), "0A 0B 02 02 01 00 00 00 02 00 00 00"},
      {"11: the source's high byte at byte 4", Event(11, 0x0312, 0x0001, 0x01020304, 0x05060708),
       "0B 0D 02 02 03 00 04 03 02 01 08 07 06 05"},
      {"13: the record's own time", Event(13, 0, 0), kFirstTime},
      {"15: kind 2 with bit 7", Event(15, 0x13, 0x00A2, 0x5678), "0F 05 03 24 78 56"},
      {"15: kind 4 with bit 4 clear, bit 6", Event(15, 0x13, 0x0044, 0x5678), "0F 05 03 58 78 56"},
      {"15: kind 4 with bit 4", Event(15, 0x13, 0x0014, 0x5678), "0F 05 03 40 78 56"},
      {"15: kind 8", Event(15, 0x13, 0x0088, 0x5678), "0F 05 03 80 78 56"},
      {"15: another kind keeps only bits 5 and 6", Event(15, 0x13, 0x00F3, 0x5678), "0F 05 03 28 78 56"},
      {"16: bits 0 and 4-7 in place, bit 1 to bit 2", Event(16, 0x14, 0x00F3), "10 03 04 F5"},
      {"16: bits 2 and 3 dropped", Event(16, 0x14, 0x000C), "10 03 04 00"},
      {"17: control 1 with bit 4", Event(17, 0x25, 0x0070, 0x9ABC), "11 05 25 70 BC 9A"},
      {"17: control 2 with bit 8", Event(17, 0x25, 0x0190, 0x9ABC), "11 05 25 88 BC 9A"},
      {"17: control 3 keeps only bit 5", Event(17, 0x25, 0x00F0, 0x9ABC), "11 05 25 20 BC 9A"},
      {"18: with bit 2, the word plus one", Event(18, 0x30, 0x000D, 0x1FF), "12 04 30 68 00"},
      {"18: bits 0 and 1 moved", Event(18, 0x30, 0x0007, 4), "12 04 30 E0 05"},
      {"18: without bit 2 nothing", Event(18, 0x30, 0x000B, 4), "12 04 30 00 00"},
      {"19", Event(19, 2, 0, 0x0102), "13 06 02 02 01 00 00"},
      {"21: the held raw bytes", Event(21, 1, 0x1A75), "15 25 01 01 A5 1A " + rawHex},
      {"21: without bit 4 no flags", Event(21, 1, 0x1A6F), "15 25 01 00 00 1A " + rawHex},
      {"23", Event(23, 0, 0, 0x107), "17 02 07"},
      {"73", Event(73, 0x44, 0, 0x01020304, 0x05060708), "49 0A 44 04 03 02 01 08 07 06 05"},
      {"88: n = 10", Event(88, 0, 0x0A03, 0x0A0B0C0D), "58 10 0D 0C 0B 0A 0A" + Zeros(10)},
      {"88: n = 241 is 240", Event(88, 0, 0xF103, 0x0A0B0C0D), "58 F6 0D 0C 0B 0A F0" + Zeros(240)},
      {"88: n = 250 is 240", Event(88, 0, 0xFA03, 0x0A0B0C0D), "58 F6 0D 0C 0B 0A F0" + Zeros(240)},
      {"88 while the host link is lost", Event(88, 0, 0x0A03, 0x0A0B0C0D), "D8 10 0D 0C 0B 0A 0A" + Zeros(10), true},
      {"3 while the host link is lost", Event(3, 0x15, 0x0301), "83 03 C5 01", true},
      {"90: event bytes 20, 19, 18", Event(90, 5, 0, 0x01020304, 0x88776655), "5A 09 05 77 66 55 04 03 02 01"},
      {"91", Event(91, 0x0B0A, 0x0D0C, 0x01020304, 0x05060708),
       "5B 11 04 03 02 01 0A 0B 0C 0D 08 07 06 05 00 00 00 00"},
  };
  protocol_.SetRawReaderData(raw);
  for (const Case& c : cases) {
    events_->Clear();
    if (c.hostLost) Controller().SetStatusBits(0x8000);
    Add(c.record);
    EXPECT_EQ(Build(), c.message) << c.name;
    Controller().ClearStatusBits(0x8000);
  }
}

// Events of classes 12 and 14 bring the controller's information and status, built whole
// whatever the record holds.
TEST_F(HostAnswersEvents, InformationAndStatusEventsBringTheControllersMessages) {
  struct Case {
    u8 eventClass;
    bool hostLost;
    std::string header;
    u32 bytes;
  } cases[] = {
      {14, false, "0E 37", 56},
      {14, true, "8E 37", 56},
      {12, false, "0C C3", 196},
      {12, true, "8C C3", 196},
  };
  for (const Case& c : cases) {
    events_->Clear();
    if (c.hostLost) Controller().SetStatusBits(0x8000);
    Add(Event(c.eventClass, 0x55, 0x5555, 0x55555555, 0x55555555));
    const std::string message = Build();
    EXPECT_EQ(message.substr(0, 5), c.header) << unsigned(c.eventClass);
    EXPECT_EQ(message.size(), c.bytes * 3 - 1) << unsigned(c.eventClass);
    Controller().ClearStatusBits(0x8000);
  }
}

// The largest message goes into a poll answer whole: N 248, 250 bytes on the line.
TEST_F(HostAnswersEvents, TheLongestPluginReplyFitsItsFrame) {
  TakeFirstReport(*link_);
  Add(Event(88, 0, 0xFA03, 0x0A0B0C0D));
  const std::string send = Poll(*link_);
  EXPECT_EQ(Length(send), 248u);
  EXPECT_EQ(Messages(send), "58 F6 0D 0C 0B 0A F0" + Zeros(240));
}

// Messages need one byte to spare in the room they are given (252 of a frame: address, N and
// check byte taken); what does not fit is read again by the next poll.
TEST_F(HostAnswersEvents, AFrameTakesWhatFitsAndTheNextFrameTheRest) {
  struct Case {
    const char* name;
    u32 inputs;    // class 4 records, 7 bytes each
    bool floor;    // a class 8 record after them, 6 bytes
    u32 firstN;    // of the first frame
    u32 inFirst;   // input messages in it
  } cases[] = {
      {"exact fit: 251 bytes", 35, true, 252, 35},
      {"one byte over: 252 bytes", 36, false, 246, 35},
  };
  TakeFirstReport(*link_);
  for (const Case& c : cases) {
    for (u32 n = 0; n < c.inputs; ++n) Add(Input(n));
    if (c.floor) Add(Event(8, 1, 0, 0x44332211, 0x88776655));
    const std::string first = Poll(*link_);
    EXPECT_EQ(Length(first), c.firstN) << c.name;
    std::vector<std::string> expected;
    for (u32 n = 0; n < c.inFirst; ++n) expected.push_back(InputMessage(n));
    if (c.floor) expected.push_back("08 05 11 77 33 55");
    EXPECT_EQ(Messages(first), Join(expected)) << c.name;
    EXPECT_TRUE(link_->Offer(6));
    if (c.inFirst < c.inputs) {
      EXPECT_EQ(PollMessages(), InputMessage(c.inFirst)) << c.name;
      EXPECT_TRUE(link_->Offer(6));
    }
    EXPECT_EQ(Poll(*link_), "byte 06") << c.name;
    EXPECT_EQ(events_->GetCount(), 0) << c.name;
  }
}

// Deciding locally, the host dates each event by the time message before it: one before the
// first event and before each whose second differs (byte 7 of the stamp is no part of it).
TEST_F(HostAnswersEvents, TimeMessagesComeOnlyWhenDecidingLocally) {
  Stamp sameSecond = kFirstSecond;
  sameSecond[7] = 1;
  struct Case {
    u8 decision;
    std::string messages;
  } cases[] = {
      {kByTheHost, Join({InputMessage(1), InputMessage(2), InputMessage(3), InputMessage(4)})},
      {kLocally, Join({kFirstTime, InputMessage(1), InputMessage(2), kNextTime, InputMessage(3), kFirstTime,
                       InputMessage(4)})},
  };
  TakeFirstReport(*link_);
  for (const Case& c : cases) {
    SetDecision(c.decision);
    events_->ForgetLastTime();
    Add(Input(1));
    Add(Input(2, sameSecond));
    Add(Input(3, kNextSecond));
    Add(Input(4));
    EXPECT_EQ(PollMessages(), c.messages) << unsigned(c.decision);
    EXPECT_TRUE(link_->Offer(6));
    EXPECT_EQ(events_->GetCount(), 0);
  }
}

// A time message without room is not counted as sent: it opens the next frame, so the event
// after it is not dated by the time before.
TEST_F(HostAnswersEvents, ATimeMessageThatDidNotFitOpensTheNextFrame) {
  SetDecision(kLocally);
  TakeFirstReport(*link_);
  std::vector<std::string> first{kFirstTime};
  for (u32 n = 0; n < 34; ++n) {
    Add(Input(n));
    first.push_back(InputMessage(n));
  }
  Add(Input(34, kNextSecond));
  const std::string send = Poll(*link_);
  EXPECT_EQ(Length(send), 248u);
  EXPECT_EQ(Messages(send), Join(first));
  EXPECT_TRUE(link_->Offer(6));
  EXPECT_EQ(PollMessages(), Join({kNextTime, InputMessage(34)}));
}

// Five negative replies drop an answer: the host never had its time message, so the next
// event of the same second comes after it again.
TEST_F(HostAnswersEvents, AfterFiveRefusalsTheTimeMessageComesAgain) {
  SetDecision(kLocally);
  TakeFirstReport(*link_);
  Add(Input(1));
  const std::string first = Poll(*link_);
  ASSERT_EQ(Messages(first), Join({kFirstTime, InputMessage(1)}));
  for (int refusal = 1; refusal < 5; ++refusal) {
    EXPECT_TRUE(link_->Offer(4));
    EXPECT_EQ(Poll(*link_), first) << refusal;
  }
  EXPECT_TRUE(link_->Offer(5));
  EXPECT_EQ(events_->GetCount(), 0);
  EXPECT_EQ(PollMessages().substr(0, 2), "5D") << "the drop is reported";
  EXPECT_TRUE(link_->Offer(6));
  Add(Input(2));
  EXPECT_EQ(PollMessages(), Join({kFirstTime, InputMessage(2)}));
}

// A record of a class without a message, and a damaged one, are read past and go with the
// answer's acknowledgement; an answer of nothing but such records gives the poll 6.
TEST_F(HostAnswersEvents, UnknownClassesAndDamagedRecordsAreSkipped) {
  TakeFirstReport(*link_);
  Add(Input(1));
  Add(Event(20, 0, 0));
  Add(Input(2));
  Add(Event(0x7F, 0, 0));
  Add(Event(5, 0x21, 0x0177));
  const std::string ringFile = "vol/RamDisk/EventBuffer/RamDiskBuffer.dat";
  std::string ring = harness_.Board().ReadHostFile(ringFile);
  ASSERT_GE(ring.size(), 5u * 26);
  ring[2 * 26 + 16] = char(ring[2 * 26 + 16] ^ 0x40);
  harness_.Board().WriteHostFile(ringFile, ring);

  EXPECT_EQ(PollMessages(), Join({InputMessage(1), "05 03 21 77"}));
  EXPECT_TRUE(harness_.Board().HasDebugLine("event class 20 has no message, skipped"));
  EXPECT_TRUE(harness_.Board().HasDebugLine("event class 127 has no message, skipped"));
  EXPECT_TRUE(harness_.Board().HasDebugLine("damaged event record 2 skipped"));
  EXPECT_TRUE(link_->Offer(6));
  EXPECT_EQ(events_->GetCount(), 0);

  Add(Event(22, 0, 0));
  Add(Event(1, 0, 0));
  EXPECT_EQ(Poll(*link_), "byte 06");
  EXPECT_EQ(events_->GetCount(), 0) << "nothing will ever send them";
}

// After an event answer sent while the host link is lost, polls within the controller's
// pacing time (10 ms steps) get 6, even with events left.
TEST_F(HostAnswersEvents, PollsWithinThePacingTimeAfterALostLinksAnswerGetSix) {
  ChangeRecord([](ControllerRecord& record) { record.eventPacing = 50; });
  TakeFirstReport(*link_);
  for (u32 n = 0; n < 40; ++n) Add(Input(n));
  Controller().SetStatusBits(0x8000);
  const std::string first = Poll(*link_);
  EXPECT_EQ(Messages(first).substr(0, 8), "84 06 00");
  EXPECT_TRUE(link_->Offer(6));
  EXPECT_EQ(events_->GetCount(), 5);
  s_tick += 499;
  EXPECT_EQ(Poll(*link_), "byte 06");
  s_tick += 1;
  EXPECT_EQ(Messages(Poll(*link_)).substr(0, 8), "84 06 23");
  Controller().ClearStatusBits(0x8000);
}

// On the program's readers: message 21 carries the bytes the reader last handed over, and once
// it is built the readers on the microcontroller's ports get their own formats again.
TEST(HostAnswersEventsOnTheReaders, RawReaderDataRestoresThePortFormats) {
  HostBench bench;
  bench.TakeFirstReport();
  for (int i = 0; i < 20 && bench.Poll() != "06"; ++i) {
  }
  std::array<u8, 32> raw{};
  for (u32 i = 0; i < raw.size(); ++i) raw[i] = u8(0x40 + i);
  {
    CController::WorkLockGuard work(bench.Controller());
    cardtest::DigitTable table;
    table.number = {1};
    ASSERT_NE(Reader(1)->CardDrivers()->LoadDriver(cardtest::DigitDriver(0x60, table), 0, false), 0);
    bench.Protocol().SetRawReaderData(raw);
    EventRecord record = Event(21, 1, 0x1A75);
    ASSERT_GE(EventBufferObject()->AddEvent(record.bytes), 0);
  }
  const size_t logged = bench.Rig().Sim().Mcu().CommandLog().size();
  const std::string messages = HostBench::Messages(bench.Poll());
  EXPECT_NE(messages.find("15 25 01 01 A5 1A " + Hex(raw)), std::string::npos) << messages;
  const auto log = bench.Rig().Sim().Mcu().CommandLog();
  bool formats = false;
  for (size_t i = logged; i < log.size(); ++i) formats |= log[i].code == 7;
  EXPECT_TRUE(formats) << "no port formats after the message";
}

}  // namespace
