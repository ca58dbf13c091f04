// The area counts of areas 1 to 8, their full flags as controller conditions and relay
// reasons, their reports second by second, the passback test, a granted card's move into the
// door's area, the resets by schedule and the counts after a restart: on the program's doors,
// card store and relays.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "access/Access.h"
#include "access/AccessCodes.h"
#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/DoorRecords.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "core/parts/WebParts.h"
#include "core/TableFiles.h"
#include "platform/Time.h"
#include "tests/access/AccessRig.h"

namespace {

using Counts = std::array<u32, CAccess::kAreas + 1>;

constexpr u32 kPassbackMode = offsetof(DoorRecord, passbackMode);
constexpr u32 kPassbackFrom = offsetof(DoorRecord, passbackFromArea);
constexpr u32 kPassbackTo = offsetof(DoorRecord, passbackToArea);
constexpr u32 kUnlockSchedule = offsetof(DoorRecord, unlockSchedule);
constexpr u32 kAfterAccessOnly = offsetof(DoorRecord, unlockScheduleAfterAccessOnly);
constexpr u32 kGrace = offsetof(DoorRecord, firstManInGraceMinutes);
constexpr u8 kSubject = 0x08;  // card flag bit 3: subject to passback and area moves
constexpr u16 kTotalSource = 255;
constexpr u8 kAlwaysActive = 1;
constexpr u8 kDay = 5;  // 08:00 to 17:00 every day
// The relays that the conditions of the full areas drive: area k's is kAreaRelay + k.
constexpr u16 kAreaRelay = 60;
constexpr u32 kFirstAreaCondition = 10;  // area k's condition is 10 + k
constexpr u16 kFirstAreaReason = 293;    // area k's relay reason is 293 + k
constexpr u32 kAcPowerCondition = 0;
constexpr u16 kAcPowerReason = 260;

class AreasTest : public ::testing::Test {
 protected:
  AreasTest() {
    // The counter reset of the start and the start-up recount have their report due: it is
    // written, so that a test sees only its own.
    Ticks(5);
    rig_.Forget();
  }

  CAccess& Areas() { return *rig_.Decision(); }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  void Ticks(u32 seconds) {
    for (u32 s = 0; s < seconds; ++s) Locked([&] { Areas().Tick(); });
  }
  Counts CountsNow() {
    Counts counts{};
    Locked([&] {
      for (u8 a = 0; a <= CAccess::kAreas; ++a) counts[a] = Areas().GetAreaCount(a);
    });
    return counts;
  }
  void Move(u8 from, u8 to, u8 delay = 0) {
    Locked([&] { Areas().MoveCardBetweenAreas(from, to, delay); });
  }
  // Door d leads from area `from` into area `to` with the passback mode; applied.
  void SetPassback(u16 door, u32 mode, u32 from, u32 to) {
    for (const auto& [offset, v] : {std::pair{kPassbackMode, mode}, {kPassbackFrom, from}, {kPassbackTo, to}})
      rig_.Io().SetDoorBytes(door, offset, {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)});
    Locked([&] { rig_.DoorAt(door).ApplyConfig(); });
  }
  u8 AreaOf(u64 number) {
    u8 area = 0xFF;
    Locked([&] {
      CardEntry* entry = nullptr;
      if (Cards()->Find(u32(number), u32(number >> 32), &entry)) area = entry->area;
    });
    return area;
  }
  // The class-19 records since the last read or Forget: (source, first data word).
  std::vector<std::pair<u16, u32>> Reports() {
    std::vector<std::pair<u16, u32>> reports;
    for (const EventRecord& record : rig_.AreaRecords()) {
      EXPECT_EQ(record.Parameter(), 0);
      EXPECT_EQ(record.Word2(), 0u);
      reports.emplace_back(record.Source(), record.Word1());
    }
    rig_.Forget();
    return reports;
  }
  static std::vector<std::pair<u16, u32>> AreaReport(const Counts& counts) {
    std::vector<std::pair<u16, u32>> report;
    for (u16 a = 1; a <= CAccess::kAreas; ++a) report.emplace_back(a, counts[a]);
    return report;
  }
  // (on, reason) of the relay's events since the last Forget.
  std::vector<std::pair<bool, u32>> Switches(u16 relay) {
    std::vector<std::pair<bool, u32>> switches;
    for (const EventRecord& record : rig_.RelayEvents(relay))
      switches.emplace_back((record.Parameter() & 0x20) != 0, record.Word1());
    return switches;
  }
  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : rig_.Io().Board().DebugLines()) n += line.find(text) != std::string::npos;
    return n;
  }
  u16 HoldingReason(u16 relay) {
    u16 reason = 0;
    Locked([&] { reason = Relay(relay)->FindHoldingReason(); });
    return reason;
  }

  AccessRig rig_;
};

