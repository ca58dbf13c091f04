/*
 * Plays lists of lock, try and unlock steps on locks of given ranks and checks which nestings the
 * lock order accepts. A case names its locks as specs and its steps by index into them; RunSteps
 * builds the locks afresh and plays the steps on one thread. Cases that break the order run as
 * death tests, which match both lock names in the child's output and are skipped when NDEBUG is
 * defined; cases that keep it must simply return. The last test shows that held locks are tracked
 * for each thread separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Controller.h"
#include "core/CountedCriticalSection.h"
#include "core/HoldLock.h"
#include "core/KeyIndex.h"
#include "core/LockRank.h"
#include "platform/CriticalSection.h"
#include "platform/Debug.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"

namespace {

// A lock of a case: the program's counted lock, or the platform's bare one (the
// microcontroller link's transfer lock), so that a case can mix them as the link does.
struct LockSpec {
  LockRank rank;
  const char* name;
  bool bare = false;
};

// Exactly one of the two optionals is filled, in the constructor and for the object's whole life,
// so testing bare_ is enough to pick the lock in every call.
class AnyLock {
 public:
  explicit AnyLock(const LockSpec& spec) {
    if (spec.bare) {
      bare_.emplace(spec.rank, spec.name);
    } else {
      counted_.emplace(spec.rank, spec.name);
    }
  }
  void Lock() { bare_ ? bare_->Lock() : counted_->Lock(); }
  bool TryLockFor(u32 ms) { return bare_ ? bare_->TryLockFor(ms) : counted_->TryLockFor(ms); }
  void Unlock() { bare_ ? bare_->Unlock() : counted_->Unlock(); }

 private:
  std::optional<platform::CriticalSection> bare_;
  std::optional<CCountedCriticalSection> counted_;
};

enum class Op { kLock, kTry, kTryFor, kUnlock };

struct Step {
  Op op;
  size_t lock;  // index into the case's locks
};

// Runs the steps on fresh locks, then lets go of whatever is still held.
void RunSteps(const std::vector<LockSpec>& specs, const std::vector<Step>& steps) {
  std::vector<std::unique_ptr<AnyLock>> locks;
  for (const LockSpec& spec : specs) locks.push_back(std::make_unique<AnyLock>(spec));
  // One entry for each take, oldest first, so a lock entered twice stands here twice.
  std::vector<size_t> held;
  for (const Step& step : steps) {
    AnyLock& lock = *locks[step.lock];
    switch (step.op) {
      case Op::kLock: lock.Lock(); break;
      case Op::kTry: ASSERT_TRUE(lock.TryLockFor(0)); break;
      case Op::kTryFor: ASSERT_TRUE(lock.TryLockFor(50)); break;
      case Op::kUnlock:
        lock.Unlock();
        // Drops the lock's latest take, found from the back. base() of a reverse iterator points
        // one past the element it names, hence the minus one: with held {0, 1, 0} and lock 0,
        // base() is the end and the last 0 goes, leaving {0, 1}. A case may unlock only what it
        // holds, as a miss would give a position before the first element.
        held.erase(std::find(held.rbegin(), held.rend(), step.lock).base() - 1);
        continue;
    }
    held.push_back(step.lock);
  }
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and an
  // empty list does nothing. Takes are undone in reverse order.
  for (size_t i = held.size(); i-- > 0;) locks[held[i]]->Unlock();
}

// In every accepted case below, a lock newly taken while others are held stands further down this
// list than they do. The two key indexes share a rank, so neither may be taken inside the other.
const LockSpec kWebRequest{LockRank::kWebRequest, "web request"};
const LockSpec kWork{LockRank::kWork, "work"};
const LockSpec kHostLink{LockRank::kHostLink, "host link"};
const LockSpec kMirror{LockRank::kNandMirror, "NAND mirror"};
const LockSpec kCommand{LockRank::kDeviceCommand, "MCU command"};
const LockSpec kTransfer{LockRank::kDeviceTransfer, "MCU transfer", true};
const LockSpec kStore{LockRank::kEventStore, "event store"};
const LockSpec kIndexA{LockRank::kKeyIndex, "key index A"};
const LockSpec kIndexB{LockRank::kKeyIndex, "key index B"};
const LockSpec kTimers{LockRank::kTimerList, "timer list"};
const LockSpec kExpiries{LockRank::kTimerEvents, "timer-event queue"};
const LockSpec kRings{LockRank::kMessageRing, "message rings"};
const LockSpec kPool{LockRank::kMemoryPool, "memory pool"};

// ---------------------------------------------------------------------------------------
// Nestings that break the order stop the program with both names

struct WrongOrder {
  const char* what;
  std::vector<LockSpec> locks;
  std::vector<Step> steps;  // the last one breaks the order
  const char* taking;
  const char* holding;
};

TEST(ThreadsLockOrderDeathTest, AWrongNestingStopsWithBothNames) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds keep no order";
#endif
  // This style runs the test program again for the child, which goes through the test up to its
  // EXPECT_DEATH, instead of only forking a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<WrongOrder> cases = {
      {"the work lock inside an inner lock", {kRings, kWork}, {{Op::kLock, 0}, {Op::kLock, 1}}, "work",
       "message rings"},
      {"a try counts as a take", {kStore, kMirror}, {{Op::kLock, 0}, {Op::kTry, 1}}, "NAND mirror", "event store"},
      {"a timed try counts as a take", {kExpiries, kTimers}, {{Op::kLock, 0}, {Op::kTryFor, 1}}, "timer list",
       "timer-event queue"},
      {"two locks of one rank", {kIndexA, kIndexB}, {{Op::kLock, 0}, {Op::kLock, 1}}, "key index B", "key index A"},
      {"a bare lock held, a counted one taken", {kTransfer, kCommand}, {{Op::kLock, 0}, {Op::kLock, 1}},
       "MCU command", "MCU transfer"},
      {"the innermost held lock is named", {kWork, kPool, kStore}, {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 2}},
       "event store", "memory pool"},
      {"the outer lock let go first, then taken again", {kWork, kRings},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kUnlock, 0}, {Op::kLock, 0}}, "work", "message rings"},
      {"a host link inside the work lock's inner lock", {kWork, kStore, kHostLink},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 2}}, "host link", "event store"},
  };
  for (const WrongOrder& c : cases) {
    SCOPED_TRACE(c.what);
    // A regular expression searched for in the child's error output; the .* leaves room for text
    // between the names. The first case gives: taking "work".* while holding "message rings".
    const std::string line = std::string("taking \"") + c.taking + "\".* while holding \"" + c.holding + "\"";
    EXPECT_DEATH(RunSteps(c.locks, c.steps), line);
  }
}

void TakePoolInSink(void* context, std::string_view) {
  HoldLock hold(*static_cast<CCountedCriticalSection*>(context));
}

// The debug output's lock is the innermost: a sink that takes a lock breaks the order.
TEST(ThreadsLockOrderDeathTest, ALockTakenInsideTheDebugOutputStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds keep no order";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink is set inside the statement, so it exists only in the child process and the parent's
  // debug output stays as it was.
  EXPECT_DEATH(
      {
        CCountedCriticalSection pool(LockRank::kMemoryPool, "memory pool");
        platform::SetDebugSink(&TakePoolInSink, &pool);
        platform::DebugPrint(std::string_view("a line"));
      },
      "taking \"memory pool\".* while holding \"debug output\"");
}

// The product's own locks carry their ranks: the work lock taken under a key index's.
TEST(ThreadsLockOrderDeathTest, TheWorkLockInsideAKeyIndexLockStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds keep no order";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ControllerHarness harness;
        std::filesystem::remove_all(harness.Board().Folder());  // no destructor will
        CKeyIndex index(4);
        HoldLock hold(index.GetLock());
        CController::WorkLockGuard work(harness.Controller());
      },
      "taking \"work\".* while holding \"key index\"");
}

// ---------------------------------------------------------------------------------------
// Nestings in the order, and re-entries, pass

struct RightOrder {
  const char* what;
  std::vector<LockSpec> locks;
  std::vector<Step> steps;
};

TEST(ThreadsLockOrder, NestingsInTheOrderAndReentriesPass) {
  const std::vector<RightOrder> cases = {
      {"a web request, the work lock, a host link", {kWebRequest, kWork, kHostLink},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 2}}},
      {"the mirror copies the event store under the work lock", {kWork, kMirror, kStore},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 2}}},
      {"a command, its transfer, then a message", {kCommand, kTransfer, kRings},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kUnlock, 1}, {Op::kLock, 2}}},
      {"a command logs to the event store", {kCommand, kStore}, {{Op::kLock, 0}, {Op::kLock, 1}}},
      {"an expiry queued and its bytes pooled", {kTimers, kExpiries, kPool},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 2}}},
      {"a key index grows from the pool", {kIndexA, kPool}, {{Op::kLock, 0}, {Op::kLock, 1}}},
      {"ranks skipped", {kWebRequest, kPool}, {{Op::kLock, 0}, {Op::kLock, 1}}},
      {"a lock entered again", {kWork}, {{Op::kLock, 0}, {Op::kLock, 0}, {Op::kTry, 0}, {Op::kTryFor, 0}}},
      {"the outer lock entered again with an inner one held", {kWork, kRings},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kLock, 0}, {Op::kUnlock, 0}, {Op::kLock, 1}}},
      {"the outer lock let go first, a further inner one taken", {kWork, kRings, kPool},
       {{Op::kLock, 0}, {Op::kLock, 1}, {Op::kUnlock, 0}, {Op::kLock, 2}}},
      {"all let go, an outer lock taken after an inner one", {kWork, kRings},
       {{Op::kLock, 1}, {Op::kUnlock, 1}, {Op::kLock, 0}}},
      {"two locks of one rank one after the other", {kIndexA, kIndexB},
       {{Op::kLock, 0}, {Op::kUnlock, 0}, {Op::kTry, 1}}},
      {"an inner lock entered again and let go, its outer then free", {kWork, kRings},
       {{Op::kLock, 1}, {Op::kLock, 1}, {Op::kUnlock, 1}, {Op::kUnlock, 1}, {Op::kLock, 0}}},
  };
  for (const RightOrder& c : cases) {
    SCOPED_TRACE(c.what);
    // No expectation follows the call: a rejected nesting would end the test program, and a failed
    // try is reported by the ASSERT in RunSteps. With NDEBUG defined the cases still run, but then
    // show only that the locks and tries succeed.
    RunSteps(c.locks, c.steps);
  }
}

// The order is each thread's own: an inner lock held by one thread does not stop another
// from taking an outer lock.
TEST(ThreadsLockOrder, AnotherThreadsLocksDoNotCount) {
  // The message rings are the inner lock and work the outer one: rings under work passes, as at
  // the end of this test, while work under rings on a single thread is the first wrong nesting
  // above.
  CCountedCriticalSection rings(LockRank::kMessageRing, "message rings");
  CCountedCriticalSection work(LockRank::kWork, "work");
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    HoldLock hold(rings);
    held = true;
    while (!release.load()) platform::Sleep(1);
  });
  while (!held.load()) platform::Sleep(1);
  {
    HoldLock hold(work);
    EXPECT_EQ(work.HolderCount(), 1);
  }
  // The holder gives up rings only after it sees this flag, so taking rings on this thread any
  // earlier would wait for ever.
  release = true;
  holder.join();
  // Once the other thread let go, this one takes the inner lock under the outer.
  HoldLock outer(work);
  HoldLock inner(rings);
  EXPECT_EQ(rings.HolderCount(), 1);
}

}  // namespace
