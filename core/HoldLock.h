#pragma once
// Holds a lock with Lock/Unlock for one scope.
template <class Lock>
class HoldLock {
 public:
  explicit HoldLock(Lock& lock) : lock_(lock) { lock_.Lock(); }
  ~HoldLock() { lock_.Unlock(); }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;

 private:
  Lock& lock_;
};
