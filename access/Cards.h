#pragma once
// The card database: up to 100,000 cards by their 64-bit number, the cards deleted while a
// decision may still hold them (until message 34 frees them), and the area of each card in
// \RamDisk\CardSyncs.DAT so that areas survive a restart. Owner of tables 21 (Cards.DAT)
// and 22 (the area index).
//
// The indexes map a number to a 32-bit card handle: a slot of the entry table and that slot's
// generation, never 0. A handle outlives its card safely: once the slot is released,
// Resolve finds nothing, even after the slot holds a later card. The slots, each an entry
// with its 75-byte record, lie in chunks that never move, so a scan of every card (the PIN
// search) reads memory in order.
//
// Everything is called on the controller thread or with its work lock held (host and web
// handlers); the key indexes' own locks are inner locks.
#include <memory>
#include <vector>

#include "access/CardRecords.h"
#include "core/KeyIndex.h"
#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CCards : public ICards, public ITableOwner {
 public:
  static constexpr u32 kMaxCards = 100000;
  static constexpr u32 kMaxSyncs = 100000;
  static constexpr u32 kCardIndexStart = 10000;
  static constexpr u32 kSyncIndexStart = 10000;
  static constexpr u32 kRemovedIndexStart = 1000;
  static constexpr u32 kBlockBytes = sizeof(CardRecord);
  static constexpr i32 kCreateFailed = 1521;
  static constexpr u8 kAreaUnchanged = 15;
  static constexpr u32 kStoreReportDelay = 5;  // seconds
  static constexpr u8 kEveryArea = 255;        // SetAreaOfAll's from: every card

  // Ready when all three indexes exist; otherwise none is kept and the result is 1521.
  CCards();
  ~CCards() override;
  CCards(const CCards&) = delete;
  CCards& operator=(const CCards&) = delete;

  bool IsReady() const { return ready_; }
  i32 InitResult() const { return ready_ ? 0 : kCreateFailed; }

  // True with the entry when the number is in the card index and its entry is valid.
  bool Find(u32 low, u32 high, CardEntry** entry);
  // The first valid entry, in number order, whose stored PIN equals pin (all 32 bits).
  CardEntry* FindByPin(u32 pin);
  u32 GetCount() const;
  // The valid entry at an index position; null past the end or for a zero number.
  CardEntry* GetAt(u32 position);
  // The entry of a handle, valid or deleted; null once its slot was released.
  CardEntry* Resolve(u32 handle) const;

  // Fills record from a host card record of length bytes; flag bit 5 stays as the caller
  // set it and chooses the layout.
  void FromHostRecord(CardRecord* record, const u8* host, u32 length) const;
  // Adds or replaces a card; 1 when stored. area 15 (or above) keeps a known card's area (a
  // new card goes to area 0). With mayEvict a full database deletes its lowest card first.
  i32 Store(const CardRecord& record, u8 area, bool post, bool mayEvict);
  // The host path: a record of up to 76 bytes stored (add) or deleted, then optionally
  // presented at door (message 5) when that door and its reader exist. 1 when done.
  i32 StoreFromHost(bool add, const u8* host, bool present, u32 door, u32 length);
  // The card leaves the card index; its entry, marked invalid, waits in the removed-cards
  // index until message 34.
  void Delete(u32 low, u32 high);
  // Every card and record freed at once, the area index cleared.
  void DeleteAll(bool post);
  // Message 34: the removed cards' records released.
  void FreeRemoved() override;

  // Area moves. A new area of 15 or above changes nothing; from 255 moves every card.
  void SetArea(CardEntry* entry, u8 area, u32 delay);
  void SetAreaOfAll(u8 to, u8 from);
  // Records (area not 0) or removes (0) the card's area in the area index; with post, a
  // change posts message 32 for table 22. A full index refuses only a new number.
  void SetSyncArea(u32 low, u32 high, u8 area, bool post);
  // At start-up: the areas from the area index; entries of unknown cards are removed.
  void ApplySyncs();
  bool FlushSyncs();
  u32 GetSyncCount() const;
  u32 GetRemovedCount() const;

  // 0 valid, 1 not yet valid, 2 expired, on the board's local time; level 1..12 also checks
  // that extended level's end date, a level above 12 is expired.
  u8 CheckDates(const CardRecord& record, u32 level) const;

  // Cards.DAT: header (21, 75), then every valid card as a 75-byte block in number order.
  bool LoadTable();
  bool SaveTable();

  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

 private:
  struct Slot {
    u32 generation;  // of the handles that reach this slot; 0 once retired
    bool used;
    CardEntry entry;
    CardRecord record;
  };

  static constexpr u32 kSlotBits = 20;
  static constexpr u32 kSlotMask = (1u << kSlotBits) - 1;
  static constexpr u32 kLastGeneration = (1u << (32 - kSlotBits)) - 1;
  static constexpr u32 kChunkBits = 10;
  static constexpr u32 kChunkSlots = 1u << kChunkBits;

  Slot& SlotAt(u32 slot) const { return chunks_[slot >> kChunkBits][slot & (kChunkSlots - 1)]; }
  CardEntry* NewEntry(const CardRecord& record);
  void Release(u32 handle);
  CardEntry* ValidEntry(u64 number);
  void Post(u16 table) const;

  bool ready_ = false;
  CKeyIndex* cardIndex_ = nullptr;
  CKeyIndex* removedIndex_ = nullptr;
  CKeyIndex* syncIndex_ = nullptr;
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  u32 slotCount_ = 0;  // slots handed out at least once
  std::vector<u32> freeSlots_;
  u32 evicted_ = 0;
};
