// The host's door commands and polls on serial link 1's thread while the controller thread
// runs the doors' countdown timers and decides the cards presented: the handlers touch the
// doors only under the work lock, so the two never meet half-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "core/ObjectHandle.h"
#include "core/TimerRecord.h"
#include "tests/hostlink/HostBench.h"

namespace {

constexpr u16 kTimed = 0;    // door 0: the host's timed unlocks, run down by its timer
constexpr u16 kHeld = 1;     // door 1: the operator's hold, on and off
constexpr u16 kShunted = 2;  // door 2: the contact shunt, on and off
constexpr u16 kCardDoors = 4;
constexpr int kRounds = 60;
constexpr u32 kUnknownCard = 0x00123456;
// The side threads pace themselves so that the queues they fill do not overflow.
constexpr auto kPace = std::chrono::milliseconds(1);

// One second of a door's countdowns, as the timer service hands it to the controller thread.
void QueueDoorSecond(CController& controller, u16 door) {
  const TimerRecord record{MakeObjectHandle(ObjectKind::kDoor, door), kTimerDoorCountdowns, 0, 0, 0, kTimerPeriodic};
  controller.QueueTimerEvent(&record);
}

TEST(HostProtocolThreads, DoorCommandsAndPollsAgainstTimersAndCards) {
  HostBench bench;
  CController& controller = bench.Controller();
  std::atomic<bool> stop{false};
  std::atomic<u32> posted{0};
  std::thread timers([&] {
    while (!stop.load()) {
      for (u16 door = 0; door < kCardDoors; ++door) QueueDoorSecond(controller, door);
      std::this_thread::sleep_for(kPace);
    }
  });
  std::thread cards([&] {
    for (u32 n = 0; !stop.load(); ++n) {
      if (controller.PostControllerMessage(kMsgCardDecoded, u16(n % kCardDoors), kUnknownCard + n, 0)) ++posted;
      std::this_thread::sleep_for(kPace);
    }
  });

  std::vector<std::string> replies;
  for (int round = 0; round < kRounds; ++round) {
    const u8 on = round % 2 ? 0x20 : 0x00;
    replies.push_back(bench.Send({28, 5, kTimed, 1, 0, 0}));
    replies.push_back(bench.Send({27, 3, kHeld, on}));
    replies.push_back(bench.Send({29, 3, kShunted, u8(0x02 | on)}));
    replies.push_back(bench.Send({24, 3, u8(round % kCardDoors), 0x80}));
    const std::string poll = bench.Poll();
    EXPECT_FALSE(poll.empty()) << "round " << round;
  }
  // The last round held door 1 and shunted door 2.
  replies.push_back(bench.Send({27, 3, kHeld, 0x20}));
  replies.push_back(bench.Send({29, 3, kShunted, 0x22}));
  stop = true;
  timers.join();
  cards.join();
  for (const std::string& reply : replies) EXPECT_EQ(reply, "06");
  EXPECT_GT(posted.load(), 0u);

  // The last timed unlock runs down with the seconds that follow.
  for (u16 second = 0; second < 2 * CDoor::kWatchdogPeriod; ++second) QueueDoorSecond(controller, kTimed);
  bench.AwaitIdle();
  CController::WorkLockGuard work(controller);
  const CDoor* timed = Door(kTimed);
  const CDoor* held = Door(kHeld);
  const CDoor* shunted = Door(kShunted);
  ASSERT_TRUE(timed && held && shunted);
  EXPECT_FALSE(timed->IsHeldByAccess());
  EXPECT_TRUE(held->IsHeldByOperator());
  EXPECT_TRUE(held->IsUnlocked());
  EXPECT_EQ(shunted->ContactShuntCause(), 1u);
}

}  // namespace
