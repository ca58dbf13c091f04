// An elevator door's cab floors: the four columns and the groups that fill them, the door's
// unlocks that drive them, and the floor selected in the cab, on the program's doors with the
// controller's own floor tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/Door.h"
#include "access/DoorFloors.h"
#include "core/ControllerMessage.h"
#include "core/TableFiles.h"
#include "tests/access/DoorRig.h"

namespace {

// Checks which cab floors an elevator door frees or locks, on door 2 of a test controller. The
// fixture fills the controller's floor group and schedule tables and the door's floor map, then
// makes the door an elevator. Tests drive the floors through the door's unlocks, by direct calls
// to its floor object under the work lock, or by posted messages they wait for. Results come back
// as 64-bit masks and as the signals, messages and event records the rig collects. Table groups
// name building floors, which the door's map turns into cab floors.
constexpr u16 kCab = 2;
constexpr u32 kElevator = offsetof(DoorRecord, hasFloors);
constexpr u32 kFloorSchedules = offsetof(DoorRecord, floorUnlockSchedules);
constexpr u32 kMap = offsetof(DoorRecord, hostBlock);
constexpr u32 kUnlockTime = offsetof(DoorRecord, unlockTime);
constexpr u32 kUnlockSchedule = offsetof(DoorRecord, unlockSchedule);
constexpr u8 kFloorSchedule = 9;
constexpr u8 kGroupOdd = 5;        // building floors 1 and 3: cab floors 0 and 2
constexpr u8 kGroupScheduled = 7;  // building floor 2 by schedule 9: cab floor 1
constexpr u8 kGroupEvery = 6;      // all 256 building floors: cab floors 0, 1, 2 and 63
// In these masks bit k is cab floor k, so floors 0 and 2 give 0x1 + 0x4 = 0x5. kMapped has bits 0,
// 1, 2 and 63, the cab floors that lead to a building floor; kAll also has the floors mapped to
// none.
constexpr u64 kOdd = 0x5;
constexpr u64 kScheduled = 0x2;
constexpr u64 kMapped = 0x8000000000000007ull;
constexpr u64 kAll = ~0ull;
constexpr u16 kDoorUnlockTime = 12;

// Door 2 is the cab: cab floors 0, 1, 2 go to building floors 1, 2, 3, floor 63 to 255, the
// others to none.
class DoorFloorsCab : public ::testing::Test {
 protected:
  // The tables and the map are filled before the elevator flag is applied, so the floor object
  // finds them in place when the door gets it.
  void SetUp() override {
    rig_.DecideLocally(true);
    {
      CController::WorkLockGuard work(rig_.Controller());
      std::span<u8> groups = rig_.Controller().HeldTable(kTableFloorGroups);
      // A group's row has one byte per building floor, counted from floor 1: byte 0 is building
      // floor 1 and byte 2 is building floor 3.
      groups[kGroupOdd * kGroupBytes + 0] = 1;
      groups[kGroupOdd * kGroupBytes + 2] = 1;
      for (u32 f = 0; f < kGroupBytes; ++f) groups[kGroupEvery * kGroupBytes + f] = 1;
      std::span<u8> schedules = rig_.Controller().HeldTable(kTableFloorSchedules);
      // The table starts with one flag byte per group, and the rows of schedule numbers follow at
      // kFloorScheduleRecords. Entry 1 of group 7's row is building floor 2, so that floor follows
      // schedule 9; the flag is what makes the row count.
      schedules[kGroupScheduled] = 1;
      schedules[kFloorScheduleRecords + kGroupScheduled * kFloorScheduleBytes + 1] = kFloorSchedule;
      // Groups 1 to 4 name the always-active schedule for every floor, unflagged: they are
      // never followed, and what lies past FloorGroups is not empty.
      for (u32 g = 1; g <= 4; ++g)
        for (u32 f = 0; f < kFloorScheduleBytes; ++f) schedules[kFloorScheduleRecords + g * kFloorScheduleBytes + f] = 1;
    }
    rig_.SetDoorBytes(kCab, kMap, {1, 2, 3});
    rig_.SetDoorBytes(kCab, kMap + 63, {255});
    rig_.SetDoorBytes(kCab, kUnlockTime, {kDoorUnlockTime, 0});
    rig_.SetDoorByte(kCab, kElevator, 1, true);
    // The lock device's poll delay runs out here and Forget drops what the set-up caused, so that
    // a test's signals and messages are those of its own calls.
    rig_.Tick(kCab, CDoor::kLockDevicePollDelay);
    rig_.Forget();
  }
  // Holds the controller's work lock while run changes the door, its floors or a held table.
  // Select and OfClass wait for the controller to become idle, so the tests call them outside it.
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  CDoor& Door() { return rig_.DoorAt(kCab); }
  // Needs a door that has its floors: EXPECT_NE notes a null but does not return, and the next
  // line dereferences it. The pointer is fetched at each call because applying the elevator flag
  // can remove or replace the object.
  CDoorFloors& Floors() {
    CDoorFloors* floors = Door().Floors();
    EXPECT_NE(floors, nullptr);
    return *floors;
  }
  // Folds one column into a mask for a single comparison. The shifted 1 has to be 64 bits wide,
  // since cab floor 63 is in use and a shift of an int by that much is undefined.
  u64 ColumnMask(u8 column) {
    u64 mask = 0;
    for (u8 k = 0; k < CDoorFloors::kFloors; ++k)
      if (Floors().Floor(k).columns[column]) mask |= u64(1) << k;
    return mask;
  }
  // Reads the outcome instead of a column: in the rows below a floor is enabled when the operator,
  // schedule or access column has it and the lock column does not.
  u64 EnabledMask() {
    u64 mask = 0;
    for (u8 k = 0; k < CDoorFloors::kFloors; ++k)
      if (Floors().IsEnabled(k)) mask |= u64(1) << k;
    return mask;
  }
  u64 FlagMask() {
    u64 mask = 0;
    for (u8 k = 0; k < CDoorFloors::kFloors; ++k)
      if (Floors().ScheduleFloorFlag(k)) mask |= u64(1) << k;
    return mask;
  }
  // Takes a cab floor counted from 0, not a building floor: Select(2) is recorded by the door as
  // floor 3. The wait makes sure the message has been handled before the test looks at its
  // effects.
  void Select(u8 floor) {
    rig_.Controller().PostControllerMessage(kMsgFloorInput, kCab, floor, 0);
    rig_.Io().Harness().AwaitIdle();
  }
  // Waits first, so that events still on their way are in the list. The list can hold events from
  // earlier steps, which is why InputGrantsTheFloorGroup compares its size before and after.
  std::vector<EventRecord> OfClass(EventClass eventClass) {
    rig_.Io().Harness().AwaitIdle();
    return rig_.Io().EventsOfClass(u8(eventClass));
  }

