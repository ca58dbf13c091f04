/*
 * Drives the frame layer through a TestLink that records what would go out on the line: whole
 * frames, single reply bytes, timer restarts and probe delays. A typical test receives a frame,
 * reads the sends, then offers the host's reply byte, and that reply decides whether the next poll
 * resends, moves on or drops the answer. Link state, the tick source and the hold on
 * dropped-answer reports are shared by all frames, so the fixture resets them before each test.
 * Reply byte 06 accepts, 05 refuses and 04 reports a bad check.
 */
#include "hostlink/LinkFrame.h"

#include <gtest/gtest.h>

#include "core/TableFiles.h"
#include "hostlink/SerialLink.h"
#include "tests/hostlink/LinkFrameFixture.h"
#include "tests/support/SimBoard.h"

namespace {

// The first poll's link status message of a new link: flags 1, no events, kind 1 counted once.
const char kFirstReport[] =
    "frame 83 35 5D 33 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05";

using LinkFrameReceived = LinkFrameFixture;

struct ReceivedCase {
  const char* name;
  u8 own;
  const char* frame;  // without its check byte
  const char* sends;
  // The address can change in two ways: a 60/30 with this serial takes over the frame's address,
  // and one with another serial sent to the own address gives it up, leaving 0.
  u8 ownAfter;
  // Set in just those cases where nothing is sent: the unit stays silent and restarts its timer
  // with 0.
  bool restartedAtZero;
};

TEST_F(LinkFrameReceived, AddressProbeAndUnitIdDecisions) {
  const ReceivedCase cases[] = {
      {"poll of the own address", 0x83, "83 02 00", "byte 06", 0x83, false},
      {"bit 5 takes no part", 0x83, "A3 02 00", "byte 06", 0x83, false},
      {"another address", 0x83, "84 02 00", "", 0x83, true},
      {"a poll to every unit", 0x83, "C0 02 00", "", 0x83, true},
      {"unassigned unit, poll of address 0", 0x00, "80 02 00", "", 0x00, true},
      {"assigned unit probed at its address", 0x83, "83 03 3C 1D", "byte 05", 0x83, false},
      {"assigned unit, probe", 0x83, "80 03 3C 1D", "", 0x83, true},
      {"60/30 with this serial at another address", 0x83, "85 07 3C 1E 00 01 86 A1", "byte 06", 0x85, false},
      {"60/30 with this serial, unassigned", 0x00, "87 07 3C 1E 00 01 86 A1", "byte 06", 0x87, false},
      {"60/30 with another serial at the own address", 0x83, "83 07 3C 1E 00 01 86 A2", "", 0x00, true},
      {"60/30 with another serial elsewhere", 0x83, "84 07 3C 1E 00 01 86 A2", "", 0x83, true},
      {"60/30 without its unit id", 0x83, "83 03 3C 1E", "byte 05", 0x83, false},
      {"60/31 with this serial is refused by the protocol", 0x83, "90 07 3C 1F 00 01 86 A1", "byte 05", 0x83, false},
      {"60 without a sub-code", 0x83, "83 02 3C", "byte 05", 0x83, false},
  };
  for (const ReceivedCase& c : cases) {
    SetOwnAddress(c.own);
    // A fresh link per case keeps one case's exchange out of the next. Its new-link flag is taken
    // at once, or the first poll would bring a report instead of 06.
    TestLink link(protocol_);
    link.TakeReportFlags();
    const std::vector<u8> bytes = Bytes(c.frame);
    // The N written in the table is skipped. MakeFrame works it out again together with the check
    // byte.
    link.Receive(MakeFrame(bytes[0], std::vector<u8>(bytes.begin() + 2, bytes.end())));
    EXPECT_EQ(link.TakeSends(), c.sends) << c.name;
    EXPECT_EQ(OwnAddress(), c.ownAfter) << c.name;
    EXPECT_EQ(link.restarts == std::vector<u16>{0}, c.restartedAtZero) << c.name;
    // Frames for other units count as accepted too, since their check byte is right.
    EXPECT_EQ(link.accepted, 1u) << c.name;
    EXPECT_TRUE(link.probeDelays.empty()) << c.name;
  }
}

TEST_F(LinkFrameReceived, AnUnassignedUnitAnswersAProbeAfterItsBackOff) {
  SetOwnAddress(0);
  struct Case {
    u8 random;
    // The serial is 0x000186A1, so with random 0 the low digits give 1 + 6 = 7 and a delay of 8.
    // Random 9 makes the sum 16, which wraps to 0 and gives 1. The delay thus stays within 1 to
    // 16, and only the low four bits of the random byte matter.
    u16 delay;  // ((100001 + its second byte + random) AND 15) + 1
  } cases[] = {{0, 8}, {4, 12}, {8, 16}, {9, 1}, {0xF3, 11}};
  for (const Case& c : cases) {
    s_random = c.random;
    TestLink link(protocol_);
    link.Receive(Bytes("80 03 3C 1D 54"));
    EXPECT_EQ(link.probeDelays, std::vector<u16>{c.delay}) << int(c.random);
    EXPECT_EQ(link.restarts, std::vector<u16>{0});
    // Nothing goes out until the back-off ends, which leaves time for another unit to answer
    // first.
    EXPECT_EQ(link.TakeSends(), "");
    link.ExpireProbe();
    EXPECT_EQ(link.TakeSends(), "frame 80 07 3C 1D 00 01 86 A1 6D");
    // The probe answer is a frame, so unlike a single reply byte it waits for the host's reply.
    EXPECT_EQ(link.Flags().ackAwaited, 1);
  }
}

TEST_F(LinkFrameReceived, AnotherUnitsProbeAnswerStartsNone) {
  SetOwnAddress(0);
  // This has the code and sub-code of a probe but carries a unit id, so N is 7 instead of 3. That
  // tells another unit's answer from the host's question.
  link_->Receive(Bytes("80 07 3C 1D 12 34 56 78 C0"));
  EXPECT_TRUE(link_->probeDelays.empty());
  EXPECT_EQ(link_->accepted, 1u);  // which cancels a pending answer of the derived link
  EXPECT_EQ(link_->TakeSends(), "");
}

TEST_F(LinkFrameReceived, WithoutASignatureBlockTheBackOffIsTheRandomByteAndTheUnitIdNeverMatches) {
  WriteSignature(harness_.Board(), SignatureVariant::Erased);
  SetOwnAddress(0);
  s_random = 0x2D;
  link_->Receive(Bytes("80 03 3C 1D 54"));
  // Without a serial only the random byte counts: 0x2D AND 15 is 13, plus 1 is 14.
  EXPECT_EQ(link_->probeDelays, std::vector<u16>{14});
  link_->ExpireProbe();
  EXPECT_EQ(link_->TakeSends(), "frame " + Hex(MakeFrame(0x80, Bytes("3C 1D 00 00 00 00"))));
  // The serial that matched in the other tests no longer does, so the command gets no answer.
  EXPECT_EQ(Send(*link_, Bytes("3C 1E 00 01 86 A1"), 0x85), "");
}

using LinkFrameReplies = LinkFrameFixture;

TEST_F(LinkFrameReplies, ANewLinkReportsItselfFirstThenHasNothingToSay) {
  EXPECT_EQ(Poll(*link_), kFirstReport);
  EXPECT_EQ(link_->Flags().ackAwaited, 1);
  // The 06 completes the report. Offer returns true because the byte was taken as a reply.
  EXPECT_TRUE(link_->Offer(6));
  EXPECT_EQ(link_->TakeSends(), "");
  EXPECT_EQ(Poll(*link_), "byte 06");
  EXPECT_FALSE(link_->Offer(6));  // no answer awaits a reply: the byte belongs to a frame
}

TEST_F(LinkFrameReplies, ARefusedSecondRecordGivesOneRefusalAndTheFirstStaysExecuted) {
  TakeFirstReport(*link_);
  // 62/29 asks for a report and is carried out before 62/30 is refused. Records are not undone,
  // and the frame gets a single reply byte.
  EXPECT_EQ(Send(*link_, Bytes("3E 1D 3E 1E")), "byte 05");
  const std::string report = Poll(*link_);
  // Flags 08 00 mean a requested report, which proves that the first record took effect.
  EXPECT_EQ(report.substr(0, 23), "frame 83 35 5D 33 08 00") << report;
}

TEST_F(LinkFrameReplies, ASecondCodeOfOneHundredIsRefused) {
  TakeFirstReport(*link_);
  // The split would take 64 01 as a two-byte record, so the refusal comes from a later step.
  EXPECT_EQ(Send(*link_, Bytes("3E 1D 64 01")), "byte 05");
  // Four accepted records share one 06. The report that 62/29 asked for above is still due, but it
  // waits for a poll.
  EXPECT_EQ(Send(*link_, Bytes("3E 0F 3E 16 3E 17 3E 1F")), "byte 06");
}

TEST_F(LinkFrameReplies, FirstCodesOutsideTheProtocolAreRefusedUnsplit) {
  TakeFirstReport(*link_);
  for (const char* messages : {"17 01", "5E 01", "5D 01", "3C 2B", "40 01", "7F 01"})
    EXPECT_EQ(Send(*link_, Bytes(messages)), "byte 05") << messages;
}

TEST_F(LinkFrameReplies, ABadCheckIsAnsweredDuringAnExchangeAndDroppedWhileHunting) {
  // The value 7 is recognisable in the list of restarts, which shows that the dropped frame
  // restarted the first timeout.
  link_->SetFirstTimeout(7);
  link_->Receive(Bytes("83 02 00 7D"));
  EXPECT_EQ(link_->TakeSends(), "byte 04");
  EXPECT_EQ(link_->Count(LinkStatistic::kCheckError), 0);  // the link was not up yet
  // The 04 just sent ended the exchange and left the link hunting, so the same bad frame now gets
  // no answer.
  link_->Receive(Bytes("83 02 00 7D"));
  EXPECT_EQ(link_->TakeSends(), "");
  EXPECT_EQ(link_->badFrames, 1u);
  EXPECT_EQ(link_->restarts.back(), 7);
  // A good frame ends the hunt and brings the link up, and from here on check errors are counted.
  EXPECT_EQ(Poll(*link_), kFirstReport);
  link_->Offer(6);
  link_->Receive(Bytes("84 02 00 7D"));  // another unit's, garbled
  EXPECT_EQ(link_->TakeSends(), "");
  EXPECT_EQ(link_->Count(LinkStatistic::kCheckError), 1);
}

TEST_F(LinkFrameReplies, APollWithMoreThanOneMessageByteIsRefused) {
  // A poll is the single byte 00. With a second byte the frame is refused before any pending
  // report is taken.
  EXPECT_EQ(Send(*link_, Bytes("00 00")), "byte 05");
  EXPECT_EQ(Poll(*link_), kFirstReport);  // the report is still due
}

TEST_F(LinkFrameReplies, ABroadcastIsNeverAnsweredAndTheNextPollTellsItsOutcome) {
  TakeFirstReport(*link_);
  // No serial link takes the 60/6 here: the outcome is a refusal.
  link_->Receive(Bytes("C0 04 3C 06 24 FF"));
  EXPECT_EQ(link_->TakeSends(), "");
  // The outcome travels as message 01 with value 4 for refused. It is told once: after the 06 the
  // next poll has nothing to bring.
  EXPECT_EQ(Poll(*link_), "frame " + Hex(MakeFrame(0x83, {1, 4})));
  link_->Offer(6);
  EXPECT_EQ(Poll(*link_), "byte 06");
  // 60/42 outside the IP link's recovery is accepted: the outcome is done.
  link_->Receive(MakeFrame(0xC0, Bytes("3C 2A")));
  EXPECT_EQ(link_->TakeSends(), "");
  EXPECT_EQ(Poll(*link_), "frame " + Hex(MakeFrame(0x83, {1, 1})));
}

TEST_F(LinkFrameReplies, ABroadcastRateChangeTakenByTheSerialLinkIsReportedDone) {
  TakeFirstReport(*link_);
  harness_.Board().AddSerialLine("com3:");
  std::unique_ptr<CSerialLink> serial;
  {
    CController::WorkLockGuard work(Controller());
    // The link is created under the work lock in a block of its own, so the lock is free again
    // before Receive dispatches the command.
    serial = std::make_unique<CSerialLink>(3, protocol_, 0);
  }
  link_->Receive(Bytes("C0 04 3C 06 24 FF"));
  EXPECT_EQ(link_->TakeSends(), "");
  EXPECT_EQ(Poll(*link_), "frame " + Hex(MakeFrame(0x83, {1, 1})));
  EXPECT_EQ(serial->GetSettings().rateIndex, 4);
  link_->Offer(6);
  // Value 09 is refused even with the serial link present, so this outcome is 4.
  link_->Receive(MakeFrame(0xC0, Bytes("3C 06 09")));
  EXPECT_EQ(Poll(*link_), "frame " + Hex(MakeFrame(0x83, {1, 4})));
  CController::WorkLockGuard work(Controller());
  // The guard is declared after serial and would be released before serial's destructor runs. The
  // explicit reset destroys the link under the lock.
  serial.reset();
}

TEST_F(LinkFrameReplies, TheDeferredResultComesBeforeTheResendWhichComesBeforeTheReport) {
  const std::string first = Poll(*link_);
  ASSERT_EQ(first, kFirstReport);
  // The 04 leaves the report due for a resend, so that the resend and the new report request
  // compete for the next poll.
  link_->Offer(4);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kReportRequested), 0);
  EXPECT_EQ(Poll(*link_), first);  // resent unchanged, the new report waits
  link_->Offer(4);
  // Now all three are waiting: the broadcast's outcome, the resend and the requested report.
  link_->Receive(Bytes("C0 04 3C 06 24 FF"));
  EXPECT_EQ(Poll(*link_), "frame " + Hex(MakeFrame(0x83, {1, 4})));
  link_->Offer(6);
  // The outcome took the place of the answer that was to be resent. This report has flags 08 00,
  // not the first one's 01 00, so the old answer is gone.
  const std::string report = Poll(*link_);
  EXPECT_EQ(report.substr(0, 23), "frame 83 35 5D 33 08 00") << report;
  link_->Offer(6);
  EXPECT_EQ(Poll(*link_), "byte 06");
}

