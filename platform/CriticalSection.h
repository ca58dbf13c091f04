#pragma once
// A recursive lock with its place in the lock order (platform/LockOrder.h): the holder may
// lock it again and must unlock it as often.
#include <mutex>

#include "platform/LockOrder.h"
#include "platform/Types.h"

namespace platform {

class CriticalSection {
 public:
  // name: a literal, shown when the order is broken.
  CriticalSection(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock();
  void Unlock();
  bool TryLock() { return TryLockFor(0); }
  // Waits at most ms board milliseconds.
  bool TryLockFor(u32 ms);

 private:
  bool Acquire(u32 ms);

  std::recursive_timed_mutex mutex_;
  const LockRank rank_;
  const char* const name_;
};

}  // namespace platform
