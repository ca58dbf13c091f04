// The microcontroller link against the board's simulated MCU: the bytes of every command,
// failures and retries, events into controller messages, restarts, the chain transfer and
// the link's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Controller.h"
#include "devices/McuImage.h"
#include "devices/McuLink.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/SimBoard.h"

namespace {

using board::SimMcu;

// The link's waits are board time; at a tenth of the host's speed they hold on a loaded
// machine, so these tests look at bytes and results, not at timing.
FakeOptions NoDevices() {
  FakeOptions options;
  options.devices = false;
  options.boardSpeed = 0.1;
  return options;
}

std::string LoggedText(const SimMcu::LoggedCommand& command) {
  return std::to_string(command.code) + (command.request.empty() ? "" : ": ") +
         HexBytes(command.request.data(), command.request.size());
}

class McuLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_.AwaitMcuUp(); }

  CMcuLink& StartLink() {
    link_ = std::make_unique<CMcuLink>();
    // The boot's input-group bits are read by the dispatch thread.
    EXPECT_TRUE(log_.Await(kMsgInputWord, 2));
    return *link_;
  }
  // An input-group event queued behind the bits already pending: once its message came, the
  // dispatch thread has handled every bit that was pending before it.
  void AwaitDispatchPassed() {
    const size_t before = log_.WithCode(kMsgInputWord).size();
    sim_.Mcu().SetInputWord(1, sim_.Mcu().InputWord(1) ^ 1);
    ASSERT_TRUE(log_.Await(kMsgInputWord, before + 1));
  }
  // The commands sent after the start's own.
  std::vector<std::string> CommandsAfterStart() {
    std::vector<std::string> texts;
    for (const auto& command : sim_.Mcu().CommandLog()) texts.push_back(LoggedText(command));
    return texts;
  }

  ControllerHarness harness_{NoDevices()};
  SimBoard sim_{harness_.Board()};
  MessageLog log_;
  std::unique_ptr<CMcuLink> link_;
};

TEST_F(McuLinkTest, StartsWithoutAnImageAndSendsTheDefaultReaderBlock) {
  CMcuLink& link = StartLink();
  EXPECT_EQ(link.IsInitialised(), 1);
  EXPECT_EQ(link.IsPresent(), 1);
  EXPECT_EQ(link.GetUpdateResult(), CMcuLink::kUpdateNoImage);
  EXPECT_TRUE(harness_.Board().HasDebugLine("CMcuLink::Start update result 3"));
  EXPECT_EQ(link.InterruptThreadPriority(), platform::Thread::kPriorityTimeCritical);
  const auto block = sim_.Mcu().ReaderBlock();
  EXPECT_EQ(HexBytes(block.data(), block.size()), "f0 00 80 05 3d 3d 3d 3d 02 19 32 96 03 00 02 52 01 ca 00 e1");
}

