/*
 * Checks a ring of 26-byte event records kept in files: a data file of slots, a header file with
 * the indexes, and an overflow file that takes the oldest records once the ring is full. The tests
 * open stores in a board's host folder, then read or damage the files directly and compare them
 * with what the store answers. Random runs repeat each operation on an in-memory model built from
 * two queues. A store has to be destroyed before its files are opened again, because its header
 * may reach the disk only then. Fault tests arm a failure just before the call they examine.
 */
#include "core/RamDiskBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EventFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

using Header = CRamDiskBuffer::Header;
const CStringEx kFolder = u"\\RamDisk\\EventBuffer\\";
const std::string kHostFolder = "vol/RamDisk/EventBuffer/";
constexpr u32 kIdleTickMs = 3600000;  // a flusher that never runs out of its countdown

class CoreEventStore : public ::testing::Test {
 public:
  std::unique_ptr<CRamDiskBuffer> Open(i32 capacity, i32 overflow = 50, u32 tickMs = kIdleTickMs) {
    return std::make_unique<CRamDiskBuffer>(capacity, 70, overflow, kFolder, CStringEx(), tickMs);
  }
  static i32 Append(CRamDiskBuffer& store, u32 seq) {
    EventRecord record = SequenceRecord(seq);
    return store.Append(record.bytes);
  }
  // Results 0 to 4 all mean that the record was stored, so passing the warning level or
  // overflowing does not stop a fill. A failed assertion here leaves only this helper; the calling
  // test runs on.
  static void Fill(CRamDiskBuffer& store, u32 first, u32 count) {
    for (u32 i = 0; i < count; ++i) ASSERT_LT(Append(store, first + i), 5);
  }
  // The data word 1 of the record at n, or -1 when it cannot be read cleanly.
  static i64 WordAt(CRamDiskBuffer& store, i32 n) {
    EventRecord record;
    if (store.Read(n, record.bytes.data()) != 0) return -1;
    // Widening to 64 bits keeps -1 distinct from any 32-bit word a record can hold.
    return record.Word1();
  }
  std::string HostFile(const std::string& name) const { return board_.ReadHostFile(kHostFolder + name); }
  void WriteHost(const std::string& name, const std::string& bytes) { board_.WriteHostFile(kHostFolder + name, bytes); }
  bool HostExists(const std::string& name) const { return std::filesystem::exists(board_.Host(kHostFolder + name)); }
  // Waits (bounded) until the header file on disk equals the store's memory header.
  bool AwaitHeaderOnDisk(CRamDiskBuffer& store) {
    // 2000 tries of 5 ms give the flusher at least ten seconds. Both sides are fetched anew on
    // each try, so a header that changes during the wait is still matched in the end.
    for (int i = 0; i < 2000; ++i) {
      if (HostFile("RamDiskBuffer.pro") == StoreFiles::HeaderBytes(store.GetHeader())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Stores are locals of the test bodies and so are destroyed before this member; whatever a store
  // writes while closing still finds its folder.
  TestBoard board_;
};

TEST_F(CoreEventStore, ANewStoreHasItsFilesAtFullSize) {
  auto store = Open(60000);
  ASSERT_TRUE(store->IsOpen());
  EXPECT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitCreated);
  EXPECT_EQ(store->GetCount(), 0);
  EXPECT_EQ(store->GetHeader().oldPosition, -1);
  // 60,000 slots of 26 bytes: the ring file is allocated in full at creation, before any append.
  EXPECT_EQ(std::filesystem::file_size(board_.Host(kHostFolder + "RamDiskBuffer.dat")), 1560000u);
  // Five 4-byte fields, of which only oldPosition (-1) is not zero, then the sum. The sum is -4 in
  // little-endian order, which equals the twenty bytes added up as signed values: four times -1.
  const std::string expected = std::string(4, '\xFF') + std::string(16, '\0') + "\xFC\xFF\xFF\xFF";
  EXPECT_EQ(HostFile("RamDiskBuffer.pro"), expected);
}

// No Flush is called and the flusher's period is an hour, so the count of 3 that the second store
// finds must have reached the disk by the time the first one is destroyed.
TEST_F(CoreEventStore, AReopenedStoreKeepsItsRecords) {
  {
    auto store = Open(100);
    Fill(*store, 7, 3);
  }
  auto store = Open(100);
  EXPECT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitOpened);
  EXPECT_EQ(store->GetCount(), 3);
  EXPECT_EQ(WordAt(*store, 0), 7);
  EXPECT_EQ(WordAt(*store, 2), 9);
}

// A ring file cut short (a copy that lost its end) keeps the records before the cut and
// drops the rest, also where the ring wraps past the cut; what the file's extension fills in
// with zeros is never read as records, and appends go on after the last record kept.
TEST_F(CoreEventStore, ATruncatedRingKeepsTheRecordsThatExist) {
  struct Case {
    const char* name;
    u32 filled;    // records 100, 101, ... appended
    u32 removed;   // the oldest of them acknowledged, so the ring's head moves on
    u32 added;     // appended after that, wrapping past the ring's end
    size_t keptBytes;
    std::vector<i64> kept;
    const char* line;  // null: nothing lost
  };
  // In the wrapping case records 109 to 116 sit in slots 9 to 14, 0 and 1. The cut leaves slots 0
  // to 13, so 114 in slot 14 is lost, and 115 and 116 go with it although their slots survive:
  // what is kept has to be an unbroken run from the oldest record.
  const Case cases[] = {
      {"cut after 3 of 8", 8, 0, 0, 3 * 26, {100, 101, 102}, "ring file of 78 bytes, 5 of 8 records lost"},
      {"cut inside a record", 8, 0, 0, 3 * 26 + 10, {100, 101, 102}, "ring file of 88 bytes, 5 of 8 records lost"},
      {"the head beyond the cut", 10, 6, 0, 5 * 26, {}, "ring file of 130 bytes, 4 of 4 records lost"},
      {"the ring wraps past the cut", 13, 9, 4, 14 * 26, {109, 110, 111, 112, 113},
       "ring file of 364 bytes, 3 of 8 records lost"},
      {"nothing lost", 4, 0, 0, 4 * 26, {100, 101, 102, 103}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a newly created store; files left by the case before would be opened
    // instead.
    std::filesystem::remove_all(board_.Host(kHostFolder));
    {
      auto store = Open(15, 3);
      Fill(*store, 100, c.filled);
      store->RemoveOldest(i32(c.removed));
      Fill(*store, 100 + c.filled, c.added);
      ASSERT_TRUE(store->Flush());
    }
    // The store must be closed by now. While open it could still write to the file or save its
    // header after the cut.
    WriteHost("RamDiskBuffer.dat", HostFile("RamDiskBuffer.dat").substr(0, c.keptBytes));
    auto store = Open(15, 3);
    EXPECT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitOpened);
    const i32 kept = i32(c.kept.size());
    EXPECT_EQ(store->GetCount(), kept);
    for (i32 n = 0; n < kept; ++n) EXPECT_EQ(WordAt(*store, n), c.kept[size_t(n)]);
    EXPECT_EQ(WordAt(*store, kept), -1);
    EXPECT_LT(Append(*store, 500), CRamDiskBuffer::kNotAppended);
    // The new record follows directly on the last one kept, so the tail was moved back with the
    // count. With nothing kept it is record 0.
    EXPECT_EQ(WordAt(*store, kept), 500);
    if (c.line) {
      EXPECT_TRUE(board_.HasDebugLine(std::string("CRamDiskBuffer: ") + c.line));
    }
  }
}

// The zeros that fill an extended ring file must not pass as a record. A real record with sequence
// number 0 has to stay distinguishable from them, which is why it is checked as well.
TEST(CoreEventRecord, AnAllZeroRecordIsNeverSealed) {
  EventRecord zero;
  EXPECT_FALSE(EventRecord::IsSealed(zero.bytes));
  EventRecord record = SequenceRecord(0);
  EXPECT_TRUE(EventRecord::IsSealed(record.bytes));
}

// Each damage leads to a store deleted and created again: empty, and usable.
struct DamageCase {
  const char* name;
  std::function<void(CoreEventStore&)> damage;
};

class CoreEventStoreDamage : public CoreEventStore, public ::testing::WithParamInterface<DamageCase> {};

constexpr i32 kSmall = 100;

// A store of kSmall slots holding 30 ring records (slots 0..29) and, with old, a full ".old".
void WriteStore(CoreEventStore& test, Header header, bool old, bool ring = true);

TEST_P(CoreEventStoreDamage, IsRebuiltEmpty) {
  // The damage writes the files itself while no store is open, so the store below meets them for
  // the first time when it opens.
  GetParam().damage(*this);
  auto store = Open(kSmall);
  ASSERT_TRUE(store->IsOpen()) << GetParam().name;
  EXPECT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitRebuilt) << GetParam().name;
  EXPECT_EQ(store->GetCount(), 0) << GetParam().name;
  EXPECT_EQ(Append(*store, 1), 0);
  EXPECT_EQ(WordAt(*store, 0), 1);
}

