/*
 * Keeps copies of the RAM disk's tables, event store and requested files on the NAND disk and
 * brings them back at start-up. The constructor checks both volumes and, unless jumper JP2 is
 * fitted, restores the files before it resumes the thread. From then on savers only set marks, and
 * the thread's timed rounds do the copying under lock_, which nested calls take again. A NAND
 * error or a disable stops the copying while the marks stay; Shutdown alone copies past a disable,
 * for the card syncs and the event store.
 */
#include "core/NandDiskMirror.h"

#include <cstring>
#include <new>

#include "core/ChecksumFile.h"
#include "core/FileHelpers.h"
#include "core/FlashAccess.h"
#include "core/HoldLock.h"
#include "core/Jumpers.h"
#include "core/RamDiskBuffer.h"
#include "core/TableFiles.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

const CStringEx kRamDisk = u"\\RamDisk\\";
const CStringEx kNandDisk = u"\\NandDisk\\";
const CStringEx kNandMirror = u"\\NandDisk\\RamDisk\\";
const CStringEx kRamStore = u"\\RamDisk\\EventBuffer\\";
const CStringEx kNandStore = u"\\NandDisk\\RamDisk\\EventBuffer\\";
const CStringEx kStoreBase = u"RamDiskBuffer";
constexpr const char16_t* kStoreExtensions[] = {u".dat", u".old", u".pro"};  // .pro last: it commits the copy
constexpr u32 kCopyPiece = 65536;
constexpr u8 kMarkerRegisters = 3;
// The entry of failureLogged_ after the last slot, used for the requested file, which has no slot
// of its own.
constexpr size_t kRequestEntry = CNandDiskMirror::kSlots;

CStringEx Join(const CStringEx& folder, const CStringEx& name) { return CStringEx::Concat(folder, name); }

std::string Narrow(const CStringEx& text) { return platform::Utf16ToUtf8(text.View()); }

bool EndsWith(const CStringEx& name, std::u16string_view suffix) {
  // Without this test the unsigned subtraction below would wrap for a name shorter than the
  // suffix.
  if (name.GetLength() < i32(suffix.size())) return false;
  return CStringEx(name.View().substr(name.View().size() - suffix.size())).TransformedCopy() ==
         CStringEx(suffix).TransformedCopy();
}

// Every .DAT but CardSyncs.DAT ends with a checksum trailer.
bool IsChecksummedTable(const CStringEx& path) {
  // The backslash makes the exception match the whole file name: a file called OldCardSyncs.DAT
  // would still be checked for a trailer.
  return EndsWith(path, u".DAT") && !EndsWith(path, u"\\CardSyncs.DAT");
}

bool Exists(const CStringEx& path) { return platform::GetFileAttributes(path.View()) != platform::kInvalidAttributes; }

}  // namespace

CNandDiskMirror::CNandDiskMirror(IControllerFacts& controller, Timing timing)
    : CThreadBase(1, "NIL"), controller_(controller), timing_(timing) {
  compare_[0].resize(kCompareBytes);
  compare_[1].resize(kCompareBytes);
  nandError_ = platform::Event::Create(false, false, u"NANDDISK_ERROR");
  stop_ = platform::Event::Create(true, false);
  bool ok = nandError_.IsValid() && stop_.IsValid();
  // CheckVolumes stands first so that it runs, and sets the marker, even when an event could not
  // be created.
  ok = CheckVolumes() && ok;
  setupOk_ = ok;
  // The restore ends before the thread is resumed, so no round can copy a half-restored RAM disk
  // over the NAND copies.
  if (ok && !JumperJp2Fitted()) RestoreFromNand();
  if (ok && HasThread()) Resume();
}

