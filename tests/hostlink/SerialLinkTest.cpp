// The serial host link on a test line, its turns run by hand: the byte receiver and its
// time-outs, the baud probe, the settings and their file, going offline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ChecksumFile.h"
#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "tests/hostlink/SerialLinkFixture.h"
#include "tests/support/SimBoard.h"

namespace {

using namespace serial_link_test;

// The receiver changes the counters while a test runs, so the read goes through the link lock. A
// test that expects a new count has to wait for it with AwaitState, because a write to the far end
// returns before the link has seen the bytes.
u16 Count(const CSerialLink& link, LinkStatistic kind) {
  return UnderLinkLock(link, [&] { return link.Count(kind); });
}
bool Hunting(const CSerialLink& link) {
  return UnderLinkLock(link, [&] { return link.Flags().hunting != 0; });
}

// A good frame for another unit: the link is up afterwards, so that errors are counted.
void BringLinkUp(SerialLinkFixture& fixture, CSerialLink& link) {
  // The wait is for a count of exactly 1, so this helper suits a new link and one call per link.
  // Address 0x85 is not the fixture's 0x83, so the frame brings the link up without drawing an
  // answer that a later Read would have to skip.
  fixture.Write(link.Port(), Frame(0x85, {0x00}));
  ASSERT_TRUE(AwaitState([&] { return Count(link, LinkStatistic::kLinkUp) == 1; }));
}

// Twenty turns between bytes keep the partial frame alive, while the 30 turns of the next test
// drop it. The second answer byte counts what follows it, check byte included: 0x35 is 53, and
// with the address and the count byte itself that makes 55.
TEST(SerialLinkReceiver, APollByteByByteWithinTheSecondTimeOutIsAnswered) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  fixture.WriteByteByByte(link, kPoll3, 20);
  // A new link reports itself at its first poll: message 93 in a 55-byte frame.
  const std::string answer = fixture.Read(1, 55);
  ASSERT_EQ(answer.size(), 55u) << Hex(answer);
  EXPECT_EQ(Hex(answer.substr(0, 4)), "83 35 5D 33");
}

TEST(SerialLinkReceiver, APauseLongerThanTheSecondTimeOutResetsTheReceiver) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  fixture.WriteByteByByte(link, {0x83, 0x02, 0x00}, 1);
  // WriteByteByByte does not wait for its last byte. Without this wait the turns below could run
  // before the third byte has arrived, and the time-out would be measured from the wrong byte.
  ASSERT_TRUE(AwaitState([&] { return link.ByteCount() == 3; }));
  SerialLinkFixture::Turns(link, 30);
  EXPECT_EQ(link.ByteCount(), 0);
  // The time-out does more than empty the buffer: it also schedules a baud probe, which waits 10
  // half-seconds before its first step.
  EXPECT_EQ(link.ProbeCountdown(), 10);
  EXPECT_EQ(link.ProbeIndex(), CSerialLink::kProbeWaiting);
  EXPECT_TRUE(Hunting(link));
  // The check byte alone is no frame start while hunting; the next whole poll is answered.
  fixture.Write(1, {0x7C});
  fixture.Write(1, kPoll3);
  const std::string answer = fixture.Read(1, 55);
  EXPECT_EQ(answer.size(), 55u) << Hex(answer);
}

TEST(SerialLinkReceiver, ALengthOutsideTwoTo253CountsKindNine) {
  // The values sit directly on both sides of the accepted range: 0 and 1 below it, 254 and 255
  // above it.
  const u8 lengths[] = {0, 1, 254, 255};
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  BringLinkUp(fixture, link);
  u16 expected = 0;
  for (u8 length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    // Two bytes are enough, because the length is judged as soon as it arrives. The receiver then
    // hunts again, so the next round's 0x83 starts a new frame on the same link and the count
    // grows by one each round.
    fixture.Write(1, {0x83, length});
    ++expected;
    ASSERT_TRUE(AwaitState([&] { return Count(link, LinkStatistic::kLengthError) == expected; }));
    EXPECT_EQ(link.ByteCount(), 0);
    EXPECT_TRUE(Hunting(link));
  }
}