TEST_F(McuLinkTest, EachOperationSendsItsCommandBytes) {
  CMcuLink& link = StartLink();
  struct Case {
    const char* name;
    std::function<u8()> run;
    const char* bytes;
  };
  u8 buffer[12] = {};
  u8 value = 0x5A;
  const Case cases[] = {
      {"identity", [&] { return link.ReadInfo(buffer, 0); }, "1"},
      {"status", [&] { return link.ReadStatus(buffer); }, "2"},
      {"register write", [&] { return u8(link.AccessRegister(3, true, &value)); }, "3: 83 5a"},
      {"register read", [&] { return u8(link.AccessRegister(3, false, &value)); }, "3: 03 5a"},
      {"reader port control", [&] { return link.SendControl(6); }, "6: 06"},
      {"reader port 1 status", [&] { return link.ResetReaderPort(1); }, "6: 05"},
      {"channel flags", [&] { return link.SetChannelFlag(9, 0, 1); }, "8: fd ff 02 00"},
      {"outputs off", [&] { return link.SetOutputsOff(CMcuLink::OutputBit(2) | CMcuLink::OutputBit(12)); },
       "18: 10 04 00 00"},
      {"output on", [&] { return link.SetOutputOn(0x13, 0, 0, 0); }, "19: 03 00 00 00"},
      {"output pattern", [&] { return link.SetOutputPattern(7, 1, 2, 3, 4, 5); }, "20: 07 01 02 03 04 05"},
      {"reader data", [&] { return link.ReadReaderData(2, 6); }, "12"},
      {"input group 1", [&] { return link.ReadInputs(1); }, "22"},
      {"reader power off", [&] { return link.SetReaderPower(false); },
       "7: 00 00 80 05 3d 3d 3d 3d 02 19 32 96 03 00 02 52 01 ca 00 e1"},
      {"port 2 Wiegand", [&] { return link.SetReaderPortFormat(2, 0, 0, 0, 24); },
       "7: 20 00 80 05 3d 18 3d 3d 02 19 32 96 03 00 02 52 01 ca 00 e1"},
      {"port 4 BCD", [&] { return link.SetReaderPortFormat(4, 1, 0, 1, 13); },
       "7: a8 80 80 05 3d 18 3d 0d 02 19 32 96 03 00 02 52 01 ca 00 e1"},
      {"port 5 still sends", [&] { return link.SetReaderPortFormat(5, 1, 1, 1, 99); },
       "7: a8 80 80 05 3d 18 3d 0d 02 19 32 96 03 00 02 52 01 ca 00 e1"},
      {"power on", [&] { return link.SetReaderPower(true); },
       "7: f8 80 80 05 3d 18 3d 0d 02 19 32 96 03 00 02 52 01 ca 00 e1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Mcu().ClearLog();
    EXPECT_EQ(c.run(), 1);
    // The dispatch thread may read a reader port meanwhile (command 6 asks for a frame).
    const auto sent = CommandsAfterStart();
    EXPECT_NE(std::find(sent.begin(), sent.end(), c.bytes), sent.end()) << ::testing::PrintToString(sent);
  }
  EXPECT_EQ(value, 0x5A);  // the register read back what was written
  EXPECT_EQ(sim_.Mcu().Registers()[3], 0x5A);
  const auto channels = sim_.Mcu().Channels();
  EXPECT_TRUE(channels[9].second);
  EXPECT_FALSE(channels[9].first);
  EXPECT_TRUE(channels[8].first);
  EXPECT_EQ(channels[3].state, SimMcu::ChannelState::On);
  EXPECT_EQ(channels[7].state, SimMcu::ChannelState::Pattern);
  EXPECT_FALSE(link.HasFailed());
}

TEST_F(McuLinkTest, ReaderPortsFourAndAboveAreRefused) {
  CMcuLink& link = StartLink();
  sim_.Mcu().ClearLog();
  EXPECT_EQ(link.ResetReaderPort(4), 0);
  EXPECT_EQ(link.SetChannelFlag(16, 1, 1), 0);
  EXPECT_EQ(link.WriteInputSettings(16), 0);
  EXPECT_TRUE(sim_.Mcu().CommandLog().empty());
}

TEST_F(McuLinkTest, AWiegandCardAtPortZeroPostsItsBytes) {
  StartLink();
  log_.Clear();
  const std::vector<u8> frame = {0x17, 0x01, 0x1B, 0x18, 0x00, 0x00, 0x77, 0x77};
  ASSERT_EQ(sim_.Mcu().QueueFrame(0, frame), "");
  ASSERT_TRUE(log_.Await(kMsgReaderData));
  const ControllerMessage message = log_.WithCode(kMsgReaderData).front();
  EXPECT_EQ(message.index, 0);
  EXPECT_EQ(message.a, 0u);
  // Six bytes without a reader object; the rest of the frame is not read.
  EXPECT_EQ(HexBytes(message.data, 8), "17 01 1b 18 00 00 00 00");
}

TEST_F(McuLinkTest, AnInputInAlarmPostsItsGroupWord) {
  StartLink();
  log_.Clear();
  sim_.Mcu().SetInputWord(0, 0x8);
  ASSERT_TRUE(log_.Await(kMsgInputWord));
  const ControllerMessage message = log_.WithCode(kMsgInputWord).front();
  EXPECT_EQ(message.index, 0);
  EXPECT_EQ(message.a, 0x8u);
}

// An input in alarm when the board boots: the link's start reads it before any controller
// exists, and the controller reads the words again at its start-up.
TEST_F(McuLinkTest, AnInputInAlarmAtBootReachesTheController) {
  harness_.DestroyController();
  sim_.Mcu().SetInputWord(0, 0x8);
  auto link = std::make_unique<CMcuLink>();
  ASSERT_EQ(link->IsInitialised(), 1);
  g_McuLink = link.release();  // the controller deletes it with its services
  log_.Clear();
  harness_.Rebuild();
  ASSERT_TRUE(log_.Await(kMsgInputWord));
  bool alarm = false;
  for (const ControllerMessage& m : log_.WithCode(kMsgInputWord)) alarm = alarm || (m.index == 0 && m.a == 0x8);
  EXPECT_TRUE(alarm);
  harness_.DestroyController();
  EXPECT_EQ(g_McuLink, nullptr);
}

// A restart of the MCU that ends with an input change pending beside it: the dispatch thread
// handles the reader ports, then the input groups, then the restart.
TEST_F(McuLinkTest, TheRestartIsDispatchedAfterTheInputGroups) {
  StartLink();
  log_.Clear();
  sim_.Mcu().SetDead(true);  // the change waits for the restart's end
  sim_.Mcu().SetInputWord(0, 0x8);
  sim_.Mcu().Restart();
  sim_.Mcu().SetDead(false);
  ASSERT_TRUE(log_.Await(kMsgMcuRestarted, 1));
  ASSERT_TRUE(log_.Await(kMsgInputWord, 1));
  std::vector<std::string> order;
  for (const ControllerMessage& m : log_.Messages()) {
    if (m.code == kMsgInputWord && m.index == 0) order.push_back("group 0 " + std::to_string(m.a));
    if (m.code == kMsgMcuRestarted) order.push_back("restarted");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"group 0 8", "restarted"}));
}

