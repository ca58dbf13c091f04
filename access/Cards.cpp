/*
 * Keeps the card database in memory and in its table files. A card lives in a slot with a fixed
 * address; cardIndex_ leads from its number to a handle, which Resolve turns into the slot's
 * entry. Delete hides a card and parks its handle in removedIndex_, and FreeRemoved later releases
 * the slot, so a pointer held in between still reads valid memory. syncIndex_ holds the areas
 * other than 0, which ApplySyncs puts back once the cards are loaded. Methods that walk or change
 * the data expect the controller's work lock, and do nothing while ready_ is false.
 */
#include "access/Cards.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Bcd.h"
#include "access/Door.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/TableFiles.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace {

constexpr u64 kShortNumberMask = 0xFFFFFF;

u64 CardKey(u32 low, u32 high) { return u64(high) << 32 | low; }

bool Made(CKeyIndex* index) { return index && index->GetCapacity() > 0; }

// A date is set when its month is not 0 and its day is not 0.
bool DateSet(u16 date) { return ((date >> 7) & 0xF) != 0 && date >= 2048; }

// YYYYMMDDhhmm as one number, so that instants compare in order; the end-time hour takes
// up to 63, which still sorts within its day.
u64 Instant(u16 date, u32 hour, u32 minute) {
  // Date 0x7199 holds year 25, month 3 and day 14; with 9:30 it becomes 202503140930.
  const u64 day = u64(2000 + (date & 0x7F)) * 10000 + ((date >> 7) & 0xF) * 100 + (date >> 11);
  return day * 10000 + hour * 100 + minute;
}

u64 Instant(const platform::SystemTime& now) {
  const u64 day = u64(now.year) * 10000 + now.month * 100 + now.day;
  return day * 10000 + now.hour * 100 + now.minute;
}

u64 Today(const platform::SystemTime& now) { return Instant(now) / 10000; }

// Debug builds stop when the caller holds the work lock neither as the controller thread
// (which holds it around all its work) nor as a host or web handler.
void AssertEntered() {
  if (const CController* controller = g_Controller) controller->AssertWorkLockHeld();
}

}  // namespace

CCards::CCards() {
  cardIndex_ = new (std::nothrow) CKeyIndex(kCardIndexStart);
  syncIndex_ = new (std::nothrow) CKeyIndex(CStringEx(TableFilePath(kTableCardSyncs)), kSyncIndexStart);
  removedIndex_ = new (std::nothrow) CKeyIndex(kRemovedIndexStart);
  if (!Made(cardIndex_) || !Made(syncIndex_) || !Made(removedIndex_)) {
    platform::DebugPrintf("CCards: the card indexes could not be made (%d)\r\n", kCreateFailed);
    delete cardIndex_;
    delete syncIndex_;
    delete removedIndex_;
    cardIndex_ = syncIndex_ = removedIndex_ = nullptr;
    return;
  }
  chunks_.reserve((kSlotMask + 1) / kChunkSlots);
  ready_ = true;
  AccessObjects::cards.Enter(this);
  if (CController* controller = g_Controller) {
    controller->SetTableOwner(kTableCards, this);
    controller->SetTableOwner(kTableCardSyncs, this);
  }
}

CCards::~CCards() {
  AccessObjects::cards.Leave(this);
  if (CController* controller = g_Controller) {
    for (u16 id : {kTableCards, kTableCardSyncs})
      if (controller->TableOwner(id) == this) controller->SetTableOwner(id, nullptr);
  }
  delete cardIndex_;
  delete removedIndex_;
  delete syncIndex_;  // writes CardSyncs.DAT
}

bool CCards::Find(u32 low, u32 high, CardEntry** entry) {
  AssertEntered();
  CardEntry* found = ValidEntry(CardKey(low, high));
  if (entry) *entry = found;
  return found != nullptr;
}

// The valid entries are exactly the cards of the card index: the lowest matching number
// among them is the first match in number order.
CardEntry* CCards::FindByPin(u32 pin) {
  // Takes the PIN as stored, in BCD: 1234 is 0x1234. The search walks the slots, and the valid
  // test is needed because a deleted card keeps its slot until FreeRemoved.
  AssertEntered();
  if (!ready_) return nullptr;
  CardEntry* first = nullptr;
  for (u32 slot = 0; slot < slotCount_; ++slot) {
    Slot& s = SlotAt(slot);
    if (!s.used || !s.entry.valid || s.record.pin != pin) continue;
    if (!first || s.record.number < first->record->number) first = &s.entry;
  }
  return first;
}

