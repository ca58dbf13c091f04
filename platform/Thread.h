#pragma once
// Host threads for the program's thread classes: a thread is created held at a start gate
// ("created suspended") and either released to run its body or cancelled without running it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Types.h"

namespace platform {

class Thread {
 public:
  Thread();
  ~Thread();  // joins (a gated thread is cancelled first)
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the thread held at its gate; false when the host refused it.
  bool Create(std::function<void()> body, const std::string& name);
  bool Created() const;
  u32 Id() const;              // non-zero once created
  void Release();              // opens the gate: the body runs
  void Cancel();               // opens the gate with a cancel mark: the body never runs
  bool Released() const;
  void Join();                 // a thread still at its gate is cancelled first
  bool Joinable() const;

  // The board's scale, 0 (time-critical) to 7 (idle). Recorded only: the host's scheduling is
  // not changed. False before Create and for a value off the scale.
  static constexpr int kPriorityTimeCritical = 0;
  static constexpr int kPriorityNormal = 3;
  static constexpr int kPriorityIdle = 7;
  bool SetPriority(int priority);
  int Priority() const;  // kPriorityNormal until set

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The calling thread's name as the debug output shows it ("main" until set).
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();
u32 CurrentThreadId();

}  // namespace platform
