/*
 * Stamps event records and appends them to the persistent store, then serves them to a reader
 * through a cursor that counts how many of the oldest records have been read. Reading only moves
 * the cursor; acknowledging removes what it has passed and sets it back to 0. Cursor changes on an
 * open store happen under the store's lock. The last time stamp sent is kept apart, under its own
 * mutex. Without an open store, adding and reading fail and the count is 0.
 */
#include "core/EventBuffer.h"

#include <cstring>
#include <new>

#include "core/ControllerEvents.h"
#include "core/CoreObjects.h"
#include "core/FileHelpers.h"
#include "core/HoldLock.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Time.h"

namespace {

// A missing path and a folder of that name both count as no file.
bool IsStoreFile(const CStringEx& folder, const char16_t* name) {
  CStringEx path = folder;
  if (!path.IsEmpty() && path.GetString()[path.GetLength() - 1] != u'\\') path = CStringEx::Concat(path, u"\\");
  const u32 attributes = platform::GetFileAttributes(CStringEx::Concat(path, name).View());
  return attributes != platform::kInvalidAttributes && !(attributes & platform::kAttributeDirectory);
}

// Records without their header (one the start-up could not restore from the NAND disk, a
// folder in its place) are dropped when the store starts again.
bool RecordsWithoutHeader(const CStringEx& folder) {
  return !IsStoreFile(folder, u"RamDiskBuffer.pro") &&
         (IsStoreFile(folder, u"RamDiskBuffer.dat") || IsStoreFile(folder, u"RamDiskBuffer.old"));
}

}  // namespace

// The check for lost headers has to run before the store is built, because opening the store may
// create the files it looks for. A store that fails to open is released, so a null store and a
// false initialised_ go together from then on.
CEventBuffer::CEventBuffer(IControllerFacts& controller, const CStringEx& folder, u32 tickMs, i32 capacity)
    : controller_(controller), folder_(folder) {
  CoreObjects::eventBuffer.Enter(this);
  const bool headerLost = RecordsWithoutHeader(folder);
  store_.reset(new (std::nothrow) CRamDiskBuffer(capacity, kWarningPercent, kOverflowCount, folder, u"", tickMs));
  if (store_ && store_->IsOpen()) {
    initialised_ = true;
    if (store_->GetInitStatus() == CRamDiskBuffer::kInitRebuilt)
      platform::DebugPrintf("CEventBuffer: the event store was damaged and is empty again\r\n");
    else if (store_->GetInitStatus() == CRamDiskBuffer::kInitCreated && headerLost)
      platform::DebugPrintf("CEventBuffer: the event store was created again, empty: its records had no header\r\n");
  } else {
    if (store_) platform::DebugPrintf("CEventBuffer: event store not opened (%d)\r\n", int(store_->GetInitStatus()));
    store_.reset();
  }
}

// Leaves the slot before the members are destroyed, so a later lookup no longer finds this buffer.
CEventBuffer::~CEventBuffer() { CoreObjects::eventBuffer.Leave(this); }

// A rebuilt store lost its records but works: the start-up goes on with it.
bool CEventBuffer::HasInitError() const {
  if (!store_) return true;
  const i32 status = store_->GetInitStatus();
  return status != CRamDiskBuffer::kInitCreated && status != CRamDiskBuffer::kInitOpened &&
         status != CRamDiskBuffer::kInitRebuilt;
}

i32 CEventBuffer::AddEvent(std::span<const u8, kRecordBytes> record) {
  if (!initialised_) return CRamDiskBuffer::kAppendNotOpen;
  EventRecord event;
  std::memcpy(event.bytes.data(), record.data(), kRecordBytes);
  // The first eight bytes and the host-offline byte are always written here; whatever the caller
  // put there is lost.
  GetEventTimeStamp(std::span<u8, EventRecord::kTimeStampBytes>(event.bytes.data(), EventRecord::kTimeStampBytes));
  event.bytes[EventRecord::kHostOfflineOffset] =
      (controller_.StatusWord() & kStatusHostOffline) ? 1 : 0;
  const i32 result = store_->Append(event.bytes);
  if (result == CRamDiskBuffer::kWarningPassed) {
    // Passing the level again while the bit is still set reports nothing new.
    if (const u32 changed = controller_.SetStatusBits(kStatusEventsWarning))
      controller_.PostControllerMessage(kMsgStatusChanged, 0, changed, 0);
  }
  return result;
}

i32 CEventBuffer::GetCount() const { return initialised_ ? store_->GetCount() : 0; }

// With 10 records and the cursor at 4 there are six left to read; at 10 there are none.
bool CEventBuffer::HasUnread() const { return GetCount() > cursor_.load(); }

// The cursor moves under the store's lock, together with the read, so that a clear or a
// reset from another thread is never undone by a read that began before it.
bool CEventBuffer::ReadNext(std::span<u8, kRecordBytes> buffer) {
  if (!initialised_) return false;
  bool read = false;
  u32 bad = 0;
  {
    HoldLock hold(*store_);
    const i16 cursor = cursor_.load();
    // One step past 32767 would wrap the 16-bit cursor to a negative position.
    if (cursor >= kCursorLimit) return false;
    switch (store_->Read(cursor, buffer.data())) {
      case CRamDiskBuffer::kReadOk:
        cursor_ = i16(cursor + 1);
        read = true;
        break;
      case CRamDiskBuffer::kNoRecord:
        // Only reaching the end resets the count; good records in between do not, so the limit
        // covers one whole run through the store.
        badRecords_ = 0;
        break;
      case CRamDiskBuffer::kBadChecksum:
        // Stepping over the bad record lets the next call go on behind it. This call still returns
        // false, just as it does at the end of the records.
        cursor_ = i16(cursor + 1);
        bad = ++badRecords_;
        break;
      default:
        break;
    }
  }
  // Outside the store's lock: the recovery reaches the NAND mirror, whose lock comes first.
  if (bad > kBadRecordLimit) RecoverStore(bad);
  return read;
}

