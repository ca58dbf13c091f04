#pragma once
// The controller's event log: every subsystem adds its 26-byte records here, one reader at a
// time (the host link, or the web side) reads them with a cursor and acknowledges what it
// has sent, which removes them. The records are held by the persistent event store.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "core/ControllerFacts.h"
#include "core/ControllerParts.h"
#include "core/EventRecord.h"
#include "core/RamDiskBuffer.h"
#include "core/StringEx.h"
#include "platform/Types.h"

class CEventBuffer : public IEventBuffer {
 public:
  static constexpr i32 kCapacity = 60000;
  static constexpr i32 kWarningPercent = 70;
  static constexpr i32 kOverflowCount = 50;
  // Bad records a reader may meet before reaching the end; one more recovers the store.
  static constexpr u32 kBadRecordLimit = 22;
  // The cursor is a signed 16-bit count: reading stops here until the next acknowledgement.
  static constexpr i32 kCursorLimit = 32767;

  // The store of kCapacity records in folder (default \RamDisk\EventBuffer\); tickMs is the
  // store's flusher tick. Without a store that opened the buffer stays uninitialised.
  explicit CEventBuffer(IControllerFacts& controller, const CStringEx& folder = u"\\RamDisk\\EventBuffer\\",
                        u32 tickMs = CRamDiskBuffer::kTickMs, i32 capacity = kCapacity);
  ~CEventBuffer() override;

  // True without a store, or when the store neither was created, opened nor rebuilt.
  bool HasInitError() const override;
  i32 AddEvent(std::span<const u8, kRecordBytes> record) override;
  i32 GetCount() const;
  bool HasUnread() const;
  bool ReadNext(std::span<u8, kRecordBytes> buffer) override;
  void StepBack() override;
  void ResetCursor();
  void Acknowledge();
  void Clear() override;
  void DeleteFiles() override;
  void SetOfflineMode(bool on);

  // Whether the first 7 bytes differ from the last time stamp's; nothing is kept, so that a
  // time message that finds no room is still due in the next answer.
  bool IsNewTime(std::span<const u8, EventRecord::kTimeStampBytes> stamp) const;
  // 0 when the first 7 bytes equal the last time stamp's; otherwise keeps all 8 and gives 1.
  // Called once the time message carrying the stamp is placed in an answer.
  i32 UpdateLastTime(std::span<const u8, EventRecord::kTimeStampBytes> stamp);
  // The host did not get the answer that carried the last time stamp: the next one sends it again.
  void ForgetLastTime();
  // The overflow marker of the controller (class 2, code 8) with the current time stamp.
  void MakeOverflowRecord(std::span<u8, kRecordBytes> buffer);

  CRamDiskBuffer* Store() const { return initialised_ ? store_.get() : nullptr; }
  i32 Cursor() const { return cursor_.load(); }
  u32 BadRecordCount() const { return badRecords_.load(); }

 private:
  void RecoverStore(u32 badRecords);

  IControllerFacts& controller_;
  bool initialised_ = false;
  std::atomic<i16> cursor_{0};
  mutable std::mutex lastTimeMutex_;
  std::array<u8, EventRecord::kTimeStampBytes> lastTime_{};
  std::atomic<u32> badRecords_{0};
  CStringEx folder_;
  std::unique_ptr<CRamDiskBuffer> store_;
};

// The board's local time as bytes 0 to 7 of an event record.
void GetEventTimeStamp(std::span<u8, EventRecord::kTimeStampBytes> buffer);
