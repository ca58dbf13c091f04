#pragma once
// The one guard of the program's locks: takes a lock for one scope. Take and Release name
// the lock's own operations when they are not Lock and Unlock (the controller's work lock).
namespace platform {

template <class Lock, void (Lock::*Take)() = &Lock::Lock, void (Lock::*Release)() = &Lock::Unlock>
class HoldLock {
 public:
  explicit HoldLock(Lock& lock) : lock_(lock) { (lock_.*Take)(); }
  ~HoldLock() { (lock_.*Release)(); }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace platform