TEST_F(McuLinkTest, TwoRestartsPostOneMessageUntilTheFlagIsCleared) {
  CMcuLink& link = StartLink();
  log_.Clear();
  EXPECT_TRUE(link.ResetMcu());
  ASSERT_TRUE(log_.Await(kMsgMcuRestarted, 1));
  EXPECT_TRUE(link.ResetMcu());
  EXPECT_EQ(link.IsResetNotified(), 1);
  AwaitDispatchPassed();  // the dispatch thread saw the second restart with the flag still set
  link.SetResetNotified(0);
  EXPECT_TRUE(link.ResetMcu());
  ASSERT_TRUE(log_.Await(kMsgMcuRestarted, 2));
  AwaitDispatchPassed();
  EXPECT_EQ(log_.WithCode(kMsgMcuRestarted).size(), 2u);
}

TEST_F(McuLinkTest, FailuresAndRetries) {
  struct Case {
    const char* name;
    SimMcu::Knob knob;
    u8 result;
    bool failed;
  };
  const Case cases[] = {
      {"silent three times", {.silent = 3}, 0, true},
      {"silent twice", {.silent = 2}, 1, false},
      {"wrong once", {.wrong = 1}, 1, false},
      {"ten zero reads", {.zeros = 1, .zeroReads = 10}, 1, false},
      {"eleven zero reads", {.zeros = 3, .zeroReads = 11}, 0, true},
  };
  CMcuLink& link = StartLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.SetFailed(0);
    sim_.Mcu().SetKnob(2, c.knob);
    u8 status[2] = {};
    EXPECT_EQ(link.ReadStatus(status), c.result);
    EXPECT_EQ(link.HasFailed(), c.failed);
    sim_.Mcu().SetKnob(2, {});
    EXPECT_EQ(link.ReadStatus(status), 1);  // the next command is not disturbed
    EXPECT_EQ(status[0], 'D');
  }
}

TEST_F(McuLinkTest, AReplyAfterItsAttemptGaveUpIsNotTakenForTheNext) {
  CMcuLink& link = StartLink();
  u8 value = 0x11;
  ASSERT_EQ(link.AccessRegister(1, true, &value), true);
  value = 0x22;
  ASSERT_EQ(link.AccessRegister(2, true, &value), true);
  sim_.Mcu().SetKnob(3, {.late = 1, .lateMs = 30});
  u8 first = 0;
  link.AccessRegister(1, false, &first);  // 25 ms wait: times out, retried or failed
  u8 second = 0;
  ASSERT_EQ(link.AccessRegister(2, false, &second), true);
  EXPECT_EQ(second, 0x22);
}

// From the begin to the run the boot loader answers none of the application's reads: they
// are not sent, fail nothing, and an input change made meanwhile is read once it runs.
TEST_F(McuLinkTest, TheApplicationsReadsWaitWhileTheBootLoaderRuns) {
  CMcuLink& link = StartLink();
  const std::vector<u8> image = devices::BuildMcuImage({.year = 26, .month = 12, .day = 1, .codeEnd = 0xC400}, 3);
  ASSERT_EQ(link.BootloaderControl(0, 0xC400), 1);
  EXPECT_TRUE(link.KnownInBootloader());
  sim_.Mcu().ClearLog();
  EXPECT_EQ(link.ReadInputs(0), 0);
  EXPECT_EQ(link.ReadReaderData(0, 6), 0);
  EXPECT_TRUE(sim_.Mcu().CommandLog().empty());
  EXPECT_FALSE(link.HasFailed());

  log_.Clear();
  sim_.Mcu().SetInputWord(0, 0x8);
  sim_.Mcu().SetFlash(image);
  ASSERT_EQ(link.BootloaderControl(9, devices::LoadBigU16(image.data() + devices::kMcuChecksumOffset)), 1);
  u8 status[2] = {};
  ASSERT_EQ(link.ReadStatus(status), 1);
  EXPECT_EQ(status[0], 'D');
  EXPECT_FALSE(link.KnownInBootloader());
  ASSERT_TRUE(log_.Await(kMsgInputWord));
  const ControllerMessage message = log_.WithCode(kMsgInputWord).front();
  EXPECT_EQ(message.index, 0);
  EXPECT_EQ(message.a, 0x8u);
  EXPECT_FALSE(link.HasFailed());
}