// Makes the record read last the next one to be read again; at 0 the cursor stays.
void CEventBuffer::StepBack() {
  if (!initialised_) return;
  HoldLock hold(*store_);
  if (cursor_.load() > 0) cursor_ = i16(cursor_.load() - 1);
}

void CEventBuffer::ResetCursor() {
  if (!initialised_) return;
  HoldLock hold(*store_);
  cursor_ = 0;
}

// After 5 of 12 records were read, the oldest 5 are removed and reading starts at the first of the
// other 7. Records appended since the last read are behind the cursor's reach and stay.
void CEventBuffer::Acknowledge() {
  if (!initialised_) return;
  HoldLock hold(*store_);
  store_->RemoveOldest(cursor_.exchange(0));
}

void CEventBuffer::Clear() {
  if (!initialised_) {
    cursor_ = 0;
    return;
  }
  // Held throughout, so that no reader sees an emptied store with an old cursor.
  HoldLock hold(*store_);
  const i32 dropped = store_->GetCount();
  store_->Clear(true);
  cursor_ = 0;
  if (dropped > 0) platform::DebugPrintf("CEventBuffer::Clear %d records dropped\r\n", int(dropped));
}

void CEventBuffer::DeleteFiles() {
  if (store_) {
    store_->DeleteFiles();
  } else {
    ::DeleteFiles(folder_, u"*.*", false);
  }
  // The NAND copies go as well, since the start-up restores from that disk.
  if (INandDiskMirror* mirror = controller_.NandMirror()) mirror->DeleteEventBufferCopies();
}

void CEventBuffer::SetOfflineMode(bool on) {
  if (initialised_) store_->SetOfflineMode(on);
}

// Compares second to century and leaves out the eighth byte, which carries no time.
bool CEventBuffer::IsNewTime(std::span<const u8, EventRecord::kTimeStampBytes> stamp) const {
  std::lock_guard lock(lastTimeMutex_);
  return std::memcmp(lastTime_.data(), stamp.data(), EventRecord::kTimeStampBytes - 1) != 0;
}

// Comparison and copy share one lock, so of two callers with the same new stamp only one gets 1.
i32 CEventBuffer::UpdateLastTime(std::span<const u8, EventRecord::kTimeStampBytes> stamp) {
  std::lock_guard lock(lastTimeMutex_);
  if (std::memcmp(lastTime_.data(), stamp.data(), EventRecord::kTimeStampBytes - 1) == 0) return 0;
  std::memcpy(lastTime_.data(), stamp.data(), EventRecord::kTimeStampBytes);
  return 1;
}

// No real date has day 0 and month 0, so the next stamp is sure to differ.
void CEventBuffer::ForgetLastTime() {
  std::lock_guard lock(lastTimeMutex_);
  lastTime_.fill(0);
}

// Builds the marker straight into the caller's buffer, so it takes no room in the store. Making it
// also clears status bit 0. Time and host state are filled in as for a stored event.
void CEventBuffer::MakeOverflowRecord(std::span<u8, kRecordBytes> buffer) {
  EventRecord marker;
  marker.SetClass(EventClass::kController);
  marker.SetWord1(kEventBufferOverflow);
  controller_.ClearStatusBits(0x1);
  GetEventTimeStamp(std::span<u8, EventRecord::kTimeStampBytes>(marker.bytes.data(), EventRecord::kTimeStampBytes));
  marker.bytes[EventRecord::kHostOfflineOffset] =
      (controller_.StatusWord() & kStatusHostOffline) ? 1 : 0;
  std::memcpy(buffer.data(), marker.bytes.data(), kRecordBytes);
}

// Damaged records mean a damaged store, not damaged tables: only the store starts again.
void CEventBuffer::RecoverStore(u32 badRecords) {
  platform::DebugPrintf("CEventBuffer::ReadNext %u bad records: event store cleared\r\n", badRecords);
  // Also sets the cursor back to 0, so reading begins with the next event added.
  Clear();
  if (INandDiskMirror* mirror = controller_.NandMirror()) mirror->DeleteEventBufferCopies();
  // Without this the next single bad record would clear the store again.
  badRecords_ = 0;
}

void GetEventTimeStamp(std::span<u8, EventRecord::kTimeStampBytes> buffer) {
  const platform::SystemTime now = platform::LocalTime();
  buffer[0] = u8(now.second);
  buffer[1] = u8(now.minute);
  buffer[2] = u8(now.hour);
  // The year takes two bytes: 2024 gives 24 here and 20 in the next one.
  buffer[3] = u8(now.day);
  buffer[4] = u8(now.month);
  buffer[5] = u8(now.year % 100);
  buffer[6] = u8(now.year / 100);
  buffer[7] = 0;
}
