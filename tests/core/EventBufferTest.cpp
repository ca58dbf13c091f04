/*
 * Runs a CEventBuffer against real files in a host folder that stands for the board's RAM disk.
 * Records are added, read through a cursor and acknowledged, and both the return values and the
 * bytes in the ring file are checked. The fixture owns the board, the status facts and a counting
 * mirror, and each buffer is built on top of them. Files outlive a buffer, so a test models a
 * restart by destroying one buffer and making another over the same folder.
 */
#include "core/EventBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Time.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

// Host view of the folder that Make passes as \RamDisk\EventBuffer\. The two must name the same
// place, or tests that edit files directly would miss the store.
const std::string kHostFolder = "vol/RamDisk/EventBuffer/";

// Stands in for the NAND mirror. Only deletions of the event buffer copies are counted; the other
// calls do nothing or return a fixed value.
class CountingMirror : public INandDiskMirror {
 public:
  bool IsStarted() const override { return true; }
  void MarkTableDirty(u16, u8) override {}
  void Disable() override {}
  void Enable() override {}
  u32 WipeMirror() override { return 1; }
  void DeleteEventBufferCopies() override { ++deletions; }
  void Shutdown() override {}
  std::atomic<u32> deletions{0};
};

class CoreEventBuffer : public ::testing::Test {
 protected:
  // The mirror has to be set before Make runs, because the buffer reaches it through these facts.
  CoreEventBuffer() { facts_.mirror = &mirror_; }

  // The default capacity of 100 records lets a fill level in percent be read directly as a record
  // count.
  std::unique_ptr<CEventBuffer> Make(i32 capacity = 100) {
    return std::make_unique<CEventBuffer>(facts_, u"\\RamDisk\\EventBuffer\\", 3600000, capacity);
  }
  static void Add(CEventBuffer& buffer, u32 seq) {
    EventRecord record = SequenceRecord(seq);
    buffer.AddEvent(record.bytes);
  }
  // Returns the sequence number of the next record, or -1 when ReadNext gives none, which happens
  // both at the end and on a damaged record. The i64 keeps every u32 value distinct from -1.
  static i64 Next(CEventBuffer& buffer) {
    EventRecord record;
    return buffer.ReadNext(record.bytes) ? i64(record.Word1()) : -1;
  }
  // Changes one byte of ring slot `slot` on disk.
  void Damage(u32 slot) {
    std::string ring = board_.ReadHostFile(kHostFolder + "RamDiskBuffer.dat");
    // Records are 26 bytes, so slot 1 is hit at offset 1 * 26 + 16 = 42. XOR flips a bit whatever
    // the byte held, so the record is sure to change.
    ring[slot * 26 + 16] = char(ring[slot * 26 + 16] ^ 0x40);
    board_.WriteHostFile(kHostFolder + "RamDiskBuffer.dat", ring);
  }

  // Declared first and therefore destroyed last, after the facts and the mirror.
  TestBoard board_;
  FakeControllerFacts facts_;
  CountingMirror mirror_;
};

TEST_F(CoreEventBuffer, TheTimeStampIsTheBoardsLocalTime) {
  platform::SystemTime time{2026, 12, 4, 17, 13, 5, 9, 0};
  ASSERT_TRUE(platform::SetLocalTime(time));
  std::array<u8, 8> stamp{};
  GetEventTimeStamp(stamp);
  // Order is second, minute, hour, day, month, year within the century, century: 0x0D is 13 hours,
  // 0x11 is day 17, and 0x1A with 0x14 gives 26 and 20 for 2026. The weekday 4 is left out.
  EXPECT_EQ(stamp, (std::array<u8, 8>{0x09, 0x05, 0x0D, 0x11, 0x0C, 0x1A, 0x14, 0x00}));

  auto buffer = Make();
  EventRecord record;
  record.SetClass(EventClass::kDoor);
  buffer->AddEvent(record.bytes);
  ASSERT_TRUE(buffer->ReadNext(record.bytes));
  // Minute and century are enough to show that AddEvent stamped the record; the seconds could have
  // moved on since the clock was set.
  EXPECT_EQ(record.bytes[1], 0x05);
  EXPECT_EQ(record.bytes[6], 0x14);
  EXPECT_EQ(record.Class(), u8(EventClass::kDoor));
}

struct OfflineCase {
  bool hostLost;     // status bit 0x8000 while logged
  bool offlineMode;  // the store's offline mode while read
  u8 byte9;
};

