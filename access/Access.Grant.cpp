// The grant, the second card of a two-card door, and the end of an access cycle.
#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Output.h"
#include "core/Controller.h"

namespace {

// UpdatePassbackArea's bits: the queued card's and the pending first card's.
constexpr u8 kMovedQueued = 0x01;
constexpr u8 kMovedPending = 0x02;

u32 Low(const CDoor::SwipeEntry& swipe) { return u32(swipe.number); }
u32 High(const CDoor::SwipeEntry& swipe) { return u32(swipe.number >> 32); }

// The card granted, or the pending first card with it, has the extended unlock time.
bool IsExtendedGrant(const CDoor& door) {
  return ((door.QueuedSwipe(0).flags | door.PendingFirstCard().flags) & kCardExtendedUnlock) != 0;
}

}  // namespace

// The card granted is the head of the queue; a two-card grant has the first card pending.
void CAccess::GrantAccess(u16 door, u16 reason, u8 level, std::span<const u8> levels) {
  CDoor* made = DoorFor(door);
  CController* controller = g_Controller.load();
  if (!made || !controller) return;
  const DoorRecord& fields = made->Fields();
  const bool extended = IsExtendedGrant(*made);
  const bool local = DecidesLocally();
  if (ControllerByte(AccessSettings::kDecisionMode) == AccessSettings::kDecisionModeLocal)
    made->SetCountdown(CDoor::kSlotArmingWindow, extended ? fields.unlockTimeExtended : fields.unlockTime);
  StartKeypadWaitIf(door, local && ControllerByte(AccessSettings::kKeypadWaitAfterGrant) != 0);

  // The card's area moves when the door is passed; a door whose passage is reported moves it
  // at message 9.
  const bool reportsPassage = made->HasContact() || (made->HasFloors() && controller->HasModuleType8());
  u8 moved = 0;
  if (!reportsPassage || !made->IsClosed())
    moved = UpdatePassbackArea(door);
  else
    made->SetDeferredPassage(true);

  const CDoor::SwipeEntry queued = made->QueuedSwipe(0);
  const CDoor::SwipeEntry pending = made->PendingFirstCard();
  if (!pending.held) {
    LogAccessEvent(door, Low(queued), High(queued), moved != 0 ? reason | kReasonFirstPersonIn : reason,
                   kAccessLinkGranted);
  } else {
    const CardEntry* first = CDoor::FindSwipeCard(pending);
    if (!first || !first->record) {
      // Gone since its presentation: the grant of the pair ends like any lost card.
      if (!CheckPendingCards(door)) return;
    }
    LogAccessEvent(door, Low(queued), High(queued), reason, kAccessLinkGranted);
    u16 second = u16(MakeReason(ReasonCode(reason), ReasonFlags(reason) & kReasonAlreadyOpen));
    if (first && first->record && (first->record->flags & kCardTraced) != 0) second |= kReasonTraced;
    if (moved != 0) second |= kReasonFirstPersonIn;
    LogAccessEvent(door, Low(pending), High(pending), second, kAccessLinkGranted);
  }

  if ((ReasonFlags(reason) & kReasonAlreadyOpen) != 0) {
    if (made->IsUnlocked()) return;
    const u32 state = made->DoorAlarmState();
    if (state == kDoorOpenAfterAccess || state == kDoorPreAlarm) {
      made->StartOpenTimer(extended);
      if (!fields.retriggerUnlockWhenOpen) return;
    }
  }
  // The host unlocks with its access command once it decided.
  if (!local) return;
  made->CancelAccessTimers();
  std::array<u8, CardRecord::kLevels> groups{};
  const u8 group = FloorGroupFor(door, level, levels, groups);
  size_t count = 0;
  while (count < groups.size() && groups[count] != CDoor::kNoFloorGroup) ++count;
  made->SetAccessUnlock(1, extended ? fields.unlockTimeExtended : fields.unlockTime,
                        extended ? CDoor::kElementExtendedAccessGranted : CDoor::kElementAccessGranted, group,
                        std::span<const u8>(groups).first(count));
  made->TriggerAction(extended ? kDoorRelayExtendedAccessGranted : kDoorRelayAccessGranted, 1, 0, 0);
}

