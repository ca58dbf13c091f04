#pragma once
// The 64 cab floors of an elevator door: for each, whether it is enabled, from four sources
// (the operator's unlock, the door's schedule, the last access, the operator's lock). The door
// makes it when its record carries the elevator flag; the floors live in memory only.
//
// Controller-owned: entered on the controller thread or under its work lock.
#include <array>
#include <span>

#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CDoor;

class CDoorFloors : public IDoorFloors {
 public:
  static constexpr u8 kFloors = 64;
  // The columns of a floor record.
  static constexpr u8 kColumnOperator = 0;
  static constexpr u8 kColumnSchedule = 1;
  static constexpr u8 kColumnAccess = 2;
  static constexpr u8 kColumnLocked = 3;
  static constexpr u8 kColumns = 4;
  // Group numbers with a meaning of their own; the others are floor groups 0 to 249, and 252
  // to 255, which no table holds, count no floor.
  static constexpr u8 kGroupAll = 1;
  static constexpr u8 kGroupScheduleFloors = 250;
  static constexpr u8 kGroupNone = 251;
  // A card's group list: entry 0 is its main group, the others extra groups.
  static constexpr u32 kGroupList = 12;
  // Output link codes of a floor selection.
  static constexpr u8 kLinkFloorEnabled = 6;
  static constexpr u8 kLinkFloorDisabled = 7;

  struct FloorRecord {
    u8 enabled;
    u8 columns[kColumns];
    u8 spare[2];
  };
  static_assert(sizeof(FloorRecord) == 7);

  using FloorSet = std::array<u8, kFloors>;

  explicit CDoorFloors(CDoor& door);
  ~CDoorFloors() override = default;
  CDoorFloors(const CDoorFloors&) = delete;
  CDoorFloors& operator=(const CDoorFloors&) = delete;

  const FloorRecord& Floor(u8 k) const { return floors_[k % kFloors]; }
  bool IsEnabled(u8 k) const { return k < kFloors && floors_[k].enabled != 0; }
  u8 ScheduleFloorFlag(u8 k) const { return k < kFloors ? scheduleFloors_[k] : 0; }
  // Any floor has its operator lock.
  bool AnyFloorLocked() const;

  // Adds the cab floors of the group to floors, never clearing one. Mode 0 reads FloorGroups
  // alone; another mode lets a group with its schedule flag follow its floors' schedules
  // (mode 2 not after an operator's one-time access).
  void GetGroupFloors(u8 mode, u8 group, FloorSet& floors) const;
  // One column of every floor: the floors of the group and of the non-zero extra groups of the
  // list (its entry 0 is not read) when on, none otherwise. Only for a door with floors.
  void SetFloors(u8 on, u8 group, u8 column, std::span<const u8> groups);
  // The three unlocks and the lock; each ends with UpdateEnabled.
  void SetOperatorUnlockFloors(u8 on, u8 group);
  // takeOver 0 leaves the operator's and the access's floors, for a schedule that held the
  // door already.
  void SetScheduleUnlockFloors(u8 on, u8 group, u8 none, u8 takeOver = 1);
  void SetAccessFloors(u8 on, u8 group, std::span<const u8> groups);
  // Lock 1 locks the group's floors, 0 releases every floor; a door status record follows.
  void SetOperatorFloors(u8 lock, u8 group);
  // While the schedule is active the group's floors join the schedule-floor flags, which then
  // make column 1.
  void ApplyScheduleFloors(u8 schedule, u8 group);
  // Bit k of mask is the schedule-floor flag of cab floor k; nothing else changes.
  void SetScheduleFloorFlags(u64 mask);
  // Every enabled value again, then message 37 for the door.
  void UpdateEnabled();
  // A group that follows schedules names the schedule for one of its floors.
  bool IsScheduleUsed(u8 schedule) const;

  // The schedule unlock's group for the active schedule: 1 for the door's own unlock schedule,
  // the selector of a floor unlock schedule, none otherwise.
  u8 UnlockGroupOf(u8 schedule) const;
  // Applies the door's active floor unlock schedules; true when the schedule column the group
  // gives now differs from the one held, which is then left as it was.
  bool RefreshScheduleFloors(u8 group);

  // Message 38: the cab's floor k was selected.
  void RefreshFloorRelay(u8 floor) override;
  // number is the cab floor + 1, 0 for none.
  void OnFloorSelected(u8 enabled, u8 number);
  // An input of the door in alarm grants the floor group unless the door's unlock schedule is
  // active, and logs it.
  void OnFloorInput(u16 input, u8 state, u8 group);
  // At the end of an access cycle: the building floor chosen and the card that chose it.
  void LogFloorSelection(u8 floor);
  void LogDoorFloorRecord(u16 input, u8 group, u8 value);

 private:
  // Adds the floors a group gives in mode to floors.
  void CollectGroup(u8 group, u8 mode, FloorSet& floors) const;
  FloorSet Column(u8 column) const;
  void SetColumn(u8 column, const FloorSet& values);
  void ClearColumn(u8 column) { SetColumn(column, FloorSet{}); }

  std::array<FloorRecord, kFloors> floors_{};
  FloorSet scheduleFloors_{};
  CDoor& door_;
};
