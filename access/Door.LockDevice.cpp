// The supervision of the lock device: its failure flag, reports and poll.
#include "access/Door.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "devices/DeviceObjects.h"
#include "devices/DeviceRequests.h"
#include "devices/IcmDevice.h"

namespace {

// The on-board monitor's lock-failure lines serve these doors; the others hear of their lock
// device from the modules.
constexpr u16 kPolledDoors = 4;

}  // namespace

// Message 25, from the monitor, the modules or the door's own poll: state 0 normal, else failure.
void CDoor::OnLockDeviceInput(u8 state) {
  if (record_.lockDeviceUnsupervised) return;
  const bool failed = state != 0;
  SetLockDeviceFailure(failed);
  lockDeviceReported_ = failed ? 1 : 0;
  const u32 event = failed ? kDoorEventLockDeviceFailure : kDoorEventLockDeviceNormal;
  LogEvent(event, 0);
  TriggerAction(kDoorRelayLockFailure, failed ? 1 : 0, 0, 0);
  ForwardEvent(event);
}

// Any thread: the monitor's thread writes the flag without the work lock.
void CDoor::SetLockDeviceFailure(bool failed) { lockDeviceFailure_.store(failed ? 1 : 0); }

// After each reset of the lock output: the monitor only reports changes, so the door reads
// its line once the output has settled.
void CDoor::StartLockDevicePoll() {
  if (index_ < kPolledDoors && record_.defined) StartSlot(kSlotLockDevicePoll, kLockDevicePollDelay);
}

// The reading goes the way of every other report (message 25), so that it is handled once.
void CDoor::OnLockDevicePoll() {
  if (record_.lockDeviceUnsupervised) return;
  CIcmDevice* monitor = Monitor();
  CController* controller = g_Controller.load();
  if (!monitor || !controller) return;
  const u8 failed = monitor->ReadInput(u8(index_ + 1)) == devices::kIcmLineFailure ? 1 : 0;
  if (lockDeviceReported_ == kNeverReported || lockDeviceReported_ != failed)
    controller->PostControllerMessage(kMsgLockDeviceInput, index_, failed, 0);
}
