#pragma once
// The controller with the real device and access parts on the board's simulated devices:
// the microcontroller, the monitor and the power module behind their drivers, the real event
// buffer, the fake timer service (whose timers a test expires), the program's sixteen doors,
// and a log of every message posted.
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "access/Door.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

class IoRig {
 public:
  static constexpr u16 kDoors = 16;

  // more: further changes of the factories, after the rig's own.
  explicit IoRig(FakeOptions options = Options(), const std::function<void(ControllerParts&)>& more = {});
  ~IoRig();
  IoRig(const IoRig&) = delete;
  IoRig& operator=(const IoRig&) = delete;

  // Fakes for what is not under test: no fake readers, inputs, outputs, relays or doors.
  static FakeOptions Options();

  CController& Controller() { return harness_.Controller(); }
  ControllerHarness& Harness() { return harness_; }
  FakeRecorder& Recorder() { return harness_.Recorder(); }
  TestBoard& Board() { return harness_.Board(); }
  SimBoard& Sim() { return *sim_; }
  MessageLog& Messages() { return messages_; }

  // The next run of the program on the same board and devices: the controller deleted and
  // made again, the microcontroller link first, as the entry routine does; the doors with it.
  void Rebuild();

  // Work lock held by the caller or not: the door's record, flags and states.
  CDoor& DoorAt(u16 door);
  void SetDoorBytes(u16 door, u32 offset, std::initializer_list<u8> bytes);
  // Every door as made: record zero, flags clear, states at their start.
  void ResetDoors();

  // The event buffer's records, oldest first (takes the work lock); none without the buffer.
  std::vector<EventRecord> Events();
  // Those of one class.
  std::vector<EventRecord> EventsOfClass(u8 eventClass);

  // The timer filed under (key, type) expires and its owner handles it, as on the
  // controller thread; false when no such timer was filed. Takes the work lock.
  bool ExpireTimer(u32 key, u8 type);
  // What the timer service shows of (key, type): whole seconds left, 0 when none.
  u32 Remaining(u32 key, u8 type);

 private:
  // Destroyed after the controller: the devices outlive everything that uses them.
  std::unique_ptr<SimBoard> sim_;
  MessageLog messages_;
  ControllerHarness harness_;
};
