#pragma once
// The process-wide count of live thread objects. It lives from static initialisation to
// process exit; thread objects made outside that span are not counted.
#include <atomic>

#include "platform/Types.h"

class CCountedCriticalSection;

class CThreadRegistry {
 public:
  CThreadRegistry();
  ~CThreadRegistry();
  CThreadRegistry(const CThreadRegistry&) = delete;
  CThreadRegistry& operator=(const CThreadRegistry&) = delete;

  // Adds one live thread object when add is non-zero, removes one otherwise.
  void ChangeCount(u8 add);
  i32 Count() const;

  // True from the registry's construction until its destruction begins.
  static bool IsActive() { return s_active.load(); }

 private:
  static inline std::atomic<bool> s_active{false};

  i32 count_ = 0;  // under lock_
  CCountedCriticalSection* lock_;
};

extern CThreadRegistry g_ThreadRegistry;
