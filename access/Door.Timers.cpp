// The door's eleven one-second countdowns.
#include "access/Door.h"

// Each tick handles the slots in order. A slot loaded during the tick, by its own action or
// by an earlier slot's, starts counting with the next tick, so a reload keeps its whole period.
void CDoor::TickTimers() {
  using Action = void (CDoor::*)();
  static constexpr Action kActions[kSlots] = {
      &CDoor::OnShuntTimeEnd,     &CDoor::OnOpenTimerEnd,      &CDoor::OnInterlockHoldEnd,
      &CDoor::OnRexTimeEnd,       &CDoor::OnAccessTimeEnd,     &CDoor::OnOperatorUnlockEnd,
      nullptr,                    &CDoor::OnAlarmDelayEnd,     &CDoor::OnCardWatchdog,
      &CDoor::OnLockDevicePoll,   &CDoor::OnMultiSwipeWindowEnd,
  };
  slotsLoaded_ = 0;
  for (u8 slot = 0; slot < kSlots; ++slot) {
    if (slots_[slot] == 0 || (slotsLoaded_ & (1u << slot)) != 0) continue;
    if (--slots_[slot] != 0) continue;
    if (const Action action = kActions[slot]) (this->*action)();
  }
}

void CDoor::StartSlot(u8 slot, u16 seconds) {
  if (slot >= kSlots) return;
  slots_[slot] = seconds;
  slotsLoaded_ = u16(slotsLoaded_ | 1u << slot);
}

void CDoor::StopSlot(u8 slot) {
  if (slot < kSlots) slots_[slot] = 0;
}
