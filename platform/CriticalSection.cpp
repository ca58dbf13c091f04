#include "platform/CriticalSection.h"

#include <algorithm>
#include <chrono>

#include "platform/Time.h"

namespace platform {

// The wait is measured on the steady clock in short slices against the wall clock: the
// wall-clock timed lock is the one the host's thread checkers see, and a slice bounds
// what a jump of the wall clock can do to the time-out.
bool CriticalSection::TryLockFor(u32 ms) {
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
