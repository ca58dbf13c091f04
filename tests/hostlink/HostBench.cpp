/*
 * Plays the host's side of a serial link against the real controller. The constructor puts a test
 * line on the board while the rig is being built, then sets the loop address that frames are sent
 * to. After that, Send writes a frame, ReadReply collects the reply as hex, and Messages cuts out
 * its payload. Poll, TakeFirstReport and Sync are all built on Send.
 */
#include "tests/hostlink/HostBench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "hostlink/LinkFrame.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/LinkParts.h"
#include "tests/support/TestLink.h"

namespace {

constexpr int kReplyWaitMs = 20000;  // a loaded machine, and the board's slow clock

FakeOptions BenchOptions(u8 commMode) {
  FakeOptions options = IoRig::Options();
  options.commMode = commMode;
  options.links = false;
  return options;
}

}  // namespace

HostBench::HostBench(const std::function<void(ControllerParts&)>& more, u8 commMode)
    : rig_(BenchOptions(commMode), [this, &more, commMode](ControllerParts& parts) {
        CLinkFrame::ResetSharedState();
        auto* board = dynamic_cast<TestBoard*>(platform::CurrentBoard());
        // far_ is declared before rig_, so its -1 default is already in place when this runs and
        // cannot overwrite the descriptor.
        if (board) far_ = board->AddSerialLine("com1:");
        if (board && commMode == kCommSerial1And3) board->AddSerialLine("com3:");
        RegisterLinkParts(parts);
        if (more) more(parts);
      }) {
  EXPECT_GE(far_, 0) << "no serial line";
  CController::WorkLockGuard work(Controller());
  ControllerRecord record = Controller().GetControllerRecord();
  record.loopAddress = kAddress;
  Controller().SetControllerRecord(record, false);
}

CCorvantisProtocol& HostBench::Protocol() {
  CCorvantisProtocol* protocol = HostProtocol();
  if (!protocol) ADD_FAILURE() << "no host protocol";
  return *protocol;
}

std::string HostBench::Send(const std::vector<u8>& messages, bool ack) {
  const std::vector<u8> frame = MakeFrame(kAddress, messages);
  if (::write(far_, frame.data(), frame.size()) != ssize_t(frame.size())) ADD_FAILURE() << "write";
  const std::string reply = ReadReply();
  // A one-byte reply is two hex digits, so only a longer answer frame is acknowledged.
  if (ack && reply.size() > 2) Reply(CLinkFrame::kAck);
  return reply;
}

std::string HostBench::ReadReply() {
  const std::string first = TestBoard::ReadFarEnd(far_, 1, kReplyWaitMs);
  if (first.empty()) return {};
  std::string bytes = first;
  // The cast matters: where char is signed, 0x83 would read as negative and never match. The
  // second byte counts all that follow, check included.
  if (u8(first[0]) == kAddress) {
    const std::string length = TestBoard::ReadFarEnd(far_, 1, kReplyWaitMs);
    bytes += length;
    if (!length.empty()) bytes += TestBoard::ReadFarEnd(far_, u8(length[0]), kReplyWaitMs);
  }
  return Hex(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
}

std::string HostBench::Messages(const std::string& reply) {
  // "83 NN " ahead, " CC" behind.
  if (reply.size() < 11) return {};
  // "83 02 5D CC" has 11 characters, so 2 are kept from position 6: "5D".
  return reply.substr(6, reply.size() - 9);
}

std::string HostBench::TakeFirstReport() {
  for (int i = 0; i < 10; ++i) {
    const std::string reply = Poll();
    // A one-byte reply has no messages, so it ends the loop too.
    if (Messages(reply).rfind("5D", 0) != 0) return reply;
  }
  ADD_FAILURE() << "the link status message kept coming";
  return {};
}

void HostBench::Reply(u8 byte) {
  if (::write(far_, &byte, 1) != 1) ADD_FAILURE() << "write";
}

void HostBench::Sync() {
  // A reset that changes nothing, always answered 6.
  EXPECT_EQ(Send({62, 31}), "06");
}