void WriteStore(CoreEventStore& test, Header header, bool old, bool ring) {
  // HeaderBytes supplies a sum that fits the fields, even when a field is out of range. A case
  // with a bad field therefore gets past the sum check and tests the check of that field.
  test.WriteHost("RamDiskBuffer.pro", StoreFiles::HeaderBytes(header));
  if (ring) test.WriteHost("RamDiskBuffer.dat", StoreFiles::Ring(kSmall));
  // 51 records are what one overflow step leaves behind: 50 moved out of the ring and the marker
  // after them.
  if (old) test.WriteHost("RamDiskBuffer.old", StoreFiles::Records(1000, 51));
}

Header Held(i32 count, i32 oldPosition = -1, i32 state = 0) {
  Header header;
  header.oldPosition = oldPosition;
  header.head = 0;
  header.tail = count % kSmall;
  header.count = count;
  header.state = state;
  return header;
}

std::string WithByteChanged(std::string bytes, size_t at) {
  // Flipping one bit changes the byte whatever its value was, so the damage cannot turn out to be
  // a no-op.
  bytes[at] = char(bytes[at] ^ 0x10);
  return bytes;
}

const DamageCase kDamageCases[] = {
    {"header sum off by one",
     [](CoreEventStore& t) {
       WriteStore(t, Held(30), false);
       std::string pro = StoreFiles::HeaderBytes(Held(30));
       // Byte 20 is the lowest byte of the sum, after five fields of 4 bytes. The fields
       // themselves stay valid, so only the sum can give the header away.
       pro[20] = char(pro[20] + 1);
       t.WriteHost("RamDiskBuffer.pro", pro);
     }},
    {"short header",
     [](CoreEventStore& t) {
       WriteStore(t, Held(30), false);
       // One byte less than the full 24.
       t.WriteHost("RamDiskBuffer.pro", StoreFiles::HeaderBytes(Held(30)).substr(0, 23));
     }},
    {"records counted without a ring file", [](CoreEventStore& t) { WriteStore(t, Held(30), false, false); }},
    {"old position without an overflow file", [](CoreEventStore& t) { WriteStore(t, Held(30, 0, 4), false); }},
    {"bad record among the first 20 of the ring",
     [](CoreEventStore& t) {
       WriteStore(t, Held(30), false);
       // Record 19 is the last of the first 20, the ones checked at opening. Record 25 in the test
       // further down lies beyond them and does not cause a rebuild.
       t.WriteHost("RamDiskBuffer.dat", WithByteChanged(StoreFiles::Ring(kSmall), 19 * 26 + 15));
     }},
    {"bad record among the first 20 of the overflow file",
     [](CoreEventStore& t) {
       WriteStore(t, Held(30 + 51, 0, 4), true);
       t.WriteHost("RamDiskBuffer.old", WithByteChanged(StoreFiles::Records(1000, 51), 5 * 26 + 3));
     }},
    {"head at the capacity",
     [](CoreEventStore& t) {
       Header h = Held(30);
       // Slots run from 0 to 99, so 100 is the first head that is out of range.
       h.head = kSmall;
       WriteStore(t, h, false);
     }},
    {"count -1", [](CoreEventStore& t) { WriteStore(t, Held(-1), false); }},
    {"count beyond ring and overflow file",
     [](CoreEventStore& t) {
       Header h = Held(30);
       // 152 is one more than can exist: 100 in the ring, 50 in the overflow file and its marker.
       h.count = kSmall + 50 + 2;
       WriteStore(t, h, false);
     }},
    {"old position beyond the overflow file", [](CoreEventStore& t) { WriteStore(t, Held(30, 52, 4), true); }},
    {"state 3", [](CoreEventStore& t) { WriteStore(t, Held(30, -1, 3), false); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CoreEventStoreDamage, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must stay distinct after the replacement. The cast to u8
                           // matters because isalnum is undefined for negative char values.
                           for (const char* c = info.param.name; *c; ++c) name += std::isalnum(u8(*c)) ? *c : '_';
                           return name;
                         });

// Opening does not go through the whole ring. A bad record past the checked part stays in the
// count and is reported by Read alone, and its neighbour remains readable, so one bad record does
// not block those behind it.
TEST_F(CoreEventStore, ABadRecordPastTheFirst20OpensAndReadsAsBad) {
  WriteStore(*this, Held(30), false);
  WriteHost("RamDiskBuffer.dat", WithByteChanged(StoreFiles::Ring(kSmall), 25 * 26 + 15));
  auto store = Open(kSmall);
  EXPECT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitOpened);
  EXPECT_EQ(store->GetCount(), 30);
  u8 buffer[26];
  EXPECT_EQ(store->Read(25, buffer), CRamDiskBuffer::kBadChecksum);
  EXPECT_EQ(store->Read(26, buffer), CRamDiskBuffer::kReadOk);
}

