/*
 * Drives the inherited frame layer from a test and turns its output into text. Receive, Offer and
 * ExpireProbe feed it input, taking the work lock where needed, and call SendChosenReply once that
 * lock is released. The layer's writes then reach SendFrame and SendControlByte, which append to
 * sends for the test to compare.
 */
#include "tests/support/TestLink.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

std::vector<u8> MakeFrame(u8 address, std::vector<u8> messages) {
  // Sized once: growing a two-byte vector by insert trips GCC's array-bounds check at -O3.
  std::vector<u8> frame(messages.size() + 3, 0);
  frame[0] = address;
  // N counts the message bytes and the check byte: two message bytes give N = 3 in a frame of five
  // bytes.
  frame[1] = static_cast<u8>(messages.size() + 1);
  std::copy(messages.begin(), messages.end(), frame.begin() + 2);
  // The check is computed while its own place at the end still holds 0.
  frame.back() = CLinkFrame::ComputeCheck(frame);
  return frame;
}

// Reading stops at the first token that is not hexadecimal, and a larger value keeps its low byte:
// "1FF" gives FF.
std::vector<u8> Bytes(const std::string& hex) {
  std::vector<u8> bytes;
  std::istringstream in(hex);
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<u8>(value));
  return bytes;
}

std::string Hex(std::span<const u8> bytes) {
  std::string text;
  char part[4];
  for (u8 byte : bytes) {
    std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", byte);
    text += part;
  }
  return text;
}

void TestLink::Receive(const std::vector<u8>& frame) {
  CController* controller = g_Controller.load();
  ASSERT_NE(controller, nullptr);
  // The frame must fit into receive_; the copy does not check its length.
  std::copy(frame.begin(), frame.end(), receive_.begin());
  {
    CController::WorkLockGuard work(*controller);
    OnFrameReceived();
    // A frame for another unit is not processed, yet SendChosenReply below still runs.
    if (flags_.forThisUnit || flags_.broadcastAccepted) ProcessFrame();
  }
  SendChosenReply();
}

bool TestLink::Offer(u8 byte) {
  CController* controller = g_Controller.load();
  u8 taken = 0;
  if (EndsAnswer(byte)) {
    CController::WorkLockGuard work(*controller);
    taken = OnReplyByte(byte);
  } else {
    taken = OnReplyByte(byte);
  }
  SendChosenReply();
  return taken != 0;
}

void TestLink::ExpireProbe() {
  {
    CController::WorkLockGuard work(*g_Controller.load());
    SendReply(0);
  }
  SendChosenReply();
}

std::string TestLink::TakeSends() {
  std::string text;
  for (const std::string& send : sends) text += (text.empty() ? "" : " | ") + send;
  sends.clear();
  return text;
}

void TestLink::SendFrame(u8 broadcast) {
  ClearFlags();
  if (!broadcast) flags_.ackAwaited = 1;
  // N in answer_[1] leaves out the address and itself, hence the 2: "83 02 00 7C" has N = 2 and is
  // four bytes long.
  sends.push_back((broadcast ? "noack " : "frame ") + Hex(std::span<const u8>(answer_.data(), answer_[1] + 2u)));
  if (duringSend) duringSend();
}

void TestLink::SendControlByte(u8 code) { sends.push_back("byte " + Hex(std::span<const u8>(&code, 1))); }