TEST_F(AreasTest, MovesCountAreasOneToEightOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<u8, u8>> moves;
    Counts counts;
  };
  const Case cases[] = {
      {"into area 3", {{0, 3}}, {0, 0, 0, 1}},
      {"3 to 0 decrements area 3 only", {{0, 3}, {0, 3}, {0, 4}, {3, 0}}, {0, 0, 0, 1, 1}},
      {"between counted areas", {{0, 1}, {1, 8}}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"into 9 to 15 counts nothing", {{0, 2}, {2, 9}, {0, 12}, {0, 15}}, {}},
      {"out of 9 to 15 counts nothing", {{9, 4}, {15, 0}}, {0, 0, 0, 0, 1}},
      {"out of an area at 0 stays 0", {{5, 1}}, {0, 1}},
  };
  for (const Case& c : cases) {
    Locked([&] { Areas().ResetAreaCounters(); });
    for (const auto& [from, to] : c.moves) Move(from, to);
    EXPECT_EQ(CountsNow(), c.counts) << c.name;
  }
  Locked([&] {
    EXPECT_EQ(Areas().GetAreaCount(9), 0u);
    EXPECT_EQ(Areas().GetAreaCount(255), 0u);
    EXPECT_FALSE(Areas().IsAreaFull(9));
  });
}

// A count that was not kept (no passback door) must not wrap when its card leaves: a wrapped
// count would hold the area full for good.
TEST_F(AreasTest, AMoveOutOfAnEmptyAreaLeavesItEmptyAndNotFullWithOneLine) {
  rig_.SetAreaSettings(5, 0, 1, true);
  Move(5, 0);
  Move(5, 0);
  EXPECT_EQ(CountsNow(), Counts{});
  Locked([&] { EXPECT_FALSE(Areas().IsAreaFull(5)); });
  EXPECT_EQ(LinesWith("CAccess: a card left area 5 counted 0, 1 such moves"), 1u);
  EXPECT_EQ(LinesWith("such moves"), 1u);
}

// Each area's full flag drives its own condition: the relay it names is switched with the
// area's reason and held by it while the area stays full.
TEST_F(AreasTest, FullFlagsFollowTheThresholdsAndDriveTheAreaConditions) {
  for (u8 k = 1; k <= CAccess::kAreas; ++k) {
    rig_.SetConditionRelay(kFirstAreaCondition + k, u16(kAreaRelay + k));
    rig_.SetAreaSettings(k, 0, 2, false);
  }
  rig_.SetAreaSettings(1, 0, 0, false);  // no threshold: never full
  rig_.Forget();
  for (u8 k = 1; k <= CAccess::kAreas; ++k) {
    SCOPED_TRACE(int(k));
    const u16 relay = u16(kAreaRelay + k);
    const u16 reason = u16(kFirstAreaReason + k);
    Move(0, k);
    Locked([&] { EXPECT_FALSE(Areas().IsAreaFull(k)); });
    EXPECT_TRUE(Switches(relay).empty());
    Move(0, k);
    Locked([&] { EXPECT_EQ(Areas().IsAreaFull(k), k != 1); });
    Move(0, k);  // above the threshold: still full, nothing switched again
    if (k == 1) {
      EXPECT_TRUE(Switches(relay).empty());
      EXPECT_EQ(HoldingReason(relay), 0);
      continue;
    }
    EXPECT_EQ(Switches(relay), (std::vector<std::pair<bool, u32>>{{true, reason}}));
    EXPECT_EQ(HoldingReason(relay), reason);
    rig_.Forget();
    Move(k, 0);
    Locked([&] { EXPECT_TRUE(Areas().IsAreaFull(k)); });
    Move(k, 0);
    Locked([&] { EXPECT_FALSE(Areas().IsAreaFull(k)); });
    const auto off = Switches(relay);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_FALSE(off[0].first);
    EXPECT_EQ(HoldingReason(relay), 0);
    rig_.Forget();
  }
}