TEST_F(CoreEventStore, ArgumentsBelowOneAreRefused) {
  // The last entry has no value below one: it is refused because the capacity must be larger than
  // the number of records an overflow moves out. The first entry names std::tuple so that the type
  // of the braced entries after it is known.
  for (auto [capacity, percent, overflow] : {std::tuple{0, 70, 50}, {100, 0, 50}, {100, 70, 0}, {50, 70, 50}}) {
    CRamDiskBuffer store(capacity, percent, overflow, kFolder);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.GetInitStatus(), CRamDiskBuffer::kInitBadArgument);
    EventRecord record = SequenceRecord(1);
    EXPECT_EQ(store.Append(record.bytes), CRamDiskBuffer::kAppendNotOpen);
  }
  CRamDiskBuffer store(100, 70, 50, CStringEx());
  EXPECT_EQ(store.GetInitStatus(), CRamDiskBuffer::kInitBadArgument);
}

// ---------------------------------------------------------------------------------------
// The full-size store

TEST_F(CoreEventStore, WarningLevelOverflowAndFullRingAtFullSize) {
  auto store = Open(60000);
  Fill(*store, 0, 42000);
  // The level is tested before the record is added, and strictly: 42,000 * 100 is not greater than
  // 60,000 * 70. The next append finds 42,001 held and is the one that reports the passing; later
  // ones report being above.
  EXPECT_EQ(Append(*store, 42000), CRamDiskBuffer::kAppended);  // holding 42,000
  EXPECT_EQ(Append(*store, 42001), CRamDiskBuffer::kWarningPassed);  // holding 42,001
  EXPECT_EQ(Append(*store, 42002), CRamDiskBuffer::kAboveWarning);
  EXPECT_EQ(store->GetHeader().state, CRamDiskBuffer::kStateWarning);
  Fill(*store, 42003, 60000 - 42003);
  ASSERT_EQ(store->GetCount(), 60000);

  EXPECT_EQ(Append(*store, 60000), CRamDiskBuffer::kOverflowWritten);
  // 60,000 held, plus the new record, plus the marker that the overflow step puts behind the 50
  // moved records. The marker takes an index of its own, so ring records are now read one place
  // further on.
  EXPECT_EQ(store->GetCount(), 60002);
  EXPECT_EQ(store->GetHeader().state, CRamDiskBuffer::kStateOverflow);
  EXPECT_EQ(WordAt(*store, 0), 0);
  EXPECT_EQ(WordAt(*store, 49), 49);
  EventRecord marker;
  ASSERT_EQ(store->Read(50, marker.bytes.data()), CRamDiskBuffer::kReadOk);
  EXPECT_EQ(marker.Class(), u8(EventClass::kController));
  EXPECT_EQ(marker.Word1(), 8u);
  EXPECT_EQ(0, std::memcmp(marker.bytes.data(), SequenceRecord(49).bytes.data(), 8));
  EXPECT_EQ(WordAt(*store, 51), 50);
  EXPECT_EQ(WordAt(*store, 60001), 60000);
  EXPECT_EQ(HostFile("RamDiskBuffer.old").size(), 51u * 26);

  // The ring is full again after 49 more: from then on the oldest ring record goes.
  Fill(*store, 60001, 49);
  EXPECT_EQ(store->GetCount(), 60051);
  EXPECT_EQ(Append(*store, 60050), CRamDiskBuffer::kOverwritten);
  EXPECT_EQ(store->GetCount(), 60051);
  // Record 50 was dropped from the ring while the overflow file stayed whole, so index 51 now
  // gives 51. This read has to come before the next one: reading the first ring record takes a new
  // snapshot, and later indexes count from there. With the earlier snapshot still in force, index
  // 60050 would give 60049.
  EXPECT_EQ(WordAt(*store, 51), 51);
  EXPECT_EQ(WordAt(*store, 60050), 60050);

  u8 buffer[26];
  EXPECT_EQ(store->Read(store->GetCount(), buffer), CRamDiskBuffer::kNoRecord);
  EXPECT_EQ(store->Read(-1, buffer), CRamDiskBuffer::kBadArgument);
  EXPECT_EQ(store->Read(0, nullptr), CRamDiskBuffer::kBadArgument);
}