CNandDiskMirror::~CNandDiskMirror() {
  // Taken once and remembered: a mirror whose volumes or events failed has nothing to write at the
  // end.
  const bool wasSetUp = setupOk_.exchange(false);
  if (stop_.IsValid()) stop_.Set();
  StopAndJoin();
  if (wasSetUp) {
    // The thread is joined by now, so this is the last round. It includes CardSyncs and forces the
    // event store, but both calls still copy nothing while disabled_ is set, as it is after
    // Shutdown.
    HoldLock hold(lock_);
    SyncChangedTables(true);
    SyncEventBuffer(true);
  }
  nandError_.Close();
  stop_.Close();
}

void CNandDiskMirror::Run() {
  running_ = true;
  controller_.RegisterWatchdogBit(kWatchdogBit);
  // The power-monitor client, made with the access objects, may disable the mirror at once.
  while (!StopRequested() && !controller_.AccessObjectsCreated()) {
    // The watchdog bit is already registered, so it must be reported during this wait as well.
    controller_.ReportAlive(kWatchdogBit);
    if (stop_.Wait(timing_.pollMs) == 0) break;
  }
  if (!StopRequested() && JumperJp2Fitted()) WipeMirror();
  const platform::Event events[2] = {stop_, nandError_};
  while (!StopRequested()) {
    // The index returned follows the array: 0 is the stop event, 1 the NAND error, and another
    // value means that loopMs ran out and a regular round is due.
    const u32 woken = platform::WaitForAny(events, 2, timing_.loopMs);
    if (StopRequested() || woken == 0) break;
    if (woken == 1) {
      if (!disabled_) OnNandError();
      continue;
    }
    controller_.ReportAlive(kWatchdogBit);
    // Counts timed rounds only. Starting from 0 with a delay of 3, the first two rounds copy
    // nothing and the third is the first to copy.
    if (startDelay_ < timing_.startDelay) ++startDelay_;
    if (startDelay_ < timing_.startDelay || disabled_) continue;
    HoldLock hold(lock_);
    // SyncEventBuffer reloads the countdown. With a period of 5, five rounds count down to 0 and
    // the sixth tries the store again.
    if (storeCountdown_ == 0) {
      SyncEventBuffer(false);
    } else {
      --storeCountdown_;
    }
    // The flag is cleared before the marks are read, so a table marked during the round raises it
    // again. A failed round puts it back itself.
    if (changesPending_.exchange(false) && !SyncChangedTables(false)) changesPending_ = true;
  }
  controller_.UnregisterWatchdogBit(kWatchdogBit);
  running_ = false;
}

void CNandDiskMirror::MarkTableDirty(u16 slot, u8 value) {
  if (slot >= kSlots) return;
  // The order matters: value, mark, then changesPending_. Were the flag raised first, the thread
  // could clear it, find no mark and leave the table waiting until something else raised the flag.
  values_[slot] = value;
  dirty_[slot] = 1;
  changesPending_ = true;
}

void CNandDiskMirror::RequestFileCopy(const std::u16string& name) {
  HoldLock hold(lock_);
  // There is room for one request. A second name is dropped, not queued, until the first has been
  // dealt with by SyncChangedTables.
  if (fileRequested_) {
    platform::DebugPrintf("CNandDiskMirror::RequestFileCopy %s dropped: %s still pending\r\n",
                          platform::Utf16ToUtf8(name).c_str(), Narrow(fileRequest_).c_str());
    return;
  }
  fileRequest_ = CStringEx(name);
  fileRequested_ = true;
  changesPending_ = true;
}

void CNandDiskMirror::Enable() {
  disabled_ = false;
  // Marks set while the mirror was disabled are still there; one of them is enough to make the
  // next round look at all slots.
  for (const auto& flag : dirty_) {
    if (flag.load()) changesPending_ = true;
  }
}

