#pragma once
// Serial host links on the test board's lines: a controller of fakes for the record and
// the lock, the real host protocol, and links whose far ends the test writes and reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/HoldLock.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/LinkFrame.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/TestLink.h"

namespace serial_link_test {

// The poll of loop address 3 with its check byte.
inline const std::vector<u8> kPoll3 = {0x83, 0x02, 0x00, 0x7C};

// Waits (bounded, generously) until done holds.
inline bool AwaitState(const std::function<bool()>& done, u32 ms = 10000) {
  for (u32 i = 0; i < ms; ++i) {
    if (done()) return true;
    platform::Sleep(1);
  }
  return done();
}

inline std::string Hex(const std::string& bytes) {
  std::string text;
  static const char* const kDigits = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// A frame [address][N][messages][check] with its check byte.
inline std::vector<u8> Frame(u8 address, std::vector<u8> messages) { return MakeFrame(address, std::move(messages)); }

// Reads the frame layer's state as its threads change it: under the link lock.
template <typename Read>
auto UnderLinkLock(const CSerialLink& link, Read read) {
  HoldLock<CCountedCriticalSection> hold(*link.SharedLock());
  return read();
}

class SerialLinkFixture {
 public:
  // mode: the controller's communication mode (1 keeps a link from adopting mode 0).
  explicit SerialLinkFixture(u8 mode = kCommSerial1, u8 ownAddress = 0x83)
      : harness_(FakeOptions{.commMode = mode, .links = false}) {
    CLinkFrame::ResetSharedState();
    CController::WorkLockGuard work(Controller());
    ControllerRecord record = Controller().GetControllerRecord();
    record.loopAddress = ownAddress;
    Controller().SetControllerRecord(record, false);
    // The links alone: the start-up status report is the snapshot's tests' own.
    Controller().HostStatusRequest() = StatusRequest{};
    protocol_ = std::make_unique<CCorvantisProtocol>();
  }
  ~SerialLinkFixture() {
    CController::WorkLockGuard work(Controller());
    links_.clear();
    protocol_.reset();
  }

  CController& Controller() { return harness_.Controller(); }
  ControllerHarness& Harness() { return harness_; }
  CCorvantisProtocol& Protocol() { return *protocol_; }

  // A link on a new line of port; its port opened, its thread started only with start.
  CSerialLink& AddLink(u8 port, u8 partnerPort = 0, bool start = false) {
    far_[port] = harness_.Board().AddSerialLine("com" + std::to_string(port) + ":");
    CController::WorkLockGuard work(Controller());
    links_.push_back(std::make_unique<CSerialLink>(port, *protocol_, partnerPort));
    CSerialLink& link = *links_.back();
    if (start) {
      link.Start();
    } else {
      EXPECT_TRUE(link.OpenPort());
    }
    return link;
  }
  // Deletes the link of port as the controller does, with the work lock.
  void DeleteLink(u8 port) {
    CController::WorkLockGuard work(Controller());
    std::erase_if(links_, [port](const std::unique_ptr<CSerialLink>& link) { return link->Port() == port; });
  }
  int Far(u8 port) const { return far_[port]; }

  void Write(u8 port, const std::vector<u8>& bytes) {
    ASSERT_EQ(::write(far_[port], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Writes the bytes one at a time, each once the link has counted it, with turns between.
  void WriteByteByByte(CSerialLink& link, const std::vector<u8>& bytes, u32 turnsBetween) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      Write(link.Port(), {bytes[i]});
      if (i + 1 == bytes.size()) break;
      ASSERT_TRUE(AwaitState([&] { return link.ByteCount() == i + 1; })) << "byte " << i;
      Turns(link, turnsBetween);
    }
  }
  static void Turns(CSerialLink& link, u32 count) {
    for (u32 i = 0; i < count; ++i) link.Turn();
  }
  // Half-second steps of the link's divider.
  static void HalfSeconds(CSerialLink& link, u32 count) { Turns(link, count * CSerialLink::kDividerTurns); }
  std::string Read(u8 port, size_t count, int timeoutMs = 5000) {
    return TestBoard::ReadFarEnd(far_[port], count, timeoutMs);
  }
  u32 FarRate(u8 port) const { return TestBoard::FarEndRate(far_[port]); }

 private:
  ControllerHarness harness_;
  std::unique_ptr<CCorvantisProtocol> protocol_;
  std::vector<std::unique_ptr<CSerialLink>> links_;
  int far_[4] = {-1, -1, -1, -1};
};

}  // namespace serial_link_test