TEST_F(CoreEventStore, RemoveOldestAcrossTheEndOfTheOverflowFile) {
  auto store = Open(60000);
  Fill(*store, 0, 60001);
  ASSERT_EQ(store->GetCount(), 60002);
  store->RemoveOldest(60);
  EXPECT_EQ(store->GetCount(), 59942);
  EXPECT_EQ(store->GetHeader().oldPosition, -1);
  EXPECT_EQ(WordAt(*store, 0), 59);  // 51 of ".old" went, then 9 of the ring (50..58)
}

TEST_F(CoreEventStore, AnOverflowNearTheEndOfTheRingWrapsItsCopy) {
  auto store = Open(100);
  Fill(*store, 0, 81);
  // One record is left on purpose. Emptying the store here would set the head back to 0 and the
  // copy would no longer cross the end of the ring.
  store->RemoveOldest(80);  // head 80, one record held
  Fill(*store, 81, 99);
  ASSERT_EQ(store->GetCount(), 100);
  ASSERT_EQ(store->GetHeader().head, 80);
  EXPECT_EQ(Append(*store, 180), CRamDiskBuffer::kOverflowWritten);
  // Slots 80..99 held records 80..99, slots 0..29 records 100..129.
  const std::string old = HostFile("RamDiskBuffer.old");
  ASSERT_EQ(old.size(), 51u * 26);
  EXPECT_EQ(old.substr(0, 20 * 26), StoreFiles::Records(80, 20));
  EXPECT_EQ(old.substr(20 * 26, 30 * 26), StoreFiles::Records(100, 30));
  // The head moved on by the 50 records copied out: (80 + 50) % 100.
  EXPECT_EQ(store->GetHeader().head, 30);
}

