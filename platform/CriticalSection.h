#pragma once
// A recursive lock: the holder may lock it again and must unlock it as often.
#include <mutex>

#include "platform/Types.h"

namespace platform {

class CriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }
  // Waits at most ms board milliseconds.
  bool TryLockFor(u32 ms);

 private:
  std::recursive_timed_mutex mutex_;
};

}  // namespace platform