// The passage ends the cycle: the cards that passed move and their transactions are written.
void CAccess::OnDoorPassage(u16 door, bool passed) {
  CDoor* made = DoorFor(door);
  if (!made || !CheckPendingCards(door)) return;
  const CDoor::SwipeEntry queued = made->QueuedSwipe(0);
  const CDoor::SwipeEntry pending = made->PendingFirstCard();
  const bool floors = made->HasFloors();
  if (floors) {
    // A passed elevator door's floor selection is logged by its floor object.
    if (!passed)
      LogAccessEvent(door, Low(queued), High(queued), MakeReason(kAccessFloorTimeout), kAccessLinkFloorTimeout);
  } else if (!passed) {
    COutput::SignalDoorEvent(u8(door), kAccessLinkGranted, 0);
    COutput::SignalDoorEvent(u8(door), kAccessLinkNotPassed, 1);
  }
  u8 moved = 0;
  if (passed && ControllerByte(AccessSettings::kDecisionMode) == AccessSettings::kDecisionModeLocal) {
    moved = UpdatePassbackArea(door);
    made->StartEntryDelay(0);
  }
  if (!floors) {
    if (queued.held) LogDoorEvent(door, Low(queued), High(queued), passed, (moved & kMovedQueued) != 0);
    if (pending.held) LogDoorEvent(door, Low(pending), High(pending), passed, (moved & kMovedPending) != 0);
  }
  if (made->IsMultiSwipeOpen()) {
    made->SetCycleDone(true);
    return;
  }
  made->ClearSwipeQueue();
  made->ClearCardState();
}

// One status-10 event however many of the cards went; the denial clears the queue.
bool CAccess::CheckPendingCards(u16 door) {
  CDoor* made = DoorFor(door);
  if (!made) return false;
  const CDoor::SwipeEntry& queued = made->QueuedSwipe(0);
  const CDoor::SwipeEntry& pending = made->PendingFirstCard();
  const bool gone = (queued.held && !CDoor::FindSwipeCard(queued)) || (pending.held && !CDoor::FindSwipeCard(pending));
  if (!gone) return true;
  const u8 paired = made->IsPairedPort() ? 1 : 0;
  LogAccessEvent(door, 0, 0, MakeReason(kAccessCardGone), kAccessLinkDenied);
  EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
  return false;
}

// While the reader's second-card schedule is active a grant needs two different cards: the
// first waits, the second is granted with it.
bool CAccess::DecideSecondCard(u16 door, CardEntry& entry, u16 reason, u8 paired) {
  CDoor* made = DoorFor(door);
  const CCardReader* reader = Reader(door);
  const CController* controller = g_Controller.load();
  if (!made || !reader || !controller || !entry.record || made->IsMultiSwipeOpen() ||
      !controller->IsScheduleActive(reader->SecondCardSchedule()))
    return true;
  const u32 low = u32(entry.record->number);
  const u32 high = u32(entry.record->number >> 32);
  const u8 flags = ReasonFlags(reason);
  if (!made->IsSecondCardWait()) {
    made->SetPendingFirstCard(entry);
    LogAccessEvent(door, low, high, MakeReason(kAccessWaitingForSecondCard, flags), kAccessLinkSecondCardWait);
    made->StartCardWait();
    return false;
  }
  made->StopCardWait();
  const CDoor::SwipeEntry& pending = made->PendingFirstCard();
  if (pending.held && pending.number != entry.record->number) {
    made->QueueCardSwipe(entry, 0, paired);
    return CheckPendingCards(door);
  }
  LogAccessEvent(door, low, high, MakeReason(kAccessDeniedSecondCard, flags), kAccessLinkSecondCardRefused);
  EndDeniedAccess(door, kDoorRelayOtherAccessDenied, paired);
  return false;
}

// Level 1 selects floor group 1; another level the group of the door's floor-group table.
// The list holds the groups of the card's other valid levels, ended by 251 when shorter.
u8 CAccess::FloorGroupFor(u16 door, u8 level, std::span<const u8> levels,
                          std::array<u8, CardRecord::kLevels>& list) const {
  list.fill(CDoor::kNoFloorGroup);
  const CDoor* made = DoorFor(door);
  if (!made || !made->HasFloors() || level == 0) return CDoor::kNoFloorGroup;
  const auto groupOf = [made](u8 l) {
    if (l == 1) return u8(1);
    return l < DoorRecord::kLevels ? made->Fields().floorGroups[l] : CDoor::kNoFloorGroup;
  };
  size_t n = 0;
  for (u8 other : levels)
    if (other != 0 && other != level && n < list.size()) list[n++] = groupOf(other);
  return groupOf(level);
}