// The areas come after the inputs and before the controller's other conditions.
TEST_F(AreasTest, AFullAreaHoldsItsRelayBeforeTheControllerConditions) {
  const u16 relay = kAreaRelay + 2;
  rig_.SetConditionRelay(kAcPowerCondition, relay);
  rig_.SetConditionRelay(kFirstAreaCondition + 2, relay);
  rig_.SetAreaSettings(2, 0, 1, false);
  rig_.Doors().SetStatusBits(kStatusAcPower);
  EXPECT_EQ(HoldingReason(relay), kAcPowerReason);
  Move(0, 2);
  EXPECT_EQ(HoldingReason(relay), kFirstAreaReason + 2);
  Move(2, 0);
  EXPECT_EQ(HoldingReason(relay), kAcPowerReason);
}

TEST_F(AreasTest, ReportsFollowTheirDelaysSecondBySecond) {
  // A reset: the counts 5 s later.
  Move(0, 2);
  Locked([&] { Areas().ResetAreaCounters(); });
  Ticks(4);
  EXPECT_TRUE(Reports().empty());
  Ticks(1);
  EXPECT_EQ(Reports(), AreaReport({}));
  Ticks(10);
  EXPECT_TRUE(Reports().empty());

  // A granted card's move: 1 s later.
  rig_.Forget();
  Move(0, 3, 1);
  Ticks(1);
  EXPECT_EQ(Reports(), AreaReport({0, 0, 0, 1}));

  // A stored card: the area counts and the total 5 s later, both in that second.
  rig_.Forget();
  rig_.StoreCard(1001, 1, 0, 0, 4);
  rig_.StoreCard(1002);
  Ticks(4);
  EXPECT_TRUE(Reports().empty());
  Ticks(1);
  std::vector<std::pair<u16, u32>> expected = AreaReport({0, 0, 0, 1, 1});
  expected.emplace_back(kTotalSource, 2);
  EXPECT_EQ(Reports(), expected);

  // A deleted card: the total follows, and message 34's recount (no passback door: nothing
  // counted) reports the areas.
  rig_.DeleteCard(1002);
  Ticks(4);
  EXPECT_TRUE(Reports().empty());
  Ticks(1);
  expected = AreaReport({});
  expected.emplace_back(kTotalSource, 1);
  EXPECT_EQ(Reports(), expected);

  // The host's status snapshot carries the counts: the report due is dropped.
  rig_.Forget();
  Move(0, 6, 3);
  Locked([&] { Areas().CancelAreaReport(); });
  Ticks(10);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(AreasTest, TheStoreMovesTheCountsOfItsCards) {
  // A delete's message 34 recounts: the counts are kept only while a door has passback.
  SetPassback(0, 1, 0, 2);
  rig_.StoreCard(1, 1, 0, 0, 2);
  rig_.StoreCard(2, 1, 0, 0, 2);
  rig_.StoreCard(3, 1, 0, 0, 7);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 2, 0, 0, 0, 0, 1}));
  rig_.StoreCard(2, 1, 0, 0, 3);                            // a known card changes area
  rig_.StoreCard(3, 1, 0, 0, CCards::kAreaUnchanged);     // 15 keeps it
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 1, 1, 0, 0, 0, 1}));
  rig_.DeleteCard(1);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 1, 0, 0, 0, 1}));
  Locked([&] { Cards()->SetAreaOfAll(4, CCards::kEveryArea); });
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0, 2}));
  Locked([&] { Cards()->DeleteAll(true); });
  EXPECT_EQ(CountsNow(), Counts{});
}

