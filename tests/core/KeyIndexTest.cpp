/*
 * Exercises a sorted index from 64-bit keys to 32-bit values, first in memory and then with a
 * backing file on a test board whose volumes are host folders. The memory tests insert, search,
 * remove and merge batches, and mostly read the result back through Entries. Growth is made to
 * fail through g_MemoryPool, a global that outlives a test, so each test that arms a refusal sets
 * it back to 0. The file tests craft raw bytes with Header and Entry, let the constructor or Load
 * read them, and compare what Save or the destructor leaves on the host.
 */
#include "core/KeyIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/MemoryPool.h"
#include "platform/Volumes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestBoard.h"

namespace {

// Walks the index from position 0 until GetNext returns 0. GetNext advances the position itself,
// so the pairs come out in the index's own order and a wrong order shows up in the comparison.
std::vector<std::pair<u64, u32>> Entries(CKeyIndex& index) {
  std::vector<std::pair<u64, u32>> entries;
  u32 position = 0;
  u64 key = 0;
  u32 value = 0;
  while (index.GetNext(&position, &key, &value)) entries.emplace_back(key, value);
  return entries;
}

TEST(CoreKeyIndex, KeepsKeysInUnsignedOrder) {
  CKeyIndex index(10);
  for (u64 key : {5u, 1u, 3u}) EXPECT_EQ(index.Insert(key, static_cast<u32>(key * 10), false), CKeyIndex::kInsertDone);
  EXPECT_EQ(Entries(index), (std::vector<std::pair<u64, u32>>{{1, 10}, {3, 30}, {5, 50}}));
  // Position 3 is one past the last of three entries, so the walk ends there; both output pointers
  // may be null.
  u32 position = 3;
  EXPECT_EQ(index.GetNext(&position, nullptr, nullptr), 0);

  // These three keys tell a full unsigned comparison from a faulty one: comparing low halves alone
  // would put 1 << 32 before 0xFFFFFFFF, and a signed comparison would put 0x8000000000000000
  // before everything else.
  const u64 highHalfOne = u64{1} << 32;
  index.Insert(highHalfOne, 1, false);
  index.Insert(0xFFFFFFFFu, 2, false);
  index.Insert(0x8000000000000000u, 3, false);
  std::vector<std::pair<u64, u32>> entries = Entries(index);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[3].first, 0xFFFFFFFFu);
  EXPECT_EQ(entries[4].first, highHalfOne);
  EXPECT_EQ(entries[5].first, 0x8000000000000000u);
}