TEST(SerialLinkReceiver, ABadFrameForAnotherUnitDoesNotHoldTheReceiver) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  BringLinkUp(fixture, link);
  std::vector<u8> bad = Frame(0x85, {0x00});
  // Flipping one bit of the check byte guarantees a mismatch and leaves address and length valid,
  // so the frame is received to its end and fails only there.
  bad.back() ^= 1;
  fixture.Write(1, bad);
  ASSERT_TRUE(AwaitState([&] { return Count(link, LinkStatistic::kCheckError) == 1; }));
  EXPECT_EQ(link.ByteCount(), 0);
  EXPECT_TRUE(Hunting(link));
  // The other unit's 4 and then the host's next frame, for this unit.
  fixture.Write(1, {0x04});
  fixture.Write(1, kPoll3);
  const std::string answer = fixture.Read(1, 55);
  ASSERT_EQ(answer.size(), 55u) << Hex(answer);
  EXPECT_EQ(Hex(answer.substr(0, 4)), "83 35 5D 33");
}

TEST(SerialLinkReceiver, TheHundredthBadFrameWhileHuntingResetsTheReceiver) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  {
    // ResetLink is called with the work lock held. The block ends before the frames are written,
    // so the lock is free again while they are received.
    CController::WorkLockGuard work(fixture.Controller());
    link.ResetLink();  // hunting, no probe
  }
  // The poll of this unit with 0x7D in place of its check byte 0x7C.
  const std::vector<u8> bad = {0x83, 0x02, 0x00, 0x7D};
  for (int i = 0; i < 99; ++i) fixture.Write(1, bad);
  // All 99 frames must be counted before the probe state is read. This pins the limit from below:
  // 99 bad frames start no probe, and the next one clears the count and sets the countdown to 10.
  ASSERT_TRUE(AwaitState([&] { return link.BadFrames() == 99; }));
  EXPECT_EQ(link.ProbeCountdown(), 0);
  fixture.Write(1, bad);
  ASSERT_TRUE(AwaitState([&] { return link.ProbeCountdown() == 10; }));
  EXPECT_EQ(link.BadFrames(), 0);
  EXPECT_EQ(link.ProbeIndex(), CSerialLink::kProbeWaiting);
  // Nothing was answered while hunting: the next poll's answer is the first byte to come.
  fixture.Write(1, kPoll3);
  EXPECT_EQ(Hex(fixture.Read(1, 2)), "83 35");
}

// Own address 0 makes the unit unassigned, and it then answers a probe sent to 0x80. The answer is
// delayed by a back-off of 1 to 16 turns.
TEST(SerialLinkReceiver, AnUnassignedUnitAnswersAProbeAfterItsBackOff) {
  SerialLinkFixture fixture(kCommSerial1, 0);
  CSerialLink& link = fixture.AddLink(1);
  const std::vector<u8> probe = Frame(0x80, {60, 29});
  fixture.Write(1, probe);
  ASSERT_TRUE(AwaitState([&] { return link.ProbeAnswerCountdown() != 0; }));
  // The test runs the turns itself, so the countdown stands still between this read and the steps
  // below. With a back-off of 5, four turns leave 1 and the fifth sends the answer. With a
  // back-off of 1, the first step runs no turn at all.
  const u16 backOff = link.ProbeAnswerCountdown();
  EXPECT_GE(backOff, 1);
  EXPECT_LE(backOff, 16);
  SerialLinkFixture::Turns(link, backOff - 1);
  EXPECT_EQ(link.ProbeAnswerCountdown(), 1);
  SerialLinkFixture::Turns(link, 1);
  const std::string answer = fixture.Read(1, 9);
  ASSERT_EQ(answer.size(), 9u) << Hex(answer);
  EXPECT_EQ(Hex(answer.substr(0, 4)), "80 07 3C 1D");
  // Another unit heard first: the pending answer is cancelled.
  fixture.Write(1, {0x06});
  fixture.Write(1, probe);
  ASSERT_TRUE(AwaitState([&] { return link.ProbeAnswerCountdown() != 0; }));
  fixture.Write(1, Frame(0x85, {0x00}));
  // No turn has run since the second probe, so the countdown can reach 0 only through the frame
  // just received, not by expiring.
  EXPECT_TRUE(AwaitState([&] { return link.ProbeAnswerCountdown() == 0; }));
}

