// The door's unlock schedules and the first-person-in rule.
#include "access/Door.h"
#include "core/Controller.h"

namespace {

// Record byte 757: the armed door's schedule still unlocks it during the exit delay.
constexpr u32 kExitDelayKeepsSchedule = 757;

}  // namespace

// A change of the schedule's hold takes the door over from an access; a release also ends
// the operator's hold, so that the door locks when its schedule ends.
void CDoor::SetScheduleUnlock(u8 on, u8 floorGroup, u16 schedule) {
  AssertWorkLock();
  const bool held = on != 0;
  const bool takesOver = held != heldBySchedule_;
  if (takesOver) {
    heldByAccess_ = false;
    relockHold_ = false;
    StopSlot(kSlotAccess);
    if (!held) {
      heldByOperator_ = false;
      StopSlot(kSlotOperator);
    }
  }
  if (held || heldBySchedule_) element_ = held ? schedule : u16(kElementNone);
  heldBySchedule_ = held;
  changedBySchedule_ = true;
  CController* controller = g_Controller.load();
  if (held && IsIntegrated() && controller) {
    unlockSource_ = schedule;
    unlockDuration_ = controller->GetScheduleSecondsLeft(schedule);
  }
  // A suppressed schedule frees no floor, as it unlocks no door; the floors of the operator
  // and of an access go when the door's holds do.
  if (HasFloors())
    floors_->SetScheduleUnlockFloors(held && !scheduleSuppressed_, floorGroup, floorGroup == kNoFloorGroup, takesOver);
  EvaluateLock(false);
}

// The schedule's hold follows the active schedule; while suppressed it is kept but does not
// unlock. force applies the state again, for this door's own schedules only. An elevator
// door's floors can change while the state stays: the schedule's floors are applied again then.
void CDoor::UpdateScheduleUnlock(u8 schedule, bool force) {
  const u8 active = ActiveUnlockSchedule();
  const bool on = active != 0;
  scheduleSuppressed_ = SuppressesSchedule();
  const bool effective = on && !scheduleSuppressed_;
  const bool forced = force && (schedule == 0 || UsesUnlockSchedule(schedule));
  const u8 floorGroup = HasFloors() ? floors_->UnlockGroupOf(active) : kNoFloorGroup;
  const bool floorsChanged = effective && HasFloors() && floors_->RefreshScheduleFloors(floorGroup);
  if (!forced && !floorsChanged && effective == scheduleUnlockOn_ && on == heldBySchedule_) return;
  scheduleUnlockOn_ = effective;
  SetScheduleUnlock(on ? 1 : 0, floorGroup, active);
}

void CDoor::ReapplyScheduleUnlock() { UpdateScheduleUnlock(0, true); }

bool CDoor::IsUnlockScheduleNear() const {
  CController* controller = g_Controller.load();
  const u32 grace = record_.firstManInGraceMinutes;
  if (!controller || grace == 0) return false;
  const u32 minute = u32(controller->Hour()) * 60 + controller->Minute();
  if (controller->EvaluateSchedule(record_.unlockSchedule, minute, grace)) return true;
  if (!HasFloors()) return false;
  for (const auto& floors : record_.floorUnlockSchedules)
    if (controller->EvaluateSchedule(floors[0], minute, grace)) return true;
  return false;
}

// The door's own unlock schedule first; an elevator door then its floor schedules.
u8 CDoor::ActiveUnlockSchedule() const {
  const CController* controller = g_Controller.load();
  if (!controller) return 0;
  if (record_.unlockSchedule != 0 && controller->IsScheduleActive(record_.unlockSchedule)) return record_.unlockSchedule;
  if (!HasFloors()) return 0;
  for (const auto& floors : record_.floorUnlockSchedules)
    if (floors[0] != 0 && controller->IsScheduleActive(floors[0])) return floors[0];
  return 0;
}

// A schedule that holds the door keeps the flag as it is.
void CDoor::ApplyFirstPersonIn() {
  if (!heldBySchedule_) firstPersonIn_ = record_.unlockScheduleAfterAccessOnly != 0;
}

bool CDoor::UsesUnlockSchedule(u8 schedule) const {
  if (schedule == record_.unlockSchedule) return true;
  if (!HasFloors()) return false;
  for (const auto& floors : record_.floorUnlockSchedules)
    if (schedule == floors[0]) return true;
  return floors_->IsScheduleUsed(schedule);
}

bool CDoor::SuppressesSchedule() const {
  const bool armedNow = armed_ && !(exitDelay_ && RecordByte(kExitDelayKeepsSchedule) != 0);
  return armedNow || firstPersonIn_;
}
