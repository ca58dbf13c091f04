// The microcontroller link under load from several threads: status readers never steal a
// restart or a card from the interrupt thread, and every frame is posted once, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "devices/McuLink.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// The link's own waits (a 10 ms restart, 75 ms replies) are board time; at a tenth of the
// host's speed they hold on a loaded machine, so the tests look at ordering, not timing.
FakeOptions NoDevices() {
  FakeOptions options;
  options.devices = false;
  options.boardSpeed = 0.1;
  return options;
}

class McuLinkRaces : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.AwaitMcuUp();
    link_ = std::make_unique<CMcuLink>();
    ASSERT_EQ(link_->IsInitialised(), 1);
  }
  void TearDown() override { link_.reset(); }

  ControllerHarness harness_{NoDevices()};
  SimBoard sim_{harness_.Board()};
  MessageLog log_;
  std::unique_ptr<CMcuLink> link_;
};

TEST_F(McuLinkRaces, ResetSucceedsWhileAnotherThreadWaitsForReady) {
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) link_->WaitReady();
  });
  u32 succeeded = 0;
  for (int i = 0; i < 1000; ++i) succeeded += link_->ResetMcu() ? 1 : 0;
  stop = true;
  waiter.join();
  EXPECT_EQ(succeeded, 1000u);
}

TEST_F(McuLinkRaces, FramesSentDuringCommandsArePostedOnceInOrder) {
  constexpr u32 kFramesPerPort = 2500;
  std::atomic<bool> stop{false};
  std::thread commands([&] {
    u8 status[2];
    for (u8 channel = 0; !stop; channel = u8((channel + 1) % 16)) {
      link_->ReadStatus(status);
      link_->SetOutputOn(channel, 0, 0, 0);
    }
  });
  std::vector<std::thread> producers;
  for (u8 port = 0; port < 4; ++port) {
    producers.emplace_back([&, port] {
      for (u32 n = 0; n < kFramesPerPort;) {
        if (sim_.Mcu().QueueFrame(port, {0x17, port, u8(n), u8(n >> 8)}).empty())
          ++n;
        else
          platform::Sleep(0);
      }
    });
  }
  for (auto& producer : producers) producer.join();
  for (int i = 0; i < 60000; ++i) {
    size_t cards = 0;
    for (const auto& m : log_.WithCode(kMsgReaderData)) cards += m.data[0] == 0x17;
    if (cards >= 4 * kFramesPerPort) break;
    platform::Sleep(1);
  }
  stop = true;
  commands.join();
  std::map<u16, u32> next;
  u32 cards = 0;
  for (const auto& m : log_.WithCode(kMsgReaderData)) {
    if (m.data[0] != 0x17) continue;  // a read of an empty queue
    ++cards;
    ASSERT_EQ(m.data[1], m.index);
    const u32 sequence = u32(m.data[2] | m.data[3] << 8);
    ASSERT_EQ(sequence, next[m.index]) << "port " << m.index;
    ++next[m.index];
  }
  EXPECT_EQ(cards, 4 * kFramesPerPort);
  EXPECT_FALSE(link_->HasFailed());
}

// The link's dispatch thread reads the controller's pointer while a new controller publishes
// itself: the pointer is published and read as an atomic (a race under ThreadSanitizer).
TEST_F(McuLinkRaces, AControllerMadeWhileFramesArriveIsPublishedSafely) {
  // The fixture's link posts the MCU's start-up input words to the fixture's controller: its
  // threads end before that controller goes, and a new link starts without one.
  link_.reset();
  harness_.DestroyController();
  link_ = std::make_unique<CMcuLink>();
  ASSERT_EQ(link_->IsInitialised(), 1);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (u8 n = 0; !stop; ++n) {
      if (!sim_.Mcu().QueueFrame(0, {0x17, 0, n, 0}).empty()) platform::Sleep(0);
    }
  });
  auto controller = std::make_unique<CController>();
  EXPECT_TRUE(log_.Await(kMsgReaderData));
  stop = true;
  producer.join();
  link_.reset();  // its threads end before the controller they post to
  controller.reset();
}

}  // namespace
