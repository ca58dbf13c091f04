#include "access/Door.h"

#include <cstring>

#include "access/AccessObjects.h"
#include "access/RecordTableFile.h"
#include "core/Controller.h"
#include "core/TableFiles.h"

namespace {

constexpr u16 kOwnedTables[] = {kTableDoors, kTableDoorLevelSchedules1, kTableDoorLevelSchedules2,
                                kTableDoorHostBlocks};
// The doors that have a reader, a contact and a request to exit on the board.
constexpr u16 kDefinedDoors = 4;

static_assert(CDoor::kDoors == AccessObjects::kDoors);

CController* Controller() { return g_Controller.load(); }

DoorRecord StampedRecord(DoorRecord record) {
  record.tag = DoorRecord::kTag;
  record.zero = 0;
  return record;
}

}  // namespace

CDoor::CDoor(u16 index) : index_(index) {
  AccessObjects::doors.Enter(index_, this);
  if (index_ == 0)
    if (CController* controller = Controller())
      for (u16 id : kOwnedTables) controller->SetTableOwner(id, this);
}

// Out of its slot first, so that the other doors' look-ups skip it while it goes.
CDoor::~CDoor() {
  AccessObjects::doors.Leave(index_, this);
  if (CController* controller = Controller())
    for (u16 id : kOwnedTables)
      if (controller->TableOwner(id) == this) controller->SetTableOwner(id, nullptr);
}

void CDoor::SetDefaults() {
  record_ = DoorRecord{};
  record_.tag = DoorRecord::kTag;
  if (index_ >= kDefinedDoors) return;
  const u8 firstInput = u8(4 * index_);
  record_.defined = 1;
  record_.contactIsZone = 1;
  record_.contactNumber = firstInput;
  record_.acceptCardWhileOpen = 1;
  record_.acceptCardWhileUnlocked = 1;
  record_.openingTime = 30;
  record_.openingTimeExtended = 120;
  record_.unlockTime = 10;
  record_.unlockTimeExtended = 40;
  record_.shuntTime = 30;
  // Schedule 1 is always active.
  record_.rex[0] = DoorRexRecord{1, u8(firstInput + 1), 1, 0, 1, 0};
}

void CDoor::GetRecord(u8* record) const { std::memcpy(record, &record_, kRecordBytes); }

void CDoor::SetRecord(const u8* record, bool apply) {
  DoorRecord fields;
  std::memcpy(&fields, record, kRecordBytes);
  SetRecord(fields, apply);
}

void CDoor::SetRecord(const DoorRecord& record, bool apply) {
  previous_ = record_;
  record_ = record;
  PostTableChanged(kTableDoors);
  if (apply) ApplyConfig();
  previous_ = record_;
}

void CDoor::SetHostBlock(const u8* block) {
  std::memcpy(record_.hostBlock, block, sizeof record_.hostBlock);
  PostTableChanged(kTableDoorHostBlocks);
}

bool CDoor::SetLevelScheduleA(u8 schedule, u32 level) {
  return StoreLevel(record_.levelSchedules, kTableDoorLevelSchedules1, level, schedule);
}

bool CDoor::SetLevelSchedulesA(u32 half, const u8* values) {
  return StoreLevels(record_.levelSchedules, kTableDoorLevelSchedules1, half, values);
}

void CDoor::ClearLevelSchedulesA() { ClearLevels(record_.levelSchedules, kTableDoorLevelSchedules1); }

bool CDoor::SetLevelScheduleB(u8 floorGroup, u32 level) {
  return StoreLevel(record_.floorGroups, kTableDoorLevelSchedules2, level, floorGroup);
}

bool CDoor::SetLevelSchedulesB(u32 half, const u8* values) {
  return StoreLevels(record_.floorGroups, kTableDoorLevelSchedules2, half, values);
}

void CDoor::ClearLevelSchedulesB() { ClearLevels(record_.floorGroups, kTableDoorLevelSchedules2); }

