/*
 * Keeps event records in a ring file of fixed size and moves the oldest ones to an overflow file
 * when the ring fills. Append, Read and RemoveOldest work on an in-memory header under the store
 * lock; a flusher thread writes that header to its file when a countdown ends or enough records
 * have changed. Reading removes nothing: a reader takes records by number from the oldest, then
 * acknowledges them with RemoveOldest. Opening checks the header, the files and the first records,
 * and starts an empty store again when they do not fit together.
 */
#include "core/RamDiskBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/ControllerEvents.h"
#include "core/FileHelpers.h"
#include "core/HoldLock.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "platform/Thread.h"

namespace {

// RemoveOldest and Clear let an empty or unforced store keep its indexes while head and tail are
// both at most this; above it they go back to slot 0.
constexpr i32 kResetIndexLimit = 10;
constexpr u64 kOverwriteReportEvery = 1000;

// Each byte counts as a signed value, so 0xFF subtracts 1. A reset header has four 0xFF bytes
// (oldPosition -1) and zeros after them, which gives the sum 0xFFFFFFFC.
u32 SignedSum(const u8* bytes, u32 size) {
  u32 sum = 0;
  for (u32 i = 0; i < size; ++i) sum += u32(i32(i8(bytes[i])));
  return sum;
}

}  // namespace

std::array<u8, CRamDiskBuffer::Header::kBytes> CRamDiskBuffer::Header::Encode() const {
  std::array<u8, kBytes> bytes{};
  platform::StoreU32(&bytes[kOldPositionOffset], u32(oldPosition));
  platform::StoreU32(&bytes[kHeadOffset], u32(head));
  platform::StoreU32(&bytes[kTailOffset], u32(tail));
  platform::StoreU32(&bytes[kCountOffset], u32(count));
  platform::StoreU32(&bytes[kStateOffset], u32(state));
  // Comes last, because it sums the 20 bytes stored above it.
  platform::StoreU32(&bytes[kChecksumOffset], SignedSum(bytes.data(), kChecksumOffset));
  return bytes;
}

// Leaves *header untouched when the sum is wrong. A matching sum says nothing about ranges;
// HeaderFits checks those.
bool CRamDiskBuffer::Header::Decode(std::span<const u8, kBytes> bytes, Header* header) {
  if (platform::LoadU32(&bytes[kChecksumOffset]) != SignedSum(bytes.data(), kChecksumOffset)) return false;
  header->oldPosition = i32(platform::LoadU32(&bytes[kOldPositionOffset]));
  header->head = i32(platform::LoadU32(&bytes[kHeadOffset]));
  header->tail = i32(platform::LoadU32(&bytes[kTailOffset]));
  header->count = i32(platform::LoadU32(&bytes[kCountOffset]));
  header->state = i32(platform::LoadU32(&bytes[kStateOffset]));
  return true;
}

