// Serial host links going away or changing rate while their threads receive: each ends
// within a second, seen as a state reached within a bounded wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hostlink/LinkParts.h"
#include "tests/hostlink/SerialLinkFixture.h"

namespace {

using namespace serial_link_test;

constexpr u32 kEndMs = 1000;

// Writes bytes to a far end until stopped or count were written.
class Streamer {
 public:
  Streamer(int far, u32 count) : thread_([this, far, count] {
      const u8 byte = 0x11;
      for (u32 i = 0; i < count && !stop_.load(); ++i) {
        if (::write(far, &byte, 1) != 1) platform::Sleep(1);
        written_ = i + 1;
      }
    }) {}
  ~Streamer() {
    stop_ = true;
    thread_.join();
  }
  u32 Written() const { return written_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<u32> written_{0};
  std::thread thread_;
};

// Runs work on another thread; true when it ended within kEndMs.
bool EndsWithinASecond(const std::function<void()>& work, std::thread* runner) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  *runner = std::thread([work, done] {
    work();
    *done = true;
  });
  return AwaitState([&] { return done->load(); }, kEndMs);
}

TEST(SerialLinkTeardown, RateChangesOnTheLinkThreadWhileBytesStreamIn) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1, 0, true);
  ASSERT_TRUE(AwaitState([&] { return link.IsRunning(); }));
  Streamer stream(fixture.Far(1), 10000);
  // Each 60/6 with a delay of one half-second makes the link thread set the rate.
  for (u8 index : {3, 4, 3, 4}) {
    const u8 record[] = {60, 6, u8(0x10 | index)};
    {
      CController::WorkLockGuard work(fixture.Controller());
      ASSERT_EQ(link.SetSettingsFromHost(record), 1);
    }
    ASSERT_TRUE(AwaitState([&] { return link.CurrentBaudRate() == CSerialLink::kRates[index]; }));
  }
  ASSERT_TRUE(AwaitState([&] { return stream.Written() == 10000; }, 20000));
  std::thread runner;
  EXPECT_TRUE(EndsWithinASecond([&] { fixture.DeleteLink(1); }, &runner));
  runner.join();
}

TEST(SerialLinkTeardown, DeletingALinkWhoseCallbackWaitsForTheWorkLock) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1, 0, true);
  CController& controller = fixture.Controller();
  std::atomic<bool> held{false}, waiting{false}, deleting{false}, deleted{false};
  // The deleter holds the work lock, as the controller does when it deletes a link.
  std::thread deleter([&] {
    controller.LockWork();
    held = true;
    // At the check byte the callback stops the receive countdown and waits for the lock.
    waiting = AwaitState([&] { return link.ByteCount() == 3 && link.ReceiveCountdown() == 0; });
    deleting = true;
    fixture.DeleteLink(1);
    deleted = true;
    controller.UnlockWork();
  });
  ASSERT_TRUE(AwaitState([&] { return held.load(); }));
  fixture.Write(1, kPoll3);
  ASSERT_TRUE(AwaitState([&] { return deleting.load(); }, 20000));
  EXPECT_TRUE(AwaitState([&] { return deleted.load(); }, kEndMs));
  deleter.join();
  EXPECT_TRUE(waiting);
  EXPECT_EQ(SerialLink(1), nullptr);
}

TEST(SerialLinkWorkLock, APollWaitingForTheBusyControllerIsNotTimedOut) {
  SerialLinkFixture fixture;
  CSerialLink& link = fixture.AddLink(1, 0, true);
  CController& controller = fixture.Controller();
  std::atomic<bool> held{false}, release{false};
  std::thread busy([&] {
    controller.LockWork();
    held = true;
    while (!release.load()) platform::Sleep(1);
    controller.UnlockWork();
  });
  ASSERT_TRUE(AwaitState([&] { return held.load(); }));
  for (u8 byte : kPoll3) {
    fixture.Write(1, {byte});
    platform::Sleep(20);  // pacing only: well within the second time-out
  }
  // The check byte waits for the work lock with the receive countdown stopped, and the link
  // thread runs its turns meanwhile, longer than the second time-out.
  EXPECT_TRUE(AwaitState([&] { return link.ByteCount() == 3 && link.ReceiveCountdown() == 0; }));
  platform::Sleep(500);
  EXPECT_EQ(link.ByteCount(), 3);
  EXPECT_EQ(link.ProbeCountdown(), 0) << "the receiver was not reset";
  release = true;
  busy.join();
  EXPECT_EQ(Hex(fixture.Read(1, 2)), "83 35");
}

