/*
 * Keeps key and value pairs in one sorted array from the memory pool, with an optional file behind
 * it. Lookups and single changes find their place through Search, while InsertMany sorts its input
 * first and merges it in one pass. Changes go through Changed, which makes the next Save write the
 * file; Load fills the array from that file or leaves the index empty. The array, its capacity and
 * the count change together under lock_, and methods holding it call others that take it again, so
 * the lock must admit its owner more than once.
 */
#include "core/KeyIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/FileHelpers.h"
#include "core/HoldLock.h"
#include "platform/LittleEndian.h"
#include "core/MemoryPool.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace {

// The growth step: 2 entries while small, then half again, so that a fill of n keys copies
// the array a few times rather than tens of times.
u64 Grown(u64 capacity) { return capacity < 20 ? capacity + 2 : capacity + capacity / 2; }

// A loaded file is rarely followed by many inserts: a tenth more is room enough.
u64 LoadRoom(u64 count) { return count + std::max<u64>(2, count / 10); }

bool KeyLess(const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; }

constexpr u64 kMaxEntries = UINT32_MAX / sizeof(KeyEntry);  // the pool counts bytes in 32 bits

}  // namespace

CKeyIndex::CKeyIndex(u32 capacity) {
  // Too large a capacity, or 0, for which the pool returns null, leaves constructed_ false: the
  // index then finds nothing and refuses inserts.
  if (capacity > kMaxEntries) return;
  entries_ = static_cast<KeyEntry*>(g_MemoryPool.Alloc(capacity * static_cast<u32>(sizeof(KeyEntry))));
  if (!entries_) {
    platform::DebugPrintf("CKeyIndex: no memory for %u entries", capacity);
    return;
  }
  capacity_ = capacity;
  constructed_ = true;
}

CKeyIndex::CKeyIndex(const CStringEx& fileName, u32 capacity) : CKeyIndex(capacity) {
  fileName_ = fileName;
  Load();
}

CKeyIndex::~CKeyIndex() {
  {
    HoldLock hold(lock_);
    // An index that never got its array must not replace an existing file with an empty one, hence
    // the test of constructed_.
    if (!fileName_.IsEmpty() && constructed_ && !WriteFile())
      platform::DebugPrintf("CKeyIndex: %s not written at the end", platform::Utf16ToUtf8(fileName_.View()).c_str());
  }
  g_MemoryPool.Free(entries_);
}

i32 CKeyIndex::Find(u64 key, u32* value) {
  HoldLock hold(lock_);
  u32 position = 0;
  u32 found = 0;
  i32 result = Search(key, &found, &position);
  if (value) *value = found;
  return result;
}

i32 CKeyIndex::Insert(u64 key, u32 value, bool mark) {
  HoldLock hold(lock_);
  if (!constructed_) return kInsertNoArray;
  const u32 count = CountLocked();
  // Keeps two slots spare after the insert: with capacity 10, a count of 7 still fits, while 8
  // grows the array to 12. This comes before the search, so setting an existing key's value can
  // also end in kInsertNoRoom.
  if (static_cast<u64>(count) + 3 > capacity_ && !EnsureRoomLocked(Grown(capacity_))) return kInsertNoRoom;
  u32 position = count;
  u32 old = 0;
  // Keys in ascending order, as a download brings them, go to the end without a search.
  const bool last = count == 0 || entries_[count - 1].key < key;
  if (!last && Search(key, &old, &position)) {
    entries_[position].value = value;
    if (mark || old != value) Changed();
    return kInsertDone;
  }
  std::memmove(entries_ + position + 1, entries_ + position, (count - position) * sizeof(KeyEntry));
  entries_[position] = KeyEntry{key, value};
  SetCountLocked(count + 1);
  Changed();
  return kInsertDone;
}

