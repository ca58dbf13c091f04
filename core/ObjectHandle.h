#pragma once
// The 32-bit handles by which objects name themselves in records that cross threads (the
// timer key above all): the object's kind in the top byte, its index in the controller's
// arrays below. A handle is resolved through the controller, never cast to a pointer, so a
// stale or foreign handle finds nothing instead of freed memory.
#include "platform/Types.h"

enum class ObjectKind : u8 {
  kNone = 0,  // never a valid handle
  kController = 1,
  kIpLink = 2,
  kControllerStatus = 3,
  kInput = 4,
  kDoor = 5,
  kRelay = 6,
  kReader = 7,
  kModuleBus = 8,
  kOutput = 9,
  kOsImageView = 10,  // core/HandleRegistry, not an array of the controller
};

constexpr u32 kObjectIndexMask = 0x00FFFFFF;

constexpr u32 MakeObjectHandle(ObjectKind kind, u32 index) {
  return u32(kind) << 24 | (index & kObjectIndexMask);
}
constexpr ObjectKind HandleKind(u32 handle) { return ObjectKind(handle >> 24); }
constexpr u32 HandleIndex(u32 handle) { return handle & kObjectIndexMask; }

static_assert(MakeObjectHandle(ObjectKind::kDoor, 3) == 0x05000003);
