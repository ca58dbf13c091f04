// Cards at a door armed by its status input: only a card with the disarm level (bytes 748 and
// 749) passes, by its main level, an access-level group or an extended level.
#include <gtest/gtest.h>

#include <cstddef>

#include "access/AccessCodes.h"
#include "core/TableFiles.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u16 kStatusInput = 5;
constexpr u32 kStatusFlag = 740;
constexpr u32 kDisarmLevel = offsetof(DoorRecord, alarmOptions) + 4;  // mode, level or group
constexpr u64 kCard = 4242;
constexpr u8 kGroup = 5;

class AlarmInterfaceCards : public ::testing::Test {};

TEST_F(AlarmInterfaceCards, AnArmedDoorLetsInOnlyTheDisarmLevel) {
  struct Case {
    const char* name;
    bool armed;
    u8 mode;
    u8 value;
    u8 extendedLevel;  // 0: the card is not extended
    bool inGroup;      // the card's level 1 is in group 5
    bool granted;
  };
  const Case cases[] = {
      {"disarmed", false, 0, 2, 0, false, true},
      {"mode 0, the level", true, 0, 1, 0, false, true},
      {"mode 0, another level", true, 0, 2, 0, false, false},
      {"mode 1, group 5 with the level", true, 1, kGroup, 0, true, true},
      {"mode 1, group 5 without it", true, 1, kGroup, 0, false, false},
      {"mode 0, an extended level", true, 0, 7, 7, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccessRig rig;
    rig.Doors().SetDoorBytes(0, kStatusFlag, {1, 0, u8(kStatusInput)});
    rig.SetDoorByte(0, kDisarmLevel, c.mode, false);
    rig.SetDoorByte(0, kDisarmLevel + 1, c.value);
    {
      CController::WorkLockGuard work(rig.Controller());
      std::span<u8> groups = rig.Controller().HeldTable(kTableAccessLevelsGroups);
      groups[kGroup * kAccessLevelsGroupBytes + 1] = c.inGroup ? 1 : 0;
    }
    CardRecord card = AccessRig::Card(kCard, 1);
    if (c.extendedLevel != 0) {
      card.flags = kCardExtended;
      card.levels[2] = c.extendedLevel;
    }
    rig.StoreCard(card);
    if (c.armed) rig.Doors().SetInput(kStatusInput, true);
    ASSERT_EQ(rig.DoorAt(0).IsArmed(), c.armed);
    rig.Forget();
    rig.Present(0, kCard);
    const std::vector<AccessRig::Record> events = rig.AccessEvents(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].parameter >> 8, c.granted ? kAccessGranted : kAccessDoorArmed);
  }
}

}  // namespace