CRamDiskBuffer::CRamDiskBuffer(i32 capacity, i32 warningPercent, i32 overflowCount, const CStringEx& folder,
                               const CStringEx& baseName, u32 tickMs)
    : capacity_(capacity),
      warningPercent_(warningPercent),
      overflowCount_(overflowCount),
      folder_(folder),
      baseName_(baseName.IsEmpty() ? CStringEx("RamDiskBuffer") : baseName),
      tickMs_(tickMs) {
  // An overflow step moves overflowCount ring records: the ring must hold more than that.
  if (capacity < 1 || warningPercent < 1 || overflowCount < 1 || overflowCount >= capacity || folder.IsEmpty()) {
    initStatus_ = kInitBadArgument;
    return;
  }
  if (folder_.GetString()[folder_.GetLength() - 1] != u'\\') folder_ = CStringEx::Concat(folder_, u"\\");
  const CStringEx stem = CStringEx::Concat(folder_, baseName_);
  headerPath_ = CStringEx::Concat(stem, u".pro");
  ringPath_ = CStringEx::Concat(stem, u".dat");
  oldPath_ = CStringEx::Concat(stem, u".old");

  lock_.reset(new (std::nothrow) CCountedCriticalSection(LockRank::kEventStore, "event store"));
  if (!lock_) {
    initStatus_ = kInitNoLock;
    return;
  }
  i32 status = OpenFiles();
  // These statuses mean that the files cannot be used as they are, so the folder is emptied and
  // the open is tried once more. A missing folder is not among them, since deleting files would
  // not cure it. OpenFiles has closed its handles before it returns any of them.
  if (status == kInitHeaderNotCreated || status == kInitRingNotWritable || status == kInitRingNotReadable ||
      status == kInitDamaged) {
    platform::DebugPrintf("CRamDiskBuffer: store damaged (%d), created again\r\n", int(status));
    ::DeleteFiles(folder_, u"*.*", false);
    ResetHeader();
    status = OpenFiles();
    // Tells the caller that the store works but its earlier records are gone.
    if (status == kInitCreated || status == kInitOpened) status = kInitRebuilt;
  }
  bool ok = status == kInitCreated || status == kInitOpened || status == kInitRebuilt;
  if (ok && !StartFlusher()) {
    status = kInitNoFlusher;
    ok = false;
  }
  initStatus_ = status;
  Publish();
  if (ok) {
    open_ = true;
  } else {
    // After a failed start lock_ becomes null, and that is what the other methods test before they
    // touch the store. The flusher has to end first, because its loop uses the lock.
    StopFlusher();
    CloseFiles();
    lock_.reset();
  }
}

CRamDiskBuffer::~CRamDiskBuffer() {
  // The flusher is joined before the lock is taken here: it may itself be waiting for that lock,
  // and a join under it would never return.
  StopFlusher();
  if (!lock_) return;
  {
    HoldLock hold(*lock_);
    if (open_) WriteHeader();
    open_ = false;
    CloseFiles();
  }
  // The inner scope has released the lock by now, so it can be destroyed.
  lock_.reset();
}

i32 CRamDiskBuffer::Append(std::span<u8, kRecordBytes> record) {
  if (!open_) return kAppendNotOpen;
  HoldLock hold(*lock_);
  // Asked again under the lock, because DeleteFiles may have closed the store while this thread
  // waited. The first test also keeps a null lock_ from being used.
  if (!open_) return kAppendNotOpen;
  EventRecord::Seal(record);
  i32 result = kAppended;
  // In this state the result is kOverwritten even while the ring still has the slots that
  // OverflowStep freed and no record is lost.
  if (header_.state == kStateOverflow) {
    result = kOverwritten;
  } else if (header_.count >= capacity_) {
    if (OverflowStep() != 0) return kNotAppended;
    result = kOverflowWritten;
  } else if (header_.state == kStateWarning) {
    // The count is taken before this append. With capacity 1000 and 80 percent, 800 records give
    // 80000 > 80000, which is false, so the append that finds 801 is the one that returns
    // kWarningPassed.
    result = kAboveWarning;
  } else if (i64(header_.count) * 100 > i64(capacity_) * warningPercent_) {
    result = kWarningPassed;
  }
  // The slot is written before tail and count move, so a failed write leaves the record out of the
  // store. The warning state is also set only afterwards, so the next append can still report the
  // passing.
  if (!WriteRingSlot(header_.tail, record.data())) return kNotAppended;
  if (result == kWarningPassed) header_.state = kStateWarning;

  // Taken before the count changes: the number of records in the ring alone. With capacity 1000
  // and overflowCount 100, the ring holds 900 after the overflow step and takes 100 more before it
  // starts to overwrite.
  const i32 ringRecords = header_.count - OldRecordsLeft();
  header_.tail = (header_.tail + 1) % capacity_;
  if (header_.state == kStateOverflow && ringRecords >= capacity_) {
    // The ring is full: the oldest ring record is lost and the count stays.
    header_.head = (header_.head + 1) % capacity_;
    if (readerSnapshot_ >= 0) ++overwrittenSinceSnapshot_;
    if (++overwrittenTotal_ % kOverwriteReportEvery == 0) {
      platform::DebugPrintf("CRamDiskBuffer::Append %llu records overwritten in the full ring\r\n",
                            static_cast<unsigned long long>(overwrittenTotal_));
    }
  } else {
    ++header_.count;
  }
  Publish();
  NoteChange(false);
  return result;
}

