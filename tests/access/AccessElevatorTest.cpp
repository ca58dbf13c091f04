// A card at an elevator door: the cab's floor chosen after the grant is logged at the end of
// the cycle, and a cycle that ends without a choice is the floor time-out.
#include <gtest/gtest.h>

#include <cstddef>

#include "access/AccessCodes.h"
#include "access/Door.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kCard = 0x00ABCDEF;
constexpr u32 kElevator = offsetof(DoorRecord, hasFloors);
constexpr u32 kCabMap = offsetof(DoorRecord, hostBlock);

class AccessElevatorTest : public ::testing::Test {
 protected:
  AccessElevatorTest() {
    SetDoorBytes(0, kCabMap, {4});  // cab floor 0 is building floor 4
    rig_.SetDoorByte(0, kElevator, 1);
    rig_.Tick(0, CDoor::kLockDevicePollDelay);
    rig_.StoreCard(kCard);
    rig_.Present(0, kCard);
    rig_.Forget();
  }
  void SetDoorBytes(u16 door, u32 offset, std::initializer_list<u8> bytes) {
    for (u8 byte : bytes) rig_.SetDoorByte(door, offset++, byte);
  }

  AccessRig rig_;
};

TEST_F(AccessElevatorTest, APassageLogsTheFloorChosenWithTheCard) {
  rig_.Post(kMsgFloorInput, 0, 0);
  rig_.Post(kMsgDoorPassage, 0, 1);
  const std::vector<EventRecord> selections = rig_.Io().EventsOfClass(u8(EventClass::kFloorSelection));
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].Source(), 0 | 4 << 8);
  EXPECT_EQ(selections[0].Word1(), u32(kCard));
  EXPECT_TRUE(rig_.DoorTransactions(0).empty());
}

TEST_F(AccessElevatorTest, ACycleWithoutAPassageIsTheFloorTimeOut) {
  rig_.Post(kMsgDoorPassage, 0, 0);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{{u16(kAccessFloorTimeout << 8), u32(kCard), 0}}));
  EXPECT_TRUE(rig_.Io().EventsOfClass(u8(EventClass::kFloorSelection)).empty());
  EXPECT_TRUE(rig_.DoorTransactions(0).empty());
}

}  // namespace