using LinkFrameEndingAnswers = LinkFrameFixture;

TEST_F(LinkFrameEndingAnswers, FiveNegativeRepliesEndAReportWithoutDroppingEvents) {
  AddEvent(1);
  std::array<u8, EventRecord::kTimeStampBytes> stamp{1, 2, 3, 4, 5, 6, 7, 8};
  // UpdateLastTime returns 1 for a new stamp and 0 for the one it already holds. The test uses
  // this to see whether the stamp was forgotten.
  ASSERT_EQ(events_->UpdateLastTime(stamp), 1);
  const std::string first = Poll(*link_);
  for (int nak = 1; nak <= 4; ++nak) {
    // Odd rounds offer 04 and even ones 05. Both count towards the same limit of five, and with
    // the last 04 below the totals become 3 and 2.
    EXPECT_TRUE(link_->Offer(nak % 2 ? 4 : 5));
    EXPECT_EQ(link_->NegativeReplies(), nak);
    EXPECT_EQ(events_->UpdateLastTime(stamp), 0) << "the stamp is still the last one sent";
    EXPECT_EQ(Poll(*link_), first) << nak;
  }
  // The fifth negative reply gives the answer up: N returns to 0, the reply count restarts and the
  // time stamp is forgotten. The answer held only a report, so the stored event stays and no
  // dropped-answer flag is raised.
  EXPECT_TRUE(link_->Offer(4));
  EXPECT_EQ(link_->NegativeReplies(), 0);
  EXPECT_EQ(link_->AnswerBuffer()[1], 0);
  EXPECT_EQ(link_->Count(LinkStatistic::kEventsDropped), 0);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak4), 3);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak5), 2);
  EXPECT_EQ(link_->ReportFlags() & LinkReportFlags::kAnswerDropped, 0);
  EXPECT_EQ(events_->GetCount(), 1);
  EXPECT_EQ(events_->UpdateLastTime(stamp), 1) << "the host never got it: it is sent again";
  // The event the report went ahead of comes next (class 4, source 1).
  EXPECT_NE(Poll(*link_).find(" 04 06 01 00 00 00 00 "), std::string::npos);
}

