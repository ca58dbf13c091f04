/*
 * Names objects by 32-bit handles made of a kind and a serial, kept in a small fixed table.
 * Register pairs a free slot with the next serial that no live handle uses; Resolve and Release
 * then look the entry up by handle and kind through Find. Find and IsLive take no lock themselves
 * and rely on their callers holding lock_.
 */
#include "core/HandleRegistry.h"

#include "core/HoldLock.h"

CHandleRegistry g_HandleRegistry;

u32 CHandleRegistry::Register(ObjectKind kind, void* object) {
  if (!object || kind == ObjectKind::kNone) return 0;
  HoldLock hold(lock_);
  Entry* free = nullptr;
  for (Entry& entry : entries_) {
    if (entry.handle == 0) {
      free = &entry;
      break;
    }
  }
  if (!free) return 0;
  // At most kSlots serials are live, so a free one is found within kSlots + 1 steps.
  u32 handle = 0;
  do {
    lastSerial_ = (lastSerial_ + 1) & kObjectIndexMask;
    // In a do-while, continue jumps to the condition, which sees serial 0 and goes round again, so
    // 0 is stepped over when the counter wraps.
    if (lastSerial_ == 0) continue;
    handle = MakeObjectHandle(kind, lastSerial_);
  } while (lastSerial_ == 0 || IsLive(handle));
  free->handle = handle;
  free->object = object;
  return handle;
}

void* CHandleRegistry::Resolve(u32 handle, ObjectKind kind) {
  HoldLock hold(lock_);
  Entry* entry = Find(handle, kind);
  return entry ? entry->object : nullptr;
}

bool CHandleRegistry::Release(u32 handle, ObjectKind kind) {
  HoldLock hold(lock_);
  Entry* entry = Find(handle, kind);
  if (!entry) return false;
  *entry = Entry{};
  return true;
}

u32 CHandleRegistry::LiveCount() {
  HoldLock hold(lock_);
  u32 count = 0;
  for (const Entry& entry : entries_) count += entry.handle != 0;
  return count;
}

void CHandleRegistry::RestartSerialsAt(u32 lastSerial) {
  HoldLock hold(lock_);
  lastSerial_ = lastSerial & kObjectIndexMask;
}

// The serial alone decides: two kinds never share a live serial.
bool CHandleRegistry::IsLive(u32 handle) const {
  for (const Entry& entry : entries_) {
    if (entry.handle != 0 && HandleIndex(entry.handle) == HandleIndex(handle)) return true;
  }
  return false;
}

CHandleRegistry::Entry* CHandleRegistry::Find(u32 handle, ObjectKind kind) {
  // Free entries hold handle 0, so a zero handle is refused before the scan could match one.
  if (handle == 0 || HandleKind(handle) != kind) return nullptr;
  for (Entry& entry : entries_) {
    if (entry.handle == handle) return &entry;
  }
  return nullptr;
}
