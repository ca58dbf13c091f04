#pragma once
// The base of every worker thread class. The host thread is created held at its start
// gate; the derived constructor completes its set-up and then calls Resume. A derived
// destructor stops, wakes and joins its own thread (StopAndJoin) before its members go
// away: no thread may run the body of an object under destruction.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Thread.h"
#include "platform/Types.h"

class CThreadBase {
 public:
  // Returned by Resume, Suspend and Stop when the thread cannot be resumed or suspended.
  static constexpr u32 kNoSuspendCount = 0xFFFFFFFF;
  static constexpr u32 kNameBytes = 10;

  // name: at most 10 bytes are kept (not terminated when it has 10 or more).
  CThreadBase(u8 startSuspended, const char* name);
  // Joins the thread; a thread never resumed ends without running Run.
  virtual ~CThreadBase();
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;

  // The thread body: loops until the stop flag is seen.
  virtual void Run();

  // Opens the start gate once every Suspend before it is matched; the previous count.
  u32 Resume();
  // Only before the thread first runs (a running host thread cannot be suspended); the
  // previous count.
  u32 Suspend();
  // Sets the stop flag and opens the gate, so a thread not yet started runs and sees it.
  u32 Stop();
  // Recorded only: the host's scheduling is not changed.
  bool SetPriority(int priority);

  // Sets the stop flag, lets the thread end and joins it. A thread never resumed is
  // cancelled at its gate without running Run. Called by every derived destructor, after
  // it has woken the waits of its thread.
  void StopAndJoin();

  bool StopRequested() const { return stop_.load(); }
  bool IsSuspended() const { return suspended_.load(); }
  bool IsFinished() const { return finished_.load(); }
  bool IsCounted() const { return counted_.load(); }
  bool HasThread() const { return thread_ != nullptr; }
  u32 ThreadId() const { return threadId_; }
  int Priority() const { return priority_.load(); }
  // The 10 name bytes up to the first terminator.
  std::string Name() const;

  // Checks of 1 ms each that StopAndJoin makes before it reports the thread still running.
  static constexpr u32 kDefaultFinishChecks = 2000;
  static void SetFinishChecks(u32 checks) { s_finishChecks = checks; }

 private:
  static void ThreadProc(CThreadBase* self);
  // Called with gateMutex_ held.
  u32 OpenGateLocked();
  void WaitFinished();

  static inline std::atomic<u32> s_finishChecks{kDefaultFinishChecks};

  std::atomic<bool> stop_{false};
  std::atomic<bool> suspended_{false};
  u32 threadId_ = 0;
  std::unique_ptr<platform::Thread> thread_;  // null when creation failed or after the end
  std::atomic<bool> counted_{false};
  std::atomic<bool> finished_{false};
  char name_[kNameBytes] = {};

  std::mutex gateMutex_;
  u32 suspendCount_ = 0;  // under gateMutex_: Resumes still needed to open the gate
  bool joined_ = false;   // owner's thread only
  std::atomic<int> priority_{0};
};