TEST_F(McuLinkTest, AMcuThatNeverGetsReadyMakesOneAttempt) {
  CMcuLink& link = StartLink();
  sim_.Mcu().ClearLog();
  sim_.Mcu().SetDead(true);
  u8 status[2];
  EXPECT_EQ(link.ReadStatus(status), 0);
  EXPECT_TRUE(link.HasFailed());
  size_t sent = 0;
  for (const auto& command : sim_.Mcu().CommandLog()) sent += command.code == 2;
  EXPECT_EQ(sent, 1u);
}

TEST_F(McuLinkTest, AnAbsentMcuAnswersNothingWithoutTraffic) {
  CMcuLink& link = StartLink();
  link.SetPresent(0);
  sim_.Mcu().ClearLog();
  u8 status[2];
  EXPECT_EQ(link.ReadStatus(status), 0);
  EXPECT_EQ(link.SetOutputOn(1, 0, 0, 0), 0);
  EXPECT_TRUE(sim_.Mcu().CommandLog().empty());
  EXPECT_FALSE(link.HasFailed());
}

TEST_F(McuLinkTest, ResetMcuLogsTheControllerEvent) {
  CMcuLink& link = StartLink();
  harness_.Recorder().Clear();
  EXPECT_TRUE(link.ResetMcu());
  EXPECT_TRUE(harness_.Recorder().Has("status LogControllerEvent 71"));
}

TEST_F(McuLinkTest, AChainTransferGoesToTheChainAndBack) {
  CMcuLink& link = StartLink();
  const u8 send[4] = {1, 2, 3, 4};
  u8 receive[4] = {9, 9, 9, 9};
  EXPECT_EQ(link.ExchangeExpansionChain(send, receive, 4), 1);
  EXPECT_EQ(HexBytes(receive, 4), "00 00 00 00");
  const auto chain = sim_.Spi().ChainBytes();
  EXPECT_EQ(HexBytes(chain.data(), chain.size()), "01 02 03 04");
  EXPECT_EQ(link.PrepareExpansionExchange(), 1);
  EXPECT_EQ(sim_.Spi().PrepareCount(), 1u);
  // The MCU still answers afterwards.
  u8 status[2];
  EXPECT_EQ(link.ReadStatus(status), 1);
}

TEST_F(McuLinkTest, ReaderByteTwoComesFromTheSignature) {
  struct Case {
    SignatureVariant variant;
    u32 byte228;
    u8 expected;
  };
  for (const Case& c : {Case{SignatureVariant::Valid, 0, 128}, Case{SignatureVariant::Valid, 77, 77},
                        Case{SignatureVariant::Erased, 0, 128}}) {
    SCOPED_TRACE(c.byte228);
    link_.reset();
    board::SignatureImage image = MakeSignature(SignatureVariant::Valid);
    image[kSignatureReaderTimingOffset] = u8(c.byte228);
    SealSignature(image.data());
    if (c.variant == SignatureVariant::Erased)
      WriteSignature(harness_.Board(), SignatureVariant::Erased);
    else
      harness_.Board().WriteHostFile("flash/PCBD.bin", std::string(image.begin(), image.end()));
    link_ = std::make_unique<CMcuLink>();
    EXPECT_EQ(sim_.Mcu().ReaderBlock()[2], c.expected);
  }
}