// Starts a probe as a receive time-out does: an address byte, then the second time-out.
void StartProbe(SerialLinkFixture& fixture, CSerialLink& link) {
  // The address byte opens a frame that never continues. It must be counted before the turns run,
  // since the time-out applies to a frame already begun. Exactly secondTimeout turns are enough to
  // end it.
  fixture.Write(link.Port(), {0x83});
  ASSERT_TRUE(AwaitState([&] { return link.ByteCount() == 1; }));
  SerialLinkFixture::Turns(link, link.GetSettings().secondTimeout);
  ASSERT_EQ(link.ProbeIndex(), CSerialLink::kProbeWaiting);
  ASSERT_EQ(link.ProbeCountdown(), 10);
}

// A byte at a wrong rate, seen by the link, then the half-seconds: each probe step meets
// a byte since the last one.
void GarbageThenHalfSeconds(SerialLinkFixture& fixture, CSerialLink& link, u32 halfSeconds) {
  // The byte has to be seen before the half-seconds pass. A probe step that finds no activity
  // takes the silent-line path, which the next test covers, instead of moving through the rates.
  fixture.Write(link.Port(), {0x11});
  ASSERT_TRUE(AwaitState([&] { return link.ReceiveActivity() == 1; }));
  SerialLinkFixture::HalfSeconds(link, halfSeconds);
}

// Nothing is written after StartProbe, so the step after 10 half-seconds finds a silent line. With
// loaded tables the probe ends, index and countdown both 0, and the rate stays at 9600. With
// defaults loaded it goes on to the first rate, 115,200 baud, for 20 half-seconds.
TEST(SerialLinkProbe, ASilentLineKeepsTheRateUnlessTheDefaultsWereLoaded) {
  struct Case {
    bool defaultsLoaded;
    u8 probeIndex;
    u16 probeCountdown;
    u32 rate;
  };
  const Case cases[] = {{false, 0, 0, 9600}, {true, 0, 20, 115200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultsLoaded ? "defaults loaded" : "tables loaded");
    SerialLinkFixture fixture;
    CSerialLink& link = fixture.AddLink(1);
    // The bit is set or cleared explicitly, so neither case depends on how the fixture's
    // controller started.
    if (c.defaultsLoaded) {
      fixture.Controller().SetStatusBits(kStatusDefaultsLoaded);
    } else {
      fixture.Controller().ClearStatusBits(kStatusDefaultsLoaded);
    }
    StartProbe(fixture, link);
    SerialLinkFixture::HalfSeconds(link, 10);
    EXPECT_EQ(link.ProbeIndex(), c.probeIndex);
    EXPECT_EQ(link.ProbeCountdown(), c.probeCountdown);
    EXPECT_EQ(fixture.FarRate(1), c.rate);
  }
}

// The first 10 half-seconds are the wait, index 0 then lasts 20, and each later index lasts 6. The
// walk stops at index 6, where a good frame arrives.
TEST(SerialLinkProbe, GarbageWalksTheRatesAndAGoodFrameAdoptsTheRateFound) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  MessageLog log;
  StartProbe(fixture, link);
  auto step = [&](u32 halfSeconds) { GarbageThenHalfSeconds(fixture, link, halfSeconds); };
  step(10);
  EXPECT_EQ(link.ProbeIndex(), 0);
  EXPECT_EQ(fixture.FarRate(1), 115200u);
  // 19 half-seconds and then 1 more show that the change comes on the 20th and not earlier.
  step(19);
  EXPECT_EQ(link.ProbeIndex(), 0) << "115,200 baud lasts 20 half-seconds";
  step(1);
  EXPECT_EQ(link.ProbeIndex(), 1);
  EXPECT_EQ(fixture.FarRate(1), 57600u);
  for (u8 index = 2; index <= 6; ++index) {
    step(6);
    EXPECT_EQ(link.ProbeIndex(), index);
    EXPECT_EQ(fixture.FarRate(1), CSerialLink::kRates[index]);
  }
  // Clearing the log here ties the table message awaited below to the adoption of the rate, not to
  // an earlier step.
  log.Clear();
  // The frame is for another unit: any intact frame proves the rate, whoever it addresses.
  fixture.Write(1, Frame(0x85, {0x00}));
  ASSERT_TRUE(AwaitState([&] { return link.ProbeCountdown() == 0; }));
  EXPECT_EQ(link.GetSettings().rateIndex, 6);
  EXPECT_EQ(fixture.FarRate(1), 2400u);
  ASSERT_TRUE(log.Await(kMsgTableChanged));
  EXPECT_EQ(log.WithCode(kMsgTableChanged).front().index, kTableSerialLink1);
}

