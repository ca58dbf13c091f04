#include "access/Door.h"

#include <cstring>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Input.h"
#include "access/RecordTableFile.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "platform/Debug.h"

namespace {

constexpr u16 kOwnedTables[] = {kTableDoors, kTableDoorLevelSchedules1, kTableDoorLevelSchedules2,
                                kTableDoorHostBlocks};
// The doors that have a reader, a contact and a request to exit on the board.
constexpr u16 kDefinedDoors = 4;

static_assert(CDoor::kDoors == AccessObjects::kDoors);

CController* Controller() { return g_Controller.load(); }

ITimerManager* Timers() {
  CController* controller = Controller();
  return controller ? controller->TimerService() : nullptr;
}

DoorRecord StampedRecord(DoorRecord record) {
  record.tag = DoorRecord::kTag;
  record.zero = 0;
  return record;
}

}  // namespace

// The key of the door's countdown and card-wait timers, which the timer dispatch routes back.
u32 CDoor::TimerKey(u16 door) { return MakeObjectHandle(ObjectKind::kDoor, door); }

// Made after the timer service and before the monitor client: the countdown timer is filed
// here, the lock output is first driven when the record is applied.
CDoor::CDoor(u16 index) : index_(index) {
  AccessObjects::doors.Enter(index_, this);
  if (index_ == 0) {
    lastAlarmLink_ = kLinkNone;
    if (CController* controller = Controller())
      for (u16 id : kOwnedTables) controller->SetTableOwner(id, this);
  }
  StartSlot(kSlotWatchdog, kWatchdogPeriod);
  if (ITimerManager* timers = Timers()) {
    TimerRecord record{TimerKey(index_), kTimerDoorCountdowns, 0, 0, 1, kTimerPeriodic};
    timers->AddTimer(&record);
  }
}

// Out of its slot first, so that the other doors' look-ups skip it while it goes. The
// controller deletes the doors last: every part the relock reaches may be gone already.
CDoor::~CDoor() {
  AccessObjects::doors.Leave(index_, this);
  if (ITimerManager* timers = Timers()) {
    timers->CancelTimer(TimerKey(index_), kTimerDoorCardWait);
    timers->CancelTimer(TimerKey(index_), kTimerDoorCountdowns);
  }
  if (heldByAccess_) SetAccessUnlock(0, 0, kElementKeepExisting, kNoFloorGroup, {});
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

// The order matters: the contact and REX links settle before the lock is reset, and the
// schedule unlock and shunts are decided on the reset lock.
void CDoor::ApplyConfig() {
  ApplyContactConfig();
  ApplyRexConfig();
  ApplyFirstPersonIn();
  RefreshArmState();
  ResetLockOutput();
  RefreshDoorInputShunts();
  CController* controller = Controller();
  if (controller && controller->DecidesLocally()) {
    UpdateScheduleUnlock(0, true);
    CInput::RefreshAllDoorShunts();
    CRelay::ReevaluateAll();
  }
  ResetCardProcessing();
  RefreshContactShunt();
  // The store keeps a card's area in four bits and reads 15 as "unchanged".
  if (record_.passbackMode != 0 && record_.passbackToArea >= CCards::kAreaUnchanged)
    platform::DebugPrintf("CDoor %u: passback into area %u moves no card\r\n", unsigned(index_), record_.passbackToArea);
}

bool CDoor::HasContact() const { return record_.contactIsZone || record_.contactIsGroup; }

bool CDoor::IsContactInput(u16 input) const {
  if (record_.contactIsZone) return input == record_.contactNumber;
  return record_.contactIsGroup && CInput::IsInGroup(input, record_.contactNumber);
}

bool CDoor::SharesContactWith(const CDoor& other) const {
  if (&other == this || !record_.defined || !other.record_.defined) return false;
  const DoorRecord& mine = record_;
  const DoorRecord& theirs = other.record_;
  if (mine.contactNumber != theirs.contactNumber) return false;
  return (mine.contactIsZone && theirs.contactIsZone) || (mine.contactIsGroup && theirs.contactIsGroup);
}

// The raw line state: a door shunt latches what an input reports, never the contact itself.
bool CDoor::IsContactOpen() const {
  if (record_.contactIsZone) {
    const CInput* input = Input(record_.contactNumber);
    return input && input->GetState() == CInput::kStateAlarm;
  }
  if (!record_.contactIsGroup) return false;
  for (u16 n = 0; n < CInput::kInputs; ++n) {
    const CInput* input = Input(n);
    if (input && input->GetState() == CInput::kStateAlarm && CInput::IsInGroup(n, record_.contactNumber)) return true;
  }
  return false;
}

bool CDoor::IsContactFaulted() const {
  if (record_.contactIsZone) {
    const CInput* input = Input(record_.contactNumber);
    return input && input->IsFaulted();
  }
  return record_.contactIsGroup && CInput::IsInputGroupFaulted(record_.contactNumber);
}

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
