#pragma once
// The program's lock: a recursive critical section that knows how deeply its holder has
// entered it, so that its owner's destructor can wait until nobody holds it. Its rank places
// it in the lock order (core/LockRank.h).
#include <atomic>

#include "core/LockRank.h"
#include "platform/CriticalSection.h"
#include "platform/Types.h"

class CCountedCriticalSection {
 public:
  // name: a literal, shown when the lock order is broken.
  CCountedCriticalSection(LockRank rank, const char* name) : section_(rank, name) {}
  // Waits while a thread holds the section; never frees it in use.
  ~CCountedCriticalSection();
  CCountedCriticalSection(const CCountedCriticalSection&) = delete;
  CCountedCriticalSection& operator=(const CCountedCriticalSection&) = delete;

  void Lock();
  // Waits at most ms board milliseconds; true when the section is now held.
  bool TryLockFor(u32 ms);
  void Unlock();

  // The holder's nesting depth, 0 when nobody holds the section.
  u16 HolderCount() const { return holderCount_.load(); }

  // Sleeps of 10 ms the destructor waits before it reports the section still held.
  static constexpr u32 kDefaultReleaseSleeps = 6000;
  static void SetReleaseSleeps(u32 sleeps) { s_releaseSleeps = sleeps; }

 private:
  static constexpr u32 kReleaseSleepMs = 10;
  static inline std::atomic<u32> s_releaseSleeps{kDefaultReleaseSleeps};

  platform::CriticalSection section_;
  // Changed only inside the section; read by the destructor on another thread.
  std::atomic<u16> holderCount_{0};

  // Called inside the section.
  void CountHolder(int step);
};
