#pragma once
// Services for the access objects' tests that keep what they are given whole: the timers
// filed (with their counts) and the event records written, on a controller without the
// fake devices, at a tenth of the host's speed so that the link's waits hold on a loaded
// machine.
#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ChecksumFile.h"
#include "core/ControllerParts.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "core/EventRecord.h"
#include "tests/support/ControllerFakes.h"

namespace KeptServices {

// The timers and events the access objects file, kept whole.
struct Filed {
  std::vector<TimerRecord> TakeTimers() {
    std::lock_guard lock(mutex);
    return std::exchange(timers, {});
  }
  std::vector<EventRecord> TakeEvents() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  std::mutex mutex;
  std::vector<TimerRecord> timers;
  std::vector<u32> cancelled;
  std::vector<EventRecord> events;
};

class KeptTimers : public ITimerManager {
 public:
  explicit KeptTimers(Filed& filed) : filed_(filed) {}
  bool CreateSecondList(u8) override { return true; }
  bool StartClock(ClockEventCallback) override { return true; }
  bool AddTimer(TimerRecord* record) override {
    std::lock_guard lock(filed_.mutex);
    filed_.timers.push_back(*record);
    return true;
  }
  void CancelTimer(u32 key, u8 type) override {
    std::lock_guard lock(filed_.mutex);
    filed_.cancelled.push_back(key);
    (void)type;
  }
  void SetDstDates(u16, u16, u16, u16) override {}
  u32 GetRemaining(u32, u8) override { return 0; }

 private:
  Filed& filed_;
};

class KeptEvents : public IEventBuffer {
 public:
  explicit KeptEvents(Filed& filed) : filed_(filed) {}
  bool HasInitError() const override { return false; }
  i32 AddEvent(std::span<const u8, kRecordBytes> record) override {
    std::lock_guard lock(filed_.mutex);
    EventRecord event;
    std::copy(record.begin(), record.end(), event.bytes.begin());
    filed_.events.push_back(event);
    return 0;
  }
  bool ReadNext(std::span<u8, kRecordBytes>) override { return false; }
  void StepBack() override {}
  void Clear() override {}
  void DeleteFiles() override {}

 private:
  Filed& filed_;
};

inline FakeOptions Options() {
  FakeOptions options;
  options.devices = false;
  options.boardSpeed = 0.1;
  return options;
}

// The kept timers and events in place of the fakes.
inline void Install(ControllerParts& parts, Filed& filed) {
  parts.timerManager = [&filed](void*, TimerExpiryCallback, u32, u32) { return new KeptTimers(filed); };
  parts.eventBuffer = [&filed] { return new KeptEvents(filed); };
}

// A table file of id with this header and count copies of record, its sum good.
template <typename Record>
bool WriteTableFile(u16 id, TableFileHeader header, u32 count, const Record& record) {
  CChecksumFile file(CStringEx(TableFilePath(id)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  file.Write(&header, sizeof header);
  for (u32 n = 0; n < count; ++n) file.Write(&record, sizeof record);
  return file.Close();
}

}  // namespace KeptServices