i32 CRamDiskBuffer::Read(i32 n, u8* buffer) {
  if (n < 0 || !buffer) return kBadArgument;
  bool offline = false;
  {
    if (!lock_) return kReadNotOpen;
    HoldLock hold(*lock_);
    if (header_.count < 1 || n >= header_.count) return kNoRecord;
    if (!open_ || (!ringReader_.IsOpen() && !oldFile_.IsOpen())) return kReadNotOpen;
    bool read = false;
    // The overflow file has overflowCount_ + 1 slots, numbered from 0. With overflowCount 100 and
    // oldPosition 98, n = 0 to 2 come from its slots 98 to 100, and n = 3 is the first ring
    // record.
    if (oldFile_.IsOpen() && header_.oldPosition >= 0 && header_.oldPosition + n <= overflowCount_) {
      read = ReadSlot(oldFile_, header_.oldPosition + n, buffer);
    } else {
      const i32 r = n - OldRecordsLeft();
      // Reading the oldest ring record fixes the base for the reads that follow. Appends may move
      // head in the meantime, and without the snapshot the same n would then name a later record.
      if (r == 0 && header_.state == kStateOverflow) {
        readerSnapshot_ = header_.head;
        overwrittenSinceSnapshot_ = 0;
      }
      read = ReadSlot(ringReader_, (RingBase() + r) % capacity_, buffer);
    }
    if (!read) return kBadChecksum;
    offline = offlineMode_;
  }
  if (!EventRecord::IsSealed(std::span<const u8, kRecordBytes>(buffer, kRecordBytes))) return kBadChecksum;
  // Set after the checksum test and only in the caller's buffer; the stored record stays as it was
  // sealed.
  if (offline) buffer[EventRecord::kHostOfflineOffset] = 1;
  return kReadOk;
}

void CRamDiskBuffer::RemoveOldest(i32 n) {
  if (!lock_) return;
  HoldLock hold(*lock_);
  if (n <= 0 || n > header_.count) return;
  if (header_.oldPosition >= 0) {
    if (header_.oldPosition + n <= overflowCount_) {
      header_.oldPosition += n;
      header_.count -= n;
    } else {
      // Must be taken before oldPosition becomes -1, since it is 0 from then on. With 101 records
      // left in the overflow file and n = 105, the remaining 4 come out of the ring.
      const i32 left = OldRecordsLeft();
      header_.oldPosition = -1;
      header_.count -= left;
      RemoveFromRing(n - left);
    }
  } else {
    RemoveFromRing(n);
  }
  // RemoveFromRing above still needs the snapshot; after the acknowledgement the numbering starts
  // from head again.
  readerSnapshot_ = -1;
  overwrittenSinceSnapshot_ = 0;
  // Acknowledgements end the overflow state only here, when the last record goes. Until then
  // appends go on in that state, even if the ring has room.
  if (header_.count == 0) {
    if (header_.head > kResetIndexLimit || header_.tail > kResetIndexLimit) {
      ResetHeader();
    } else {
      // An empty store always starts again in the normal state, so that no later append
      // is taken for an overwrite.
      header_.state = kStateNormal;
      header_.oldPosition = -1;
    }
  }
  Publish();
  NoteChange(true);
}

void CRamDiskBuffer::Clear(bool force) {
  if (!lock_) return;
  HoldLock hold(*lock_);
  if (force || header_.head > kResetIndexLimit || header_.tail > kResetIndexLimit) ResetHeader();
  Publish();
  // A dirty store with its countdown at 0 is written by the flusher on its next pass, which Wake
  // brings on at once.
  dirty_ = true;
  countdown_ = 0;
  Wake();
}

void CRamDiskBuffer::SetOfflineMode(bool on) {
  if (!lock_) return;
  HoldLock hold(*lock_);
  if (offlineMode_ == on) return;
  offlineMode_ = on;
  // The new policy counts from the write requested below, as FlushLocked reloads the countdown
  // from it.
  policy_ = on ? kFastPolicy : kNormalPolicy;
  // Records logged after the host's last acknowledgement stay.
  if (!on && header_.count == 0) ResetHeader();
  Publish();
  dirty_ = true;
  countdown_ = 0;
  Wake();
}

