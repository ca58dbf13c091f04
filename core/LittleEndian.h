#pragma once
// The program's little-endian readers and writers for records on disk and on the wire.
#include "platform/Types.h"

inline u32 ReadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

inline u64 ReadLe64(const u8* p) { return static_cast<u64>(ReadLe32(p)) | static_cast<u64>(ReadLe32(p + 4)) << 32; }

inline void WriteLe32(u8* p, u32 value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

inline void WriteLe64(u8* p, u64 value) {
  WriteLe32(p, static_cast<u32>(value));
  WriteLe32(p + 4, static_cast<u32>(value >> 32));
}
