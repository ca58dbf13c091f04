#include "core/MemoryPool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/HoldLock.h"

namespace {

// n rounded up to a multiple of 16; 0 when that does not fit in 32 bits.
u32 RoundUp(u32 n) {
  if (n > UINT32_MAX - (CMemoryPool::kGranule - 1)) return 0;
  return (n + CMemoryPool::kGranule - 1) & ~(CMemoryPool::kGranule - 1);
}

}  // namespace

CMemoryPool::~CMemoryPool() { Destroy(); }

void* CMemoryPool::Alloc(u32 size) {
  if (size == 0) return nullptr;
  u32 rounded = RoundUp(size);
  if (rounded == 0) return nullptr;
  HoldLock hold(lock_);
  if (void* kept = TakeKept(size)) return kept;
  void* block = HeapAllocate(rounded);
  if (!block) return nullptr;
  try {
    blocks_.emplace(block, Owned{rounded, true});
  } catch (const std::bad_alloc&) {
    std::free(block);
    return nullptr;
  }
  ++handedOutCount_;
  return block;
}

void CMemoryPool::Free(void* block) {
  if (!block) return;
  HoldLock hold(lock_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || !it->second.handedOut) return;
  --handedOutCount_;
  u32 size = it->second.size;
  if (size <= kKeptBlockLimit) {
    try {
      Keep(block, size);
      it->second.handedOut = false;
      return;
    } catch (const std::bad_alloc&) {
      // Not kept: it goes back to the heap instead.
    }
  }
  blocks_.erase(it);
  std::free(block);
}

// The whole resize runs under the lock: another thread may be walking the lists meanwhile.
void* CMemoryPool::Realloc(void* block, u32 currentLength, u32 newLength) {
  if (currentLength == 0 || newLength == 0) return nullptr;
  if (!block) return Alloc(newLength);
  if (newLength <= currentLength) return block;
  u32 rounded = RoundUp(newLength);
  HoldLock hold(lock_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || !it->second.handedOut) return nullptr;
  if (it->second.size >= newLength) return block;
  if (rounded == 0) return nullptr;
  void* moved = HeapResize(block, rounded);
  if (!moved) return nullptr;
  // The map node is moved rather than re-created, so this step cannot fail for memory.
  auto node = blocks_.extract(it);
  node.key() = moved;
  node.mapped().size = rounded;
  blocks_.insert(std::move(node));
  return moved;
}

u32 CMemoryPool::GetBlockSize(const void* block) {
  HoldLock hold(lock_);
  auto it = blocks_.find(const_cast<void*>(block));
  return it == blocks_.end() || !it->second.handedOut ? 0 : it->second.size;
}

void CMemoryPool::Destroy() {
  HoldLock hold(lock_);
  for (auto& [block, owned] : blocks_) std::free(block);
  blocks_.clear();
  for (auto& kept : kept_) {
    kept.clear();
    kept.shrink_to_fit();
  }
  newest_ = MakeEmptyTree();
  keptCount_ = 0;
  handedOutCount_ = 0;
}

u32 CMemoryPool::GetKeptBlockCount() {
  HoldLock hold(lock_);
  return keptCount_;
}

u32 CMemoryPool::GetUsedBlockCount() {
  HoldLock hold(lock_);
  return handedOutCount_;
}

void CMemoryPool::FailHeapRequests(u32 count) { heapFailures_.store(count); }

void* CMemoryPool::HeapAllocate(u32 size) { return RefuseHeapRequest() ? nullptr : std::malloc(size); }

void* CMemoryPool::HeapResize(void* block, u32 size) {
  return RefuseHeapRequest() ? nullptr : std::realloc(block, size);
}

bool CMemoryPool::RefuseHeapRequest() {
  u32 failures = heapFailures_.load();
  while (failures > 0)
    if (heapFailures_.compare_exchange_weak(failures, failures - 1)) return true;
  return false;
}

// The most recently freed kept block among the size classes that hold size bytes; its first
// size bytes are zeroed. Called with the lock held.
void* CMemoryPool::TakeKept(u32 size) {
  if (size > kKeptBlockLimit || keptCount_ == 0) return nullptr;
  u16 best = kNoClass;
  u32 low = (size + kGranule - 1) / kGranule - 1 + kClassCount, high = 2 * kClassCount;
  for (; low < high; low /= 2, high /= 2) {
    if (low & 1) best = Newer(best, newest_[low++]);
    if (high & 1) best = Newer(best, newest_[--high]);
  }
  if (best == kNoClass) return nullptr;
  std::vector<Kept>& kept = kept_[best];
  void* block = kept.back().block;
  kept.pop_back();
  --keptCount_;
  UpdateNewest(best);
  blocks_.find(block)->second.handedOut = true;
  ++handedOutCount_;
  std::memset(block, 0, size);
  return block;
}

// Called with the lock held; throws bad_alloc (nothing changed) when the list cannot grow.
void CMemoryPool::Keep(void* block, u32 size) {
  u32 sizeClass = size / kGranule - 1;
  kept_[sizeClass].push_back(Kept{block, ++freeCount_});
  ++keptCount_;
  UpdateNewest(sizeClass);
}

u16 CMemoryPool::Newer(u16 a, u16 b) const {
  if (a == kNoClass) return b;
  if (b == kNoClass) return a;
  return kept_[a].back().freedAt > kept_[b].back().freedAt ? a : b;
}

void CMemoryPool::UpdateNewest(u32 sizeClass) {
  u32 node = sizeClass + kClassCount;
  newest_[node] = kept_[sizeClass].empty() ? kNoClass : static_cast<u16>(sizeClass);
  for (node /= 2; node >= 1; node /= 2) newest_[node] = Newer(newest_[2 * node], newest_[2 * node + 1]);
}