bool CRamDiskBuffer::Flush() {
  if (!lock_) return false;
  HoldLock hold(*lock_);
  return FlushLocked();
}

void CRamDiskBuffer::Lock() {
  if (lock_) lock_->Lock();
}

void CRamDiskBuffer::Unlock() {
  if (lock_) lock_->Unlock();
}

void CRamDiskBuffer::DeleteFiles() {
  if (!lock_) {
    ::DeleteFiles(folder_, u"*.*", false);
    return;
  }
  HoldLock hold(*lock_);
  // With open_ false, appends are refused and the flusher and the destructor write no header.
  // Nothing here opens the store again.
  open_ = false;
  CloseFiles();
  ::DeleteFiles(folder_, u"*.*", false);
  ResetHeader();
  Publish();
}

CRamDiskBuffer::Header CRamDiskBuffer::GetHeader() {
  if (!lock_) return header_;
  HoldLock hold(*lock_);
  return header_;
}

i32 CRamDiskBuffer::OpenFiles() {
  using platform::FileAccess;
  using platform::FileOpen;
  if (!DirectoryExists(folder_)) {
    CreatePath(folder_);
    if (!DirectoryExists(folder_)) return kInitNoFolder;
  }
  auto fail = [this](i32 status) {
    CloseFiles();
    return status;
  };
  i32 status = kInitOpened;
  if (!FileExists(headerPath_)) {
    // Without a header the positions in the other files are unknown, so leftovers are deleted and
    // the store starts empty.
    status = kInitCreated;
    ::DeleteFiles(folder_, u"*.*", false);
    ResetHeader();
    if (!headerFile_.Open(headerPath_.View(), FileAccess::ReadWrite, FileOpen::CreateAlways) || !WriteHeader())
      return fail(kInitHeaderNotCreated);
  } else {
    if (OpenHeader() != 0) return fail(kInitDamaged);
    if (header_.count > 0 && !FileExists(ringPath_)) return fail(kInitDamaged);
    if (header_.oldPosition >= 0 && !FileExists(oldPath_)) return fail(kInitDamaged);
    // An empty store also drops its ring file, which is created again below. The reset sets
    // oldPosition to -1, so the next step removes the overflow file too.
    if (header_.count < 1) {
      ResetHeader();
      platform::DeleteFile(ringPath_.View());
    }
    if (header_.oldPosition < 0) {
      platform::DeleteFile(oldPath_.View());
    } else if (!oldFile_.Open(oldPath_.View(), FileAccess::ReadWrite, FileOpen::OpenExisting)) {
      header_.oldPosition = -1;
      return fail(kInitDamaged);
    }
  }
  const u64 ringBytes = u64(capacity_) * kRecordBytes;
  u64 size = 0;
  if (!ringWriter_.Open(ringPath_.View(), FileAccess::ReadWrite, FileOpen::OpenAlways) ||
      !ringWriter_.GetSize(&size))
    return fail(kInitRingNotWritable);
  // Has to run before the file is extended, because afterwards its size no longer shows which
  // slots were missing.
  if (status == kInitOpened && size < ringBytes) DropMissingRingRecords(size);
  if (size < ringBytes && (!ringWriter_.Seek(i64(ringBytes), platform::SeekFrom::Begin) || !ringWriter_.SetEnd()))
    return fail(kInitRingNotWritable);
  // Opened after the writer, which creates the file if need be. A handle of its own keeps the
  // reader's file position apart from the writer's.
  if (!ringReader_.Open(ringPath_.View(), FileAccess::Read, FileOpen::OpenExisting))
    return fail(kInitRingNotReadable);
  if (status == kInitOpened && !CheckFirstRecords()) return fail(kInitDamaged);
  return status;
}

