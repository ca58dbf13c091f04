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

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The calling thread's name as the debug output shows it ("main" until set).
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();
u32 CurrentThreadId();

}  // namespace platform
