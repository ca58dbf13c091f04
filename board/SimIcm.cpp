/*
 * Serves the monitor's control codes against two kinds of state: inputs live in the shared board
 * conditions, while jumpers, relays, lock outputs and registered event ids live in the model. A
 * client registers event ids first; the setters then change an input and signal its id, and the
 * client reads the new value with a read code. Relay and output requests are stored and logged,
 * and an accepted output request is passed to the observer after the lock is released.
 */
#include "board/SimIcm.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/Errors.h"
#include "platform/EventIds.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace board {

namespace {

// Answers a known code whose buffers or values don't fit; an unknown code gets the not-supported
// error instead.
constexpr u32 kFail = platform::kErrorInvalidParameter;

// The control codes of "ICM1:".
constexpr u32 kCodeRegister = 1;       // in: u8 kind, u8 line, 2 bytes, u32 event id
constexpr u32 kCodeReadTamper = 2;     // out: 3 bytes, byte 2 non-zero while open
constexpr u32 kCodeSetRelay = 3;       // in: byte 1 relay 1..4, byte 2 the value
constexpr u32 kCodeSetOutput = 4;      // in: byte 1 lock output 1..8, byte 2 the mode
constexpr u32 kCodeReadLine = 5;       // in: u8 line 1..4; out: 5 bytes, byte 2 the line
constexpr u32 kCodeReadLockPower = 6;  // out: 5 bytes, byte 1 non-zero on a fault
constexpr u32 kCodeReadJumpers = 8;    // out: u8
constexpr u32 kRegistrationBytes = 8;
constexpr u32 kRegistrationEventAt = 4;
// The kinds of a registration.
constexpr u8 kKindTamper = 2;
constexpr u8 kKindLockLine = 8;
constexpr u8 kKindLockPower = 10;
// The modes of a lock output: the lock drive's two states and the lock reset's two.
constexpr u8 kOutputModes[] = {1, 3, 6, 7};

}  // namespace

SimIcm::SimIcm(std::shared_ptr<BoardConditions> conditions, u8 jumpers)
    : SimDevice(true), conditions_(std::move(conditions)), jumpers_(jumpers) {}

// The condition is stored before the signal, so a client woken by the event reads the new state.
// An unchanged value signals too.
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
  // A line outside 1..4 is dropped without a signal, as it would index past the four lines.
  if (line < 1 || line > 4) return;
  conditions_->Change([&](ConditionValues& v) { v.lockLines[line - 1] = value; });
  Signal(lineEvents_[line - 1]);
}

void SimIcm::SetJumper(u8 bit, bool fitted) {
  std::lock_guard lock(mutex_);
  // No event goes out for a jumper; its change shows at the next read. Removing 0x10 from 0x30
  // leaves 0x20.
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

std::vector<std::string> SimIcm::OutputHistory() const {
  std::lock_guard lock(mutex_);
  return history_.Entries();
}

std::vector<std::string> SimIcm::RelayHistory() const {
  std::lock_guard lock(mutex_);
  return relayHistory_.Entries();
}

u32 SimIcm::Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  const u8* request = static_cast<const u8*>(in);
  u8* reply = static_cast<u8*>(out);
  const ConditionValues conditions = conditions_->Get();
  switch (code) {
    case kCodeRegister: {
      if (!in || inSize < kRegistrationBytes) return kFail;
      const u8 kind = request[0], line = request[1];
      // A later registration for the same input replaces the id, and an id of 0 turns its signal
      // off.
      const u32 event = platform::LoadU32(request + kRegistrationEventAt);
      if (kind == kKindLockLine && line >= 1 && line <= 4)
        lineEvents_[line - 1] = event;
      else if (kind == kKindTamper)
        tamperEvent_ = event;
      else if (kind == kKindLockPower)
        lockPowerEvent_ = event;
      else
        return kFail;
      return 0;
    }
    case kCodeReadTamper:
      if (!out || outSize < 3) return kFail;
      reply[0] = reply[1] = 0;
      reply[2] = conditions.tamperOpen ? 1 : 0;
      *returned = 3;
      return 0;
    case kCodeSetRelay:
      if (!in || inSize < 3 || request[1] < 1 || request[1] > 4) return kFail;
      // Only 1 and 3 pass, so a stored 0 still means a relay that was never set.
      if (request[2] != kRelayOn && request[2] != kRelayOff) return kFail;
      relays_[request[1] - 1] = request[2];
      relayHistory_.Push("tick " + std::to_string(platform::TickCount()) + " relay " + std::to_string(request[1]) +
                         " value " + std::to_string(request[2]));
      return 0;
    case kCodeSetOutput: {
      if (!in || inSize < 3 || request[1] < 1 || request[1] > 8) return kFail;
      const u8 mode = request[2];
      if (std::find(std::begin(kOutputModes), std::end(kOutputModes), mode) == std::end(kOutputModes)) return kFail;
      locks_[request[1] - 1] = LockOutput{mode, platform::TickCount()};
      history_.Push(std::to_string(platform::TickCount()) + " " + std::to_string(request[1]) + " " +
                    std::to_string(mode));
      return 0;
    }
    case kCodeReadLine:
      if (!in || inSize < 1 || request[0] < 1 || request[0] > 4 || !out || outSize < 5) return kFail;
      std::memset(reply, 0, 5);
      reply[1] = request[0];
      reply[2] = conditions.lockLines[request[0] - 1];
      *returned = 5;
      return 0;
    case kCodeReadLockPower:
      if (!out || outSize < 5) return kFail;
      std::memset(reply, 0, 5);
      reply[1] = conditions.lockPowerFault ? 1 : 0;
      *returned = 5;
      return 0;
    case kCodeReadJumpers:
      if (!out || outSize < 1) return kFail;
      reply[0] = jumpers_;
      *returned = 1;
      return 0;
    default:
      return platform::kErrorNotSupported;
  }
}

void SimIcm::SetOutputObserver(OutputObserver observer) {
  std::lock_guard lock(mutex_);
  // Held through a shared pointer, so Served can keep the observer alive during a call even if it
  // is replaced or removed meanwhile.
  outputObserver_ = observer ? std::make_shared<const OutputObserver>(std::move(observer)) : nullptr;
}

// The observer is taken under the lock and called outside it: one removed meanwhile may
// still see this request.
void SimIcm::Served(u32 code, const void* in, u32, u32 result) {
  // A result of 0 means Serve has checked that in holds at least three bytes, so bytes 1 and 2 can
  // be read below.
  if (code != kCodeSetOutput || result != 0) return;
  std::shared_ptr<const OutputObserver> observer;
  {
    std::lock_guard lock(mutex_);
    observer = outputObserver_;
  }
  const u8* request = static_cast<const u8*>(in);
  if (observer) (*observer)(request[1], request[2]);
}

void SimIcm::Signal(u32 eventId) const {
  // 0 stands for an input with no event registered.
  if (eventId) platform::SignalEventId(eventId);
}

}  // namespace board
