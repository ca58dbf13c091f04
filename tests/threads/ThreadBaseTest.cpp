/*
 * Drives CThreadBase through its life: an object built with 1 waits suspended until Resume or Stop
 * lets it go, one built with 0 starts by itself, and StopAndJoin or the base destructor ends it.
 * Small derived classes note what their Run saw, and the tests poll those flags or IsFinished
 * rather than rely on timing. Where a debug line is the evidence, the TestBoard is declared before
 * the thread and so outlives it. The registry tests compare g_ThreadRegistry's count with its
 * value at their start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "core/ThreadBase.h"
#include "core/ThreadRegistry.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

// Records what its body saw; its destructor stops and joins it, as every thread class does.
class CProbeThread : public CThreadBase {
 public:
  // Resuming in the constructor body, not earlier, means the fields below are initialised before
  // Run can write to them.
  explicit CProbeThread(bool resume, const char* name = "Probe") : CThreadBase(1, name) {
    if (resume) Resume();
  }
  // Joins here because the fields Run uses are destroyed before the base destructor gets its turn.
  ~CProbeThread() override { StopAndJoin(); }

  void Run() override {
    sawStopAtEntry = StopRequested();
    hostName = platform::CurrentThreadName();
    // Set last, so that whoever returns from AwaitEntered finds sawStopAtEntry already settled.
    entered = true;
    while (!StopRequested()) platform::Sleep(1);
  }

  void AwaitEntered() const {
    while (!entered.load()) platform::Sleep(1);
  }

  std::atomic<bool> entered{false};
  std::atomic<bool> sawStopAtEntry{false};
  std::string hostName;  // read after the join
};

// A class that leaves the whole of its thread's end to the base destructor.
class CBareThread : public CThreadBase {
 public:
  explicit CBareThread(std::atomic<bool>& entered) : CThreadBase(1, "Bare"), entered_(entered) {}
  void Run() override { entered_ = true; }

 private:
  std::atomic<bool>& entered_;
};

class CThrowingThread : public CThreadBase {
 public:
  CThrowingThread() : CThreadBase(1, "Thrower") { Resume(); }
  ~CThrowingThread() override { StopAndJoin(); }
  void Run() override { throw std::runtime_error("no device"); }
};

void AwaitFinished(const CThreadBase& thread) {
  while (!thread.IsFinished()) platform::Sleep(1);
}

TEST(ThreadsBase, NeverResumedThreadEndsWithoutRun) {
  {
    CProbeThread probe(false);
    EXPECT_TRUE(probe.HasThread());
    EXPECT_NE(probe.ThreadId(), 0u);
    EXPECT_TRUE(probe.IsSuspended());
    probe.StopAndJoin();
    EXPECT_FALSE(probe.entered.load());
    // The join ended a thread that had not entered Run, so it does not count as finished.
    EXPECT_FALSE(probe.IsFinished());
  }
  std::atomic<bool> entered{false};
  { CBareThread bare(entered); }
  EXPECT_FALSE(entered.load());
}

TEST(ThreadsBase, StopOnSuspendedThreadRunsRunWhichSeesTheFlag) {
  CProbeThread probe(false);
  // Unlike StopAndJoin on a suspended thread, Stop returns the suspend count of 1 and releases the
  // thread into Run with the flag already set.
  EXPECT_EQ(probe.Stop(), 1u);
  EXPECT_TRUE(probe.StopRequested());
  EXPECT_FALSE(probe.IsSuspended());
  AwaitFinished(probe);
  EXPECT_TRUE(probe.entered.load());
  EXPECT_TRUE(probe.sawStopAtEntry.load());
}

TEST(ThreadsBase, ResumedThreadRunsUntilStopped) {
  CProbeThread probe(true);
  probe.AwaitEntered();
  EXPECT_FALSE(probe.sawStopAtEntry.load());
  EXPECT_FALSE(probe.IsFinished());
  probe.StopAndJoin();
  EXPECT_TRUE(probe.IsFinished());
}

TEST(ThreadsBase, ExceptionFromRunIsCaught) {
  TestBoard board;
  CThrowingThread thrower;
  AwaitFinished(thrower);
  // The line is looked up just once, so it must be written before the thread shows as finished.
  EXPECT_TRUE(board.HasDebugLine("CThreadBase::ThreadProc Thrower: exception no device"));
}

TEST(ThreadsBase, ResumeGivesOneThenZero) {
  CProbeThread probe(false);
  EXPECT_EQ(probe.Resume(), 1u);
  EXPECT_FALSE(probe.IsSuspended());
  EXPECT_EQ(probe.Resume(), 0u);
  probe.AwaitEntered();
}

TEST(ThreadsBase, SuspendBeforeTheStartNeedsOneMoreResume) {
  TestBoard board;
  CProbeThread probe(false);
  // Both calls return the count before their change: it starts at 1, Suspend gives 1 and leaves 2,
  // then Resume gives 2 and 1, and the thread starts at zero.
  EXPECT_EQ(probe.Suspend(), 1u);
  EXPECT_TRUE(probe.IsSuspended());
  EXPECT_EQ(probe.Resume(), 2u);
  EXPECT_EQ(probe.Resume(), 1u);
  probe.AwaitEntered();
  // A running host thread cannot be suspended.
  EXPECT_EQ(probe.Suspend(), CThreadBase::kNoSuspendCount);
  EXPECT_FALSE(probe.IsSuspended());
  EXPECT_TRUE(board.HasDebugLine("CThreadBase::Suspend Probe: the thread is already running"));
}

TEST(ThreadsBase, NameKeepsTenBytes) {
  struct NameCase {
    const char* given;
    const char* kept;
  };
  const NameCase cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"Tim", "Tim"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string hostName;
    {
      CProbeThread probe(true, c.given);
      EXPECT_EQ(probe.Name(), c.kept);
      probe.StopAndJoin();
      hostName = probe.hostName;
    }
    EXPECT_EQ(hostName, c.kept) << c.given;
  }
}

TEST(ThreadsBase, ResumedThreadLeftUnjoinedIsReportedAndJoined) {
#ifdef NDEBUG
  GTEST_SKIP() << "debug builds only";
#endif
  TestBoard board;
  {
    CThreadBase plain(0, "Plain");  // keeps the base's empty Run, so it may start at once
    // Lets the thread finish first, so the destructor meets one that has ended but was not joined.
    AwaitFinished(plain);
  }
  EXPECT_TRUE(board.HasDebugLine("CThreadBase::~CThreadBase Plain not joined by its class"));
}

TEST(ThreadsBase, PriorityIsRecorded) {
  CProbeThread probe(false);
  EXPECT_TRUE(probe.SetPriority(2));
  EXPECT_EQ(probe.Priority(), 2);
}

// Run ignores the stop flag until the destructor's wait has been reported: the wait must
// go on past its bound rather than free an object its thread still uses.
class CSlowThread : public CThreadBase {
 public:
  explicit CSlowThread(const TestBoard& board) : CThreadBase(1, "Slow"), board_(board) { Resume(); }
  ~CSlowThread() override { StopAndJoin(); }
  void Run() override {
    while (!board_.HasDebugLine("CThreadBase::~CThreadBase Slow still running")) platform::Sleep(1);
    leftRun = true;
  }
  std::atomic<bool> leftRun{false};

 private:
  const TestBoard& board_;
};

TEST(ThreadsBase, StopAndJoinWaitsPastItsBoundForARunningThread) {
  TestBoard board;
  // A low number of checks brings the report of the long wait early. Run returns only after that
  // report, so leftRun shows that StopAndJoin kept waiting beyond it. The setting is static and is
  // put back at the end.
  CThreadBase::SetFinishChecks(5);
  {
    CSlowThread slow(board);
    slow.StopAndJoin();
    EXPECT_TRUE(slow.leftRun.load());
    EXPECT_TRUE(slow.IsFinished());
  }
  CThreadBase::SetFinishChecks(CThreadBase::kDefaultFinishChecks);
}

TEST(ThreadsRegistry, CountRisesAndFalls) {
  ASSERT_TRUE(CThreadRegistry::IsActive());
  const i32 before = g_ThreadRegistry.Count();
  {
    CProbeThread first(false);
    EXPECT_TRUE(first.IsCounted());
    EXPECT_EQ(g_ThreadRegistry.Count(), before + 1);
    {
      CProbeThread second(true);
      EXPECT_EQ(g_ThreadRegistry.Count(), before + 2);
    }
    EXPECT_EQ(g_ThreadRegistry.Count(), before + 1);
  }
  EXPECT_EQ(g_ThreadRegistry.Count(), before);
}

TEST(ThreadsRegistry, ObjectMadeWhileInactiveIsNotCounted) {
  // The registry ends as at process exit, then is made again for the tests that follow.
  g_ThreadRegistry.~CThreadRegistry();
  EXPECT_FALSE(CThreadRegistry::IsActive());
  // Made between the two registries and so uncounted: deleting it under the new one must not lower
  // a count it never raised.
  auto* late = new CProbeThread(true);
  EXPECT_FALSE(late->IsCounted());
  new (&g_ThreadRegistry) CThreadRegistry;
  EXPECT_TRUE(CThreadRegistry::IsActive());
  const i32 before = g_ThreadRegistry.Count();
  delete late;
  EXPECT_EQ(g_ThreadRegistry.Count(), before);
}

}  // namespace
