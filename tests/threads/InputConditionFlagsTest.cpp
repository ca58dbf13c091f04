// The expansion chain and module bus threads set an input's tamper, trouble and fault flags
// while the controller thread reads them for the line code they then report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "access/Input.h"

TEST(InputConditionFlags, ADeviceThreadSetsWhatTheControllerThreadReads) {
  CInput input(12);
  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::thread device([&] {
    for (int i = 0; i < kRounds; ++i) {
      input.SetTamper(i & 1);
      input.SetConditionFlag(IInput::kConditionTrouble, i & 2);
      input.SetFault(i & 4);
    }
    input.SetTamper(true);
    input.SetTrouble(false);
    input.SetConditionFlag(IInput::kConditionFault, true);
    done = true;
  });
  u32 seen = 0;
  while (!done.load()) seen += input.IsTampered() + input.ConditionFlag(IInput::kConditionTrouble) + input.IsFaulted();
  device.join();
  EXPECT_TRUE(input.IsTampered());
  EXPECT_FALSE(input.IsInTrouble());
  EXPECT_TRUE(input.ConditionFlag(IInput::kConditionFault));
  (void)seen;
}
