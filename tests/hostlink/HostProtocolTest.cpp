/*
 * Runs the host protocol's handlers and message builders directly, without a frame exchange around
 * them. Records pass through the same split as received ones and are then dispatched under the
 * controller's work lock, with the receiving frame as an argument, since some commands act on that
 * frame alone. The builders append to one answer buffer whose byte 1 is the running N, so a test
 * that wants a fresh answer has to zero the buffer first.
 */
#include "hostlink/CorvantisProtocol.h"

#include <gtest/gtest.h>

#include "hostlink/HostMessage.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "tests/hostlink/LinkFrameFixture.h"

namespace {

class HostProtocol : public LinkFrameFixture {
 protected:
  // The record as the split hands it over, dispatched under the work lock.
  u8 Dispatch(const std::string& hex, u8 address = 0x83) { return Dispatch(hex, address, *link_); }
  u8 Dispatch(const std::string& hex, u8 address, CLinkFrame& frame) {
    std::vector<u8> bytes = Bytes(hex);
    // The split record can point into either bytes or scratch, so both live until ProcessMessage
    // has returned.
    std::array<u8, 256> scratch{};
    HostMessage::Split split{};
    // 0xFF keeps a record the split refuses apart from 0, the protocol's own refusal. A test that
    // expects 0 therefore also proves that the record got through the split.
    if (!HostMessage::SplitRecord(bytes, scratch, &split)) return 0xFF;
    CController::WorkLockGuard work(Controller());
    return protocol_.ProcessMessage(split.record, address, answer_, frame);
  }

  std::array<u8, 256> answer_{};
};

TEST_F(HostProtocol, CodesWithoutAHandlerAndTheAlwaysRefusedOnesAreRefused) {
  const char* refused[] = {"00 01",          "17 02 00",    "5D 01",       "5E 01",       "7F 01",
                           "40 01",          "41 01",       "44 01",       "49 01",       "4C 01",
                           "57 01",          "5A 01",       "5B 01",       "64 02 00",    "3C 1D 00",
                           "3C 1F 00 00 00 00 00",          "3C 09",       "3C 00 00 00 00 00 00 00 00 00", "3E 1E",
                           "3E 21",          "3E FF",       "3C 06 23",  // no serial link faces the host
                           "18 03 00 00"};
  for (const char* record : refused) EXPECT_EQ(Dispatch(record), 0) << record;
}

TEST_F(HostProtocol, ResetsThatChangeNothingAreAccepted) {
  for (const char* record : {"3E 0F", "3E 16", "3E 17", "3E 1F", "BE 1F"}) EXPECT_EQ(Dispatch(record), 1) << record;
  // Accepting these adds nothing to the answer, and the new-link flag that the frame started with
  // is still the only one set.
  EXPECT_EQ(answer_[1], 0);
  EXPECT_EQ(link_->ReportFlags(), LinkReportFlags::kNewLink);
}

TEST_F(HostProtocol, TheLoopAddressIsTheFramesAddressByte) {
  // The unit id 00 01 86 A1 is 100001, the fixture's serial, so the command is meant for this unit
  // and 0x9F becomes its address.
  EXPECT_EQ(Dispatch("3C 1E 00 01 86 A1", 0x9F), 1);
  EXPECT_EQ(OwnAddress(), 0x9F);
}

TEST_F(HostProtocol, TheLinkReportAndTheClearActOnTheReceivingFrame) {
  TestLink other(protocol_);
  // Both frames start with the new-link flag set. Taking it first leaves only the flags that the
  // commands raise.
  other.TakeReportFlags();
  link_->TakeReportFlags();
  // Negative replies count only while the link is up. That state is shared, so one link-up event
  // serves both frames.
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
  other.CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
  EXPECT_EQ(Dispatch("3E 1D", 0x83, other), 1);
  EXPECT_EQ(other.ReportFlags(), LinkReportFlags::kReportRequested);
  EXPECT_EQ(link_->ReportFlags(), 0);
  AddEvent(1);
  // 62/28 empties the shared event buffer but clears only the receiving frame's statistics, so
  // link_ keeps its count of 1.
  EXPECT_EQ(Dispatch("3E 1C", 0x83, other), 1);
  EXPECT_EQ(events_->GetCount(), 0);
  EXPECT_EQ(other.Count(LinkStatistic::kNak4), 0);
  EXPECT_EQ(other.ReportFlags(), LinkReportFlags::kReportRequested | LinkReportFlags::kStatisticsCleared);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak4), 1);
  EXPECT_EQ(link_->ReportFlags(), 0);
}

