#pragma once
// One unnamed auto-reset kernel event. The owner allocates it, closes it in its own
// destructor and then deletes it. Every operation may be made from any thread.
#include "platform/Event.h"
#include "platform/Types.h"

class CEventHandle {
 public:
  // Results of Wait.
  static constexpr u32 kSignalled = 0;
  static constexpr u32 kTimedOut = 1;
  static constexpr u32 kAbandoned = 2;  // the board has no abandoned waits; never returned
  static constexpr u32 kFailed = 3;

  CEventHandle();  // not signalled

  bool Set();
  bool Reset();
  // Releases one waiting thread, if any, and leaves the event clear.
  bool Pulse();
  // ms may be platform::kInfinite.
  u32 Wait(u32 ms);
  // False when the event was already closed.
  bool Close();

 private:
  platform::Event event_;
};