class CoreEventBufferOffline : public CoreEventBuffer, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(CoreEventBufferOffline, Byte9TellsTheHostLink) {
  auto buffer = Make();
  facts_.status = GetParam().hostLost ? u32(kStatusHostOffline) : 0u;
  Add(*buffer, 1);
  // Cleared before reading, so a 1 in byte 9 must come from the stored record or from offline
  // mode, not from the present status. The third case logs with the host present and still reads
  // 1.
  facts_.status = 0;
  buffer->SetOfflineMode(GetParam().offlineMode);
  EventRecord record;
  ASSERT_TRUE(buffer->ReadNext(record.bytes));
  EXPECT_EQ(record.HostOffline(), GetParam().byte9);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreEventBufferOffline,
                         ::testing::Values(OfflineCase{true, false, 1}, OfflineCase{false, false, 0},
                                           OfflineCase{false, true, 1}));

TEST_F(CoreEventBuffer, PassingTheWarningLevelPostsOnce) {
  auto buffer = Make(100);
  // 71 records leave the status at 0 and post nothing. The next one sets bit 0x2 and posts, and
  // filling on to 80 adds no second message.
  for (u32 i = 0; i < 71; ++i) Add(*buffer, i);
  EXPECT_TRUE(facts_.Posted().empty());
  EXPECT_EQ(facts_.status.load(), 0u);
  Add(*buffer, 71);  // the 72nd of 100: above 70 %
  for (u32 i = 72; i < 80; ++i) Add(*buffer, i);
  EXPECT_EQ(facts_.Posted(), (std::vector<PostedMessage>{{kMsgStatusChanged, 0, 0x2, 0}}));
  EXPECT_EQ(facts_.status.load(), 0x2u);
}

// Emptied and filled past its level again while nobody cleared the bit: no change to report.
TEST_F(CoreEventBuffer, PassingTheWarningLevelAgainWhileTheBitIsSetPostsNothing) {
  auto buffer = Make(100);
  auto fillAndEmpty = [&](u32 count) {
    for (u32 i = 0; i < count; ++i) Add(*buffer, i);
    EventRecord record;
    // Each record must be read before Acknowledge, which drops only what the cursor has passed; an
    // unread rest would raise the next round's fill level.
    for (u32 i = 0; i < count; ++i) ASSERT_TRUE(buffer->ReadNext(record.bytes));
    buffer->Acknowledge();
  };
  fillAndEmpty(72);
  fillAndEmpty(72);
  EXPECT_EQ(facts_.Posted(), (std::vector<PostedMessage>{{kMsgStatusChanged, 0, 0x2, 0}}));
  // With the bit cleared, crossing the level is a change again, so the number of messages goes
  // from one to two.
  facts_.status = 0;
  fillAndEmpty(72);
  EXPECT_EQ(facts_.Posted().size(), 2u);
}

TEST_F(CoreEventBuffer, AReaderReadsStepsBackAndAcknowledges) {
  auto buffer = Make();
  for (u32 i = 1; i <= 3; ++i) Add(*buffer, i);
  EXPECT_TRUE(buffer->HasUnread());
  EXPECT_EQ(Next(*buffer), 1);
  EXPECT_EQ(Next(*buffer), 2);
  EXPECT_EQ(Next(*buffer), 3);
  EXPECT_EQ(Next(*buffer), -1);
  EXPECT_FALSE(buffer->HasUnread());
  // Moves the cursor back by one, so record 3 is delivered twice. It has to be read again before
  // Acknowledge for the count to reach 0.
  buffer->StepBack();
  EXPECT_EQ(Next(*buffer), 3);
  buffer->Acknowledge();
  EXPECT_EQ(buffer->GetCount(), 0);
  EXPECT_EQ(buffer->Cursor(), 0);
  // At the start of the store the cursor stays at 0 and does not go negative.
  buffer->StepBack();
  EXPECT_EQ(buffer->Cursor(), 0);
}

