// The supervision of the lock device: its failure flag, reports and poll.
#include "access/Door.h"

void CDoor::OnLockDeviceInput(u8 /*state*/) {}

// Any thread: the monitor's thread writes the flag without the work lock.
void CDoor::SetLockDeviceFailure(bool failed) { lockDeviceFailure_.store(failed ? 1 : 0); }

void CDoor::StartLockDevicePoll() {}

void CDoor::OnLockDevicePoll() {}
