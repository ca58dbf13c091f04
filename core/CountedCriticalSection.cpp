#include "core/CountedCriticalSection.h"

#include "platform/Debug.h"
#include "platform/Time.h"

// Every further bound passed prints one more line, so a lock that stays held shows in
// the log while the wait goes on.
CCountedCriticalSection::~CCountedCriticalSection() {
  for (u32 sleeps = 0; holderCount_.load() != 0;) {
    platform::Sleep(kReleaseSleepMs);
    if (++sleeps >= s_releaseSleeps.load()) {
      platform::DebugPrintf("CCountedCriticalSection::~CCountedCriticalSection still held\r\n");
      sleeps = 0;
    }
  }
  // The last holder lowers the count before it leaves the section: wait until it has.
  section_.Lock();
  section_.Unlock();
}

void CCountedCriticalSection::Lock() {
  section_.Lock();
  CountHolder(1);
}

bool CCountedCriticalSection::TryLockFor(u32 ms) {
  if (!section_.TryLockFor(ms)) return false;
  CountHolder(1);
  return true;
}

void CCountedCriticalSection::Unlock() {
  CountHolder(-1);
  section_.Unlock();
}

// Only the holder changes the count, so a plain store serves; the destructor that reads a
// stale value waits a sleep longer or meets the holder at the section itself.
void CCountedCriticalSection::CountHolder(int step) {
  holderCount_.store(u16(holderCount_.load(std::memory_order_relaxed) + step), std::memory_order_relaxed);
}
