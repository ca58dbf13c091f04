// Areas and passback: the card counts of areas 1 to 8, their full flags and reports, the
// passback test and a granted card's move into the door's area.
#include "access/Access.h"

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/DoorRecords.h"
#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/EventRecord.h"
#include "core/parts/WebParts.h"
#include "platform/Debug.h"

namespace {

CController* Controller() { return g_Controller.load(); }

void AssertEnteredAreas() {
  if (const CController* controller = Controller()) controller->AssertWorkLockHeld();
}

constexpr u8 kCountReportDelay = 5;  // seconds, after a reset or a recount
constexpr u8 kMoveReportDelay = 1;   // seconds, after a granted card's move
constexpr u16 kTotalSource = 255;
// A move out of an empty area is reported at the first and then every hundredth more: a reset
// of a large area while counts were not kept would otherwise write a line per card.
constexpr u32 kEmptyMoveReportPeriod = 100;
// The store reads area 15 as "unchanged": a door leading there, or past it, moves no card.
constexpr u32 kFirstUnmovedArea = CCards::kAreaUnchanged;

constexpr bool IsCounted(u32 area) { return area >= 1 && area <= CAccess::kAreas; }

void WriteAreaRecord(u16 source, u32 count) {
  CController* controller = Controller();
  IEventBuffer* events = controller ? controller->EventBuffer() : nullptr;
  if (!events) return;
  EventRecord event;
  event.SetClass(EventClass::kAreaCounts);
  event.SetSource(source);
  event.SetParameter(0);
  event.SetWord1(count);
  event.SetWord2(0);
  events->AddEvent(event.bytes);
}

}  // namespace

u32 CAccess::GetAreaCount(u8 area) const { return area <= kAreas ? areas_[area].count : 0; }

bool CAccess::IsAreaFull(u8 area) const { return area <= kAreas && areas_[area].full != 0; }

// Counts are not kept while no door has passback, so a card may leave an area counted 0:
// that count stays 0 rather than wrapping and leaving the area full for good.
void CAccess::MoveCardBetweenAreas(u8 from, u8 to, u8 delay) {
  AssertEnteredAreas();
  if (IsCounted(from)) {
    if (areas_[from].count != 0) {
      --areas_[from].count;
    } else if (++emptyMoves_ % kEmptyMoveReportPeriod == 1) {
      platform::DebugPrintf("CAccess: a card left area %u counted 0, %u such moves\r\n", from, emptyMoves_);
    }
  }
  if (IsCounted(to)) ++areas_[to].count;
  UpdateAreaFullFlags();
  areaReport_ = delay;
}

// The flag is stored before the condition changes: the relays it switches ask IsAreaFull
// whether the area still holds them.
void CAccess::UpdateAreaFullFlags() {
  CController* controller = Controller();
  if (!controller) return;
  const ControllerRecord& record = controller->GetControllerRecord();
  for (u8 a = 1; a <= kAreas; ++a) {
    const u32 threshold = record.areas[a - 1].countThreshold;
    const u8 full = threshold != 0 && areas_[a].count >= threshold ? 1 : 0;
    if (full == areas_[a].full) continue;
    areas_[a].full = full;
    controller->SetCondition(kConditionAreaFullFirst + a - 1u, full != 0);
  }
}

void CAccess::ResetAreaCounters() {
  for (Area& area : areas_) area.count = 0;
  UpdateAreaFullFlags();
  areaReport_ = kCountReportDelay;
}

void CAccess::RecountAreas() {
  AssertEnteredAreas();
  for (Area& area : areas_) area.count = 0;
  bool passback = false;
  for (u16 d = 0; d < kDoors && !passback; ++d)
    if (const CDoor* door = Door(d)) passback = door->Fields().passbackMode != 0;
  if (CCards* cards = Cards(); cards && passback) {
    const u32 count = cards->GetCount();
    for (u32 position = 0; position < count; ++position) {
      const CardEntry* entry = cards->GetAt(position);
      if (entry && entry->valid && IsCounted(entry->area)) ++areas_[entry->area].count;
    }
  }
  UpdateAreaFullFlags();
  areaReport_ = kCountReportDelay;
}

