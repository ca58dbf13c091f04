// The action definitions at work: the minute's timed pass, the nine actions on the program's
// doors and relays, event actions, the host deciding, refused indexes, ActionDefs.DAT and the
// catch-up of a restart.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "access/Door.h"
#include "access/Relay.h"
#include "core/ChecksumFile.h"
#include "core/ControllerRecord.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/TimerRecord.h"
#include "tests/access/ActionDefsTesting.h"
#include "tests/access/DoorTesting.h"

namespace {

using namespace actiontest;
using doortest::Reasons;

constexpr u8 kRelay = 30;
constexpr u8 kDoor = 0;
constexpr const char* kActionsFile = "vol/RamDisk/ActionDefs.DAT";
constexpr size_t kFileBytes = 8 + 28500 + 4;

class ActionDefsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Doors().EnableRelay(kRelay);
    rig_.Doors().Forget();
  }
  u8 RelayState() {
    u8 state = 0;
    rig_.Locked([&](CActionDefs&) { state = Relay(kRelay)->GetState(); });
    return state;
  }
  u32 RelayTimeLeft() {
    return rig_.Doors().Io().Remaining(MakeObjectHandle(ObjectKind::kRelay, kRelay), kTimerRelay);
  }
  std::vector<u32> RelayReasons() { return Reasons(rig_.Doors().RelayEvents(kRelay)); }
  // The timed pass at a minute of the board's clock.
  void PassAt(const platform::SystemTime& time) {
    rig_.SetClock(time);
    rig_.Pass();
  }

  ActionRig rig_;
};

// A daily action at 08:00 dated last week: the missed days do not run, today's 08:00 does.
TEST_F(ActionDefsRunTest, ADailyActionFromLastWeekRunsAtItsHourTodayOnly) {
  rig_.Set(3, Timed(When(2026, 12, 20, 8, 0, kDaily), CActionDefs::kToggleRelay, kRelay));
  PassAt(At(2026, 12, 27, 7, 59, 30));
  EXPECT_TRUE(RelayReasons().empty());
  EXPECT_EQ(rig_.DateOf(3), (ActionDateTime{2026, 12, 27, 8, 0}));
  PassAt(At(2026, 12, 27, 8, 0, 5));
  EXPECT_EQ(RelayReasons(), (std::vector<u32>{CActionDefs::kRelayReason}));
  EXPECT_EQ(RelayState(), 1);
  EXPECT_EQ(rig_.DateOf(3), (ActionDateTime{2026, 12, 28, 8, 0}));
}

// A monthly action on the 31st runs on the 30th of April, and keeps its 31st for May.
TEST_F(ActionDefsRunTest, AMonthlyActionOnThe31stRunsOnApril30) {
  rig_.Set(0, Timed(When(2027, 3, 31, 8, 0, kMonthly), CActionDefs::kRelayOn, kRelay));
  PassAt(At(2027, 4, 1, 0, 0));
  EXPECT_EQ(rig_.DateOf(0), (ActionDateTime{2027, 4, 30, 8, 0}));
  PassAt(At(2027, 4, 30, 8, 0, 10));
  EXPECT_EQ(RelayState(), 1);
  EXPECT_EQ(rig_.DateOf(0), (ActionDateTime{2027, 5, 31, 8, 0}));
}

// Each run of a counted record uses one repetition; the third clears the repeating bit and
// still moves the date, where the record then stands as a one-time action that runs once.
TEST_F(ActionDefsRunTest, ACountOfThreeRepeatsThreeTimesThenStandsAsAOneTimeAction) {
  rig_.Set(5, Timed(When(2027, 1, 1, 8, 0, kDaily), CActionDefs::kToggleRelay, kRelay, 0, 3));
  const u8 states[] = {1, 0, 1};
  for (u16 day = 1; day <= 3; ++day) {
    SCOPED_TRACE(day);
    PassAt(At(2027, 1, day, 8, 0));
    EXPECT_EQ(RelayState(), states[day - 1]);
    EXPECT_EQ(rig_.Repeats(5), day < 3);
    EXPECT_EQ(u32(rig_.Get(5).repetitions), 3u - day);
    EXPECT_EQ(rig_.DateOf(5), (ActionDateTime{2027, 1, u8(day + 1), 8, 0}));
  }
  EXPECT_EQ(RelayReasons().size(), 3u);
  // Its fourth date runs it once more; after that nothing moves.
  PassAt(At(2027, 1, 4, 8, 0));
  PassAt(At(2027, 1, 5, 8, 0));
  EXPECT_EQ(rig_.DateOf(5), (ActionDateTime{2027, 1, 4, 8, 0}));
  EXPECT_EQ(RelayReasons().size(), 4u);
}