TEST_F(AreasTest, ARecountCountsOnlyWhileADoorHasPassback) {
  rig_.StoreCard(1, 1, 0, 0, 2);
  rig_.StoreCard(2, 1, 0, 0, 2);
  rig_.StoreCard(3, 1, 0, 0, 8);
  rig_.StoreCard(4, 1, 0, 0, 12);
  Locked([&] { Areas().RecountAreas(); });
  EXPECT_EQ(CountsNow(), Counts{});

  SetPassback(3, 1, 0, 2);
  Locked([&] { Areas().RecountAreas(); });
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 2, 0, 0, 0, 0, 0, 1}));
  // Message 34 frees the deleted card and recounts without it.
  rig_.Forget();
  rig_.DeleteCard(2);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 1, 0, 0, 0, 0, 0, 1}));
  Ticks(5);
  std::vector<std::pair<u16, u32>> expected = AreaReport({0, 0, 1, 0, 0, 0, 0, 0, 1});
  expected.emplace_back(kTotalSource, 3);
  EXPECT_EQ(Reports(), expected);
}

TEST_F(AreasTest, ThePassbackTest) {
  struct Case {
    const char* name;
    u32 from;
    u32 to;
    bool subject;
    u8 area;
    bool passes;
  };
  const Case cases[] = {
      {"not subject", 1, 2, false, 3, true},       {"card in area 0", 1, 2, true, 0, true},
      {"door from area 0", 0, 2, true, 3, true},   {"from the door's area", 1, 2, true, 1, true},
      {"from another area", 1, 2, true, 3, false}, {"already in the door's area", 1, 2, true, 2, false},
      {"from equals to", 2, 2, true, 2, false},    {"area 9 and above as numbers", 9, 2, true, 9, true},
  };
  for (const Case& c : cases) {
    SetPassback(0, 1, c.from, c.to);
    Locked([&] { EXPECT_EQ(Areas().CheckPassback(c.area, 0, c.subject), c.passes) << c.name; });
  }
  Locked([&] { EXPECT_TRUE(Areas().CheckPassback(3, CAccess::kDoors, true)); });
}

