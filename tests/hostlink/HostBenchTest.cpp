// The bench itself: a host on serial link 1's line reaches the real protocol.
#include "tests/hostlink/HostBench.h"

#include <gtest/gtest.h>

namespace {

TEST(HostBenchLine, TheFirstPollGetsTheLinkStatusAndRefusalsGetFive) {
  HostBench bench;
  EXPECT_EQ(HostBench::Messages(bench.Poll()).substr(0, 2), "5D");
  EXPECT_EQ(bench.Send({62, 31}), "06");
  EXPECT_EQ(bench.Send({93, 1}), "05");
}

}  // namespace