bool CDoor::IsAlarmShunted(u32 linkCode) const {
  (void)linkCode;
  return false;
}

void CDoor::LogEvent(u32 code, u32 param) { (void)code, (void)param; }

void CDoor::OnInputChanged(u16 input, u8 state) { (void)input, (void)state; }

void CDoor::ReportEvent(u32 event, u32 a, u32 b) { (void)event, (void)a, (void)b; }

void CDoor::TriggerAction(u32 action, u32 a, u32 b, u32 c) { (void)action, (void)a, (void)b, (void)c; }

void CDoor::OnReaderStatus(u16 code, u8 value) { (void)code, (void)value; }

void CDoor::OnLockDeviceInput(u8 state) { (void)state; }

void CDoor::UpdateScheduleUnlock(u8 schedule, bool force) { (void)schedule, (void)force; }

void CDoor::SetManualUnlock(u8 on, u8 floorGroup) { (void)on, (void)floorGroup; }

// Every id writes the whole file: the level tables and the host blocks live in the records.
bool CDoor::SaveTable(u16 id, u8 /*argument*/) {
  if (!IsDoorTable(id)) return false;
  for (u16 d = 0; d < kDoors; ++d)
    if (CDoor* door = Door(d)) door->record_ = StampedRecord(door->record_);
  return RecordTableFile::Save<DoorRecord>(kTableDoors, kDoors, [](u32 n) {
    const CDoor* door = Door(int(n));
    return door ? door->record_ : StampedRecord(DoorRecord{});
  });
}

// A record that does not end in the two words a save writes is not a record of this table:
// the load fails there, and the records before it stay.
bool CDoor::LoadTable(u16 id) {
  if (!IsDoorTable(id)) return false;
  bool whole = true;
  const bool read = RecordTableFile::Load<DoorRecord>(kTableDoors, kDoors, [&whole](u32 n, const DoorRecord& record) {
    if (record.tag != DoorRecord::kTag || record.zero != 0) whole = false;
    if (!whole) return;
    if (CDoor* door = Door(int(n))) door->record_ = record;
  });
  return read && whole;
}

void CDoor::SetDefaults(u16 id) {
  for (u16 d = 0; d < kDoors; ++d) {
    CDoor* door = Door(d);
    if (!door) continue;
    DoorRecord& record = door->record_;
    switch (id) {
      case kTableDoors: door->SetDefaults(); break;
      case kTableDoorLevelSchedules1: std::memset(record.levelSchedules, 0, sizeof record.levelSchedules); break;
      case kTableDoorLevelSchedules2: std::memset(record.floorGroups, 0, sizeof record.floorGroups); break;
      case kTableDoorHostBlocks: std::memset(record.hostBlock, 0, sizeof record.hostBlock); break;
      default: return;
    }
  }
}

bool CDoor::IsDoorTable(u16 id) {
  for (u16 owned : kOwnedTables)
    if (id == owned) return true;
  return false;
}

void CDoor::PostTableChanged(u16 id) const {
  if (CController* controller = Controller()) controller->PostControllerMessage(kMsgTableChanged, id, 0, 0);
}

bool CDoor::StoreLevel(u8* table, u16 id, u32 level, u8 value) {
  if (level >= DoorRecord::kLevels) return false;
  table[level] = value;
  PostTableChanged(id);
  return true;
}

void CDoor::ClearLevels(u8* table, u16 id) {
  std::memset(table, 0, DoorRecord::kLevels);
  PostTableChanged(id);
}

// The first half keeps level 0 closed and level 1 open everywhere.
bool CDoor::StoreLevels(u8* table, u16 id, u32 half, const u8* values) {
  if (half > 1) return false;
  std::memcpy(table + half * kHalfLevels, values, kHalfLevels);
  if (half == 0) {
    table[0] = 0;
    table[1] = 1;
  }
  PostTableChanged(id);
  return true;
}
