// While the host link is lost the door keeps its openings and closings to itself and writes
// its alarms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "access/Door.h"
#include "core/ControllerRecord.h"
#include "core/StatusWord.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

namespace {

constexpr u16 kContact = 0;  // door 0's, as the factory record has it

using doortest::Codes;

class DoorHostLinkLostTest : public ::testing::Test {
 protected:
  DoorHostLinkLostTest() {
    rig_.SetDoorBytes(0, offsetof(DoorRecord, preAlarmReported), {1});
    // An unsupervised lock device: the first read of its line writes nothing in between.
    rig_.SetDoorBytes(0, offsetof(DoorRecord, lockDeviceUnsupervised), {1});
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

// The alarm on relock and its restore are written too.
TEST_F(DoorHostLinkLostTest, TheAlarmOnRelockAndItsRestoreAreWritten) {
  {
    CController::WorkLockGuard work(rig_.Controller());
    Door0().SetManualUnlock(1, CDoor::kNoFloorGroup);
  }
  rig_.SetInput(kContact, true);
  {
    CController::WorkLockGuard work(rig_.Controller());
    Door0().SetManualUnlock(0, CDoor::kNoFloorGroup);
  }
  rig_.SetInput(kContact, false);
  EXPECT_EQ(Codes(rig_.DoorEvents(0)), (std::vector<u16>{4, 9}));
  EXPECT_EQ(Door0().SuppressedEvents(), 1u);
}

// A request to exit's silence schedule keeps out that input's granted and time-out events,
// and only those: the other input's, and the openings (host link back), are written.
TEST(DoorRexSilence, ARequestToExitsSilenceScheduleKeepsOutOnlyItsOwnEvents) {
  constexpr u16 kRex[] = {1, 2};
  constexpr u32 kSilence = offsetof(DoorRecord, rex) + offsetof(DoorRexRecord, silenceSchedule);
  struct Case {
    u8 silence[2];  // schedule 1 is always active, 2 never
    std::vector<std::string> events;  // "code/param": REX 0 then REX 1, granted and timed out unopened
  };
  const Case cases[] = {
      {{0, 0}, {"11/0", "14/0", "11/1", "14/1"}},
      {{1, 0}, {"11/1", "14/1"}},
      {{0, 1}, {"11/0", "14/0"}},
      {{1, 1}, {}},
      {{2, 2}, {"11/0", "14/0", "11/1", "14/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.silence[0]) + " " + std::to_string(c.silence[1]));
    DoorRig rig;
    rig.SetControllerByte(offsetof(ControllerRecord, doorEvents14And15), 1);
    // The second request to exit like the first: input 2, schedule 1, unlocks.
    rig.SetDoorBytes(0, offsetof(DoorRecord, rex) + sizeof(DoorRexRecord), {1, u8(kRex[1]), 1, 0, 1, 0});
    rig.SetDoorBytes(0, kSilence, {c.silence[0]});
    rig.SetDoorBytes(0, kSilence + sizeof(DoorRexRecord), {c.silence[1]});
    rig.Forget();
    for (u16 input : kRex) {
      rig.SetInput(input, true);
      rig.SetInput(input, false);
      rig.Tick(0, 10);
      ASSERT_FALSE(rig.DoorAt(0).IsHeldByAccess());
    }
    std::vector<std::string> seen;
    for (const EventRecord& event : rig.DoorEvents(0))
      if (event.Parameter() == kDoorEventRexGranted || event.Parameter() == kDoorEventRexTimeout)
        seen.push_back(std::to_string(event.Parameter()) + "/" + std::to_string(event.Word1()));
    EXPECT_EQ(seen, c.events);
  }
}
