/*
 * Fills the controller's records with a known byte and reads them back as raw bytes, so that a
 * test can tell which bytes a configuration message wrote. A test presets an object, lets the
 * message act and compares the bytes with kFill. The presets and the byte readers hold the
 * controller's work lock while they touch a record. For an absent door, reader, input, output or
 * relay a preset does nothing and a read gives an empty vector.
 */
#include "tests/hostlink/ConfigBench.h"

#include <gtest/gtest.h>

#include <cstring>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/ControllerMessage.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"

namespace {

// A byte offset into ControllerRecord, used by PresetController to carry that byte over.
constexpr u32 kLoopAddressOffset = 212;

// The memset covers padding between fields too, so Record must be a plain type that may be
// overwritten bytewise.
template <typename Record>
Record Filled() {
  Record record;
  std::memset(&record, ConfigBench::kFill, sizeof record);
  return record;
}

// Returns a copy of the whole object, padding included, which stays valid after the caller has
// released the lock.
template <typename Record>
std::vector<u8> Bytes(const Record& record) {
  const u8* bytes = reinterpret_cast<const u8*>(&record);
  return {bytes, bytes + sizeof record};
}

// A factory that leaves slot empty and makes every other object as before.
template <typename Factory>
void EmptySlot(Factory& factory, int slot) {
  if (slot == ConfigBench::kNone) return;
  // The old factory is copied into the lambda before factory is overwritten, so other indexes
  // still reach it. With slot 2, index 2 gives null and index 1 gives what it gave before.
  factory = [made = factory, slot](u16 index) { return index == slot ? nullptr : made(index); };
}

}  // namespace

// The factories are changed through a callback because the base is constructed first; slots is
// captured by value so that the callback does not depend on the parameter's lifetime.
ConfigBench::ConfigBench(Slots slots)
    : HostBench([slots](ControllerParts& parts) {
        EmptySlot(parts.door, slots.emptyDoor);
        EmptySlot(parts.reader, slots.emptyReader);
      }, slots.commMode) {}

void ConfigBench::PresetController() {
  CController::WorkLockGuard work(Controller());
  const ControllerRecord& now = Controller().GetControllerRecord();
  ControllerRecord record = Filled<ControllerRecord>();
  u8* bytes = reinterpret_cast<u8*>(&record);
  const u8* kept = reinterpret_cast<const u8*>(&now);
  // now refers to the controller's own record, so both bytes are taken before the setter replaces
  // it. Filled with 0xA5 instead, they would change the address and mode the bench was set up
  // with.
  bytes[kLoopAddressOffset] = kept[kLoopAddressOffset];
  bytes[CController::kCommModeOffset] = kept[CController::kCommModeOffset];
  Controller().SetControllerRecord(record, false);
}

void ConfigBench::PresetDoor(u16 door) {
  CController::WorkLockGuard work(Controller());
  if (CDoor* made = Door(door)) made->SetRecord(Filled<DoorRecord>(), false);
}

void ConfigBench::PresetReader(u16 reader) {
  CController::WorkLockGuard work(Controller());
  if (CCardReader* made = Reader(reader)) made->SetConfig(Filled<ReaderConfig>(), false);
}

void ConfigBench::PresetInput(u16 input) {
  CController::WorkLockGuard work(Controller());
  if (CInput* made = Input(input)) made->SetConfig(Filled<InputConfig>(), false);
}

void ConfigBench::PresetOutput(u16 output) {
  CController::WorkLockGuard work(Controller());
  if (COutput* made = Output(output)) made->SetRecord(Filled<OutputRecord>(), 0);
}

void ConfigBench::PresetRelay(u16 relay) {
  CController::WorkLockGuard work(Controller());
  if (CRelay* made = Relay(relay)) made->SetConfig(Filled<RelayConfig>(), 0);
}

void ConfigBench::SetStatusBits(u32 low, u32 high) {
  CController::WorkLockGuard work(Controller());
  Controller().SetStatusBits(low, high);
}

void ConfigBench::SetCommMode(u8 port) {
  CSerialLink* link = SerialLink(port);
  if (!link) ADD_FAILURE() << "no serial link on port " << unsigned(port);
  Controller().SetCommMode(link, {});
}

std::vector<u8> ConfigBench::ControllerBytes() {
  CController::WorkLockGuard work(Controller());
  // The copy is made before the guard is destroyed, so the bytes belong to one state of the
  // record.
  return Bytes(Controller().GetControllerRecord());
}

std::vector<u8> ConfigBench::DoorBytes(u16 door) {
  CController::WorkLockGuard work(Controller());
  CDoor* made = Door(door);
  return made ? Bytes(made->Fields()) : std::vector<u8>{};
}

std::vector<u8> ConfigBench::ReaderBytes(u16 reader) {
  CController::WorkLockGuard work(Controller());
  CCardReader* made = Reader(reader);
  if (!made) return {};
  // A reader copies its configuration out through a pointer, so a local record is needed here.
  ReaderConfig config;
  made->GetConfig(&config);
  return Bytes(config);
}

std::vector<u8> ConfigBench::InputBytes(u16 input) {
  CController::WorkLockGuard work(Controller());
  CInput* made = Input(input);
  return made ? Bytes(made->GetConfig()) : std::vector<u8>{};
}

std::vector<u8> ConfigBench::OutputBytes(u16 output) {
  CController::WorkLockGuard work(Controller());
  COutput* made = Output(output);
  return made ? Bytes(made->Record()) : std::vector<u8>{};
}

std::vector<u8> ConfigBench::RelayBytes(u16 relay) {
  CController::WorkLockGuard work(Controller());
  CRelay* made = Relay(relay);
  return made ? Bytes(made->GetConfig()) : std::vector<u8>{};
}

std::vector<u16> ConfigBench::TableChanges() {
  std::vector<u16> tables;
  // Each message found adds one entry and repeats are not merged, so a test can also check how
  // often a table was reported.
  for (const ControllerMessage& message : Messages().WithCode(kMsgTableChanged))
    tables.push_back(message.index);
  return tables;
}