  DoorRig rig_;
};

// Each row drives the floors of the cab and reads the four columns and the enabled floors.
struct FloorRow {
  const char* name;
  std::function<void(CDoor&, CDoorFloors&)> run;
  // In column order: the operator's unlock, the schedule's unlock, the access, and last the
  // operator's lock.
  u64 columns[CDoorFloors::kColumns];
  u64 enabled;
};

TEST_F(DoorFloorsCab, ColumnsFollowTheUnlocksAndTheLock) {
  const std::vector<u8> none;
  const FloorRow rows[] = {
      {"operator and access, the access ends: the operator's floors stay",
       [](CDoor& door, CDoorFloors&) {
         door.SetManualUnlock(1, kGroupOdd);
         door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kGroupEvery, {});
         // Ending the access empties only the access column; kOdd stays because it came from the
         // operator's unlock.
         door.SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
       },
       {kOdd, 0, 0, 0},
       kOdd},
      {"operator and access together",
       [](CDoor& door, CDoorFloors&) {
         door.SetManualUnlock(1, kGroupOdd);
         door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kGroupEvery, {});
       },
       {kOdd, 0, kMapped, 0},
       kMapped},
      {"the operator's lock wins over every unlock",
       [](CDoor& door, CDoorFloors& floors) {
         door.SetManualUnlock(1, CDoorFloors::kGroupAll);
         floors.SetOperatorFloors(1, kGroupOdd);
       },
       {kAll, 0, 0, kOdd},
       kAll & ~kOdd},
      {"a lock released releases every floor",
       [](CDoor& door, CDoorFloors& floors) {
         door.SetManualUnlock(1, CDoorFloors::kGroupAll);
         floors.SetOperatorFloors(1, CDoorFloors::kGroupAll);
         // The release passes group 5 although the lock took every floor. The lock column must
         // still end empty: were the group used to pick the floors to release, only 0 and 2 would
         // come free.
         floors.SetOperatorFloors(0, kGroupOdd);
       },
       {kAll, 0, 0, 0},
       kAll},
      {"an operator unlock clears the schedule's and the access's floors",
       [](CDoor&, CDoorFloors& floors) {
         floors.SetScheduleUnlockFloors(1, kGroupOdd, 0);
         floors.SetAccessFloors(1, kGroupEvery, {});
         floors.SetOperatorUnlockFloors(1, CDoorFloors::kGroupNone);
       },
       {0, 0, 0, 0},
       0},
      {"a schedule unlock clears the operator's and the access's floors",
       [](CDoor&, CDoorFloors& floors) {
         floors.SetOperatorUnlockFloors(1, kGroupOdd);
         floors.SetAccessFloors(1, kGroupEvery, {});
         floors.SetScheduleUnlockFloors(1, CDoorFloors::kGroupAll, 0);
       },
       {0, kAll, 0, 0},
       kAll},
      {"a schedule unlock told none takes no floor",
       [](CDoor&, CDoorFloors& floors) { floors.SetScheduleUnlockFloors(1, CDoorFloors::kGroupAll, 1); },
       {0, 0, 0, 0},
       0},
      {"an access leaves the other columns",
       [](CDoor&, CDoorFloors& floors) {
         floors.SetOperatorUnlockFloors(1, kGroupOdd);
         floors.SetOperatorFloors(1, kGroupEvery);
         floors.SetAccessFloors(1, CDoorFloors::kGroupAll, {});
       },
       {kOdd, 0, kAll, kMapped},
       kAll & ~kMapped},
      {"an access's extra groups add floors, entry 0 and zero entries are not read",
       [](CDoor&, CDoorFloors& floors) {
         // Reading entry 0 would add group 6 and give kMapped, 0x8000000000000007; the expected
         // 0x5 shows that only the last entry counts.
         const u8 groups[] = {kGroupEvery, 0, kGroupOdd};
         floors.SetAccessFloors(1, CDoorFloors::kGroupNone, groups);
       },
       {0, 0, kOdd, 0},
       kOdd},
      {"group 1 gives all 64 floors", [](CDoor&, CDoorFloors& floors) { floors.SetAccessFloors(1, 1, {}); },
       {0, 0, kAll, 0},
       kAll},
      {"group 251 gives none",
       [](CDoor&, CDoorFloors& floors) { floors.SetAccessFloors(1, CDoorFloors::kGroupNone, {}); },
       {0, 0, 0, 0},
       0},
      {"group 252 gives none", [](CDoor&, CDoorFloors& floors) { floors.SetAccessFloors(1, 252, {}); }, {0, 0, 0, 0}, 0},
      {"group 255 gives none", [](CDoor&, CDoorFloors& floors) { floors.SetAccessFloors(1, 255, {}); }, {0, 0, 0, 0}, 0},
      {"group 250 gives the schedule-floor flags",
       [](CDoor&, CDoorFloors& floors) {
         // 0x30 is cab floors 4 and 5, which the map sends to no building floor. They still reach
         // the access column, so the flags are cab floors already and do not pass through the map.
         floors.SetScheduleFloorFlags(0x30);
         floors.SetAccessFloors(1, CDoorFloors::kGroupScheduleFloors, {});
       },
       {0, 0, 0x30, 0},
       0x30},
      {"a group of every building floor never sets a cab floor mapped to none",
       [](CDoor&, CDoorFloors& floors) { floors.SetOperatorUnlockFloors(1, kGroupEvery); },
       {kMapped, 0, 0, 0},
       kMapped},
      {"a scheduled group follows its floors' schedules in the schedule column",
       [](CDoor&, CDoorFloors& floors) { floors.SetScheduleUnlockFloors(1, kGroupScheduled, 0); },
       {0, kScheduled, 0, 0},
       kScheduled},
      {"a scheduled group reads FloorGroups alone in the operator column",
       [](CDoor&, CDoorFloors& floors) { floors.SetOperatorUnlockFloors(1, kGroupScheduled); },
       {0, 0, 0, 0},
       0},
      {"an access follows the floor schedules",
       [](CDoor& door, CDoorFloors&) { door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, kGroupScheduled, {}); },
       {0, 0, kScheduled, 0},
       kScheduled},
      {"an operator's one-time access ignores the floor schedules",
       [](CDoor& door, CDoorFloors&) { door.OperatorUnlock(10, 0, kElementOperatorAccess, kGroupScheduled); },
       {0, 0, 0, 0},
       0},
  };
  for (const FloorRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Schedule 9 is active in every row. Where a row with group 7 still expects empty columns, the
    // cause is that the path ignores floor schedules, not that the schedule is off.
    rig_.SetScheduleActive(kFloorSchedule, true);
    // The rows share one door, so what the last row left is released first. The reset and the row
    // run under one hold of the lock.
    Locked([&] {
      Floors().SetOperatorUnlockFloors(0, 0);
      Floors().SetOperatorFloors(0, 0);
      Floors().SetScheduleFloorFlags(0);
      Door().SetManualUnlock(0, 0);
      Door().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      row.run(Door(), Floors());
    });
    for (u8 column = 0; column < CDoorFloors::kColumns; ++column)
      EXPECT_EQ(ColumnMask(column), row.columns[column]) << "column " << int(column);
    EXPECT_EQ(EnabledMask(), row.enabled);
  }
}

