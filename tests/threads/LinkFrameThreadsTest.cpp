#include "hostlink/LinkFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/hostlink/LinkFrameFixture.h"

namespace {

using LinkFrameThreads = LinkFrameFixture;

// Each link is used by its own thread only, as each serial link's receiver does; what they
// share is the link-up flag and the report hold.
TEST_F(LinkFrameThreads, TwoLinksCountingOnTwoThreadsShareOneHold) {
  TestLink other(protocol_);
  link_->CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);
  std::atomic<u32> reported{0};
  auto run = [&](TestLink& link) {
    link.TakeReportFlags();
    for (int i = 0; i < 2000; ++i) {
      link.CountEvent(static_cast<u8>(LinkStatistic::kEventsDropped), 0);
      link.CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
      if (link.TakeReportFlags() & LinkReportFlags::kAnswerDropped) ++reported;
    }
  };
  std::thread first(run, std::ref(*link_));
  std::thread second(run, std::ref(other));
  first.join();
  second.join();
  EXPECT_EQ(reported.load(), 1u);
  EXPECT_EQ(link_->Count(LinkStatistic::kNak4) + other.Count(LinkStatistic::kNak4), 4000);
  s_tick += CLinkFrame::kReportHoldMs;
  EXPECT_EQ(other.TakeReportFlags(), LinkReportFlags::kAnswerDropped);
}

// The reply is written after the work lock was let go: a slow line never stalls the
// controller thread.
TEST_F(LinkFrameThreads, TheWorkLockIsFreeWhileAnAnswerGoesOut) {
  std::atomic<bool> taken{false};
  link_->duringSend = [&] {
    std::thread controllerSide([&] {
      if (Controller().TryLockWork(5000)) {
        taken = true;
        Controller().UnlockWork();
      }
    });
    controllerSide.join();
  };
  EXPECT_EQ(Poll(*link_).substr(0, 5), "frame");
  EXPECT_TRUE(taken.load());
}

}  // namespace
