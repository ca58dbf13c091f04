/*
 * Ends a thread that may be blocked on its wake event, with one template for both event types.
 */
#include "core/StopWaking.h"

#include "platform/Time.h"

namespace {

constexpr u32 kStopWakeMs = 10;

template <typename Wake>
void StopAndWake(CThreadBase& thread, Wake& wake) {
  // Stop precedes the first wake, so that a woken loop finds its flag set.
  thread.Stop();
  while (thread.HasThread() && !thread.IsFinished()) {
    wake.Set();
    platform::Sleep(kStopWakeMs);
  }
  thread.StopAndJoin();
}

}  // namespace

void StopWaking(CThreadBase& thread, CEventHandle& wake) { StopAndWake(thread, wake); }

void StopWaking(CThreadBase& thread, platform::Event& wake) { StopAndWake(thread, wake); }
