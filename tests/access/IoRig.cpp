/*
 * Runs a controller with its real device and access objects against a simulated board, so that
 * tests can work its doors, events and timers. The callback given to the harness puts the
 * simulated devices on the board, replaces the factories and then makes the microcontroller link,
 * all before the controller opens its devices. The helpers that change door records, read events
 * or expire timers take the controller's work lock; looking up one door or a timer's remaining
 * time does not. A rebuild repeats the order of link first, controller second, while the simulated
 * devices stay as they are.
 */
#include "tests/access/IoRig.h"

#include <gtest/gtest.h>

#include <new>

#include "access/AccessObjects.h"
#include "access/AccessParts.h"
#include "core/ControllerFacts.h"
#include "core/EventBuffer.h"
#include "core/RamDiskBuffer.h"
#include "devices/DeviceParts.h"

IoRig::IoRig(FakeOptions options, const std::function<void(ControllerParts&)>& more)
    : harness_(options, true, [this, &more](ControllerParts& parts) {
        // The harness made the test board the current one; the devices go on it before the
        // controller opens them.
        auto* board = dynamic_cast<TestBoard*>(platform::CurrentBoard());
        if (!board) ADD_FAILURE() << "no test board";
        if (board) {
          // sim_ is declared before harness_, so it is already constructed when the harness's
          // constructor runs this callback and can be assigned here.
          sim_ = std::make_unique<SimBoard>(*board);
          sim_->AwaitMcuUp();
        }
        // No fakes of what access makes: only the real objects, as far as they exist.
        parts.reader = nullptr;
        parts.input = nullptr;
        parts.output = nullptr;
        parts.relay = nullptr;
        RegisterDeviceParts(parts);
        RegisterAccessParts(parts);
        parts.eventBuffer = []() -> IEventBuffer* {
          return new (std::nothrow) CEventBuffer(CControllerFacts::Instance());
        };
        // Comes after the rig's own factories, so a test can replace any of them; the link below
        // is then made from the test's choice too.
        if (more) more(parts);
        // The entry routine makes the link before the controller, which deletes it.
        g_McuLink = MakePart<IMcuLink>(parts.mcuLink);
      }) {}

IoRig::~IoRig() { harness_.DestroyController(); }

void IoRig::Rebuild() {
  // The controller deletes its link as it goes, so g_McuLink may only be filled again after this
  // and must be filled before the harness makes the next controller.
  harness_.DestroyController();
  g_McuLink = MakePart<IMcuLink>(g_ControllerParts.mcuLink);
  harness_.Rebuild();
}

FakeOptions IoRig::Options() {
  FakeOptions options;
  options.boardSpeed = 0.1;  // the microcontroller link's waits hold on a loaded machine
  return options;
}

CDoor& IoRig::DoorAt(u16 door) {
  CDoor* made = Door(door);
  if (!made) ADD_FAILURE() << "no door " << door;
  return *made;
}

void IoRig::SetDoorBytes(u16 door, u32 offset, std::initializer_list<u8> bytes) {
  CController::WorkLockGuard work(Controller());
  u8 record[CDoor::kRecordBytes];
  DoorAt(door).GetRecord(record);
  for (u8 byte : bytes) {
    // Bytes past the record's end are dropped: two bytes given at offset kRecordBytes - 1 store
    // only the first.
    if (offset < CDoor::kRecordBytes) record[offset] = byte;
    ++offset;
  }
  DoorAt(door).SetRecord(record);
}

void IoRig::ResetDoors() {
  CController::WorkLockGuard work(Controller());
  const u8 zero[CDoor::kRecordBytes] = {};
  for (u16 d = 0; d < kDoors; ++d) {
    CDoor& door = DoorAt(d);
    door.SetRecord(zero);
    // The flags and states have setters of their own beside the record, so each is put back
    // separately.
    door.SetPinWait(false), door.SetKeypadWait(false), door.SetPairedPort(false);
    door.SetSecondCardWait(false), door.SetDeferredPassage(false);
    door.SetUnlocked(false), door.SetArmed(false), door.SetExitDelayRunning(false), door.SetEntryDelayRunning(false);
    door.SetDoorAlarmState(CDoor::kClosedState), door.SetLockDeviceFailure(false);
    door.SetAlarmSystemStatusA(false), door.SetAlarmSystemStatusB(false), door.SetHostSetState(CDoor::kClosedState);
  }
}

std::vector<EventRecord> IoRig::Events() {
  CController::WorkLockGuard work(Controller());
  std::vector<EventRecord> records;
  auto* buffer = dynamic_cast<CEventBuffer*>(Controller().EventBuffer());
  CRamDiskBuffer* store = buffer ? buffer->Store() : nullptr;
  if (!store) return records;
  for (i32 n = 0; n < store->GetCount(); ++n) {
    EventRecord record;
    // An entry that does not read as kReadOk is left out, so the result can be shorter than
    // GetCount().
    if (store->Read(n, record.bytes.data()) == CRamDiskBuffer::kReadOk) records.push_back(record);
  }
  return records;
}

std::vector<EventRecord> IoRig::EventsOfClass(u8 eventClass) {
  std::vector<EventRecord> records;
  for (const EventRecord& record : Events())
    if (record.Class() == eventClass) records.push_back(record);
  return records;
}

bool IoRig::ExpireTimer(u32 key, u8 type) {
  CController::WorkLockGuard work(Controller());
  if (!ExpireFakeTimer(Controller(), key, type)) return false;
  // Dispatches on the calling thread, still under the work lock, so the effects can be checked as
  // soon as this returns.
  Controller().DispatchTimerEvents();
  return true;
}

u32 IoRig::Remaining(u32 key, u8 type) {
  ITimerManager* timers = Controller().TimerService();
  return timers ? timers->GetRemaining(key, type) : 0;
}
