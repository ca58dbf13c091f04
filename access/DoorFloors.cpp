/*
 * Decides which cab floors of an elevator door may be selected. A group number is resolved through
 * the floor group and floor schedule tables and the door's cab-to-building map into a set of 64
 * flags, which then replaces one whole column of the floor records. UpdateEnabled folds the four
 * columns into the enabled value that a floor selection later reads, so a column change takes
 * effect only once it has run. The schedule-floor flags are kept beside the columns and outlast a
 * change of column. Selections and input alarms go on to the door, the access decision, the
 * outputs and the event buffer.
 */
#include "access/DoorFloors.h"

#include <cstddef>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/TableFiles.h"
#include "platform/Debug.h"

namespace {

// Callers test the result for null and then do without tables, events or messages.
CController* Controller() { return g_Controller.load(); }

// The cab-floor map starts right after the second floor unlock schedule: the floor of number
// n (cab floor n - 1) is record byte kMapBase + n.
constexpr u32 kMapBase = offsetof(DoorRecord, hostBlock) - 1;
constexpr u32 kBuildingFloors = kGroupBytes;
// Both tables are stepped through with the same 256-entry stride, so their row sizes must agree.
static_assert(kBuildingFloors == 256 && kFloorScheduleBytes == kBuildingFloors);
// One map byte per cab floor keeps the loops over kFloors inside hostBlock.
static_assert(sizeof(DoorRecord::hostBlock) == CDoorFloors::kFloors);

constexpr u8 kInputAlarm = 2;

void AddEvent(const EventRecord& event) {
  CController* controller = Controller();
  if (IEventBuffer* events = controller ? controller->EventBuffer() : nullptr) events->AddEvent(event.bytes);
}

void AssertEntered() {
  if (const CController* controller = Controller()) controller->AssertWorkLockHeld();
}

}  // namespace

CDoorFloors::CDoorFloors(CDoor& door) : door_(door) {}

bool CDoorFloors::AnyFloorLocked() const {
  for (const FloorRecord& floor : floors_)
    if (floor.columns[kColumnLocked] != 0) return true;
  return false;
}

// Building floor n is entry n - 1 of a group; a cab floor mapped to 0 has none.
void CDoorFloors::GetGroupFloors(u8 mode, u8 group, FloorSet& floors) const {
  // Answered before any table is needed; it also sets cab floors that the map leaves at 0.
  if (group == kGroupAll) {
    floors.fill(1);
    return;
  }
  CController* controller = Controller();
  if (!controller || group >= kFloorGroupRecords) return;
  const std::span<u8> groups = controller->HeldTable(kTableFloorGroups);
  const std::span<u8> schedules = controller->HeldTable(kTableFloorSchedules);
  if (groups.size() < kFloorGroupRecords * kBuildingFloors ||
      schedules.size() < kFloorScheduleRecords * (1 + kBuildingFloors))
    return;
  // With the group's flag set, the active schedules replace the membership bytes rather than
  // narrowing them. An operator's one-time access falls back to plain membership.
  const bool scheduled = mode != 0 && schedules[group] != 0 &&
                         !(mode == kColumnAccess && door_.UnlockElement() == kElementOperatorAccess);
  const u8* members = &groups[group * kBuildingFloors];
  // The schedule table holds one flag byte per group first, then 256 schedule numbers per group:
  // group 3's row starts 768 bytes after the flags.
  const u8* floorSchedules = &schedules[kFloorScheduleRecords + group * kBuildingFloors];
  // Worked out per building floor first, since several cab floors may map to the same one.
  std::array<bool, kBuildingFloors> counted{};
  for (u32 f = 0; f < kBuildingFloors; ++f)
    counted[f] = scheduled ? controller->IsScheduleActive(floorSchedules[f]) : members[f] != 0;
  for (u8 k = 0; k < kFloors; ++k) {
    // Cab floor 4 reads hostBlock[4]; a value of 10 there makes it follow counted[9].
    const u8 building = door_.RecordByte(kMapBase + 1 + k);
    if (building != 0 && counted[building - 1]) floors[k] = 1;
  }
}

