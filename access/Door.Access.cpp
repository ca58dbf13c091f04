// The door's side of the access decision: which requests it takes in its state, whether it
// is held unlocked, and the levels a card has at it.
#include <array>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"

namespace {

constexpr u8 kEveryDoorLevel = 1;
constexpr u8 kLastDoorLevel = 249;

bool IsScheduleActive(u32 schedule) {
  const CController* controller = g_Controller.load();
  return controller && controller->IsScheduleActive(schedule);
}

// Level 1 opens every door; 2 to 249 a door whose level table gives them a schedule.
bool CountsAt(const DoorRecord& record, u8 level) {
  return level == kEveryDoorLevel || (level > kEveryDoorLevel && level <= kLastDoorLevel && record.levelSchedules[level] != 0);
}

bool IsActiveAt(const DoorRecord& record, u8 level) {
  return level == kEveryDoorLevel || (CountsAt(record, level) && IsScheduleActive(record.levelSchedules[level]));
}

// The main level first, then an extended card's levels in their order; an extended level
// whose own end date has passed is no level.
u8 ValidLevels(const DoorRecord& record, const CardRecord& card, std::span<u8, CardRecord::kLevels> levels) {
  const CCards* cards = Cards();
  u8 count = 0;
  const auto add = [&](u8 level, u32 index) {
    if (count >= levels.size() || !IsActiveAt(record, level)) return;
    if (index != 0 && (!cards || cards->CheckDates(card, index) != 0)) return;
    levels[count++] = level;
  };
  add(card.level, 0);
  if (card.flags & kCardExtended)
    for (u32 i = 0; i < CardRecord::kLevels; ++i) add(card.levels[i], i + 1);
  return count;
}

}  // namespace

// A card or a PIN is taken while the door is closed and locked, or while it is held open for
// everyone anyway; a door unlocked by an earlier card takes none until it relocks.
bool CDoor::AcceptsRequest(u16 code) const {
  if (!record_.defined) return false;
  if (code != kMsgCardDecoded && code != kMsgInvertedCard && code != kMsgKeypadEntry) return true;
  if (HasFloors() || multiSwipeOpen_) return true;
  if (IsClosed()) return !unlocked_ || (record_.acceptCardWhileUnlocked && IsHeldUnlocked());
  return record_.acceptCardWhileOpen || (unlocked_ && record_.acceptCardWhileUnlocked);
}

bool CDoor::IsHeldUnlocked() const { return heldByOperator_ || (heldBySchedule_ && !scheduleSuppressed_); }

bool CDoor::HasCountingLevel(const CardRecord& card) const {
  if (CountsAt(record_, card.level)) return true;
  if ((card.flags & kCardExtended) == 0) return false;
  for (u8 level : card.levels)
    if (CountsAt(record_, level)) return true;
  return false;
}

u8 CDoor::GetCardLevel(const CardRecord& card) const {
  std::array<u8, CardRecord::kLevels> valid{};
  return ValidLevels(record_, card, valid) != 0 ? valid[0] : 0;
}

u8 CDoor::GetCardLevels(const CardRecord& card, std::span<u8, CardRecord::kLevels> levels) const {
  return HasFloors() ? ValidLevels(record_, card, levels) : 0;
}