// The ends that the door's countdowns bring take the floors with them.
TEST_F(DoorFloorsCab, TimedUnlocksTakeTheirFloorsWhenTheyEnd) {
  // The 5 is the time the unlock lasts. With 1 as the second argument the floors go to the
  // operator column, whereas the one-time access in the table above passes 0.
  Locked([&] { Door().OperatorUnlock(5, 1, kElementOperatorAccess, kGroupOdd); });
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnOperator), kOdd);
  rig_.Tick(kCab, 5);
  EXPECT_FALSE(Door().IsHeldByOperator());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnOperator), 0u);

  Locked([&] { Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, kGroupEvery, {}); });
  EXPECT_EQ(EnabledMask(), kMapped);
  rig_.Tick(kCab, kDoorUnlockTime);
  EXPECT_FALSE(Door().IsHeldByAccess());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), 0u);
  EXPECT_EQ(EnabledMask(), 0u);
}

// An elevator door takes an access while it is unlocked already: the new card's floors replace
// the last one's.
TEST_F(DoorFloorsCab, AnAccessWhileUnlockedReplacesTheAccessFloors) {
  // The order of the groups matters. Group 5's floors are a subset of group 6's, so adding them to
  // the first access would leave kMapped; only a replacement gives 0x5. With the groups swapped,
  // both ways would end in kMapped.
  Locked([&] {
    Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, kGroupEvery, {});
    Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, kGroupOdd, {});
  });
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kOdd);
}

