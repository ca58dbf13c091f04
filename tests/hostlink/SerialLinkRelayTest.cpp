// The relay pair of communication mode 2: the port-3 link faces the host, the port-1 link
// the units further down the line; what each sends is read at the lines' far ends.
#include <gtest/gtest.h>

#include "tests/hostlink/SerialLinkFixture.h"

namespace {

using namespace serial_link_test;

class SerialLinkRelay : public ::testing::Test {
 protected:
  SerialLinkRelay() : fixture_(kCommSerial1And3), link1_(fixture_.AddLink(1, 0, true)), link3_(fixture_.AddLink(3, 1, true)) {}

  std::string Bytes(const std::vector<u8>& bytes) { return Hex(std::string(bytes.begin(), bytes.end())); }
  // The host polls this unit, gets the new link's report and replies: the reply goes down too.
  void ReplyToTheFirstReport(u8 reply) {
    fixture_.Write(3, kPoll3);
    ASSERT_EQ(fixture_.Read(3, 55).size(), 55u);
    ASSERT_EQ(Hex(fixture_.Read(1, 5)), "83 03 3E 1F 45");
    fixture_.Write(3, {reply});
    EXPECT_EQ(Hex(fixture_.Read(1, 1)), Bytes({reply}));
  }

  SerialLinkFixture fixture_;
  CSerialLink& link1_;
  CSerialLink& link3_;
};

TEST_F(SerialLinkRelay, AFrameForThisUnitOnPortThreeSendsTheRelayMessageOnPortOne) {
  fixture_.Write(3, kPoll3);
  EXPECT_EQ(Hex(fixture_.Read(1, 5)), "83 03 3E 1F 45");
  EXPECT_FALSE(UnderLinkLock(link1_, [&] { return link1_.Flags().ackAwaited; }));
  // The poll itself is answered upstream: the new link's report.
  EXPECT_EQ(Hex(fixture_.Read(3, 2)), "83 35");
}

TEST_F(SerialLinkRelay, OtherFramesGoDownWholeAndTheRepliesComeBackUp) {
  const std::vector<u8> poll7 = Frame(0x87, {0x00});
  fixture_.Write(3, poll7);
  EXPECT_EQ(Hex(fixture_.Read(1, poll7.size())), Bytes(poll7));
  // Each reply of the unit down the line reaches the host, and the answer is awaited again
  // after the host's next frame for it.
  for (u8 reply : {0x04, 0x05, 0x06}) {
    SCOPED_TRACE("reply " + std::to_string(reply));
    ASSERT_TRUE(AwaitState([&] { return UnderLinkLock(link1_, [&] { return link1_.Flags().ackAwaited != 0; }); }));
    fixture_.Write(1, {reply});
    EXPECT_EQ(Hex(fixture_.Read(3, 1)), Bytes({reply}));
    fixture_.Write(3, poll7);
    EXPECT_EQ(Hex(fixture_.Read(1, poll7.size())), Bytes(poll7));
  }
}

// The host's negative replies to this unit's answer and to the answer of a unit down the
// line go through the same port-3 link: a poll of this unit never resends the other's.
TEST_F(SerialLinkRelay, AnAnswerFromDownTheLineNeverStandsInForThisUnitsOwn) {
  ASSERT_NO_FATAL_FAILURE(ReplyToTheFirstReport(0x04));
  const std::vector<u8> poll7 = Frame(0x87, {0x00});
  fixture_.Write(3, poll7);
  ASSERT_EQ(Hex(fixture_.Read(1, poll7.size())), Bytes(poll7));
  ASSERT_TRUE(AwaitState([&] { return UnderLinkLock(link1_, [&] { return link1_.Flags().ackAwaited != 0; }); }));
  const std::vector<u8> answer7 = Frame(0x87, {1, 1});
  fixture_.Write(1, answer7);
  ASSERT_EQ(Hex(fixture_.Read(3, answer7.size())), Bytes(answer7));
  fixture_.Write(3, {0x05});
  ASSERT_EQ(Hex(fixture_.Read(1, 1)), "05");
  fixture_.Write(3, kPoll3);
  EXPECT_EQ(Hex(fixture_.Read(3, 1)), "06");
  UnderLinkLock(link3_, [&] {
    EXPECT_EQ(link3_.NegativeReplies(), 0);
    return 0;
  });
}

TEST_F(SerialLinkRelay, FramesFromPortOneGoUpAndAreNeverProcessed) {
  fixture_.Write(1, kPoll3);
  EXPECT_EQ(Hex(fixture_.Read(3, 4)), Bytes(kPoll3));
  // The relayed frame leaves the receiver free for the next one.
  EXPECT_EQ(link1_.ByteCount(), 0);
  const std::vector<u8> poll5 = Frame(0x85, {0x00});
  fixture_.Write(1, poll5);
  EXPECT_EQ(Hex(fixture_.Read(3, poll5.size())), Bytes(poll5));
  UnderLinkLock(link1_, [&] {
    EXPECT_EQ(link1_.AnswerBuffer()[1], 0) << "port 1 prepared no answer of its own";
    EXPECT_EQ(link1_.ReportFlags(), LinkReportFlags::kNewLink);
    return 0;
  });
}

TEST_F(SerialLinkRelay, TheHostsAcknowledgementOnPortThreeAlsoGoesDown) { ReplyToTheFirstReport(0x06); }

TEST_F(SerialLinkRelay, ALinkReportRequestOnPortThreeMarksItsOwnFrame) {
  fixture_.Write(3, Frame(0x83, {62, 29}));
  EXPECT_EQ(Hex(fixture_.Read(1, 5)), "83 03 3E 1F 45");
  auto requested = [](const CSerialLink& link) {
    return UnderLinkLock(link, [&] { return (link.ReportFlags() & LinkReportFlags::kReportRequested) != 0; });
  };
  ASSERT_TRUE(AwaitState([&] { return requested(link3_); }));
  EXPECT_FALSE(requested(link1_));
}

TEST_F(SerialLinkRelay, PortThreeGoesOnAloneOnceItsPartnerIsDeleted) {
  fixture_.DeleteLink(1);
  fixture_.Write(3, Frame(0x87, {0x00}));
  fixture_.Write(3, kPoll3);
  EXPECT_EQ(Hex(fixture_.Read(3, 2)), "83 35");
}

TEST_F(SerialLinkRelay, TheHostsRateChangeAppliesAtOnceOnThePartner) {
  const u8 record[] = {60, 6, 0x23};
  {
    CController::WorkLockGuard work(fixture_.Controller());
    ASSERT_EQ(link3_.SetSettingsFromHost(record), 1);
  }
  EXPECT_EQ(fixture_.FarRate(1), 19200u);
  EXPECT_EQ(link1_.GetSettings().rateIndex, 3);
  EXPECT_EQ(fixture_.FarRate(3), 9600u);
  EXPECT_TRUE(AwaitState([&] { return fixture_.FarRate(3) == 19200u; }));
}

}  // namespace