// The full walk takes 10 half-seconds of waiting, 20 at index 0 and 6 at each of the indexes 1 to
// 7, 72 in all. The failure is counted, and the line returns to the rate in the settings, which
// the walk leaves unchanged.
TEST(SerialLinkProbe, AfterTheSlowestRateTheProbeFailsBackToTheConfiguredRate) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  StartProbe(fixture, link);
  auto step = [&](u32 halfSeconds) { GarbageThenHalfSeconds(fixture, link, halfSeconds); };
  step(10);
  step(20);
  for (u8 index = 2; index <= 7; ++index) step(6);
  ASSERT_EQ(link.ProbeIndex(), 7);
  EXPECT_EQ(fixture.FarRate(1), 1200u);
  step(6);
  // Index 0 with countdown 0 means that no probe is running. Index 0 with a running countdown
  // would be the 115,200 baud step.
  EXPECT_EQ(link.ProbeIndex(), 0);
  EXPECT_EQ(link.ProbeCountdown(), 0);
  EXPECT_EQ(Count(link, LinkStatistic::kProbeFailed), 1);
  EXPECT_EQ(fixture.FarRate(1), 9600u);
  EXPECT_EQ(link.GetSettings().rateIndex, CSerialLink::kDefaultRateIndex);
}

TEST(SerialLinkSettings, TheHostsRateChangeAppliesAfterItsHalfSeconds) {
  struct Case {
    u8 value;
    u8 result;
    u8 index;     // the stored index
    u32 before;   // after one half-second
    u32 after;    // after two
  };
  // The low four bits of the value are the rate index, the high four the delay in half-seconds.
  // 0x23 gives index 3 after two, 0x16 index 6 after one. In 0x08 and 0x0F the index is above 7,
  // so the result is 0 and index 4 stays.
  const Case cases[] = {
      {0x23, 1, 3, 9600, 19200},
      {0x08, 0, 4, 9600, 9600},
      {0x0F, 0, 4, 9600, 9600},
      {0x16, 1, 6, 2400, 2400},  // one half-second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("b " + std::to_string(c.value));
    SerialLinkFixture fixture;
    CSerialLink& link = fixture.AddLink(1);
    const u8 record[] = {60, 6, c.value};
    {
      CController::WorkLockGuard work(fixture.Controller());
      EXPECT_EQ(link.SetSettingsFromHost(record), c.result);
    }
    // The stored index changes at once, while the line follows only when the delay has run out.
    EXPECT_EQ(link.GetSettings().rateIndex, c.index);
    EXPECT_EQ(fixture.FarRate(1), 9600u) << "nothing applies at once";
    SerialLinkFixture::HalfSeconds(link, 1);
    EXPECT_EQ(fixture.FarRate(1), c.before);
    SerialLinkFixture::HalfSeconds(link, 1);
    EXPECT_EQ(fixture.FarRate(1), c.after);
  }
}

TEST(SerialLinkSettings, ARateIndexAboveSevenIsRefusedWithNothingPosted) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  // Messages from start-up must be gone before the log begins, or the check for an empty log could
  // meet one of them.
  fixture.Harness().AwaitIdle();
  MessageLog log;
  SerialSettings settings = link.GetSettings();
  settings.rateIndex = 8;
  CController::WorkLockGuard work(fixture.Controller());
  EXPECT_FALSE(link.SetSettings(settings, true));
  EXPECT_EQ(link.GetSettings().rateIndex, CSerialLink::kDefaultRateIndex);
  EXPECT_TRUE(log.WithCode(kMsgTableChanged).empty());
  settings.rateIndex = 3;
  EXPECT_TRUE(link.SetSettings(settings, true));
  // The log is read without waiting, so the message must be posted by the time SetSettings
  // returns. The line has its new rate at once as well, unlike after a change sent by the host.
  ASSERT_EQ(log.WithCode(kMsgTableChanged).size(), 1u);
  EXPECT_EQ(log.WithCode(kMsgTableChanged).front().index, kTableSerialLink1);
  EXPECT_EQ(fixture.FarRate(1), 19200u);
}

