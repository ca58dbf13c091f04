#pragma once
// Kernel events: auto-reset (one waiter released, then clear) or manual-reset (stays set
// until reset), optionally named so that two creators share one object. Reference-counted
// and usable during static initialisation.
#include <memory>
#include <string_view>

#include "platform/Types.h"

namespace platform {

struct EventState;

constexpr u32 kWaitTimeout = 0x102;
constexpr u32 kWaitFailed = 0xFFFFFFFF;
constexpr u32 kMaxWaitObjects = 64;

class Event {
 public:
  Event() = default;  // no event
  // A second creation of a name returns the same object; *existed then tells (183).
  static Event Create(bool manualReset, bool initiallySet, std::u16string_view name = {},
                      bool* existed = nullptr);
  // An existing named event, or no event.
  static Event Open(std::u16string_view name);

  bool IsValid() const { return state_ != nullptr; }
  bool Set();
  bool Reset();
  // Releases the current waiters (one for auto-reset, all for manual-reset) and leaves the
  // event clear.
  bool Pulse();
  // 0 signalled, kWaitTimeout, or kWaitFailed (no event).
  u32 Wait(u32 ms) const;
  // Threads blocked on this event that no signal has released yet (diagnostics and tests).
  u32 WaiterCount() const;
  void Close() { state_.reset(); }

 private:
  friend u32 WaitForAny(const Event* events, u32 count, u32 ms);
  std::shared_ptr<EventState> state_;
};

// Waits until any of count events (1..64) is signalled: returns the lowest signalled index
// and consumes only that event; kWaitTimeout; kWaitFailed for a bad argument.
u32 WaitForAny(const Event* events, u32 count, u32 ms);

}  // namespace platform