TEST_F(DoorFloorsCab, ScheduleFloorFlagsAreReplacedWhole) {
  Locked([&] {
    // The two values share no bit, so merging them would show as 0x800000000000F0F1.
    Floors().SetScheduleFloorFlags(0xF0F0);
    Floors().SetScheduleFloorFlags(0x8000000000000001ull);
  });
  EXPECT_EQ(FlagMask(), 0x8000000000000001ull);
  // Only the flags: no column and no enabled floor changed, nothing posted.
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), 0u);
  EXPECT_EQ(EnabledMask(), 0u);
  EXPECT_TRUE(rig_.Posted(kMsgDoorPointsChanged).empty());
}

// The third call releases a schedule unlock that frees no floor at that moment, and it posts all
// the same: a message follows the call, not a change of the floors.
TEST_F(DoorFloorsCab, EveryUpdatePostsTheDoorPoints) {
  Locked([&] {
    Floors().SetOperatorUnlockFloors(1, kGroupOdd);
    Floors().SetAccessFloors(1, kGroupOdd, {});
    Floors().SetScheduleUnlockFloors(0, 0, 0);
    Floors().SetOperatorFloors(1, kGroupOdd);
  });
  const std::vector<ControllerMessage> posted = rig_.Posted(kMsgDoorPointsChanged);
  ASSERT_EQ(posted.size(), 4u);
  for (const ControllerMessage& message : posted) EXPECT_EQ(message.index, kCab);
}

