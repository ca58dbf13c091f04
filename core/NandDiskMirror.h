#pragma once
// Keeps a copy of the RAM disk's tables, images and event store on the NAND disk
// (\NandDisk\RamDisk\), brings it back when the program starts, and watches the system's
// NAND failure signal. Every copy replaces its destination in one step; the table index goes
// last, so that a NAND copy of the index never names a table that was not copied.
// Lock order: the mirror lock, then the event-store lock; both are inner locks.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/ControllerFacts.h"
#include "core/ControllerParts.h"
#include "core/CountedCriticalSection.h"
#include "core/StringEx.h"
#include "core/ThreadBase.h"
#include "platform/Event.h"
#include "platform/Types.h"

class CRamDiskBuffer;

// Board milliseconds and loop turns of the mirror's waits; tests pass shorter ones.
struct NandDiskMirrorTiming {
  u32 volumeWaitMs = 5000;
  u32 pollMs = 10;
  u32 loopMs = 1000;
  u32 startDelay = 30;  // loop turns before the first copy
  u8 storePeriod = 30;  // loop turns between checks of the event store
};

class CNandDiskMirror : public CThreadBase, public INandDiskMirror {
 public:
  static constexpr u32 kWatchdogBit = 0x40;
  static constexpr u16 kSlots = 34;
  static constexpr u16 kIndexSlot = 0;
  static constexpr u16 kCardSyncsSlot = 22;
  static constexpr u16 kFirmwareSlot = 28;
  static constexpr u32 kCompareBytes = 1024;
  static constexpr u32 kRestoreTries = 3;  // each restore copy at start-up

  // SetMcuMarker's markers.
  static constexpr u8 kMarkerNone = 0;
  static constexpr u8 kMarkerOk = 1;
  static constexpr u8 kMarkerNok = 2;

  using Timing = NandDiskMirrorTiming;

  enum class CopyResult { kCopied, kSame, kNoSource, kBadSource, kFailed, kDisabled };

  // Checks the volumes, restores the RAM disk (unless jumper JP2 is fitted) and starts the
  // thread; IsStarted tells whether the NAND disk can be used.
  explicit CNandDiskMirror(IControllerFacts& controller, Timing timing = {});
  // Stops the thread, then makes the final copy (tables with CardSyncs.DAT, and the store).
  ~CNandDiskMirror() override;

  bool IsStarted() const override { return setupOk_.load(); }
  void Run() override;

  void MarkTableDirty(u16 slot, u8 value) override;
  void RequestFileCopy(const std::u16string& name);
  void Disable() override { disabled_ = true; }
  void Enable() override;
  bool IsDisabled() const { return disabled_.load(); }
  u32 WipeMirror() override;
  void DeleteEventBufferCopies() override;
  u32 DeleteImageFiles();
  void Shutdown() override;

  // The round of the thread: every marked slot (slot 22 only with CardSyncs), the index
  // last, then the pending file request. false when a copy failed: its mark stays.
  bool SyncChangedTables(bool withCardSyncs);
  // The store's files, its header written just before; force: whatever the status word.
  bool SyncEventBuffer(bool force);
  void OnNandError();
  // Writes marker (kMarker*) and returns the old one: kMarkerNok, kMarkerOk or kMarkerNone.
  u8 SetMcuMarker(u8 marker);
  CopyResult CopyIfChanged(const CStringEx& from, const CStringEx& to);
  // Raw bytes: length, then content in pieces of kCompareBytes. A file that cannot be read differs.
  bool FilesDiffer(const CStringEx& first, const CStringEx& second);

  // The file of a table slot; empty for the firmware slot, whose name the module bus gives.
  static CStringEx SlotFileName(u16 slot);
  bool IsTableDirty(u16 slot) const { return slot < kSlots && dirty_[slot].load() != 0; }
  bool ChangesPending() const { return changesPending_.load(); }

 private:
  bool CheckVolumes();
  void RestoreFromNand();
  void RestoreMatching(const char16_t* pattern);
  bool RestoreFile(const CStringEx& from, const CStringEx& to, const CStringEx& name);
  static bool JumperJp2Fitted();
  // -1 when the microcontroller cannot be reached.
  i32 ReadMcuMarker();
  bool WriteMcuMarker(u8 marker);
  bool ReadIndex(const CStringEx& path, std::vector<u8>* data);
  bool WriteIndex(const std::vector<u8>& data);
  bool CopyEventStore(CRamDiskBuffer& store);
  CopyResult CopySlot(u16 slot);
  void NoteCopyFailure(u16 slot, const CStringEx& name);

  IControllerFacts& controller_;
  Timing timing_;
  std::atomic<bool> setupOk_{false};
  std::array<std::atomic<u8>, kSlots> dirty_{};
  std::array<std::atomic<u8>, kSlots> values_{};
  std::array<bool, kSlots + 1> failureLogged_{};  // under lock_; the last entry is the file request
  std::atomic<bool> changesPending_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> disabled_{false};
  bool powerDownCopy_ = false;  // under lock_: the power-down copy runs while disabled
  platform::Event nandError_;
  platform::Event stop_;
  std::vector<u8> compare_[2];
  u8 storeCountdown_ = 0;  // under lock_
  u32 startDelay_ = 0;     // mirror thread
  bool fileRequested_ = false;  // under lock_
  CStringEx fileRequest_;       // under lock_
  // Serialises the thread's rounds, the power-down copy and the final copy.
  CCountedCriticalSection lock_{LockRank::kNandMirror, "NAND mirror"};
};