// With JP2 fitted the constructor restores nothing and Run calls this, so the old copies do not
// return at a later start without the jumper. The result is 1 even when the wipe was skipped.
u32 CNandDiskMirror::WipeMirror() {
  if (disabled_) {
    platform::DebugPrintf("CNandDiskMirror::WipeMirror skipped while disabled\r\n");
    return 1;
  }
  HoldLock hold(lock_);
  ::DeleteFiles(kNandMirror, u"*.*", false);
  ::DeleteFiles(u"\\NandDisk\\HTML\\Data\\", u"*.*", false);
  ::DeleteFiles(u"\\NandDisk\\HTML\\Users\\", u"*.*", false);
  return 1;
}

// The header goes first: without it the other two copies are never read.
void CNandDiskMirror::DeleteEventBufferCopies() {
  if (disabled_) {
    platform::DebugPrintf("CNandDiskMirror::DeleteEventBufferCopies skipped while disabled\r\n");
    return;
  }
  HoldLock hold(lock_);
  for (const char16_t* extension : {u".pro", u".dat", u".old"}) {
    const CStringEx path = Join(kNandStore, CStringEx::Concat(kStoreBase, extension));
    if (Exists(path)) platform::DeleteFile(path.View());
  }
}

// Returns 0 only when disabled; 1 does not tell whether a file existed or its deletion worked.
u32 CNandDiskMirror::DeleteImageFiles() {
  if (disabled_) {
    platform::DebugPrintf("CNandDiskMirror::DeleteImageFiles skipped while disabled\r\n");
    return 0;
  }
  HoldLock hold(lock_);
  for (const char16_t* name : {u"Application.LZM", u"Image.LZM"}) {
    const CStringEx path = Join(kNandMirror, name);
    if (Exists(path)) platform::DeleteFile(path.View());
  }
  return 1;
}

// The last copy before the power goes: the power client has usually disabled the mirror on
// the mains loss already, and this copy is what the disable was keeping these files for.
void CNandDiskMirror::Shutdown() {
  HoldLock hold(lock_);
  // Lets CopyIfChanged and SyncEventBuffer work although disabled_ may be set. It is raised and
  // dropped under lock_, so copies made by other threads cannot slip through with it.
  powerDownCopy_ = true;
  if (dirty_[kCardSyncsSlot].exchange(0)) {
    if (CopySlot(kCardSyncsSlot) == CopyResult::kFailed) dirty_[kCardSyncsSlot] = 1;
  }
  SyncEventBuffer(true);
  powerDownCopy_ = false;
  disabled_ = true;
}

bool CNandDiskMirror::SyncChangedTables(bool withCardSyncs) {
  HoldLock hold(lock_);
  if (disabled_) return false;
  // The index is taken as it is before the tables' marks: every table it names present was
  // saved, and marked, before it was written, so the NAND index never names a table whose
  // file is not copied yet. A newer index marks itself again and goes in the next round.
  const bool indexMarked = dirty_[kIndexSlot].exchange(0) != 0;
  std::vector<u8> index;
  // Read before any table is copied, and kept in memory: the version written at the end is the one
  // that matches the marks taken below, even if the file changes meanwhile.
  const bool indexRead = indexMarked && ReadIndex(Join(kRamDisk, SlotFileName(kIndexSlot)), &index);
  bool allCopied = true;
  for (u16 slot = 1; slot < kSlots; ++slot) {
    // The mark stays set, without counting as a failure, until Shutdown or the destructor copies
    // the file.
    if (slot == kCardSyncsSlot && !withCardSyncs) continue;
    // Taken before the copy: a table saved again meanwhile is marked again and copied next time.
    if (!dirty_[slot].exchange(0)) continue;
    // The mark and the value are dropped and allCopied stays true, so this slot neither causes
    // retries nor holds back the index.
    if (slot == kFirmwareSlot) {
      platform::DebugPrintf("CNandDiskMirror: firmware file of module kind %u not named, skipped\r\n",
                            unsigned(values_[slot].exchange(0)));
      continue;
    }
    const CopyResult result = CopySlot(slot);
    // Only these two results are worth a retry. A missing or damaged source stays unmarked until
    // the table is saved again, since copying it once more would give the same result.
    if (result == CopyResult::kFailed || result == CopyResult::kDisabled) {
      dirty_[slot] = 1;
      allCopied = false;
    }
  }
  // The index is written only after every marked table went through. If slots 4 and 7 are marked
  // and 7 fails, 4 is copied, 7 and the index are marked again, and the NAND keeps its old index.
  // An index that could not be read loses its mark, unless a newer save has set it again.
  if (indexMarked && allCopied && indexRead) {
    if (!WriteIndex(index)) {
      dirty_[kIndexSlot] = 1;
      allCopied = false;
    }
  } else if (indexMarked && !allCopied) {
    dirty_[kIndexSlot] = 1;
  } else if (dirty_[kIndexSlot]) {
    allCopied = false;
  }
  if (fileRequested_) {
    const CopyResult result = CopyIfChanged(Join(kRamDisk, fileRequest_), Join(kNandMirror, fileRequest_));
    if (result == CopyResult::kFailed || result == CopyResult::kDisabled) {
      if (!failureLogged_[kRequestEntry]) {
        platform::DebugPrintf("CNandDiskMirror: copy of %s failed, retried\r\n", Narrow(fileRequest_).c_str());
        failureLogged_[kRequestEntry] = true;
      }
      allCopied = false;
    } else {
      // Also reached when the source is missing or damaged: the request is then given up, which
      // makes room for the next one.
      fileRequested_ = false;
      failureLogged_[kRequestEntry] = false;
    }
  }
  return allCopied;
}

