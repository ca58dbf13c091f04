#include "core/StopWaking.h"

#include "platform/Time.h"

namespace {

constexpr u32 kStopWakeMs = 10;

}  // namespace

void StopWaking(CThreadBase& thread, CEventHandle& wake) {
  thread.Stop();
  while (thread.HasThread() && !thread.IsFinished()) {
    wake.Set();
    platform::Sleep(kStopWakeMs);
  }
  thread.StopAndJoin();
}
