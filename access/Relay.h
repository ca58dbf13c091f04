#pragma once
// One of the controller's 256 relays. Relays 0..3 are the on-board monitor's; any relay may
// also be a module or chain output. A relay is switched by its activation and disable
// schedules, by activations (doors, inputs, actions, the host; each with a reason and an
// optional time) and by the host's set command. Every change writes a relay event and posts
// message 29, whose handling drives the hardware. Relay 0 owns the Relays table (id 10).
//
// Controller thread only; host and web requests reach it with the work lock held.
#include <optional>
#include <span>

#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

#pragma pack(push, 1)
// The record of the Relays table.
struct RelayConfig {
  u8 enabled;
  u8 inverted;
  u8 activationSchedule;
  u8 disableSchedule;
  u16 activationSeconds;
};
static_assert(sizeof(RelayConfig) == 6);

// What the web side reads of a relay's state.
struct RelayRuntime {
  u16 reason;
  u16 scheduleNumber;  // of the last disable-schedule start or activation-schedule end
  u8 state;
  u8 disabled;    // the disable schedule is active
  u8 scheduleOn;  // the activation schedule is active
  u8 activated;
  u8 setOn;       // the host's set command
  u8 scheduleChange;
  u8 activationChange;
  u8 setChange;
  u8 timer;
  u8 reasonPlusIndex;  // the reason is an input's base plus its number
  u8 highReason;       // the reason is 259 or more
  u8 spare;
};
#pragma pack(pop)
static_assert(sizeof(RelayRuntime) == 16);

class CRelay : public IRelay, public ITableOwner {
 public:
  static constexpr u16 kRelays = 256;
  static constexpr u16 kOnboardRelays = 4;
  static constexpr u16 kReasonHost = 257;
  static constexpr u16 kReasonHostTimed = 258;
  static constexpr u16 kReasonTimerEnd = 511;
  static constexpr u16 kLastGroup = 199;  // the RelayGroups table holds rows up to 199

  explicit CRelay(u16 number);
  ~CRelay() override;
  CRelay(const CRelay&) = delete;
  CRelay& operator=(const CRelay&) = delete;

  u16 Number() const { return number_; }
  static RelayConfig DefaultConfig();
  void SetDefaultConfig();
  const RelayConfig& GetConfig() const { return config_; }
  void SetConfig(const RelayConfig& config, u8 apply);
  u8 GetState() const { return runtime_.state; }
  u16 GetReason() const { return runtime_.reason; }
  // 0 on by the set command, 1 on by the schedule, 2 otherwise.
  u8 GetControlSource() const;
  void GetRuntimeState(std::span<u8, sizeof(RelayRuntime)> buffer) const;
  u8 DriveValue() const { return drive_; }

  void Activate(u8 on, u8 timed, u16 reason, u32 duration);
  void ActivateTimed(u32 duration, u16 reason);
  // Off only when nothing else holds the relay; nothing while its timer runs.
  void ActivateFromAction(u8 on, u8 timed, u16 reason, u32 duration, u8 cancelTimer);
  // 0 off, 1 on, 2 the opposite of the logical state.
  void SetState(u8 value, u16 reason) override;
  void SetScheduleState(u8 value);
  void ExecuteHostCommand(u8 kind, u8 value);
  void CheckSchedules() override;
  void OnScheduleChange(u32 schedule, bool valid) override;
  void RestoreScheduleState();
  void Reevaluate() override;
  void OnTimer() override;
  void Update() override;
  void PostState() override;
  void OnAction(u32 target, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled,
                u8 cancelTimer) override;
  // The first condition that still holds the relay on, in a fixed order (inputs, controller
  // conditions, doors), as its reason; 0 when none does.
  u16 FindHoldingReason() const;

  // Group 1 is every relay, 2..199 the RelayGroups table's rows; any other none.
  bool IsInGroup(u32 group) const;
  // A relay-or-group entry of a door, input or controller record.
  bool MatchesEntry(u8 relayFlag, u8 groupFlag, u32 number) const;

  static void ReevaluateAll();
  static void PostAllStates();
  // The message-29 drive of the on-board relays; other relays have none.
  static void DriveOnboardRelay(u16 relay, u8 value);
  static void ActivateRelayGroupTimed(u32 group, u32 duration, u16 reason);
  static void SetRelayGroupState(u8 value, u32 group, u16 reason);
  static void ActivateRelayGroupFromAction(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u8 cancelTimer);

  // ITableOwner: table 10, the 256 configurations.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

 private:
  // Empty when nothing holds the relay.
  std::optional<u16> HoldingReason() const;
  std::optional<u16> InputHoldingReason() const;
  std::optional<u16> AreaHoldingReason() const;
  std::optional<u16> ConditionHoldingReason() const;
  std::optional<u16> DoorHoldingReason() const;
  template <class Operation>
  static void ForEnabledInGroup(u32 group, Operation operation);
  // True when the state changed (and was posted).
  bool ComputeState();
  void EndDisable();
  void StartTimer(u32 seconds);
  void CancelTimer();
  void WriteEvent(u8 kind) const;
  void PostDrive() const;

  u8 drive_ = 0;
  u16 number_;
  RelayConfig config_{};
  RelayRuntime runtime_{};
};

// The relay-group action adapter, with the arguments of IRelay::OnAction.
void OnRelayGroupAction(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled, u8 cancelTimer);
