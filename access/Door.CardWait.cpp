// The door's wait for a second card, its time-out, and the timers an access decision ends.
#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "core/Controller.h"
#include "core/TimerRecord.h"

namespace {

CController* Controller() { return g_Controller.load(); }

ITimerManager* Timers() {
  CController* controller = Controller();
  return controller ? controller->TimerService() : nullptr;
}

// The integration plug-ins' notice that the door waits for a second card.
constexpr u32 kPanelNoticeSecondCard = 14;

}  // namespace

// A wait of 0 s files no timer: it ends only with the second card or a clear of the card
// state.
void CDoor::StartCardWait() {
  CController* controller = Controller();
  secondCardWait_ = true;
  if (ITimerManager* timers = Timers()) {
    timers->CancelTimer(TimerKey(index_), kTimerDoorCardWait);
    if (const u8 seconds = controller->GetControllerRecord().secondCardWait; seconds != 0) {
      TimerRecord record{TimerKey(index_), kTimerDoorCardWait, 0, 0, seconds, kTimerOneShot};
      timers->AddTimer(&record);
    }
  }
  if (IIntegration* integration = controller && IsIntegrated() ? controller->Integration() : nullptr)
    integration->NotifyPanels(0, kPanelNoticeSecondCard, index_ + 1u);
}

void CDoor::StopCardWait() {
  secondCardWait_ = false;
  if (ITimerManager* timers = Timers()) timers->CancelTimer(TimerKey(index_), kTimerDoorCardWait);
}

// In the relock-hold phase the lock is already driven locked while the access stays held, so
// a new grant would find the door unlocked and do nothing: the phase ends here in state only,
// with its locked record, and the grant starts a fresh access. A running access keeps its time.
void CDoor::CancelAccessTimers() {
  StopCardWait();
  if (!relockHold_) return;
  relockHold_ = false;
  heldByAccess_ = false;
  changedByAccess_ = true;
  StopSlot(kSlotAccess);
  EvaluateLock(true);
}

// Only the number kept for the pending card is logged: the card may have left the store. A
// time-out that comes after the wait ended finds nothing pending and logs nothing.
void CDoor::OnCardWaitTimeout() {
  const SwipeEntry pending = pendingFirst_;
  StopCardWait();
  if (!pending.held) return;
  if (CAccess* access = Access())
    access->LogAccessEvent(index_, u32(pending.number), u32(pending.number >> 32),
                           MakeReason(kAccessSecondCardTimeout), kAccessLinkSecondCardTimeout);
  if (CKeypad* keypad = DoorKeypad()) keypad->Reset();
  pendingFirst_ = {};
}

void CDoor::ClearSwipeQueue() {
  queue_ = {};
  pendingFirst_ = {};
}