void CDoorFloors::SetFloors(u8 on, u8 group, u8 column, std::span<const u8> groups) {
  if (!door_.HasFloors() || column >= kColumns) return;
  // Starts empty, so floors of an earlier group drop out of the column, and on 0 clears it.
  FloorSet collected{};
  if (on) {
    // The main group is looked up even when it is 0, whereas a 0 among the extra groups means an
    // unused entry.
    CollectGroup(group, column, collected);
    for (u32 n = 1; n < groups.size() && n < kGroupList; ++n)
      if (groups[n] != 0) CollectGroup(groups[n], column, collected);
  }
  SetColumn(column, collected);
}

// An operator's unlock replaces what the schedule and an access gave.
void CDoorFloors::SetOperatorUnlockFloors(u8 on, u8 group) {
  SetFloors(on, group, kColumnOperator, {});
  ClearColumn(kColumnSchedule);
  ClearColumn(kColumnAccess);
  UpdateEnabled();
}

void CDoorFloors::SetScheduleUnlockFloors(u8 on, u8 group, u8 none, u8 takeOver) {
  SetFloors(on, none ? kGroupNone : group, kColumnSchedule, {});
  if (takeOver) {
    ClearColumn(kColumnOperator);
    ClearColumn(kColumnAccess);
  }
  UpdateEnabled();
}

void CDoorFloors::SetAccessFloors(u8 on, u8 group, std::span<const u8> groups) {
  SetFloors(on, group, kColumnAccess, groups);
  UpdateEnabled();
}

void CDoorFloors::SetOperatorFloors(u8 lock, u8 group) {
  AssertEntered();
  // Locking a second group releases the floors of the first, because the column is replaced and
  // not added to.
  if (lock)
    SetFloors(1, group, kColumnLocked, {});
  else
    ClearColumn(kColumnLocked);
  UpdateEnabled();
  door_.LogStatus(0, 1, 0);
}

void CDoorFloors::ApplyScheduleFloors(u8 schedule, u8 group) {
  CController* controller = Controller();
  if (!controller || !controller->IsScheduleActive(schedule)) return;
  FloorSet floors{};
  GetGroupFloors(kColumnSchedule, group, floors);
  // Flags are merged, so two active schedules give the union of their floors. The enabled values
  // are left for the caller to update.
  for (u8 k = 0; k < kFloors; ++k)
    if (floors[k]) scheduleFloors_[k] = 1;
  SetColumn(kColumnSchedule, scheduleFloors_);
}

void CDoorFloors::SetScheduleFloorFlags(u64 mask) {
  AssertEntered();
  for (u8 k = 0; k < kFloors; ++k) scheduleFloors_[k] = u8((mask >> k) & 1);
}

void CDoorFloors::UpdateEnabled() {
  for (FloorRecord& floor : floors_) {
    // The lock wins over all three unlocks; any single unlock is enough without it.
    const bool unlocked = floor.columns[kColumnOperator] || floor.columns[kColumnSchedule] || floor.columns[kColumnAccess];
    floor.enabled = unlocked && !floor.columns[kColumnLocked] ? 1 : 0;
  }
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgDoorPointsChanged, door_.Index(), 0, 0);
}

bool CDoorFloors::IsScheduleUsed(u8 schedule) const {
  CController* controller = Controller();
  if (!controller || schedule == 0) return false;
  const std::span<u8> schedules = controller->HeldTable(kTableFloorSchedules);
  if (schedules.size() < kFloorScheduleRecords * (1 + kBuildingFloors)) return false;
  for (u32 g = 0; g < kFloorScheduleRecords; ++g) {
    // Without its flag a group goes by membership, so the schedule numbers in its row have no
    // effect.
    if (schedules[g] == 0) continue;
    const u8* floorSchedules = &schedules[kFloorScheduleRecords + g * kBuildingFloors];
    for (u32 f = 0; f < kBuildingFloors; ++f)
      if (floorSchedules[f] == schedule) return true;
  }
  return false;
}

u8 CDoorFloors::UnlockGroupOf(u8 schedule) const {
  const DoorRecord& record = door_.Fields();
  // Tested first, as 0 would otherwise match an unlock schedule or floor entry left at 0.
  if (schedule == 0) return kGroupNone;
  if (schedule == record.unlockSchedule) return kGroupAll;
  for (const auto& floors : record.floorUnlockSchedules)
    if (floors[0] == schedule) return floors[1];
  return kGroupNone;
}

