// The door's side of a decision: which messages it takes in which state, and the levels a card
// has at it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "tests/access/AccessRig.h"

namespace {

// Checks two things a door decides about a card: whether it takes a message in its present state,
// and which of the card's levels apply there. The state rows arrange door 0 through small helpers
// and ask AcceptsRequest directly, while the arming-window test posts real messages and watches
// the countdown. The level rows put one card to an ordinary door and to an elevator door with the
// same level schedules, so that both must find the same level.
constexpr u8 kInactive = 2;  // a schedule the tests keep inactive
constexpr u8 kActive = 3;    // and one they keep active

// Door 0 in a state, as the rows name it.
struct DoorState {
  const char* name;
  // Empty for the door as the rig sets it up; the test checks this first, because calling an empty
  // std::function throws.
  std::function<void(AccessRig&)> arrange;
  bool takesCards;  // messages 5, 45 and 11
};

void PrintTo(const DoorState& row, std::ostream* out) { *out << row.name; }

void SetByte(AccessRig& rig, u32 offset, u8 value) { rig.SetDoorByte(0, offset, value, false); }
void Open(AccessRig& rig) { rig.OpenDoor(0); }
void UnlockByAccess(AccessRig& rig) { rig.UnlockByAccess(0); }
void HoldByOperator(AccessRig& rig) { rig.HoldByOperator(0); }
void HoldBySchedule(AccessRig& rig, bool suppressed) { rig.HoldBySchedule(0, suppressed); }
// Closes an open, locked door to cards. If the open door is also unlocked, byte 8 still lets them
// in, as open_unlocked_no_byte7 expects.
void NoByte7(AccessRig& rig) { SetByte(rig, offsetof(DoorRecord, acceptCardWhileOpen), 0); }
// A closed door held unlocked takes cards only while this byte is set; one unlocked by an access
// refuses them even with it set.
void NoByte8(AccessRig& rig) { SetByte(rig, offsetof(DoorRecord, acceptCardWhileUnlocked), 0); }

// One swipe of a multi-swipe card opens a sequence at the door.
void OpenMultiSwipe(AccessRig& rig) {
  SetByte(rig, offsetof(DoorRecord, multiSwipeSchedule), 1);
  SetByte(rig, offsetof(DoorRecord, doubleSwipeAction), 8);
  rig.StoreCard(AccessRig::Card(77, 1, kCardMultiSwipe));
  rig.WithDoor(0, [](CDoor& d) {
    CardEntry* entry = nullptr;
    ASSERT_TRUE(Cards()->Find(77, 0, &entry));
    d.QueueCardSwipe(*entry, 1, 0);
    // Makes sure the sequence really is open, since the multi-swipe rows mean nothing otherwise. A
    // failure here leaves only the lambda, so the row still runs on.
    ASSERT_TRUE(d.IsMultiSwipeOpen());
  });
}

// Chains helpers into one arrangement, run from left to right by the comma fold. The steps are
// captured by copy because the parameters are gone by the time the test calls the result.
template <typename... Steps>
std::function<void(AccessRig&)> All(Steps... steps) {
  return [=](AccessRig& rig) { (steps(rig), ...); };
}

// Several rows differ from a neighbour in one respect, which shows what decides. An open
// multi-swipe sequence, for example, overrides a refusal: closed_unlocked_by_access takes no
// cards, but closed_unlocked_multi_swipe_open does.
std::vector<DoorState> States() {
  return {
      {"closed_locked", {}, true},
      {"undefined", [](AccessRig& rig) { SetByte(rig, offsetof(DoorRecord, defined), 0); }, false},
      {"closed_unlocked_by_access", UnlockByAccess, false},
      {"closed_held_by_operator", HoldByOperator, true},
      {"closed_held_by_operator_no_byte8", All(HoldByOperator, NoByte8), false},
      {"closed_held_by_schedule", [](AccessRig& rig) { HoldBySchedule(rig, false); }, true},
      {"closed_held_by_schedule_no_byte8", All([](AccessRig& rig) { HoldBySchedule(rig, false); }, NoByte8), false},
      // Suppressed, the schedule holds nothing: the door is locked and takes cards.
      {"closed_schedule_suppressed", [](AccessRig& rig) { HoldBySchedule(rig, true); }, true},
      {"closed_schedule_suppressed_access", All([](AccessRig& rig) { HoldBySchedule(rig, true); }, UnlockByAccess),
       false},
      {"open", Open, true},
      {"open_no_byte7", All(Open, NoByte7), false},
      {"open_unlocked_no_byte7", All(Open, UnlockByAccess, NoByte7), true},
      {"open_unlocked_no_bytes", All(Open, UnlockByAccess, NoByte7, NoByte8), false},
      {"multi_swipe_open", All(Open, NoByte7, OpenMultiSwipe), true},
      {"closed_unlocked_multi_swipe_open", All(UnlockByAccess, OpenMultiSwipe), true},
  };
}

class AccessDoorRequests : public ::testing::TestWithParam<DoorState> {
 protected:
  AccessRig rig_;
};

TEST_P(AccessDoorRequests, CardAndPinMessagesFollowTheStateOthersOnlyTheRecord) {
  const DoorState& state = GetParam();
  if (state.arrange) state.arrange(rig_);
  CController::WorkLockGuard work(rig_.Controller());
  const CDoor& door = rig_.DoorAt(0);
  // Read from the record after the arrangement, so the other messages are expected to be refused
  // in the undefined row alone, whatever the lock or the door contact says elsewhere.
  const bool defined = door.Fields().defined != 0;
  for (u16 code : {kMsgCardDecoded, kMsgInvertedCard, kMsgKeypadEntry})
    EXPECT_EQ(door.AcceptsRequest(code), state.takesCards) << code;
  for (u16 code : {kMsgDoorArm, kMsgDoorPostpone, kMsgDoorPassage, kMsgAccessDecision, kMsgKeypadCode,
                   kMsgKeypadLockedOut, kMsgKeypadLockReleased})
    EXPECT_EQ(door.AcceptsRequest(code), defined) << code;
}

std::string StateName(const ::testing::TestParamInfo<DoorState>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AccessDoorRequests, AccessDoorRequests, ::testing::ValuesIn(States()), StateName);

class AccessDoorRequestsTest : public ::testing::Test {
 protected:
  AccessRig rig_;
};

// A taken message closes the card-arming window; a refused one leaves it running.
TEST_F(AccessDoorRequestsTest, OnlyATakenMessageClosesTheArmingWindow) {
  // A closed door unlocked by an access refuses cards, so the presentation leaves the window at 9.
  // The passage message needs only a defined door, so it is taken and sets the window to 0.
  UnlockByAccess(rig_);
  rig_.WithDoor(0, [](CDoor& d) { d.SetCountdown(CDoor::kSlotArmingWindow, 9); });
  rig_.Present(0, 0xABCDEF);
  rig_.WithDoor(0, [](CDoor& d) { EXPECT_EQ(d.Countdown(CDoor::kSlotArmingWindow), 9); });
  rig_.Post(kMsgDoorPassage, 0, 0);
  rig_.WithDoor(0, [](CDoor& d) { EXPECT_EQ(d.Countdown(CDoor::kSlotArmingWindow), 0); });
}

TEST_F(AccessDoorRequestsTest, HeldUnlockedIsTheOperatorOrAScheduleNotSuppressed) {
  const auto held = [&] {
    CController::WorkLockGuard work(rig_.Controller());
    return rig_.DoorAt(0).IsHeldUnlocked();
  };
  EXPECT_FALSE(held());
  UnlockByAccess(rig_);
  EXPECT_FALSE(held());
  HoldBySchedule(rig_, true);
  EXPECT_FALSE(held());
  HoldBySchedule(rig_, false);
  EXPECT_TRUE(held());
  // The schedule is suppressed again so that the last result can come only from the operator's
  // hold.
  HoldBySchedule(rig_, true);
  HoldByOperator(rig_);
  EXPECT_TRUE(held());
}

// An elevator door: only it collects a card's valid levels. Its index lies past the sixteen
// doors, so no part of the program finds it.
class ElevatorDoor : public CDoor {
 public:
  ElevatorDoor() : CDoor(kDoors) {}
  // Makes the door an elevator by type, without setting the record's hasFloors byte.
  bool HasFloors() const override { return true; }
};

struct LevelRow {
  const char* name;
  u8 level;
  std::vector<u8> extended;  // with flag bit 5 when not empty
  // Counted from 1, so the test subtracts one for the array index. With {7, 5} and 1 here, level 7
  // is skipped and 5 is found.
  u8 expiredLevel = 0;       // the extended level (1 to 12) whose date has passed, 0 none
  // A level counts once it has a schedule at the door, even an inactive one: level 6 counts, yet
  // none is found.
  bool counts;
  // The first level with an active schedule, the main one before the extended ones. Main level 6
  // with {0, 8, 7, 5, 1} gives 7, because 6 is inactive and 0 and 8 have no schedule.
  u8 found;                // GetCardLevel
  // Repeated levels stay in the list, which ends at twelve entries. In extended_every_level the
  // main level and twelve extended ones make thirteen, so the last extended 1 is left out.
  std::vector<u8> valid;   // GetCardLevels at an elevator door
};

void PrintTo(const LevelRow& row, std::ostream* out) { *out << row.name; }

// Door levels: 5 active, 6 inactive, 7 active, 8 none; the rest none.
std::vector<LevelRow> LevelRows() {
  return {
      {"level_1", 1, {}, 0, true, 1, {1}},
      {"level_active", 5, {}, 0, true, 5, {5}},
      {"level_inactive", 6, {}, 0, true, 0, {}},
      {"level_without_schedule", 8, {}, 0, false, 0, {}},
      {"level_0", 0, {}, 0, false, 0, {}},
      {"level_250", 250, {}, 0, false, 0, {}},
      {"level_255", 255, {}, 0, false, 0, {}},
      {"extended_in_order", 6, {0, 8, 7, 5, 1}, 0, true, 7, {7, 5, 1}},
      {"extended_main_first", 5, {7}, 0, true, 5, {5, 7}},
      {"extended_only_counting_none_active", 0, {6}, 0, true, 0, {}},
      {"extended_none_counting", 250, {8, 0, 255}, 0, false, 0, {}},
      {"extended_past_date_skipped", 0, {7, 5}, 1, true, 5, {5}},
      {"extended_every_level", 1, {5, 7, 1, 5, 7, 1, 5, 7, 1, 5, 7, 1}, 0, true, 1,
       {1, 5, 7, 1, 5, 7, 1, 5, 7, 1, 5, 7}},
  };
}

class AccessCardLevels : public ::testing::TestWithParam<LevelRow> {
 protected:
  void SetUp() override {
    // Must lie after the level end date of 2026-05-01 used below, or the expired level would still
    // be valid.
    rig_.SetClock({2026, 6, 1, 15, 12, 0, 0, 0});
    rig_.Doors().SetScheduleActive(kInactive, false);
    rig_.Doors().SetScheduleActive(kActive, true);
  }
  // Works on a copy and returns it. Level 1 gets no schedule here, yet the rows expect it to be
  // found.
  static DoorRecord Levels(DoorRecord record) {
    record.levelSchedules[5] = kActive;
    record.levelSchedules[6] = kInactive;
    record.levelSchedules[7] = kActive;
    return record;
  }
  AccessRig rig_;
};

TEST_P(AccessCardLevels, MainLevelThenExtendedLevelsInOrder) {
  const LevelRow& row = GetParam();
  CardRecord card = AccessRig::Card(1234, row.level);
  for (size_t i = 0; i < row.extended.size(); ++i) card.levels[i] = row.extended[i];
  if (!row.extended.empty()) card.flags |= kCardExtended;
  // The day starts at bit 11, the month at bit 7 and the years since 2000 fill the low bits: 2048
  // + 640 + 26 = 2714.
  if (row.expiredLevel != 0) card.levelEndDates[row.expiredLevel - 1] = u16(1 << 11 | 5 << 7 | 26);  // 2026-05-01
  CController::WorkLockGuard work(rig_.Controller());
  CDoor& door = rig_.DoorAt(0);
  door.SetRecord(Levels(door.Fields()), false);
  ElevatorDoor elevator;
  elevator.SetRecord(Levels(door.Fields()), false);

  EXPECT_EQ(door.HasCountingLevel(card), row.counts);
  EXPECT_EQ(door.GetCardLevel(card), row.found);
  std::array<u8, CardRecord::kLevels> levels{};
  // A filler that no row lists, so an entry that is counted but never written shows up in the
  // comparison.
  levels.fill(0xEE);
  EXPECT_EQ(door.GetCardLevels(card, levels), 0) << "not an elevator door";
  // Only the first count entries are compared; the rest of the array still holds the filler.
  const u8 count = elevator.GetCardLevels(card, levels);
  EXPECT_EQ(std::vector<u8>(levels.begin(), levels.begin() + count), row.valid);
  EXPECT_EQ(elevator.GetCardLevel(card), row.found);
}

// The same levels on a card without the extended flag are not its levels.
TEST_F(AccessDoorRequestsTest, LevelsOfACardWithoutTheExtendedFlagDoNotCount) {
  // Main level 0 gives nothing by itself, so the outcome rests on the extended level alone. The
  // same card is asked again with the flag set, and level 1 then counts and is found.
  CardRecord card = AccessRig::Card(1234, 0);
  card.levels[0] = 1;
  CController::WorkLockGuard work(rig_.Controller());
  EXPECT_FALSE(rig_.DoorAt(0).HasCountingLevel(card));
  EXPECT_EQ(rig_.DoorAt(0).GetCardLevel(card), 0);
  card.flags |= kCardExtended;
  EXPECT_TRUE(rig_.DoorAt(0).HasCountingLevel(card));
  EXPECT_EQ(rig_.DoorAt(0).GetCardLevel(card), 1);
}

std::string LevelName(const ::testing::TestParamInfo<LevelRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AccessCardLevels, AccessCardLevels, ::testing::ValuesIn(LevelRows()), LevelName);

}  // namespace
