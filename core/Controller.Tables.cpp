// CController: the configuration tables, their files and the save rule, the settings record.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/RelaxedBytes.h"
#include "platform/Debug.h"

namespace {

// Loaded at start-up when present, in this order, after the fixed tables.
constexpr u16 kHeldLoadOrder[] = {kTableHolidays,           kTableSchedules,   kTableRelayGroups, kTableInputGroups,
                                  kTableAccessLevelsGroups, kTableFloorGroups, kTableFloorSchedules};
// Loaded last, after the cards, and just when the manifest names them.
constexpr u16 kLaterOwnedLoadOrder[] = {kTableExpansionModules, kTableModulesPoll, kTableIpSlavesDefs,
                                        kTableIntegration,      kTableActionDefs,  kTableWebDefinitions};
// Mandatory: loaded whether or not the manifest names them.
constexpr u16 kMandatoryLoadOrder[] = {kTableCardReaders, kTableCardDrivers, kTableOutputs, kTableRelays,
                                       kTableInputs};
// The tables MarkRequiredTablesDirty asks to be written. The doors are listed here but not in the
// load order above, because LoadTables loads them by a separate call that counts three ids.
constexpr u16 kMandatoryTables[] = {kTableCardDrivers, kTableCardReaders, kTableDoors,
                                    kTableInputs,      kTableOutputs,     kTableRelays};

// Every id that lives in Doors.DAT.
bool IsDoorsTable(u16 id) {
  return id == kTableDoors || id == kTableDoorLevelSchedules1 || id == kTableDoorLevelSchedules2 ||
         id == kTableDoorHostBlocks;
}

}  // namespace

// An offset past the record reads as 0. Without the work lock, two calls may fall on either side
// of a store and return bytes of different records.
u8 CController::GetControllerByte(u32 offset) const {
  if (offset >= sizeof(ControllerRecord)) return 0;
  return LoadByteRelaxed(reinterpret_cast<const u8*>(&controllerRecord_) + offset);
}

void CController::SetControllerRecord(const ControllerRecord& record, bool apply) {
  AssertWorkLockHeld();
  // Compared before the store, since afterwards both records would hold the same speed.
  const bool rateChanged = record.ModulesLoopSpeed != controllerRecord_.ModulesLoopSpeed;
  StoreControllerRecord(record);
  PostControllerMessage(kMsgTableChanged, kTableController, 0, 0);
  if (apply) RefreshStatus();
  if (rateChanged && modulesPoll_ && !modulesPoll_->IsBusy()) modulesPoll_->RequestSpeedChange();
}

// Starts from the current record, so a field the defaults routine does not touch keeps its value.
// The communication mode comes from the network settings, not from the defaults. No save is
// requested here; EnterFactoryState posts it.
void CController::SetDefaultControllerRecord() {
  ControllerRecord record = controllerRecord_;
  SetControllerRecordDefaults(&record);
  if (networkSettings_) record.CommMode = networkSettings_->GetMode();
  StoreControllerRecord(record);
  ApplyCommMode();
}

// Mode 1 decides locally at any time, mode 0 just while the host is offline, and any other mode
// never. In mode 0 the answer therefore changes with SetHostOffline and SetHostOnline.
bool CController::DecidesLocally() const {
  const u8 mode = GetControllerByte(offsetof(ControllerRecord, decisionMode));
  return mode == 1 || (mode == 0 && (StatusLow() & kStatusHostOffline) != 0);
}

