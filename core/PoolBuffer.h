#pragma once
// A buffer of g_MemoryPool for one scope, handed back when it goes; null when the pool
// refused.
#include "core/MemoryPool.h"
#include "platform/Types.h"

class CPoolBuffer {
 public:
  explicit CPoolBuffer(u32 size) : bytes_(static_cast<u8*>(g_MemoryPool.Alloc(size))) {}
  ~CPoolBuffer() { g_MemoryPool.Free(bytes_); }
  CPoolBuffer(const CPoolBuffer&) = delete;
  CPoolBuffer& operator=(const CPoolBuffer&) = delete;
  u8* Bytes() const { return bytes_; }

 private:
  u8* bytes_;
};
