#pragma once
// Records that other threads read one byte at a time while the controller replaces them:
// each byte is stored and loaded through a relaxed atomic reference, so a reader sees every
// byte either old or new, never a torn value, and the accesses are not a data race.
#include <atomic>
#include <cstring>

#include "platform/Types.h"

inline void StoreBytesRelaxed(void* to, const void* from, u32 n) {
  auto* target = static_cast<u8*>(to);
  const auto* source = static_cast<const u8*>(from);
  for (u32 i = 0; i < n; ++i) std::atomic_ref<u8>(target[i]).store(source[i], std::memory_order_relaxed);
}

inline void ZeroBytesRelaxed(void* to, u32 n) {
  auto* target = static_cast<u8*>(to);
  for (u32 i = 0; i < n; ++i) std::atomic_ref<u8>(target[i]).store(0, std::memory_order_relaxed);
}

inline u8 LoadByteRelaxed(const void* from) {
  return std::atomic_ref<u8>(*const_cast<u8*>(static_cast<const u8*>(from))).load(std::memory_order_relaxed);
}
