// The first checks of a card read at their edges: the family code and long numbers, the
// date hold as presentations go on over time, and a door exception without a level.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "access/AccessCodes.h"
#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kStored = 0x00ABCDEF;

AccessRig::Record Event(u8 code, u64 card, u8 flags = 0) { return {u16(code << 8 | flags), u32(card), u32(card >> 32)}; }

struct FamilyRow {
  const char* name;
  u8 family;
  u8 longNumbers;
  u64 presented;
  u64 stored;
  AccessRig::Record event;
};

void PrintTo(const FamilyRow& row, std::ostream* out) { *out << row.name; }

// A card stored with level 0 is denied with 5 once it is found: the event shows the number it
// was looked up by.
std::vector<FamilyRow> FamilyRows() {
  return {
      {"family_1_bits_24_25", 1, 0, 0x01ABCDEF, kStored, Event(kAccessBadLevel, kStored)},
      {"family_1_short_number", 1, 0, kStored, kStored, Event(kAccessBadLevel, kStored)},
      {"family_1_bits_24_31_read_2", 1, 0, 0x02ABCDEF, kStored, Event(kAccessInvalidFamily, 0x02ABCDEF)},
      {"family_1_high_word_set", 1, 0, 0x1'01ABCDEF, kStored, Event(kAccessInvalidFamily, 0x1'01ABCDEF)},
      {"family_0_cut", 0, 0, 0x02ABCDEF, kStored, Event(kAccessBadLevel, kStored)},
      {"family_0_cut_high_word", 0, 0, 0xFF'FFABCDEF, kStored, Event(kAccessBadLevel, kStored)},
      {"family_0x80", 0x80, 0, 0x80ABCDEF, kStored, Event(kAccessBadLevel, kStored)},
      {"long_numbers_whole", 1, 1, 0x02ABCDEF, 0x02ABCDEF, Event(kAccessBadLevel, 0x02ABCDEF)},
      {"long_numbers_not_cut", 1, 1, 0x01ABCDEF, kStored, Event(kAccessCardUnknown, 0x01ABCDEF)},
      {"long_numbers_64_bits", 0, 1, 0x12345678'9ABCDEF0, 0x12345678'9ABCDEF0,
       Event(kAccessBadLevel, 0x12345678'9ABCDEF0)},
  };
}

class AccessCardFamily : public ::testing::TestWithParam<FamilyRow> {
 protected:
  AccessRig rig_;
};

TEST_P(AccessCardFamily, NumberIsLookedUpAsTheSettingsSay) {
  const FamilyRow& row = GetParam();
  rig_.SetControllerByte(AccessSettings::kFamilyCode, row.family);
  rig_.SetControllerByte(AccessSettings::kLongCardNumbers, row.longNumbers);
  rig_.StoreCard(row.stored, 0);
  rig_.Forget();
  rig_.Present(0, row.presented);
  EXPECT_EQ(rig_.AccessEvents(0), std::vector<AccessRig::Record>{row.event});
  EXPECT_EQ(rig_.Forwarded(0), std::vector<u32>{row.event.parameter});
}

std::string FamilyName(const ::testing::TestParamInfo<FamilyRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AccessCardFamily, AccessCardFamily, ::testing::ValuesIn(FamilyRows()), FamilyName);

constexpr u16 CardDate(u16 year, u16 month, u16 day) { return AccessRig::CardDate(year, month, day); }

platform::SystemTime At(u16 day, u16 hour, u16 minute, u16 second = 0) {
  return {2026, 12, u16((day + 1) % 7), day, hour, minute, second, 0};  // 2026-12-27 is a Sunday
}

class AccessCardChecksTest : public ::testing::Test {
 protected:
  // The card as the store holds it now.
  u8 StoredFlags(u64 number = kStored) {
    CController::WorkLockGuard work(rig_.Controller());
    CardEntry* entry = nullptr;
    EXPECT_TRUE(Cards()->Find(u32(number), u32(number >> 32), &entry));
    return entry && entry->record ? entry->record->flags : 0xFF;
  }
  // One presentation at door 0: its events.
  std::vector<AccessRig::Record> Present() {
    rig_.Forget();
    rig_.Present(0, kStored);
    return rig_.AccessEvents(0);
  }
  AccessRig rig_;
};

// The hold marks a card presented outside its validity; the first presentation inside it
// clears the mark and the card goes on to its rights (here: no level).
TEST_F(AccessCardChecksTest, FutureStartIsPendingOnEveryPresentationUntilItComes) {
  CardRecord card = AccessRig::Card(kStored, 0);
  card.startDate = CardDate(2026, 12, 28);
  rig_.SetClock(At(27, 12, 0));
  rig_.StoreCard(card);

  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessCardPending, kStored)});
  EXPECT_EQ(StoredFlags() & kCardDateHold, kCardDateHold);
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessCardPending, kStored)});
  EXPECT_EQ(StoredFlags() & kCardDateHold, kCardDateHold);

  rig_.SetClock(At(28, 0, 0, 1));
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessBadLevel, kStored)});
  EXPECT_EQ(StoredFlags() & kCardDateHold, 0);
}

