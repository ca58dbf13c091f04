/*
 * Checks the platform's events: setting, pulsing and resetting them, waiting on one or on several,
 * and sharing one by name. Where blocked threads matter, a test starts them and polls WaiterCount
 * until they are registered, and only then signals. Without that order a signal could come before
 * the wait, and the test would measure something else. Wait(0) serves throughout as a probe of an
 * event's state, but on a set auto-reset event it also uses up the signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Event.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitTimeout;

enum class Operation { Set, Pulse, Reset };

// Threads blocked in Wait on one event, counted as they are released.
class Waiters {
 public:
  // Returns only when the event counts all the threads as waiters, so the operation under test
  // finds them blocked. The threads use this object through its address, so it must stay in place
  // until they are joined.
  Waiters(Event event, u32 count) : event_(event) {
    for (u32 i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        EXPECT_EQ(event_.Wait(kInfinite), 0u);
        ++released_;
      });
    }
    while (event_.WaiterCount() < count) platform::Sleep(1);
  }
  // Blocks until every thread has been released, so the test must set the event often enough
  // before this goes out of scope.
  ~Waiters() {
    for (auto& thread : threads_) thread.join();
  }

  // A released thread raises the count only after it wakes, which may be after the operation has
  // returned, hence the polling. It waits for at least this many; Released shows whether there
  // were more.
  void AwaitReleased(u32 count) const {
    while (released_.load() < count) platform::Sleep(1);
  }
  u32 Released() const { return released_.load(); }

 private:
  Event event_;
  std::atomic<u32> released_{0};
  std::vector<std::thread> threads_;
};

// waiters is how many threads block before the operation and released how many of them it lets go.
// leftSet tells whether a later Wait(0) still finds the signal.
struct OperationCase {
  bool manualReset;
  bool initiallySet;
  Operation operation;
  u32 waiters;
  u32 released;
  bool leftSet;
};

TEST(PlatformEvent, OperationReleasesWaitersAndLeavesState) {
  // Set on a clear auto-reset event with 2 waiters releases 1 and leaves the event clear, because
  // that waiter took the signal. With no waiter the signal stays. Pulse never leaves a signal
  // behind, even on an event that was set before and had nobody waiting.
  const OperationCase cases[] = {
      // auto-reset: one waiter takes the signal, and the event stays clear
      {false, false, Operation::Set, 0, 0, true},
      {false, false, Operation::Set, 1, 1, false},
      {false, false, Operation::Set, 2, 1, false},
      {false, false, Operation::Pulse, 0, 0, false},
      {false, false, Operation::Pulse, 1, 1, false},
      {false, false, Operation::Pulse, 2, 1, false},
      {false, false, Operation::Reset, 0, 0, false},
      {false, false, Operation::Reset, 1, 0, false},
      {false, false, Operation::Reset, 2, 0, false},
      {false, true, Operation::Pulse, 0, 0, false},
      {false, true, Operation::Reset, 0, 0, false},
      // manual-reset: every waiter is released
      {true, false, Operation::Set, 0, 0, true},
      {true, false, Operation::Set, 1, 1, true},
      {true, false, Operation::Set, 2, 2, true},
      {true, false, Operation::Pulse, 0, 0, false},
      {true, false, Operation::Pulse, 1, 1, false},
      {true, false, Operation::Pulse, 2, 2, false},
      {true, false, Operation::Reset, 0, 0, false},
      {true, false, Operation::Reset, 1, 0, false},
      {true, false, Operation::Reset, 2, 0, false},
      {true, true, Operation::Pulse, 0, 0, false},
      {true, true, Operation::Reset, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.manualReset ? "manual" : "auto") << (c.initiallySet ? " set" : "")
                                    << " operation " << int(c.operation) << " waiters " << c.waiters);
    Event event = Event::Create(c.manualReset, c.initiallySet);
    ASSERT_TRUE(event.IsValid());
    Waiters waiters(event, c.waiters);
    switch (c.operation) {
      case Operation::Set: EXPECT_TRUE(event.Set()); break;
      case Operation::Pulse: EXPECT_TRUE(event.Pulse()); break;
      case Operation::Reset: EXPECT_TRUE(event.Reset()); break;
    }
    // Who is released is decided inside the operation: those not released still wait.
    EXPECT_EQ(event.WaiterCount(), c.waiters - c.released);
    waiters.AwaitReleased(c.released);
    // On an auto-reset event this takes the signal that is left. Threads that still wait do not
    // disturb it, since the event is then clear.
    EXPECT_EQ(event.Wait(0), c.leftSet ? 0u : kWaitTimeout);
    EXPECT_EQ(waiters.Released(), c.released);
    // Let the rest go.
    for (u32 left = c.waiters - c.released; left > 0; --left) event.Set();
  }
}

TEST(PlatformEvent, WaitZeroOnClearAndOnSetAutoResetEvent) {
  Event clear = Event::Create(false, false);
  EXPECT_EQ(clear.Wait(0), kWaitTimeout);

  Event set = Event::Create(false, true);
  EXPECT_EQ(set.Wait(0), 0u);
  EXPECT_EQ(set.Wait(0), kWaitTimeout);  // the first wait consumed it

  Event manual = Event::Create(true, true);
  EXPECT_EQ(manual.Wait(0), 0u);
  EXPECT_EQ(manual.Wait(0), 0u);
}

TEST(PlatformEvent, WaitTimesOutInBoardTime) {
  TestBoardOptions options;
  // At 1000 times host speed the waits of 2000 ms take about 2 ms each.
  options.speed = 1000.0;
  TestBoard board(options);
  Event event = Event::Create(false, false);
  EXPECT_EQ(event.Wait(2000), kWaitTimeout);
  Event events[2] = {Event::Create(false, false), Event::Create(true, false)};
  EXPECT_EQ(platform::WaitForAny(events, 2, 2000), kWaitTimeout);
  // A wait that timed out must leave the event's list of waiters; otherwise a later Set could hand
  // its signal to a thread that has gone.
  EXPECT_EQ(event.WaiterCount(), 0u);
  EXPECT_EQ(events[1].WaiterCount(), 0u);
}

TEST(PlatformEvent, MultipleWaitTakesLowestSignalledIndexAndConsumesOnlyIt) {
  Event events[4];
  for (auto& event : events) event = Event::Create(false, false);
  events[1].Set();
  events[3].Set();
  EXPECT_EQ(platform::WaitForAny(events, 4, 0), 1u);
  // Index 1 was the lower of the two set events, so the wait used it up; index 3 still holds its
  // signal.
  EXPECT_EQ(events[1].Wait(0), kWaitTimeout);
  EXPECT_EQ(events[3].Wait(0), 0u);
  EXPECT_EQ(platform::WaitForAny(events, 4, 0), kWaitTimeout);

  // A manual-reset event answers a multiple wait and stays set.
  Event mixed[2] = {Event::Create(true, true), Event::Create(false, true)};
  EXPECT_EQ(platform::WaitForAny(mixed, 2, 0), 0u);
  // The manual-reset event at index 0 stays set and answers again. The auto-reset event behind it
  // is not touched, as the next line shows.
  EXPECT_EQ(platform::WaitForAny(mixed, 2, 0), 0u);
  EXPECT_EQ(mixed[1].Wait(0), 0u);
}

TEST(PlatformEvent, BlockedMultipleWaitIsReleasedByOneEventAndLeavesTheOthers) {
  Event events[3];
  for (auto& event : events) event = Event::Create(false, false);
  // Starts as a failure, so the index checked below must come from the wait itself.
  std::atomic<u32> result{kWaitFailed};
  std::thread waiter([&] { result = platform::WaitForAny(events, 3, kInfinite); });
  while (events[2].WaiterCount() == 0) platform::Sleep(1);
  // The thread is now known to be blocked. This call alone settles its result: index 2 stands
  // although index 0 may be set before the thread runs again.
  events[2].Set();
  // A later signal finds no waiter: it stays for the next wait.
  events[0].Set();
  waiter.join();
  EXPECT_EQ(result.load(), 2u);
  // The wait must take itself off all three events, not only the one that released it.
  for (auto& event : events) EXPECT_EQ(event.WaiterCount(), 0u);
  EXPECT_EQ(events[0].Wait(0), 0u);
  EXPECT_EQ(events[2].Wait(0), kWaitTimeout);
}

TEST(PlatformEvent, MultipleWaitOnOneEventTwiceAnswersItsFirstIndex) {
  Event event = Event::Create(false, false);
  Event other = Event::Create(false, false);
  // Copies of an Event refer to the same object, so indexes 1 and 2 are one event here.
  Event events[3] = {other, event, event};
  std::atomic<u32> result{kWaitFailed};
  std::thread waiter([&] { result = platform::WaitForAny(events, 3, kInfinite); });
  while (event.WaiterCount() == 0) platform::Sleep(1);
  // One thread counts as one waiter even though its wait names the event twice.
  EXPECT_EQ(event.WaiterCount(), 1u);
  event.Set();
  waiter.join();
  EXPECT_EQ(result.load(), 1u);
}

TEST(PlatformEvent, BadWaitsFail) {
  Event none;
  Event one = Event::Create(false, true);
  // The first event is set and could answer at once, but one invalid entry makes the whole wait
  // fail.
  Event some[2] = {one, none};
  // Every entry is the same set event, so only the number passed decides whether the wait is
  // accepted.
  Event many[platform::kMaxWaitObjects + 1];
  for (auto& event : many) event = one;
  EXPECT_EQ(none.Wait(0), kWaitFailed);
  EXPECT_FALSE(none.Set());
  EXPECT_EQ(platform::WaitForAny(some, 2, 0), kWaitFailed);
  EXPECT_EQ(platform::WaitForAny(many, 0, 0), kWaitFailed);
  EXPECT_EQ(platform::WaitForAny(many, platform::kMaxWaitObjects + 1, 0), kWaitFailed);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  // The full kMaxWaitObjects is still allowed. The answer 0 also shows that the failed waits above
  // did not use up the signal.
  EXPECT_EQ(platform::WaitForAny(many, platform::kMaxWaitObjects, 0), 0u);
}

TEST(PlatformEvent, NameCreatedTwiceIsOneObject) {
  // Starts as true so that the false below must have been written by Create.
  bool existed = true;
  Event first = Event::Create(false, false, u"NANDDISK_ERROR", &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorNone);

  // The second creation gets the first object as it is, whatever kind it asks for.
  Event second = Event::Create(true, true, u"NANDDISK_ERROR", &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
  // The second creation asked for a manual-reset event that is set. The timeout shows it is clear,
  // and the waits below show it is auto-reset, since one handle's wait uses up the signal for the
  // other.
  EXPECT_EQ(second.Wait(0), kWaitTimeout);
  first.Set();
  EXPECT_EQ(second.Wait(0), 0u);
  EXPECT_EQ(first.Wait(0), kWaitTimeout);

  Event opened = Event::Open(u"NANDDISK_ERROR");
  ASSERT_TRUE(opened.IsValid());
  opened.Set();
  EXPECT_EQ(first.Wait(0), 0u);

  // Names of events are case-sensitive.
  EXPECT_FALSE(Event::Open(u"nanddisk_error").IsValid());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(PlatformEvent, NameIsFreeOnceEveryHolderClosed) {
  Event first = Event::Create(false, true, u"Released");
  Event copy = first;
  first.Close();
  // The event opened here is a temporary and lets go at the end of the statement. If it did not,
  // the name would still be found after copy.Close().
  EXPECT_TRUE(Event::Open(u"Released").IsValid());
  copy.Close();
  EXPECT_FALSE(Event::Open(u"Released").IsValid());
  bool existed = true;
  Event again = Event::Create(false, false, u"Released", &existed);
  EXPECT_FALSE(existed);
  // The first event was created set and nobody waited on it, so a timeout proves that this is a
  // new object.
  EXPECT_EQ(again.Wait(0), kWaitTimeout);
}

}  // namespace