// Builds a settings file: id, length, settings, then a checksum over everything before it. The
// length is passed separately from the settings so that a case can make the two disagree, and
// sumDelta spoils only the checksum.
std::string FileBytes(u32 id, u32 length, const std::vector<u8>& settings, int sumDelta = 0) {
  std::string bytes;
  auto word = [&](u32 value) {
    // Words are stored low byte first, so 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i) bytes += char((value >> (8 * i)) & 0xFF);
  };
  word(id);
  word(length);
  for (u8 b : settings) bytes += char(b);
  word(CChecksumFile::Checksum(bytes.data(), u32(bytes.size())) + u32(sumDelta));
  return bytes;
}

TEST(SerialLinkSettings, TheSavedFileHasItsGoldenBytes) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  CSerialLink& link3 = fixture.AddLink(3);
  SerialSettings settings = link.GetSettings();
  settings.rateIndex = 3;
  {
    CController::WorkLockGuard work(fixture.Controller());
    ASSERT_TRUE(link.SetSettings(settings, false));
    EXPECT_TRUE(link.SaveTable(kTableSerialLink1, 0));
    // A link saves only the table of its own port and refuses the other one.
    EXPECT_FALSE(link.SaveTable(kTableSerialLink3, 0));
    EXPECT_TRUE(link3.SaveTable(kTableSerialLink3, 0));
  }
  // The last word is the sum of the bytes before it: 2 + 8 + 3 + 5 + 25 + 80 = 123, which is 0x7B.
  // The port-3 file has rate index 4 instead of 3 and therefore ends in 0x7C.
  EXPECT_EQ(Hex(fixture.Harness().Board().ReadHostFile("vol/RamDisk/SerialLink1.DAT")),
            "02 00 00 00 08 00 00 00 03 00 05 00 19 00 50 00 7B 00 00 00");
  // Both files carry 2 in their first word.
  EXPECT_EQ(Hex(fixture.Harness().Board().ReadHostFile("vol/RamDisk/SerialLink3.DAT")),
            "02 00 00 00 08 00 00 00 04 00 05 00 19 00 50 00 7C 00 00 00");
}

TEST(SerialLinkSettings, LoadingTakesOnlyAWholeFileAndMendsAnUnknownRate) {
  // Rate index 3 and first time-out 7 both differ from the defaults 4 and 5, so a refused file
  // that was still partly taken over would show in the checks.
  const std::vector<u8> good = {0x03, 0x00, 0x07, 0x00, 0x1E, 0x00, 0x50, 0x00};
  const std::vector<u8> rate9 = {0x09, 0x00, 0x05, 0x00, 0x19, 0x00, 0x50, 0x00};
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file
    bool loads;
    u8 rateIndex;
    u16 firstTimeout;
  };
  // FileBytes computes a matching checksum over the wrong id, the wrong length and the short data
  // too, so those cases are refused for their own fault and not for the sum. Only the rate index 9
  // is repaired: the file still loads, with index 4.
  const Case cases[] = {
      {"good", FileBytes(2, 8, good), true, 3, 7},
      {"rate index 9", FileBytes(2, 8, rate9), true, 4, 5},
      {"missing", "", false, 4, 5},
      {"bad sum", FileBytes(2, 8, good, 1), false, 4, 5},
      {"first word 3", FileBytes(3, 8, good), false, 4, 5},
      {"length 7", FileBytes(2, 7, good), false, 4, 5},
      {"short", FileBytes(2, 8, {0x03, 0x00, 0x07}), false, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialLinkFixture fixture;
    CSerialLink& link = fixture.AddLink(1);
    if (!c.bytes.empty()) fixture.Harness().Board().WriteHostFile("vol/RamDisk/SerialLink1.DAT", c.bytes);
    CController::WorkLockGuard work(fixture.Controller());
    EXPECT_EQ(link.LoadTable(kTableSerialLink1), c.loads);
    EXPECT_EQ(link.GetSettings().rateIndex, c.rateIndex);
    EXPECT_EQ(link.GetSettings().firstTimeout, c.firstTimeout);
  }
}

