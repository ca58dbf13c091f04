#pragma once
// A controller with fake members on a test board with its signature block (serial 100001),
// a real event buffer, the host protocol and one TestLink with a seeded tick and random byte.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "board/BoardModels.h"
#include "core/EventBuffer.h"
#include "tests/support/TestLink.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/FlashFixtures.h"

class LinkFrameFixture : public ::testing::Test {
 protected:
  static constexpr u32 kSerial = 100001;

  LinkFrameFixture() {
    s_tick = 1000;
    s_random = 0;
    CLinkFrame::ResetSharedState();
    CLinkFrame::SetTickSource([] { return s_tick.load(); });
    CLinkFrame::SetRandomSource([] { return s_random.load(); });
    board::RegisterBoardModels();
    WriteSignature(harness_.Board(), SignatureVariant::Valid);
    events_ = std::make_unique<CEventBuffer>(facts_, u"\\RamDisk\\EventBuffer\\", 3600000, 100);
    link_ = std::make_unique<TestLink>(protocol_);
    SetOwnAddress(0x83);
    // The frame layer alone: the start-up status report is the snapshot's tests' own.
    CController::WorkLockGuard work(Controller());
    Controller().HostStatusRequest() = StatusRequest{};
  }
  ~LinkFrameFixture() override {
    CLinkFrame::SetTickSource(nullptr);
    CLinkFrame::SetRandomSource(nullptr);
  }

  CController& Controller() { return harness_.Controller(); }
  void SetOwnAddress(u8 address) { ChangeRecord([&](ControllerRecord& record) { record.loopAddress = address; }); }
  template <typename Change>
  void ChangeRecord(Change change) {
    CController::WorkLockGuard work(Controller());
    ControllerRecord record = Controller().GetControllerRecord();
    change(record);
    Controller().SetControllerRecord(record, false);
  }
  u8 OwnAddress() { return Controller().GetControllerByte(212); }
  void AddEvent(u32 seq) {
    EventRecord record = SequenceRecord(seq);
    events_->AddEvent(record.bytes);
  }
  // The link is up and its first report (flag 1) was taken by a poll.
  void TakeFirstReport(TestLink& link) {
    link.Receive(Bytes("83 02 00 7C"));
    link.Offer(6);
    link.sends.clear();
  }
  std::string Poll(TestLink& link) {
    link.Receive(Bytes("83 02 00 7C"));
    return link.TakeSends();
  }
  std::string Send(TestLink& link, std::vector<u8> messages, u8 address = 0x83) {
    link.Receive(MakeFrame(address, std::move(messages)));
    return link.TakeSends();
  }

  static inline std::atomic<u32> s_tick{0};
  static inline std::atomic<u8> s_random{0};

  ControllerHarness harness_{FakeOptions{.links = false}};
  FakeControllerFacts facts_;
  std::unique_ptr<CEventBuffer> events_;
  CCorvantisProtocol protocol_;
  std::unique_ptr<TestLink> link_;
};