i32 CKeyIndex::InsertMany(std::span<const KeyEntry> entries, bool mark) {
  if (!constructed_) return kInsertNoArray;
  std::vector<KeyEntry> added(entries.begin(), entries.end());
  // The sort must be stable: equal keys stay in the order given, so the loop below leaves the last
  // value. Keys 5, 3, 5 with values 1, 2, 3 become 3 with 2 and 5 with 3.
  std::stable_sort(added.begin(), added.end(), KeyLess);
  size_t unique = 0;
  for (const KeyEntry& entry : added) {
    if (unique > 0 && added[unique - 1].key == entry.key) added[unique - 1].value = entry.value;
    else added[unique++] = entry;
  }
  HoldLock hold(lock_);
  if (unique == 0) return kInsertDone;
  const u64 count = CountLocked();
  // Counts every added key as new, since which ones are present shows only during the merge.
  const u64 wanted = count + unique + 2;  // the spare room Insert keeps
  if (wanted > capacity_ && !EnsureRoomLocked(std::max(wanted, std::min(Grown(capacity_), kMaxEntries))))
    return kInsertNoRoom;
  // Merged from the back into the array's free end. A key already present takes its new
  // value in the merged part and leaves its old slot free, so the merged part is moved
  // down over those slots at the end.
  u64 from = count, to = count + unique;
  bool changed = mark;
  // Entries 2, 5, 9 with 5, 7 added: 9 moves to slot 4, 7 goes to slot 3, and the new 5 to slot 2
  // while the old one in slot 1 is dropped. That ends with from 1 and to 2, so the tail moves down
  // one slot and the count is 5 - 1 = 4. to never falls below from, so no unread entry is
  // overwritten.
  for (size_t take = unique; take > 0;) {
    const KeyEntry& next = added[take - 1];
    if (from > 0 && entries_[from - 1].key > next.key) {
      entries_[--to] = entries_[--from];
      continue;
    }
    if (from > 0 && entries_[from - 1].key == next.key) {
      changed = changed || entries_[from - 1].value != next.value;
      --from;
    } else {
      changed = true;
    }
    entries_[--to] = next;
    --take;
  }
  const u64 end = count + unique;
  if (to > from) std::memmove(entries_ + from, entries_ + to, (end - to) * sizeof(KeyEntry));
  SetCountLocked(static_cast<u32>(end - (to - from)));
  if (changed) Changed();
  return kInsertDone;
}

i32 CKeyIndex::Remove(u64 key) {
  HoldLock hold(lock_);
  u32 position = 0;
  u32 value = 0;
  if (!Search(key, &value, &position)) return 0;
  const u32 count = CountLocked();
  std::memmove(entries_ + position, entries_ + position + 1, (count - position - 1) * sizeof(KeyEntry));
  SetCountLocked(count - 1);
  Changed();
  return 1;
}

void CKeyIndex::RemoveAll() {
  HoldLock hold(lock_);
  // Emptying an empty index is no change and leaves the file up to date.
  if (CountLocked() == 0) return;
  SetCountLocked(0);
  Changed();
}

u32 CKeyIndex::GetCapacity() {
  HoldLock hold(lock_);
  return capacity_;
}

i32 CKeyIndex::GetNext(u32* position, u64* key, u32* value) {
  // The lock covers this one call; an insert or removal between calls shifts later entries
  // relative to *position, so a walk that needs a fixed view must hold GetLock() throughout.
  HoldLock hold(lock_);
  if (!position || !constructed_ || *position >= CountLocked()) return 0;
  const KeyEntry& entry = entries_[*position];
  if (key) *key = entry.key;
  if (value) *value = entry.value;
  ++*position;
  return 1;
}

// Finds the first entry whose key is not below key.
i32 CKeyIndex::Search(u64 key, u32* value, u32* position) {
  *value = 0;
  *position = 0;
  if (!constructed_) return 0;
  const u32 count = CountLocked();
  // Entries before low are below key, and those from high on are not. With keys 10, 20, 30, a
  // search for 25 moves low to 2 and ends there, which is where 25 would be inserted.
  u32 low = 0, high = count;
  while (low < high) {
    u32 middle = low + (high - low) / 2;
    if (entries_[middle].key < key) low = middle + 1;
    else high = middle;
  }
  *position = low;
  if (low < count && entries_[low].key == key) {
    *value = entries_[low].value;
    return 1;
  }
  return 0;
}

