// The interlock: doors of one group that block each other, and the host's interlock hold.
#include <algorithm>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "core/Controller.h"

// The interlock schedule gates both the door's own hold and the members' states.
bool CDoor::IsInterlocked() const {
  const CController* controller = g_Controller.load();
  if (!controller || !controller->IsScheduleActive(record_.interlockSchedule)) return false;
  return interlockInput_ || interlockHold_ || IsBlockedByMember();
}

// Half the host-offline delay, at least a second, so that a hold the host never answers ends.
void CDoor::SetInterlockHold() {
  AssertWorkLock();
  const CController* controller = g_Controller.load();
  const u16 delay = controller ? controller->GetControllerRecord().hostOfflineDelay : 0;
  interlockHold_ = true;
  StartSlot(kSlotInterlock, u16(std::max(1, delay / 2)));
}

void CDoor::ClearInterlockHold() {
  AssertWorkLock();
  interlockHold_ = false;
  StopSlot(kSlotInterlock);
}

void CDoor::OnInterlockInput(bool active) { interlockInput_ = active && record_.interlockMember != 0; }

void CDoor::OnInterlockHoldEnd() { interlockHold_ = false; }

// A member whose interlock input watches this door's contact blocks the door while it lets
// someone through: disabled, unlocked by an access or in a request-to-exit cycle.
bool CDoor::IsBlockedByMember() const {
  if (!record_.interlockMember || !HasContact()) return false;
  for (u16 n = 0; n < kDoors; ++n) {
    const CDoor* other = Door(n);
    if (!other || other == this || !other->record_.interlockMember) continue;
    if (!IsContactInput(other->record_.interlockInput)) continue;
    if (other->IsManualDisabled() || other->IsHeldByAccess() || other->IsInRexCycle()) return true;
  }
  return false;
}

// The input's state as it is now: a link changed by a new record is read afresh.
void CDoor::RefreshInterlockInput() {
  const CInput* input = Input(record_.interlockInput);
  OnInterlockInput(input && input->GetState() != CInput::kStateNormal);
}

void CDoor::AssertWorkLock() {
  if (const CController* controller = g_Controller.load()) controller->AssertWorkLockHeld();
}