u32 CCards::GetCount() const { return ready_ ? cardIndex_->GetCount() : 0; }

CardEntry* CCards::GetAt(u32 position) {
  AssertEntered();
  if (!ready_) return nullptr;
  u32 handle = 0;
  u64 number = 0;
  if (!cardIndex_->GetNext(&position, &number, &handle) || number == 0) return nullptr;
  CardEntry* entry = Resolve(handle);
  return entry && entry->valid ? entry : nullptr;
}

// The handle carries the slot number in its low bits and the slot's generation above. A handle
// from before a release fails on the generation, whereas a card that is merely deleted still
// resolves, with valid 0.
CardEntry* CCards::Resolve(u32 handle) const {
  const u32 slot = handle & kSlotMask;
  const u32 generation = handle >> kSlotBits;
  if (generation == 0 || slot >= slotCount_) return nullptr;
  Slot& s = SlotAt(slot);
  return s.generation == generation && s.used ? &s.entry : nullptr;
}

// The layout is chosen by kCardExtended in the record passed in, not by the host's flag byte. That
// one flag is kept while the rest of the record is cleared.
void CCards::FromHostRecord(CardRecord* record, const u8* host, u32 length) const {
  if (!record) return;
  const u8 extended = record->flags & kCardExtended;
  *record = CardRecord{};
  record->flags = extended;
  if (!host) return;
  auto inside = [length](u32 offset, u32 size) { return offset + size <= length; };
  auto byteAt = [&](u32 offset) -> u8 { return inside(offset, 1) ? host[offset] : 0; };
  auto wordAt = [&](u32 offset) -> u32 { return inside(offset, 4) ? platform::LoadU32(host + offset) : 0; };
  auto bytes = [&](u8* to, u32 offset, u32 size) {
    if (inside(offset, size)) std::memcpy(to, host + offset, size);
  };
  auto dates = [&](u32 first, u32 offset, u32 count) {
    if (!inside(offset, 2 * count)) return;
    for (u32 i = 0; i < count; ++i) record->levelEndDates[first + i] = platform::LoadU16(host + offset + 2 * i);
  };

  const u8 flags = byteAt(HostCard::kFlags);
  // The multi-swipe flag changes place: it is 0x20 from the host and 0x40 in the card, where 0x20
  // means extended. Host flags 0x25 become 0x45 in a standard card.
  record->flags = u8(extended | (flags & 0x1F) | ((flags & HostCard::kHostMultiSwipe) ? kCardMultiSwipe : 0));
  record->level = byteAt(HostCard::kLevel);
  record->pin = BinaryToBcd(wordAt(HostCard::kPin));
  u64 number = inside(HostCard::kNumber, 8) ? platform::LoadU64(host + HostCard::kNumber) : 0;
  const CController* controller = g_Controller;
  const u8 longNumbers = controller ? controller->GetControllerByte(offsetof(ControllerRecord, longCardNumbers)) : 0;
  // Without long numbers only the low 24 bits count: 16777221 becomes 5. A number whose low 24
  // bits are all 0 turns into 0, which Store refuses.
  if (longNumbers == 0 && number > kShortNumberMask) number &= kShortNumberMask;
  record->number = number;
  record->startDate = inside(HostCard::kStartDate, 2) ? platform::LoadU16(host + HostCard::kStartDate) : 0;
  record->endDate = inside(HostCard::kEndDate, 2) ? platform::LoadU16(host + HostCard::kEndDate) : 0;
  if (!extended) {
    record->userWord = wordAt(HostCard::kUserWord);
    bytes(record->doors, HostCard::kDoors, CardRecord::kDoors);
    record->endTime = byteAt(HostCard::kEndTime);
    return;
  }
  // The twelve levels come as two runs of six, each followed by its dates. Level 8 is index 7, so
  // its date is read from offset 43 + 2 = 45.
  constexpr u32 kHalf = CardRecord::kLevels / 2;
  bytes(record->levels, HostCard::kLevels1, kHalf);
  dates(0, HostCard::kLevelDates1, kHalf);
  bytes(record->levels + kHalf, HostCard::kLevels7, kHalf);
  dates(kHalf, HostCard::kLevelDates7, kHalf);
  bytes(record->doors, HostCard::kExtendedDoors, CardRecord::kDoors);
  record->userWord = wordAt(HostCard::kExtendedUserWord);
  record->endTime = byteAt(HostCard::kExtendedEndTime);
}

