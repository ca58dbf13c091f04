#pragma once
// A sorted map from 64-bit keys (compared unsigned) to 32-bit values, searched by halving,
// with its own lock and optionally a file that keeps it across restarts. The controller
// thread changes an index while other threads look keys up.
//
// The file (raw, little-endian): magic 0x21994632 (4 bytes), flag (1 byte, written 0; any
// other value loads empty), count n (4 bytes), then n entries of key (8 bytes) and value
// (4 bytes) in strictly ascending key order.
#include <atomic>
#include <cstddef>
#include <span>

#include "core/CountedCriticalSection.h"
#include "core/StringEx.h"
#include "platform/Types.h"

struct KeyEntry {
  u64 key;
  u32 value;
};
static_assert(sizeof(KeyEntry) == 16 && offsetof(KeyEntry, value) == 8);

class CKeyIndex {
 public:
  static constexpr u32 kMagic = 0x21994632;
  static constexpr u32 kHeaderSize = 9;
  static constexpr u32 kFileEntrySize = 12;

  static constexpr i32 kInsertDone = 0;
  static constexpr i32 kInsertNoArray = 4;
  static constexpr i32 kInsertNoRoom = 5;

  // An index without a file.
  explicit CKeyIndex(u32 capacity);
  // An index kept in fileName, loaded now.
  CKeyIndex(const CStringEx& fileName, u32 capacity);
  // Writes the file (whether up to date or not) and returns the array to the pool.
  ~CKeyIndex();
  CKeyIndex(const CKeyIndex&) = delete;
  CKeyIndex& operator=(const CKeyIndex&) = delete;

  // 1 and the value when key is present; 0 and value 0 otherwise.
  i32 Find(u64 key, u32* value);
  // Adds the entry at its place or sets the value of an existing key; mark makes an equal
  // value count as a change too. kInsertDone, kInsertNoArray (not constructed), or
  // kInsertNoRoom (the array could not be enlarged; nothing changed).
  i32 Insert(u64 key, u32 value, bool mark);
  // Adds many entries as the same Inserts in their order would (for a key given twice the
  // later value stays), sorting them once instead of moving the array for each; the lock is
  // held only to merge them in. Results as Insert's; kInsertNoRoom changes nothing.
  i32 InsertMany(std::span<const KeyEntry> entries, bool mark);
  i32 Remove(u64 key);  // 1 removed, 0 absent
  void RemoveAll();
  u32 GetCount() const { return count_.load(); }
  u32 GetCapacity();
  // Iteration from position 0: 1 with the entry at *position, which moves on; 0 at the end.
  i32 GetNext(u32* position, u64* key, u32* value);
  // The search itself, called with GetLock() held: 1 found at *position, 0 absent with
  // *position where key would go.
  i32 Search(u64 key, u32* value, u32* position);
  CCountedCriticalSection& GetLock() { return lock_; }

  // Reads the file; a file that is damaged in any way is deleted and the index starts empty.
  void Load();
  // Replaces the file atomically with what memory holds; false when that failed.
  bool WriteFile();
  // WriteFile when not up to date; stays not up to date after a failure, so the next Save
  // tries again.
  bool Save();
  bool IsUpToDate();

 private:
  bool EnsureRoomLocked(u64 wanted);
  u32 CountLocked() const { return count_.load(std::memory_order_relaxed); }
  void SetCountLocked(u32 count) { count_.store(count, std::memory_order_release); }
  void Changed();
  void RejectFile(const char* why);

  bool constructed_ = false;
  u32 capacity_ = 0;
  KeyEntry* entries_ = nullptr;
  std::atomic<u32> count_{0};  // written under the lock, read without it
  CCountedCriticalSection lock_{LockRank::kKeyIndex, "key index"};
  CStringEx fileName_;
  bool upToDate_ = true;
};
