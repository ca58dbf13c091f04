// Doors.DAT: the factory file against a golden file made beside it without the program, the
// loads that must fail, what a save and a load keep, and the setters of the record's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "core/ChecksumFile.h"
#include "core/TableFiles.h"
#include "tests/access/IoRig.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr const char* kDoorsFile = "vol/RamDisk/Doors.DAT";
constexpr size_t kHeaderBytes = 8;
// A record is 800 bytes, so the file is 8 + 16 * 800 + 4 = 12812 bytes, the last four being the
// checksum trailer.
constexpr size_t kFileBytes = kHeaderBytes + 16 * CDoor::kRecordBytes + 4;

// The path is taken from this source file's own location, not the working directory. A file that
// can't be opened gives an empty string, which the size check in the first test catches.
std::string GoldenDefaults() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "Doors-defaults.DAT";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file's data with a fresh trailer, as a save would have summed it.
std::string WithTrailer(std::string data) {
  const u32 sum = CChecksumFile::Checksum(data.data(), u32(data.size()));
  // The sum is appended low byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) data += char(sum >> (8 * i));
  return data;
}

// Record 9, for example, starts at 8 + 9 * 800 = 7208.
size_t RecordAt(u16 door) { return kHeaderBytes + door * CDoor::kRecordBytes; }

// The index of a table-changed message carries the table id. The ids are returned in the order the
// message list gives them, so a test can compare both their number and their values.
std::vector<u16> TablesPosted(IoRig& rig) {
  std::vector<u16> ids;
  for (const ControllerMessage& message : rig.Messages().WithCode(kMsgTableChanged)) ids.push_back(message.index);
  return ids;
}

bool SaveDoors(IoRig& rig) {
  CController::WorkLockGuard work(rig.Controller());
  return rig.Controller().SaveTableById(kTableDoors, 0) == CController::TableSave::kWritten;
}

// Calls door 0 directly, as the owner of the file's table ids, so that the plain result of the
// load can be checked.
bool LoadDoors(IoRig& rig) {
  CController::WorkLockGuard work(rig.Controller());
  return Door(0)->LoadTable(kTableDoors);
}

// The whole file is compared byte for byte, so the header, the records and the trailer are all
// covered. The golden file's size is checked first, to tell a missing or cut golden file from a
// wrong save.
TEST(DoorTable, AFreshControllerSavesTheGoldenDefaultsAndDoorZeroOwnsTheFourIds) {
  IoRig rig;
  const std::string golden = GoldenDefaults();
  ASSERT_EQ(golden.size(), kFileBytes);
  ASSERT_TRUE(SaveDoors(rig));
  EXPECT_EQ(rig.Board().ReadHostFile(kDoorsFile), golden);
  for (u16 id : {kTableDoors, kTableDoorLevelSchedules1, kTableDoorLevelSchedules2, kTableDoorHostBlocks})
    EXPECT_EQ(rig.Controller().TableOwner(id), Door(0)) << id;
  // Every id of the four writes the one file.
  std::filesystem::remove(rig.Board().Host(kDoorsFile));
  {
    // The file was removed just before, so the bytes compared below must come from this save under
    // another of the four ids.
    CController::WorkLockGuard work(rig.Controller());
    ASSERT_EQ(rig.Controller().SaveTableById(kTableDoorHostBlocks, 0), CController::TableSave::kWritten);
  }
  EXPECT_EQ(rig.Board().ReadHostFile(kDoorsFile), golden);
}

// A door 0 made later takes the four ids over, and gives them up when it goes.
TEST(DoorTable, DoorZeroHoldsTheOwnerSlotsFromItsMakingToItsEnd) {
  IoRig rig;
  const u16 ids[] = {kTableDoors, kTableDoorLevelSchedules1, kTableDoorLevelSchedules2, kTableDoorHostBlocks};
  CController::WorkLockGuard work(rig.Controller());
  // The rig's own door 0 still exists, yet the newest door 0 becomes the owner.
  auto other = std::make_unique<CDoor>(0);
  for (u16 id : ids) EXPECT_EQ(rig.Controller().TableOwner(id), other.get()) << id;
  // Making a door with another number leaves the owner as it is.
  auto door1 = std::make_unique<CDoor>(1);
  EXPECT_EQ(rig.Controller().TableOwner(kTableDoors), other.get());
  other.reset();
  // The slots end up empty: they do not go back to the rig's door 0, although it is still there.
  for (u16 id : ids) EXPECT_EQ(rig.Controller().TableOwner(id), nullptr) << id;
  door1.reset();
}