// Returns 1 when the card was stored, 0 when its number is 0 or no place could be found for it. A
// known number is overwritten in its slot, so its handle and pointers to it stay good and see the
// new data.
i32 CCards::Store(const CardRecord& record, u8 area, bool post, bool mayEvict) {
  AssertEntered();
  if (!ready_ || record.number == 0) return 0;
  i32 result = 0;
  if (CardEntry* entry = ValidEntry(record.number)) {
    // A short record overwrites a long one whole: its bytes beyond 39 are zero.
    const u32 bytes = (record.flags & kCardExtended) ? kBlockBytes : CardRecord::kShortBytes;
    std::memcpy(entry->record, &record, bytes);
    std::memset(reinterpret_cast<u8*>(entry->record) + bytes, 0, kBlockBytes - bytes);
    cardIndex_->Insert(record.number, entry->handle, false);
    SetArea(entry, area, kStoreReportDelay);
    result = 1;
  } else {
    // At the limit the card with the lowest number makes way, but only for callers that allow it;
    // otherwise the store fails. Delete takes it out of cardIndex_ at once, which brings the count
    // below the limit for the test that follows.
    if (cardIndex_->GetCount() >= kMaxCards && mayEvict) {
      u32 position = 0, handle = 0;
      u64 lowest = 0;
      if (cardIndex_->GetNext(&position, &lowest, &handle)) {
        Delete(u32(lowest), u32(lowest >> 32));
        platform::DebugPrintf("CCards::Store evicted %u cards\r\n", ++evicted_);
      }
    }
    CardEntry* added = cardIndex_->GetCount() < kMaxCards ? NewEntry(record) : nullptr;
    if (added && cardIndex_->Insert(record.number, added->handle, false) != CKeyIndex::kInsertDone) {
      Release(added->handle);
      added = nullptr;
    }
    if (added) {
      // A new card has no earlier area to keep, so the "unchanged" value means area 0.
      SetArea(added, area == kAreaUnchanged ? 0 : area, kStoreReportDelay);
      if (CAccess* access = Access()) access->SetTotalReportDelay(kStoreReportDelay);
      result = 1;
    }
  }
  if (post) Post(kTableCards);
  return result;
}

i32 CCards::StoreFromHost(bool add, const u8* host, bool present, u32 door, u32 length) {
  AssertEntered();
  if (!ready_ || !host || length > HostCard::kMaxBytes) {
    platform::DebugPrintf("CCards::StoreFromHost refused a card record of %u bytes\r\n", length);
    return 0;
  }
  CardRecord record{};
  // The flag must be set before FromHostRecord, which reads it to pick the layout.
  if (length > HostCard::kFlags && (host[HostCard::kFlags] & HostCard::kHostExtended)) record.flags = kCardExtended;
  FromHostRecord(&record, host, length);
  i32 result = 1;
  if (add) {
    const u8 area = length > HostCard::kArea ? host[HostCard::kArea] : 0;
    result = Store(record, area, true, true);
  } else {
    Delete(u32(record.number), u32(record.number >> 32));
  }
  CController* controller = g_Controller;
  if (present && controller && door < CController::kDoors && controller->Door(u16(door)) &&
      controller->Reader(u16(door))) {
    controller->PostControllerMessage(kMsgCardDecoded, u16(door), u32(record.number), u32(record.number >> 32));
  }
  return result;
}

