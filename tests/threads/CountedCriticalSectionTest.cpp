/*
 * Exercises the counted lock from one thread and from two: how its holder count follows nested
 * locks, how its destructor waits for a holder on another thread, and how a timed try fails and
 * later succeeds. The two-thread cases pass atomic flags back and forth, so each check runs at a
 * known point of the other thread's hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/CountedCriticalSection.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

void AwaitTrue(const std::atomic<bool>& flag) {
  while (!flag.load()) platform::Sleep(1);
}

TEST(ThreadsLock, NestingCountsTwoOneZero) {
  CCountedCriticalSection lock(LockRank::kKeyIndex, "key index");
  lock.Lock();
  lock.Lock();
  EXPECT_EQ(lock.HolderCount(), 2);
  lock.Unlock();
  EXPECT_EQ(lock.HolderCount(), 1);
  EXPECT_TRUE(lock.TryLockFor(0));  // the holder enters again at once
  EXPECT_EQ(lock.HolderCount(), 2);
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.HolderCount(), 0);
}

TEST(ThreadsLock, DestructorWaitsUntilAnotherThreadUnlocks) {
  TestBoard board;
  // The setting is static and outlives this lock, so the last line of the test puts the default
  // back for the tests that follow.
  CCountedCriticalSection::SetReleaseSleeps(2);
  auto* lock = new CCountedCriticalSection(LockRank::kKeyIndex, "key index");
  std::atomic<bool> locked{false};
  std::atomic<bool> unlocked{false};
  // The holder lets go only once the destructor has reported it past its bound.
  std::thread holder([&] {
    lock->Lock();
    locked = true;
    while (!board.HasDebugLine("CCountedCriticalSection::~CCountedCriticalSection still held")) platform::Sleep(1);
    unlocked = true;
    lock->Unlock();
  });
  AwaitTrue(locked);
  // The holder stores unlocked before it calls Unlock, so a destructor that really waited for that
  // Unlock returns with the flag already true.
  delete lock;
  EXPECT_TRUE(unlocked.load());
  holder.join();
  CCountedCriticalSection::SetReleaseSleeps(CCountedCriticalSection::kDefaultReleaseSleeps);
}

TEST(ThreadsLock, TryLockForFailsWhileAnotherThreadHoldsIt) {
  TestBoardOptions options;
  options.speed = 100.0;
  TestBoard board(options);
  CCountedCriticalSection lock(LockRank::kKeyIndex, "key index");
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    lock.Lock();
    locked = true;
    AwaitTrue(release);
    lock.Unlock();
  });
  AwaitTrue(locked);
  EXPECT_FALSE(lock.TryLockFor(0));
  EXPECT_FALSE(lock.TryLockFor(500));
  EXPECT_EQ(lock.HolderCount(), 1);  // the other thread's
  release = true;
  holder.join();
  EXPECT_EQ(lock.HolderCount(), 0);
  ASSERT_TRUE(lock.TryLockFor(500));
  EXPECT_EQ(lock.HolderCount(), 1);
  lock.Unlock();
}

}  // namespace