TEST(SerialLinkSettings, TheLinkIsTheTableOwnerOfItsPortWhileItExists) {
  SerialLinkFixture fixture;
  CSerialLink& link1 = fixture.AddLink(1);
  CSerialLink& link3 = fixture.AddLink(3, 1);
  CController& controller = fixture.Controller();
  EXPECT_EQ(controller.TableOwner(kTableSerialLink1), static_cast<ITableOwner*>(&link1));
  EXPECT_EQ(controller.TableOwner(kTableSerialLink3), static_cast<ITableOwner*>(&link3));
  EXPECT_EQ(SerialLink(1), &link1);
  EXPECT_EQ(SerialLink(3), &link3);
  EXPECT_EQ(SerialLink(2), nullptr);
  // DeleteLink takes the work lock itself. From here on link3 refers to a deleted object, so the
  // checks use the lookup by port and the controller's table owner.
  fixture.DeleteLink(3);
  EXPECT_EQ(SerialLink(3), nullptr);
  EXPECT_EQ(controller.TableOwner(kTableSerialLink3), nullptr);
}

TEST(SerialLinkOffline, AResetAfterAHostLossCountsKindThree) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1);
  // The work lock is held to the end of the test, and the reads below take the link lock inside
  // it. The link was never brought up, yet the reset is counted.
  CController::WorkLockGuard work(fixture.Controller());
  link.ResetLink();
  EXPECT_EQ(Count(link, LinkStatistic::kReceiverReset), 1);
  EXPECT_TRUE(UnderLinkLock(link, [&] { return link.ReportFlags(); }) & LinkReportFlags::kReceiverReset);
  EXPECT_TRUE(Hunting(link));
  EXPECT_EQ(link.ProbeCountdown(), 0) << "no probe starts";
}

TEST(SerialLinkOffline, ASlowLinkAlternatesWithNineThousandSixHundredBaud) {
  struct Case {
    u8 rateIndex;
    bool alternates;
  };
  // Index 4 is 9600 baud itself, so there is nothing to alternate with. The indexes 5 to 7 are the
  // slower rates.
  const Case cases[] = {{4, false}, {5, true}, {6, true}, {7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.rateIndex));
    SerialLinkFixture fixture;
    CSerialLink& link = fixture.AddLink(1);
    const u32 configured = CSerialLink::kRates[c.rateIndex];
    const u8 delay = fixture.Controller().GetControllerRecord().hostOfflineDelay;
    {
      CController::WorkLockGuard work(fixture.Controller());
      SerialSettings settings = link.GetSettings();
      settings.rateIndex = c.rateIndex;
      ASSERT_TRUE(link.SetSettings(settings, true));
      link.OnHostOffline();
    }
    EXPECT_EQ(link.AlternateCountdown(), c.alternates ? 10 : 0);
    if (!c.alternates) continue;
    // A delay of at least 2 lets the loop look at the line once before the configured rate's
    // period ends.
    ASSERT_GT(delay, 1);
    // The first switch comes on the 10th half-second: nine leave the configured rate in place, the
    // next brings 9600 baud.
    SerialLinkFixture::HalfSeconds(link, 9);
    EXPECT_EQ(fixture.FarRate(1), configured);
    SerialLinkFixture::HalfSeconds(link, 1);
    // One round is 6 half-seconds at 9600 baud and then hostOfflineDelay half-seconds at the
    // configured rate. Each period is checked one step before its end and right after it.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      EXPECT_EQ(fixture.FarRate(1), 9600u);
      SerialLinkFixture::HalfSeconds(link, 5);
      EXPECT_EQ(fixture.FarRate(1), 9600u);
      SerialLinkFixture::HalfSeconds(link, 1);
      EXPECT_EQ(fixture.FarRate(1), configured);
      SerialLinkFixture::HalfSeconds(link, delay - 1);
      EXPECT_EQ(fixture.FarRate(1), configured);
      // This step ends the configured rate's period, and the first check of the next round sees
      // its effect. The second round thus proves that the alternation repeats.
      SerialLinkFixture::HalfSeconds(link, 1);
    }
  }
}

}  // namespace