// The index's data, when its file passes its sum; a missing or damaged index is not copied.
bool CNandDiskMirror::ReadIndex(const CStringEx& path, std::vector<u8>* data) {
  CChecksumFile file(path, CChecksumFile::kModeRead, false);
  if (!file.IsOpen()) {
    // A missing file is passed over silently; only one that exists but does not open is logged.
    if (Exists(path)) platform::DebugPrintf("CNandDiskMirror: %s fails its checksum, not copied\r\n", Narrow(path).c_str());
    return false;
  }
  data->resize(file.GetDataLength());
  return file.Read(data->data(), u32(data->size())) == data->size();
}

// The NAND index replaced by data, unless it holds the same already.
bool CNandDiskMirror::WriteIndex(const std::vector<u8>& data) {
  const CStringEx to = Join(kNandMirror, SlotFileName(kIndexSlot));
  std::vector<u8> current;
  // Equal contents are left alone, which spares the flash a write.
  if (ReadIndex(to, &current) && current == data) return true;
  const u32 attributes = platform::GetFileAttributes(to.View());
  if (attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeReadOnly))
    platform::SetFileAttributes(to.View(), attributes & ~platform::kAttributeReadOnly);
  CChecksumFile file(to, CChecksumFile::kModeCreate, false);
  const bool written = file.IsOpen() && file.Write(data.data(), u32(data.size())) == data.size();
  // Close stands first so that it runs even after a failed write; the index counts as replaced
  // only when both succeeded.
  if (file.Close() && written) {
    failureLogged_[kIndexSlot] = false;
    return true;
  }
  NoteCopyFailure(kIndexSlot, SlotFileName(kIndexSlot));
  return false;
}

bool CNandDiskMirror::SyncEventBuffer(bool force) {
  HoldLock hold(lock_);
  bool copied = false;
  const u32 status = controller_.StatusWord();
  // Unforced, the copy needs the host-offline bit together with at least one battery bit.
  const bool wanted = force || ((status & kStatusHostOffline) &&
                                (status & kStatusBatteryMask));
  CRamDiskBuffer* store = wanted ? controller_.EventStore() : nullptr;
  // Force overrides the status and the store's mirror flag, but not a disable; only powerDownCopy_
  // does that.
  if (store && (force || store->MirrorFlag()) && (!disabled_ || powerDownCopy_)) copied = CopyEventStore(*store);
  // Reloaded whatever happened, so a failed or unwanted copy waits a full period before the next
  // try.
  storeCountdown_ = timing_.storePeriod;
  return copied;
}

