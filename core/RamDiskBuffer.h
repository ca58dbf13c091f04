#pragma once
// The persistent event store: a file-backed ring of 26-byte records on the RAM disk, with an
// overflow file for the oldest records once the ring has filled, and a flusher thread that
// writes the header. The store knows nothing of a record but its trailing checksum.
// Files: base + ".pro" (header), ".dat" (ring), ".old" (overflow), opened shared so that the
// NAND mirror can copy them while it holds the store lock.
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <thread>

#include "core/CountedCriticalSection.h"
#include "core/EventRecord.h"
#include "core/StringEx.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Types.h"

class CRamDiskBuffer {
 public:
  static constexpr u32 kRecordBytes = EventRecord::kBytes;
  static constexpr u32 kTickMs = 500;

  // The header file: six little-endian i32.
  struct Header {
    static constexpr u32 kBytes = 24;
    static constexpr u32 kOldPositionOffset = 0;
    static constexpr u32 kHeadOffset = 4;
    static constexpr u32 kTailOffset = 8;
    static constexpr u32 kCountOffset = 12;
    static constexpr u32 kStateOffset = 16;
    static constexpr u32 kChecksumOffset = 20;

    i32 oldPosition = -1;  // records of ".old" already removed; -1: ".old" holds nothing to read
    i32 head = 0;          // ring slot of the oldest ring record
    i32 tail = 0;          // ring slot of the next record
    i32 count = 0;         // records held, ".old" and ring together
    i32 state = 0;         // kState*

    std::array<u8, kBytes> Encode() const;
    // false when the stored checksum does not match.
    static bool Decode(std::span<const u8, kBytes> bytes, Header* header);
  };

  static constexpr i32 kStateNormal = 0;
  static constexpr i32 kStateWarning = 2;
  static constexpr i32 kStateOverflow = 4;
  static constexpr i32 kStateOverflowFailed = 8;

  // Append results.
  static constexpr i32 kAppended = 0;
  static constexpr i32 kWarningPassed = 1;
  static constexpr i32 kAboveWarning = 2;
  static constexpr i32 kOverflowWritten = 3;
  static constexpr i32 kOverwritten = 4;
  static constexpr i32 kNotAppended = 5;
  static constexpr i32 kAppendNotOpen = 6;

  // Read results.
  static constexpr i32 kReadOk = 0;
  static constexpr i32 kNoRecord = 1;
  static constexpr i32 kBadChecksum = 2;
  static constexpr i32 kReadNotOpen = 4;
  static constexpr i32 kBadArgument = 5;

  // Init statuses.
  static constexpr i32 kInitBadArgument = 1;
  static constexpr i32 kInitNoLock = 3;
  static constexpr i32 kInitNoFlusher = 4;
  static constexpr i32 kInitNoFolder = 6;
  static constexpr i32 kInitCreated = 7;
  static constexpr i32 kInitHeaderNotCreated = 8;
  static constexpr i32 kInitOpened = 9;
  static constexpr i32 kInitRebuilt = 10;
  static constexpr i32 kInitRingNotWritable = 12;
  static constexpr i32 kInitRingNotReadable = 13;
  static constexpr i32 kInitDamaged = 16;

  // Records checked at the start of ".old" and of the ring when the store opens.
  static constexpr i32 kRecordsCheckedAtOpen = 20;

  // baseName empty: "RamDiskBuffer". tickMs: the flusher's tick (tests pass shorter ones).
  CRamDiskBuffer(i32 capacity, i32 warningPercent, i32 overflowCount, const CStringEx& folder,
                 const CStringEx& baseName = {}, u32 tickMs = kTickMs);
  // Stops the flusher, then writes the header and closes the files.
  ~CRamDiskBuffer();
  CRamDiskBuffer(const CRamDiskBuffer&) = delete;
  CRamDiskBuffer& operator=(const CRamDiskBuffer&) = delete;

