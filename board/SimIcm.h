#pragma once
// "ICM1:": the on-board monitor. Lock-failure lines 1..4, the tamper switch and lock power
// come from the board's conditions and signal their registered events when they change;
// relays 1..4 and lock outputs 1..8 are recorded, each with a time-stamped history of its
// requests, so a drive that repeats an unchanged value still shows.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/BoardConditions.h"
#include "board/RecentLog.h"
#include "board/SimDevice.h"

namespace board {

class SimIcm : public SimDevice {
 public:
  struct LockOutput {
    u8 mode = 0;  // 0 never set
    u32 tick = 0;
  };
  static constexpr const char16_t* kName = u"ICM1:";
  // What a lock-failure line reads.
  static constexpr u8 kLineNormal = 1;
  static constexpr u8 kLineFailure = 2;
  // The values of a relay.
  static constexpr u8 kRelayOn = 1;
  static constexpr u8 kRelayOff = 3;
  // The jumpers' bits, set while fitted.
  static constexpr u8 kJumperJp2 = 0x20;
  static constexpr u8 kJumperJp3 = 0x10;

  SimIcm(std::shared_ptr<BoardConditions> conditions, u8 jumpers);

  void SetTamper(bool open);
  void SetLockPowerFault(bool fault);
  void SetLockLine(u8 line, u8 value);  // line 1..4
  void SetJumper(u8 bit, bool fitted);
  u8 Jumpers() const;
  std::array<u8, 4> Relays() const;  // 0 never set
  std::array<LockOutput, 8> Locks() const;
  // The last lock-output requests, oldest first: "TICK OUTPUT MODE".
  std::vector<std::string> OutputHistory() const;
  // The last relay requests, oldest first: "tick T relay R value V".
  std::vector<std::string> RelayHistory() const;
  // Called after each lock-output request was recorded, on the requesting thread and outside
  // the model's lock (it may read the history); an empty observer removes it.
  using OutputObserver = std::function<void(u8 output, u8 mode)>;
  void SetOutputObserver(OutputObserver observer);

 protected:
  u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;
  void Served(u32 code, const void* in, u32 inSize, u32 result) override;

 private:
  void Signal(u32 eventId) const;

  std::shared_ptr<BoardConditions> conditions_;
  u8 jumpers_;
  std::array<u32, 4> lineEvents_{};
  u32 tamperEvent_ = 0;
  u32 lockPowerEvent_ = 0;
  std::array<u8, 4> relays_{};
  std::array<LockOutput, 8> locks_{};
  RecentLog<std::string> history_;
  RecentLog<std::string> relayHistory_;
  std::shared_ptr<const OutputObserver> outputObserver_;
};

}  // namespace board