// The end time is a quarter hour of the end date: valid until the minute it names.
TEST_F(AccessCardChecksTest, EndDateTodayExpiresAtItsEndTime) {
  CardRecord card = AccessRig::Card(kStored, 0);
  card.endDate = CardDate(2026, 12, 27);
  card.endTime = u8(17 | 2 << 6);  // 17:30
  rig_.StoreCard(card);

  rig_.SetClock(At(27, 17, 29, 59));
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessBadLevel, kStored)});
  EXPECT_EQ(StoredFlags() & kCardDateHold, 0);

  rig_.SetClock(At(27, 17, 30));
  rig_.Forget();
  rig_.Present(0, kStored);
  EXPECT_EQ(rig_.AccessEvents(0), std::vector<AccessRig::Record>{Event(kAccessCardExpired, kStored)});
  EXPECT_EQ(rig_.ActionReasons(0), std::vector<u32>{269});
  EXPECT_EQ(StoredFlags() & kCardDateHold, kCardDateHold);

  // Held, with a start date: the dates are checked again, and still expired.
  card.startDate = CardDate(2026, 1, 1);
  card.flags = kCardDateHold;
  rig_.StoreCard(card);
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessCardExpired, kStored)});
}

// A held card needs a start date to be checked at all; with one inside the validity it is
// released.
TEST_F(AccessCardChecksTest, HeldCardWithoutStartDayOrMonthHasABadStatus) {
  rig_.SetClock(At(27, 12, 0));
  for (u16 start : {u16(0), CardDate(2026, 0, 1), u16(CardDate(2026, 1, 1) & ~(0x1F << 11))}) {
    CardRecord card = AccessRig::Card(kStored, 0, kCardDateHold);
    card.startDate = start;
    rig_.StoreCard(card);
    EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessBadCardStatus, kStored)}) << start;
    EXPECT_EQ(StoredFlags() & kCardDateHold, kCardDateHold) << start;
  }
  CardRecord card = AccessRig::Card(kStored, 0, kCardDateHold);
  card.startDate = CardDate(2026, 12, 1);
  rig_.StoreCard(card);
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessBadLevel, kStored)});
  EXPECT_EQ(StoredFlags() & kCardDateHold, 0);
}

// Lost or stolen comes before the dates: the hold is not touched.
TEST_F(AccessCardChecksTest, LostCardIsDeniedBeforeItsDates) {
  CardRecord card = AccessRig::Card(kStored, 1, kCardLost);
  card.endDate = CardDate(2026, 1, 1);
  rig_.SetClock(At(27, 12, 0));
  rig_.StoreCard(card);
  EXPECT_EQ(Present(), std::vector<AccessRig::Record>{Event(kAccessCardLost, kStored)});
  EXPECT_EQ(StoredFlags(), kCardLost);
}

constexpr u8 kActive = 3;
constexpr u8 kInactive = 4;
constexpr u8 kGrantBit = 0x80;

struct ExceptionRow {
  const char* name;
  u8 exception;  // the card's byte for door 0
  u8 level;      // 1 every door, 6 counts at door 0 with an inactive schedule, 0 none
  u8 code;
};

void PrintTo(const ExceptionRow& row, std::ostream* out) { *out << row.name; }

// The exception's result E against the level test: E = 0 denies whatever the level, E = 1
// grants whatever level failure, E = 3 names the schedule when no level counts.
std::vector<ExceptionRow> ExceptionRows() {
  return {
      {"none_level_1", 0, 1, kAccessGranted},
      {"none_no_level", 0, 0, kAccessBadLevel},
      {"grant_bit_without_schedule", kGrantBit, 0, kAccessBadLevel},
      {"active_no_grant_level_1", kActive, 1, kAccessExceptionDenied},
      {"active_no_grant_no_level", kActive, 0, kAccessExceptionDenied},
      {"active_grant_level_1", kGrantBit | kActive, 1, kAccessGranted},
      {"active_grant_no_level", kGrantBit | kActive, 0, kAccessExceptionGranted},
      {"active_grant_level_inactive", kGrantBit | kActive, 6, kAccessExceptionGranted},
      {"inactive_no_grant_level_1", kInactive, 1, kAccessGranted},
      {"inactive_no_grant_no_level", kInactive, 0, kAccessBadLevel},
      {"inactive_grant_level_1", kGrantBit | kInactive, 1, kAccessGranted},
      {"inactive_grant_no_level", kGrantBit | kInactive, 0, kAccessInvalidSchedule},
      {"inactive_grant_level_inactive", kGrantBit | kInactive, 6, kAccessInvalidSchedule},
      {"schedule_1_always_active", 1, 1, kAccessExceptionDenied},
  };
}

class AccessCardException : public ::testing::TestWithParam<ExceptionRow> {
 protected:
  AccessRig rig_;
};

TEST_P(AccessCardException, DecidesAgainstTheLevel) {
  const ExceptionRow& row = GetParam();
  rig_.Doors().SetScheduleActive(kActive, true);
  rig_.Doors().SetScheduleActive(kInactive, false);
  rig_.WithDoor(0, [](CDoor& d) {
    DoorRecord record = d.Fields();
    record.levelSchedules[6] = kInactive;
    d.SetRecord(record, false);
  });
  CardRecord card = AccessRig::Card(kStored, row.level);
  card.doors[0] = row.exception;
  rig_.StoreCard(card);
  rig_.Forget();
  rig_.Present(0, kStored);
  const std::vector<AccessRig::Record> events = rig_.AccessEvents(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ReasonCode(events[0].parameter), row.code);
}

std::string ExceptionName(const ::testing::TestParamInfo<ExceptionRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AccessCardException, AccessCardException, ::testing::ValuesIn(ExceptionRows()),
                         ExceptionName);

}  // namespace
