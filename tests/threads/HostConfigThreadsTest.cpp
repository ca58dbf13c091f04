// The host's door and relay configurations on serial link 1's thread while the controller
// thread runs the doors' and relays' timers and saves the tables: the handlers change the
// records only under the work lock, so a saved Relays.DAT holds whole configurations only.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ControllerMessage.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "tests/hostlink/ConfigBench.h"

namespace {

constexpr u16 kPoints = 4;  // doors 0 to 3 and relays 0 to 3
constexpr int kRounds = 48;
constexpr int kSaveEvery = 4;
constexpr u32 kHeader = 8;
constexpr u32 kRelayBytes = 6;
constexpr auto kPace = std::chrono::milliseconds(1);

void QueueSecond(CController& controller, ObjectKind kind, u16 index, u8 type) {
  const TimerRecord record{MakeObjectHandle(kind, index), type, 0, 0, 0, kTimerPeriodic};
  controller.QueueTimerEvent(&record);
}

std::string RelayConfigOf(int round) {
  const u8 bytes[kRelayBytes] = {1, u8(round & 1), u8(round), u8(round + 1), u8(round * 3), 0};
  return std::string(reinterpret_cast<const char*>(bytes), kRelayBytes);
}

TEST(HostConfigThreads, DoorAndRelayConfigurationsAgainstTimersAndSaves) {
  ConfigBench bench;
  CController& controller = bench.Controller();
  std::array<std::set<std::string>, kPoints> sent;
  for (u16 r = 0; r < kPoints; ++r) {
    const std::vector<u8> now = bench.RelayBytes(r);
    sent[r].insert(std::string(now.begin(), now.end()));
  }
  std::atomic<bool> stop{false};
  std::thread timers([&] {
    while (!stop.load()) {
      for (u16 n = 0; n < kPoints; ++n) {
        QueueSecond(controller, ObjectKind::kDoor, n, kTimerDoorCountdowns);
        QueueSecond(controller, ObjectKind::kRelay, n, kTimerRelay);
      }
      std::this_thread::sleep_for(kPace);
    }
  });

  std::vector<std::string> replies;
  for (int round = 0; round < kRounds; ++round) {
    const u16 point = u16(round % kPoints);
    std::vector<u8> door(128, 0);
    door[0] = 44, door[1] = 127, door[2] = u8(point), door[3] = 0x80, door[8] = u8(round), door[96] = 3;
    replies.push_back(bench.Send(door));
    const std::string relay = RelayConfigOf(round);
    sent[point].insert(relay);
    replies.push_back(bench.Send({45, 7, u8(point), u8(relay[1] ? 0xC0 : 0x80), u8(relay[2]), u8(relay[3]),
                                  u8(relay[4]), u8(relay[5])}));
    if (round % kSaveEvery != kSaveEvery - 1) continue;
    controller.PostControllerMessage(kMsgTableChanged, kTableSaveNow, 0, 0);
    // The controller thread writes the file under the work lock.
    CController::WorkLockGuard work(controller);
    const std::string file = bench.Rig().Board().ReadHostFile("vol/RamDisk/Relays.DAT");
    if (file.size() < kHeader + kPoints * kRelayBytes) continue;
    for (u16 r = 0; r < kPoints; ++r)
      EXPECT_TRUE(sent[r].count(file.substr(kHeader + r * kRelayBytes, kRelayBytes))) << "relay " << r;
  }
  stop = true;
  timers.join();
  for (const std::string& reply : replies) EXPECT_EQ(reply, "06");

  // The last save after the last change holds the last configurations.
  controller.PostControllerMessage(kMsgTableChanged, kTableSaveNow, 0, 0);
  bench.AwaitIdle();
  CController::WorkLockGuard work(controller);
  const std::string file = bench.Rig().Board().ReadHostFile("vol/RamDisk/Relays.DAT");
  ASSERT_GE(file.size(), kHeader + kPoints * kRelayBytes);
  for (u16 r = 0; r < kPoints; ++r)
    EXPECT_EQ(file.substr(kHeader + r * kRelayBytes, kRelayBytes), RelayConfigOf(kRounds - kPoints + r)) << r;
}

}  // namespace
