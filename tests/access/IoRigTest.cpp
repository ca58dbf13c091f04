// The rig that the reader, input, output and relay tests stand on: the real devices reach
// the simulated board, events land in the real buffer, and a filed timer runs until a test
// expires it.
#include "tests/access/IoRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "devices/DeviceObjects.h"
#include "devices/IcmDevice.h"

namespace {

TEST(IoRig, TheDevicesAndDoorsAreRealAndInPlace) {
  IoRig rig;
  // Compares addresses, not contents: the rig must hand out the program's own door objects, not
  // copies.
  for (u16 d = 0; d < IoRig::kDoors; ++d) EXPECT_EQ(Door(d), &rig.DoorAt(d)) << d;
  EXPECT_EQ(rig.Controller().Door(0), Door(0));  // the program's doors, made by the controller
  ASSERT_NE(Monitor(), nullptr);
  ASSERT_NE(McuLink(), nullptr);
  {
    // The test calls the driver from its own thread, so it takes the work lock as the controller's
    // code would, and releases it before the simulator's history is read.
    CController::WorkLockGuard work(rig.Controller());
    Monitor()->SetRelay(2, 1);
  }
  const std::vector<std::string> history = rig.Sim().Icm().RelayHistory();
  ASSERT_FALSE(history.empty());
  EXPECT_NE(history.back().find("relay 2 value 1"), std::string::npos) << history.back();

  // One change goes into the record and one into a flag outside it, so the reset below is checked
  // for both kinds of state.
  rig.SetDoorBytes(4, CDoor::kIntegrated, {1});
  rig.DoorAt(4).SetPinWait(true);
  EXPECT_TRUE(rig.DoorAt(4).IsIntegrated());
  rig.ResetDoors();
  EXPECT_NE(Door(4), nullptr);
  EXPECT_FALSE(Door(4)->IsIntegrated());
  EXPECT_FALSE(Door(4)->IsPinWait());
}

TEST(IoRig, ARebuildStartsTheLinkAgainAndTheDoorsComeBackFromTheirTable) {
  IoRig rig;
  rig.SetDoorBytes(2, CDoor::kArmKey, {7});
  {
    CController::WorkLockGuard work(rig.Controller());
    // The rebuild deletes the doors, so the 7 survives only through the table written here;
    // without the save there would be nothing to load it from.
    ASSERT_EQ(rig.Controller().SaveTableById(kTableDoors, 0), CController::TableSave::kWritten);
  }
  CMcuLink* before = McuLink();
  ASSERT_NE(before, nullptr);
  rig.Rebuild();
  EXPECT_NE(McuLink(), nullptr);
  EXPECT_NE(rig.Controller().TimerService(), nullptr);
  // The rig sets no door bytes after the rebuild, so a 7 here was loaded from the table.
  EXPECT_EQ(Door(2)->RecordByte(CDoor::kArmKey), 7);
}

TEST(IoRig, EventsAreReadBackFromTheRealBuffer) {
  IoRig rig;
  // The start of the controller may already have left events, so the test counts from here instead
  // of expecting an empty buffer.
  const size_t before = rig.Events().size();
  EventRecord event;
  event.SetClass(EventClass(4));
  event.SetSource(3);
  event.SetWord1(0x80);
  ASSERT_NE(rig.Controller().EventBuffer(), nullptr);
  rig.Controller().EventBuffer()->AddEvent(event.bytes);
  const std::vector<EventRecord> events = rig.Events();
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().Class(), 4);
  EXPECT_EQ(events.back().Source(), 3);
  EXPECT_EQ(events.back().Word1(), 0x80u);
  EXPECT_FALSE(rig.EventsOfClass(4).empty());
}

TEST(IoRig, AFiledTimerRunsUntilCancelledOrExpired) {
  struct Case {
    u32 mode;
    u32 remainingAfterExpiry;
  };
  // After expiry only the periodic timer counts again, from its full 5 seconds; the other two
  // modes show 0.
  const Case cases[] = {{kTimerOneShot, 0}, {kTimerKept, 0}, {kTimerPeriodic, 5}};
  IoRig rig;
  ITimerManager* timers = rig.Controller().TimerService();
  ASSERT_NE(timers, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    const u32 key = MakeObjectHandle(ObjectKind::kOutput, 7);
    TimerRecord record{key, kTimerOutput, 0, 0, 5, c.mode};
    ASSERT_TRUE(timers->AddTimer(&record));
    EXPECT_EQ(rig.Remaining(key, kTimerOutput), 5u);
    // The type is part of a timer's identity: the same key under another type finds nothing.
    EXPECT_EQ(rig.Remaining(key, kTimerRelay), 0u);
    EXPECT_TRUE(rig.ExpireTimer(key, kTimerOutput));
    EXPECT_EQ(rig.Remaining(key, kTimerOutput), c.remainingAfterExpiry);
    // Needed before the next case files under the same key and type; the periodic timer is still
    // running at this point.
    timers->CancelTimer(key, kTimerOutput);
    EXPECT_EQ(rig.Remaining(key, kTimerOutput), 0u);
    // False tells that no timer is filed, which the 0 above cannot: a kept timer shows 0 after its
    // expiry as well.
    EXPECT_FALSE(rig.ExpireTimer(key, kTimerOutput));
  }
}

}  // namespace