void CCards::Delete(u32 low, u32 high) {
  AssertEntered();
  if (!ready_) return;
  const u64 number = CardKey(low, high);
  if (CardEntry* entry = ValidEntry(number)) {
    if (CAccess* access = Access(); access && entry->area != 0)
      access->MoveCardBetweenAreas(entry->area, 0, kStoreReportDelay);
    entry->area = 0;
    cardIndex_->Remove(number);
    // The saved area goes too, otherwise a later card with the same number could take it over in
    // ApplySyncs.
    syncIndex_->Remove(number);
    Post(kTableCardSyncs);
    // Holders of the entry or handle see the card as gone; the record itself stays readable until
    // the slot is released.
    entry->valid = 0;
    // A number deleted twice before message 34: its older entry goes at once.
    u32 older = 0;
    if (removedIndex_->Find(number, &older)) Release(older);
    // Without a place in removedIndex_ FreeRemoved could not find the entry, so it is released
    // now.
    if (removedIndex_->Insert(number, entry->handle, false) != CKeyIndex::kInsertDone) Release(entry->handle);
    if (CAccess* access = Access()) access->SetTotalReportDelay(kStoreReportDelay);
    for (int d = 0; d < AccessObjects::kDoors; ++d)
      if (CDoor* door = Door(d)) door->CancelPendingCard(low, high);
  }
  Post(kTableCards);
  if (CController* controller = g_Controller) controller->PostControllerMessage(kMsgCardsRemoved, 0, 0, 0);
}

void CCards::DeleteAll(bool post) {
  AssertEntered();
  if (!ready_) return;
  // Covers deleted cards still waiting for FreeRemoved, since their slots are in use too. Nothing
  // is parked here: entries are cleared at once, so pointers to them must not be kept across this
  // call.
  for (u32 slot = 0; slot < slotCount_; ++slot)
    if (SlotAt(slot).used) Release((SlotAt(slot).generation << kSlotBits) | slot);
  cardIndex_->RemoveAll();
  removedIndex_->RemoveAll();
  syncIndex_->RemoveAll();
  if (CAccess* access = Access()) access->ResetAreaCounters();
  if (post) {
    Post(kTableCards);
    Post(kTableCardSyncs);
  }
}

void CCards::FreeRemoved() {
  AssertEntered();
  if (!ready_) return;
  u32 position = 0, handle = 0;
  u64 number = 0;
  while (removedIndex_->GetNext(&position, &number, &handle)) Release(handle);
  removedIndex_->RemoveAll();
  if (CAccess* access = Access()) access->RecountAreas();
}

void CCards::SetArea(CardEntry* entry, u8 area, u32 delay) {
  AssertEntered();
  // From kAreaUnchanged up the value is ignored, which is how a known card keeps its area when it
  // is stored again without a new one.
  if (!ready_ || !entry || area >= kAreaUnchanged || entry->area == area) return;
  const u8 old = entry->area;
  entry->area = area;
  SetSyncArea(u32(entry->record->number), u32(entry->record->number >> 32), area, true);
  if (CAccess* access = Access()) access->MoveCardBetweenAreas(old, area, u8(delay));
}

// Goes over the cards in the index; kEveryArea as the source takes in cards of any area. Per-card
// posts are suppressed and one message follows at the end.
void CCards::SetAreaOfAll(u8 to, u8 from) {
  AssertEntered();
  if (!ready_ || to >= kAreaUnchanged) return;
  u32 position = 0, handle = 0;
  u64 number = 0;
  while (cardIndex_->GetNext(&position, &number, &handle)) {
    CardEntry* entry = Resolve(handle);
    if (!entry || !entry->valid || (from != kEveryArea && entry->area != from) || entry->area == to) continue;
    if (CAccess* access = Access()) access->MoveCardBetweenAreas(entry->area, to, kStoreReportDelay);
    entry->area = to;
    SetSyncArea(u32(number), u32(number >> 32), entry->area, false);
  }
  Post(kTableCardSyncs);
}

void CCards::SetSyncArea(u32 low, u32 high, u8 area, bool post) {
  AssertEntered();
  if (!ready_) return;
  const u64 number = CardKey(low, high);
  bool changed = false;
  // Area 0 is not stored: a number missing from syncIndex_ stands for it.
  if (area == 0) {
    changed = syncIndex_->Remove(number) == 1;
  } else {
    u32 old = 0;
    const bool known = syncIndex_->Find(number, &old) == 1;
    // A full index refuses only a number it does not hold yet.
    if (known || syncIndex_->GetCount() < kMaxSyncs) {
      changed = (!known || old != area) && syncIndex_->Insert(number, area, false) == CKeyIndex::kInsertDone;
    }
  }
  if (post && changed) Post(kTableCardSyncs);
}