  bool IsOpen() const { return open_.load(); }
  i32 GetInitStatus() const { return initStatus_; }
  i32 GetCount() const { return count_.load(); }

  // Any thread. Fills the record's checksum bytes.
  i32 Append(std::span<u8, kRecordBytes> record);
  // n counted from the oldest record.
  i32 Read(i32 n, u8* buffer);
  // The acknowledgement of the n oldest records; nothing when n is negative or above the count.
  void RemoveOldest(i32 n);
  // Resets the header (force: always; otherwise only when an index is above 10) and writes it at once.
  void Clear(bool force);
  // on: the controller is offline from its host (records read back carry the offline flag
  // and the header is written more often).
  void SetOfflineMode(bool on);
  // Writes the header and flushes the files; false when the header could not be written.
  bool Flush();

  // The NAND mirror holds the store lock while it copies the files. Inner lock: nothing
  // that takes the work lock may run while it is held.
  void Lock();
  void Unlock();
  // Set by every header write; the mirror takes it under the store lock before it copies.
  bool MirrorFlag() const { return mirrorFlag_.load(); }
  bool TakeMirrorFlag() { return mirrorFlag_.exchange(false); }
  void SetMirrorFlag() { mirrorFlag_ = true; }

  // Closes the files without writing the header and deletes every file of the folder.
  void DeleteFiles();

  const CStringEx& Folder() const { return folder_; }
  const CStringEx& BaseName() const { return baseName_; }
  // The in-memory header (a copy taken under the lock).
  Header GetHeader();

 private:
  struct Policy {
    i32 period;     // ticks between header writes
    i32 threshold;  // records changed that write it sooner
  };
  static constexpr Policy kNormalPolicy{20, 100};
  static constexpr Policy kFastPolicy{10, 15};

  i32 OpenFiles();
  i32 OpenHeader();
  bool HeaderFits() const;
  void DropMissingRingRecords(u64 size);
  bool CheckFirstRecords();
  void CloseFiles();
  bool StartFlusher();
  void StopFlusher();
  void FlusherLoop();

  // Called with the lock held.
  i32 OverflowStep();
  bool WriteOverflowFile(std::span<const u8> bytes);
  bool ReadSlot(platform::File& file, i32 slot, u8* buffer);
  bool WriteRingSlot(i32 slot, const u8* record);
  bool WriteHeader();
  bool FlushLocked();
  void ResetHeader();
  i32 OldRecordsLeft() const;
  i32 RingBase() const;
  void RemoveFromRing(i32 m);
  void NoteChange(bool restartCountdown);
  void Wake();
  bool Reopen(platform::File& file, const CStringEx& path, platform::FileAccess access);
  void Publish() { count_ = header_.count; }

  std::atomic<bool> mirrorFlag_{false};
  std::unique_ptr<CCountedCriticalSection> lock_;
  std::atomic<bool> open_{false};
  i32 capacity_;
  std::atomic<bool> offlineMode_{false};
  i32 warningPercent_;
  i32 overflowCount_;
  CStringEx folder_;
  CStringEx baseName_;
  CStringEx headerPath_;
  CStringEx ringPath_;
  CStringEx oldPath_;
  i32 readerSnapshot_ = -1;
  i32 overwrittenSinceSnapshot_ = 0;
  platform::File oldFile_;
  platform::File ringReader_;
  platform::File ringWriter_;
  platform::File headerFile_;
  Header header_;
  std::atomic<i32> count_{0};  // header_.count, readable without the lock

  std::thread flusher_;
  platform::Event wake_;
  std::atomic<bool> stopFlusher_{false};
  u32 tickMs_;

  Policy policy_ = kNormalPolicy;
  i32 countdown_ = kNormalPolicy.period;
  i32 countAtLastFlush_ = 0;
  bool dirty_ = false;
  u64 overwrittenTotal_ = 0;  // full-ring overwrites, reported once per 1,000

  i32 initStatus_ = 0;
};