// The minute clock's pass and the host's start-up acknowledgement can both come in one
// minute: a one-time pulse runs once; the next minute's pass runs what is due then.
TEST_F(ActionDefsRunTest, ASecondPassInTheSameMinuteRunsNothing) {
  rig_.Set(0, Timed(When(2026, 12, 27, 10, 15), CActionDefs::kTimedRelay, kRelay, 5));
  rig_.Set(1, Timed(When(2026, 12, 27, 10, 16), CActionDefs::kRelayOff, kRelay));
  // A toggle shows a second run where a pulse of a relay already on would not.
  rig_.Doors().EnableRelay(kRelay + 1);
  rig_.Set(2, Timed(When(2026, 12, 27, 10, 15), CActionDefs::kToggleRelay, kRelay + 1));
  PassAt(At(2026, 12, 27, 10, 15, 1));
  EXPECT_EQ(RelayState(), 1);
  EXPECT_EQ(RelayTimeLeft(), 5u);
  rig_.Board().ClearRecords();
  // Through the controller's own message, as the second pass comes.
  rig_.Controller().PostControllerMessage(kMsgActionDefs, CActionDefs::kKindTimed << 8, 0, 0);
  rig_.Doors().Io().Harness().AwaitIdle();
  EXPECT_TRUE(rig_.Board().HasDebugLine("CActionDefs::Process minute 10:15 passed already"));
  EXPECT_EQ(RelayReasons(), (std::vector<u32>{CActionDefs::kRelayReason}));
  EXPECT_EQ(Reasons(rig_.Doors().RelayEvents(kRelay + 1)), (std::vector<u32>{CActionDefs::kRelayReason}));
  PassAt(At(2026, 12, 27, 10, 16, 0));
  EXPECT_EQ(RelayState(), 0);
  EXPECT_EQ(RelayReasons().size(), 2u);
  // The same minute on another day is another minute.
  rig_.Set(0, Timed(When(2026, 12, 28, 10, 16), CActionDefs::kRelayOn, kRelay));
  PassAt(At(2026, 12, 28, 10, 16, 0));
  EXPECT_EQ(RelayState(), 1);
}

// With the host deciding and its link up, due actions advance and act on nothing; while the
// host is offline the controller decides again.
TEST_F(ActionDefsRunTest, WhileTheHostDecidesDueActionsAdvanceWithoutActing) {
  rig_.Doors().SetControllerByte(offsetof(ControllerRecord, decisionMode), 0);
  rig_.Doors().ClearStatusBits(kStatusHostOffline);
  rig_.Set(0, Timed(When(2026, 12, 27, 10, 15, kDaily), CActionDefs::kRelayOn, kRelay));
  rig_.Set(1, OnEvent(7, 8, CActionDefs::kRelayOn, kRelay));
  PassAt(At(2026, 12, 27, 10, 15));
  rig_.Locked([](CActionDefs& defs) { defs.Process(CActionDefs::kKindEvent, kRelay, 7, 8); });
  EXPECT_EQ(RelayState(), 0);
  EXPECT_TRUE(RelayReasons().empty());
  EXPECT_EQ(rig_.DateOf(0), (ActionDateTime{2026, 12, 28, 10, 15}));
  rig_.Doors().SetStatusBits(kStatusHostOffline);
  PassAt(At(2026, 12, 28, 10, 15));
  EXPECT_EQ(RelayState(), 1);
}