void CKeyIndex::Load() {
  HoldLock hold(lock_);
  // Emptied first, so that each early return below leaves an empty index.
  SetCountLocked(0);
  upToDate_ = true;
  if (fileName_.IsEmpty() || !constructed_) return;
  std::unique_ptr<platform::File> file = OpenRawFile(fileName_, false);
  if (!file) return;

  u8 header[kHeaderSize];
  u32 got = 0;
  if (!file->Read(header, 4, &got) || got != 4 || platform::LoadU32(header) != kMagic) {
    file.reset();
    return RejectFile("wrong magic");
  }
  if (!file->Read(header + 4, kHeaderSize - 4, &got) || got != kHeaderSize - 4) {
    file.reset();
    return RejectFile("short header");
  }
  if (header[4] != 0) return;  // written to load empty
  u64 count = platform::LoadU32(header + 5);
  u64 length = 0;
  // Checked before memory is requested for a count taken from the file; in 64 bits the product
  // cannot wrap. Bytes beyond the last entry are tolerated.
  if (!file->GetSize(&length) || length < kHeaderSize + kFileEntrySize * count) {
    file.reset();
    return RejectFile("shorter than its count");
  }
  if (count > capacity_ && !EnsureRoomLocked(LoadRoom(count))) {
    file.reset();
    return RejectFile("too many entries");
  }
  std::vector<u8> image(static_cast<size_t>(count * kFileEntrySize));
  if (!file->Read(image.data(), static_cast<u32>(image.size()), &got) || got != image.size()) {
    file.reset();
    return RejectFile("unreadable");
  }
  file.reset();
  for (u64 i = 0; i < count; ++i) {
    const u8* record = image.data() + i * kFileEntrySize;
    // Converted one by one, as an entry takes 12 bytes in the file but 16 in memory. Search
    // depends on strictly rising keys, so an equal or smaller one rejects the whole file, and the
    // count is set only after all have passed.
    entries_[i] = KeyEntry{platform::LoadU64(record), platform::LoadU32(record + 8)};
    if (i > 0 && entries_[i].key <= entries_[i - 1].key) return RejectFile("keys out of order");
  }
  SetCountLocked(static_cast<u32>(count));
}

bool CKeyIndex::WriteFile() {
  HoldLock hold(lock_);
  if (fileName_.IsEmpty()) return true;
  const u32 count = CountLocked();
  std::vector<u8> image(kHeaderSize + static_cast<size_t>(count) * kFileEntrySize);
  platform::StoreU32(image.data(), kMagic);
  image[4] = 0;
  platform::StoreU32(image.data() + 5, count);
  for (u32 i = 0; i < count; ++i) {
    u8* record = image.data() + kHeaderSize + static_cast<size_t>(i) * kFileEntrySize;
    platform::StoreU64(record, entries_[i].key);
    platform::StoreU32(record + 8, entries_[i].value);
  }
  std::unique_ptr<platform::File> file = OpenRawFile(fileName_, true);
  bool ok = file && image.size() <= UINT32_MAX && file->Write(image.data(), static_cast<u32>(image.size()));
  // A failed Close counts as a failed write too. upToDate_ is left to Save, which sets it only on
  // success.
  if (file) ok = ok ? file->Close() : (file->Discard(), false);
  if (!ok) platform::DebugPrintf("CKeyIndex: writing %s failed", platform::Utf16ToUtf8(fileName_.View()).c_str());
  return ok;
}

bool CKeyIndex::Save() {
  HoldLock hold(lock_);
  if (upToDate_) return true;
  if (!WriteFile()) return false;
  upToDate_ = true;
  return true;
}

bool CKeyIndex::IsUpToDate() {
  HoldLock hold(lock_);
  return upToDate_;
}

// Called with the lock held. Computed in 64 bits: no capacity wraps the byte count.
bool CKeyIndex::EnsureRoomLocked(u64 wanted) {
  if (wanted <= capacity_) return true;
  if (wanted > kMaxEntries) return false;
  // The array may move here, so pointers into entries_ do not outlast a growth. On failure the old
  // array and capacity stay in use.
  void* grown = g_MemoryPool.Realloc(entries_, capacity_ * static_cast<u32>(sizeof(KeyEntry)),
                                     static_cast<u32>(wanted * sizeof(KeyEntry)));
  if (!grown) return false;
  entries_ = static_cast<KeyEntry*>(grown);
  capacity_ = static_cast<u32>(wanted);
  return true;
}

void CKeyIndex::Changed() {
  // Without a file the index always counts as up to date, and Save has nothing to do.
  if (!fileName_.IsEmpty()) upToDate_ = false;
}

// Called with the lock held and the file closed: a damaged file goes, the index starts empty.
void CKeyIndex::RejectFile(const char* why) {
  SetCountLocked(0);
  platform::DeleteFile(fileName_.View());
  platform::DebugPrintf("CKeyIndex: %s %s, deleted; the index starts empty",
                        platform::Utf16ToUtf8(fileName_.View()).c_str(), why);
}
