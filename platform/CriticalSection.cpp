#include "platform/CriticalSection.h"

#include <algorithm>
#include <chrono>

#include "platform/Time.h"

namespace platform {

void CriticalSection::Lock() {
  LockOrder::CheckTake(this, rank_, name_);
  mutex_.lock();
  LockOrder::Taken(this, rank_, name_);
}

void CriticalSection::Unlock() {
  LockOrder::Released(this);
  mutex_.unlock();
}

// A try out of order is checked like a wait: it succeeds only as long as nobody else
// holds the lock, so the mistake would show only under load.
bool CriticalSection::TryLockFor(u32 ms) {
  LockOrder::CheckTake(this, rank_, name_);
  if (!Acquire(ms)) return false;
  LockOrder::Taken(this, rank_, name_);
  return true;
}

// The wait is measured on the steady clock in short slices against the wall clock: the
// wall-clock timed lock is the one the host's thread checkers see, and a slice bounds
// what a jump of the wall clock can do to the time-out.
bool CriticalSection::Acquire(u32 ms) {
  if (ms == 0) return mutex_.try_lock();
  if (ms == kInfinite) {
    mutex_.lock();
    return true;
  }
  using namespace std::chrono;
  const auto deadline = WaitDeadline(ms);
  constexpr auto kSlice = milliseconds(50);
  for (;;) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return mutex_.try_lock();
    const auto slice = duration_cast<system_clock::duration>(std::min<steady_clock::duration>(left, kSlice));
    if (mutex_.try_lock_until(system_clock::now() + slice)) return true;
  }
}

}  // namespace platform
