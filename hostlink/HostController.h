#pragma once
// The controller as the host links and the protocol reach it from a link's thread.
#include <atomic>

#include "core/Controller.h"

namespace hostlink {

// Null before the controller exists and after it is gone.
inline CController* Controller() { return g_Controller.load(std::memory_order_acquire); }

// Handlers and builders read what the controller thread changes.
inline void AssertWorkLock() {
  if (CController* controller = Controller()) controller->AssertWorkLockHeld();
}

// The controller for a handler that uses it, its work lock asserted; null without one.
inline CController* LockedController() {
  AssertWorkLock();
  return Controller();
}

}  // namespace hostlink
