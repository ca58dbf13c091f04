#include "board/SimIcm.h"

#include <cstring>

#include "devices/DeviceRequests.h"
#include "platform/Errors.h"
#include "platform/EventIds.h"
#include "platform/Time.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;

}  // namespace

SimIcm::SimIcm(std::shared_ptr<BoardConditions> conditions, u8 jumpers)
    : SimDevice(true), conditions_(std::move(conditions)), jumpers_(jumpers) {}

void SimIcm::SetTamper(bool open) {
  std::lock_guard lock(mutex_);
  conditions_->Change([&](ConditionValues& v) { v.tamperOpen = open; });
  Signal(tamperEvent_);
}

void SimIcm::SetLockPowerFault(bool fault) {
  std::lock_guard lock(mutex_);
  conditions_->Change([&](ConditionValues& v) { v.lockPowerFault = fault; });
  Signal(lockPowerEvent_);
}

void SimIcm::SetLockLine(u8 line, u8 value) {
  std::lock_guard lock(mutex_);
  if (line < 1 || line > 4) return;
  conditions_->Change([&](ConditionValues& v) { v.lockLines[line - 1] = value; });
  Signal(lineEvents_[line - 1]);
}

void SimIcm::SetJumper(u8 bit, bool fitted) {
  std::lock_guard lock(mutex_);
  jumpers_ = fitted ? u8(jumpers_ | bit) : u8(jumpers_ & ~bit);
}

u8 SimIcm::Jumpers() const {
  std::lock_guard lock(mutex_);
  return jumpers_;
}

std::array<u8, 4> SimIcm::Relays() const {
  std::lock_guard lock(mutex_);
  return relays_;
}

std::array<SimIcm::LockOutput, 8> SimIcm::Locks() const {
  std::lock_guard lock(mutex_);
  return locks_;
}

std::deque<std::string> SimIcm::OutputHistory() const {
  std::lock_guard lock(mutex_);
  return history_;
}

u32 SimIcm::Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  const u8* request = static_cast<const u8*>(in);
  u8* reply = static_cast<u8*>(out);
  const ConditionValues conditions = conditions_->Get();
  switch (code) {
    case devices::kIcmRegister: {
      if (!in || inSize < sizeof(devices::IcmRegistration)) return kFail;
      devices::IcmRegistration r;
      std::memcpy(&r, in, sizeof r);
      if (r.kind == devices::kIcmKindLockLine && r.line >= 1 && r.line <= 4)
        lineEvents_[r.line - 1] = r.event;
      else if (r.kind == devices::kIcmKindTamper)
        tamperEvent_ = r.event;
      else if (r.kind == devices::kIcmKindLockPower)
        lockPowerEvent_ = r.event;
      else
        return kFail;
      return 0;
    }
    case devices::kIcmReadTamper:
      if (!out || outSize < 3) return kFail;
      reply[0] = reply[1] = 0;
      reply[2] = conditions.tamperOpen ? 1 : 0;
      *returned = 3;
      return 0;
    case devices::kIcmSetRelay:
      if (!in || inSize < 3 || request[1] < 1 || request[1] > 4) return kFail;
      if (request[2] != devices::kIcmRelayOn && request[2] != devices::kIcmRelayOff) return kFail;
      relays_[request[1] - 1] = request[2];
      return 0;
    case devices::kIcmSetOutput: {
      if (!in || inSize < 3 || request[1] < 1 || request[1] > 8) return kFail;
      const u8 mode = request[2];
      if (mode != 1 && mode != 3 && mode != 6 && mode != 7) return kFail;
      locks_[request[1] - 1] = LockOutput{mode, platform::TickCount()};
      history_.push_back(std::to_string(platform::TickCount()) + " " + std::to_string(request[1]) + " " +
                         std::to_string(mode));
      if (history_.size() > kHistory) history_.pop_front();
      return 0;
    }
    case devices::kIcmReadLine:
      if (!in || inSize < 1 || request[0] < 1 || request[0] > 4 || !out || outSize < 5) return kFail;
      std::memset(reply, 0, 5);
      reply[1] = request[0];
      reply[2] = conditions.lockLines[request[0] - 1];
      *returned = 5;
      return 0;
    case devices::kIcmReadLockPower:
      if (!out || outSize < 5) return kFail;
      std::memset(reply, 0, 5);
      reply[1] = conditions.lockPowerFault ? 1 : 0;
      *returned = 5;
      return 0;
    case devices::kIcmReadJumpers:
      if (!out || outSize < 1) return kFail;
      reply[0] = jumpers_;
      *returned = 1;
      return 0;
    default:
      return platform::kErrorNotSupported;
  }
}

void SimIcm::Signal(u32 eventId) const {
  if (eventId) platform::SignalEventId(eventId);
}

}  // namespace board
