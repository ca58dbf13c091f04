#pragma once
// Reading the models' request blocks from their bytes. A block that carries a buffer's
// address holds it as a native pointer, aligned as the compiler aligns one after the block's
// leading bytes (offset 4 on the original 32-bit board, 8 here).
#include <cstring>

#include "platform/Types.h"

namespace board {

// Where a pointer field lies that follows `offset` bytes of a block.
constexpr u32 PointerFieldAfter(u32 offset) {
  return (offset + u32(alignof(void*)) - 1) / u32(alignof(void*)) * u32(alignof(void*));
}

constexpr u32 kPointerBytes = sizeof(void*);

// The address stored at offset of the block; the caller has checked the block's size.
inline u8* LoadPointer(const void* block, u32 offset) {
  u8* pointer = nullptr;
  std::memcpy(&pointer, static_cast<const u8*>(block) + offset, sizeof pointer);
  return pointer;
}

}  // namespace board
