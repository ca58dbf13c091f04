/*
 * Simulates the power module: clients register an event id for each line, read lines, switch
 * reader power and read two values, while tests change the same state through the public setters.
 * Failures and readings live in the shared BoardConditions; events, reader power and the set-point
 * are held here. Each change that can move a line follows one path: take ActiveLines, alter the
 * state, then let SignalChanges compare and signal what flipped.
 */
#include "board/SimPmm.h"

#include "platform/Errors.h"
#include "platform/EventIds.h"
#include "platform/LittleEndian.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;

// The control codes of "PMM1:".
constexpr u32 kCodeRegister = 1;         // in: u8 line, 3 bytes, u32 event id
constexpr u32 kCodeReadLine = 2;         // in: u8 line; out: 3 bytes, byte 2 non-zero while active
constexpr u32 kCodeReaderPowerOff = 10;
constexpr u32 kCodeReaderPowerOn = 11;
constexpr u32 kCodeSetValue = 16;        // in: u32 0..100
constexpr u32 kCodeReadValueA = 17;      // out: u32
constexpr u32 kCodeReadValueB = 18;      // out: u32
constexpr u32 kRegistrationBytes = 8;
constexpr u32 kRegistrationEventAt = 4;
constexpr u32 kHighestSetPoint = 100;

}  // namespace

int SimPmm::LineIndex(u8 line) {
  for (int i = 0; i < 5; ++i)
    if (kLines[i] == line) return i;
  return -1;
}

SimPmm::SimPmm(std::shared_ptr<BoardConditions> conditions, u32 testSetPoint)
    : SimDevice(true), conditions_(std::move(conditions)), testSetPoint_(testSetPoint) {}

void SimPmm::SetLineFailed(u8 line, bool failed) {
  std::lock_guard lock(mutex_);
  const int index = LineIndex(line);
  if (index < 0) return;
  // The snapshot has to come before the change. Failing a line that has already failed leaves both
  // snapshots equal, so no event is signalled.
  const auto before = ActiveLines();
  conditions_->Change([&](ConditionValues& v) { v.powerFailed[index] = failed; });
  SignalChanges(before);
}

// No line depends on the readings, so this needs neither a snapshot nor an event.
void SimPmm::SetReadings(u32 a, u32 b, u32 aTest) {
  conditions_->Change([&](ConditionValues& v) {
    v.readingA = a;
    v.readingB = b;
    v.readingATest = aTest;
  });
}

void SimPmm::SetReaderControlBroken(bool broken) {
  std::lock_guard lock(mutex_);
  const auto before = ActiveLines();
  readerControlBroken_ = broken;
  SignalChanges(before);
}

bool SimPmm::LineActive(u8 line) const {
  std::lock_guard lock(mutex_);
  return LineActiveLocked(line, conditions_->Get());
}

bool SimPmm::ReaderPower() const {
  std::lock_guard lock(mutex_);
  return readerPower_;
}

u32 SimPmm::SetPoint() const {
  std::lock_guard lock(mutex_);
  return setPoint_;
}

std::vector<std::string> SimPmm::Log() const {
  std::lock_guard lock(mutex_);
  return log_.Entries();
}

u32 SimPmm::Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  const u8* request = static_cast<const u8*>(in);
  switch (code) {
    case kCodeRegister: {
      if (!in || inSize < kRegistrationBytes) return kFail;
      const int index = LineIndex(request[0]);
      if (index < 0) return kFail;
      // A later registration for the same line replaces the earlier one. Id 0 silences the line,
      // because SignalChanges skips it.
      events_[index] = platform::LoadU32(request + kRegistrationEventAt);
      return 0;
    }
    case kCodeReadLine: {
      if (!in || inSize < 1 || LineIndex(request[0]) < 0 || !out || outSize < 3) return kFail;
      u8* reply = static_cast<u8*>(out);
      reply[0] = reply[1] = 0;
      reply[2] = LineActiveLocked(request[0], conditions_->Get()) ? 1 : 0;
      *returned = 3;
      return 0;
    }
    case kCodeReaderPowerOff:
    case kCodeReaderPowerOn: {
      const auto before = ActiveLines();
      readerPower_ = code == kCodeReaderPowerOn;
      log_.Push(readerPower_ ? "reader power on" : "reader power off");
      SignalChanges(before);
      return 0;
    }
    case kCodeSetValue: {
      if (!in || inSize < 4) return kFail;
      const u32 value = platform::LoadU32(request);
      // The limit itself is accepted; 101 is refused and leaves the old set-point and the log as
      // they were.
      if (value > kHighestSetPoint) return kFail;
      setPoint_ = value;
      log_.Push("set-point " + std::to_string(value));
      return 0;
    }
    case kCodeReadValueA:
    case kCodeReadValueB: {
      if (!out || outSize < 4) return kFail;
      const ConditionValues v = conditions_->Get();
      // Reading A depends on the set-point, B does not. With testSetPoint_ 40, a set-point of 40
      // serves readingATest and 41 serves readingA; the match is exact.
      const u32 value = code == kCodeReadValueB          ? v.readingB
                        : setPoint_ == testSetPoint_ ? v.readingATest
                                                     : v.readingA;
      platform::StoreU32(out, value);
      *returned = 4;
      return 0;
    }
    default:
      return platform::kErrorNotSupported;
  }
}

bool SimPmm::LineActiveLocked(u8 line, const ConditionValues& values) const {
  const int index = LineIndex(line);
  if (index < 0) return false;
  if (line == kLineReader && !readerPower_ && !readerControlBroken_) return true;
  return values.powerFailed[index];
}

std::array<bool, 5> SimPmm::ActiveLines() const {
  const ConditionValues v = conditions_->Get();
  std::array<bool, 5> active{};
  for (int i = 0; i < 5; ++i) active[i] = LineActiveLocked(kLines[i], v);
  return active;
}

// Signals both directions, failure and recovery. The caller takes `before` ahead of its change;
// taken afterwards, the two arrays would match and the event would be lost.
void SimPmm::SignalChanges(const std::array<bool, 5>& before) {
  const auto after = ActiveLines();
  for (int i = 0; i < 5; ++i)
    if (before[i] != after[i] && events_[i]) platform::SignalEventId(events_[i]);
}

}  // namespace board