TEST_F(LinkFrameEndingAnswers, FiveUnexpectedBytesEndAnAnswer) {
  const std::string first = Poll(*link_);
  // This negative reply marks the answer for resending. With no reply at all, the next poll would
  // replace it.
  link_->Offer(4);
  for (int byte = 1; byte <= 5; ++byte) {
    EXPECT_EQ(Poll(*link_), first);
    EXPECT_TRUE(link_->Offer(0x07));
    // An unexpected byte is consumed but ends the wait for a reply, so the link hunts until the
    // next poll brings the answer again.
    EXPECT_EQ(link_->Flags().hunting, 1);
    EXPECT_EQ(link_->Flags().ackAwaited, 0);
  }
  // The fifth one empties the answer and restarts the running count, while the statistic keeps its
  // total of 5.
  EXPECT_EQ(link_->AnswerBuffer()[1], 0);
  EXPECT_EQ(link_->UnexpectedBytes(), 0);
  EXPECT_EQ(link_->Count(LinkStatistic::kUnexpectedByte), 5);
  EXPECT_EQ(Poll(*link_), "byte 06");
}

TEST_F(LinkFrameEndingAnswers, ACommandAfterANegativeReplyDropsTheAnswerAndAcknowledgesNothing) {
  AddEvent(1);
  std::array<u8, EventRecord::kTimeStampBytes> stamp{1, 2, 3, 4, 5, 6, 7, 8};
  events_->UpdateLastTime(stamp);
  Poll(*link_);
  link_->Offer(4);
  // A command instead of a poll means that the host has moved on. The answer due for a resend is
  // dropped, and 06 belongs to the command alone.
  EXPECT_EQ(Send(*link_, Bytes("3E 0F")), "byte 06");
  EXPECT_EQ(link_->NegativeReplies(), 0);
  // No answer awaits a reply any more, so this 06 must not acknowledge the event, which stays
  // stored.
  EXPECT_EQ(link_->Offer(6), false);
  EXPECT_EQ(events_->GetCount(), 1);
  EXPECT_EQ(events_->UpdateLastTime(stamp), 1);
  // The next poll brings the event, not the dropped report.
  const std::string next = Poll(*link_);
  EXPECT_EQ(next.find(" 5D "), std::string::npos) << next;
  EXPECT_NE(next.find(" 04 06 01 00 00 00 00 "), std::string::npos) << next;
}