// The schedule-floor flags only grow here, as ApplyScheduleFloors leaves them.
bool CDoorFloors::RefreshScheduleFloors(u8 group) {
  // Saved before the loop because ApplyScheduleFloors overwrites the column.
  const FloorSet held = Column(kColumnSchedule);
  for (const auto& floors : door_.Fields().floorUnlockSchedules)
    if (floors[0] != 0) ApplyScheduleFloors(floors[0], floors[1]);
  FloorSet wanted{};
  // For the schedule-floor group this reads the flags just merged above. Both sets hold only 0 and
  // 1, so they can be compared directly.
  CollectGroup(group, kColumnSchedule, wanted);
  SetColumn(kColumnSchedule, held);
  return wanted != held;
}

// The floor byte comes from the microcontroller's message: one past the cab is refused.
void CDoorFloors::RefreshFloorRelay(u8 floor) {
  if (floor >= kFloors) {
    platform::DebugPrintf("CDoorFloors::RefreshFloorRelay door %u floor %u out of range\r\n", door_.Index(), floor);
    return;
  }
  OnFloorSelected(floors_[floor].enabled, u8(floor + 1));
}

// The selection keeps the cab's access going; the floors the access gave stay as they are.
void CDoorFloors::OnFloorSelected(u8 enabled, u8 number) {
  if (door_.IsUnlocked()) {
    // Number 5 reads hostBlock[4]; 0 or a number above 64 selects building floor 0.
    const u8 building = number != 0 && number <= kFloors ? door_.RecordByte(kMapBase + number) : 0;
    door_.SetFloorSelection(building, enabled);
    door_.RestartAccessUnlock();
  }
  // Signalled even when the door is not unlocked.
  COutput::SignalDoorEvent(u8(door_.Index()), enabled ? kLinkFloorEnabled : kLinkFloorDisabled, 1);
}

void CDoorFloors::OnFloorInput(u16 input, u8 state, u8 group) {
  if (state != kInputAlarm) return;
  CController* controller = Controller();
  const bool deny = controller && controller->IsScheduleActive(door_.Fields().unlockSchedule);
  if (CAccess* access = Access()) access->ExecuteAccessDecision(door_.Index(), deny ? 1 : 0, 0, 0, group, u16(input + 1));
  // The logged value is the reverse of deny: 1 for a grant, 0 when the unlock schedule was active.
  LogDoorFloorRecord(input, group, deny ? 0 : 1);
}

void CDoorFloors::LogFloorSelection(u8 floor) {
  const CDoor::SwipeEntry& card = door_.QueuedSwipe(0);
  // Without a held card the event carries number 0.
  const u64 number = card.held ? card.number : 0;
  EventRecord event;
  event.SetClass(EventClass::kFloorSelection);
  // The floor goes in the high byte: door 3 and floor 5 give 1283.
  event.SetSource(u16(door_.Index() | floor << 8));
  event.SetParameter(door_.FloorSelectionEnabled());
  event.SetWord1(u32(number));
  event.SetWord2(u32(number >> 32));
  AddEvent(event);
}

void CDoorFloors::LogDoorFloorRecord(u16 input, u8 group, u8 value) {
  EventRecord event;
  event.SetClass(EventClass::kDoorFloor);
  event.SetSource(0);
  // Door in the low half, input in the high half: door 3 and input 2 give 131075.
  event.SetWord1(u32(door_.Index()) | u32(input) << 16);
  event.SetWord2(u32(group) | u32(value) << 16);
  AddEvent(event);
}

void CDoorFloors::CollectGroup(u8 group, u8 mode, FloorSet& floors) const {
  // Must come before the range test and the tables, as this group lives in the flags alone.
  if (group == kGroupScheduleFloors) {
    for (u8 k = 0; k < kFloors; ++k)
      if (scheduleFloors_[k]) floors[k] = 1;
    return;
  }
  if (group >= kGroupNone) return;
  GetGroupFloors(mode, group, floors);
}

CDoorFloors::FloorSet CDoorFloors::Column(u8 column) const {
  FloorSet values{};
  for (u8 k = 0; k < kFloors; ++k) values[k] = floors_[k].columns[column];
  return values;
}

void CDoorFloors::SetColumn(u8 column, const FloorSet& values) {
  // Writes every floor and reduces each value to 0 or 1, which the comparison in
  // RefreshScheduleFloors relies on.
  for (u8 k = 0; k < kFloors; ++k) floors_[k].columns[column] = values[k] ? 1 : 0;
}
