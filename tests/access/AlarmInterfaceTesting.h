#pragma once
// The door of the alarm-interface tests: door 0 armed by its status input 5, an exit delay of
// 30 s and an entry delay of 20 s, the inputs it shunts while disarmed (6), in its exit delay
// (7) and in its entry delay (8), and its armed relay and alarm outputs on relays of their own.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Relay.h"
#include "core/TableFiles.h"
#include "tests/access/DoorRig.h"

namespace alarmtest {

constexpr u16 kStatusInput = 5;
constexpr u16 kDisarmedShunt = 6;
constexpr u16 kExitShunt = 7;
constexpr u16 kEntryShunt = 8;
constexpr u16 kAlarmInput = 9;
constexpr u16 kExitDelay = 30;
constexpr u16 kEntryDelay = 20;
// Relay actions 12, 13, 14 and 16 of door 0 on relays of their own.
constexpr u16 kArmedRelay = 0;
constexpr u16 kFirstAlarmRelay = 1;
constexpr u16 kSecondAlarmRelay = 2;
constexpr u16 kDisarmRequestRelay = 3;
// The door's output link codes.
constexpr u8 kLinkArmed = 23;
constexpr u8 kLinkExitDelay = 28;
constexpr u8 kLinkEntryDelay = 29;

constexpr u32 kAlarmInputs = 716;
constexpr u32 kStatusFlag = 740;
constexpr u32 kArmedAlarmRelay = 750;
constexpr u32 kNotReadyCounts = 768;
constexpr u32 kInAlarmCounts = 769;
constexpr u32 kPanelArea = 760;
constexpr u32 kExitDelayBytes = offsetof(DoorRecord, exitDelay);
constexpr u32 kEntryDelayBytes = offsetof(DoorRecord, entryDelay);

inline u32 RelayEntry(u8 action) { return CDoor::kRelayEntries + CDoor::kRelayEntryBytes * action; }

// Enabled and supervised by schedule 1, which is always active: its alarm is monitored.
inline void Supervise(u16 n) {
  InputConfig config = CInput::DefaultConfig();
  config.enabled = 1;
  config.monitoringSchedule = 1;
  CInput::At(n)->SetConfig(config, false);
  CInput::At(n)->SetSupervised(true);
}

class ArmedDoorRig : public DoorRig {
 public:
  ArmedDoorRig() {
    DecideLocally(true);
    Locked([] {
      for (u16 n : {kDisarmedShunt, kExitShunt, kEntryShunt, kAlarmInput}) Supervise(n);
    });
    for (u16 relay : {kArmedRelay, kFirstAlarmRelay, kSecondAlarmRelay, kDisarmRequestRelay}) EnableRelay(relay);
    // Unsupervised lock device: its first read writes nothing in between.
    SetDoorBytes(0, offsetof(DoorRecord, lockDeviceUnsupervised), {1});
    SetDoorBytes(0, kStatusFlag, {1, 0, u8(kStatusInput)});
    SetDoorBytes(0, CDoor::kDisarmedInputLink, {1, 0, u8(kDisarmedShunt), 0});
    SetDoorBytes(0, CDoor::kExitDelayInputLink, {1, 0, u8(kExitShunt), 0});
    SetDoorBytes(0, CDoor::kEntryDelayInputLink, {1, 0, u8(kEntryShunt), 0});
    SetDoorBytes(0, kExitDelayBytes, {u8(kExitDelay), 0});
    SetDoorBytes(0, kEntryDelayBytes, {u8(kEntryDelay), 0});
    SetDoorBytes(0, RelayEntry(kDoorRelayArmed), {0, 1, 0, u8(kArmedRelay)});
    SetDoorBytes(0, RelayEntry(kDoorRelayFirstAlarm), {0, 1, 0, u8(kFirstAlarmRelay)});
    SetDoorBytes(0, RelayEntry(kDoorRelaySecondAlarm), {0, 1, 0, u8(kSecondAlarmRelay)});
    SetDoorBytes(0, RelayEntry(kDoorRelayDisarmRequest), {0, 1, 0, u8(kDisarmRequestRelay)});
    Locked([this] { DoorAt(0).ApplyConfig(); });
    Tick(0, CDoor::kLockDevicePollDelay);
    Forget();
  }

  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(Controller());
    run();
  }
  CDoor& Door0() { return DoorAt(0); }
  // Door 0 without an exit delay, counting input n as its alarm input.
  void CountAlarmInput(u16 n) {
    SetDoorBytes(0, kExitDelayBytes, {0, 0});
    SetDoorBytes(0, kAlarmInputs, {1, 0, u8(n), 0});
    Locked([this] { DoorAt(0).ApplyConfig(); });
  }

  // Door 0's event codes since the last Forget.
  std::vector<u32> Events() {
    std::vector<u32> codes;
    for (const EventRecord& event : DoorEvents(0)) codes.push_back(event.Parameter() & 0xFF);
    return codes;
  }
  // The alarm interface's link signals of door 0: "code on|off".
  std::vector<std::string> Links() const {
    std::vector<std::string> seen;
    for (const Signal& s : Signals())
      if (s.door == 0 && (s.code == kLinkArmed || s.code == kLinkExitDelay || s.code == kLinkEntryDelay))
        seen.push_back(std::to_string(s.code) + (s.on ? " on" : " off"));
    return seen;
  }
  // A relay's events since the last Forget: "reason on|off".
  std::vector<std::string> RelayLog(u16 relay) {
    std::vector<std::string> seen;
    for (const EventRecord& event : RelayEvents(relay))
      seen.push_back(std::to_string(event.Word1()) + ((event.Parameter() & 0x20) ? " on" : " off"));
    return seen;
  }
  // The shunt source of an input, 0 while it is not shunted.
  i16 ShuntSource(u16 n) {
    CController::WorkLockGuard work(Controller());
    const CInput* input = CInput::At(n);
    return input->IsShunted() ? input->GetShuntSource() : 0;
  }
  u8 RelayState(u16 relay) {
    CController::WorkLockGuard work(Controller());
    return Relay(relay)->GetState();
  }
  u16 HoldingReason(u16 relay) {
    CController::WorkLockGuard work(Controller());
    return Relay(relay)->FindHoldingReason();
  }
  // Message 32 of the runtime variables (the armed states) was posted.
  bool PostedArmedStates() {
    for (const ControllerMessage& m : Posted(kMsgTableChanged))
      if (m.index == kTableRuntimeVariables) return true;
    return false;
  }
};

}  // namespace alarmtest