TEST_F(AreasTest, AGrantedCardMovesIntoTheDoorsArea) {
  struct Case {
    const char* name;
    u32 mode;
    u32 to;
    u8 flags;
    u8 area;
    u8 areaAfter;
  };
  const Case cases[] = {
      {"soft passback", 1, 2, kSubject, 1, 2},
      {"hard passback", 2, 6, kSubject, 0, 6},
      {"no passback", 0, 2, kSubject, 1, 1},
      {"not subject", 1, 2, 0, 1, 1},
      {"already there", 1, 2, kSubject, 2, 2},
      {"into 15: unchanged", 1, 15, kSubject, 1, 1},
      {"into 17: not area 1", 1, 17, kSubject, 3, 3},
      {"into 257: not area 1", 1, 257, kSubject, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Forget();
    SetPassback(0, c.mode, 0, c.to);
    rig_.StoreCard(77, 1, c.flags, 0, c.area);
    const Counts before = CountsNow();
    Ticks(5);
    rig_.Forget();
    u8 released = 0xFF;
    Locked([&] {
      CardEntry* entry = nullptr;
      ASSERT_TRUE(Cards()->Find(77, 0, &entry));
      released = Areas().MoveCardToDoorArea(0, *entry);
    });
    EXPECT_EQ(released, 0);
    EXPECT_EQ(AreaOf(77), c.areaAfter);
    Counts after = before;
    if (c.areaAfter != c.area) {
      if (c.area >= 1 && c.area <= 8) --after[c.area];
      if (c.areaAfter >= 1 && c.areaAfter <= 8) ++after[c.areaAfter];
    }
    EXPECT_EQ(CountsNow(), after);
    // The move's report 1 s later, none without a move.
    Ticks(1);
    const std::vector<std::pair<u16, u32>> none;
    EXPECT_EQ(Reports(), c.areaAfter != c.area ? AreaReport(after) : none);
    rig_.DeleteCard(77);
  }
}

TEST_F(AreasTest, TheApplyOfADoorLeadingPastArea14SaysItMovesNoCard) {
  SetPassback(2, 1, 0, 17);
  EXPECT_EQ(LinesWith("CDoor 2: passback into area 17 moves no card"), 1u);
  SetPassback(3, 1, 0, 15);
  EXPECT_EQ(LinesWith("CDoor 3: passback into area 15 moves no card"), 1u);
  SetPassback(4, 0, 0, 20);
  SetPassback(5, 1, 0, 14);
  EXPECT_EQ(LinesWith("CDoor 4: passback"), 0u);
  EXPECT_EQ(LinesWith("CDoor 5: passback"), 0u);
}

// The first valid access releases a door whose unlock schedule waits for it: at once when the
// schedule is active, ahead of time when it starts within the grace period.
TEST_F(AreasTest, TheMoveReleasesTheFirstPersonInHold) {
  rig_.StoreCard(77);
  const auto move = [&]() {
    u8 released = 0xFF;
    Locked([&] {
      CardEntry* entry = nullptr;
      if (Cards()->Find(77, 0, &entry)) released = Areas().MoveCardToDoorArea(0, *entry);
    });
    return released;
  };
  CDoor& door = rig_.DoorAt(0);
  rig_.SetDoorByte(0, kAfterAccessOnly, 1, false);
  rig_.SetDoorByte(0, kUnlockSchedule, kAlwaysActive, true);
  Locked([&] {
    EXPECT_TRUE(door.IsFirstPersonIn());
    EXPECT_FALSE(door.IsUnlocked());
  });
  // While the host decides, the door waits for the host.
  rig_.DecideLocally(false);
  EXPECT_EQ(move(), 0);
  rig_.DecideLocally(true);
  Locked([&] { door.SetFirstPersonIn(true); });
  EXPECT_EQ(move(), 1);
  Locked([&] {
    EXPECT_FALSE(door.IsFirstPersonIn());
    EXPECT_TRUE(door.IsHeldBySchedule());
    EXPECT_TRUE(door.IsUnlocked());
  });
  EXPECT_EQ(move(), 0);

  // A schedule of 08:00 starting within the 10 minutes of grace.
  {
    CController::WorkLockGuard work(rig_.Controller());
    ScheduleRecord record{};
    record.intervals[0] = {8, 0, 17, 0, 0x7F, 0};
    rig_.Controller().SetSchedule(kDay, record);
  }
  rig_.SetClock({2005, 1, 6, 1, 7, 55, 0, 0});
  rig_.SetDoorByte(0, kGrace, 10, false);
  rig_.SetDoorByte(0, kUnlockSchedule, kDay, true);
  Locked([&] {
    rig_.Controller().UpdateTimeOfDay();
    door.SetFirstPersonIn(true);
  });
  EXPECT_EQ(move(), 1);
  Locked([&] {
    EXPECT_FALSE(door.IsFirstPersonIn());
    EXPECT_FALSE(door.IsUnlocked());
  });
  // Outside the grace period nothing is released.
  rig_.SetClock({2005, 1, 6, 1, 7, 40, 0, 0});
  Locked([&] {
    rig_.Controller().UpdateTimeOfDay();
    door.SetFirstPersonIn(true);
  });
  EXPECT_EQ(move(), 0);
  Locked([&] { EXPECT_TRUE(door.IsFirstPersonIn()); });
}

// The queued card and the pending first card are found again by number: a card that left the
// store meanwhile is skipped, and each card's release has its own bit.
TEST_F(AreasTest, TheGrantsMovesFindTheirCardsAgain) {
  SetPassback(0, 1, 0, 4);
  rig_.StoreCard(71, 1, kSubject, 0, 1);
  rig_.StoreCard(72, 1, kSubject, 0, 1);
  rig_.SetDoorByte(0, kAfterAccessOnly, 1, false);
  rig_.SetDoorByte(0, kUnlockSchedule, kAlwaysActive, true);
  const auto hold = [&](u64 queued, u64 pending) {
    Locked([&] {
      CDoor& door = rig_.DoorAt(0);
      door.ClearCardState();
      CardEntry* entry = nullptr;
      ASSERT_TRUE(Cards()->Find(u32(queued), 0, &entry));
      door.QueueCardSwipe(*entry, 0, 0);
      ASSERT_TRUE(Cards()->Find(u32(pending), 0, &entry));
      door.SetPendingFirstCard(*entry);
    });
  };
  const auto update = [&]() {
    u8 result = 0xFF;
    Locked([&] { result = Areas().UpdatePassbackArea(0); });
    return result;
  };
  hold(71, 72);
  Locked([&] { ASSERT_TRUE(rig_.DoorAt(0).IsFirstPersonIn()); });
  EXPECT_EQ(update(), 0x01);
  EXPECT_EQ(AreaOf(71), 4);
  EXPECT_EQ(AreaOf(72), 4);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0, 2}));

  // The queued card leaves the store (and is freed) before the passage: only the pending one
  // moves, and its bit tells the release.
  rig_.StoreCard(71, 1, kSubject, 0, 1);
  rig_.StoreCard(72, 1, kSubject, 0, 1);
  hold(71, 72);
  rig_.DeleteCard(71);
  Locked([&] { rig_.DoorAt(0).SetFirstPersonIn(true); });
  EXPECT_EQ(update(), 0x02);
  EXPECT_EQ(AreaOf(72), 4);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 0, 1}));
  Locked([&] { EXPECT_EQ(Areas().UpdatePassbackArea(CAccess::kDoors), 0); });
}