i32 CRamDiskBuffer::OpenHeader() {
  if (!headerFile_.Open(headerPath_.View(), platform::FileAccess::ReadWrite, platform::FileOpen::OpenExisting))
    return kInitDamaged;
  std::array<u8, Header::kBytes> bytes{};
  u32 got = 0;
  Header read;
  if (!headerFile_.Read(bytes.data(), Header::kBytes, &got) || got != Header::kBytes ||
      !Header::Decode(bytes, &read)) {
    platform::DebugPrintf("CRamDiskBuffer: header unreadable or its sum is wrong\r\n");
    return kInitDamaged;
  }
  header_ = read;
  if (!HeaderFits()) {
    platform::DebugPrintf("CRamDiskBuffer: header out of range (%d %d %d %d %d)\r\n", int(read.oldPosition),
                          int(read.head), int(read.tail), int(read.count), int(read.state));
    ResetHeader();
    return kInitDamaged;
  }
  return 0;
}

// A header whose sum holds may still name offsets outside the files.
bool CRamDiskBuffer::HeaderFits() const {
  // The largest count is a full ring plus a full overflow file with its marker: 1000 + 100 + 1 =
  // 1101 for capacity 1000 and overflowCount 100. An oldPosition of overflowCount_ + 1 means that
  // the overflow file has been read out.
  const Header& h = header_;
  const bool state = h.state == kStateNormal || h.state == kStateWarning || h.state == kStateOverflow ||
                     h.state == kStateOverflowFailed;
  return h.head >= 0 && h.head < capacity_ && h.tail >= 0 && h.tail < capacity_ && h.oldPosition >= -1 &&
         h.oldPosition <= overflowCount_ + 1 && h.count >= 0 && h.count <= capacity_ + overflowCount_ + 1 && state;
}

// A ring file shorter than its header says (a copy cut short) lost the records beyond its
// end: the ones before the first missing slot stay, the rest leave the count, and the file's
// zero-filled extension is never served as records.
void CRamDiskBuffer::DropMissingRingRecords(u64 size) {
  const i32 left = OldRecordsLeft();
  const i32 ring = header_.count - left;
  // The division drops a record that is only partly in the file.
  const u64 slotsInFile = size / kRecordBytes;
  i32 kept = 0;
  while (kept < ring && u64((header_.head + kept) % capacity_) < slotsInFile) ++kept;
  // Example: capacity 1000, head 990, 30 ring records and a file of 995 slots. Slots 990 to 994
  // stay, so kept is 5 and tail becomes 995; the records that wrapped to slots 0 to 24 are dropped
  // as well, since they follow the gap.
  if (kept == ring) return;
  platform::DebugPrintf("CRamDiskBuffer: ring file of %llu bytes, %d of %d records lost\r\n",
                        static_cast<unsigned long long>(size), int(ring - kept), int(ring));
  header_.count = left + kept;
  header_.tail = (header_.head + kept) % capacity_;
  // Written now, before OpenFiles extends the ring, so that a later open does not take the
  // zero-filled slots for records.
  WriteHeader();
}

// One unreadable or unsealed record among these makes the open fail and the constructor rebuild
// the store. Damage further in is left for Read to report for that record.
bool CRamDiskBuffer::CheckFirstRecords() {
  u8 record[kRecordBytes];
  auto good = [&](platform::File& file, i32 slot) {
    return ReadSlot(file, slot, record) && EventRecord::IsSealed(std::span<const u8, kRecordBytes>(record));
  };
  const i32 left = OldRecordsLeft();
  for (i32 i = 0; i < left && i < kRecordsCheckedAtOpen; ++i) {
    if (!good(oldFile_, header_.oldPosition + i)) return false;
  }
  const i32 ring = header_.count - left;
  for (i32 i = 0; i < ring && i < kRecordsCheckedAtOpen; ++i) {
    if (!good(ringReader_, (header_.head + i) % capacity_)) return false;
  }
  return true;
}

void CRamDiskBuffer::CloseFiles() {
  for (platform::File* file : {&oldFile_, &ringReader_, &ringWriter_, &headerFile_}) {
    if (file->IsOpen()) file->Close();
  }
}