TEST_F(DoorFloorsCab, OperatorLockWritesTheStatusWithItsFloorBit) {
  Locked([&] { Floors().SetOperatorFloors(1, kGroupOdd); });
  std::vector<EventRecord> status = rig_.DoorStatus(kCab);
  ASSERT_EQ(status.size(), 1u);
  // The bit 0x80 is there while a floor is locked by the operator and gone after the release; 0x20
  // is in both records.
  EXPECT_EQ(status[0].Parameter(), 0x20 | 0x80);
  EXPECT_TRUE(Floors().AnyFloorLocked());
  rig_.Forget();
  Locked([&] { Floors().SetOperatorFloors(0, 0); });
  status = rig_.DoorStatus(kCab);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].Parameter(), 0x20);
  EXPECT_FALSE(Floors().AnyFloorLocked());
}

TEST_F(DoorFloorsCab, ScheduleUsedByAFlaggedGroupOnly) {
  EXPECT_TRUE(Floors().IsScheduleUsed(kFloorSchedule));
  EXPECT_FALSE(Floors().IsScheduleUsed(8));
  EXPECT_FALSE(Floors().IsScheduleUsed(0));
  // Only group 7's flag byte is cleared. Schedule 9 still stands in its row, yet it no longer
  // counts as used.
  Locked([&] { rig_.Controller().HeldTable(kTableFloorSchedules)[kGroupScheduled] = 0; });
  EXPECT_FALSE(Floors().IsScheduleUsed(kFloorSchedule));
}

// The first floor unlock schedule is schedule 9 for group 5: message 44 applies it while it is
// active, and the schedule column follows it.
TEST_F(DoorFloorsCab, Message44AppliesTheActiveFloorUnlockSchedules) {
  rig_.SetDoorBytes(kCab, kFloorSchedules, {kFloorSchedule, kGroupOdd});
  rig_.SetScheduleActive(kFloorSchedule, true);
  rig_.Forget();
  // Posted with 0 where Select passes the door number, and door 2 still takes up its floor unlock
  // schedules.
  rig_.Controller().PostControllerMessage(kMsgFloorSchedules, 0, 0, 0);
  rig_.Io().Harness().AwaitIdle();
  EXPECT_EQ(FlagMask(), kOdd);
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), kOdd);
  EXPECT_EQ(EnabledMask(), kOdd);
  EXPECT_TRUE(Door().IsHeldBySchedule());
  EXPECT_EQ(Door().UnlockElement(), kFloorSchedule);
  EXPECT_FALSE(rig_.Posted(kMsgDoorPointsChanged).empty());

  // The same again changes nothing: an access's floors stay.
  Locked([&] { Floors().SetAccessFloors(1, kGroupEvery, {}); });
  rig_.Forget();
  rig_.Controller().PostControllerMessage(kMsgFloorSchedules, 0, 0, 0);
  rig_.Io().Harness().AwaitIdle();
  // Applying the schedule unlock again would have emptied the access column and posted the door
  // points, so these two checks together show that nothing was applied.
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kMapped);
  EXPECT_TRUE(rig_.Posted(kMsgDoorPointsChanged).empty());

  // The floors the group gives changed: they are applied again.
  Locked([&] { rig_.Controller().HeldTable(kTableFloorGroups)[kGroupOdd * kGroupBytes + 1] = 1; });
  rig_.Controller().PostControllerMessage(kMsgFloorSchedules, 0, 0, 0);
  rig_.Io().Harness().AwaitIdle();
  // Byte 1 of group 5 is building floor 2, which is cab floor 1: 0x5 with 0x2 added is 0x7.
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), 0x7u);

  // The schedule ends: the door and its floors are released.
  rig_.SetScheduleActive(kFloorSchedule, false);
  // The schedule is made inactive before the door is told, since the door goes by the schedule's
  // state: in ASuppressedScheduleFreesNoFloor the same call with false leaves a door with an
  // active schedule unlocked.
  Locked([&] { Door().UpdateScheduleUnlock(kFloorSchedule, false); });
  EXPECT_FALSE(Door().IsHeldBySchedule());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), 0u);
}