// A controller whose host protocol and serial links are the real ones, on new lines.
class RealLinks {
 public:
  explicit RealLinks(u8 mode)
      : harness_(FakeOptions{.commMode = mode}, true, [this](ControllerParts& parts) {
          far1_ = harness_.Board().AddSerialLine("com1:");
          far3_ = harness_.Board().AddSerialLine("com3:");
          ControllerParts links;
          RegisterLinkParts(links);
          parts.hostProtocol = links.hostProtocol;
          parts.serialLink = links.serialLink;
          parts.ipLink = nullptr;
          parts.webProtocol = nullptr;
        }) {}
  ControllerHarness& Harness() { return harness_; }
  CController& Controller() { return harness_.Controller(); }
  int Far(u8 port) const { return port == 1 ? far1_ : far3_; }
  bool LinkThreeGone() {
    CController::WorkLockGuard work(Controller());
    return Controller().SerialLink3() == nullptr && SerialLink(3) == nullptr;
  }

 private:
  int far1_ = -1;
  int far3_ = -1;
  ControllerHarness harness_;
};

TEST(SerialLinkTeardown, AdoptionOnLinkOneDeletesLinkThreeWhileItReceives) {
  RealLinks links(kCommAllLinks);
  ASSERT_NE(SerialLink(1), nullptr);
  ASSERT_NE(SerialLink(3), nullptr);
  Streamer stream(links.Far(3), 10000);
  ASSERT_TRUE(AwaitState([&] { return stream.Written() > 100; }));
  const std::vector<u8> other = Frame(0x85, {0x00});
  ASSERT_EQ(::write(links.Far(1), other.data(), other.size()), ssize_t(other.size()));
  EXPECT_TRUE(AwaitState([&] { return links.LinkThreeGone(); }, kEndMs));
  EXPECT_EQ(links.Controller().GetCommMode(), kCommSerial1);
}

TEST(SerialLinkTeardown, AdoptionOnLinkThreeKeepsTheRelayPair) {
  RealLinks links(kCommAllLinks);
  const std::vector<u8> other = Frame(0x85, {0x00});
  ASSERT_EQ(::write(links.Far(3), other.data(), other.size()), ssize_t(other.size()));
  ASSERT_TRUE(AwaitState([&] { return links.Controller().GetCommMode() == kCommSerial1And3; }));
  // The frame came before the adoption, the next one goes down the line.
  ASSERT_EQ(::write(links.Far(3), other.data(), other.size()), ssize_t(other.size()));
  EXPECT_EQ(Hex(TestBoard::ReadFarEnd(links.Far(1), other.size())), Hex(std::string(other.begin(), other.end())));
  EXPECT_NE(SerialLink(1), nullptr);
  EXPECT_NE(SerialLink(3), nullptr);
}

TEST(SerialLinkTeardown, TheControllersTeardownWhileBothLinksReceive) {
  RealLinks links(kCommSerial1And3);
  ASSERT_NE(SerialLink(1), nullptr);
  ASSERT_NE(SerialLink(3), nullptr);
  Streamer stream1(links.Far(1), 100000);
  Streamer stream3(links.Far(3), 100000);
  ASSERT_TRUE(AwaitState([&] { return stream1.Written() > 100 && stream3.Written() > 100; }));
  std::thread runner;
  EXPECT_TRUE(EndsWithinASecond([&] { links.Harness().DestroyController(); }, &runner));
  runner.join();
  EXPECT_EQ(SerialLink(1), nullptr);
  EXPECT_EQ(SerialLink(3), nullptr);
}

}  // namespace
