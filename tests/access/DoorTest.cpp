// The first form of the door: its slot, its record bytes and the states it starts in.
#include "access/Door.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "access/AccessObjects.h"

// Builds doors directly, with no rig or controller, so the lookups see only what each test
// constructs; the door's lifetime alone fills and empties its slot.
TEST(DoorSlots, ADoorEntersItsSlotAndLeavesItAndNumbersOutsideFindNothing) {
  auto door = std::make_unique<CDoor>(15);
  EXPECT_EQ(Door(15), door.get());
  // 0x10000 + 15 would become 15 if the number were cut to 16 bits, and would then wrongly find
  // the live door.
  for (int n : {-1, 16, 300, 0x10000 + 15}) EXPECT_EQ(Door(n), nullptr) << n;
  door.reset();
  EXPECT_EQ(Door(15), nullptr);
  for (int n : {-1, 0, 15, 16, 255, 256, 300}) {
    EXPECT_EQ(Reader(n), nullptr) << n;
    EXPECT_EQ(Input(n), nullptr) << n;
    EXPECT_EQ(Output(n), nullptr) << n;
    EXPECT_EQ(Relay(n), nullptr) << n;
  }
}

TEST(DoorRecord, TheRecordIsKeptByteForByteAndStatesStartClosed) {
  CDoor door(3);
  std::vector<u8> bytes(CDoor::kRecordBytes);
  // Neighbouring bytes differ (1, 8, 15, ...) and values repeat only after 256 bytes, so a shifted
  // or swapped byte shows up.
  for (u32 i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 7 + 1);
  door.SetRecord(bytes.data());
  std::vector<u8> back(CDoor::kRecordBytes, 0);
  door.GetRecord(back.data());
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(door.RecordByte(CDoor::kIntegrated), bytes[CDoor::kIntegrated]);
  // The index one past the last byte reads as 0.
  EXPECT_EQ(door.RecordByte(CDoor::kRecordBytes), 0);
  EXPECT_EQ(door.DoorAlarmState(), CDoor::kClosedState);
  EXPECT_EQ(door.HostSetState(), CDoor::kClosedState);
  EXPECT_FALSE(door.IsLockDeviceFailure());
  door.SetLockDeviceFailure(true);
  EXPECT_TRUE(door.IsLockDeviceFailure());
}