TEST_F(CoreEventStore, ARecordChangedOnDiskReadsAsBad) {
  auto store = Open(100);
  Fill(*store, 0, 3);
  std::string ring = HostFile("RamDiskBuffer.dat");
  // The file is changed under an open store. Read reports it, so records come from the disk and
  // are checked on each read, not only at opening.
  WriteHost("RamDiskBuffer.dat", WithByteChanged(ring, 26 + 12));
  EventRecord record;
  EXPECT_EQ(store->Read(1, record.bytes.data()), CRamDiskBuffer::kBadChecksum);
  EXPECT_EQ(store->Read(2, record.bytes.data()), CRamDiskBuffer::kReadOk);
}

// Twelve appends and twelve removals would leave head and tail at 12. Once the store is empty and
// the indexes are that far on, both go back to 0.
TEST_F(CoreEventStore, EmptiedWithIndexesAbove10TheHeaderStartsAgain) {
  auto store = Open(100);
  Fill(*store, 0, 12);
  store->RemoveOldest(12);
  const Header h = store->GetHeader();
  EXPECT_EQ(h.head, 0);
  EXPECT_EQ(h.tail, 0);
  EXPECT_EQ(h.count, 0);
  EXPECT_EQ(h.oldPosition, -1);
}

// Emptying must also end the overflow state when the indexes are small. If the state stayed, the
// next append would answer kOverwritten and not kAppended.
TEST_F(CoreEventStore, EmptiedInOverflowWithSmallIndexesAppendsAgain) {
  auto store = Open(10, 3);
  Fill(*store, 0, 11);  // overflow: ".old" 3 + marker, ring 8 (head 3, tail 1)
  ASSERT_EQ(store->GetHeader().state, CRamDiskBuffer::kStateOverflow);
  store->RemoveOldest(store->GetCount());
  EXPECT_EQ(store->GetHeader().state, CRamDiskBuffer::kStateNormal);
  EXPECT_EQ(store->GetHeader().oldPosition, -1);
  EXPECT_EQ(Append(*store, 50), CRamDiskBuffer::kAppended);
  EXPECT_EQ(store->GetCount(), 1);
  EXPECT_EQ(WordAt(*store, 0), 50);
}

// ---------------------------------------------------------------------------------------
// The small store against a model

class EventStoreModel {
 public:
  EventStoreModel(i32 capacity, i32 overflow) : capacity_(capacity), overflow_(overflow) {}

  i32 Append(const EventRecord& record) {
    i32 result = 0;
    if (state_ != 4) {
      if (Count() >= capacity_) {
        for (i32 i = 0; i < overflow_; ++i) {
          old_.push_back(ring_.front());
          ring_.pop_front();
        }
        EventRecord marker;
        // The marker takes the first eight bytes of the last record moved, so this must follow the
        // loop. Sealing comes last because the seal has to cover the class and the word set before
        // it.
        std::memcpy(marker.bytes.data(), old_.back().bytes.data(), 8);
        marker.SetClass(EventClass::kController);
        marker.SetWord1(8);
        EventRecord::Seal(marker.bytes);
        old_.push_back(marker);
        state_ = 4;
        result = 3;
      } else if (state_ == 2) {
        result = 2;
      } else if (i64(Count()) * 100 > i64(capacity_) * 70) {
        // With a capacity of 10, seven records give 700, which is not above 700; the append that
        // finds eight held is the first to report.
        state_ = 2;
        result = 1;
      }
    } else {
      // In overflow each append answers 4, even while the ring has room. With capacity 10 and
      // overflow 3 the ring holds 8 after the step, so the next two appends answer 4 without
      // dropping anything.
      result = 4;
    }
    if (state_ == 4 && i32(ring_.size()) >= capacity_) {
      ring_.pop_front();
      // Counts the records dropped since the snapshot, so that Read and RemoveOldest can translate
      // indexes a reader took from it.
      if (snapshot_) ++overwritten_;
    }
    ring_.push_back(record);
    return result;
  }

