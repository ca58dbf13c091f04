#pragma once
// The one set of little-endian readers and writers for records kept in byte buffers
// (flash blocks, images, frames): every field of such a record is read and written here.
#include "platform/Types.h"

namespace platform {

inline u16 LoadU16(const void* at) {
  const u8* p = static_cast<const u8*>(at);
  return u16(p[0] | p[1] << 8);
}

inline u32 LoadU32(const void* at) {
  const u8* p = static_cast<const u8*>(at);
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

inline void StoreU16(void* at, u16 value) {
  u8* p = static_cast<u8*>(at);
  p[0] = u8(value);
  p[1] = u8(value >> 8);
}

inline void StoreU32(void* at, u32 value) {
  u8* p = static_cast<u8*>(at);
  for (int i = 0; i < 4; ++i) p[i] = u8(value >> (8 * i));
}

inline u64 LoadU64(const void* at) {
  return u64(LoadU32(at)) | u64(LoadU32(static_cast<const u8*>(at) + 4)) << 32;
}

inline void StoreU64(void* at, u64 value) {
  StoreU32(at, u32(value));
  StoreU32(static_cast<u8*>(at) + 4, u32(value >> 32));
}

}  // namespace platform
