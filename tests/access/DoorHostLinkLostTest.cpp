// While the host link is lost the door keeps its openings and closings to itself and writes
// its alarms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "access/Door.h"
#include "core/StatusWord.h"
#include "tests/access/DoorRig.h"

namespace {

constexpr u16 kContact = 0;  // door 0's, as the factory record has it

std::vector<u16> Codes(const std::vector<EventRecord>& events) {
  std::vector<u16> codes;
  for (const EventRecord& event : events) codes.push_back(event.Parameter());
  return codes;
}

class DoorHostLinkLostTest : public ::testing::Test {
 protected:
  DoorHostLinkLostTest() {
    rig_.SetDoorBytes(0, offsetof(DoorRecord, preAlarmReported), {1});
    rig_.SetStatusBits(kStatusHostOffline);
    rig_.Forget();
  }

  CDoor& Door0() { return rig_.DoorAt(0); }
  void SetUnlocked(bool on) {
    CController::WorkLockGuard work(rig_.Controller());
    Door0().SetUnlocked(on);
  }
  size_t LinkLostLines(u32 count) {
    const std::string text = "CDoor::LogEvent door 0 host link lost, " + std::to_string(count) + " events left out";
    const std::vector<std::string> lines = rig_.Io().Board().DebugLines();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  DoorRig rig_;
};

}  // namespace

TEST_F(DoorHostLinkLostTest, OpeningsAndClosingsAreCountedAndTheAlarmsAndRestoresWritten) {
  // Held unlocked: the opening and the closing.
  SetUnlocked(true);
  rig_.SetInput(kContact, true);
  rig_.SetInput(kContact, false);
  // Forced, and restored.
  SetUnlocked(false);
  rig_.SetInput(kContact, true);
  rig_.SetInput(kContact, false);
  // Left open too long, and restored.
  SetUnlocked(true);
  rig_.SetInput(kContact, true);
  {
    CController::WorkLockGuard work(rig_.Controller());
    Door0().StartOpenTimer(false);
  }
  rig_.Tick(0, 30);
  rig_.SetInput(kContact, false);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{1, 6, 2, 3, 8}));
  EXPECT_EQ(Door0().SuppressedEvents(), 3u);  // 5, 10, 5
  EXPECT_EQ(LinkLostLines(1), 1u);
  EXPECT_EQ(LinkLostLines(3), 0u);

  // Back online, they are written again.
  rig_.ClearStatusBits(kStatusHostOffline);
  rig_.Forget();
  rig_.SetInput(kContact, true);
  rig_.SetInput(kContact, false);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{5, 10}));
  EXPECT_EQ(Door0().SuppressedEvents(), 3u);
}

// The count goes on over many openings: one line at the first and one at every hundredth.
TEST_F(DoorHostLinkLostTest, TheCountIsPrintedAtTheFirstAndEveryHundredthEventLeftOut) {
  SetUnlocked(true);
  for (int n = 0; n < 100; ++n) {
    rig_.SetInput(kContact, true);
    rig_.SetInput(kContact, false);
  }
  EXPECT_EQ(Door0().SuppressedEvents(), 200u);
  EXPECT_TRUE(rig_.DoorEvents(0).empty());
  for (u32 count : {1u, 100u, 200u}) EXPECT_EQ(LinkLostLines(count), 1u) << count;
  for (u32 count : {2u, 99u, 101u}) EXPECT_EQ(LinkLostLines(count), 0u) << count;
}