void CAccess::ResetAreasBySchedule(u32 schedule, bool active) {
  AssertEnteredAreas();
  CController* controller = Controller();
  CCards* cards = Cards();
  if (!active || !controller || !cards) return;
  for (u8 a = 1; a <= kAreas; ++a) {
    // The settings are read again for each area: the moves below may switch relays.
    if (controller->GetControllerRecord().areas[a - 1].resetSchedule == schedule) cards->SetAreaOfAll(0, a);
  }
}

// The cards are found again by number: the store may have freed one since the grant.
u8 CAccess::UpdatePassbackArea(u16 door) {
  AssertEnteredAreas();
  CDoor* made = DoorFor(door);
  CController* controller = Controller();
  if (!made || !controller) return 0;
  const CDoor::SwipeEntry& queued = made->QueuedSwipe(0);
  if (IWebProtocol* web = controller->WebProtocol(); web && queued.held && controller->GetCommMode() == kCommWebHost)
    web->CheckCardUseCounter(door, u32(queued.number), u32(queued.number >> 32), 1);
  u8 result = 0;
  if (CardEntry* entry = CDoor::FindSwipeCard(queued)) result |= MoveCardToDoorArea(door, *entry) ? 0x01 : 0;
  if (CardEntry* entry = CDoor::FindSwipeCard(made->PendingFirstCard()))
    result |= MoveCardToDoorArea(door, *entry) ? 0x02 : 0;
  return result;
}

// 1 when the grant released the door's first-person-in hold on its unlock schedule: applied
// now when a schedule is active, or cleared ahead of one starting within the grace time.
u8 CAccess::MoveCardToDoorArea(u16 door, CardEntry& entry) {
  AssertEnteredAreas();
  CDoor* made = DoorFor(door);
  if (!made) return 0;
  u8 released = 0;
  if (DecidesLocally() && made->IsFirstPersonIn()) {
    if (made->IsUnlockScheduleActive()) {
      made->SetFirstPersonIn(false);
      made->UpdateScheduleUnlock(0, false);
      released = 1;
    } else if (made->IsUnlockScheduleNear()) {
      made->SetFirstPersonIn(false);
      released = 1;
    }
  }
  const DoorRecord& fields = made->Fields();
  const u32 to = fields.passbackToArea;
  if (fields.passbackMode == 0 || !(entry.record->flags & kCardPassback) || entry.area == to) return released;
  if (to >= kFirstUnmovedArea) return released;
  if (CCards* cards = Cards()) cards->SetArea(&entry, u8(to), kMoveReportDelay);
  return released;
}

bool CAccess::CheckPassback(u8 entryArea, u16 door, bool subject) const {
  const CDoor* made = DoorFor(door);
  if (!made || !subject || entryArea == 0) return true;
  const DoorRecord& fields = made->Fields();
  if (fields.passbackFromArea == 0) return true;
  return entryArea == fields.passbackFromArea && entryArea != fields.passbackToArea;
}

void CAccess::SetTotalReportDelay(u8 seconds) { totalReport_ = seconds; }

void CAccess::CancelAreaReport() { areaReport_ = 0; }

void CAccess::Tick() {
  AssertEnteredAreas();
  if (areaReport_ != 0 && --areaReport_ == 0) ReportAreaCounts();
  if (totalReport_ != 0 && --totalReport_ == 0) ReportTotalCards();
}

void CAccess::ReportAreaCounts() {
  for (u8 a = 1; a <= kAreas; ++a) WriteAreaRecord(a, areas_[a].count);
}

void CAccess::ReportTotalCards() {
  const CCards* cards = Cards();
  WriteAreaRecord(kTotalSource, cards ? cards->GetCount() : 0);
}