// Through the decision: a soft failure is granted and the card moves at the passage (the
// door's contact is closed), or at once at a door without a contact; a hard one moves nothing.
TEST_F(AreasTest, SoftPassbackGrantsAndMovesTheCardHardPassbackDeniesAndKeepsIt) {
  SetPassback(0, 1, 1, 2);
  rig_.StoreCard(77, 1, kSubject, 0, 3);
  rig_.Forget();
  rig_.Present(0, 77);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{{1 << 8, 77, 0}}));
  EXPECT_EQ(AreaOf(77), 3);
  rig_.Post(kMsgDoorPassage, 0, 1);
  EXPECT_EQ(AreaOf(77), 2);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 1}));
  EXPECT_EQ(rig_.DoorTransactions(0), (std::vector<AccessRig::Record>{{1, 77, 0}}));

  rig_.SetDoorByte(0, offsetof(DoorRecord, contactIsZone), 0, true);
  rig_.StoreCard(78, 1, kSubject, 0, 3);
  rig_.Tick(0, 20);
  rig_.Present(0, 78);
  EXPECT_EQ(AreaOf(78), 2);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 2}));

  SetPassback(0, 2, 1, 2);
  rig_.StoreCard(79, 1, kSubject, 0, 3);
  rig_.Tick(0, 20);
  rig_.Forget();
  rig_.Present(0, 79);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{{8 << 8, 79, 0}}));
  EXPECT_EQ(AreaOf(79), 3);
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 2, 1}));
}

// The web side's counter of card uses at a door: one use per grant's move, in its mode only.
struct CardUse {
  u16 door;
  u32 low;
  u32 high;
  u32 count;
  bool operator==(const CardUse&) const = default;
};
std::vector<CardUse> g_cardUses;

class CountingWeb : public IWebProtocol {
 public:
  bool CheckCardUseCounter(u16 door, u32 low, u32 high, u32 count) override {
    g_cardUses.push_back({door, low, high, count});
    return false;
  }
};