// A failed load is not rolled back. Records read before the fault stay in their doors, while a
// wrong header stops the load before any mark is taken. The two marks show how far each load came.
TEST(DoorTable, LoadsThatFailAndTheRecordsTheyKeep) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> spoil;  // of the file's data, trailer gone
    bool loads;
    u8 door8, door10;  // the marks the load took
  };
  // Builds a change that overwrites four bytes at the given offset. The offset plus four must stay
  // within the data, since nothing here extends it.
  const auto setWord = [](size_t at, u32 value) {
    return [at, value](std::string data) {
      std::memcpy(data.data() + at, &value, sizeof value);
      return data;
    };
  };
  // A saved record ends in the word 20205 at offset 792 and a zero word at 796. Spoiling either in
  // record 9 lets record 8 through (77) but not record 10 (0). The two cut files lose only part or
  // all of record 15, so both marks are taken before the load fails.
  const Case cases[] = {
      {"the file as saved", [](std::string data) { return data; }, true, 77, 99},
      {"record 9 ending in 20206", setWord(RecordAt(9) + 792, 20206), false, 77, 0},
      {"record 9 with a second word", setWord(RecordAt(9) + 796, 1), false, 77, 0},
      {"another table id", setWord(0, 8), false, 0, 0},
      {"another record size", setWord(4, 799), false, 0, 0},
      {"a byte short", [](std::string data) { return data.substr(0, data.size() - 1); }, false, 77, 99},
      {"fifteen records", [](std::string data) { return data.substr(0, RecordAt(15)); }, false, 77, 99},
  };
  IoRig rig;
  ASSERT_TRUE(SaveDoors(rig));
  std::string saved = rig.Board().ReadHostFile(kDoorsFile);
  ASSERT_EQ(saved.size(), kFileBytes);
  // The trailer is taken off here and summed anew for each case, so a load fails because of the
  // spoiled content and not because of its checksum.
  saved.resize(saved.size() - 4);
  // Records 8 and 10 carry a mark, so that what a failed load took is seen.
  saved[RecordAt(8) + 3] = 77;
  saved[RecordAt(10) + 3] = 99;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset a mark taken in the previous case would still be in the door and hide a
    // load that took nothing.
    rig.ResetDoors();
    rig.Board().WriteHostFile(kDoorsFile, WithTrailer(c.spoil(saved)));
    EXPECT_EQ(LoadDoors(rig), c.loads);
    EXPECT_EQ(int(Door(8)->Fields().contactNumber), c.door8);
    EXPECT_EQ(int(Door(10)->Fields().contactNumber), c.door10);
  }
  // A trailer that does not sum the data is no table.
  std::string bad = WithTrailer(saved);
  // One flipped bit in the trailer is enough; the data before it is still the good table.
  bad.back() = char(bad.back() ^ 1);
  rig.Board().WriteHostFile(kDoorsFile, bad);
  EXPECT_FALSE(LoadDoors(rig));
}

