// The area index of the card database (CardSyncs.DAT) and the PIN look-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/Bcd.h"
#include "tests/access/CardsFixture.h"

namespace {

using CardSyncs = CardsFixture;

// The area index's file: magic, flag 0, count, then (number, area) in number order.
std::string SyncsFile(const std::vector<std::pair<u64, u32>>& entries) {
  // The length is given because the flag byte is zero: without it the string would end after four
  // bytes. With the count the header takes 9 bytes, and each entry adds 12.
  std::string bytes("\x32\x46\x99\x21\x00", 5);
  PutLe(&bytes, entries.size(), 4);
  for (auto [number, area] : entries) {
    PutLe(&bytes, number, 8);
    PutLe(&bytes, area, 4);
  }
  return bytes;
}

// The number 0x200000001 has the low word 1 but must follow card 5 in the file, so the order has
// to come from the whole 64-bit number. Area 0 is stored as the absence of an entry, which is why
// the last file holds one card only.
TEST_F(CardSyncs, SetAreaRecordsTheAreaAndArea0RemovesIt) {
  StoreCard(0x200000001, 0);
  StoreCard(5, 0);
  log_.Clear();
  Cards().SetArea(EntryOf(0x200000001), 7, 1);
  Cards().SetArea(EntryOf(5), 2, 1);
  EXPECT_EQ(EntryOf(0x200000001)->area, 7);
  EXPECT_EQ(TableChanges(), (std::vector<u16>{kTableCardSyncs, kTableCardSyncs}));
  ASSERT_TRUE(Cards().FlushSyncs());
  EXPECT_EQ(RamFile("CardSyncs.DAT"), SyncsFile({{5, 2}, {0x200000001, 7}}));

  log_.Clear();
  Cards().SetArea(EntryOf(5), 2, 1);   // no change, no posting
  Cards().SetArea(EntryOf(5), 15, 1);  // 15 changes nothing
  EXPECT_EQ(TableChanges(), std::vector<u16>{});
  EXPECT_EQ(EntryOf(5)->area, 2);
  Cards().SetArea(EntryOf(5), 0, 1);
  EXPECT_EQ(EntryOf(5)->area, 0);
  EXPECT_EQ(TableChanges(), std::vector<u16>{kTableCardSyncs});
  ASSERT_TRUE(Cards().FlushSyncs());
  EXPECT_EQ(RamFile("CardSyncs.DAT"), SyncsFile({{0x200000001, 7}}));
}

// Odd cards start in area 4 and even ones in 6. The first argument is the new area and the second
// the area to leave, so moving 4 to 0 removes cards 1 and 3 from the index and leaves two entries.
// However many cards move, the table change is posted once.
TEST_F(CardSyncs, SetAreaOfAllMovesOneAreaOrEveryCardAndPostsOnce) {
  for (u64 number : {1, 2, 3, 4}) StoreCard(number, number % 2 ? 4 : 6);
  log_.Clear();
  Cards().SetAreaOfAll(0, 4);
  EXPECT_EQ(TableChanges(), std::vector<u16>{kTableCardSyncs});
  EXPECT_EQ(EntryOf(1)->area, 0);
  EXPECT_EQ(EntryOf(3)->area, 0);
  EXPECT_EQ(EntryOf(2)->area, 6);
  EXPECT_EQ(Cards().GetSyncCount(), 2u);
  Cards().SetAreaOfAll(9, 6);
  EXPECT_EQ(EntryOf(4)->area, 9);
  ASSERT_TRUE(Cards().FlushSyncs());
  EXPECT_EQ(RamFile("CardSyncs.DAT"), SyncsFile({{2, 9}, {4, 9}}));

  // From 255: every card, whatever its area, still with one posting.
  log_.Clear();
  Cards().SetAreaOfAll(2, 255);
  EXPECT_EQ(TableChanges(), std::vector<u16>{kTableCardSyncs});
  for (u64 number : {1, 2, 3, 4}) EXPECT_EQ(EntryOf(number)->area, 2) << number;
  Cards().SetAreaOfAll(0, 255);
  EXPECT_EQ(EntryOf(4)->area, 0);
  EXPECT_EQ(Cards().GetSyncCount(), 0u);
}

TEST_F(CardSyncs, AFullIndexRefusesOnlyANewNumber) {
  // Fills the index by number alone, without storing cards, and with posting switched off.
  for (u64 number = 1; number <= CCards::kMaxSyncs; ++number) Cards().SetSyncArea(u32(number), 0, 3, false);
  ASSERT_EQ(Cards().GetSyncCount(), CCards::kMaxSyncs);
  log_.Clear();
  struct Case {
    const char* name;
    u32 number;
    u8 area;
    u32 count;
    bool posted;
  };
  // The cases build on each other and must stay in this order: the removal of number 11 frees the
  // one place that number 200000, refused at first, then takes.
  const Case cases[] = {
      {"a new number is refused", 200000, 5, CCards::kMaxSyncs, false},
      {"an update of a known number works", 10, 5, CCards::kMaxSyncs, true},
      {"a removal works", 11, 0, CCards::kMaxSyncs - 1, true},
      {"and makes room for one new number", 200000, 5, CCards::kMaxSyncs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Cards().SetSyncArea(c.number, 0, c.area, true);
    EXPECT_EQ(Cards().GetSyncCount(), c.count);
    EXPECT_EQ(TableChanges().size(), c.posted ? 1u : 0u);
  }
  // A card deleted while the index is full leaves it too.
  StoreCard(12);
  Cards().Delete(12, 0);
  EXPECT_EQ(Cards().GetSyncCount(), CCards::kMaxSyncs - 1);
}

TEST_F(CardSyncs, ApplySyncsTakesTheAreasAndPrunesEveryUnknownCard) {
  // Known and unknown numbers interleaved, unknown ones side by side too.
  cards_.reset();  // it would write its own index over the file as it goes
  // Cards 1, 3 and 6 will be known. Numbers 4 and 5 are unknown neighbours, so a pruning walk that
  // steps on after a removal would miss one; the last entry is unknown too, and its low word is 0.
  Board().WriteHostFile("vol/RamDisk/CardSyncs.DAT",
                        SyncsFile({{1, 3}, {2, 4}, {3, 0x15}, {4, 6}, {5, 7}, {6, 8}, {0x100000000, 9}}));
  Restart();
  for (u64 number : {1, 3, 6}) StoreCard(number);
  log_.Clear();
  Cards().ApplySyncs();
  EXPECT_EQ(EntryOf(1)->area, 3);
  EXPECT_EQ(EntryOf(3)->area, 5);  // the low 4 bits
  EXPECT_EQ(EntryOf(6)->area, 8);
  EXPECT_EQ(TableChanges(), std::vector<u16>{kTableCardSyncs});
  ASSERT_TRUE(Cards().FlushSyncs());
  // The file keeps the 0x15 of card 3 whole; only the area taken over into the card is cut to 4
  // bits.
  EXPECT_EQ(RamFile("CardSyncs.DAT"), SyncsFile({{1, 3}, {3, 0x15}, {6, 8}}));
}

// The card table does not carry the areas: after it is loaded, card 1002 stands in area 0, and
// only loading the index brings back its 3. Card 1001 has area 0 and no entry, so the file holds
// two: 9 + 2 * 12 = 33 bytes.
TEST_F(CardSyncs, AreasComeBackAfterARestart) {
  StoreCard(1001);
  StoreCard(1002, 3);
  StoreCard(1003, 12);
  ASSERT_TRUE(Cards().SaveTable());
  Restart();  // the old object writes the area index as it goes
  EXPECT_EQ(RamFile("CardSyncs.DAT").size(), 9u + 2 * 12);
  ASSERT_TRUE(Cards().LoadTable(kTableCards));
  EXPECT_EQ(EntryOf(1002)->area, 0);
  ASSERT_TRUE(Cards().LoadTable(kTableCardSyncs));
  EXPECT_EQ(EntryOf(1001)->area, 0);
  EXPECT_EQ(EntryOf(1002)->area, 3);
  EXPECT_EQ(EntryOf(1003)->area, 12);
}

TEST_F(CardSyncs, ADamagedIndexFileIsDroppedAndTheIndexStartsEmpty) {
  cards_.reset();
  // An index without entries whose first byte is 0x33 where SyncsFile writes 0x32. The length 9 is
  // needed because of the zero bytes.
  Board().WriteHostFile("vol/RamDisk/CardSyncs.DAT", std::string("\x33\x46\x99\x21\x00\x00\x00\x00\x00", 9));
  Restart();
  EXPECT_EQ(Cards().GetSyncCount(), 0u);
  StoreCard(1, 2);
  // The index must still be usable after the drop, so a card stored with an area gets its entry.
  EXPECT_EQ(Cards().GetSyncCount(), 1u);
}

TEST_F(CardSyncs, FindByPinTakesTheFirstCardInNumberOrderAndComparesAll32Bits) {
  struct Card {
    u64 number;
    u32 pin;
  };
  // Cards 40, 900 and 0x100000000 share the PIN 0x00012345, since BinaryToBcd(12345) gives
  // 0x12345. They are not stored in number order, so the answer 40 cannot come from the order of
  // storing. Card 30 differs in the top digit only and must not match.
  const Card cards[] = {{900, BinaryToBcd(12345)}, {0x100000000, 0x00012345}, {30, 0x10012345}, {40, 0x00012345},
                        {50, BinaryToBcd(54321)}};
  for (const Card& c : cards) {
    // Qualified because the local struct Card hides the fixture's function of that name.
    CardRecord record = CardsFixture::Card(c.number);
    record.pin = c.pin;
    ASSERT_EQ(Cards().Store(record, 0, false, false), 1);
  }
  struct Case {
    u32 pin;
    u64 number;  // 0: none
  };
  const Case cases[] = {{0x00012345, 40}, {0x10012345, 30}, {0x54321, 50}, {0x2345, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pin);
    CardEntry* entry = Cards().FindByPin(c.pin);
    EXPECT_EQ(entry ? u64(entry->record->number) : 0, c.number);
  }
  Cards().Delete(40, 0);  // a deleted card no longer answers
  ASSERT_NE(Cards().FindByPin(0x00012345), nullptr);
  // The next in number order is 900. Comparing low words alone would put 0x100000000, whose low
  // word is 0, in front of it.
  EXPECT_EQ(u64(Cards().FindByPin(0x00012345)->record->number), 900u);
}

}  // namespace
