#pragma once
// Handles for objects that are not kept in the controller's arrays but must still be named
// in a 32-bit field that crosses threads (a message's value). The registry only names: the
// object belongs to whoever registered it, and stays valid until that owner releases the
// handle or lets the object go. A handle has the object's kind in its top byte, like
// core/ObjectHandle, and a serial number below that is never 0 and never that of a live
// handle, so a stale or forged value resolves to nothing.
#include <array>

#include "core/CountedCriticalSection.h"
#include "core/ObjectHandle.h"
#include "platform/Types.h"

class CHandleRegistry {
 public:
  // Live handles at once; the download paths need one or two.
  static constexpr u32 kSlots = 8;

  // lastSerial: the serial taken as handed out last (tests start near the wrap).
  explicit CHandleRegistry(u32 lastSerial = 0) : lastSerial_(lastSerial & kObjectIndexMask) {}
  CHandleRegistry(const CHandleRegistry&) = delete;
  CHandleRegistry& operator=(const CHandleRegistry&) = delete;

  // Any thread. A new handle naming object as kind; 0 for a null object, kind kNone, or a
  // full registry.
  u32 Register(ObjectKind kind, void* object);
  // The object handle names, when it is live and of kind; null otherwise.
  void* Resolve(u32 handle, ObjectKind kind);
  // Forgets handle; false when it named no live object of kind.
  bool Release(u32 handle, ObjectKind kind);
  u32 LiveCount();
  // Test hook: the serial taken as handed out last, as if the counter had come round.
  void RestartSerialsAt(u32 lastSerial);

 private:
  struct Entry {
    u32 handle = 0;  // 0: free
    void* object = nullptr;
  };

  bool IsLive(u32 handle) const;
  Entry* Find(u32 handle, ObjectKind kind);

  CCountedCriticalSection lock_{LockRank::kHandleRegistry, "handle registry"};
  std::array<Entry, kSlots> entries_{};
  u32 lastSerial_;  // wraps within kObjectIndexMask
};

// The one registry of the program.
extern CHandleRegistry g_HandleRegistry;