// A record applied again re-applies the schedule that holds the door: the operator's and an
// access's floors stay, as the door's holds do.
TEST_F(DoorFloorsCab, AScheduleAppliedAgainKeepsTheOtherFloors) {
  rig_.SetDoorBytes(kCab, kUnlockSchedule, {1});
  Locked([&] { Door().UpdateScheduleUnlock(0, true); });
  // The operator's unlock comes before the access because it clears the access's floors; the other
  // way round the access column would be empty before the record is applied.
  Locked([&] {
    Door().SetManualUnlock(1, kGroupOdd);
    Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, kGroupEvery, {});
  });
  ASSERT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kMapped);
  rig_.SetDoorByte(kCab, kMap + 5, 7, true);
  EXPECT_TRUE(Door().IsHeldByOperator());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnOperator), kOdd);
  // Cab floor 5 now leads to building floor 7, which group 6 contains. The column stays at kMapped
  // without bit 5, so it was kept and not worked out anew from the map.
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kMapped);
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), kAll);
}

// A schedule of a floor group is the door's too: its instant change applies the schedule
// unlock again.
TEST_F(DoorFloorsCab, AFloorGroupsScheduleIsTheDoorsSchedule) {
  rig_.SetDoorBytes(kCab, kUnlockSchedule, {1});
  Locked([&] { Door().UpdateScheduleUnlock(0, true); });
  rig_.Forget();
  // Schedule 8 is neither the door's own nor named by a flagged group, so nothing is posted.
  // Schedule 9 belongs to the door only through group 7, which need not be the group holding it.
  Locked([&] { Door().UpdateScheduleUnlock(8, true); });
  EXPECT_TRUE(rig_.Posted(kMsgDoorPointsChanged).empty());
  Locked([&] { Door().UpdateScheduleUnlock(kFloorSchedule, true); });
  EXPECT_EQ(rig_.Posted(kMsgDoorPointsChanged).size(), 1u);
}

TEST_F(DoorFloorsCab, TheDoorsOwnUnlockScheduleUnlocksEveryFloor) {
  rig_.SetDoorBytes(kCab, kUnlockSchedule, {1});
  Locked([&] { Door().UpdateScheduleUnlock(0, true); });
  EXPECT_TRUE(Door().IsHeldBySchedule());
  // The door's own schedule brings no group, so the floors mapped to none are freed too: kAll, not
  // kMapped.
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), kAll);
}

