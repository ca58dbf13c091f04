#pragma once
// One of the 256 zone inputs: its configuration (Inputs.DAT, table 8, owned by input 0), its
// state and condition flags, its supervision by a schedule and its shunts by a command, a door
// or another input. Each change is written as an input event and drives the relays linked to
// the input.
//
// Everything runs on the controller thread or under its work lock, except the condition flags:
// the device threads set them before they report a line code, so they are atomics.
#include <array>
#include <atomic>
#include <cstddef>

#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CDoor;

#pragma pack(push, 1)
struct InputConfig {
  u8 enabled;
  u8 contact[2];
  u8 wiringMode;
  u16 deviceWord;
  u16 responseTime;
  u16 restoreTime;
  u8 monitoringSchedule;
  u8 eventsOnlySupervised;
  // The "activate" link.
  u8 activateRelayFlag;
  u8 activateGroupFlag;
  u8 activateMode;
  u8 reserved15;
  i16 activateNumber;
  u8 tamperRelayFlag;
  u8 tamperGroupFlag;
  u8 tamperLatched;
  u8 reserved21;
  i16 tamperNumber;
  u8 troubleRelayFlag;
  u8 troubleGroupFlag;
  u8 troubleLatched;
  u8 reserved27;
  i16 troubleNumber;
  // The "follow" link.
  u8 followRelayFlag;
  u8 followGroupFlag;
  i16 followNumber;
  i16 followMode;
  // The inputs this input shunts while in alarm.
  u8 shuntZoneFlag;
  u8 shuntGroupFlag;
  i16 shuntNumber;
  u16 shuntTime;  // seconds
  u8 shuntMode;  // 0: untimed
  u8 shuntRestartable;
  u8 rest[18];
};
#pragma pack(pop)
static_assert(sizeof(InputConfig) == IInput::kConfigurationBytes);
static_assert(offsetof(InputConfig, wiringMode) == IInput::kWiringModeOffset);
static_assert(offsetof(InputConfig, monitoringSchedule) == 10 && offsetof(InputConfig, activateNumber) == 16);
static_assert(offsetof(InputConfig, tamperNumber) == 22 && offsetof(InputConfig, troubleNumber) == 28);
static_assert(offsetof(InputConfig, followNumber) == 32 && offsetof(InputConfig, followMode) == 34);
static_assert(offsetof(InputConfig, shuntNumber) == 38 && offsetof(InputConfig, shuntTime) == 40);
static_assert(offsetof(InputConfig, shuntMode) == 42 && offsetof(InputConfig, shuntRestartable) == 43);

class CInput : public IInput, public ITableOwner {
 public:
  static constexpr u16 kInputs = 256;
  static constexpr u8 kStateNormal = 0;
  static constexpr u8 kStateAlarm = 2;
  // Shunt sources beside input n (n + 1).
  static constexpr i16 kSourceNone = 0;
  static constexpr i16 kSourceCommand = 257;
  static constexpr i16 kSourceDisarmedDoor = 258;
  static constexpr i16 kSourceExitDelay = 259;
  static constexpr i16 kSourceEntryDelay = 260;
  // Kinds of change, as ProcessChange takes them.
  static constexpr u8 kChangeState = 1;
  static constexpr u8 kChangeShunt = 2;
  static constexpr u8 kChangeSupervision = 3;
  // Relay reasons of the links; the input number is added by the relay.
  static constexpr u16 kReasonActivate = 1;
  static constexpr u16 kReasonFollow = 271;
  static constexpr u16 kReasonTamper = 512;
  static constexpr u16 kReasonTrouble = 768;
  static constexpr u16 kInputGroupAll = 1;
  static constexpr u16 kInputGroupTableEnd = 200;

  explicit CInput(u16 number);
  ~CInput() override;
  CInput(const CInput&) = delete;
  CInput& operator=(const CInput&) = delete;

  // IInput.
  void OnLineCode(u8 code) override;
  void OnShuntTimer() override;
  // Sends the settings and re-reads the schedule. mode 0 (not alone), when the controller
  // decides locally, then re-evaluates every input's shunts and every relay.
  void Refresh(u8 mode) override;
  void RefreshDoorShunt() override;
  void OnScheduleChanged(u32 schedule, bool active) override;
  bool ConditionFlag(u8 condition) const override;
  void SetConditionFlag(u8 condition, bool on) override;
  const u8* Configuration() const override { return reinterpret_cast<const u8*>(&config_); }

