// CCorvantisProtocol: code 62, the host's resets and table clears by sub-code.
#include <cstddef>

#include "access/AccessObjects.h"
#include "access/ActionDefs.h"
#include "access/CardDrivers.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Keypad.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/RelaxedBytes.h"
#include "core/TableFiles.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/HostController.h"
#include "platform/Debug.h"

using hostlink::AssertWorkLock;
using hostlink::LockedController;

namespace {

constexpr u8 kPortReaders = 4;  // the readers whose port the microcontroller formats
constexpr u16 kReaderPowerOffSeconds = 4;

// The sub-codes that zero controller-held tables: each table is reported changed, and a
// follow-up message hands the change to what derives its state from them (0 for none).
struct HeldTableClear {
  u8 subCode;
  u16 tables[2];  // 0 ends the list
  u16 followUp;
};
constexpr HeldTableClear kHeldTableClears[] = {
    // Today's holiday state and the schedules evaluated with it are renewed by a new date.
    {9, {kTableHolidays, 0}, kMsgNewDate},
    // The doors' schedule floors follow the cleared floor schedules at once.
    {8, {kTableFloorGroups, kTableFloorSchedules}, kMsgFloorSchedules},
    {10, {kTableRelayGroups, 0}, 0},
    {11, {kTableInputGroups, 0}, 0},
    {12, {kTableAccessLevelsGroups, 0}, 0},
};

void PostTableChanged(CController& controller, u16 table) {
  controller.PostControllerMessage(kMsgTableChanged, table, 0, 0);
}

}  // namespace

u8 CCorvantisProtocol::ReceiveStartupAcknowledge(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  // The module bus and the network settings start from here once their classes exist.
  controller->PostControllerMessage(kMsgNewMinute, 0, 0, 0);
  controller->ClearStartUpBits();
  if (IControllerStatus* status = controller->ControllerStatus()) status->UpdateStatusIndicator();
  PostTableChanged(*controller, kTableRuntimeVariables);
  return 1;
}

u8 CCorvantisProtocol::ReceiveSoftReset(const u8*, u8, Answer, CLinkFrame&) {
  return PostReset(kResetSoftByOperator, "CCorvantisProtocol::ReceiveSoftReset - Flashing already in progres - Skipping command\r\n");
}

u8 CCorvantisProtocol::ReceiveHardReset(const u8*, u8, Answer, CLinkFrame&) {
  platform::DebugPrintf("CCorvantisProtocol::ReceiveHardReset - factory reset requested by the host\r\n");
  return PostReset(kResetFactory, "CCorvantisProtocol::ReceiveHardReset - Flashing already in progres - Skipping command\r\n");
}

// The controller thread resets once the answer to this frame has gone out.
u8 CCorvantisProtocol::PostReset(u16 mode, const char* flashingText) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  if (flashing_) {
    platform::DebugPrintf("%s", flashingText);
    return Refuse(kMode);
  }
  controller->PostControllerMessage(kMsgReset, mode, 0, 0);
  return 1;
}

u8 CCorvantisProtocol::ConfigureReaderPorts(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  controller->HostCardSyncRequest().readerPortFlag = 1;
  for (int n = 0; n < kPortReaders; ++n) {
    CCardReader* reader = Reader(n);
    if (CCardDrivers* drivers = reader ? reader->CardDrivers() : nullptr) drivers->ConfigureReaderPort(0);
  }
  return 1;
}

// The host's clear of the card database is kept; the line records how much it dropped.
u8 CCorvantisProtocol::DeleteAllCards(const u8*, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CCards* cards = Cards();
  if (!cards) return Refuse(kObject);
  const u32 count = cards->GetCount();
  cards->DeleteAll(true);
  platform::DebugPrintf("CCorvantisProtocol::ReceiveResetCommand - %u cards deleted by the host\r\n", count);
  return 1;
}

// Only the intervals go: the active bytes stay as they were, so that the new date's
// evaluation sees every schedule that was on go off, and its users follow.
u8 CCorvantisProtocol::ClearSchedules(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  const std::span<u8> table = controller->HeldTable(kTableSchedules);
  for (u32 n = 0; n < kScheduleRecords; ++n) {
    ZeroBytesRelaxed(table.data() + n * sizeof(ScheduleRecord) + offsetof(ScheduleRecord, intervals),
                     sizeof ScheduleRecord::intervals);
  }
  PostTableChanged(*controller, kTableSchedules);
  controller->PostControllerMessage(kMsgNewDate, 0, 0, 0);
  return 1;
}

u8 CCorvantisProtocol::ClearHeldTables(const u8* record, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  for (const HeldTableClear& clear : kHeldTableClears) {
    if (clear.subCode != record[1]) continue;
    for (const u16 table : clear.tables) {
      if (table == 0) break;
      const std::span<u8> bytes = controller->HeldTable(table);
      ZeroBytesRelaxed(bytes.data(), u32(bytes.size()));
      PostTableChanged(*controller, table);
    }
    if (clear.followUp) controller->PostControllerMessage(clear.followUp, 0, 0, 0);
    return 1;
  }
  return Refuse(kIndex);
}