// Each record sits in its slot of the ring file as it reads back; a write that failed
// leaves its slot alone and the next record takes it.
TEST_F(CoreEventBuffer, RecordsSitInTheirRingSlotsAcrossAFailedWrite) {
  auto buffer = Make(60);
  for (u32 i = 1; i <= 3; ++i) Add(*buffer, i);
  ASSERT_TRUE(board_.ArmFaults("fail:1@RamDisk"));
  EventRecord lost = SequenceRecord(99);
  EXPECT_EQ(buffer->AddEvent(lost.bytes), CRamDiskBuffer::kNotAppended);
  ASSERT_TRUE(board_.ArmFaults(""));
  Add(*buffer, 4);
  const std::string ring = board_.ReadHostFile(kHostFolder + "RamDiskBuffer.dat");
  ASSERT_EQ(ring.size(), 60u * 26);
  for (u32 slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    EventRecord record;
    ASSERT_TRUE(buffer->ReadNext(record.bytes));
    // Record 4 must sit in slot 3: the failed record 99 used up no slot, so the sequence number
    // stays slot + 1 throughout.
    EXPECT_EQ(record.Word1(), slot + 1);
    EXPECT_EQ(ring.substr(slot * 26, 26), RecordBytes(record));
  }
  // The ring file has its full size of 60 * 26 = 1560 bytes from the start, and the 56 unused
  // slots are still zero.
  EXPECT_EQ(ring.substr(4 * 26), std::string(56 * 26, '\0'));
  EXPECT_EQ(Next(*buffer), -1);
}

TEST_F(CoreEventBuffer, ARestartReadsTheOldestUnacknowledgedRecordAgain) {
  {
    auto buffer = Make();
    for (u32 i = 1; i <= 3; ++i) Add(*buffer, i);
    EXPECT_EQ(Next(*buffer), 1);
    // Leaving the block destroys the first buffer before the second opens the same files. Two
    // records were read but none acknowledged, so all three remain and reading starts at record 1.
    EXPECT_EQ(Next(*buffer), 2);
  }
  auto buffer = Make();
  EXPECT_EQ(buffer->GetCount(), 3);
  EXPECT_EQ(Next(*buffer), 1);
}

TEST_F(CoreEventBuffer, ADamagedRecordIsSkipped) {
  auto buffer = Make();
  for (u32 i = 1; i <= 3; ++i) Add(*buffer, i);
  // Slots count from 0 and sequence numbers here from 1, so this hits record 2. Reading it returns
  // nothing but still moves the cursor on, which is why record 3 follows.
  Damage(1);
  EXPECT_EQ(Next(*buffer), 1);
  EXPECT_EQ(Next(*buffer), -1);
  EXPECT_EQ(buffer->BadRecordCount(), 1u);
  EXPECT_EQ(Next(*buffer), 3);
  EXPECT_EQ(Next(*buffer), -1);  // the end: the count of bad records starts again
  EXPECT_EQ(buffer->BadRecordCount(), 0u);
}

TEST_F(CoreEventBuffer, Bad23RecordsClearOnlyTheStore) {
  board_.WriteHostFile("vol/RamDisk/Doors.DAT", "doors");
  auto buffer = Make();
  for (u32 i = 0; i < 30; ++i) Add(*buffer, i);
  for (u32 slot = 0; slot < 23; ++slot) Damage(slot);
  // 22 damaged records are only skipped and counted, and the store keeps its 30. The next one
  // empties it, including the seven intact records in slots 23 to 29, and deletes the NAND copies
  // once.
  for (u32 i = 0; i < 22; ++i) EXPECT_EQ(Next(*buffer), -1);
  EXPECT_EQ(buffer->GetCount(), 30);
  EXPECT_EQ(mirror_.deletions.load(), 0u);
  EXPECT_EQ(Next(*buffer), -1);  // the 23rd
  EXPECT_EQ(buffer->GetCount(), 0);
  EXPECT_EQ(buffer->Cursor(), 0);
  EXPECT_EQ(buffer->BadRecordCount(), 0u);
  EXPECT_EQ(mirror_.deletions.load(), 1u);
  EXPECT_TRUE(facts_.Posted().empty());
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/Doors.DAT"), "doors");
  Add(*buffer, 99);
  EXPECT_EQ(Next(*buffer), 99);
}

TEST_F(CoreEventBuffer, ARebuiltStoreIsNoInitialisationError) {
  // Written before the first buffer exists, so the constructor meets a header it cannot accept and
  // rebuilds the store. That result counts as usable, not as an error.
  board_.WriteHostFile(kHostFolder + "RamDiskBuffer.pro", std::string(24, '\x01'));
  auto buffer = Make();
  ASSERT_NE(buffer->Store(), nullptr);
  EXPECT_EQ(buffer->Store()->GetInitStatus(), CRamDiskBuffer::kInitRebuilt);
  EXPECT_FALSE(buffer->HasInitError());
  EXPECT_TRUE(board_.HasDebugLine("CEventBuffer: the event store was damaged and is empty again"));
}