// The rate change goes to the link that faces the host: port 1 in mode 1, else port 3.
TEST_F(HostProtocol, TheRateChangeGoesToTheSerialLinkFacingTheHost) {
  // A new serial link starts at rate index 4, so a 4 afterwards means it was left alone. Record 3C
  // 06 23 leads to index 3 and 3C 06 05 to index 5, while 3C 06 08 is refused although the port is
  // there. With the facing port absent, the command is refused and not passed to the other one.
  struct Case {
    u8 mode;
    std::vector<u8> ports;  // the serial links present
    const char* record;
    u8 result;
    u8 index1, index3;  // their rate indexes afterwards (0xFF: absent)
  } cases[] = {
      {1, {1, 3}, "3C 06 23", 1, 3, 4},
      {0, {1, 3}, "3C 06 23", 1, 4, 3},
      {2, {1, 3}, "3C 06 05", 1, 4, 5},
      {0, {1}, "3C 06 23", 0, 4, 0xFF},
      {1, {3}, "3C 06 23", 0, 0xFF, 4},
      {1, {1}, "3C 06 08", 0, 4, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " in mode " + std::to_string(c.mode));
    ChangeRecord([&](ControllerRecord& record) { record.CommMode = c.mode; });
    std::vector<std::unique_ptr<CSerialLink>> links;
    for (u8 port : c.ports) {
      harness_.Board().AddSerialLine("com" + std::to_string(port) + ":");
      // The guard lasts for one pass of the loop, so the lock is free again when Dispatch takes
      // it.
      CController::WorkLockGuard work(Controller());
      links.push_back(std::make_unique<CSerialLink>(port, protocol_, 0));
    }
    EXPECT_EQ(Dispatch(c.record), c.result);
    CSerialLink* one = SerialLink(1);
    CSerialLink* three = SerialLink(3);
    EXPECT_EQ(one ? one->GetSettings().rateIndex : 0xFF, c.index1);
    EXPECT_EQ(three ? three->GetSettings().rateIndex : 0xFF, c.index3);
    // The guard is declared after the vector and would be released before the vector's destructor
    // runs. Clearing here destroys the links while the lock is still held.
    CController::WorkLockGuard work(Controller());
    links.clear();
  }
}

TEST_F(HostProtocol, MessageHeadersCarryTheHostLostBit) {
  CController::WorkLockGuard work(Controller());
  u8 out[2] = {};
  // Code 93 is 5D and its table length 51 is 33. Code 88 yields a single byte, so the caller has
  // to go by the returned size.
  EXPECT_EQ(protocol_.BuildMessageHeader(93, out), 2u);
  EXPECT_EQ(Hex(out), "5D 33");
  EXPECT_EQ(protocol_.BuildMessageHeader(88, out), 1u);
  Controller().SetStatusBits(0x8000);
  EXPECT_EQ(protocol_.BuildMessageHeader(14, out), 2u);
  // With status bit 0x8000 set, code 14 goes out as 0E + 80 = 8E, and the length byte stays 55, or
  // 37.
  EXPECT_EQ(Hex(out), "8E 37");
  Controller().ClearStatusBits(0x8000);
}

TEST_F(HostProtocol, PollRepliesTellTheDeferredOutcome) {
  struct Case {
    u8 refused;
    u8 checkError;
    // The last byte is the outcome: 1 for done, 4 for refused, 2 for a check error, which wins
    // when both are set.
    const char* message;
  } cases[] = {{0, 0, "03 01 01"}, {1, 0, "03 01 04"}, {1, 1, "03 01 02"}, {0, 1, "03 01 02"}};
  CController::WorkLockGuard work(Controller());
  for (const Case& c : cases) {
    // The builder appends after what N already counts, so each case needs N back at 0.
    answer_.fill(0);
    LinkFrameFlags outcome{};
    outcome.broadcastAccepted = 1;
    outcome.refused = c.refused;
    outcome.checkError = c.checkError;
    EXPECT_TRUE(protocol_.BuildPollReply(outcome, answer_));
    EXPECT_EQ(Hex(std::span<const u8>(answer_.data() + 1, 3)), c.message);
  }
}