// Each door reports the change of its own level table.
u8 CCorvantisProtocol::ClearDoorLevels(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  for (int n = 0; n < AccessObjects::kDoors; ++n) {
    CDoor* door = Door(n);
    if (!door) continue;
    if (record[1] == 6) {
      door->ClearLevelSchedulesA();
    } else {
      door->ClearLevelSchedulesB();
    }
  }
  return 1;
}

// Sub-codes 16, 17 and 18: the factory configuration of every input, relay or output.
u8 CCorvantisProtocol::SetPointDefaults(const u8* record, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  u16 table = kTableInputs;
  if (record[1] == 16) {
    for (int n = 0; n < AccessObjects::kInputs; ++n)
      if (CInput* input = Input(n)) input->SetDefaultConfig();
  } else if (record[1] == 17) {
    table = kTableRelays;
    for (int n = 0; n < AccessObjects::kRelays; ++n)
      if (CRelay* relay = Relay(n)) relay->SetDefaultConfig();
  } else {
    table = kTableOutputs;
    for (int n = 0; n < AccessObjects::kOutputs; ++n)
      if (COutput* output = Output(n)) output->SetDefaults();
  }
  PostTableChanged(*controller, table);
  return 1;
}

u8 CCorvantisProtocol::LoadDefaultCardDrivers(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  for (int n = 0; n < AccessObjects::kReaders; ++n) {
    CCardReader* reader = Reader(n);
    if (CCardDrivers* drivers = reader ? reader->CardDrivers() : nullptr) drivers->LoadDefault();
  }
  PostTableChanged(*controller, kTableCardDrivers);
  return 1;
}

// Refused when no reader has a keypad, though nothing failed: the host reads it as "none".
u8 CCorvantisProtocol::ResetWrongPins(const u8*, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  bool any = false;
  for (int n = 0; n < AccessObjects::kReaders; ++n) {
    CCardReader* reader = Reader(n);
    if (CKeypad* keypad = reader ? reader->Keypad() : nullptr) {
      keypad->ResetWrongPins();
      any = true;
    }
  }
  return any ? 1 : Refuse(kObject);
}

u8 CCorvantisProtocol::CycleReaderPower(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  IControllerStatus* status = controller ? controller->ControllerStatus() : nullptr;
  if (!status) return Refuse(kObject);
  status->SetReaderPower(0, kReaderPowerOffSeconds, 1);
  return 1;
}

// Discovery and the link clear belong to the module bus, whose operations this program does
// not have yet: refused, as without a bus.
u8 CCorvantisProtocol::RefuseModuleBusCommand(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  return Refuse(controller && controller->ModulesPoll() ? kNotBuilt : kObject);
}

u8 CCorvantisProtocol::ClearActionDefs(const u8*, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  if (CActionDefs* defs = ActionDefs()) {
    defs->Clear();
    PostTableChanged(*controller, kTableActionDefs);
  }
  return 1;
}

// Sub-codes 26 and 27: the IP link's supervision is told the link is lost, or starts again.
u8 CCorvantisProtocol::PostLinkSupervision(const u8* record, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (!controller) return Refuse(kObject);
  const bool lost = record[1] == 26;
  controller->PostControllerMessage(kMsgIpLinkSupervision, lost ? 0 : 1, lost ? 1 : 0, 0);
  return 1;
}

// Sub-code 30 and those above 32.
u8 CCorvantisProtocol::RefuseSubCode(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kIndex); }

const std::array<CCorvantisProtocol::Handler, 256>& CCorvantisProtocol::ResetHandlers() {
  using P = CCorvantisProtocol;
  static const std::array<Handler, 256> handlers = [] {
    std::array<Handler, 256> table{};
    table[0] = &P::ReceiveStartupAcknowledge;
    table[1] = &P::ReceiveSoftReset;
    table[2] = &P::ReceiveHardReset;
    table[3] = &P::ConfigureReaderPorts;
    table[4] = &P::DeleteAllCards;
    table[5] = &P::ClearSchedules;
    for (const HeldTableClear& clear : kHeldTableClears) table[clear.subCode] = &P::ClearHeldTables;
    table[6] = table[7] = &P::ClearDoorLevels;
    // Module removal and the expansion chain's table: nothing to do until their classes exist.
    table[13] = table[14] = &P::AcceptWithoutEffect;
    for (const u8 subCode : {15, 22, 23, 31}) table[subCode] = &P::AcceptWithoutEffect;
    table[16] = table[17] = table[18] = &P::SetPointDefaults;
    table[19] = &P::LoadDefaultCardDrivers;
    table[20] = &P::ResetWrongPins;
    table[21] = &P::CycleReaderPower;
    table[24] = table[32] = &P::RefuseModuleBusCommand;
    table[25] = &P::ClearActionDefs;
    table[26] = table[27] = &P::PostLinkSupervision;
    table[28] = &P::ClearEventsAndStatistics;
    table[29] = &P::RequestLinkReport;
    for (Handler& handler : table)
      if (!handler) handler = &P::RefuseSubCode;
    return table;
  }();
  return handlers;
}
