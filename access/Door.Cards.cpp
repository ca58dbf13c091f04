// The door's card state: the swipe queue, the pending first card and the processing watchdog.
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "core/Controller.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"

namespace {

CController* Controller() { return g_Controller.load(); }

u64 CardKey(u32 low, u32 high) { return u64(high) << 32 | low; }

// Empty: what QueuedSwipe gives past the queue.
const CDoor::SwipeEntry kNoSwipe{};

}  // namespace

// Without multi-swipe counting the card replaces the head; a counted swipe pushes the queue on,
// so that its head and the entries after it tell how often the card came in a row.
bool CDoor::QueueCardSwipe(const CardEntry& entry, u8 mode, u8 paired) {
  pairedPort_ = paired != 0;
  const SwipeEntry swipe = MakeSwipe(entry, mode);
  const bool counts = (record_.doubleSwipeAction != 0 || record_.tripleSwipeAction != 0) && mode != 0;
  if (!counts || BlocksMultiSwipe()) {
    queue_[0] = swipe;
    return false;
  }
  for (u8 n = kQueuedSwipes - 1; n > 0; --n) queue_[n] = queue_[n - 1];
  queue_[0] = swipe;
  u8 inRow = 0;
  while (inRow < kQueuedSwipes && queue_[inRow].held && queue_[inRow].mode != 0 &&
         queue_[inRow].number == swipe.number)
    ++inRow;
  return CountMultiSwipe(inRow, swipe.flags);
}

void CDoor::ClearCardState() {
  keypadWait_ = pinWait_ = secondCardWait_ = deferredPassage_ = false;
  cycleDone_ = pairedPort_ = false;
  StopMultiSwipeWindow();
  queue_ = {};
  pendingFirst_ = {};
  watchdogIdle_ = watchdogSwipe_ = false;
  StopCardWait();
  EndArmByCard();
}

void CDoor::ResetCardProcessing() {
  ClearCardState();
  if (CKeypad* keypad = DoorKeypad()) {
    keypad->Reset();
    keypad->CancelWaits();
  }
}

// Only marks: the store frees the record at message 34, and the next step of the decision
// looks the card up again and finds it gone.
void CDoor::CancelPendingCard(u32 low, u32 high) {
  const u64 number = CardKey(low, high);
  for (SwipeEntry& swipe : queue_)
    if (swipe.held && swipe.number == number) swipe.gone = true;
  if (pendingFirst_.held && pendingFirst_.number == number) pendingFirst_.gone = true;
}

const CDoor::SwipeEntry& CDoor::QueuedSwipe(u8 n) const { return n < kQueuedSwipes ? queue_[n] : kNoSwipe; }

void CDoor::SetPendingFirstCard(const CardEntry& entry) { pendingFirst_ = MakeSwipe(entry, 0); }

CardEntry* CDoor::FindSwipeCard(const SwipeEntry& swipe) {
  CCards* cards = Cards();
  CardEntry* entry = nullptr;
  if (!swipe.held || swipe.gone || !cards) return nullptr;
  return cards->Find(u32(swipe.number), u32(swipe.number >> 32), &entry) ? entry : nullptr;
}

// DoorRecord bytes 748 and 749.
bool CDoor::HasDisarmLevel(const CardRecord& card) const {
  constexpr u32 kDisarmLevelMode = 4;
  static_assert(offsetof(DoorRecord, alarmOptions) + kDisarmLevelMode == 748);
  return CardHasLevel(card, record_.alarmOptions[kDisarmLevelMode], record_.alarmOptions[kDisarmLevelMode + 1]);
}

// Empty extended levels are no levels: a card without them carries nothing more.
bool CDoor::CardHasLevel(const CardRecord& card, u8 mode, u8 value) const {
  CController* controller = Controller();
  const std::span<const u8> groups =
      controller && mode == 1 && value > 1 ? controller->HeldTable(kTableAccessLevelsGroups) : std::span<u8>{};
  const auto satisfies = [&](u8 level) {
    if (mode == 0) return level == value;
    if (mode != 1 || value == 0) return false;
    if (value == 1) return level != 0;
    if (value >= kAccessLevelsGroupRecords || level >= kAccessLevelsGroupBytes) return false;
    const size_t at = size_t(value) * kAccessLevelsGroupBytes + level;
    return at < groups.size() && groups[at] != 0;
  };
  if (satisfies(card.level)) return true;
  if ((card.flags & kCardExtended) == 0) return false;
  for (u8 level : card.levels)
    if (level != 0 && satisfies(level)) return true;
  return false;
}

CDoor::SwipeEntry CDoor::MakeSwipe(const CardEntry& entry, u8 mode) {
  SwipeEntry swipe;
  swipe.held = true;
  swipe.mode = mode;
  if (entry.record) {
    swipe.number = entry.record->number;
    swipe.flags = entry.record->flags;
  }
  swipe.gone = entry.valid == 0;
  return swipe;
}

CKeypad* CDoor::DoorKeypad() const {
  CCardReader* reader = Reader(index_);
  return reader ? reader->Keypad() : nullptr;
}

// Every 5 s. A wait that nothing times any more (no access time, no keypad entry running) is
// given one more period before it is dropped; so is a multi-swipe sequence left open.
void CDoor::OnCardWatchdog() {
  StartSlot(kSlotWatchdog, kWatchdogPeriod);
  const CKeypad* keypad = DoorKeypad();
  const bool timed = slots_[kSlotAccess] != 0 || (keypad && keypad->EntryTimer() != 0);
  const bool idle = (keypadWait_ || pinWait_ || deferredPassage_) && !timed;
  if (idle && watchdogIdle_) {
    ClearCardState();
  } else {
    watchdogIdle_ = idle;
  }
  if (multiSwipeOpen_ && watchdogSwipe_) {
    ResetCardProcessing();
  } else {
    watchdogSwipe_ = multiSwipeOpen_;
  }
}