TEST_F(ActionDefsRunTest, DoorActionsUseTheOperatorUnlockWithTheActionElement) {
  enum Start { kLocked, kHeld };
  struct Case {
    const char* name;
    u8 action;
    u16 duration;
    Start start;
    bool unlocked;
    u16 operatorSeconds;
  };
  const std::vector<Case> cases = {
      {"arm request", CActionDefs::kArmRequest, 0, kLocked, false, 0},
      {"toggle a locked door", CActionDefs::kToggleUnlock, 0, kLocked, true, 0},
      {"toggle a held door", CActionDefs::kToggleUnlock, 0, kHeld, false, 0},
      {"unlock for the duration", CActionDefs::kTimedUnlock, 30, kLocked, true, 30},
      {"lock", CActionDefs::kLock, 0, kHeld, false, 0},
      {"unlock", CActionDefs::kUnlock, 0, kLocked, true, 0},
      {"action 0", 0, 0, kHeld, true, 0},
      {"action 10", 10, 0, kLocked, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Set(9, Timed(When(2026, 12, 27, 8, 0), c.action, kDoor, c.duration));
    rig_.Locked([&](CActionDefs&) {
      CDoor& door = rig_.Doors().DoorAt(kDoor);
      door.ApplyUnlockCommand(c.start == kHeld, 0, CDoor::kNoFloorGroup, 0);
      door.SetCountdown(CDoor::kSlotOperator, 0);
    });
    rig_.Doors().Forget();
    const bool before = rig_.Doors().DoorAt(kDoor).IsUnlocked();
    rig_.Locked([](CActionDefs& defs) { defs.Execute(9); });
    CDoor& door = rig_.Doors().DoorAt(kDoor);
    EXPECT_EQ(door.IsUnlocked(), c.unlocked);
    EXPECT_EQ(door.IsHeldByOperator(), c.unlocked);
    EXPECT_EQ(door.Countdown(CDoor::kSlotOperator), c.operatorSeconds);
    const std::vector<EventRecord> states = rig_.Doors().DoorStates(kDoor);
    EXPECT_EQ(states.size(), before != c.unlocked ? 1u : 0u);
    for (const EventRecord& state : states) EXPECT_EQ(state.Word1(), CActionDefs::kActionElement);
  }
}

TEST_F(ActionDefsRunTest, RelayActionsSwitchTheRelayWithTheActionReason) {
  struct Case {
    const char* name;
    u8 action;
    u8 before;
    u8 after;
    u32 timeLeft;
  };
  const std::vector<Case> cases = {
      {"toggle an off relay", CActionDefs::kToggleRelay, 0, 1, 0},
      {"toggle an on relay", CActionDefs::kToggleRelay, 1, 0, 0},
      {"on for the duration", CActionDefs::kTimedRelay, 0, 1, 5},
      {"on", CActionDefs::kRelayOn, 0, 1, 0},
      {"off", CActionDefs::kRelayOff, 1, 0, 0},
      {"action 0", 0, 1, 1, 0},
      {"action 10", 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Set(9, Timed(When(2026, 12, 27, 8, 0), c.action, kRelay, 5));
    rig_.Locked([&](CActionDefs&) { Relay(kRelay)->SetState(c.before, CRelay::kReasonHost); });
    rig_.Doors().Forget();
    rig_.Locked([](CActionDefs& defs) { defs.Execute(9); });
    EXPECT_EQ(RelayState(), c.after);
    EXPECT_EQ(RelayTimeLeft(), c.timeLeft);
    const std::vector<u32> reasons = RelayReasons();
    EXPECT_EQ(reasons, c.before != c.after ? std::vector<u32>{CActionDefs::kRelayReason} : std::vector<u32>{});
  }
}

// Key A, key B and the target must all match; the message carries kind and target in its
// index.
TEST_F(ActionDefsRunTest, EventActionsRunOnAnExactKeyAndTargetMatch) {
  rig_.Set(0, OnEvent(0x11111111, 0x22222222, CActionDefs::kRelayOn, kRelay));
  rig_.Set(1, OnEvent(0x11111111, 0x22222222, CActionDefs::kUnlock, kDoor));
  struct Case {
    const char* name;
    u8 target;
    u32 keyA;
    u32 keyB;
    bool relay;
    bool door;
  };
  const std::vector<Case> cases = {
      {"another key A", kRelay, 0x11111112, 0x22222222, false, false},
      {"another key B", kRelay, 0x11111111, 0x22222223, false, false},
      {"another target", 31, 0x11111111, 0x22222222, false, false},
      {"the relay's", kRelay, 0x11111111, 0x22222222, true, false},
      {"the door's", kDoor, 0x11111111, 0x22222222, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Controller().PostControllerMessage(kMsgActionDefs, u16(CActionDefs::kKindEvent << 8 | c.target), c.keyA,
                                            c.keyB);
    rig_.Doors().Io().Harness().AwaitIdle();
    EXPECT_EQ(RelayState(), c.relay);
    EXPECT_EQ(rig_.Doors().DoorAt(kDoor).IsUnlocked(), c.door);
  }
  // A timed pass leaves event actions alone, and an unknown kind is refused.
  rig_.Locked([](CActionDefs&) { Relay(kRelay)->SetState(0, 0); });
  PassAt(At(2000, 1, 1, 0, 0));
  rig_.Locked([](CActionDefs& defs) { defs.Process(3, kRelay, 0x11111111, 0x22222222); });
  EXPECT_EQ(RelayState(), 0);
  EXPECT_TRUE(rig_.Board().HasDebugLine("CActionDefs::Process kind 3 unknown"));
}

TEST_F(ActionDefsRunTest, IndexesPastTheTableAndDoorsPast15AreRefused) {
  rig_.Doors().Forget();
  rig_.Locked([](CActionDefs& defs) {
    EXPECT_FALSE(defs.SetRecord(Timed(When(2026, 12, 27, 8, 0), CActionDefs::kRelayOn, kRelay), 1500, false));
    EXPECT_FALSE(defs.SetRecord(Timed(When(2026, 12, 27, 8, 0), CActionDefs::kRelayOn, kRelay), 0xFFFF, true));
    EXPECT_FALSE(defs.IsDefined(1500));
    defs.CatchUp(1500);
    defs.Execute(1500);
    ActionRecord record;
    std::memset(&record, 0xA5, sizeof record);
    defs.GetRecord(1500, &record);
    EXPECT_EQ(std::vector<u8>(reinterpret_cast<u8*>(&record), reinterpret_cast<u8*>(&record) + sizeof record),
              std::vector<u8>(sizeof record, 0));
    ActionDateTime date{1, 2, 3, 4, 5};
    defs.GetDateTime(1500, &date);
    EXPECT_EQ(date, (ActionDateTime{0, 0, 0, 0, 0}));
  });
  EXPECT_EQ(rig_.ChangesPosted(), 0u);
  for (const char* line : {"CActionDefs::SetRecord index 1500 out of range",
                           "CActionDefs::SetRecord index 65535 out of range",
                           "CActionDefs::IsDefined index 1500 out of range",
                           "CActionDefs::CatchUp index 1500 out of range",
                           "CActionDefs::Execute index 1500 out of range"})
    EXPECT_TRUE(rig_.Board().HasDebugLine(line)) << line;
  // Door 20 is no door: the action is skipped, no door changes.
  rig_.Set(1499, Timed(When(2026, 12, 27, 8, 0), CActionDefs::kUnlock, 20));
  rig_.Locked([](CActionDefs& defs) {
    EXPECT_TRUE(defs.IsDefined(1499));
    EXPECT_EQ(defs.FindFree(), 0);
    defs.Execute(1499);
  });
  for (u16 door = 0; door < CDoor::kDoors; ++door) EXPECT_FALSE(rig_.Doors().DoorAt(door).IsUnlocked()) << door;
}

TEST_F(ActionDefsRunTest, FindFreeAndClear) {
  rig_.SetAll(OnEvent(1, 2, CActionDefs::kRelayOn, kRelay));
  rig_.Locked([](CActionDefs& defs) {
    EXPECT_EQ(defs.FindFree(), CActionDefs::kRecords);
    ASSERT_TRUE(defs.SetRecord(ActionRecord{}, 1234, false));
    EXPECT_EQ(defs.FindFree(), 1234);
    EXPECT_FALSE(defs.IsDefined(1234));
    EXPECT_TRUE(defs.IsDefined(1233));
    defs.SetDefaults(kTableActionDefs);
    EXPECT_EQ(defs.FindFree(), 0);
    EXPECT_FALSE(defs.IsDefined(1499));
  });
}

// The file is the header (31, 28500), the 1,500 records and the sum; a load that does not
// find exactly that leaves the records as they were.
TEST_F(ActionDefsRunTest, ActionDefsDatRoundTripAndTheLoadsThatFail) {
  const ActionRecord first = Timed(When(2030, 5, 6, 7, 8, kWeekly), CActionDefs::kTimedUnlock, 3, 45, 9);
  const ActionRecord last = OnEvent(0xDEADBEEF, 0x01020304, CActionDefs::kToggleRelay, 200);
  rig_.Set(0, first);
  rig_.Set(1499, last);
  {
    CController::WorkLockGuard work(rig_.Controller());
    EXPECT_EQ(rig_.Controller().TableOwner(kTableActionDefs), ActionDefs());
    ASSERT_EQ(rig_.Controller().SaveTableById(kTableActionDefs, 0), CController::TableSave::kWritten);
  }
  const std::string file = rig_.Board().ReadHostFile(kActionsFile);
  ASSERT_EQ(file.size(), kFileBytes);
  EXPECT_EQ(file.substr(0, 8), std::string("\x1F\0\0\0\x54\x6F\0\0", 8));
  EXPECT_EQ(file.substr(8, 19), std::string(reinterpret_cast<const char*>(&first), 19));
  EXPECT_EQ(file.substr(8 + 1499 * 19, 19), std::string(reinterpret_cast<const char*>(&last), 19));

  auto load = [&] {
    bool loaded = false;
    rig_.Locked([&](CActionDefs& defs) { loaded = defs.LoadTable(kTableActionDefs); });
    return loaded;
  };
  rig_.Locked([](CActionDefs& defs) { defs.Clear(); });
  ASSERT_TRUE(load());
  EXPECT_EQ(u32(rig_.Get(0).when), u32(first.when));
  EXPECT_EQ(u32(rig_.Get(0).repetitions), 9u);
  EXPECT_EQ(u32(rig_.Get(1499).keyA), u32(last.keyA));
  EXPECT_EQ(rig_.Get(1499).target, 200);

  auto resummed = [](std::string data) {
    data.resize(data.size() - 4);
    const u32 sum = CChecksumFile::Checksum(data.data(), u32(data.size()));
    for (int i = 0; i < 4; ++i) data += char(sum >> (8 * i));
    return data;
  };
  std::string wrongId = file, wrongLength = file, shortData = file.substr(0, file.size() - 4 - 19);
  wrongId[0] = 30;
  wrongLength[4] = 0x53;
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"wrong id", resummed(wrongId)},
      {"wrong length", resummed(wrongLength)},
      {"a record short", resummed(shortData + "1234")},
      {"a bad sum", wrongId},
  };
  rig_.Set(0, ActionRecord{});
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    rig_.Board().WriteHostFile(kActionsFile, bytes);
    EXPECT_FALSE(load());
    EXPECT_EQ(rig_.Get(0).kind, CActionDefs::kKindFree);
  }
}

