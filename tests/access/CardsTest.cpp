// The card database on the test board: the store and delete rules, handles that outlive
// their cards, the capacity, the host's card record, the dates on the board clock, and
// Cards.DAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/AccessParts.h"
#include "access/Bcd.h"
#include "platform/Time.h"
#include "tests/access/CardsFixture.h"
#include "tests/support/Fixtures.h"

namespace {

using CardsStore = CardsFixture;

// Runs each row against an emptied database and compares the resulting messages as well as the
// stored state. A store posts table 22 when it changes the area index, and table 21 only when its
// third argument is true, which is why the preparing stores below pass false.
TEST_F(CardsStore, StoreAndDeleteRules) {
  struct Case {
    const char* name;
    std::function<void(CCards&)> run;
    std::function<void(CardsStore&)> check;
    std::vector<u16> tables;  // message 32 ids, in order
    size_t removedMessages;   // message 34
  };
  const Case cases[] = {
      {"number 0 is refused and posts nothing",
       [](CCards& c) { EXPECT_EQ(c.Store(CardsStore::Card(0), 3, true, true), 0); },
       [](CardsStore& f) { EXPECT_EQ(f.Cards().GetCount(), 0u); }, {}, 0},
      {"a new card with area 15 goes to area 0",
       [](CCards& c) { EXPECT_EQ(c.Store(CardsStore::Card(500), 15, true, false), 1); },
       [](CardsStore& f) {
         ASSERT_NE(f.EntryOf(500), nullptr);
         EXPECT_EQ(f.EntryOf(500)->area, 0);
       },
       {kTableCards}, 0},
      {"a new card with area 4 records it",
       [](CCards& c) { EXPECT_EQ(c.Store(CardsStore::Card(500), 4, true, false), 1); },
       [](CardsStore& f) {
         EXPECT_EQ(f.EntryOf(500)->area, 4);
         EXPECT_EQ(f.Cards().GetSyncCount(), 1u);
       },
       {kTableCardSyncs, kTableCards}, 0},
      {"a known card stored with area 15 keeps its area",
       [](CCards& c) {
         // This store puts the card in the area index and so accounts for the kTableCardSyncs in
         // the expected list. The second store, with area 15, leaves the index alone and adds only
         // kTableCards.
         c.Store(CardsStore::Card(500), 6, false, false);
         EXPECT_EQ(c.Store(CardsStore::Card(500), 15, true, false), 1);
       },
       [](CardsStore& f) {
         EXPECT_EQ(f.EntryOf(500)->area, 6);
         // The second store updated the existing entry; a second entry for number 500 would make
         // the count 2.
         EXPECT_EQ(f.Cards().GetCount(), 1u);
       },
       {kTableCardSyncs, kTableCards}, 0},
      {"an area above 15 changes nothing",
       [](CCards& c) {
         c.Store(CardsStore::Card(500), 6, false, false);
         EXPECT_EQ(c.Store(CardsStore::Card(500), 0x16, true, false), 1);
         // 0x83 has 3 in its low four bits, yet the new card must land in area 0. An area above 15
         // is ignored as a whole, not cut down to its low bits.
         EXPECT_EQ(c.Store(CardsStore::Card(501), 0x83, true, false), 1);
       },
       [](CardsStore& f) {
         EXPECT_EQ(f.EntryOf(500)->area, 6);
         EXPECT_EQ(f.EntryOf(501)->area, 0);
       },
       {kTableCardSyncs, kTableCards, kTableCards}, 0},
      {"an extended card overwritten by a short one has bytes 39..74 zero",
       [](CCards& c) {
         CardRecord extended = CardsStore::Card(77, kCardExtended);
         // Non-zero patterns in the levels and their end dates make leftovers visible: a store
         // that copied only the short part over the old block would leave 0xAB and 0xCD behind.
         std::memset(extended.levels, 0xAB, sizeof extended.levels);
         for (u32 i = 0; i < CardRecord::kLevels; ++i) extended.levelEndDates[i] = 0xCDCD;
         c.Store(extended, 0, false, false);
         CardRecord shorter = CardsStore::Card(77);
         shorter.level = 9;
         std::memset(shorter.levels, 0xEE, sizeof shorter.levels);  // not part of a short record
         EXPECT_EQ(c.Store(shorter, 0, false, false), 1);
       },
       [](CardsStore& f) {
         const u8* bytes = reinterpret_cast<const u8*>(f.EntryOf(77)->record);
         EXPECT_EQ(bytes[12], 9);
         // Byte 17 holds the flags, so the extended flag has to go together with the data it
         // announced.
         EXPECT_EQ(bytes[17], 0);
         // The tail is the 12 level bytes and the 12 two-byte end dates: 39 + 12 + 24 = 75, the
         // size of a block.
         for (u32 i = CardRecord::kShortBytes; i < CCards::kBlockBytes; ++i) EXPECT_EQ(bytes[i], 0) << i;
       },
       {}, 0},
      {"a delete posts tables 22 and 21 and message 34",
       [](CCards& c) {
         // Stored with area 0 and without posting, this card adds nothing to the log, so both
         // table messages come from the delete, table 22 first.
         c.Store(CardsStore::Card(500), 0, false, false);
         c.Delete(500, 0);
       },
       [](CardsStore& f) { EXPECT_EQ(f.Cards().GetCount(), 0u); }, {kTableCardSyncs, kTableCards}, 1},
      {"a delete of an unknown card still posts table 21 and message 34",
       [](CCards& c) { c.Delete(501, 0); }, [](CardsStore&) {}, {kTableCards}, 1},
      {"a card deleted in area 5 leaves the area index",
       [](CCards& c) {
         // The store into area 5 posts the first kTableCardSyncs; the delete posts the second one,
         // followed by kTableCards.
         c.Store(CardsStore::Card(500), 5, false, false);
         c.Delete(500, 0);
       },
       [](CardsStore& f) { EXPECT_EQ(f.Cards().GetSyncCount(), 0u); }, {kTableCardSyncs, kTableCardSyncs, kTableCards},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cards().DeleteAll(false);
    Cards().FreeRemoved();
    // Cleared after the reset and before the run, so that only messages caused by the row itself
    // are compared.
    log_.Clear();
    c.run(Cards());
    c.check(*this);
    EXPECT_EQ(TableChanges(), c.tables);
    EXPECT_EQ(log_.WithCode(kMsgCardsRemoved).size(), c.removedMessages);
  }
}

// A delete works in two stages. Delete takes the card out of the lookup by number and marks its
// entry invalid, but the entry and record stay reachable by handle; FreeRemoved then releases the
// slot and ends the handle. Code that holds a handle must therefore check both for nullptr and for
// valid being 0.
TEST_F(CardsStore, ADeletedCardsHandleFindsItGoneUntilFreedAndNothingAfterwards) {
  const u32 handle = StoreCard(1234);
  ASSERT_NE(handle, 0u);
  Cards().Delete(1234, 0);
  EXPECT_FALSE(Cards().Find(1234, 0, nullptr));
  CardEntry* held = Cards().Resolve(handle);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->valid, 0);
  EXPECT_EQ(u64(held->record->number), 1234u);  // the record is still there for the holder
  EXPECT_EQ(Cards().GetRemovedCount(), 1u);

  Cards().FreeRemoved();
  EXPECT_EQ(Cards().Resolve(handle), nullptr);
  EXPECT_EQ(Cards().GetRemovedCount(), 0u);
  // The released slot takes the next card; the old handle still finds nothing.
  const u32 next = StoreCard(5678);
  EXPECT_NE(next, handle);
  // The low 20 bits of a handle name the slot and the bits above them change with each reuse.
  // Equal low bits with unequal handles show that the slot was reused without bringing the old
  // handle back to life.
  EXPECT_EQ(next & 0xFFFFF, handle & 0xFFFFF);
  EXPECT_EQ(Cards().Resolve(handle), nullptr);
  EXPECT_EQ(u64(Cards().Resolve(next)->record->number), 5678u);
  // 0 is the handle that stands for no card, which is why a non-zero handle can be taken as the
  // sign of a successful store.
  EXPECT_EQ(Cards().Resolve(0), nullptr);
}

// At most one deleted entry is kept per number. The second delete of 42 pushes out the entry left
// by the first, so the first handle ends before any FreeRemoved, while the second still resolves
// to an invalid entry.
TEST_F(CardsStore, DeletingANumberTwiceBeforeMessage34FreesTheOlderEntry) {
  const u32 first = StoreCard(42);
  Cards().Delete(42, 0);
  const u32 second = StoreCard(42);
  Cards().Delete(42, 0);
  EXPECT_EQ(Cards().Resolve(first), nullptr);
  ASSERT_NE(Cards().Resolve(second), nullptr);
  EXPECT_EQ(Cards().Resolve(second)->valid, 0);
  EXPECT_EQ(Cards().GetRemovedCount(), 1u);
}

// One slot stored and freed until its generations run out: no handle is ever given twice.
TEST_F(CardsStore, ASlotWhoseGenerationsRanOutIsNotHandedOutAgain) {
  std::set<u32> handles;
  // With 20 bits for the slot, 12 are left for the generation, at most 4096 different handles for
  // one slot. 4100 rounds go past that, so a counter that simply wrapped round would repeat a
  // handle and fail the insert.
  for (u32 round = 0; round < 4100; ++round) {
    const u32 handle = StoreCard(1000 + round);
    ASSERT_TRUE(handles.insert(handle).second) << "round " << round;
    Cards().Delete(u32(1000 + round), 0);
    // Without this the deleted entry would keep its slot, and the next round would take another
    // slot instead of using up the generations of the same one.
    Cards().FreeRemoved();
  }
  for (u32 handle : handles) EXPECT_EQ(Cards().Resolve(handle), nullptr);
  // A later slot took over.
  EXPECT_TRUE(std::any_of(handles.begin(), handles.end(), [](u32 handle) { return (handle & 0xFFFFF) == 1; }));
}

// Unlike Delete, DeleteAll leaves no entries waiting: the live card's handle and that of the card
// deleted earlier both end at once. With true it posts table 21 and then 22, the reverse of a
// single delete.
TEST_F(CardsStore, DeleteAllReleasesEveryHandle) {
  const u32 kept = StoreCard(1, 3);
  const u32 removed = StoreCard(2, 4);
  Cards().Delete(2, 0);
  log_.Clear();
  Cards().DeleteAll(true);
  EXPECT_EQ(Cards().Resolve(kept), nullptr);
  EXPECT_EQ(Cards().Resolve(removed), nullptr);
  EXPECT_EQ(Cards().GetCount(), 0u);
  EXPECT_EQ(Cards().GetRemovedCount(), 0u);
  EXPECT_EQ(Cards().GetSyncCount(), 0u);
  EXPECT_EQ(TableChanges(), (std::vector<u16>{kTableCards, kTableCardSyncs}));
}

TEST_F(CardsStore, FindGetAtAndCountFollowNumberOrder) {
  // The numbers go in unsorted and lie on both sides of the 32-bit limit. A comparison of the low
  // 32 bits alone would see 0x100000000 as 0 and put it first.
  for (u64 number : {u64(0x100000000), u64(30), u64(10), u64(0xFFFFFFFF)}) StoreCard(number);
  EXPECT_EQ(Cards().GetCount(), 4u);
  std::vector<u64> order;
  for (u32 i = 0; i < Cards().GetCount(); ++i) order.push_back(u64(Cards().GetAt(i)->record->number));
  EXPECT_EQ(order, (std::vector<u64>{10, 30, 0xFFFFFFFF, 0x100000000}));
  // The valid indexes are 0 to 3 here; the index equal to the count gives nullptr.
  EXPECT_EQ(Cards().GetAt(4), nullptr);
  // A second argument of 1 turns the answers round: number 0 counts as found although Store
  // refuses it, and the stored card 30 is not found.
  EXPECT_TRUE(Cards().Find(0, 1, nullptr));
  EXPECT_FALSE(Cards().Find(0, 0, nullptr));
  EXPECT_FALSE(Cards().Find(30, 1, nullptr));
}

// The controller's own database: message 34 on its thread frees what a delete left.
TEST(CardsMessage34, TheControllersDatabaseFreesTheRemovedCardsOnMessage34) {
  ControllerHarness harness({}, true, [](ControllerParts& parts) { RegisterAccessParts(parts); });
  // The qualified name calls the free function, which returns the database registered with the
  // controller, not one owned by a fixture.
  CCards* cards = ::Cards();
  ASSERT_NE(cards, nullptr);
  EXPECT_EQ(harness.Controller().TableOwner(kTableCards), cards);
  u32 handle = 0;
  {
    // The lock is held from the store to the Resolve after the delete. Otherwise the controller's
    // thread could handle message 34 in between and the handle would already be gone. The block
    // ends before AwaitIdle so that the thread can get on with the message.
    CController::WorkLockGuard work(harness.Controller());
    CardRecord record{};
    record.number = 99;
    ASSERT_EQ(cards->Store(record, 0, true, false), 1);
    CardEntry* entry = nullptr;
    ASSERT_TRUE(cards->Find(99, 0, &entry));
    handle = entry->handle;
    cards->Delete(99, 0);
    EXPECT_NE(cards->Resolve(handle), nullptr);
  }
  harness.AwaitIdle();
  // Taken again because the database is shared with the controller's thread, even when that thread
  // is idle.
  CController::WorkLockGuard work(harness.Controller());
  EXPECT_EQ(cards->Resolve(handle), nullptr);
  EXPECT_EQ(cards->GetRemovedCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// Capacity

using CardsCapacity = CardsFixture;

// Fills the database with cards 1 to 100000 and then adds new numbers in two ways. A plain Store
// is refused, while a host record makes room by evicting the card with the lowest number, so the
// count stays at the maximum.
TEST_F(CardsCapacity, AFullDatabaseEvictsItsLowestCardForTheHostAndRefusesOtherwise) {
  for (u64 number = 1; number <= CCards::kMaxCards; ++number) ASSERT_EQ(Cards().Store(Card(number), 0, false, false), 1);
  EXPECT_EQ(Cards().GetCount(), CCards::kMaxCards);

  EXPECT_EQ(Cards().Store(Card(200001), 0, false, false), 0);
  EXPECT_FALSE(Cards().Find(200001, 0, nullptr));

  // A standard record of 40 bytes, zero but for the number, which starts at byte 7 with its low
  // byte first: 0x42 at byte 7 and 0x20 at byte 9 give 0x200042.
  std::string host(40, '\0');
  host[7] = char(0x42);  // number 0x200042
  host[9] = char(0x20);
  EXPECT_EQ(Cards().StoreFromHost(true, reinterpret_cast<const u8*>(host.data()), false, 0, 40), 1);
  EXPECT_EQ(Cards().GetCount(), CCards::kMaxCards);
  EXPECT_FALSE(Cards().Find(1, 0, nullptr));
  EXPECT_TRUE(Cards().Find(0x200042, 0, nullptr));
  // The figure in the debug line is a running total: each of the two host stores evicts one card,
  // and the second one reports 2.
  EXPECT_TRUE(Board().HasDebugLine("CCards::Store evicted 1 cards"));
  host[7] = char(0x43);
  Cards().StoreFromHost(true, reinterpret_cast<const u8*>(host.data()), false, 0, 40);
  EXPECT_FALSE(Cards().Find(2, 0, nullptr));
  EXPECT_TRUE(Board().HasDebugLine("CCards::Store evicted 2 cards"));

  // A known card still updates in place when full.
  EXPECT_EQ(Cards().Store(Card(3), 2, false, false), 1);
  EXPECT_EQ(EntryOf(3)->area, 2);

  Cards().DeleteAll(false);
  EXPECT_EQ(Cards().GetCount(), 0u);
  EXPECT_EQ(Cards().GetRemovedCount(), 0u);
  EXPECT_EQ(Cards().GetSyncCount(), 0u);
}

// Cards.DAT of count blocks numbered from first.
std::string CardsFile(u64 first, u32 count, u32 id = 21, u32 size = 75) {
  std::string data;
  PutLe(&data, id, 4);
  PutLe(&data, size, 4);
  for (u32 i = 0; i < count; ++i) {
    // Blocks are 75 bytes whatever size the header claims, so a caller can produce a header that
    // disagrees with its data. Only the number is filled in, low byte first, and the checksum is
    // left to the caller.
    std::string block(75, '\0');
    for (int b = 0; b < 8; ++b) block[b] = char((first + i) >> (8 * b));
    data += block;
  }
  return data;
}

// The limit applies to the whole file: one block beyond kMaxCards fails the load instead of
// dropping the surplus card. The restart between the halves keeps the failed load from affecting
// the second one.
TEST_F(CardsCapacity, AFileOf100001CardsFailsTheLoad) {
  Board().WriteHostFile("vol/RamDisk/Cards.DAT", WithChecksum(CardsFile(1, CCards::kMaxCards + 1)));
  EXPECT_FALSE(Cards().LoadTable());
  Restart();
  Board().WriteHostFile("vol/RamDisk/Cards.DAT", WithChecksum(CardsFile(1, CCards::kMaxCards)));
  EXPECT_TRUE(Cards().LoadTable());
  EXPECT_EQ(Cards().GetCount(), CCards::kMaxCards);
}

// ---------------------------------------------------------------------------------------
// The host's card record

using CardsHost = CardsFixture;

struct HostRecord {
  std::string bytes;
  explicit HostRecord(u32 length) : bytes(length, '\0') {}
  // Writes value with its low byte first and drops whatever falls outside the record. One layout
  // can thus be written into a record of any length: the four-byte word at 71 in a 74-byte record
  // keeps three bytes and loses the fourth.
  HostRecord& Set(u32 offset, u64 value, int size) {
    for (int i = 0; i < size && offset + i < bytes.size(); ++i) bytes[offset + i] = char(value >> (8 * i));
    return *this;
  }
  HostRecord& Fill(u32 offset, u32 count, u8 value) {
    for (u32 i = 0; i < count && offset + i < bytes.size(); ++i) bytes[offset + i] = char(value);
    return *this;
  }
  const u8* Data() const { return reinterpret_cast<const u8*>(bytes.data()); }
  u32 Length() const { return u32(bytes.size()); }
};

// Every field of the host record carries a recognisable value, in the layout of flags.
HostRecord FullHostRecord(u32 length, u8 flags) {
  HostRecord host(length);
  // The head is the same in both layouts: flags at 0, level at 1, area at 2, the binary PIN at 3,
  // the number at 7 and the start and end dates at 15 and 17. What follows from byte 19 depends on
  // bit 0x80 of the flags.
  host.Set(0, flags, 1).Set(1, 7, 1).Set(2, 3, 1).Set(3, 12345, 4).Set(7, 0x00ABCDEF, 8);
  host.Set(15, CardDate(2026, 1, 2), 2).Set(17, CardDate(2027, 3, 4), 2);
  if (flags & 0x80) {
    // Levels and end dates come in two groups of six: levels 1 to 6 at 19 and their dates at 25,
    // then levels 7 to 12 at 37 and their dates at 43. Door bytes, user word and end time follow,
    // which makes 76 bytes.
    for (u32 i = 0; i < 6; ++i) {
      host.Set(19 + i, 0x11 + i, 1).Set(25 + 2 * i, 0x1000 + i, 2);
      host.Set(37 + i, 0x21 + i, 1).Set(43 + 2 * i, 0x2000 + i, 2);
    }
    host.Fill(55, 16, 0x85).Set(71, 0xDEADBEEF, 4).Set(75, 0x52, 1);
  } else {
    // The standard layout has no levels: the user word at 19, the 16 door bytes at 23 and the end
    // time at 39 complete the 40 bytes.
    host.Set(19, 0xCAFEF00D, 4).Fill(23, 16, 0x83).Set(39, 0x91, 1);
  }
  return host;
}

TEST_F(CardsHost, HostRecordsByLengthAndLayout) {
  struct Case {
    u32 length;
    u8 flags;
    bool stored;
    bool levels7;       // levels 7..12 read
    bool levelDates7;   // their end dates read
    bool doors;         // the door bytes read
    bool word;          // the user word read
    bool time;          // the end time read
  };
  // A group counts only if it fits entirely. Levels 7 to 12 need 37 + 6 = 43 bytes and their dates
  // 43 + 12 = 55. At 74 bytes three of the user word's four bytes are there, yet it must read 0.
  // One byte more than the full 76 refuses the record.
  const Case cases[] = {
      {40, 0x00, true, false, false, true, true, true},   // standard, whole
      {39, 0x00, true, false, false, true, true, false},  // the end time lies outside
      {40, 0x80, true, false, false, false, false, false},
      {43, 0x80, true, true, false, false, false, false},
      {55, 0x80, true, true, true, false, false, false},
      {74, 0x80, true, true, true, true, false, false},  // the user word ends at 75
      {76, 0x80, true, true, true, true, true, true},
      {77, 0x80, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, flags " << int(c.flags));
    Cards().DeleteAll(false);
    const HostRecord host = FullHostRecord(c.length, c.flags);
    EXPECT_EQ(Cards().StoreFromHost(true, host.Data(), false, 0, host.Length()), c.stored ? 1 : 0);
    CardEntry* entry = EntryOf(0xABCDEF);
    if (!c.stored) {
      EXPECT_EQ(entry, nullptr);
      EXPECT_TRUE(Board().HasDebugLine("CCards::StoreFromHost refused a card record of 77 bytes"));
      continue;
    }
    ASSERT_NE(entry, nullptr);
    const CardRecord& r = *entry->record;
    EXPECT_EQ(r.level, 7);
    EXPECT_EQ(entry->area, 3);
    // The host sends the PIN as the binary number 12345; the card keeps it as BCD, so its decimal
    // digits appear as hex digits.
    EXPECT_EQ(u32(r.pin), 0x00012345u);
    EXPECT_EQ(u32(r.startDate), CardDate(2026, 1, 2));
    EXPECT_EQ(u32(r.endDate), CardDate(2027, 3, 4));
    const bool extended = c.flags & 0x80;
    EXPECT_EQ(r.flags, extended ? kCardExtended : 0);
    // The last byte of each group is the one compared, since it is the first to be missing when a
    // record is cut short.
    EXPECT_EQ(r.doors[15], c.doors ? (extended ? 0x85 : 0x83) : 0);
    EXPECT_EQ(u32(r.userWord), c.word ? (extended ? 0xDEADBEEF : 0xCAFEF00D) : 0u);
    EXPECT_EQ(r.endTime, c.time ? (extended ? 0x52 : 0x91) : 0);
    EXPECT_EQ(r.levels[0], extended ? 0x11 : 0);
    EXPECT_EQ(u16(r.levelEndDates[5]), extended ? 0x1005 : 0);
    EXPECT_EQ(r.levels[11], c.levels7 ? 0x26 : 0);
    EXPECT_EQ(u16(r.levelEndDates[11]), c.levelDates7 ? 0x2005 : 0);
  }
}

TEST_F(CardsHost, FlagsPinAndNumberConversion) {
  struct Case {
    u8 hostFlags;
    u32 pin;
    u64 number;
    u8 longNumbers;
    u8 flags;
    u32 bcd;
    u64 stored;
  };
  // Without long numbers only the low 24 bits survive: 0x1234567890 becomes 0x567890, and
  // 0x1000000 becomes 0. The low five flag bits pass unchanged, 0x20 becomes kCardMultiSwipe, 0x40
  // is dropped and 0x80 goes with kCardExtended. A PIN keeps its last eight digits, so 123456789
  // ends as 23456789.
  const Case cases[] = {
      {0x1F, 12345, 0x0C0D80, 0, 0x1F, 0x00012345, 0x0C0D80},  // a 26-bit number is kept
      {0x20, 0, 0x1234567890, 0, kCardMultiSwipe, 0, 0x567890},
      {0x20, 0, 0x1234567890, 1, kCardMultiSwipe, 0, 0x1234567890},
      {0x40, 99999999, 0x1000000, 0, 0, 0x99999999, 0},  // cut to 0: refused
      {0x80 | 0x01, 123456789, 5, 0, kCardExtended | kCardDateHold, 0x23456789, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags " << int(c.hostFlags) << " number " << c.number);
    // The whole record is read, changed and written back, so the other controller settings stay as
    // they were.
    ControllerRecord settings = harness_.Controller().GetControllerRecord();
    settings.longCardNumbers = c.longNumbers;
    harness_.Controller().SetControllerRecord(settings, false);
    HostRecord host(40);
    host.Set(0, c.hostFlags, 1).Set(3, c.pin, 4).Set(7, c.number, 8);
    CardRecord record{};
    record.flags = c.hostFlags & 0x80 ? kCardExtended : 0;
    // Called directly and not through StoreFromHost, so that a number cut to 0 can be seen in the
    // record; a store would only report the refusal.
    Cards().FromHostRecord(&record, host.Data(), host.Length());
    EXPECT_EQ(record.flags, c.flags);
    EXPECT_EQ(u64(record.pin), c.bcd);
    EXPECT_EQ(u64(record.number), c.stored);
  }
}

TEST_F(CardsHost, APresentedCardGoesToItsDoorOnlyWhenDoorAndReaderExist) {
  struct Case {
    bool add;
    bool present;
    u32 door;
    bool posted;
  };
  // The second row relies on the first: with add false the card stored just before must be gone,
  // yet it is still presented at its door. A door that does not exist only suppresses the message;
  // the call still returns 1.
  const Case cases[] = {{true, true, 2, true}, {false, true, 2, true}, {true, false, 2, false}, {true, true, 16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "add " << c.add << " present " << c.present << " door " << c.door);
    log_.Clear();
    HostRecord host(40);
    host.Set(7, 0x10203, 8);
    EXPECT_EQ(Cards().StoreFromHost(c.add, host.Data(), c.present, c.door, host.Length()), 1);
    EXPECT_EQ(Cards().Find(0x10203, 0, nullptr), c.add);
    const auto presented = log_.WithCode(kMsgCardDecoded);
    // Has to stop the test on a mismatch, because the lines below read the first message.
    ASSERT_EQ(presented.size(), c.posted ? 1u : 0u);
    if (c.posted) {
      EXPECT_EQ(presented[0].index, c.door);
      EXPECT_EQ(presented[0].a, 0x10203u);
      EXPECT_EQ(presented[0].b, 0u);
    }
  }
}

TEST(CardsBcd, BinaryAndBcdConvertBothWays) {
  const std::pair<u32, u32> rows[] = {{0, 0}, {9, 0x9}, {10, 0x10}, {12345, 0x12345}, {99999999, 0x99999999}};
  for (auto [binary, bcd] : rows) {
    EXPECT_EQ(BinaryToBcd(binary), bcd);
    EXPECT_EQ(BcdToBinary(bcd), binary);
  }
  // Eight BCD digits fill the 32 bits, so higher decimal digits are lost. The conversion can be
  // reversed only up to 99999999.
  EXPECT_EQ(BinaryToBcd(4294967295u), 0x94967295u);  // modulo 10^8
}

// ---------------------------------------------------------------------------------------
// Dates on the board clock

using CardsDates = CardsFixture;

TEST_F(CardsDates, CheckDatesOnTheBoardClock) {
  // The hour is in the low bits, and the 2 in the top two bits stands for half past: 17 + 128 =
  // 145.
  constexpr u8 kAt1730 = 17 | 2 << 6;
  const u16 today = CardDate(2026, 6, 15);
  const u16 tomorrow = CardDate(2026, 6, 16);
  const u16 yesterday = CardDate(2026, 6, 14);
  struct Case {
    const char* name;
    u16 hour, minute;  // now, on 2026-06-15
    u16 start, end;
    u8 endTime;
    u32 level;
    u16 levelDate;
    u8 result;
  };
  // Result 0 lets the card through, 1 means not yet started and 2 expired. The end is exclusive:
  // with 17:30 the card works at 17:29 and no longer at 17:30. A level date uses only the hour of
  // the end time, so it has already expired at 17:00. A date whose month or day is 0 counts as
  // unset and sets no limit.
  const Case cases[] = {
      {"no dates", 12, 0, 0, 0, 0, 0, 0, 0},
      {"starts tomorrow", 12, 0, tomorrow, 0, 0, 0, 0, 1},
      {"starts today", 0, 0, today, 0, 0, 0, 0, 0},
      {"ends today 17:30, at 17:29", 17, 29, 0, today, kAt1730, 0, 0, 0},
      {"ends today 17:30, at 17:30", 17, 30, 0, today, kAt1730, 0, 0, 2},
      {"end time 0 expires from 00:00", 0, 0, 0, today, 0, 0, 0, 2},
      {"ends tomorrow", 23, 59, 0, tomorrow, 0, 0, 0, 0},
      {"ended yesterday", 0, 0, 0, yesterday, 23, 0, 0, 2},
      {"level date today at the end hour, before it", 16, 59, 0, 0, kAt1730, 3, today, 0},
      {"level date today at the end hour, minute 0", 17, 0, 0, 0, kAt1730, 3, today, 2},
      {"level 13", 12, 0, 0, 0, 0, 13, 0, 2},
      {"an unset start date (month 0)", 12, 0, u16(CardDate(2099, 1, 1) & ~(0xF << 7)), 0, 0, 0, 0, 0},
      {"an unset end date (day 0)", 12, 0, 0, u16(CardDate(2001, 1, 1) & 0x7FF), 0, 0, 0, 0},
      {"an unset level date", 12, 0, 0, 0, 0, 12, u16(today & ~(0xF << 7)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::SetLocalTime(platform::SystemTime{2026, 6, 0, 15, c.hour, c.minute, 0, 0}));
    CardRecord record = Card(1, kCardExtended);
    record.startDate = c.start;
    record.endDate = c.end;
    record.endTime = c.endTime;
    // Levels count from 1 and the array from 0. Level 13 has no place in the array, so that row
    // writes no date and tests the range check alone.
    if (c.level >= 1 && c.level <= 12) record.levelEndDates[c.level - 1] = c.levelDate;
    EXPECT_EQ(Cards().CheckDates(record, c.level), c.result);
  }
}

// The same record is checked twice with a level date long past. Only the extended flag makes that
// date count, so whatever lies in the tail of a short card has no effect.
TEST_F(CardsDates, AShortCardHasNoLevelDates) {
  ASSERT_TRUE(platform::SetLocalTime(platform::SystemTime{2026, 6, 0, 15, 12, 0, 0, 0}));
  CardRecord record = Card(1);
  record.levelEndDates[0] = CardDate(2020, 1, 1);
  EXPECT_EQ(Cards().CheckDates(record, 1), 0);
  record.flags = kCardExtended;
  EXPECT_EQ(Cards().CheckDates(record, 1), 2);
}

// ---------------------------------------------------------------------------------------
// Cards.DAT

using CardsTableFile = CardsFixture;

// Fixes the file format byte by byte, so a change to the record layout fails here even if saving
// and loading still agree with each other. The cards are stored in descending order to show that
// the file is sorted by number.
TEST_F(CardsTableFile, TheGoldenTwoCardFileAndItsReload) {
  CardRecord first = Card(0x0C0D80, kCardNeedsPin);
  first.pin = BinaryToBcd(4711);
  first.level = 1;
  first.startDate = CardDate(2026, 1, 1);
  first.doors[0] = 0x81;
  first.endTime = 0x51;
  CardRecord second = Card(0x123456789A, kCardExtended);
  second.levels[11] = 0xF9;
  second.levelEndDates[11] = 0xBEEF;
  second.userWord = 0x01020304;
  ASSERT_EQ(Cards().Store(second, 2, false, false), 1);
  ASSERT_EQ(Cards().Store(first, 0, false, false), 1);
  ASSERT_TRUE(Cards().SaveTable());

  std::string expected;
  PutLe(&expected, 21, 4);
  PutLe(&expected, 75, 4);
  std::string a(75, '\0');  // 0x0C0D80 sorts first
  // The length is given explicitly because the literal contains zero bytes, at which a plain
  // string conversion would stop.
  a.replace(0, 8, "\x80\x0D\x0C\0\0\0\0\0", 8);
  a.replace(8, 4, "\x11\x47\0\0", 4);
  a[12] = 1;
  a[17] = 0x04;
  // The sum is 26 + 128 + 2048 = 2202, or 0x089A, stored low byte first.
  a.replace(18, 2, "\x9A\x08", 2);  // 2026-01-01: 26 | 1 << 7 | 1 << 11
  a[22] = char(0x81);
  a[38] = 0x51;
  std::string b(75, '\0');
  b.replace(0, 8, "\x9A\x78\x56\x34\x12\0\0\0", 8);
  b.replace(13, 4, "\x04\x03\x02\x01", 4);
  b[17] = 0x20;
  // The last level sits at 39 + 11 = 50 and its end date at 51 + 2 * 11 = 73, which fills the
  // block to its final byte.
  b[50] = char(0xF9);
  b.replace(73, 2, "\xEF\xBE", 2);
  expected += a + b;
  const std::string file = RamFile("Cards.DAT");
  // 8 bytes of header, two blocks of 75 and a checksum of 4.
  EXPECT_EQ(file.size(), 162u);
  EXPECT_EQ(HexBytes(reinterpret_cast<const u8*>(file.data()), file.size()),
            HexBytes(reinterpret_cast<const u8*>(WithChecksum(expected).data()), expected.size() + 4));

  Restart();
  ASSERT_TRUE(Cards().LoadTable());
  EXPECT_EQ(Cards().GetCount(), 2u);
  EXPECT_EQ(EntryOf(0x123456789A)->area, 0);  // areas come from the area index, not the file
  ASSERT_TRUE(Cards().SaveTable());
  EXPECT_EQ(RamFile("Cards.DAT"), file);
}

TEST_F(CardsTableFile, DamagedFilesFailTheLoad) {
  const std::string good = CardsFile(10, 2);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string badSum = WithChecksum(good);
  // One flipped bit in the checksum is enough; the cards themselves are intact.
  badSum.back() ^= 1;
  std::string zeroNumber = CardsFile(10, 3);
  // Clears the number of the second of three blocks, so the bad block has good ones on both sides.
  zeroNumber.replace(8 + 75, 8, std::string(8, '\0'));
  // Apart from the first row, the files carry a correct checksum, so each must be refused for the
  // fault in its name and not for the sum.
  const Case cases[] = {
      {"a bad sum", badSum},
      {"header 21/74", WithChecksum(CardsFile(10, 2, 21, 74))},
      {"header 22/75", WithChecksum(CardsFile(10, 2, 22, 75))},
      {"a block with number 0", WithChecksum(zeroNumber)},
      {"a trailing partial block", WithChecksum(good + std::string(74, '\x01'))},
      {"a header cut short", WithChecksum(good.substr(0, 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Board().WriteHostFile("vol/RamDisk/Cards.DAT", c.bytes);
    EXPECT_FALSE(Cards().LoadTable());
  }
  Restart();
  EXPECT_FALSE(Cards().LoadTable()) << "a missing file";
  Board().WriteHostFile("vol/RamDisk/Cards.DAT", WithChecksum(good));
  EXPECT_TRUE(Cards().LoadTable());
  EXPECT_EQ(Cards().GetCount(), 2u);
}

TEST_F(CardsTableFile, ARepeatedNumberKeepsItsLastBlockAndCountsOnce) {
  std::string data = CardsFile(10, 3);
  // The third block starts at 8 + 2 * 75 = 158; its number 12 is overwritten with the 10 of the
  // first block. Cards 10 and 11 remain, hence a count of 2.
  data.replace(8 + 2 * 75, 8, data.substr(8, 8));  // the third block repeats card 10
  data[8 + 2 * 75 + 12] = 5;                        // with level 5
  Board().WriteHostFile("vol/RamDisk/Cards.DAT", WithChecksum(data));
  ASSERT_TRUE(Cards().LoadTable());
  EXPECT_EQ(Cards().GetCount(), 2u);
  EXPECT_EQ(EntryOf(10)->record->level, 5);
}

// One object owns both tables, and the id passed in selects the file. The area is saved only in
// CardSyncs.DAT, so card 7 is back in area 3 only once table 22 has been loaded too.
TEST_F(CardsTableFile, TheTableOwnerServesIds21And22) {
  EXPECT_EQ(harness_.Controller().TableOwner(kTableCards), &Cards());
  EXPECT_EQ(harness_.Controller().TableOwner(kTableCardSyncs), &Cards());
  StoreCard(7, 3);
  EXPECT_TRUE(Cards().SaveTable(kTableCards, 0));
  EXPECT_TRUE(Cards().SaveTable(kTableCardSyncs, 0));
  EXPECT_EQ(RamFile("Cards.DAT").size(), 8u + 75 + 4);
  EXPECT_EQ(RamFile("CardSyncs.DAT").size(), 9u + 12);
  Restart();
  EXPECT_TRUE(Cards().LoadTable(kTableCards));
  EXPECT_TRUE(Cards().LoadTable(kTableCardSyncs));
  EXPECT_EQ(EntryOf(7)->area, 3);
  // An id that belongs to another owner is answered with false.
  EXPECT_FALSE(Cards().SaveTable(kTableDoors, 0));
  EXPECT_FALSE(Cards().LoadTable(kTableDoors));
  // Setting the defaults of table 21 empties the area index as well, since its entries refer to
  // cards that no longer exist.
  Cards().SetDefaults(kTableCards);
  EXPECT_EQ(Cards().GetCount(), 0u);
  EXPECT_EQ(Cards().GetSyncCount(), 0u);
  // Destroying the database must also withdraw it as table owner and from the free function
  // Cards(), or both would hand out a dangling pointer.
  cards_.reset();
  EXPECT_EQ(harness_.Controller().TableOwner(kTableCards), nullptr);
  EXPECT_EQ(::Cards(), nullptr);
  Restart();
}

}  // namespace