TEST_F(HostProtocol, BuildersAppendWithinTheFrame) {
  CController::WorkLockGuard work(Controller());
  EXPECT_TRUE(protocol_.BuildAddressReply(answer_));
  EXPECT_TRUE(protocol_.BuildPollReply({}, answer_));
  // The address reply brings N to 7, for six message bytes and the check byte. The poll reply's
  // two bytes make it 9.
  EXPECT_EQ(Hex(std::span<const u8>(answer_.data() + 1, 9)), "09 3C 1D 00 01 86 A1 01 01");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(protocol_.BuildLinkStatusMessage(answer_, 0, link_->Counts(), link_->Peaks()));
  EXPECT_EQ(answer_[1], 9 + 4 * 52);
  // N stands at 9 + 4 * 52 = 217. A fifth message would need 269, more than N's one byte can hold,
  // so the builder refuses and leaves N as it was.
  EXPECT_FALSE(protocol_.BuildLinkStatusMessage(answer_, 0, link_->Counts(), link_->Peaks()));
  EXPECT_EQ(answer_[1], 9 + 4 * 52);
  EXPECT_FALSE(protocol_.FillEventMessages(answer_));
  EXPECT_FALSE(protocol_.BuildStatusSnapshot(answer_));
  EXPECT_FALSE(protocol_.BuildCardSyncUpload(answer_));
}

TEST_F(HostProtocol, TheLinkStatusMessageOrdersItsValuesForTheHost) {
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  // Each kind is counted as many times as its own number, so a value in the message names the kind
  // it came from.
  for (u8 kind = 2; kind < kLinkStatistics; ++kind)
    for (u8 n = 0; n < kind; ++n) link_->CountEvent(kind, 0);
  AddEvent(1);
  AddEvent(2);
  CController::WorkLockGuard work(Controller());
  // Values are 16 bits wide, low byte first: flags 0x0102 appear as 02 01 and the two stored
  // events as 02 00.
  ASSERT_TRUE(protocol_.BuildLinkStatusMessage(answer_, 0x0102, link_->Counts(), link_->Peaks()));
  // flags, events, current 4 5 6 10 11 12 8 9, peak 10 11 12 8 9, current 3 1 2, zeros
  EXPECT_EQ(Hex(std::span<const u8>(answer_.data() + 1, 53)),
            "35 5D 33 02 01 02 00 04 00 05 00 06 00 0A 00 0B 00 0C 00 08 00 09 00 0A 00 0B 00 0C 00 08 00 09 00 03 00 "
            "01 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(HostProtocol, FirmwareBufferOperationsRefuse) {
  EXPECT_TRUE(protocol_.FirmwareReceiveBuffer().empty());
  protocol_.SetBootSet();
  // Neither setter may leave a trace: the boot mark and both pending marks still read 0
  // afterwards.
  protocol_.RestorePending(1, 1);
  EXPECT_FALSE(protocol_.IsBootSet());
  EXPECT_EQ(protocol_.ApplicationPending(), 0);
  EXPECT_EQ(protocol_.ImagePending(), 0);
  protocol_.FlashApplication();
  EXPECT_TRUE(harness_.Board().HasDebugLine("CCorvantisProtocol::FlashApplication: no firmware download"));
}

using HostProtocolDeathTest = HostProtocol;

TEST_F(HostProtocolDeathTest, AHandlerEnteredWithoutTheWorkLockStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is a debug build's";
#else
  // This style runs the test binary afresh for the child, which avoids forking a process that may
  // have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The record is passed straight to ProcessMessage, because Dispatch would take the very lock
  // whose absence is tested.
  const std::vector<u8> record = Bytes("3E 1D");
  EXPECT_DEATH(protocol_.ProcessMessage(record.data(), 0x83, answer_, *link_), "without the work lock");
  EXPECT_DEATH(protocol_.BuildAddressReply(answer_), "without the work lock");
#endif
}

}  // namespace
