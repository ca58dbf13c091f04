// The platform's host threads: the priority each one records on the board's scale.
#include <gtest/gtest.h>

#include "platform/Thread.h"

namespace {

// Before Create even a valid priority is refused. The cases depend on their order, because a
// refused value leaves the last accepted one in place: after 7, both -1 and 8 return false and
// Priority still gives 7.
TEST(PlatformThread, PriorityIsRecordedOnTheBoardsScale) {
  platform::Thread thread;
  EXPECT_FALSE(thread.SetPriority(platform::Thread::kPriorityTimeCritical)) << "before Create";
  ASSERT_TRUE(thread.Create([] {}, "Prio"));
  EXPECT_EQ(thread.Priority(), platform::Thread::kPriorityNormal);
  struct Case {
    int priority;
    bool accepted;
    int recorded;
  };
  for (const Case& c : {Case{0, true, 0}, Case{7, true, 7}, Case{-1, false, 7}, Case{8, false, 7},
                        Case{2, true, 2}}) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(thread.SetPriority(c.priority), c.accepted);
    EXPECT_EQ(thread.Priority(), c.recorded);
  }
  thread.Release();
  thread.Join();
}

}  // namespace