bool CRamDiskBuffer::StartFlusher() {
  wake_ = platform::Event::Create(false, false);
  if (!wake_.IsValid()) return false;
  stopFlusher_ = false;
  try {
    flusher_ = std::thread(&CRamDiskBuffer::FlusherLoop, this);
  } catch (const std::system_error&) {
    // std::thread throws when no thread can be started; the constructor turns this into
    // kInitNoFlusher.
    return false;
  }
  return true;
}

// Call without the store lock. It also serves when the flusher never started. The flag is set
// before the wake, so that the woken loop sees it and ends.
void CRamDiskBuffer::StopFlusher() {
  stopFlusher_ = true;
  if (wake_.IsValid()) wake_.Set();
  if (flusher_.joinable()) flusher_.join();
  wake_.Close();
}

void CRamDiskBuffer::FlusherLoop() {
  platform::SetCurrentThreadName("EventStoreFlusher");
  while (!stopFlusher_) {
    wake_.Wait(tickMs_);
    if (stopFlusher_) break;
    HoldLock hold(*lock_);
    // Early wakes count down too, so the period is an upper figure: 20 passes of 500 ms are about
    // 10 s in the normal policy. At 0 it stays there, and the first append after a quiet time is
    // written on the next pass.
    if (countdown_ > 0) --countdown_;
    const i32 changed = std::abs(header_.count - countAtLastFlush_);
    if (dirty_ && (countdown_ < 1 || changed > policy_.threshold)) FlushLocked();
  }
}

// The whole new ".old" is written before any index moves: a failure leaves the ring as it was.
i32 CRamDiskBuffer::OverflowStep() {
  // Room for the overflowCount_ oldest ring records and one marker event. With capacity 1000 and
  // overflowCount 100, 100 records leave the ring and 101 enter the file, so the count goes from
  // 1000 to 1001.
  std::vector<u8> bytes(size_t(overflowCount_ + 1) * kRecordBytes);
  bool read = true;
  for (i32 i = 0; i < overflowCount_ && read; ++i) {
    read = ReadSlot(ringReader_, (header_.head + i) % capacity_, &bytes[size_t(i) * kRecordBytes]);
  }
  if (read) {
    EventRecord marker;
    // The marker takes the time stamp of the last record moved, so it fits in time between the
    // overflow file and the ring.
    std::memcpy(marker.bytes.data(), &bytes[size_t(overflowCount_ - 1) * kRecordBytes],
                EventRecord::kTimeStampBytes);
    marker.SetClass(EventClass::kController);
    marker.SetWord1(kEventBufferOverflow);
    EventRecord::Seal(marker.bytes);
    std::memcpy(&bytes[size_t(overflowCount_) * kRecordBytes], marker.bytes.data(), kRecordBytes);
  }
  if (!read || !WriteOverflowFile(bytes)) {
    // The count is still at capacity, so the next append tries the step again.
    header_.state = kStateOverflowFailed;
    platform::DebugPrintf("CRamDiskBuffer: overflow file not written, append refused\r\n");
    return -1;
  }
  header_.head = (header_.head + overflowCount_) % capacity_;
  header_.count += 1;
  header_.state = kStateOverflow;
  header_.oldPosition = 0;
  // The header goes out at once: the append that follows reuses a slot which the header on file
  // still names as the oldest record.
  FlushLocked();
  return 0;
}

bool CRamDiskBuffer::WriteOverflowFile(std::span<const u8> bytes) {
  using platform::FileAccess;
  using platform::FileOpen;
  if (oldFile_.IsOpen()) oldFile_.Close();
  platform::DeleteFile(oldPath_.View());
  if (oldFile_.Open(oldPath_.View(), FileAccess::ReadWrite, FileOpen::CreateAlways) &&
      oldFile_.Write(bytes.data(), u32(bytes.size())) && oldFile_.Flush())
    return true;
  // A partly written file is removed, so that no later open finds it.
  oldFile_.Close();
  platform::DeleteFile(oldPath_.View());
  return false;
}

bool CRamDiskBuffer::ReadSlot(platform::File& file, i32 slot, u8* buffer) {
  u32 got = 0;
  // A short read counts as a failure, so a record cut off by the end of the file is not returned.
  return file.IsOpen() && file.Seek(i64(slot) * kRecordBytes, platform::SeekFrom::Begin) &&
         file.Read(buffer, kRecordBytes, &got) && got == kRecordBytes;
}