// Writes a header of id and length, then the data. LoadTable checks that header against what it
// expects, so the two methods must keep the same layout.
bool CController::SaveTable(const void* data, u32 length, u16 id) {
  if (!IsControllerHeldTable(id) || (!data && length != 0)) return false;
  CChecksumFile file(CStringEx(TableFilePath(id)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  const TableFileHeader header{id, length};
  bool written = file.Write(&header, sizeof header) == sizeof header;
  written = written && file.Write(data, length) == length;
  // Kept apart from the writes so that the file is closed even after one failed; success needs
  // both.
  const bool committed = file.Close();
  return written && committed;
}

bool CController::LoadTable(void* data, u32 length, u16 id) {
  if (!IsControllerHeldTable(id) || !data) return false;
  CChecksumFile file(CStringEx(TableFilePath(id)), CChecksumFile::kModeRead, false);
  // The trailer follows the data: a short file must not lend its sum as data bytes.
  if (!file.IsOpen() || file.GetDataLength() < sizeof(TableFileHeader) + length) return false;
  TableFileHeader header{};
  if (file.Read(&header, sizeof header) != sizeof header) return false;
  // The length must match exactly: a file written when the record had another size is refused, not
  // loaded in part.
  if (header.id != id || header.length != length) return false;
  // Read into a buffer first, so a failed read leaves the caller's table as it was.
  std::vector<u8> bytes(length);
  if (file.Read(bytes.data(), length) != length) return false;
  StoreBytesRelaxed(data, bytes.data(), length);
  return true;
}

// Sends an id to the routine that knows its data: the settings record, the runtime variables, a
// table held here, or an owner. The index is turned away because SaveDirtyTables writes it itself,
// after the others.
CController::TableSave CController::SaveTableById(u16 id, u8 argument) {
  if (id >= kTableIds || id == kTableIndex || id == kTableLcdKeypads) return TableSave::kNothing;
  bool written = false;
  if (id == kTableController) {
    written = SaveTable(&controllerRecord_, sizeof controllerRecord_, id);
  } else if (id == kTableRuntimeVariables) {
    written = SaveRuntimeVariables();
  } else if (!HeldTable(id).empty()) {
    written = SaveHeldTable(id);
  } else {
    return SaveOwnedTable(id, argument);
  }
  if (!written) return TableSave::kFailed;
  indexRecord_.present[id] = 1;
  return TableSave::kWritten;
}

// Writes the dirty tables in ascending id order, then the manifest, so that its flags cover what
// this pass wrote. The result speaks for the manifest alone; a table that failed stays dirty and
// is tried again after the save delay.
bool CController::SaveDirtyTables(u8 argument) {
  saveCountdown_ = 0;  // every dirty table is written now; only a failure waits again
  bool retry = false;
  for (u16 id = 0; id < kTableIds; ++id) {
    if (!tableDirty_[id]) continue;
    const u8 tableArgument = id == kTableModuleFirmware ? firmwareKind_ : argument;
    const TableSave result = SaveTableById(id, tableArgument);
    if (result == TableSave::kFailed) {
      platform::DebugPrintf("CController::SaveDirtyTables table %u (%s) not saved, kept for the next save\r\n",
                            unsigned(id), TableFileName(id));
      retry = true;
      continue;
    }
    // Cleared for kNothing as well: an id without an owner would otherwise stay dirty for good.
    tableDirty_[id] = 0;
    if (result != TableSave::kWritten) continue;
    // One write of Doors.DAT carries every door table.
    if (IsDoorsTable(id)) {
      // Starts at this id, so a lower door table that failed earlier in the pass stays dirty. When
      // 7 is written, 13 and 14 are cleared and the loop passes over them.
      for (u16 other = id; other < kTableIds; ++other)
        if (IsDoorsTable(other)) tableDirty_[other] = 0;
    }
    OnTableSaved(id, tableArgument);
  }

  indexRecord_.present[kTableIndex] = 1;
  // The number of flags set, the index's own included. LoadTables must arrive at the same number,
  // or it refuses the configuration.
  u32 count = 0;
  for (u8 present : indexRecord_.present) count += present != 0;
  indexRecord_.count = count;
  const bool written = SaveTable(&indexRecord_, sizeof indexRecord_, kTableIndex);
  if (!written) {
    platform::DebugPrintf("CController::SaveDirtyTables table 0 (%s) not saved\r\n", TableFileName(kTableIndex));
    retry = true;
  } else {
    OnTableSaved(kTableIndex);
  }
  if (retry) saveCountdown_ = kSaveDelaySeconds;
  return written;
}

// Restores the configuration in a fixed order and stops at the first table that fails. What was
// loaded by then stays in memory; StartUp answers false with EnterFactoryState, which sets the
// defaults over it.
bool CController::LoadTables() {
  auto refuse = [](u16 id) {
    platform::DebugPrintf("CController::LoadTables table %u (%s) did not load\r\n", unsigned(id), TableFileName(id));
    return false;
  };
  // First, because its present flags decide which of the later tables are loaded and counted.
  if (!LoadTable(&indexRecord_, sizeof indexRecord_, kTableIndex)) return refuse(kTableIndex);
  ControllerRecord record{};
  if (!LoadTable(&record, sizeof record, kTableController)) return refuse(kTableController);
  // The network settings overrule the mode in the file, and do so before the record is stored, so
  // no reader sees the old mode.
  if (networkSettings_) record.CommMode = networkSettings_->GetMode();
  StoreControllerRecord(record);
  ApplyCommMode();
  if (!LoadRuntimeVariables()) return refuse(kTableRuntimeVariables);
  u32 count = 3;  // Index, Controller, RuntimeVariables

  for (u16 id : {kTableSerialLink1, kTableSerialLink3, kTableIpLink}) {
    if (!LoadOwnedTable(id, 1, &count)) return refuse(id);
  }
  for (u16 id : kMandatoryLoadOrder) {
    if (!LoadMandatoryTable(id, 1, &count)) return refuse(id);
  }
  if (!LoadMandatoryTable(kTableDoors, 3, &count)) return refuse(kTableDoors);  // 7, 13 and 14
  for (u16 id : kHeldLoadOrder) {
    if (!indexRecord_.present[id]) continue;
    if (!LoadHeldTable(id)) return refuse(id);
    ++count;
  }
  if (indexRecord_.present[kTableCards]) {
    if (!LoadOwnedTable(kTableCards, 1, &count)) return refuse(kTableCards);
    // The area index is rebuilt from the cards when it cannot be applied.
    if (indexRecord_.present[kTableCardSyncs]) {
      // The result is ignored and the table counted all the same, so an unusable area index does
      // not cost the whole configuration.
      if (ITableOwner* owner = tableOwners_[kTableCardSyncs]) owner->LoadTable(kTableCardSyncs);
      ++count;
    }
  }
  for (u16 id : kLaterOwnedLoadOrder) {
    if (!LoadOwnedTable(id, 1, &count)) return refuse(id);
  }
  // Checks that the flags and the stored count agree. With just the three fixed tables, the five
  // of kMandatoryLoadOrder and the doors' three, both sides give 3 + 5 + 3 = 11.
  if (count != indexRecord_.count) {
    platform::DebugPrintf("CController::LoadTables %u tables loaded, the manifest counts %u\r\n", count,
                          unsigned(indexRecord_.count));
    return false;
  }
  return true;
}

bool CController::SaveRuntimeVariables() {
  RuntimeVariablesRecord variables{};
  // Read once, so the five saved bytes belong to the same moment.
  const u32 status = StatusLow();
  variables.offline = (status & kStatusHostOffline) != 0;
  variables.resetByOperator = (status & kStatusResetByOperator) != 0;
  variables.resetByPower = (status & kStatusResetByPower) != 0;
  variables.eventsOverflowed = (status & kStatusEventsOverflowed) != 0;
  variables.eventsWarning = (status & kStatusEventsWarning) != 0;
  for (u16 i = 0; i < kDoors; ++i) {
    if (doors_[i]) variables.armed[i] = doors_[i]->ArmedState();
  }
  if (hostProtocol_) {
    variables.applicationPending = hostProtocol_->ApplicationPending();
    variables.imagePending = hostProtocol_->ImagePending();
  }
  variables.runningSeconds = uptime_.load();
  return SaveTable(&variables, sizeof variables, kTableRuntimeVariables);
}

bool CController::LoadRuntimeVariables() {
  RuntimeVariablesRecord variables{};
  if (!LoadTable(&variables, sizeof variables, kTableRuntimeVariables)) return false;
  // A zero byte clears its bit, so the saved state replaces these bits and is not merely added to
  // them.
  auto restore = [this](u8 byte, u32 bit) { byte ? SetStatusBits(bit) : ClearStatusBits(bit); };
  restore(variables.offline, kStatusHostOffline);
  restore(variables.resetByOperator, kStatusResetByOperator);
  restore(variables.resetByPower, kStatusResetByPower);
  restore(variables.eventsOverflowed, kStatusEventsOverflowed);
  restore(variables.eventsWarning, kStatusEventsWarning);
  for (u16 i = 0; i < kDoors; ++i) {
    if (doors_[i]) doors_[i]->RestoreArmedState(variables.armed[i]);
  }
  if (hostProtocol_) hostProtocol_->RestorePending(variables.applicationPending, variables.imagePending);
  // The uptime goes on from the saved value; RecordRestartCause sets it back to 0 afterwards for
  // the causes that begin a new count.
  uptime_ = variables.runningSeconds;
  return true;
}

// Works on memory alone: no file is touched and no table is marked dirty.
void CController::ClearConfiguration() {
  for (u16 id : {kTableHolidays, kTableSchedules, kTableInputGroups, kTableRelayGroups, kTableAccessLevelsGroups,
                 kTableFloorGroups}) {
    const std::span<u8> table = HeldTable(id);
    ZeroBytesRelaxed(table.data(), u32(table.size()));
  }
}

// Puts the settings record, the owners' tables and the tables held here back to defaults. Ids
// without an owner are passed over. It requests no save itself, so the caller has to.
void CController::ResetObjects() {
  auto defaults = [this](std::initializer_list<u16> ids) {
    for (u16 id : ids) {
      if (ITableOwner* owner = tableOwners_[id]) owner->SetDefaults(id);
    }
  };
  SetDefaultControllerRecord();
  defaults({kTableSerialLink1, kTableSerialLink3, kTableIpLink, kTableCardReaders, kTableCardDrivers, kTableOutputs,
            kTableRelays, kTableInputs, kTableDoors, kTableDoorLevelSchedules1, kTableDoorLevelSchedules2,
            kTableIpSlavesDefs, kTableIntegration});
  ClearConfiguration();
  defaults({kTableCards, kTableActionDefs, kTableExpansionModules, kTableModulesPoll, kTableWebDefinitions});
}

// An id without an owner is left out, since a save would write nothing for it. The marks share one
// countdown, so a single pass writes them all.
void CController::MarkRequiredTablesDirty() {
  MarkDirty(kTableController);
  MarkDirty(kTableRuntimeVariables);
  for (u16 id : kMandatoryTables) {
    if (tableOwners_[id]) MarkDirty(id);
  }
}

// Clears the count with the flags; each flag returns when its table is next saved.
void CController::ZeroIndexRecord() { indexRecord_ = IndexRecord{}; }

// The pointer is borrowed, so ForgetTableOwner must run before the owner is destroyed. Null
// detaches the id. Ids the controller holds itself are refused, as they are never routed to an
// owner.
void CController::SetTableOwner(u16 id, ITableOwner* owner) {
  AssertWorkLockHeld();
  if (id >= kTableIds || IsControllerHeldTable(id)) return;
  tableOwners_[id] = owner;
}

// Returns the live member's bytes, not a copy, so writing to the span changes the table. An empty
// span marks an id that is not held here, which SaveTableById uses to choose its route, and its
// null pointer makes LoadTable refuse.
std::span<u8> CController::HeldTable(u16 id) {
  // Taken by reference so that sizeof gives the whole array; by value an array would shrink to a
  // pointer.
  auto bytes = [](auto& table) { return std::span<u8>(reinterpret_cast<u8*>(&table), sizeof table); };
  switch (id) {
    case kTableHolidays: return bytes(holidays_);
    case kTableSchedules: return bytes(schedules_);
    case kTableRelayGroups: return bytes(relayGroups_);
    case kTableInputGroups: return bytes(inputGroups_);
    case kTableAccessLevelsGroups: return bytes(accessLevelsGroups_);
    case kTableFloorGroups: return bytes(floorGroups_);
    case kTableFloorSchedules: return bytes(floorSchedules_);
    default: return {};
  }
}

// Written with the relaxed store that matches the relaxed read in GetControllerByte, which does
// not ask for the work lock.
void CController::StoreControllerRecord(const ControllerRecord& record) {
  StoreBytesRelaxed(&controllerRecord_, &record, sizeof record);
}

bool CController::SaveHeldTable(u16 id) {
  const std::span<u8> table = HeldTable(id);
  return SaveTable(table.data(), u32(table.size()), id);
}

bool CController::LoadHeldTable(u16 id) {
  const std::span<u8> table = HeldTable(id);
  return LoadTable(table.data(), u32(table.size()), id);
}

// The owners' tables, with the rules of the ids that share a file or set no present flag.
// An id without an owner writes nothing and is not a failure.
CController::TableSave CController::SaveOwnedTable(u16 id, u8 argument) {
  ITableOwner* owner = tableOwners_[id];
  // False also when there is no owner; the end of the method separates that case from a real
  // failure.
  const bool written = owner && owner->SaveTable(id, argument);
  switch (id) {
    case kTableDoors:
    case kTableDoorLevelSchedules1:
    case kTableDoorLevelSchedules2:
    case kTableDoorHostBlocks:
      if (written) {
        // One file serves all three ids, so one write sets three flags, matching the 3 that
        // LoadTables counts for the doors. The host blocks get no flag because they are not
        // counted there.
        indexRecord_.present[kTableDoors] = 1;
        indexRecord_.present[kTableDoorLevelSchedules1] = 1;
        indexRecord_.present[kTableDoorLevelSchedules2] = 1;
      }
      break;
    case kTableInputs:
      // Shunts and relays follow the new input settings, whether or not they were written.
      if (DecidesLocally()) {
        for (auto& input : inputs_)
          if (input) input->RefreshDoorShunt();
        for (auto& relay : relays_)
          if (relay) relay->Reevaluate();
      }
      if (written) indexRecord_.present[id] = 1;
      break;
    case kTableApplication:
    // No flag is set: LoadTables neither loads nor counts these ids, so a flag would make the
    // totals differ and the next start would fall back to the factory state.
    case kTableImage:
      break;
    case kTableModuleFirmware:
      // A true result implies an owner, so the pointer needs no test of its own here.
      if (written && GetCommMode() == kCommWebHost) owner->LoadTable(id);
      break;
    case kTableWebDefinitions:
      // The flag is withdrawn, so the manifest stops naming a table that has nobody to load it.
      if (!owner) indexRecord_.present[id] = 0;
      if (written) indexRecord_.present[id] = 1;
      break;
    default:
      if (written) indexRecord_.present[id] = 1;
      break;
  }
  if (!owner) return TableSave::kNothing;
  return written ? TableSave::kWritten : TableSave::kFailed;
}

// A table the manifest may name: an id without an owner (not part of this program, or absent
// in this communication mode) is counted and its file left alone.
bool CController::LoadOwnedTable(u16 id, u32 counted, u32* count) {
  // A table the manifest does not name is neither loaded nor counted, and that is a success.
  if (!indexRecord_.present[id]) return true;
  *count += counted;
  ITableOwner* owner = tableOwners_[id];
  return !owner || owner->LoadTable(id);
}

// A table every configuration has. Without its present flag it was never written since the
// factory state: its file is taken when it loads, the defaults stay otherwise, and the next
// save writes it.
bool CController::LoadMandatoryTable(u16 id, u32 counted, u32* count) {
  ITableOwner* owner = tableOwners_[id];
  if (indexRecord_.present[id]) {
    *count += counted;
    return !owner || owner->LoadTable(id);
  }
  // The load result does not matter here, and nothing is added to the count because the flag is
  // clear as well. The flag appears with the save requested below.
  if (owner) {
    owner->LoadTable(id);
    MarkDirty(id);
  }
  return true;
}

// Each call restarts the delay, so a burst of changes ends in one save after the last of them. The
// id is not checked and must be below kTableIds.
void CController::MarkDirty(u16 id) {
  tableDirty_[id] = 1;
  saveCountdown_ = kSaveDelaySeconds;
}

// Goes through every slot, because one owner may serve several ids, as with tables that share a
// file. A slot left behind would be called by the next save or load.
void CController::ForgetTableOwner(const ITableOwner* owner) {
  if (!owner) return;
  for (ITableOwner*& slot : tableOwners_)
    if (slot == owner) slot = nullptr;
}