void CNandDiskMirror::OnNandError() {
  disabled_ = true;
  platform::DebugPrintf("CNandDiskMirror: NAND disk failure\r\n");
  // Written before the reset is posted: if the disk is missing after the restart, CheckVolumes
  // finds this marker and does not restart again.
  SetMcuMarker(kMarkerNok);
  HalNandFailure();
  controller_.PostControllerMessage(kMsgReset, kResetSoftByController, 0, 0);
}

u8 CNandDiskMirror::SetMcuMarker(u8 marker) {
  const i32 old = ReadMcuMarker();
  WriteMcuMarker(marker);
  // An unreadable marker comes back as kMarkerNone; a caller that must tell the two apart uses
  // ReadMcuMarker, as CheckVolumes does.
  return old < 0 ? kMarkerNone : u8(old);
}

CNandDiskMirror::CopyResult CNandDiskMirror::CopyIfChanged(const CStringEx& from, const CStringEx& to) {
  HoldLock hold(lock_);
  if (disabled_ && !powerDownCopy_) return CopyResult::kDisabled;
  if (!Exists(from)) return CopyResult::kNoSource;
  // A table that fails its sum must not replace the NAND copy, which may be the last good one.
  if (IsChecksummedTable(from)) {
    CChecksumFile check(from, CChecksumFile::kModeRead, false);
    if (!check.IsOpen()) {
      platform::DebugPrintf("CNandDiskMirror: %s fails its checksum, not copied\r\n", Narrow(from).c_str());
      return CopyResult::kBadSource;
    }
  }
  const u32 attributes = platform::GetFileAttributes(to.View());
  if (attributes != platform::kInvalidAttributes) {
    // A read-only target would refuse the overwrite. The attribute is cleared before the
    // comparison and stays cleared even when the files turn out equal.
    if (attributes & platform::kAttributeReadOnly)
      platform::SetFileAttributes(to.View(), attributes & ~platform::kAttributeReadOnly);
    if (!FilesDiffer(from, to)) return CopyResult::kSame;
  }
  return platform::CopyFile(from.View(), to.View(), false) ? CopyResult::kCopied : CopyResult::kFailed;
}

// An open, size or read error counts as a difference, so doubt costs at most one extra copy. The
// lock also guards the two compare_ buffers, which all calls share.
bool CNandDiskMirror::FilesDiffer(const CStringEx& first, const CStringEx& second) {
  HoldLock hold(lock_);
  platform::File a, b;
  u64 sizeA = 0, sizeB = 0;
  if (!a.Open(first.View(), platform::FileAccess::Read, platform::FileOpen::OpenExisting) ||
      !b.Open(second.View(), platform::FileAccess::Read, platform::FileOpen::OpenExisting) || !a.GetSize(&sizeA) ||
      !b.GetSize(&sizeB))
    return true;
  if (sizeA != sizeB) return true;
  for (u64 at = 0; at < sizeA;) {
    u32 gotA = 0, gotB = 0;
    // A read of 0 bytes before sizeA is reached ends the loop, which would otherwise never
    // advance.
    if (!a.Read(compare_[0].data(), kCompareBytes, &gotA) || !b.Read(compare_[1].data(), kCompareBytes, &gotB) ||
        gotA != gotB || gotA == 0)
      return true;
    if (std::memcmp(compare_[0].data(), compare_[1].data(), gotA) != 0) return true;
    at += gotA;
  }
  return false;
}

CStringEx CNandDiskMirror::SlotFileName(u16 slot) { return CStringEx(TableFileName(slot)); }