// The cards must be loaded before this runs. With an empty card index every number would be
// unknown, and the saved areas would be dropped.
void CCards::ApplySyncs() {
  AssertEntered();
  if (!ready_) return;
  std::vector<u64> unknown;
  u32 position = 0, area = 0;
  u64 number = 0;
  while (syncIndex_->GetNext(&position, &number, &area)) {
    if (CardEntry* entry = ValidEntry(number)) {
      entry->area = u8(area & 0xF);
    } else {
      unknown.push_back(number);
    }
  }
  for (u64 gone : unknown) syncIndex_->Remove(gone);
  Post(kTableCardSyncs);
}

bool CCards::FlushSyncs() { return ready_ && syncIndex_->Save(); }

u32 CCards::GetSyncCount() const { return ready_ ? syncIndex_->GetCount() : 0; }

u32 CCards::GetRemovedCount() const { return ready_ ? removedIndex_->GetCount() : 0; }

// Returns 0 for a usable card, 1 before its start date and 2 once it has ended or when the level
// is above 12. Dates that are not set do not limit the card; level 0 skips the level check.
u8 CCards::CheckDates(const CardRecord& record, u32 level) const {
  const platform::SystemTime now = platform::LocalTime();
  const u64 instant = Instant(now);
  if (DateSet(record.startDate) && Instant(record.startDate, 0, 0) / 10000 > Today(now)) return 1;
  const u32 hour = record.endTime & 0x3F;
  const u32 minute = 15u * (record.endTime >> 6);
  // The end instant itself is already too late: end time 0x92 is hour 18 and two quarters, so the
  // card ends at 18:30 and is refused from that minute on.
  if (DateSet(record.endDate) && Instant(record.endDate, hour, minute) <= instant) return 2;
  if (level > CardRecord::kLevels) return 2;
  if (level >= 1 && (record.flags & kCardExtended)) {
    const u16 date = record.levelEndDates[level - 1];
    if (DateSet(date) && Instant(date, hour, 0) <= instant) return 2;
  }
  return 0;
}

bool CCards::LoadTable() {
  AssertEntered();
  if (!ready_) return false;
  CChecksumFile file(CStringEx(TableFilePath(kTableCards)), CChecksumFile::kModeRead, false);
  if (!file.IsOpen()) return false;
  const u32 length = file.GetDataLength();
  // Anything but whole blocks after the header is refused before the database is touched.
  if (length < sizeof(TableFileHeader) || (length - sizeof(TableFileHeader)) % kBlockBytes != 0) return false;
  TableFileHeader header{};
  if (file.Read(&header, sizeof header) != sizeof header || header.id != kTableCards || header.length != kBlockBytes)
    return false;
  const u32 count = (length - u32(sizeof header)) / kBlockBytes;
  std::vector<CardRecord> blocks(count);
  if (file.Read(blocks.data(), count * kBlockBytes) != count * kBlockBytes) return false;

  // Into an empty database, a file that stores whole goes in by one bulk insert: the last
  // block of a repeated number wins, as storing each block in turn would leave it.
  std::vector<u32> order(count);
  for (u32 i = 0; i < count; ++i) order[i] = i;
  // The sort is stable, so blocks with equal numbers keep their file order. For numbers 7, 3, 7
  // the order is 1, 0, 2, and the loop below keeps 1 and 2, the second 7 replacing the first.
  std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return blocks[a].number < blocks[b].number; });
  std::vector<u32> last;
  last.reserve(count);
  for (u32 i : order) {
    if (!last.empty() && blocks[last.back()].number == blocks[i].number) last.back() = i;
    else last.push_back(i);
  }
  // After sorting, a number 0 would come first, so one look is enough.
  const bool whole = count == 0 || blocks[order[0]].number != 0;
  if (cardIndex_->GetCount() == 0 && whole && last.size() <= kMaxCards) {
    std::vector<KeyEntry> entries;
    entries.reserve(last.size());
    for (u32 i : last) {
      CardEntry* entry = NewEntry(blocks[i]);
      if (!entry) break;
      entries.push_back(KeyEntry{blocks[i].number, entry->handle});
    }
    if (entries.size() == last.size() && cardIndex_->InsertMany(entries, false) == CKeyIndex::kInsertDone) return true;
    // Undoes a partial load, so the card index is left empty and no slot made here stays taken.
    for (const KeyEntry& made : entries) Release(made.value);
    cardIndex_->RemoveAll();
    return false;
  }
  // Reached when cards are already present, a block has number 0 or there are too many. Nothing is
  // posted and nothing evicted; the first refused block ends the load, and the blocks before it
  // stay stored.
  for (const CardRecord& block : blocks)
    if (!Store(block, 0, false, false)) return false;
  return true;
}