TEST(CoreKeyIndex, FindReplaceAndRemove) {
  CKeyIndex index(10);
  index.Insert(7, 70, false);
  index.Insert(9, 90, false);
  // The 123 is a marker: a failed Find has to overwrite it with 0, not leave the caller's old
  // value in place.
  u32 value = 123;
  EXPECT_EQ(index.Find(8, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(index.Find(9, &value), 1);
  EXPECT_EQ(value, 90u);

  // Inserting a present key replaces its value and still reports kInsertDone, so the count stays
  // at 2.
  EXPECT_EQ(index.Insert(9, 91, false), CKeyIndex::kInsertDone);
  EXPECT_EQ(index.GetCount(), 2u);
  index.Find(9, &value);
  EXPECT_EQ(value, 91u);

  EXPECT_EQ(index.Remove(8), 0);
  EXPECT_EQ(index.Remove(7), 1);
  EXPECT_EQ(index.GetCount(), 1u);
  EXPECT_EQ(index.Find(7, &value), 0);
  index.RemoveAll();
  EXPECT_EQ(index.GetCount(), 0u);
  EXPECT_EQ(index.Find(9, &value), 0);
}

// Search reports where a key is or where it would have to go: 15 between 10 and 20 gives place 1,
// and 31 gives 3, one past the end. The call is made with the index's lock held, and 99 in
// position shows that a miss writes it too.
TEST(CoreKeyIndex, SearchGivesTheInsertionPlace) {
  CKeyIndex index(10);
  for (u64 key : {10u, 20u, 30u}) index.Insert(key, 0, false);
  struct Case {
    u64 key;
    i32 found;
    u32 position;
  };
  for (Case c : {Case{5, 0, 0}, Case{10, 1, 0}, Case{15, 0, 1}, Case{30, 1, 2}, Case{31, 0, 3}}) {
    u32 value = 0, position = 99;
    index.GetLock().Lock();
    EXPECT_EQ(index.Search(c.key, &value, &position), c.found) << c.key;
    index.GetLock().Unlock();
    EXPECT_EQ(position, c.position) << c.key;
  }
}

// The array keeps room for at least two entries more than it holds, so the first insert already
// takes capacity 2 to 4. From 20 on, half is added and rounded down: 20, 30, 45, then 45 + 22 =
// 67, which covers the 52 places that 50 entries need.
TEST(CoreKeyIndex, CapacityGrowsByTwoUpToTwentyThenByHalfKeepingTheEntries) {
  CKeyIndex index(2);
  std::vector<u32> capacities{index.GetCapacity()};
  std::vector<std::pair<u64, u32>> expected;
  for (u64 i = 0; i < 50; ++i) {
    // 37 and 50 share no factor, so the 50 steps give each key from 0 to 49 exactly once: 0, 37,
    // 24, 11 and so on.
    const u64 key = (i * 37) % 50;  // neither ascending nor descending
    index.Insert(key, static_cast<u32>(key + 1000), false);
    if (index.GetCapacity() != capacities.back()) capacities.push_back(index.GetCapacity());
    EXPECT_GE(index.GetCapacity(), index.GetCount() + 2);
    expected.emplace_back(key, static_cast<u32>(key + 1000));
  }
  EXPECT_EQ(capacities, (std::vector<u32>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 30, 45, 67}));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(index), expected);
}

struct ManyCase {
  const char* name;
  std::vector<KeyEntry> before;  // inserted one by one first
  std::vector<KeyEntry> added;   // then in one InsertMany
  // Passed to InsertMany: with it set, a present key given its old value still counts as a change.
  // An empty batch changes nothing either way.
  bool mark;
  std::vector<std::pair<u64, u32>> after;
  bool changed;
};

