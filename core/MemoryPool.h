#pragma once
// The process-wide pool of variable-size buffers. Freed blocks of up to 4,096 bytes are kept
// and handed out again (the most recently freed one that fits, its first n bytes zeroed);
// larger ones go back to the heap. Blocks come from malloc (16-byte aligned) in multiples of
// 16 bytes. Every operation holds the pool lock; any thread may use the pool. The one pool,
// g_MemoryPool, is made with the other static objects (core/Globals.cpp).
#include <array>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "core/CountedCriticalSection.h"
#include "platform/Types.h"

class CMemoryPool {
 public:
  static constexpr u32 kKeptBlockLimit = 4096;
  static constexpr u32 kGranule = 16;

  CMemoryPool() = default;
  ~CMemoryPool();  // Destroy
  CMemoryPool(const CMemoryPool&) = delete;
  CMemoryPool& operator=(const CMemoryPool&) = delete;

  // A block of at least size bytes; null for 0, for a size that cannot be rounded up to 16
  // in 32 bits, or when the heap refuses (nothing is kept then).
  void* Alloc(u32 size);
  // Ignores null, pointers the pool did not hand out, and blocks already freed.
  void Free(void* block);
  // A block of at least newLength bytes holding the first currentLength bytes of block:
  // block itself when it is already large enough; null (block untouched) for a zero length,
  // a foreign block or a heap refusal. A null block is a plain Alloc.
  void* Realloc(void* block, u32 currentLength, u32 newLength);
  // Size of the handed-out block starting at block; 0 when there is none.
  u32 GetBlockSize(const void* block);
  // Releases every block, handed out or kept. Process exit only, after every thread is joined.
  void Destroy();

  // Test hooks.
  u32 GetKeptBlockCount();
  u32 GetUsedBlockCount();
  void FailHeapRequests(u32 count);  // the next count heap requests are refused

 private:
  static constexpr u32 kClassCount = kKeptBlockLimit / kGranule;
  struct Kept {
    void* block;
    u64 freedAt;
  };

  void* HeapAllocate(u32 size);
  void* HeapResize(void* block, u32 size);
  bool RefuseHeapRequest();
  void* TakeKept(u32 size);
  void Keep(void* block, u32 size);
  u16 Newer(u16 a, u16 b) const;
  void UpdateNewest(u32 sizeClass);

  CCountedCriticalSection lock_{LockRank::kMemoryPool, "memory pool"};
  struct Owned {
    u32 size;
    bool handedOut;
  };
  // Every block the pool owns, handed out or kept; a kept block keeps its entry so that
  // recycling it allocates nothing.
  std::unordered_map<void*, Owned> blocks_;
  u32 handedOutCount_ = 0;
  // Class c keeps blocks of (c + 1) * 16 bytes, most recently freed last.
  std::array<std::vector<Kept>, kClassCount> kept_;
  // A tree over the size classes: each node names the class with the most recently freed
  // block in its range, so the newest fitting block is found in a few steps.
  static constexpr u16 kNoClass = 0xFFFF;
  std::array<u16, 2 * kClassCount> newest_ = MakeEmptyTree();
  static constexpr std::array<u16, 2 * kClassCount> MakeEmptyTree() {
    std::array<u16, 2 * kClassCount> tree{};
    tree.fill(kNoClass);
    return tree;
  }
  u64 freeCount_ = 0;
  u32 keptCount_ = 0;
  std::atomic<u32> heapFailures_{0};
};

extern CMemoryPool g_MemoryPool;