TEST_F(AreasTest, TheMoveCountsOneUseOfTheQueuedCardWithTheWebHost) {
  g_cardUses.clear();
  g_ControllerParts.webProtocol = []() -> IWebProtocol* { return new (std::nothrow) CountingWeb; };
  rig_.Io().Rebuild();
  rig_.DecideLocally(true);
  rig_.StoreCard(71);
  const auto update = [&]() {
    Locked([&] {
      CDoor& door = rig_.DoorAt(0);
      door.ClearCardState();
      CardEntry* entry = nullptr;
      ASSERT_TRUE(Cards()->Find(71, 0, &entry));
      door.QueueCardSwipe(*entry, 0, 0);
      Areas().UpdatePassbackArea(0);
    });
  };
  update();
  EXPECT_TRUE(g_cardUses.empty());
  rig_.SetControllerByte(AccessSettings::kCommMode, kCommWebHost);
  update();
  EXPECT_EQ(g_cardUses, (std::vector<CardUse>{{0, 71, 0, 1}}));
}

TEST_F(AreasTest, OneResetScheduleEmptiesEveryAreaItResets) {
  SetPassback(0, 1, 0, 2);
  rig_.SetAreaSettings(2, 7, 0, false);
  rig_.SetAreaSettings(5, 7, 0, false);
  rig_.SetAreaSettings(3, 8, 0, false);
  rig_.StoreCard(1, 1, 0, 0, 2);
  rig_.StoreCard(2, 1, 0, 0, 5);
  rig_.StoreCard(3, 1, 0, 0, 5);
  rig_.StoreCard(4, 1, 0, 0, 3);
  Ticks(5);
  rig_.Forget();
  Locked([&] { Areas().ResetAreasBySchedule(7, false); });
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 1, 1, 0, 2}));
  Locked([&] { Areas().ResetAreasBySchedule(7, true); });
  EXPECT_EQ(CountsNow(), (Counts{0, 0, 0, 1}));
  EXPECT_EQ(AreaOf(1), 0);
  EXPECT_EQ(AreaOf(2), 0);
  EXPECT_EQ(AreaOf(4), 3);
  // One area-index change for each area emptied.
  const std::vector<ControllerMessage> changes = rig_.Posted(kMsgTableChanged);
  ASSERT_EQ(changes.size(), 2u);
  for (const ControllerMessage& change : changes) EXPECT_EQ(change.index, kTableCardSyncs);
  Locked([&] { EXPECT_EQ(Cards()->GetSyncCount(), 1u); });
  Ticks(4);
  EXPECT_TRUE(Reports().empty());
  Ticks(1);
  EXPECT_EQ(Reports(), AreaReport({0, 0, 0, 1}));
}

// The counts are not stored: the restart rebuilds them from the saved cards and their areas.
TEST_F(AreasTest, ARestartRebuildsTheCountsAndFullFlags) {
  SetPassback(0, 1, 0, 2);
  rig_.SetConditionRelay(kFirstAreaCondition + 2, kAreaRelay + 2);
  rig_.SetAreaSettings(2, 0, 2, true);
  rig_.StoreCard(1, 1, kSubject, 0, 2);
  rig_.StoreCard(2, 1, kSubject, 0, 2);
  rig_.StoreCard(3, 1, kSubject, 0, 6);
  const Counts saved{0, 0, 2, 0, 0, 0, 1};
  ASSERT_EQ(CountsNow(), saved);
  rig_.Post(kMsgTableChanged, kTableSaveNow);
  rig_.Io().Rebuild();
  EXPECT_EQ(CountsNow(), saved);
  Locked([&] {
    EXPECT_TRUE(Areas().IsAreaFull(2));
    EXPECT_FALSE(Areas().IsAreaFull(6));
  });
  EXPECT_EQ(HoldingReason(kAreaRelay + 2), kFirstAreaReason + 2);
  Locked([&] { EXPECT_TRUE(Relay(kAreaRelay + 2)->GetState()); });
}

}  // namespace