bool CCards::SaveTable() {
  AssertEntered();
  if (!ready_) return false;
  CChecksumFile file(CStringEx(TableFilePath(kTableCards)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  const TableFileHeader header{kTableCards, kBlockBytes};
  bool written = file.Write(&header, sizeof header) == sizeof header;
  u32 position = 0, handle = 0;
  u64 number = 0;
  while (written && cardIndex_->GetNext(&position, &number, &handle)) {
    const CardEntry* entry = Resolve(handle);
    if (entry && entry->valid) written = file.Write(entry->record, kBlockBytes) == kBlockBytes;
  }
  // Closed even after a failed write, and a failure here makes the save fail as well.
  const bool committed = file.Close();
  return written && committed;
}

bool CCards::SaveTable(u16 id, u8) {
  if (id == kTableCards) return SaveTable();
  if (id == kTableCardSyncs) return FlushSyncs();
  return false;
}

bool CCards::LoadTable(u16 id) {
  if (id == kTableCards) return LoadTable();
  if (id == kTableCardSyncs) {
    ApplySyncs();
    return ready_;
  }
  return false;
}

void CCards::SetDefaults(u16 id) {
  if (id == kTableCards) DeleteAll(false);
  if (id == kTableCardSyncs && ready_) syncIndex_->RemoveAll();
}

// Returns null when the slot numbers are used up or memory runs out. Both tests come before
// slotCount_ moves, so a failure leaves nothing to undo. The new entry starts in area 0 and is in
// no index yet; the caller adds it or releases it.
CardEntry* CCards::NewEntry(const CardRecord& record) {
  u32 slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (slotCount_ > kSlotMask) return nullptr;
    // Slots are added in whole chunks that do not move, which keeps entry and record pointers
    // steady while the database grows.
    if ((slotCount_ >> kChunkBits) == chunks_.size()) {
      Slot* chunk = new (std::nothrow) Slot[kChunkSlots]();
      if (!chunk) return nullptr;
      // Resolve rejects handles of generation 0, so slots begin at 1.
      for (u32 i = 0; i < kChunkSlots; ++i) chunk[i].generation = 1;
      chunks_.emplace_back(chunk);
    }
    slot = slotCount_++;
  }
  Slot& s = SlotAt(slot);
  s.used = true;
  const u32 bytes = (record.flags & kCardExtended) ? kBlockBytes : CardRecord::kShortBytes;
  s.record = CardRecord{};
  std::memcpy(&s.record, &record, bytes);
  s.entry = CardEntry{1, 0, (s.generation << kSlotBits) | slot, &s.record};
  return &s.entry;
}

// The slot's generation moves on, so every handle of the released card finds nothing; a
// slot whose generations are used up is never handed out again.
void CCards::Release(u32 handle) {
  // A handle released twice stops here; otherwise its slot could enter freeSlots_ twice and be
  // given to two cards.
  if (!Resolve(handle)) return;
  const u32 slot = handle & kSlotMask;
  Slot& s = SlotAt(slot);
  s.used = false;
  s.entry = CardEntry{};
  s.record = CardRecord{};
  if (s.generation < kLastGeneration) {
    ++s.generation;
    freeSlots_.push_back(slot);
  } else {
    s.generation = 0;
  }
}

CardEntry* CCards::ValidEntry(u64 number) {
  if (!ready_ || number == 0) return nullptr;
  u32 handle = 0;
  if (!cardIndex_->Find(number, &handle)) return nullptr;
  CardEntry* entry = Resolve(handle);
  return entry && entry->valid ? entry : nullptr;
}

void CCards::Post(u16 table) const {
  if (CController* controller = g_Controller) controller->PostControllerMessage(kMsgTableChanged, table, 0, 0);
}