TEST_F(CoreEventBuffer, WithoutAStoreNothingIsStoredAndStartUpFails) {
  // A file under the folder's name keeps the folder from being created, so Store() stays null and
  // each call below has to answer without it.
  board_.WriteHostFile("vol/RamDisk/EventBuffer", "a file where the folder should be");
  auto buffer = Make();
  EXPECT_TRUE(buffer->HasInitError());
  EXPECT_EQ(buffer->Store(), nullptr);
  EventRecord record = SequenceRecord(1);
  EXPECT_EQ(buffer->AddEvent(record.bytes), CRamDiskBuffer::kAppendNotOpen);
  EXPECT_EQ(Next(*buffer), -1);
  EXPECT_EQ(buffer->GetCount(), 0);
}

TEST_F(CoreEventBuffer, DeleteFilesRemovesTheStoreAndItsNandCopies) {
  auto buffer = Make();
  Add(*buffer, 1);
  buffer->DeleteFiles();
  EXPECT_FALSE(std::filesystem::exists(board_.Host(kHostFolder + "RamDiskBuffer.pro")));
  EXPECT_EQ(mirror_.deletions.load(), 1u);
}

TEST_F(CoreEventBuffer, TheLastTimeStampChangesWithItsFirstSevenBytes) {
  auto buffer = Make();
  std::array<u8, 8> stamp{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(buffer->UpdateLastTime(stamp), 1);
  // Byte 7 takes no part in the comparison: changing it from 8 to 9 returns 0, while changing byte
  // 0 from 1 to 2 returns 1.
  stamp[7] = 9;
  EXPECT_EQ(buffer->UpdateLastTime(stamp), 0);
  stamp[0] = 2;
  EXPECT_EQ(buffer->UpdateLastTime(stamp), 1);
}

TEST_F(CoreEventBuffer, TheOverflowRecordIsAControllerEvent) {
  auto buffer = Make();
  facts_.status = 0x8001;
  EventRecord record;
  // A non-zero fill shows that the checked fields, such as a source of 0, were really written and
  // not left over.
  record.bytes.fill(0x55);
  buffer->MakeOverflowRecord(record.bytes);
  EXPECT_EQ(record.Class(), u8(EventClass::kController));
  EXPECT_EQ(record.Word1(), 8u);
  EXPECT_EQ(record.HostOffline(), 1);
  EXPECT_EQ(record.Source(), 0);
  // Making the record clears bit 0x1 and keeps 0x8000, the host-offline bit that also gave the
  // record its 1 in byte 9.
  EXPECT_EQ(facts_.status.load(), 0x8000u);
}

// The store started again over records that lost their header (one the start-up could not
// restore from the NAND disk, a folder there in its place) says so, as for a damaged header.
TEST_F(CoreEventBuffer, AStoreMadeAgainSaysSoAndWhy) {
  const std::string header = kHostFolder + "RamDiskBuffer.pro";
  const struct {
    const char* what;
    std::function<void()> damage;
    i32 status;
    const char* line;
  } cases[] = {
      {"a damaged header", [&] { board_.WriteHostFile(header, std::string(24, '\x01')); }, CRamDiskBuffer::kInitRebuilt,
       "CEventBuffer: the event store was damaged and is empty again"},
      {"records without their header", [&] { std::filesystem::remove(board_.Host(header)); },
       CRamDiskBuffer::kInitCreated, "CEventBuffer: the event store was created again, empty: its records had no header"},
  };
  for (const auto& c : cases) {
    {
      // The inner block stores one record and closes the buffer, so there is something to lose
      // when the damage is done.
      auto first = Make();
      Add(*first, 1);
    }
    c.damage();
    // Drops earlier debug lines, so the expected line can only come from the buffer made next.
    board_.ClearRecords();
    auto buffer = Make();
    ASSERT_NE(buffer->Store(), nullptr) << c.what;
    EXPECT_EQ(buffer->Store()->GetInitStatus(), c.status) << c.what;
    EXPECT_TRUE(board_.HasDebugLine(c.line)) << c.what;
    EXPECT_EQ(buffer->GetCount(), 0) << c.what;
  }
}

// A new board's store has nothing to lose and says nothing.
TEST_F(CoreEventBuffer, ANewStoreIsCreatedQuietly) {
  auto buffer = Make();
  ASSERT_NE(buffer->Store(), nullptr);
  EXPECT_EQ(buffer->Store()->GetInitStatus(), CRamDiskBuffer::kInitCreated);
  for (const auto& line : board_.DebugLines()) EXPECT_EQ(line.find("CEventBuffer"), std::string::npos) << line;
}

}  // namespace
