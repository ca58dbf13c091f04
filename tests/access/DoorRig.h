#pragma once
// The program's sixteen doors on the simulated board, with what a door test reads back: the
// door's events, the output link codes it signals, the relay events of the relays it drives
// and the messages it posts. Timers never fire: a test ticks a door's countdowns itself.
// Helpers are added each in its own block.
#include <string>
#include <utility>
#include <vector>

#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "platform/Time.h"
#include "tests/access/IoRig.h"

class DoorRig {
 public:
  // One output link code signal: (door, code, on).
  struct Signal {
    u8 door;
    u8 code;
    u8 on;
    bool operator==(const Signal&) const = default;
  };

  DoorRig();
  ~DoorRig();
  DoorRig(const DoorRig&) = delete;
  DoorRig& operator=(const DoorRig&) = delete;

  IoRig& Io() { return rig_; }
  CController& Controller() { return rig_.Controller(); }
  CDoor& DoorAt(u16 door) { return rig_.DoorAt(door); }
  // Record bytes of a door, without applying them.
  void SetDoorBytes(u16 door, u32 offset, std::initializer_list<u8> bytes) { rig_.SetDoorBytes(door, offset, bytes); }

  // Under the work lock: n seconds of the door's countdowns.
  void Tick(u16 door, u32 seconds);
  // Decision mode 1 (the controller decides) or 2 (the host does).
  void DecideLocally(bool on);
  void SetStatusBits(u32 low);
  void ClearStatusBits(u32 low);
  // Relay n enabled, no schedules, no time of its own.
  void EnableRelay(u16 relay);

  // Input n reports alarm (line code 2) or normal (0), as the devices would: the input's state
  // and every door's view of it change together. Under the work lock.
  void SetInput(u16 input, bool alarm);
  // The input's fault flag alone (no line change).
  void SetFault(u16 input, bool on);
  // One record byte of a door set through SetRecord, applied or not.
  void SetDoorByte(u16 door, u32 offset, u8 value, bool apply = true);
  // One byte of the controller settings record (213 decision mode, 215 host-offline delay, ...).
  void SetControllerByte(u32 offset, u8 value);
  // The board's local time, then every schedule evaluated at it.
  void SetClock(const platform::SystemTime& time);
  // A schedule's active byte set directly, no change message.
  void SetScheduleActive(u32 schedule, bool on);

  // The lock-output requests the monitor saw, oldest first: (output 1..8, mode).
  std::vector<std::pair<u8, u8>> LockHistory();
  // Since the last Forget: the door's state records (class 15) and status records (class 16).
  std::vector<EventRecord> DoorStates(u16 door);
  std::vector<EventRecord> DoorStatus(u16 door);

  // Everything posted so far handled; what was seen until now is forgotten.
  void Forget();
  // Since the last Forget: the door's events (class 3), the relay's events (class 17), the
  // link signals in order, the messages of one code.
  std::vector<EventRecord> DoorEvents(u16 door);
  std::vector<EventRecord> RelayEvents(u16 relay);
  std::vector<Signal> Signals() const { return signals_; }
  std::vector<ControllerMessage> Posted(u16 code) { return rig_.Messages().WithCode(code); }

 private:
  static void ObserveSignal(void* context, u8 door, u8 code, u8 on);
  std::vector<EventRecord> NewEventsOf(EventClass eventClass, u16 source);

  IoRig rig_;
  size_t eventsSeen_ = 0;
  std::vector<Signal> signals_;
};
