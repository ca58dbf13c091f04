#include "core/ThreadRegistry.h"

#include "core/CountedCriticalSection.h"

CThreadRegistry::CThreadRegistry() : lock_(new CCountedCriticalSection(LockRank::kThreadRegistry, "thread registry")) { s_active = true; }

CThreadRegistry::~CThreadRegistry() {
  s_active = false;
  // A thread object that saw the registry active just before may still be changing the
  // count: let it finish before the lock goes.
  lock_->Lock();
  lock_->Unlock();
  delete lock_;
}

void CThreadRegistry::ChangeCount(u8 add) {
  lock_->Lock();
  count_ += add ? 1 : -1;
  lock_->Unlock();
}

i32 CThreadRegistry::Count() const {
  lock_->Lock();
  i32 count = count_;
  lock_->Unlock();
  return count;
}