TEST_F(LinkFrameEndingAnswers, APollReplacingAnUnrepliedAnswerForgetsItsTimeStamp) {
  std::array<u8, EventRecord::kTimeStampBytes> stamp{1, 2, 3, 4, 5, 6, 7, 8};
  Poll(*link_);
  events_->UpdateLastTime(stamp);
  // The report was sent once and is not repeated, since no negative reply asked for it.
  EXPECT_EQ(Poll(*link_), "byte 06");  // the host missed the answer and polls again
  EXPECT_EQ(events_->UpdateLastTime(stamp), 1);
}

TEST_F(LinkFrameEndingAnswers, AnAcknowledgementWhileOfflineBringsTheHostBackOnceNoEventIsLeft) {
  struct Case {
    const char* name;
    bool offline;
    bool unreadEvent;
    bool online;
  } cases[] = {
      {"offline, nothing unread", true, false, true},
      {"offline with an unread event", true, true, false},
      {"online", false, false, false},
  };
  for (const Case& c : cases) {
    // The cases share one event buffer, so an event of an earlier case would keep a later one
    // offline.
    events_->Clear();
    if (c.unreadEvent) AddEvent(1);
    if (c.offline) Controller().SetStatusBits(0x8000);
    TestLink link(protocol_);
    // The log is created after the bit is set, so a message from setting it cannot be taken for
    // one caused by the acknowledgement.
    MessageLog log;
    ASSERT_EQ(Poll(link).substr(0, 5), "frame") << c.name;
    // The acknowledged answer is the new link's report. An event stored before it is therefore
    // still unread, and the unit stays offline in that case.
    EXPECT_TRUE(link.Offer(6));
    EXPECT_EQ((Controller().StatusLow() & 0x8000) == 0, c.online || !c.offline) << c.name;
    bool statusPosted = false, runtimePosted = false;
    for (const ControllerMessage& message : log.Messages()) {
      statusPosted |= message.code == kMsgStatusChanged && (message.a & 0x8000);
      runtimePosted |= message.code == kMsgTableChanged && message.index == kTableRuntimeVariables;
    }
    // Both messages belong to the change from offline to online. A unit that was online already
    // posts neither.
    EXPECT_EQ(statusPosted, c.online) << c.name;
    EXPECT_EQ(runtimePosted, c.online) << c.name;
    // The case with an unread event leaves the bit set, which would spoil the next one.
    Controller().ClearStatusBits(0x8000);
  }
}

