/*
 * Runs a simulated device's requests under a mutex, counts its opens and injects failures on
 * demand.
 */
#include "board/SimDevice.h"

#include "platform/Errors.h"

namespace board {

u32 SimDevice::IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  u32 result = 0;
  {
    std::lock_guard lock(mutex_);
    // A failing code returns before Serve and Served, so neither sees the request.
    if (failCodes_.count(code)) return platform::kErrorGenFailure;
    result = Serve(code, in, inSize, out, outSize, returned);
  }
  // Called after the lock is released, so Served can use methods that lock mutex_.
  Served(code, in, inSize, result);
  return result;
}

u32 SimDevice::Open() {
  std::lock_guard lock(mutex_);
  // An injected failure comes before the exclusive check and leaves openCount_ alone.
  if (failOpens_ > 0) {
    --failOpens_;
    return platform::kErrorGenFailure;
  }
  if (exclusive_ && openCount_ > 0) return platform::kErrorSharingViolation;
  ++openCount_;
  return 0;
}

void SimDevice::Close() {
  std::lock_guard lock(mutex_);
  if (openCount_ > 0) --openCount_;
}

void SimDevice::FailNextOpens(u32 count) {
  std::lock_guard lock(mutex_);
  // Replaces the remaining count rather than adding to it; 0 cancels it.
  failOpens_ = count;
}

u32 SimDevice::OpensToFail() const {
  std::lock_guard lock(mutex_);
  return failOpens_;
}

std::set<u32> SimDevice::FailingCodes() const {
  std::lock_guard lock(mutex_);
  return failCodes_;
}

void SimDevice::FailCode(u32 code, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail)
    failCodes_.insert(code);
  else
    failCodes_.erase(code);
}

}  // namespace board