bool CNandDiskMirror::CheckVolumes() {
  // With a limit of 1000 ms and a poll of 100 ms this sleeps at most ten times; the test after the
  // loop decides, whichever way it ended.
  for (u32 waited = 0; !(DirectoryExists(kRamDisk) && DirectoryExists(kNandDisk)); waited += timing_.pollMs) {
    if (waited >= timing_.volumeWaitMs) break;
    platform::Sleep(timing_.pollMs);
  }
  bool ok = DirectoryExists(kRamDisk) && DirectoryExists(kNandDisk);
  if (ok) {
    CFlashAccess::NotifyDisksReady();
    CreatePath(kNandMirror);
    CreatePath(kNandStore);
    ok = DirectoryExists(kNandMirror) && DirectoryExists(kNandStore);
  }
  if (ok) {
    // Replaces a NOK left by an earlier failure, so that a later one may restart the controller
    // again.
    SetMcuMarker(kMarkerOk);
    return true;
  }
  // Read before it is overwritten, because the old value decides about the restart. A first
  // failure finds OK, writes NOK and posts a reset; if the disk is still missing afterwards, NOK
  // is found and the start goes on without the mirror.
  const i32 old = ReadMcuMarker();
  WriteMcuMarker(kMarkerNok);
  platform::DebugPrintf("CNandDiskMirror: NAND disk not found\r\n");
  if (old == kMarkerNok) return false;
  HalNandFailure();
  // Without a readable marker a restart could not tell that it already happened.
  if (old < 0) {
    platform::DebugPrintf("CNandDiskMirror: marker unreadable, no restart\r\n");
  } else {
    controller_.PostControllerMessage(kMsgReset, kResetSoftByController, 0, 0);
  }
  return false;
}

void CNandDiskMirror::RestoreFromNand() {
  RestoreMatching(u"*.DAT");
  CreatePath(kRamStore);
  // The same order as in the copy to NAND, so .pro reaches the RAM disk after the files it belongs
  // to.
  for (const char16_t* extension : kStoreExtensions) {
    const CStringEx name = CStringEx::Concat(kStoreBase, extension);
    const CStringEx from = Join(kNandStore, name);
    if (Exists(from)) RestoreFile(from, Join(kRamStore, name), name);
  }
  RestoreMatching(u"*.LZM");
  RestoreMatching(u"*.MFW");
  RestoreMatching(u"*.dll");
}

void CNandDiskMirror::RestoreMatching(const char16_t* pattern) {
  platform::FileSearch search;
  platform::FindData found;
  for (bool more = search.First(Join(kNandMirror, pattern).View(), &found); more; more = search.Next(&found)) {
    if (found.attributes & platform::kAttributeDirectory) continue;
    const CStringEx name(found.name);
    // The result is not used: a file that fails all its tries does not keep the others from being
    // restored.
    RestoreFile(Join(kNandMirror, name), Join(kRamDisk, name), name);
  }
}

// A copy that fails is tried again: one passing failure must not cost the configuration,
// which the start-up would otherwise replace by the factory state over the good NAND copies.
bool CNandDiskMirror::RestoreFile(const CStringEx& from, const CStringEx& to, const CStringEx& name) {
  for (u32 attempt = 1; attempt <= kRestoreTries; ++attempt) {
    if (platform::CopyFile(from.View(), to.View(), false)) return true;
    platform::DebugPrintf("CNandDiskMirror: %s not restored (try %u of %u)\r\n", Narrow(name).c_str(),
                          unsigned(attempt), unsigned(kRestoreTries));
  }
  return false;
}

bool CNandDiskMirror::JumperJp2Fitted() { return (FittedJumpers() & kJumperJp2Fitted) != 0; }

// Gives -1 when a register cannot be read, and kMarkerNone when all three were read but spell
// neither text.
i32 CNandDiskMirror::ReadMcuMarker() {
  u8 marker[kMarkerRegisters] = {};
  for (u8 reg = 0; reg < kMarkerRegisters; ++reg) {
    if (!controller_.AccessMcuRegister(reg, false, &marker[reg])) return -1;
  }
  if (std::memcmp(marker, "NOK", 3) == 0) return kMarkerNok;
  if (std::memcmp(marker, "OK!", 3) == 0) return kMarkerOk;
  return kMarkerNone;
}