using LinkFrameStatistics = LinkFrameFixture;

TEST_F(LinkFrameStatistics, LineErrorsCountOnlyWhileTheLinkIsUp) {
  using S = LinkStatistic;
  for (S kind : {S::kCheckError, S::kLengthError, S::kUnexpectedByte, S::kNak4, S::kNak5}) {
    link_->CountEvent(static_cast<u8>(kind), 0);
    EXPECT_EQ(link_->Count(kind), 0) << int(kind);
    EXPECT_EQ(link_->HourCount(kind), 0) << int(kind);
  }
  link_->CountEvent(static_cast<u8>(S::kLinkUp), 0);
  // Only a change of state counts, so the second link-up adds nothing. The same holds for
  // link-down further on.
  link_->CountEvent(static_cast<u8>(S::kLinkUp), 0);
  EXPECT_EQ(link_->Count(S::kLinkUp), 1);
  EXPECT_TRUE(CLinkFrame::IsLinkUp());
  for (S kind : {S::kCheckError, S::kLengthError, S::kUnexpectedByte, S::kNak4, S::kNak5}) {
    link_->CountEvent(static_cast<u8>(kind), 0);
    EXPECT_EQ(link_->Count(kind), 1) << int(kind);
    EXPECT_EQ(link_->HourCount(kind), 1) << int(kind);
    EXPECT_EQ(link_->Peak(kind), 1) << int(kind);
  }
  link_->CountEvent(static_cast<u8>(S::kLinkDown), 0);
  link_->CountEvent(static_cast<u8>(S::kLinkDown), 0);
  EXPECT_EQ(link_->Count(S::kLinkDown), 1);
  // The link is down again, so a dropped event is neither counted nor flagged. A receiver reset is
  // counted and flagged even then.
  link_->CountEvent(static_cast<u8>(S::kEventsDropped), 0);
  EXPECT_EQ(link_->Count(S::kEventsDropped), 0);
  EXPECT_EQ(link_->ReportFlags(), LinkReportFlags::kNewLink);
  link_->CountEvent(static_cast<u8>(S::kReceiverReset), 0);
  EXPECT_EQ(link_->Count(S::kReceiverReset), 1);
  EXPECT_EQ(link_->ReportFlags(), LinkReportFlags::kNewLink | LinkReportFlags::kReceiverReset);
  link_->CountEvent(13, 0);  // no such kind
}