  i32 Read(i32 n, EventRecord* out) {
    if (n < 0) return 5;
    if (n >= Count()) return 1;
    if (n < i32(old_.size())) {
      *out = old_[size_t(n)];
    } else {
      const i32 r = n - i32(old_.size());
      if (r == 0 && state_ == 4) {
        // Reading the first ring record in overflow fixes the point from which the reader counts,
        // so appends that overwrite meanwhile do not shift its indexes.
        snapshot_ = true;
        overwritten_ = 0;
      }
      // After three overwrites, r = 5 is now at position 2, still the same record. For r = 1 the
      // record is gone: (1 - 3) % 10 is -2 in C++, and adding the capacity gives 8, the newer
      // record that took its slot.
      const i32 at = snapshot_ && state_ == 4 ? ((r - overwritten_) % capacity_ + capacity_) % capacity_ : r;
      *out = ring_[size_t(at)];
    }
    // The flag is set in the copy handed out. The stored record is untouched, and the copy keeps
    // the checksum bytes it was stored with.
    if (offline_) out->bytes[9] = 1;
    return 0;
  }

  void RemoveOldest(i32 n) {
    // A number above the count is ignored as a whole, not cut down to what is there.
    if (n <= 0 || n > Count()) return;
    i32 m = n;
    if (!old_.empty()) {
      if (n < i32(old_.size())) {
        old_.erase(old_.begin(), old_.begin() + n);
        m = 0;
      } else {
        m = n - i32(old_.size());
        old_.clear();
      }
    }
    if (snapshot_ && state_ == 4) {
      // m counts from the snapshot, and the overwritten records are part of it although they have
      // already left the ring. For m = 5 and three overwritten, two are removed; for m = 2, none.
      if (m >= overwritten_) ring_.erase(ring_.begin(), ring_.begin() + (m - overwritten_));
    } else {
      ring_.erase(ring_.begin(), ring_.begin() + m);
    }
    // An acknowledgement ends the snapshot, even one that stays within old_. The reader's next
    // pass over the first ring record takes another.
    snapshot_ = false;
    overwritten_ = 0;
    if (Count() == 0) state_ = 0;
  }

  void Clear() {
    old_.clear();
    ring_.clear();
    state_ = 0;
    // overwritten_ may keep its value: it is used only while a snapshot is set, and Read zeroes it
    // when taking one.
    snapshot_ = false;
  }

  void SetOfflineMode(bool on) {
    if (offline_ == on) return;
    offline_ = on;
    if (!on && Count() == 0) Clear();
  }

  void Reopened() {
    // Snapshot and offline mode live only in the store's memory and are gone after a reopen, while
    // records and state come back from the files.
    snapshot_ = false;
    overwritten_ = 0;
    offline_ = false;
  }

  i32 Count() const { return i32(old_.size() + ring_.size()); }
  i32 State() const { return state_; }

 private:
  i32 capacity_;
  i32 overflow_;
  std::deque<EventRecord> old_;
  std::deque<EventRecord> ring_;
  i32 state_ = 0;
  bool snapshot_ = false;
  i32 overwritten_ = 0;
  bool offline_ = false;
};

class CoreEventStoreModel : public CoreEventStore, public ::testing::WithParamInterface<u32> {};

