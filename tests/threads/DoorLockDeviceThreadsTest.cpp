// The on-board monitor's thread writes a door's lock-device failure without the work lock,
// while the controller re-evaluates the relays that follow it (the door's entry at byte 107).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "access/AccessObjects.h"
#include "access/AccessParts.h"
#include "access/Door.h"
#include "access/Relay.h"
#include "tests/support/ControllerFakes.h"

namespace {

constexpr u16 kRelay = 20;

// The real doors and relays; every other part is the fakes'.
void RealDoorsAndRelays(ControllerParts& parts) {
  ControllerParts access = parts;
  RegisterAccessParts(access);
  parts.relay = access.relay;
  parts.door = access.door;
  parts.driveOnboardRelay = access.driveOnboardRelay;
  parts.relayGroupAction = access.relayGroupAction;
}

}  // namespace

TEST(DoorLockDeviceThreads, TheMonitorWritesTheFailureWhileTheRelaysFollowIt) {
  ControllerHarness harness({}, true, RealDoorsAndRelays);
  CController& controller = harness.Controller();
  CDoor* door = nullptr;
  CRelay* relay = nullptr;
  {
    CController::WorkLockGuard work(controller);
    door = Door(1);
    relay = Relay(kRelay);
    ASSERT_NE(door, nullptr);
    ASSERT_NE(relay, nullptr);
    relay->SetConfig({1, 0, 0, 0, 0}, 0);
    DoorRecord record = door->Fields();
    record.relayActions[kDoorRelayLockFailure] = {0, 1, 0, u8(kRelay)};
    door->SetRecord(record);
  }

  // The writer goes on until the controller has re-evaluated often enough to overlap it.
  constexpr int kRounds = 20000;
  constexpr u32 kReevaluations = 200;
  std::atomic<bool> done{false};
  std::atomic<u32> reevaluations{0};
  std::thread monitor([&] {
    for (int i = 0; i < kRounds || reevaluations.load() < kReevaluations; ++i) door->SetLockDeviceFailure((i & 1) != 0);
    door->SetLockDeviceFailure(true);
    done = true;
  });
  while (!done.load()) {
    CController::WorkLockGuard work(controller);
    CRelay::ReevaluateAll();
    ++reevaluations;
  }
  monitor.join();

  CController::WorkLockGuard work(controller);
  CRelay::ReevaluateAll();
  EXPECT_EQ(relay->GetState(), 1);
  EXPECT_EQ(relay->GetReason(), 292);
  door->SetLockDeviceFailure(false);
  CRelay::ReevaluateAll();
  EXPECT_EQ(relay->GetState(), 0);
}