// The next run loads the file and catches every record up in one pass: one change posted,
// missed occurrences skipped, nothing run.
TEST_F(ActionDefsRunTest, TheStartUpCatchesUpTheLoadedRecordsOnce) {
  rig_.SetClock(At(2026, 12, 27, 9, 0));
  for (u16 n : {0, 700, 1499}) rig_.Set(n, Timed(When(2000, 1, 1, 8, 0, kDaily), CActionDefs::kRelayOn, kRelay));
  rig_.Doors().Forget();
  {
    CController::WorkLockGuard work(rig_.Controller());
    ASSERT_EQ(rig_.Controller().TableDirty(kTableActionDefs), 1);
    ASSERT_TRUE(rig_.Controller().SaveDirtyTables(0));
  }
  rig_.Doors().Forget();
  rig_.Doors().Io().Rebuild();
  rig_.Doors().Io().Harness().AwaitIdle();
  EXPECT_EQ(rig_.ChangesPosted(), 1u);
  for (u16 n : {0, 700, 1499}) EXPECT_EQ(rig_.DateOf(n), (ActionDateTime{2026, 12, 28, 8, 0})) << n;
  EXPECT_EQ(rig_.DateOf(1), (ActionDateTime{2000, 0, 0, 0, 0}));
  EXPECT_EQ(RelayState(), 0);
}

}  // namespace
