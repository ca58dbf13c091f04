/*
 * Checks the event's wait results on one thread, a wake-up across two threads, and a global event
 * that must exist before any test body runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/EventHandle.h"
#include "core/Globals.h"
#include "platform/Time.h"

namespace {

TEST(ThreadsEventHandle, WaitResults) {
  CEventHandle event;
  EXPECT_EQ(event.Wait(0), CEventHandle::kTimedOut);
  EXPECT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), CEventHandle::kSignalled);
  EXPECT_EQ(event.Wait(0), CEventHandle::kTimedOut);  // auto-reset
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(0), CEventHandle::kTimedOut);
  EXPECT_TRUE(event.Pulse());  // nobody waits: nothing is kept
  EXPECT_EQ(event.Wait(0), CEventHandle::kTimedOut);
  EXPECT_TRUE(event.Close());
  EXPECT_EQ(event.Wait(0), CEventHandle::kFailed);
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Close());
}

TEST(ThreadsEventHandle, SetWakesAnotherThread) {
  CEventHandle event;
  // Starts as kFailed, so a waiter that never stored a result cannot pass the check.
  std::atomic<u32> result{CEventHandle::kFailed};
  std::thread waiter([&] { result = event.Wait(platform::kInfinite); });
  // May run before the waiter reaches Wait; the signal is then kept until that Wait takes it, so
  // both orders end in kSignalled.
  event.Set();
  waiter.join();
  EXPECT_EQ(result.load(), CEventHandle::kSignalled);
  event.Close();
}

TEST(ThreadsEventHandle, ModuleBusEventIsMadeBeforeTheEntry) {
  ASSERT_NE(g_ModuleBusTxDone, nullptr);
  g_ModuleBusTxDone->Reset();
  EXPECT_EQ(g_ModuleBusTxDone->Wait(0), CEventHandle::kTimedOut);
}

}  // namespace
