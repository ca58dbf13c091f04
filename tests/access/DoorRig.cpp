/*
 * Drives the doors of a simulated controller for tests and collects what they produce. Changes to
 * records, inputs, relays and schedules are made under the controller's work lock, mostly by
 * copying a whole record, altering it and setting it back. Link signals arrive through a static
 * observer and pile up in signals_, while events are read from the rig's list past the mark
 * eventsSeen_. Forget moves that mark and empties the collected messages and signals, so a test
 * calls it just before the step it wants to judge.
 */
#include "tests/access/DoorRig.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "access/AccessObjects.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/ControllerRecord.h"

// The rig member is already built here, so the closing Forget also drops the events its start
// produced, and a test begins with nothing to read.
DoorRig::DoorRig() {
  COutput::SetSignalObserver(&DoorRig::ObserveSignal, this);
  Forget();
}

// The observer is static: a rig left installed would hear the next test's doors.
DoorRig::~DoorRig() { COutput::SetSignalObserver(nullptr, nullptr); }

void DoorRig::Tick(u16 door, u32 seconds) {
  CController::WorkLockGuard work(Controller());
  for (u32 n = 0; n < seconds; ++n) DoorAt(door).TickTimers();
}

void DoorRig::DecideLocally(bool on) {
  CController::WorkLockGuard work(Controller());
  // Working on a copy of the current record keeps the other settings as they were.
  ControllerRecord record = Controller().GetControllerRecord();
  record.decisionMode = on ? 1 : 2;
  Controller().SetControllerRecord(record, false);
}

void DoorRig::SetStatusBits(u32 low) { Controller().SetStatusBits(low); }

void DoorRig::ClearStatusBits(u32 low) { Controller().ClearStatusBits(low); }

void DoorRig::EnableRelay(u16 relay) {
  CController::WorkLockGuard work(Controller());
  // A relay number without an object is passed over silently.
  if (CRelay* made = Relay(relay)) made->SetConfig({1, 0, 0, 0, 0}, 0);
}

void DoorRig::SetInput(u16 input, bool alarm) {
  CController::WorkLockGuard work(Controller());
  if (CInput* made = Input(input)) made->OnLineCode(alarm ? 2 : 0);
}

void DoorRig::SetFault(u16 input, bool on) {
  CController::WorkLockGuard work(Controller());
  if (CInput* made = Input(input)) made->SetFault(on);
}

void DoorRig::SetDoorByte(u16 door, u32 offset, u8 value, bool apply) {
  CController::WorkLockGuard work(Controller());
  DoorRecord record = DoorAt(door).Fields();
  // The offset counts bytes from the start of the record and must lie inside it.
  reinterpret_cast<u8*>(&record)[offset] = value;
  DoorAt(door).SetRecord(record, apply);
}

void DoorRig::SetControllerByte(u32 offset, u8 value) {
  CController::WorkLockGuard work(Controller());
  ControllerRecord record = Controller().GetControllerRecord();
  reinterpret_cast<u8*>(&record)[offset] = value;
  Controller().SetControllerRecord(record, false);
}

void DoorRig::SetClock(const platform::SystemTime& time) {
  // The time is set before the schedules are evaluated, since they are judged against it.
  platform::SetLocalTime(time);
  CController::WorkLockGuard work(Controller());
  Controller().EvaluateAllSchedules();
}

void DoorRig::SetScheduleActive(u32 schedule, bool on) {
  CController::WorkLockGuard work(Controller());
  Controller().SetScheduleActive(schedule, on ? 1 : 0);
}

std::vector<std::pair<u8, u8>> DoorRig::LockHistory() {
  std::vector<std::pair<u8, u8>> requests;
  for (const std::string& line : rig_.Sim().Icm().OutputHistory()) {
    std::istringstream words(line);  // "TICK OUTPUT MODE"
    unsigned tick = 0, output = 0, mode = 0;
    // A line without three numbers is skipped. "120 3 1" gives (3, 1), the tick being dropped.
    if (words >> tick >> output >> mode) requests.emplace_back(u8(output), u8(mode));
  }
  return requests;
}

std::vector<EventRecord> DoorRig::DoorStates(u16 door) { return NewEventsOf(EventClass::kDoorState, door); }

std::vector<EventRecord> DoorRig::DoorStatus(u16 door) { return NewEventsOf(EventClass::kDoorStatus, door); }

void DoorRig::Forget() {
  // Waiting comes first: work still pending would otherwise write its events after the mark and
  // pass for new.
  rig_.Harness().AwaitIdle();
  rig_.Messages().Clear();
  eventsSeen_ = rig_.Events().size();
  signals_.clear();
}

std::vector<EventRecord> DoorRig::DoorEvents(u16 door) { return NewEventsOf(EventClass::kDoor, door); }

std::vector<EventRecord> DoorRig::RelayEvents(u16 relay) { return NewEventsOf(EventClass::kRelay, relay); }

// What was posted is handled first: a door's message (25, 46, ...) can write records too.
std::vector<EventRecord> DoorRig::NewEventsOf(EventClass eventClass, u16 source) {
  rig_.Harness().AwaitIdle();
  std::vector<EventRecord> all = rig_.Events();
  std::vector<EventRecord> found;
  // With 5 events seen and 8 now present, entries 5 to 7 are examined. The minimum keeps the start
  // within a list that has become shorter than the mark.
  for (size_t n = std::min(eventsSeen_, all.size()); n < all.size(); ++n)
    if (all[n].Class() == u8(eventClass) && all[n].Source() == source) found.push_back(all[n]);
  return found;
}

// The context is the rig that the constructor registered.
void DoorRig::ObserveSignal(void* context, u8 door, u8 code, u8 on) {
  static_cast<DoorRig*>(context)->signals_.push_back({door, code, on});
}
