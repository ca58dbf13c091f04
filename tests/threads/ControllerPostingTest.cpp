/*
 * Stress tests for the controller's queue with several threads posting at once. In the first,
 * numbered messages travel from poster threads through the controller to CountingAccess, which
 * passes them to the CountingInput of their poster, where order and locking are checked; a further
 * thread competes for the work lock meanwhile. In the second, threads call the timer callback
 * directly and the output evaluations are counted. Failures seen on other threads are gathered in
 * atomics or in the recorder, and the test thread asserts on them at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "core/Controller.h"
#include "core/ControllerParts.h"
#include "core/ObjectHandle.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"

namespace {

// With the window of 48 below, at most 8 x 48 = 384 messages are outstanding.
constexpr u32 kPosters = 8;
constexpr u32 kPostsEach = 10000;
// Messages a poster may have outstanding: all posters together stay below ring A's 499.
constexpr u32 kWindow = 48;

// Shared by the controller thread, the posters and the link thread, hence atomics throughout.
// consumed also paces the posters, which wait on it.
struct Progress {
  std::array<std::atomic<u32>, kPosters> consumed{};  // per poster, by the controller thread
  std::atomic<u32> misordered{0};
  std::atomic<u32> unlocked{0};
  std::atomic<bool> dispatching{false};
};

// Input i stands for poster i: each message carries the poster's sequence number in a.
class CountingInput : public IInput {
 public:
  CountingInput(Progress& progress, u16 index) : progress_(progress), index_(index) {}
  void OnLineCode(u8) override {}
  void OnShuntTimer() override {}
  void Refresh(u8) override {}
  void RefreshDoorShunt() override {}
  void OnScheduleChanged(u32, bool) override {}
  bool ConditionFlag(u8) const override { return false; }
  void SetConditionFlag(u8, bool) override {}
  const u8* Configuration() const override { return nullptr; }

  // Runs in the controller's dispatch. Because next_ follows the number just received, one gap
  // counts once: if 5 is expected and 7 comes, misordered rises by one and 8 is expected next.
  // consumed would then still reach its final value, so a message lost midway shows up in
  // misordered, not in consumed.
  void Take(u32 sequence) {
    // Raised for the whole of Take, so a link thread that holds the work lock and sees it set has
    // caught both inside at once.
    progress_.dispatching = true;
    if (!g_Controller.load()->HoldsWorkLock()) ++progress_.unlocked;
    if (sequence != next_) ++progress_.misordered;
    next_ = sequence + 1;
    progress_.consumed[index_].store(next_);
    progress_.dispatching = false;
  }

 private:
  Progress& progress_;
  u16 index_;
  u32 next_ = 0;  // controller thread only
};

// The access decision receives the poster messages (code 12, index = poster).
class CountingAccess : public IAccess {
 public:
  explicit CountingAccess(std::array<CountingInput*, kPosters>& inputs) : inputs_(inputs) {}
  void OnMessage(const ControllerMessage& message) override { inputs_[message.index]->Take(message.a); }
  void LogAccessEvent(u16, u32, u32, u32, u32) override {}
  void EndDeniedAccess(u16, u32, u32) override {}
  void Tick() override {}
  void RecountAreas() override {}

 private:
  std::array<CountingInput*, kPosters>& inputs_;
};

TEST(ControllerPosting, ManyPostersKeepTheirOrderAndLoseNothing) {
  // progress and inputs are declared before the harness, so they outlive it; the fakes hold
  // references to them.
  Progress progress;
  std::array<CountingInput*, kPosters> inputs{};
  auto adjust = [&](ControllerParts& parts) {
    parts.input = [&](u16 index) -> IInput* {
      // Inputs beyond the posters do not exist, so inputs is never indexed past its end.
      if (index >= kPosters) return nullptr;
      inputs[index] = new CountingInput(progress, index);
      return inputs[index];
    };
    parts.access = [&]() -> IAccess* { return new CountingAccess(inputs); };
  };
  ControllerHarness harness(FakeOptions{}, true, adjust);
  CController& controller = harness.Controller();

  // A link thread that works on controller-owned objects between dispatches.
  std::atomic<bool> stop{false};
  std::atomic<u32> overlaps{0};
  std::atomic<u32> linkFrames{0};
  std::thread link([&] {
    while (!stop.load()) {
      // A failed try goes back to the loop head, so stop is still noticed when the lock is hard to
      // get.
      if (!controller.TryLockWork(10)) continue;
      if (progress.dispatching.load()) ++overlaps;
      ++linkFrames;
      controller.UnlockWork();
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> posters;
  for (u32 p = 0; p < kPosters; ++p) {
    // p is captured by value, because the loop changes it while earlier threads still run.
    posters.emplace_back([&, p] {
      // A poster sends number i once fewer than 48 of its messages are unconsumed: number 48 waits
      // until number 0 is taken. consumed cannot pass i, so the unsigned difference does not wrap.
      for (u32 i = 0; i < kPostsEach; ++i) {
        while (i - progress.consumed[p].load() >= kWindow) std::this_thread::yield();
        controller.PostControllerMessage(kMsgAccessDecision, u16(p), i, 0);
      }
    });
  }
  for (auto& poster : posters) poster.join();
  for (u32 p = 0; p < kPosters; ++p) {
    // Posting has ended but the queue may still hold messages. The wait is bounded, so a lost last
    // message fails the check below instead of hanging the test.
    for (int i = 0; i < 20000 && progress.consumed[p].load() != kPostsEach; ++i) platform::Sleep(1);
    EXPECT_EQ(progress.consumed[p].load(), kPostsEach) << p;
  }
  stop = true;
  link.join();

  EXPECT_EQ(progress.misordered.load(), 0u);
  EXPECT_EQ(progress.unlocked.load(), 0u);
  EXPECT_EQ(overlaps.load(), 0u);
  // Without a single turn of the link thread, zero overlaps would prove nothing.
  EXPECT_GT(linkFrames.load(), 0u);
  EXPECT_FALSE(harness.Board().HasDebugLine("dropped"));
}

// There is no window here, so the queue may overflow. The test accepts a loss that is reported,
// but not a silent one.
TEST(ControllerPosting, TimerThreadsQueueWhileTheControllerDrains) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  constexpr u32 kTimerThreads = 2;
  constexpr u32 kExpiries = 2000;
  std::vector<std::thread> timers;
  for (u32 t = 0; t < kTimerThreads; ++t) {
    timers.emplace_back([&, t] {
      // Each thread aims at its own output and reuses one record for all its expiries.
      TimerRecord record{MakeObjectHandle(ObjectKind::kOutput, t), kTimerOutput, 0, 0, 0, kTimerPeriodic};
      for (u32 i = 0; i < kExpiries; ++i) {
        CController::TimerCallback(&controller, &record);
        if (i % 64 == 0) platform::Sleep(1);  // expiries come in bursts, not as a flood
      }
    });
  }
  for (auto& timer : timers) timer.join();
  // Whatever the queue could not hold is reported; everything else reaches its output.
  for (int i = 0; i < 20000; ++i) {
    // Done at 2 x 2000 = 4000 evaluations, or as soon as a loss is reported, since the full count
    // may then never come.
    const size_t evaluated =
        harness.Recorder().Count("output 0 Evaluate") + harness.Recorder().Count("output 1 Evaluate");
    if (evaluated == kTimerThreads * kExpiries || harness.Board().HasDebugLine("expiries lost")) break;
    platform::Sleep(1);
  }
  // Counted afresh, as the loop may have ended by running out of polls.
  const size_t evaluated =
      harness.Recorder().Count("output 0 Evaluate") + harness.Recorder().Count("output 1 Evaluate");
  if (!harness.Board().HasDebugLine("expiries lost")) {
    EXPECT_EQ(evaluated, kTimerThreads * kExpiries);
  }
  // Holds whether or not expiries were lost.
  EXPECT_EQ(harness.Recorder().CallsWithoutWorkLock(), 0u);
}

}  // namespace
