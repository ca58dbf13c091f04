#pragma once
// What the lock tests share: the program's doors with the lock requests, door-state records
// and relay action 11 read since the row began.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Relay.h"
#include "core/ControllerRecord.h"
#include "core/ControllerMessage.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

class DoorLockFixture : public ::testing::Test {
 protected:
  // A door-state record: its parameter and its first data word (the element).
  using State = std::pair<u16, u32>;
  using Request = std::pair<u8, u8>;  // (output 1..8, mode)

  static constexpr u32 kContactZone = offsetof(DoorRecord, contactIsZone);
  static constexpr u32 kContactGroup = offsetof(DoorRecord, contactIsGroup);
  static constexpr u32 kContactNumber = offsetof(DoorRecord, contactNumber);
  static constexpr u32 kRetrigger = offsetof(DoorRecord, retriggerUnlockWhenOpen);
  static constexpr u32 kAfterAccessOnly = offsetof(DoorRecord, unlockScheduleAfterAccessOnly);
  static constexpr u32 kReversed = offsetof(DoorRecord, lockReversedAction);
  static constexpr u32 kUnsupervised = offsetof(DoorRecord, lockDeviceUnsupervised);
  static constexpr u32 kRelockHold = offsetof(DoorRecord, relockHoldTime);
  static constexpr u32 kDefined = offsetof(DoorRecord, defined);
  static constexpr u32 kIntegratedByte = offsetof(DoorRecord, integrated);
  static constexpr u32 kDoorEvents14And15 = offsetof(ControllerRecord, doorEvents14And15);

  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  CDoor& DoorAt(u16 door) { return rig_.DoorAt(door); }

  // Everything seen so far forgotten, the lock requests too.
  void Forget() {
    rig_.Forget();
    requestsSeen_ = rig_.LockHistory().size();
    recordsSeen_ = rig_.Io().Events().size();
    rig_.Io().Recorder().Clear();
  }
  // The door's events (class 3) and door-state records (class 15) in the order written.
  std::vector<std::pair<u8, u16>> Sequence(u16 door) {
    std::vector<std::pair<u8, u16>> sequence;
    const std::vector<EventRecord> all = rig_.Io().Events();
    for (size_t n = recordsSeen_; n < all.size(); ++n) {
      const EventRecord& event = all[n];
      const bool wanted = event.Class() == u8(EventClass::kDoor) || event.Class() == u8(EventClass::kDoorState);
      if (wanted && event.Source() == door) sequence.emplace_back(event.Class(), event.Parameter());
    }
    return sequence;
  }
  std::vector<Request> Requests() {
    std::vector<Request> all = rig_.LockHistory();
    if (requestsSeen_ > all.size()) return all;
    return std::vector<Request>(all.begin() + std::ptrdiff_t(requestsSeen_), all.end());
  }
  std::vector<State> States(u16 door) {
    std::vector<State> states;
    for (const EventRecord& event : rig_.DoorStates(door)) states.emplace_back(event.Parameter(), event.Word1());
    return states;
  }
  std::vector<u16> EventCodes(u16 door) { return doortest::Codes(rig_.DoorEvents(door)); }
  // Relay action 11 of the door drives relay r; its events say on (1) or off (0).
  void WireUnlockedAction(u16 door, u16 relay) {
    rig_.EnableRelay(relay);
    rig_.SetDoorBytes(door, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * kDoorRelayUnlocked, {0, 1, 0, u8(relay)});
  }
  std::vector<u8> RelayStates(u16 relay) {
    std::vector<u8> states;
    for (const EventRecord& event : rig_.RelayEvents(relay)) states.push_back(u8((event.Parameter() >> 5) & 1));
    return states;
  }
  u8 RelayState(u16 relay) {
    CController::WorkLockGuard work(rig_.Controller());
    const CRelay* made = Relay(relay);
    return made ? made->GetState() : 0xFF;
  }
  // The module bus's door point commands and the plug-in notices, as the fakes recorded them.
  size_t Calls(const std::string& prefix) { return rig_.Io().Recorder().Count(prefix); }
  void SetRecordWord(u16 door, u32 offset, u16 value) { rig_.SetDoorBytes(door, offset, {u8(value), u8(value >> 8)}); }

  DoorRig rig_;
  size_t requestsSeen_ = 0;
  size_t recordsSeen_ = 0;
};