TEST(McuLinkLifetime, WithoutAControllerNothingIsPostedAndTheFlagStaysClear) {
  TestBoard board;
  SimBoard sim(board);
  sim.AwaitMcuUp();
  MessageLog log;
  CMcuLink link;
  ASSERT_EQ(link.IsInitialised(), 1);
  EXPECT_TRUE(link.ResetMcu());
  ASSERT_EQ(sim.Mcu().QueueFrame(0, {0x17, 1}), "");
  bool dropped = false;
  for (int i = 0; i < 5000 && !dropped; ++i) {
    for (const std::string& line : board.DebugLines())
      dropped = dropped || line.rfind("CMcuLink: no controller, message 4 dropped", 0) == 0;
    platform::Sleep(1);
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(link.IsResetNotified(), 0);
}

TEST(McuLinkLifetime, AnAbsentMcuInTheSignatureKeepsTheLinkForTheChain) {
  TestBoard board;
  SimBoard sim(board, false);
  platform::BoardConf conf;
  conf.Set("option52", "0");
  WriteSignature(board, SignatureVariant::Valid, conf);
  CMcuLink link;
  EXPECT_EQ(link.IsPresent(), 0);
  EXPECT_EQ(link.IsInitialised(), 1);
  u8 status[2];
  EXPECT_EQ(link.ReadStatus(status), 0);
  EXPECT_TRUE(sim.Mcu().CommandLog().empty());
  const u8 send[2] = {5, 6};
  u8 receive[2];
  EXPECT_EQ(link.ExchangeExpansionChain(send, receive, 2), 1);
}

TEST(McuLinkLifetime, ANoChainAbsentMcuBoardHasNoLink) {
  TestBoard board;
  SimBoard sim(board, false);
  platform::BoardConf conf;
  conf.Set("option52", "0");
  conf.Set("option56", "4");
  WriteSignature(board, SignatureVariant::Valid, conf);
  CMcuLink link;
  EXPECT_EQ(link.IsInitialised(), 0);
}

TEST(McuLinkLifetime, CloseWithACommandInFlightAndFramesArrivingPostsNothingAfter) {
  ControllerHarness harness(NoDevices());
  SimBoard sim(harness.Board());
  sim.AwaitMcuUp();
  MessageLog log;
  auto link = std::make_unique<CMcuLink>();
  sim.Mcu().SetReplyDelayMs(20);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop) {
      sim.Mcu().QueueFrame(1, {0x17, 2, 3});
      platform::Sleep(1);
    }
  });
  std::thread commands([&] {
    u8 status[2];
    for (int i = 0; i < 5; ++i) link->ReadStatus(status);
  });
  platform::Sleep(30);
  commands.join();
  link.reset();
  const size_t posted = log.Messages().size();
  // Frames go on coming until the port's queue is full: nobody reads them any more.
  for (int i = 0; i < 20000 && sim.Mcu().QueuedFrames(1) < board::SimMcu::kQueueFrames; ++i) platform::Sleep(1);
  EXPECT_EQ(sim.Mcu().QueuedFrames(1), board::SimMcu::kQueueFrames);
  stop = true;
  frames.join();
  EXPECT_EQ(log.Messages().size(), posted);
}

// The MCU still busy with a read whose attempt gave up: the next request cuts it short, or is
// lost while the late answer, code 3 like the next read's, still comes after it. The next
// read gets its own register, and the late answer is taken by nobody.
TEST_F(McuLinkTest, ALateAnswerIsNeverTakenForTheNextRead) {
  struct Case {
    const char* name;
    SimMcu::Knob knob;
    bool nextRefused;  // the MCU stays busy past the next read's wait
  };
  const Case cases[] = {
      {"cut short by the next request", {.late = 1, .lateMs = 30}, false},
      {"answered after the next request", {.overdue = 1, .overdueMs = 30}, false},
      {"answered late in the next read's wait", {.overdue = 1, .overdueMs = 45}, false},
      {"answered after the next read's wait", {.overdue = 1, .overdueMs = 140}, true},
  };
  CMcuLink& link = StartLink();
  u8 value = 0x11;
  ASSERT_TRUE(link.AccessRegister(1, true, &value));
  value = 0x22;
  ASSERT_TRUE(link.AccessRegister(2, true, &value));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.SetFailed(0);
    sim_.Mcu().SetKnob(3, c.knob);
    u8 first = 0;
    EXPECT_FALSE(link.AccessRegister(1, false, &first));  // times out while the MCU reads busy
    EXPECT_TRUE(link.HasFailed());
    sim_.Mcu().ClearLog();
    u8 second = 0;
    u32 refused = 0;
    while (refused < 20 && !link.AccessRegister(2, false, &second)) ++refused;
    EXPECT_EQ(refused > 0, c.nextRefused);
    EXPECT_EQ(second, 0x22);
    // A read refused sends nothing into the busy MCU.
    const auto sent = CommandsAfterStart();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "3: 02 00");
    u8 third = 0;
    EXPECT_TRUE(link.AccessRegister(1, false, &third));
    EXPECT_EQ(third, 0x11);
  }
}

}  // namespace
