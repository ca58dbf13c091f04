#include "platform/LockOrder.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

struct HeldLock {
  const void* lock;
  LockRank rank;
  const char* name;
  u32 depth;  // entries by this thread
};

// More distinct locks than there are ranks cannot be held in order.
constexpr u32 kMaxHeld = 64;

struct HeldLocks {
  HeldLock locks[kMaxHeld];
  u32 count;
};

thread_local HeldLocks t_held{};

// Straight to stderr: the debug output has a ranked lock of its own.
[[noreturn]] void StopOnOrder(const HeldLock& held, LockRank rank, const char* name) {
  std::fprintf(stderr, "lock order: taking \"%s\" (rank %u) while holding \"%s\" (rank %u)\n", name,
               unsigned(rank), held.name, unsigned(held.rank));
  std::fflush(stderr);
  std::abort();
}

HeldLock* Find(const void* lock) {
  for (u32 i = t_held.count; i-- > 0;) {
    if (t_held.locks[i].lock == lock) return &t_held.locks[i];
  }
  return nullptr;
}

}  // namespace

void LockOrder::CheckTake(const void* lock, LockRank rank, const char* name) {
  if (Find(lock)) return;
  // The innermost held lock names the mistake best.
  const HeldLock* innermost = nullptr;
  for (u32 i = 0; i < t_held.count; ++i) {
    if (!innermost || t_held.locks[i].rank > innermost->rank) innermost = &t_held.locks[i];
  }
  if (innermost && innermost->rank >= rank) StopOnOrder(*innermost, rank, name);
}

void LockOrder::Taken(const void* lock, LockRank rank, const char* name) {
  if (HeldLock* held = Find(lock)) {
    ++held->depth;
    return;
  }
  if (t_held.count == kMaxHeld) {
    std::fprintf(stderr, "lock order: taking \"%s\" with %u locks held\n", name, unsigned(kMaxHeld));
    std::abort();
  }
  t_held.locks[t_held.count++] = HeldLock{lock, rank, name, 1};
}

// Locks need not be let go in the reverse order of their taking.
void LockOrder::Released(const void* lock) {
  HeldLock* held = Find(lock);
  if (!held || --held->depth != 0) return;
  HeldLock* end = t_held.locks + t_held.count;
  for (HeldLock* next = held + 1; next != end; ++next) next[-1] = *next;
  --t_held.count;
}

}  // namespace platform
#endif