TEST_P(CoreEventStoreModel, RandomRunsMatchTheModel) {
  constexpr i32 kCapacity = 10;
  constexpr i32 kOverflow = 3;
  std::mt19937 random(GetParam());
  // A period of 1 lets the flusher run in between the calls, so its header writes are part of what
  // is tested. The small ring makes wraps and overflows frequent.
  auto store = Open(kCapacity, kOverflow, 1);
  EventStoreModel model(kCapacity, kOverflow);
  u32 seq = 0;
  bool sawOverflow = false, sawWarning = false, sawOverwrite = false;
  for (int step = 0; step < 3000; ++step) {
    const u32 op = random() % 100;
    std::string what;
    if (op < 45) {
      EventRecord record = SequenceRecord(seq++);
      EventRecord copy = record;
      const i32 expected = model.Append(copy);
      const i32 got = store->Append(record.bytes);
      what = "Append -> " + std::to_string(got);
      ASSERT_EQ(got, expected) << "step " << step;
      sawWarning |= got == 1;
      sawOverflow |= got == 3;
      sawOverwrite |= got == 4;
    } else if (op < 75) {
      // Covers 0 to Count() + 1, so reads past the end occur, and about one time in twenty shifts
      // the index down by 2 to reach negative ones.
      const i32 n = i32(random() % u32(model.Count() + 2)) - (random() % 20 == 0 ? 2 : 0);
      EventRecord expected, got;
      const i32 modelResult = model.Read(n, &expected);
      const i32 result = store->Read(n, got.bytes.data());
      what = "Read " + std::to_string(n);
      ASSERT_EQ(result, modelResult) << "step " << step << " " << what;
      if (result == 0) {
        ASSERT_EQ(got.bytes, expected.bytes) << "step " << step << " " << what;
      }
    } else if (op < 90) {
      // Gives -1 to Count(): the ignored values -1 and 0 as well as emptying the store completely.
      const i32 n = i32(random() % u32(model.Count() + 2)) - 1;
      model.RemoveOldest(n);
      store->RemoveOldest(n);
      what = "RemoveOldest " + std::to_string(n);
    } else if (op < 93) {
      model.Clear();
      store->Clear(true);
      what = "Clear";
    } else if (op < 97) {
      const bool on = random() % 2;
      model.SetOfflineMode(on);
      store->SetOfflineMode(on);
      what = "SetOfflineMode";
    } else {
      // Assigning alone would build the new store while the old one still held the same files, and
      // the old one would close after the new one had read them.
      store.reset();
      store = Open(kCapacity, kOverflow, 1);
      ASSERT_EQ(store->GetInitStatus(), CRamDiskBuffer::kInitOpened) << "step " << step;
      model.Reopened();
      what = "reopen";
    }
    ASSERT_EQ(store->GetCount(), model.Count()) << "step " << step << " after " << what;
    ASSERT_EQ(store->GetHeader().state, model.State()) << "step " << step << " after " << what;
  }
  // Guards against a run that agrees with the model merely because it never got as far as these
  // cases.
  EXPECT_TRUE(sawWarning && sawOverflow && sawOverwrite);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CoreEventStoreModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST_F(CoreEventStore, FewerAcknowledgedThanOverwrittenSinceTheSnapshotKeepsTheRing) {
  auto store = Open(10, 3);
  Fill(*store, 0, 11);  // ".old" 3 + marker, ring 8
  Fill(*store, 11, 2);  // ring full (10)
  EventRecord record;
  for (i32 n = 0; n < 5; ++n) ASSERT_EQ(store->Read(n, record.bytes.data()), 0);  // snapshot at n = 4
  Fill(*store, 13, 3);  // three overwrites since the snapshot
  const Header before = store->GetHeader();
  store->RemoveOldest(4 + 2);  // the ".old" part, then two ring records: fewer than the three dropped
  const Header after = store->GetHeader();
  EXPECT_EQ(after.head, before.head);
  // 14 were held: 4 in the overflow file and 10 in the ring. Only the 4 go, since the two
  // acknowledged ring records are among the three already overwritten.
  EXPECT_EQ(after.count, before.count - 4);
  EXPECT_EQ(after.count, 10);
  EXPECT_EQ(WordAt(*store, 0), 6);  // records 3..5 were overwritten, 6 is the oldest
}

// ---------------------------------------------------------------------------------------
// Flusher, offline mode and failures

TEST(CoreEventStoreFlusher, WritesTheHeaderOnItsPeriod) {
  // The board needs its own options, so the shared fixture is not used. It is declared before the
  // store and therefore outlives it.
  TestBoardOptions options;
  options.speed = 200;
  TestBoard board(options);
  auto store = std::make_unique<CRamDiskBuffer>(100, 70, 50, kFolder);
  auto onDisk = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (board.ReadHostFile(kHostFolder + "RamDiskBuffer.pro") == StoreFiles::HeaderBytes(store->GetHeader()))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (u32 i = 0; i < 3; ++i) {
    EventRecord record = SequenceRecord(i);
    store->Append(record.bytes);
  }
  EXPECT_TRUE(onDisk());
  store->SetOfflineMode(true);
  EXPECT_TRUE(onDisk());
  EventRecord record = SequenceRecord(3);
  store->Append(record.bytes);
  EXPECT_TRUE(onDisk());
}

TEST_F(CoreEventStore, ManyChangesWakeTheFlusherBeforeItsPeriod) {
  // With a period of an hour, only the number of changes can bring the header to disk within the
  // wait. 101 changes are enough in normal mode and 16 in offline mode. Clear leaves an empty
  // store on disk for the second pass, which opens the same files.
  for (bool offline : {false, true}) {
    SCOPED_TRACE(offline);
    auto store = Open(1000);
    if (offline) {
      store->SetOfflineMode(true);
      ASSERT_TRUE(store->Flush());  // the count of the last flush is now 0
    }
    Fill(*store, 0, offline ? 16 : 101);
    EXPECT_TRUE(AwaitHeaderOnDisk(*store));
    store->Clear(true);
    ASSERT_TRUE(AwaitHeaderOnDisk(*store));
  }
}

TEST_F(CoreEventStore, OfflineModeOffEmptiesOnlyAnAcknowledgedStore) {
  auto store = Open(100);
  store->SetOfflineMode(true);
  Fill(*store, 0, 3);
  EventRecord record;
  ASSERT_EQ(store->Read(0, record.bytes.data()), 0);
  EXPECT_EQ(record.HostOffline(), 1);
  store->RemoveOldest(3);
  // This record keeps the count above zero, so leaving offline mode must not clear the store;
  // otherwise an event that was not acknowledged would be lost.
  Fill(*store, 3, 1);  // logged after the host's last acknowledgement
  store->SetOfflineMode(false);
  EXPECT_EQ(store->GetCount(), 1);
  EXPECT_EQ(WordAt(*store, 0), 3);
  store->SetOfflineMode(true);
  store->RemoveOldest(1);
  store->SetOfflineMode(false);
  EXPECT_EQ(store->GetCount(), 0);
  EXPECT_EQ(store->GetHeader().head, 0);
}

TEST_F(CoreEventStore, AFailedRecordWriteAppendsNothing) {
  auto store = Open(100);
  Fill(*store, 0, 2);
  ASSERT_TRUE(board_.ArmFaults("fail:1@RamDisk"));
  EXPECT_EQ(Append(*store, 2), CRamDiskBuffer::kNotAppended);
  EXPECT_EQ(store->GetCount(), 2);
  EXPECT_EQ(store->GetHeader().tail, 2);
  ASSERT_TRUE(board_.ArmFaults(""));
  EXPECT_EQ(Append(*store, 3), CRamDiskBuffer::kAppended);
  // Record 3 takes the index the failed record would have had, so the failure left no gap.
  EXPECT_EQ(WordAt(*store, 2), 3);
}

TEST_F(CoreEventStore, AFailureAnywhereInTheOverflowStepLeavesTheRingAsItWas) {
  // Shows that at least one n hit the overflow step itself; without it the loop could pass with
  // the inner checks never run.
  bool refused = false;
  for (int n = 1; n < 12; ++n) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(board_.Host(kHostFolder));
    auto store = Open(10, 3);
    Fill(*store, 0, 10);
    const Header before = store->GetHeader();
    ASSERT_TRUE(board_.ArmFaults("fail:" + std::to_string(n) + "@RamDisk"));
    const i32 result = Append(*store, 10);
    ASSERT_TRUE(board_.ArmFaults(""));
    // Which operation fails depends on n. A failure in the overflow step gives
    // kStateOverflowFailed, and then nothing may have moved and the next append must carry out the
    // step in full: 10 records, the marker and the new one. A refusal in another state, or a
    // success, is followed only by the check that record 0 is still readable.
    if (result == CRamDiskBuffer::kNotAppended) {
      const Header after = store->GetHeader();
      if (after.state == CRamDiskBuffer::kStateOverflowFailed) {
        refused = true;
        EXPECT_EQ(after.head, before.head);
        EXPECT_EQ(after.count, before.count);
        EXPECT_EQ(after.oldPosition, -1);
        EXPECT_EQ(WordAt(*store, 0), 0);
        EXPECT_EQ(Append(*store, 10), CRamDiskBuffer::kOverflowWritten);
        EXPECT_EQ(store->GetCount(), 12);
      }
    } else {
      EXPECT_EQ(result, CRamDiskBuffer::kOverflowWritten);
    }
    EXPECT_EQ(WordAt(*store, 0), 0);
  }
  EXPECT_TRUE(refused);
}