TEST(DoorTable, ASaveStampsEveryRecordAndALoadGivesBackTheHostBlockAndTheUnusedBytes) {
  IoRig rig;
  std::vector<u8> record(CDoor::kRecordBytes);
  // Neighbouring bytes differ, so a shifted copy would show. The pattern also fills the last eight
  // bytes, for example 792 * 13 + 5 = 10301, stored as 61, so the stamp checked below can't be
  // left over from the input.
  for (u32 i = 0; i < record.size(); ++i) record[i] = u8(i * 13 + 5);
  {
    CController::WorkLockGuard work(rig.Controller());
    Door(6)->SetRecord(record.data());
  }
  ASSERT_TRUE(SaveDoors(rig));
  const std::string file = rig.Board().ReadHostFile(kDoorsFile);
  ASSERT_EQ(file.size(), kFileBytes);
  // The length is given because the text holds zero bytes; without it the string would end after
  // two.
  const std::string stamp("\xED\x4E\0\0\0\0\0\0", 8);
  for (u16 d = 0; d < 16; ++d) EXPECT_EQ(file.substr(RecordAt(d) + 792, 8), stamp) << d;
  // The doors are reset so that the pattern found afterwards can only have come from the file.
  rig.ResetDoors();
  ASSERT_TRUE(LoadDoors(rig));
  std::vector<u8> back(CDoor::kRecordBytes);
  Door(6)->GetRecord(back.data());
  for (u32 i = 0; i < 792; ++i) EXPECT_EQ(back[i], record[i]) << i;
  // The last eight bytes come back as the stamp, not as the pattern that was set.
  EXPECT_EQ(u32(Door(6)->Fields().tag), DoorRecord::kTag);
  EXPECT_EQ(u32(Door(6)->Fields().zero), 0u);
}

// Only doors 0 and 2 are made, yet the file still has its full size and each door's record keeps
// its place by number.
TEST(DoorTable, AnAbsentDoorIsSavedAsTheZeroRecord) {
  TestBoard board;
  CDoor door0(0);
  CDoor door2(2);
  door0.SetDefaults();
  door2.SetDefaults();
  ASSERT_TRUE(door0.SaveTable(kTableDoors, 0));
  const std::string file = board.ReadHostFile(kDoorsFile);
  ASSERT_EQ(file.size(), kFileBytes);
  const std::string golden = GoldenDefaults();
  for (u16 d : {0, 2})
    EXPECT_EQ(file.substr(RecordAt(d), CDoor::kRecordBytes), golden.substr(RecordAt(d), CDoor::kRecordBytes)) << d;
  // Even a record for an absent door carries the stamp: 792 zero bytes and then the eight stamp
  // bytes.
  const std::string zero = std::string(792, '\0') + std::string("\xED\x4E\0\0\0\0\0\0", 8);
  for (u16 d : {1, 3, 15}) EXPECT_EQ(file.substr(RecordAt(d), CDoor::kRecordBytes), zero) << d;
  // A door's own id set is Doors.DAT's four; others are not its tables.
  EXPECT_FALSE(door0.SaveTable(kTableInputs, 0));
  EXPECT_FALSE(door0.LoadTable(kTableInputs));
}