// While the door's schedule is suppressed (armed, or waiting for the first person in) the
// schedule frees no floor.
TEST_F(DoorFloorsCab, ASuppressedScheduleFreesNoFloor) {
  rig_.SetDoorBytes(kCab, kUnlockSchedule, {1});
  Locked([&] {
    Door().SetArmed(true);
    Door().UpdateScheduleUnlock(0, true);
  });
  // Held and unlocked are separate: the schedule keeps its hold on the armed door, but the door
  // stays locked and the column empty until it is disarmed and updated.
  EXPECT_TRUE(Door().IsHeldBySchedule());
  EXPECT_FALSE(Door().IsUnlocked());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), 0u);
  Locked([&] {
    Door().SetArmed(false);
    Door().UpdateScheduleUnlock(0, false);
  });
  EXPECT_TRUE(Door().IsUnlocked());
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnSchedule), kAll);
}

TEST_F(DoorFloorsCab, SelectionWhileUnlockedRestartsTheAccess) {
  Locked([&] { Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, kGroupOdd, {}); });
  rig_.Tick(kCab, 5);
  // 12 less the 5 just ticked leaves 7. Selecting an enabled floor below sets the countdown back
  // to the full 12 and keeps the element and the floors of the access.
  ASSERT_EQ(Door().Countdown(CDoor::kSlotAccess), kDoorUnlockTime - 5);
  rig_.Forget();

  Select(2);  // building floor 3, enabled
  EXPECT_EQ(Door().SelectedFloor(), 3);
  EXPECT_EQ(Door().FloorSelectionEnabled(), 1);
  EXPECT_EQ(Door().Countdown(CDoor::kSlotAccess), kDoorUnlockTime);
  EXPECT_EQ(Door().UnlockElement(), CDoor::kElementAccessGranted);
  EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kOdd);
  EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{kCab, CDoorFloors::kLinkFloorEnabled, 1}}));

  rig_.Forget();
  Select(1);  // building floor 2, not in the group
  EXPECT_EQ(Door().SelectedFloor(), 2);
  EXPECT_EQ(Door().FloorSelectionEnabled(), 0);
  EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{kCab, CDoorFloors::kLinkFloorDisabled, 1}}));

  // The end of the cycle logs the floor chosen and the card that chose it.
  CardRecord card{};
  card.number = 0x0000001200000034ull;
  CardEntry entry{1, 0, 0, &card};
  Locked([&] {
    // The card is queued before the selection is logged, because the record takes its card number
    // from the door.
    Door().QueueCardSwipe(entry, 0, 0);
    Floors().LogFloorSelection(Door().SelectedFloor());
  });
  const std::vector<EventRecord> selections = OfClass(EventClass::kFloorSelection);
  ASSERT_EQ(selections.size(), 1u);
  // The door is in the low byte and the building floor in the next: 2 + 2 * 256 = 0x202. The
  // 64-bit card number is split, its low half 0x34 in Word1 and its high half 0x12 in Word2.
  EXPECT_EQ(selections[0].Source(), kCab | 2 << 8);
  EXPECT_EQ(selections[0].Parameter(), 0);
  EXPECT_EQ(selections[0].Word1(), 0x34u);
  EXPECT_EQ(selections[0].Word2(), 0x12u);
}

TEST_F(DoorFloorsCab, SelectionWhileLockedOnlySignals) {
  // Setting floors on the floor object does not unlock the door. Floor 0 is in the group and
  // signals enabled; floor 3 is mapped to no building floor and signals disabled.
  Locked([&] { Floors().SetOperatorUnlockFloors(1, kGroupOdd); });
  ASSERT_FALSE(Door().IsUnlocked());
  rig_.Forget();
  Select(0);
  Select(3);
  EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{kCab, CDoorFloors::kLinkFloorEnabled, 1},
                                                          {kCab, CDoorFloors::kLinkFloorDisabled, 1}}));
  EXPECT_EQ(Door().SelectedFloor(), 0);
  EXPECT_FALSE(Door().IsHeldByAccess());
  EXPECT_EQ(Door().Countdown(CDoor::kSlotAccess), 0);
}