TEST_F(CoreEventStore, AFailedHeaderWriteIsRetried) {
  auto store = Open(100);
  Fill(*store, 0, 2);
  ASSERT_TRUE(store->Flush());
  // Clears the flag that the first flush raised, so MirrorFlag below speaks only for the flushes
  // that follow.
  store->TakeMirrorFlag();
  Fill(*store, 2, 2);
  ASSERT_TRUE(board_.ArmFaults("fail:1@RamDisk"));
  EXPECT_FALSE(store->Flush());
  EXPECT_FALSE(store->MirrorFlag());
  ASSERT_TRUE(board_.ArmFaults(""));
  EXPECT_NE(HostFile("RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store->GetHeader()));
  // Nothing has changed since the failure, so this writes only if the failed flush left the header
  // marked as still to be written.
  EXPECT_TRUE(store->Flush());
  EXPECT_TRUE(store->MirrorFlag());
  EXPECT_EQ(HostFile("RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store->GetHeader()));
}

TEST_F(CoreEventStore, DeleteFilesEmptiesTheFolderAndClosesTheStore) {
  auto store = Open(100);
  Fill(*store, 0, 2);
  store->DeleteFiles();
  EXPECT_FALSE(store->IsOpen());
  EXPECT_FALSE(HostExists("RamDiskBuffer.pro"));
  EXPECT_FALSE(HostExists("RamDiskBuffer.dat"));
  EXPECT_EQ(Append(*store, 3), CRamDiskBuffer::kAppendNotOpen);
  // Closing a store otherwise leaves its header on disk; after DeleteFiles it must not bring the
  // file back.
  store.reset();
  EXPECT_FALSE(HostExists("RamDiskBuffer.pro"));
}

}  // namespace
