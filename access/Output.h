#pragma once
// One of the controller's 64 outputs. Outputs 0..15 are the on-board channels of the I/O
// microcontroller; every output may also be mirrored on module points, and 16..63 exist only
// there. An output follows door annunciation: a door signals a link code on or off, and every
// enabled output linked to that door and code switches on in the code's mode with the
// controller's annunciation entry for the code. Output 0 owns the Outputs table (id 9).
//
// Controller thread only; host requests reach it with the work lock held.
#include <array>
#include <span>

#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

#pragma pack(push, 1)
// The record of the Outputs table.
struct OutputRecord {
  static constexpr u32 kDoors = 16;
  static constexpr u32 kCodes = 40;

  u8 enabled;  // also the first channel flag of outputs 0..15
  u8 secondFlag;
  u8 doorLinks[kDoors];
  u8 codeLinks[kCodes];
  u8 codeModes[kCodes];
};
#pragma pack(pop)
static_assert(sizeof(OutputRecord) == 98);

class COutput : public IOutput, public ITableOwner {
 public:
  static constexpr u16 kOutputs = 64;
  static constexpr u16 kOnboardOutputs = 16;
  static constexpr u32 kRuntimeBytes = 8;
  static constexpr u8 kNoCode = 40;  // in output events

  // The observer of door signals: it sees each SignalDoorEvent before the outputs act.
  using SignalObserver = void (*)(void* context, u8 door, u8 code, u8 on);

  explicit COutput(u16 number);
  ~COutput() override;
  COutput(const COutput&) = delete;
  COutput& operator=(const COutput&) = delete;

  u16 Number() const { return number_; }
  void GetRecord(std::span<u8, sizeof(OutputRecord)> buffer) const;
  void GetRuntimeState(std::span<u8, kRuntimeBytes> buffer) const;
  const OutputRecord& Record() const { return record_; }
  void SetDefaults();
  void SetRecord(const OutputRecord& record, u8 apply);

  void ApplySettings() override;
  void Evaluate() override;
  void Deactivate() override;
  void ActivateTimed(u32 seconds);
  // The host's set command: modes 0 and 2 switch without an event, mode 1 as code 31.
  void SetState(u8 mode, u8 on);

  // A door signals an output link code on (1) or off (any other value) to all outputs.
  static void SignalDoorEvent(u8 door, u8 code, u8 on);
  // Null removes the observer.
  static void SetSignalObserver(SignalObserver observer, void* context);
  // The microcontroller channel of an on-board output: the outputs of one door place lie
  // together.
  static u8 Channel(u16 number) { return u8(4 * (number % 4) + number / 4); }

  // ITableOwner: table 9, the 64 records.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

 private:
  void SignalOne(u8 door, u8 code, u8 on);
  void ActivateForCode(u8 mode, u8 code);
  bool ConditionHolds(u8 door, u8 code) const;
  void StartTimer(u32 seconds);
  void CancelTimer();
  bool TimerRunning() const;
  // The module points' copy: kind 2, the state and, for a pattern, its bytes.
  void SendModuleState(u8 state, u16 seconds, u8 a = 0, u8 b = 0, u8 count = 0, u8 flag = 0);
  void WriteEvent(u8 on, u8 code) const;
  bool IsOnboard() const { return number_ < kOnboardOutputs; }

  u16 number_;
  OutputRecord record_{};
  std::array<u8, kRuntimeBytes> runtime_{};
};