TEST_F(DoorFloorsCab, SelectionPastTheCabIsRefused) {
  // Group 1 gives all 64 floors, so a missing signal cannot come from a floor left out of the
  // group. 64 is the first number past the cab and 255 the largest a u8 holds.
  Locked([&] { Door().SetAccessUnlock(1, kDoorUnlockTime, CDoor::kElementAccessGranted, 1, {}); });
  rig_.Forget();
  for (u8 floor : {u8(64), u8(255)}) {
    Select(floor);
    const std::string line =
        "CDoorFloors::RefreshFloorRelay door 2 floor " + std::to_string(floor) + " out of range";
    EXPECT_TRUE(AwaitDebugLine(rig_.Io().Board(), line)) << line;
  }
  EXPECT_TRUE(rig_.Signals().empty());
  EXPECT_EQ(Door().SelectedFloor(), 0);
}

TEST_F(DoorFloorsCab, GoWithTheElevatorFlag) {
  Locked([&] { Floors().SetOperatorFloors(1, kGroupOdd); });
  rig_.SetDoorByte(kCab, kMap + 5, 7, true);  // applied again: the floors stay
  EXPECT_TRUE(Floors().AnyFloorLocked());

  // Applying the record without the flag takes the floor object away, so a pointer from before
  // must not be used. The operator's lock goes with it and is not there when the flag returns.
  rig_.SetDoorByte(kCab, kElevator, 0, true);
  EXPECT_FALSE(Door().HasFloors());
  EXPECT_EQ(Door().Floors(), nullptr);
  rig_.Forget();
  Select(1);
  EXPECT_TRUE(rig_.Signals().empty());

  // Back again: a new floor object, every floor cleared.
  rig_.SetDoorByte(kCab, kElevator, 1, true);
  ASSERT_TRUE(Door().HasFloors());
  EXPECT_FALSE(Floors().AnyFloorLocked());
  EXPECT_EQ(EnabledMask(), 0u);
}

// A floor input grants the group through the access decision unless the door's unlock schedule
// is active; either way the door-floor record tells the input, the group and the outcome.
TEST_F(DoorFloorsCab, InputGrantsTheFloorGroup) {
  struct Row {
    const char* name;
    u8 state;
    bool scheduleActive;
    bool records;
    u8 value;
    bool unlocked;
  };
  const Row rows[] = {
      {"alarm, no schedule: granted", 2, false, true, 1, true},
      {"alarm under the door's unlock schedule: denied", 2, true, true, 0, false},
      {"normal: nothing", 0, false, false, 0, false},
      {"state 1: nothing", 1, false, false, 0, false},
  };
  constexpr u8 kSchedule = 20;
  constexpr u16 kInput = 40;
  rig_.SetDoorBytes(kCab, kUnlockSchedule, {kSchedule});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rig_.SetScheduleActive(kSchedule, row.scheduleActive);
    // Ends the access the row before may have granted; otherwise the denied row would still find
    // the door held by it.
    Locked([&] { Door().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {}); });
    const size_t before = OfClass(EventClass::kDoorFloor).size();
    Locked([&] { Floors().OnFloorInput(kInput, row.state, kGroupOdd); });
    const std::vector<EventRecord> records = OfClass(EventClass::kDoorFloor);
    ASSERT_EQ(records.size(), before + (row.records ? 1 : 0));
    EXPECT_EQ(Door().IsHeldByAccess(), row.unlocked);
    if (!row.records) continue;
    const EventRecord& record = records.back();
    EXPECT_EQ(record.Source(), 0);
    // Word1 has the door low and the input high: 2 and 40 give 0x00280002. Word2 has the group low
    // and the outcome high: 0x00010005 when granted, 0x00000005 when denied.
    EXPECT_EQ(record.Word1(), u32(kCab) | u32(kInput) << 16);
    EXPECT_EQ(record.Word2(), u32(kGroupOdd) | u32(row.value) << 16);
    if (row.unlocked) {
      // An unlock by an input is named by the input number plus one, so input 40 shows as element
      // 41.
      EXPECT_EQ(Door().UnlockElement(), kInput + 1);
      EXPECT_EQ(ColumnMask(CDoorFloors::kColumnAccess), kOdd);
    }
  }
}

}  // namespace