bool CNandDiskMirror::WriteMcuMarker(u8 marker) {
  const char* text = marker == kMarkerOk ? "OK!" : marker == kMarkerNok ? "NOK" : "\0\0\0";
  for (u8 reg = 0; reg < kMarkerRegisters; ++reg) {
    u8 value = u8(text[reg]);
    // A failure part-way leaves a mixture: NOK written over OK! and stopped at the third register
    // reads NO!, which ReadMcuMarker takes as kMarkerNone.
    if (!controller_.AccessMcuRegister(reg, true, &value)) return false;
  }
  return true;
}

// Under the store lock only the header is written and the bytes go into the temporaries;
// the commits (fsync, rename, folder fsync), .pro last, follow once appends may go on.
bool CNandDiskMirror::CopyEventStore(CRamDiskBuffer& store) {
  constexpr size_t kFiles = std::size(kStoreExtensions);
  platform::File copies[kFiles];
  bool present[kFiles] = {};
  // Allocated before the store is locked, to keep the time in which appends must wait short.
  std::vector<u8> piece(kCopyPiece);
  bool ok = true;
  store.Lock();
  // On failure the mirror flag has not been taken yet, so the store still counts as due for a
  // copy.
  if (!store.Flush()) {
    store.Unlock();
    platform::DebugPrintf("CNandDiskMirror: event store header not written, copy put off\r\n");
    return false;
  }
  for (size_t i = 0; i < kFiles && ok; ++i) {
    const CStringEx name = CStringEx::Concat(kStoreBase, kStoreExtensions[i]);
    platform::File source;
    if (!source.Open(Join(kRamStore, name).View(), platform::FileAccess::Read, platform::FileOpen::OpenExisting))
      continue;  // no ".old"
    present[i] = true;
    ok = copies[i].Open(Join(kNandStore, name).View(), platform::FileAccess::Write, platform::FileOpen::Replace);
    while (ok) {
      u32 got = 0;
      ok = source.Read(piece.data(), kCopyPiece, &got);
      // Reading 0 bytes without an error is the end of the file; ok stays true and the next file
      // follows.
      if (!ok || got == 0) break;
      ok = copies[i].Write(piece.data(), got);
    }
  }
  // Taken while the store is still locked: an append after the unlock sets it anew, whereas
  // clearing it later would lose that change.
  if (ok) store.TakeMirrorFlag();
  store.Unlock();
  // Closes in array order and stops at the first failure, so .pro is not committed when .dat or
  // .old could not be.
  for (size_t i = 0; i < kFiles && ok; ++i) {
    if (present[i]) ok = copies[i].Close();
  }
  if (!ok) {
    for (auto& copy : copies) copy.Discard();
    // The flag was already taken if only a commit failed; setting it again makes the next unforced
    // round try once more.
    store.SetMirrorFlag();
    platform::DebugPrintf("CNandDiskMirror: event store copy failed, retried\r\n");
  }
  return ok;
}

CNandDiskMirror::CopyResult CNandDiskMirror::CopySlot(u16 slot) {
  const CStringEx name = SlotFileName(slot);
  const CopyResult result = CopyIfChanged(Join(kRamDisk, name), Join(kNandMirror, name));
  if (result == CopyResult::kFailed) {
    NoteCopyFailure(slot, name);
  } else {
    // Any result but kFailed ends the silence, so the next failure of this slot is logged again.
    failureLogged_[slot] = false;
  }
  return result;
}

// One line per file until its copy succeeds.
void CNandDiskMirror::NoteCopyFailure(u16 slot, const CStringEx& name) {
  if (failureLogged_[slot]) return;
  failureLogged_[slot] = true;
  platform::DebugPrintf("CNandDiskMirror: copy of %s failed, retried\r\n", Narrow(name).c_str());
}