// Each row runs one setter on a freshly reset door and checks its answer, the table ids it posts
// and a few record bytes. Bytes next to the written range are listed too, so that a write one
// place too far is seen. A refused call must post nothing.
TEST(DoorSetters, WhatEachSetterStoresAndPosts) {
  struct Case {
    const char* name;
    std::function<bool(CDoor&)> set;
    bool accepted;
    std::vector<u16> posted;
    std::vector<std::pair<u32, u8>> bytes;  // record offset, value after the call
  };
  u8 half[CDoor::kHalfLevels];
  // A half has 125 levels, so the values run from 100 to 224 and each one tells its index.
  for (u32 i = 0; i < CDoor::kHalfLevels; ++i) half[i] = u8(i + 100);
  u8 block[DoorRecord::kHostBlockBytes];
  // The 64 bytes run from 0xC0 to 0xFF and land at record offsets 652 to 715; 651 and 716 must
  // stay zero.
  for (u32 i = 0; i < sizeof block; ++i) block[i] = u8(0xC0 + i);
  const u32 a = offsetof(DoorRecord, levelSchedules);
  const u32 b = offsetof(DoorRecord, floorGroups);
  // In the first half, levels 0 and 1 keep the values 0 and 1 whatever the array holds, so 100 and
  // 101 are ignored and level 2 is the first to take its own value, 102. The second half has no
  // such exception: level 125 takes 100 and level 249 takes 224.
  const Case cases[] = {
      {"a level schedule", [](CDoor& d) { return d.SetLevelScheduleA(9, 249); }, true, {13}, {{a + 249, 9}}},
      {"level 250 is refused", [](CDoor& d) { return d.SetLevelScheduleA(9, 250); }, false, {}, {{b, 0}}},
      {"the first half keeps levels 0 and 1", [&](CDoor& d) { return d.SetLevelSchedulesA(0, half); }, true, {13},
       {{a, 0}, {a + 1, 1}, {a + 2, 102}, {a + 124, 224}, {a + 125, 0}}},
      {"the second half as given", [&](CDoor& d) { return d.SetLevelSchedulesA(1, half); }, true, {13},
       {{a + 124, 0}, {a + 125, 100}, {a + 126, 101}, {a + 249, 224}, {b, 0}}},
      {"half 2 is refused", [&](CDoor& d) { return d.SetLevelSchedulesA(2, half); }, false, {}, {{b, 0}, {b + 1, 0}}},
      {"a floor group", [](CDoor& d) { return d.SetLevelScheduleB(4, 0); }, true, {14}, {{b, 4}, {a, 0}}},
      {"level 255 of the floor groups is refused", [](CDoor& d) { return d.SetLevelScheduleB(4, 255); }, false, {},
       {{b + 249, 0}, {b + 250, 0}}},
      {"the floor groups' first half", [&](CDoor& d) { return d.SetLevelSchedulesB(0, half); }, true, {14},
       {{b, 0}, {b + 1, 1}, {b + 2, 102}, {a + 2, 0}}},
      {"the floor groups' half 7 is refused", [&](CDoor& d) { return d.SetLevelSchedulesB(7, half); }, false, {},
       {{b + 249, 0}}},
      {"the host block", [&](CDoor& d) { return d.SetHostBlock(block), true; }, true, {18},
       {{651, 0}, {652, 0xC0}, {715, 0xFF}, {716, 0}}},
  };
  IoRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.ResetDoors();
    // Cleared after the reset, so that only what the setter itself posts is compared.
    rig.Messages().Clear();
    CController::WorkLockGuard work(rig.Controller());
    CDoor& door = rig.DoorAt(3);
    EXPECT_EQ(c.set(door), c.accepted);
    EXPECT_EQ(TablesPosted(rig), c.posted);
    for (auto [offset, value] : c.bytes) EXPECT_EQ(door.RecordByte(offset), value) << offset;
  }
}

// Once SetRecord returns, the previous copy already equals the new record, so it can't be used
// afterwards to find what that call changed.
TEST(DoorSetters, TheRecordPostsTableSevenAndKeepsThePreviousCopyAsTheRecordWhenDone) {
  IoRig rig;
  rig.ResetDoors();
  CController::WorkLockGuard work(rig.Controller());
  CDoor& door = rig.DoorAt(1);
  DoorRecord record = door.Fields();
  record.unlockTime = 12;
  rig.Messages().Clear();
  door.SetRecord(record, true);
  EXPECT_EQ(TablesPosted(rig), std::vector<u16>{kTableDoors});
  EXPECT_EQ(int(door.Fields().unlockTime), 12);
  EXPECT_EQ(int(door.PreviousFields().unlockTime), 12);
  // The host block is not a change of the configuration: the previous copy keeps its old block.
  u8 block[DoorRecord::kHostBlockBytes] = {1, 2, 3};
  door.SetHostBlock(block);
  EXPECT_EQ(int(door.Fields().hostBlock[2]), 3);
  EXPECT_EQ(int(door.PreviousFields().hostBlock[2]), 0);
}

TEST(DoorTable, ALevelTableIdSavesTheLevelsInTheDoorsRecord) {
  IoRig rig;
  {
    CController::WorkLockGuard work(rig.Controller());
    // The schedule comes first and the level second: level 30 gets schedule 7.
    ASSERT_TRUE(Door(2)->SetLevelScheduleA(7, 30));
    ASSERT_EQ(rig.Controller().SaveTableById(kTableDoorLevelSchedules1, 0), CController::TableSave::kWritten);
  }
  const std::string file = rig.Board().ReadHostFile(kDoorsFile);
  ASSERT_EQ(file.size(), kFileBytes);
  // The level is looked for inside door 2's record, which starts at 8 + 2 * 800 = 1608. Saving
  // under the level table's id therefore writes the full Doors.DAT and no separate level file.
  EXPECT_EQ(u8(file[RecordAt(2) + offsetof(DoorRecord, levelSchedules) + 30]), 7);
}

}  // namespace