  // Any thread: set by the devices before they report a line code.
  void SetTamper(bool on) { tamper_.store(on, std::memory_order_relaxed); }
  void SetTrouble(bool on) { trouble_.store(on, std::memory_order_relaxed); }
  void SetFault(bool on) { fault_.store(on, std::memory_order_relaxed); }

  // A command shunt; seconds 0 leaves it untimed.
  void Shunt(bool on, u32 seconds);
  // A door's or another input's shunt.
  void ShuntByDoor(bool on, bool timed, i16 source);
  void SetSupervised(bool on);
  static void RefreshAllDoorShunts();

  const InputConfig& GetConfig() const { return config_; }
  void SetConfig(const InputConfig& config, bool apply);
  void SetDefaultConfig() { config_ = DefaultConfig(); }
  static InputConfig DefaultConfig();

  u8 GetMonitoredState() const;
  bool IsActive() const;
  void LatchState() { forcedState_ = state_; }
  // Door d shunts the input for its open door while its bit is set.
  void SetDoorShuntBit(u8 door, bool on);
  u16 DoorShuntMask() const { return doorShuntMask_; }

  static bool IsInGroup(u16 input, i32 group);
  bool IsInGroup(i32 group) const { return IsInGroup(number_, group); }
  static bool IsInputGroupFaulted(i32 group);
  static void ShuntInputGroup(i32 group, bool on, bool timed, i16 source);

  u16 Number() const { return number_; }
  bool IsEnabled() const { return config_.enabled != 0; }
  u8 GetState() const { return state_; }
  bool IsSupervised() const { return supervised_ != 0; }
  bool IsShunted() const { return shunted_ != 0; }
  bool IsShuntTimed() const { return shuntTimerRunning_ != 0; }
  i16 GetShuntSource() const { return shunted_ ? shuntSource_ : kSourceCommand; }
  bool IsFaulted() const { return fault_.load(std::memory_order_relaxed) != 0; }
  bool IsInTrouble() const { return trouble_.load(std::memory_order_relaxed) != 0; }
  bool IsTampered() const { return tamper_.load(std::memory_order_relaxed) != 0; }

  // The line alarm flag, as the host's status report shows it.
  bool HasLineAlarm() const { return lineAlarm_ != 0; }

  // Inputs.DAT, all 256 records; input 0 serves it.
  static bool LoadTable();
  static bool SaveTable();
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

  // The input numbered n, null when absent or out of range.
  static CInput* At(i32 n);

 private:
  void SetLineState(u8 state);
  void ProcessChange(u8 kind, bool act);
  bool LogEvent(u8 kind, bool act);
  void DriveFollowLink(bool on);
  void DriveActivateLink(bool on);
  void DriveTamperLink(bool on);
  void DriveTroubleLink(bool on);
  // A relay or relay group of a link; a number outside the relays or groups names nothing.
  void DriveRelay(u8 relayFlag, u8 groupFlag, i32 number, bool on, bool timed, u16 reason) const;
  void ShuntLinkedInputs(bool on) const;
  static bool LinkNames(u8 zoneFlag, u8 groupFlag, i32 number, u16 input);
  bool NamesInShuntLink(u16 input) const;
  bool DoorLinkNames(const CDoor& door, u32 offset) const;
  i16 FindShuntingDoor() const;
  void StartShuntTimer(u32 seconds);
  void StopShuntTimer();
  bool ReadsSchedule() const;

  u16 doorShuntMask_ = 0;
  u8 state_ = kStateNormal;
  std::atomic<u8> fault_{0};
  u8 lineAlarm_ = 0;
  std::atomic<u8> tamper_{0};
  std::atomic<u8> trouble_{0};
  u16 number_;
  InputConfig config_{};
  u8 supervised_ = 0;
  u8 shunted_ = 0;
  u8 shuntTimerRunning_ = 0;
  i16 shuntSource_ = kSourceCommand;
  u8 forcedState_ = kStateNormal;
};