bool CRamDiskBuffer::WriteRingSlot(i32 slot, const u8* record) {
  if (ringWriter_.Seek(i64(slot) * kRecordBytes, platform::SeekFrom::Begin) &&
      ringWriter_.Write(record, kRecordBytes))
    return true;
  platform::DebugPrintf("CRamDiskBuffer::Append record not written\r\n");
  // A fresh handle gives the next append a chance; this record is not tried again.
  Reopen(ringWriter_, ringPath_, platform::FileAccess::ReadWrite);
  return false;
}

bool CRamDiskBuffer::WriteHeader() {
  const std::array<u8, Header::kBytes> bytes = header_.Encode();
  if (headerFile_.Seek(0, platform::SeekFrom::Begin) && headerFile_.Write(bytes.data(), Header::kBytes) &&
      headerFile_.Flush())
    return true;
  platform::DebugPrintf("CRamDiskBuffer: header not written\r\n");
  Reopen(headerFile_, headerPath_, platform::FileAccess::ReadWrite);
  return false;
}

// A failed header write keeps the dirty flag: the next tick tries again.
bool CRamDiskBuffer::FlushLocked() {
  if (!open_) return false;
  if (!WriteHeader()) return false;
  // The mirror takes this flag under the same lock, so it cannot start copying before the flushes
  // below are done.
  mirrorFlag_ = true;
  if (oldFile_.IsOpen() && !oldFile_.Flush()) Reopen(oldFile_, oldPath_, platform::FileAccess::ReadWrite);
  if (!ringWriter_.Flush()) Reopen(ringWriter_, ringPath_, platform::FileAccess::ReadWrite);
  dirty_ = false;
  countAtLastFlush_ = header_.count;
  countdown_ = policy_.period;
  return true;
}

void CRamDiskBuffer::ResetHeader() {
  header_ = Header{};
  readerSnapshot_ = -1;
  overwrittenSinceSnapshot_ = 0;
}

i32 CRamDiskBuffer::OldRecordsLeft() const {
  // Counts the marker: with overflowCount 100 and oldPosition 30, 71 records are left.
  return header_.oldPosition >= 0 ? overflowCount_ + 1 - header_.oldPosition : 0;
}

i32 CRamDiskBuffer::RingBase() const {
  return header_.state == kStateOverflow && readerSnapshot_ >= 0 ? readerSnapshot_ : header_.head;
}

// Records the overflow dropped since the reader's snapshot were acknowledged already by
// being dropped: only what lies beyond them leaves the count.
void CRamDiskBuffer::RemoveFromRing(i32 m) {
  // Example: snapshot 500, 20 records overwritten since, so head is 520. Acknowledging 50 moves
  // head to 550 and takes 30 from the count; acknowledging 10 changes nothing, as those are gone
  // already.
  if (header_.state == kStateOverflow && readerSnapshot_ >= 0) {
    const i32 overwritten = overwrittenSinceSnapshot_;
    if (m < overwritten) return;
    header_.head = (readerSnapshot_ + m) % capacity_;
    header_.count -= m - overwritten;
    return;
  }
  header_.head = (header_.head + m) % capacity_;
  header_.count -= m;
}

void CRamDiskBuffer::NoteChange(bool restartCountdown) {
  dirty_ = true;
  // Acknowledgements pass true and so put the write off by a full period; appends let the
  // countdown run on. A change above the threshold wakes the flusher in either case.
  if (restartCountdown) countdown_ = policy_.period;
  if (std::abs(header_.count - countAtLastFlush_) > policy_.threshold) Wake();
}

void CRamDiskBuffer::Wake() {
  if (wake_.IsValid()) wake_.Set();
}

bool CRamDiskBuffer::Reopen(platform::File& file, const CStringEx& path, platform::FileAccess access) {
  // The old handle is let go before the path is opened again. OpenExisting keeps a vanished file
  // from coming back empty.
  file = platform::File();
  return file.Open(path.View(), access, platform::FileOpen::OpenExisting);
}