TEST_F(LinkFrameStatistics, CountsSaturateAndHourlyCountsRestartAfterAnHour) {
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  // The counts are 16 bits wide and stop at 65535. Wrapping would leave 70000 - 65536 = 4464.
  for (u32 i = 0; i < 70000; ++i) link_->CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak4), 65535);
  EXPECT_EQ(link_->Peak(LinkStatistic::kNak4), 65535);
  // A second argument of 1 clears the statistics whatever the kind. The link stays up, so check
  // errors count straight away.
  link_->CountEvent(0, 1);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);  // already up: no count
  for (int i = 0; i < 3; ++i) link_->CountEvent(static_cast<u8>(LinkStatistic::kCheckError), 0);
  s_tick += CLinkFrame::kHourMs;
  link_->CountEvent(static_cast<u8>(LinkStatistic::kCheckError), 0);
  EXPECT_EQ(link_->HourCount(LinkStatistic::kCheckError), 4);  // exactly an hour is still the window
  s_tick += 1;
  // One millisecond past the hour the window restarts, and this error is its first. The peak keeps
  // the 4 of the old window and the total goes on to 5.
  link_->CountEvent(static_cast<u8>(LinkStatistic::kCheckError), 0);
  EXPECT_EQ(link_->HourCount(LinkStatistic::kCheckError), 1);
  EXPECT_EQ(link_->Peak(LinkStatistic::kCheckError), 4);
  EXPECT_EQ(link_->Count(LinkStatistic::kCheckError), 5);
}