TEST(CoreKeyIndex, InsertManySortsKeepsTheLaterValueAndMergesWithWhatIsThere) {
  const u64 high = 0x8000000000000000u;
  const ManyCase cases[] = {
      {"nothing", {{5, 1}}, {}, true, {{5, 1}}, false},
      {"unsorted into empty", {}, {{9, 90}, {high, 1}, {3, 30}, {7, 70}}, false,
       {{3, 30}, {7, 70}, {9, 90}, {high, 1}}, true},
      {"a key given twice keeps the later value", {}, {{4, 1}, {2, 20}, {4, 2}, {4, 3}}, false,
       {{2, 20}, {4, 3}}, true},
      {"around and between", {{10, 1}, {20, 2}}, {{25, 5}, {5, 0}, {15, 3}}, false,
       {{5, 0}, {10, 1}, {15, 3}, {20, 2}, {25, 5}}, true},
      {"present keys take new values in place", {{1, 1}, {2, 2}, {3, 3}}, {{3, 30}, {0, 0}, {1, 10}}, false,
       {{0, 0}, {1, 10}, {2, 2}, {3, 30}}, true},
      {"equal values are no change", {{1, 1}, {2, 2}}, {{2, 2}, {1, 1}}, false, {{1, 1}, {2, 2}}, false},
      {"equal values marked are a change", {{1, 1}, {2, 2}}, {{2, 2}}, true, {{1, 1}, {2, 2}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the index so that it outlives it: the index writes its file when destroyed,
    // and that write needs the board.
    TestBoard board;
    CKeyIndex index(u"\\RamDisk\\Many.DAT", 2);
    for (const KeyEntry& entry : c.before) index.Insert(entry.key, entry.value, false);
    // Saving first makes the index up to date, so the last check of the loop sees the effect of
    // InsertMany alone.
    ASSERT_TRUE(index.Save());
    EXPECT_EQ(index.InsertMany(c.added, c.mark), CKeyIndex::kInsertDone);
    EXPECT_EQ(Entries(index), c.after);
    EXPECT_EQ(index.GetCount(), c.after.size());
    EXPECT_GE(index.GetCapacity(), index.GetCount() + 2);
    EXPECT_EQ(index.IsUpToDate(), !c.changed);
  }
}

// Random keys with repeats, into an index that already holds some of them: the same
// entries as one Insert after another.
TEST(CoreKeyIndex, InsertManyEndsAsTheSameInsertsInOrder) {
  // The fixed seed makes each run use the same keys. With 300 draws from 400 keys, repeats occur
  // both inside the batch and against the entries already present.
  std::mt19937_64 random(588);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CKeyIndex one(4), many(4);
    std::vector<KeyEntry> added;
    for (int i = 0; i < 300; ++i) {
      const KeyEntry entry{random() % 400, static_cast<u32>(random())};
      if (i % 3 == 0) {
        one.Insert(entry.key, entry.value, false);
        many.Insert(entry.key, entry.value, false);
      } else {
        added.push_back(entry);
      }
    }
    // The batch entries follow the one-by-one entries here too, because for a repeated key the
    // later value wins and another order would give other values.
    for (const KeyEntry& entry : added) one.Insert(entry.key, entry.value, false);
    ASSERT_EQ(many.InsertMany(added, false), CKeyIndex::kInsertDone);
    EXPECT_EQ(Entries(many), Entries(one));
  }
}

TEST(CoreKeyIndex, InsertManyThatCannotGrowChangesNothing) {
  CKeyIndex index(300);  // 4,800 bytes: grown by the heap
  for (u64 key = 0; key < 100; ++key) index.Insert(key * 2, 0, false);
  const auto before = Entries(index);
  std::vector<KeyEntry> added;
  // Odd keys against the even ones already there, so none coincide: 100 + 300 = 400 entries, more
  // than the capacity of 300, and the batch has to grow the array.
  for (u64 key = 0; key < 300; ++key) added.push_back(KeyEntry{key * 2 + 1, 1});
  g_MemoryPool.FailHeapRequests(1);
  EXPECT_EQ(index.InsertMany(added, false), CKeyIndex::kInsertNoRoom);
  g_MemoryPool.FailHeapRequests(0);
  EXPECT_EQ(Entries(index), before);
  EXPECT_EQ(index.InsertMany(added, false), CKeyIndex::kInsertDone);
  EXPECT_EQ(index.GetCount(), 400u);
}

TEST(CoreKeyIndex, UnconstructedIndexRefusesEverything) {
  // The refusal is armed before construction, so the index's own array is what cannot be had.
  // Every later call must cope with the missing array rather than use it.
  g_MemoryPool.FailHeapRequests(1);
  CKeyIndex index(50000);  // larger than the pool keeps: the heap is asked
  g_MemoryPool.FailHeapRequests(0);
  EXPECT_EQ(index.Insert(1, 1, false), CKeyIndex::kInsertNoArray);
  EXPECT_EQ(index.InsertMany(std::vector<KeyEntry>{{1, 1}}, false), CKeyIndex::kInsertNoArray);
  u32 value = 5;
  EXPECT_EQ(index.Find(1, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(index.Remove(1), 0);
  EXPECT_EQ(index.GetCount(), 0u);
}

TEST(CoreKeyIndex, ArrayThatCannotGrowRefusesTheInsert) {
  CKeyIndex index(300);  // 4,800 bytes: grown by the heap
  // 298 entries plus the two spare places fill the capacity of 300 exactly, so the next insert is
  // the first that must grow.
  for (u64 key = 0; key < 298; ++key) index.Insert(key, 0, false);
  g_MemoryPool.FailHeapRequests(1);
  EXPECT_EQ(index.Insert(1000, 0, false), CKeyIndex::kInsertNoRoom);
  g_MemoryPool.FailHeapRequests(0);
  EXPECT_EQ(index.GetCount(), 298u);
  EXPECT_EQ(index.Insert(1000, 0, false), CKeyIndex::kInsertDone);
}

const char16_t kFile[] = u"\\RamDisk\\CardSyncs.DAT";
const char kHostFile[] = "vol/RamDisk/CardSyncs.DAT";

class CoreKeyIndexFile : public ::testing::Test {
 protected:
  // Inserted out of order, with one key above 32 bits and one with the top bit set, so the saved
  // bytes depend on sorting and on both key halves.
  void FillExample(CKeyIndex& index) {
    index.Insert(0x8000000000000001u, 30, false);
    index.Insert(1, 10, false);
    index.Insert(u64{1} << 32, 20, false);
  }
  bool HostFileExists() const { return std::filesystem::exists(board_.Host(kHostFile)); }
  // Looks for a temporary name left on the RAM disk; a save, finished or failed, has to leave none
  // behind.
  bool HasTemporary() const {
    for (const auto& entry : std::filesystem::directory_iterator(board_.Host("vol/RamDisk")))
      if (platform::IsTemporaryName(entry.path().filename().string())) return true;
    return false;
  }

  TestBoard board_;
};

TEST_F(CoreKeyIndexFile, SaveWritesTheExampleAndLoadReadsIt) {
  {
    CKeyIndex index(kFile, 10);
    EXPECT_EQ(index.GetCount(), 0u);
    FillExample(index);
    EXPECT_FALSE(index.IsUpToDate());
    EXPECT_TRUE(index.Save());
    EXPECT_TRUE(index.IsUpToDate());
  }
  EXPECT_EQ(board_.ReadHostFile(kHostFile), FixtureBytes("CardSyncs.DAT"));
  // A capacity of 2 is too small for the three saved entries, so loading has to enlarge the array
  // as well.
  CKeyIndex loaded(kFile, 2);
  EXPECT_EQ(Entries(loaded), (std::vector<std::pair<u64, u32>>{{1, 10}, {u64{1} << 32, 20}, {0x8000000000000001u, 30}}));
  EXPECT_TRUE(loaded.IsUpToDate());
  EXPECT_FALSE(HasTemporary());
}

TEST_F(CoreKeyIndexFile, ChangesClearUpToDateOnlyWhenTheyChangeSomething) {
  CKeyIndex index(kFile, 10);
  index.Insert(1, 10, false);
  ASSERT_TRUE(index.Save());
  index.Insert(1, 10, false);
  EXPECT_TRUE(index.IsUpToDate());
  index.Insert(1, 10, true);
  EXPECT_FALSE(index.IsUpToDate());
  ASSERT_TRUE(index.Save());
  index.Remove(2);
  EXPECT_TRUE(index.IsUpToDate());
  index.Remove(1);
  EXPECT_FALSE(index.IsUpToDate());
}

// Builds the 9-byte file header: four fixed bytes, a flag byte and the entry count, lowest byte
// first. A count of 1000 (0x3E8) becomes E8 03 00 00.
std::string Header(u8 flag, u32 count) {
  std::string bytes("\x32\x46\x99\x21", 4);
  bytes += static_cast<char>(flag);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(count >> (8 * i));
  return bytes;
}

// One stored entry takes 12 bytes, an 8-byte key and a 4-byte value, both lowest byte first. In
// memory an entry takes 16, as 300 of them make 4,800 bytes.
std::string Entry(u64 key, u32 value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(key >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

struct BadFile {
  const char* name;
  std::string bytes;
  // Whether loading also removes the file. A file with the flag set loads empty but stays on the
  // disk.
  bool deleted;
};

class CoreKeyIndexBadFile : public CoreKeyIndexFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(CoreKeyIndexBadFile, LoadsEmpty) {
  board_.WriteHostFile(kHostFile, GetParam().bytes);
  CKeyIndex index(kFile, 10);
  EXPECT_EQ(index.GetCount(), 0u);
  EXPECT_EQ(HostFileExists(), !GetParam().deleted);
  EXPECT_EQ(board_.HasDebugLine("deleted"), GetParam().deleted);
  // After a rejected file the index must still be usable, holding none of the entries read before
  // the fault was found.
  EXPECT_EQ(index.Insert(4, 4, false), CKeyIndex::kInsertDone);
  EXPECT_EQ(Entries(index), (std::vector<std::pair<u64, u32>>{{4, 4}}));
}

// The count is tested against the bytes that follow: three claimed with two present is rejected,
// and so is 0xFFFFFFFF, whose size of 12 bytes per entry no longer fits in 32 bits. Keys must
// strictly ascend, so a repeated key is as bad as an unsorted one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreKeyIndexBadFile,
    ::testing::Values(BadFile{"BadMagic", "\x33\x46\x99\x21" + Header(0, 0).substr(4), true},
                      BadFile{"TwoBytes", "\x32\x46", true},
                      BadFile{"ShortHeader", Header(0, 0).substr(0, 7), true},
                      BadFile{"FlagSet", Header(1, 1) + Entry(1, 1), false},
                      BadFile{"CountBeyondEntries", Header(0, 3) + Entry(1, 1) + Entry(2, 2), true},
                      BadFile{"Unsorted", Header(0, 3) + Entry(1, 1) + Entry(3, 3) + Entry(2, 2), true},
                      BadFile{"DuplicateKey", Header(0, 2) + Entry(5, 1) + Entry(5, 2), true},
                      BadFile{"HugeCount", Header(0, 0xFFFFFFFF), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreKeyIndexFile, LoadGrowsTheArrayForALargeFile) {
  std::string bytes = Header(0, 1000);
  for (u64 key = 0; key < 1000; ++key) bytes += Entry(key * 3, static_cast<u32>(key));
  board_.WriteHostFile(kHostFile, bytes);
  CKeyIndex index(kFile, 10);
  EXPECT_EQ(index.GetCount(), 1000u);
  // The count plus 100. Growing step by step as Insert does would pass 757 and end at 1135
  // instead.
  EXPECT_EQ(index.GetCapacity(), 1100u);
  u32 value = 0;
  EXPECT_EQ(index.Find(999 * 3, &value), 1);
  EXPECT_EQ(value, 999u);
}

TEST_F(CoreKeyIndexFile, AFileTooLargeForTheArrayLoadsEmpty) {
  // Constructed before the file exists and before the refusal is armed, so its small array is
  // there and the explicit Load is what fails.
  CKeyIndex index(kFile, 10);
  std::string bytes = Header(0, 1000);
  for (u64 key = 0; key < 1000; ++key) bytes += Entry(key, 0);
  board_.WriteHostFile(kHostFile, bytes);
  g_MemoryPool.FailHeapRequests(1);
  index.Load();
  g_MemoryPool.FailHeapRequests(0);
  EXPECT_EQ(index.GetCount(), 0u);
  EXPECT_FALSE(HostFileExists());
  EXPECT_EQ(index.Insert(1, 1, false), CKeyIndex::kInsertDone);
}

TEST_F(CoreKeyIndexFile, AFailedSaveKeepsTheOldFileAndIsRetried) {
  CKeyIndex index(kFile, 10);
  FillExample(index);
  ASSERT_TRUE(index.Save());
  const std::string saved = board_.ReadHostFile(kHostFile);
  index.Insert(77, 7, false);

  // The plan is armed anew on each turn and fails the n-th file operation, so each stage of the
  // save fails once. The old file must survive all three, since it is replaced only by the commit.
  for (int n = 1; n <= 3; ++n) {  // the create, the write, the commit
    SCOPED_TRACE(n);
    ASSERT_TRUE(board_.ArmFaults("fail:" + std::to_string(n)));
    EXPECT_FALSE(index.Save());
    EXPECT_FALSE(index.IsUpToDate());
    EXPECT_EQ(board_.ReadHostFile(kHostFile), saved);
    EXPECT_FALSE(HasTemporary());
  }
  ASSERT_TRUE(board_.ArmFaults(""));
  EXPECT_TRUE(index.Save());
  EXPECT_TRUE(index.IsUpToDate());
  // The 9-byte header and four entries of 12 bytes: the three of the example and key 77, 57 bytes
  // in all.
  EXPECT_EQ(board_.ReadHostFile(kHostFile).size(), 9u + 4 * 12);
}

TEST_F(CoreKeyIndexFile, DestructorWritesEvenWhenUpToDate) {
  { CKeyIndex index(kFile, 10); }
  EXPECT_EQ(board_.ReadHostFile(kHostFile), Header(0, 0));
}

}  // namespace