TEST_F(LinkFrameStatistics, ATickCountThatWrappedIsStillElapsedTime) {
  s_tick = 0xFFFFFF00u;
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kNak5), 0);
  // Unsigned subtraction gives 0x100 - 0xFFFFFF00 = 0x200. A plain comparison of the two ticks
  // would restart the window and leave a count of 1.
  s_tick = 0x100;  // 512 ms later
  link_->CountEvent(static_cast<u8>(LinkStatistic::kNak5), 0);
  EXPECT_EQ(link_->HourCount(LinkStatistic::kNak5), 2);
}

TEST_F(LinkFrameStatistics, AClearZeroesAllValuesAndAsksForAReport) {
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  for (u8 kind = 0; kind < kLinkStatistics; ++kind) link_->CountEvent(kind, 0);
  link_->TakeReportFlags();
  // Kind 5 plays no part here: all kinds are cleared, with their hourly counts and peaks.
  link_->CountEvent(5, 1);
  for (u8 kind = 0; kind < kLinkStatistics; ++kind) {
    const auto k = static_cast<LinkStatistic>(kind);
    EXPECT_EQ(link_->Count(k) + link_->HourCount(k) + link_->Peak(k), 0) << int(kind);
  }
  EXPECT_EQ(link_->ReportFlags(), LinkReportFlags::kReportRequested | LinkReportFlags::kStatisticsCleared);
}

TEST_F(LinkFrameStatistics, TheEventBufferAndStatisticsClearFromTheHost) {
  TakeFirstReport(*link_);
  AddEvent(1);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
  EXPECT_EQ(Send(*link_, Bytes("3E 1C")), "byte 06");
  EXPECT_EQ(events_->GetCount(), 0);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak4), 0);
  const std::string report = Poll(*link_);
  // Flags 18 00 combine the requested report with the cleared statistics. The two bytes after them
  // are the number of stored events, now 0.
  EXPECT_EQ(report.substr(0, 29), "frame 83 35 5D 33 18 00 00 00") << report;
}

TEST_F(LinkFrameStatistics, ADroppedAnswerIsReportedAtOnceALaterOneAtMostEveryHalfHour) {
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  link_->TakeReportFlags();
  const u8 dropped = static_cast<u8>(LinkStatistic::kStatusDropped);
  link_->CountEvent(dropped, 0);
  // Taking the flag starts the hold, measured from this tick.
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);
  const u32 start = s_tick;
  s_tick = start + 1000;
  link_->CountEvent(dropped, 0);
  EXPECT_EQ(link_->TakeReportFlags(), 0);
  s_tick = start + 1800000;
  // The drop is remembered but still held back at exactly 1800000 ms, so kReportHoldMs lies beyond
  // that value.
  EXPECT_EQ(link_->TakeReportFlags(), 0);
  s_tick = start + CLinkFrame::kReportHoldMs;
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);
  // The hold restarted then; a clear ends it.
  link_->CountEvent(dropped, 0);
  EXPECT_EQ(link_->TakeReportFlags(), 0);
  // The clear also discards the drop that was waiting, as the flags below show. With the hold
  // gone, the next drop is reported at once.
  link_->CountEvent(0, 1);
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kReportRequested | LinkReportFlags::kStatisticsCleared);
  link_->CountEvent(dropped, 0);
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);
  // Nothing pending when the half hour is over: the hold ends.
  s_tick = s_tick + CLinkFrame::kReportHoldMs;
  // This call finds the time over and nothing waiting, and so ends the hold. Otherwise the drop
  // below would have to wait.
  EXPECT_EQ(link_->TakeReportFlags(), 0);
  link_->CountEvent(dropped, 0);
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);
}

TEST_F(LinkFrameStatistics, TwoLinksShareOneHold) {
  TestLink other(protocol_);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  // Both new-link flags are taken first, so the values below show nothing but the dropped-answer
  // flag.
  link_->TakeReportFlags();
  other.TakeReportFlags();
  link_->CountEvent(static_cast<u8>(LinkStatistic::kEventsDropped), 0);
  other.CountEvent(static_cast<u8>(LinkStatistic::kEventsDropped), 0);  // the link is up for every frame
  // The first link to ask gets the report and starts the hold for both, so the other link's own
  // drop has to wait.
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);
  EXPECT_EQ(other.TakeReportFlags(), 0);
  s_tick += CLinkFrame::kReportHoldMs;
  EXPECT_EQ(link_->TakeReportFlags(), LinkReportFlags::kAnswerDropped);  // the pending mark is shared
}

}  // namespace
