// A card swiped two or three times in a row and the door's multi-swipe actions; the duress
// key, the reader's supervision reports, the door status records and the levels a card
// carries.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "access/AccessCodes.h"
#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Relay.h"
#include "core/ControllerMessage.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "tests/access/DoorRig.h"
#include "tests/access/DoorTesting.h"

namespace {

using doortest::Codes;
using doortest::Reasons;

constexpr u64 kSwiper = 6001;  // swipes in the scripts below
constexpr u64 kOther = 6002;
constexpr u64 kPlain = 6003;  // may not multi-swipe
// The two actions get a relay each, so the relay that moved tells which action ran.
constexpr u16 kDoubleRelay = 40;
constexpr u16 kTripleRelay = 41;
constexpr u32 kSchedule = offsetof(DoorRecord, multiSwipeSchedule);
constexpr u32 kDouble = offsetof(DoorRecord, doubleSwipeAction);
constexpr u32 kTriple = offsetof(DoorRecord, tripleSwipeAction);
constexpr u32 kDoubleDelay = offsetof(DoorRecord, doubleSwipeDelay);
constexpr u32 kTripleDelay = offsetof(DoorRecord, tripleSwipeDelay);

// Byte offset of relay entry k within the door's record. The tests write four bytes there: 0, a
// flag for a single relay, a flag for a group, and the relay's or group's number. {0, 1, 0, 40} is
// relay 40 and {0, 0, 1, 1} is group 1.
u32 EntryOffset(u8 k) { return CDoor::kRelayEntries + CDoor::kRelayEntryBytes * k; }

// Runs on door 0 with three stored cards. Play turns a short script into swipes and seconds, and
// Reset returns the door, its relays and the log to a known start between the rows of a table,
// which share one rig.
class DoorMultiSwipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.EnableRelay(kDoubleRelay);
    rig_.EnableRelay(kTripleRelay);
    rig_.SetDoorBytes(0, EntryOffset(kDoorRelayDoubleSwipe), {0, 1, 0, u8(kDoubleRelay)});
    rig_.SetDoorBytes(0, EntryOffset(kDoorRelayTripleSwipe), {0, 1, 0, u8(kTripleRelay)});
    StoreCard(kSwiper, kCardMultiSwipe);
    StoreCard(kOther, kCardMultiSwipe);
    StoreCard(kPlain, 0);
  }
  CController& Controller() { return rig_.Controller(); }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(Controller());
    run();
  }
  CDoor& Door0() { return rig_.DoorAt(0); }
  // Storing a number again replaces its flags and level, which the tests use to change the swiper
  // between rows. The record starts zeroed, so fields not set here are 0. A failed ASSERT inside
  // the lambda leaves the lambda, not the test.
  void StoreCard(u64 number, u8 flags, u8 level = 0) {
    CardRecord record{};
    record.number = number;
    record.flags = flags;
    record.level = level;
    Locked([&] { ASSERT_EQ(Cards()->Store(record, 0, false, false), 1); });
  }
  // Looks the card up and queues it under one hold of the work lock, so the entry pointer is not
  // used after the lock is released. The result says whether the door took the swipe as a repeated
  // one; if the card is not found it stays false.
  bool Swipe(u64 number, u8 mode = 1) {
    bool counted = false;
    Locked([&] {
      CardEntry* entry = nullptr;
      ASSERT_TRUE(Cards()->Find(u32(number), u32(number >> 32), &entry));
      counted = Door0().QueueCardSwipe(*entry, mode, 0);
    });
    return counted;
  }
  // "S" a counted swipe of the swiper, "s" one not counted, "O" the other card, "X" a card that
  // may not multi-swipe, "+N" N seconds: each swipe's result as T or F.
  std::string Play(const std::string& script) {
    std::string results;
    size_t at = 0;
    while (at < script.size()) {
      // Without a further space, find returns npos, the largest size_t, and min turns that into
      // the end of the script. An empty or unknown token adds no result and no time, so a script
      // may begin with a space, as the part after a "W" does.
      const size_t end = std::min(script.find(' ', at), script.size());
      const std::string token = script.substr(at, end - at);
      at = end + 1;
      if (token == "S" || token == "s" || token == "O" || token == "X") {
        const u64 card = token == "O" ? kOther : token == "X" ? kPlain : kSwiper;
        results += Swipe(card, token == "s" ? 0 : 1) ? 'T' : 'F';
      } else if (token.size() > 1 && token[0] == '+') {
        rig_.Tick(0, u32(std::stoi(token.substr(1))));
      }
    }
    return results;
  }
  u8 RelayState(u16 relay) {
    u8 state = 0;
    Locked([&] { state = Relay(relay)->GetState(); });
    return state;
  }
  void RelaysOff() {
    Locked([&] {
      for (u16 relay : {kDoubleRelay, kTripleRelay}) Relay(relay)->SetState(0, 0);
    });
  }
  // Forget comes last, so the relay events of RelaysOff are not counted for the row. The door is
  // set to decide locally because an earlier row may have left the decision to the host; a row
  // that wants the host must say so after this call.
  void Reset() {
    Locked([&] { Door0().ResetCardProcessing(); });
    RelaysOff();
    rig_.DecideLocally(true);
    rig_.Forget();
  }
  // Waits until the controller is idle, so the events and messages can be read as soon as this
  // returns.
  void Post(u16 code, u16 index, u32 a) {
    Controller().PostControllerMessage(code, index, a, 0);
    rig_.Io().Harness().AwaitIdle();
  }

  DoorRig rig_;
};

// The card-processing watchdog resets a sequence it finds open at two checks in a row; a
// sequence that closed in between and a new one are not that.
TEST_F(DoorMultiSwipeTest, TheWatchdogResetsOnlyASequenceLeftOpen) {
  struct Case {
    const char* name;
    const char* script;  // the watchdog checks at the 5th and the 10th second
    bool open;
  };
  // With checks at 5 s and 10 s, the first row swipes at 4 s and stops at 6 s, after one check. In
  // the second, the swipe at 4 s is seen at 5 s, the two refused swipes at 6 s close that
  // sequence, and the one at 8 s opens another, which the check at 10 s meets for the first time.
  // In the third, the sequence of 4 s is still there at both checks and is reset.
  const Case cases[] = {
      {"one sequence, seen once", "+4 S +2", true},
      {"a new sequence after a refused one", "+4 S +2 X X +2 S +2", true},
      {"a sequence whose window stopped", "+4 S +1 W +5", false},
  };
  rig_.SetDoorBytes(0, kSchedule, {1, 0, 0, 8, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Restarts the watchdog for each row, so that the checks fall at the seconds the scripts count
    // on, whatever time earlier rows used up.
    Locked([&] { Door0().SetCountdown(CDoor::kSlotWatchdog, CDoor::kWatchdogPeriod); });
    // "W": the window's countdown stopped without its end, as nothing but the watchdog closes.
    const std::string script = c.script;
    const size_t stop = script.find('W');
    Play(script.substr(0, stop));
    if (stop != std::string::npos) {
      // The window would otherwise end by itself 3 s after the swipe, before the second check.
      // Setting its countdown to 0 stops it without running its end, so the sequence stays open.
      Locked([&] { Door0().SetCountdown(CDoor::kSlotMultiSwipe, 0); });
      Play(script.substr(stop + 1));
    }
    EXPECT_EQ(Door0().IsMultiSwipeOpen(), c.open);
  }
}

// The double action drives relay 40 on, the triple relay 41 (action 8).
TEST_F(DoorMultiSwipeTest, SwipesInARowRunTheDoubleOrTheTripleAction) {
  struct Case {
    const char* name;
    u8 schedule, doubleAction, tripleAction;
    u8 flags;
    bool pinWait, local;
    const char* script;
    const char* results;
    u8 doubleRelay, tripleRelay;
    bool open;
  };
  // Each counted swipe restarts a window of 3 s: "S +2 S +2 S" reaches the triple although it
  // takes 4 s, and "S S +2" is still open where "S S +3" has run the double. With a triple
  // configured the second swipe has to wait for the window's end; without one it acts at once. A
  // refused card still returns T for its repeated swipes, while no relay moves and the sequence
  // closes.
  const Case cases[] = {
      {"three swipes within the windows run the triple", 1, 8, 8, kCardMultiSwipe, false, true, "S +2 S +2 S", "FTT", 0, 1, false},
      {"two swipes and the window's end run the double", 1, 8, 8, kCardMultiSwipe, false, true, "S S +3", "FT", 1, 0, false},
      {"two swipes, the window still open", 1, 8, 8, kCardMultiSwipe, false, true, "S S +2", "FT", 0, 0, true},
      {"without a triple the second swipe runs the double", 1, 8, 0, kCardMultiSwipe, false, true, "S S", "FT", 1, 0, false},
      {"one swipe and the window's end", 1, 8, 8, kCardMultiSwipe, false, true, "S +3", "F", 0, 0, false},
      {"a swipe after the window ended starts again", 1, 8, 8, kCardMultiSwipe, false, true, "S +3 S", "FF", 0, 0, true},
      {"another card in between", 1, 8, 8, kCardMultiSwipe, false, true, "S O S", "FFF", 0, 0, true},
      {"a card without the multi-swipe flag", 1, 8, 8, 0, false, true, "S S S", "FTT", 0, 0, false},
      {"the multi-swipe schedule not active", 0, 8, 8, kCardMultiSwipe, false, true, "S S S", "FTT", 0, 0, false},
      {"no action configured", 1, 0, 0, kCardMultiSwipe, false, true, "S S S", "FFF", 0, 0, false},
      {"swipes the decision does not count", 1, 8, 8, kCardMultiSwipe, false, true, "s s s", "FFF", 0, 0, false},
      {"a PIN wait blocks the count", 1, 8, 8, kCardMultiSwipe, true, true, "S S S", "FFF", 0, 0, false},
      {"the host decides: no action", 1, 8, 0, kCardMultiSwipe, false, false, "S S", "FT", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreCard(kSwiper, c.flags);
    rig_.SetDoorBytes(0, kSchedule, {c.schedule, 0, 0, c.doubleAction, c.tripleAction});
    // Reset switches back to local decisions, so the row's own setting and its PIN wait have to
    // follow it.
    Reset();
    rig_.DecideLocally(c.local);
    Locked([&] { Door0().SetPinWait(c.pinWait); });
    EXPECT_EQ(Play(c.script), c.results);
    EXPECT_EQ(RelayState(kDoubleRelay), c.doubleRelay);
    EXPECT_EQ(RelayState(kTripleRelay), c.tripleRelay);
    EXPECT_EQ(Door0().IsMultiSwipeOpen(), c.open);
    // The countdown and the open flag must agree: an open sequence has a running window and a
    // closed one has none left behind.
    EXPECT_EQ(Door0().Countdown(CDoor::kSlotMultiSwipe) != 0, c.open);
  }
}

// Each sequence that runs an action ends the card processing; one refused keeps the queue.
TEST_F(DoorMultiSwipeTest, AnActionEndsTheCardProcessingARefusalDoesNot) {
  // No triple action, so the second swipe acts at once and no window has to run out.
  rig_.SetDoorBytes(0, kSchedule, {1, 0, 0, 8, 0});
  Reset();
  EXPECT_EQ(Play("S S"), "FT");
  EXPECT_FALSE(Door0().QueuedSwipe(0).held);
  StoreCard(kSwiper, 0);
  // The same two swipes, now by a card without the multi-swipe flag. They are recognised as a pair
  // but refused, and both queue slots stay held, where the action before had emptied the queue.
  EXPECT_EQ(Play("S S"), "FT");
  EXPECT_TRUE(Door0().QueuedSwipe(0).held);
  EXPECT_TRUE(Door0().QueuedSwipe(1).held);
  EXPECT_EQ(Door0().QueuedSwipe(0).number, kSwiper);
}

// The relay actions drive entry 18 (double) or 19 (triple) directly, with their reasons.
TEST_F(DoorMultiSwipeTest, RelayActionsDriveTheirEntryDirectly) {
  struct Case {
    const char* name;
    u8 value;
    bool triple;
    bool group;
    u8 before;
    u8 after;
    u32 timer;
  };
  // Value 4 toggles, 5 switches on for the delay, 8 switches on and 9 switches off. The timer
  // column is the time left on the relay: 7 for the double's delay, 9 for the triple's and 0 where
  // the relay stays as it was put.
  const Case cases[] = {
      {"toggle, off", 4, false, false, 0, 1, 0},
      {"toggle, on", 4, false, false, 1, 0, 0},
      {"toggle, triple", 4, true, false, 0, 1, 0},
      {"toggle a group", 4, false, true, 0, 1, 0},
      {"for the associated delay", 5, false, false, 0, 1, 7},
      {"for the triple's delay", 5, true, false, 0, 1, 9},
      {"a group for the delay", 5, true, true, 0, 1, 9},
      {"on", 8, false, false, 0, 1, 0},
      {"on, a group", 8, true, true, 0, 1, 0},
      {"off", 9, false, false, 1, 0, 0},
      {"off, triple", 9, true, false, 1, 0, 0},
  };
  // Two 16-bit delays, low byte first: 7 for the double and 9 for the triple. They differ so that
  // the remaining time shows which one was used.
  rig_.SetDoorBytes(0, kDoubleDelay, {7, 0, 9, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u16 relay = c.triple ? kTripleRelay : kDoubleRelay;
    const u8 k = c.triple ? kDoorRelayTripleSwipe : kDoorRelayDoubleSwipe;
    // Group 1 holds every relay, of which only the two enabled ones act.
    rig_.SetDoorBytes(0, EntryOffset(k), {0, u8(c.group ? 0 : 1), u8(c.group ? 1 : 0), u8(c.group ? 1 : relay)});
    // Only the action under test is configured. For a triple the double is 0, so the second swipe
    // cannot act and the relay's change belongs to the third.
    rig_.SetDoorBytes(0, kSchedule, {1, 0, 0, u8(c.triple ? 0 : c.value), u8(c.triple ? c.value : 0)});
    Reset();
    // Has to follow Reset, which switches the relays off. The Forget after it drops the event of
    // this change, so the one reason expected below, 311 or 312, is the action's own.
    Locked([&] { Relay(relay)->SetState(c.before, 0); });
    rig_.Forget();
    EXPECT_EQ(Play(c.triple ? "S S S" : "S S"), c.triple ? "FTT" : "FT");
    EXPECT_EQ(RelayState(relay), c.after);
    const std::vector<u32> reasons = Reasons(rig_.RelayEvents(relay));
    if (c.before != c.after) {
      EXPECT_EQ(reasons, (std::vector<u32>{c.triple ? 312u : 311u}));
    } else {
      EXPECT_TRUE(reasons.empty());
    }
    EXPECT_EQ(rig_.Io().Remaining(MakeObjectHandle(ObjectKind::kRelay, relay), kTimerRelay), c.timer);
    // Puts the single relay back into the entry, so a group does not carry over into a later row.
    rig_.SetDoorBytes(0, EntryOffset(k), {0, 1, 0, u8(relay)});
  }
}

// The lock actions set the operator's hold, recording the multi-swipe element.
TEST_F(DoorMultiSwipeTest, LockActionsSetTheOperatorHold) {
  struct Case {
    const char* name;
    u8 value;
    bool triple;
    bool heldByOperator, heldBySchedule;
    bool local;
    bool heldAfter;
    u16 operatorTime;
    u16 element;
  };
  // Value 2 toggles, 3 unlocks for the delay, 6 locks and 7 unlocks. A toggle looks at the door,
  // not just at the operator: under a schedule's hold it does not add an operator's hold. In the
  // last row the swipes still count, "FT", but the host decides and the door stays as it was.
  const Case cases[] = {
      {"toggle, locked", 2, false, false, false, true, true, 0, 269},
      {"toggle, held by the operator", 2, false, true, false, true, false, 0, 269},
      {"toggle, held by a schedule", 2, true, false, true, true, false, 0, 270},
      {"a temporary unlock", 3, false, false, false, true, true, 7, 269},
      {"a temporary unlock, triple", 3, true, false, false, true, true, 9, 270},
      {"lock", 6, false, true, false, true, false, 0, 269},
      {"unlock", 7, true, false, false, true, true, 0, 270},
      {"unlock while the host decides", 7, false, false, false, false, false, 0, 0},
  };
  rig_.SetDoorBytes(0, kDoubleDelay, {7, 0, 9, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetDoorBytes(0, kSchedule, {1, 0, 0, u8(c.triple ? 0 : c.value), u8(c.triple ? c.value : 0)});
    Reset();
    Locked([&] {
      CDoor& door = Door0();
      door.ApplyUnlockCommand(c.heldByOperator, 0, CDoor::kNoFloorGroup, 0);
      door.SetScheduleUnlock(c.heldBySchedule, CDoor::kNoFloorGroup, 0);
    });
    // Set after the holds are prepared, so that they are made in the same way for each row and the
    // host's setting applies to the swipes alone.
    rig_.DecideLocally(c.local);
    rig_.Forget();
    EXPECT_EQ(Play(c.triple ? "S S S" : "S S"), c.triple ? "FTT" : "FT");
    EXPECT_EQ(Door0().IsHeldByOperator(), c.heldAfter);
    EXPECT_EQ(Door0().Countdown(CDoor::kSlotOperator), c.operatorTime);
    // Element 0 marks the row in which no action runs, so there is no new element to compare.
    if (c.element != 0) {
      EXPECT_EQ(Door0().UnlockElement(), c.element);
    }
    // Back to local decisions first, then both holds are released, so the next row starts from a
    // locked door.
    rig_.DecideLocally(true);
    Locked([&] {
      Door0().ApplyUnlockCommand(0, 0, CDoor::kNoFloorGroup, 0);
      Door0().SetScheduleUnlock(0, CDoor::kNoFloorGroup, 0);
    });
  }
}

// "RelockDoorOnDoubleSwipeAction" and its triple twin end a running access after the action.
TEST_F(DoorMultiSwipeTest, TheRelockOptionEndsTheAccessAfterTheAction) {
  struct Case {
    const char* name;
    bool triple;
    u8 relockDouble, relockTriple;
    bool heldByOperator;
    bool accessAfter, unlockedAfter;
  };
  const Case cases[] = {
      {"double, relocked", false, 1, 0, false, false, false},
      {"double, the triple's option only", false, 0, 1, false, true, true},
      {"triple, relocked", true, 0, 1, false, false, false},
      {"triple, the double's option only", true, 1, 0, false, true, true},
      {"relocked, the operator's hold stays", false, 1, 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five bytes in a row: the schedule, the relock options of the double and the triple, then the
    // two actions. Action 8 moves a relay and leaves the lock alone, so a change of the lock comes
    // from the relock option.
    rig_.SetDoorBytes(0, kSchedule, {1, c.relockDouble, c.relockTriple, u8(c.triple ? 0 : 8), u8(c.triple ? 8 : 0)});
    Reset();
    Locked([&] {
      CDoor& door = Door0();
      door.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {});
      if (c.heldByOperator) door.ApplyUnlockCommand(1, 0, CDoor::kNoFloorGroup, 0);
    });
    ASSERT_TRUE(Door0().IsHeldByAccess());
    rig_.Forget();
    EXPECT_EQ(Play(c.triple ? "S S S" : "S S"), c.triple ? "FTT" : "FT");
    EXPECT_EQ(RelayState(c.triple ? kTripleRelay : kDoubleRelay), 1);
    EXPECT_EQ(Door0().IsHeldByAccess(), c.accessAfter);
    EXPECT_EQ(Door0().IsUnlocked(), c.unlockedAfter);
    // Leaves out the row in which the operator's hold keeps the door unlocked after the access has
    // ended; there the access countdown is not checked.
    if (!c.unlockedAfter || c.accessAfter) {
      EXPECT_EQ(Door0().Countdown(CDoor::kSlotAccess) != 0, c.accessAfter);
    }
    // The relock wrote its record where the door locked; the operator's lock afterwards
    // always writes its own.
    EXPECT_EQ(rig_.DoorStates(0).size(), c.unlockedAfter ? 0u : 1u);
    rig_.Forget();
    Locked([&] {
      Door0().ApplyUnlockCommand(1, 0, CDoor::kNoFloorGroup, 0);
      Door0().ApplyUnlockCommand(0, 0, CDoor::kNoFloorGroup, 0);
      Door0().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
    });
    // The count depends on the state the action left. Under the operator's hold, the unlock
    // changes nothing and the release locks: 1. With the access still running, the operator's hold
    // comes and goes unrecorded and the end of the access locks: 1. From a locked door, the unlock
    // and the lock each write one: 2.
    EXPECT_EQ(rig_.DoorStates(0).size(), c.heldByOperator ? 1u : (c.accessAfter ? 1u : 2u));
  }
}

// Relay actions 18 and 19 by their number: on, off, toggled, or on for the entry's delay.
TEST_F(DoorMultiSwipeTest, TheMultiSwipeRelayActionsByNumber) {
  struct Case {
    u8 k;
    u32 on;
    u32 timed;
    u8 before, after;
    u32 timer;
  };
  // The second value is 0 for off, 1 for on and 2 for toggle; 3 must leave the relay alone. With
  // the third value set, the relay goes on for the entry's delay, 4 for action 18 and 6 for action
  // 19.
  const Case cases[] = {
      {18, 1, 0, 0, 1, 0}, {18, 0, 0, 1, 0, 0}, {19, 2, 0, 0, 1, 0}, {19, 2, 0, 1, 0, 0},
      {18, 1, 1, 0, 1, 4}, {19, 1, 1, 0, 1, 6}, {18, 3, 0, 0, 0, 0},
  };
  rig_.SetDoorBytes(0, kDoubleDelay, {4, 0, 6, 0});
  for (const Case& c : cases) {
    const u16 relay = c.k == kDoorRelayDoubleSwipe ? kDoubleRelay : kTripleRelay;
    SCOPED_TRACE("k " + std::to_string(c.k) + " on " + std::to_string(c.on) + " timed " + std::to_string(c.timed));
    Reset();
    Locked([&] { Relay(relay)->SetState(c.before, 0); });
    // Calls the action directly, without swipes, so neither the card's flag nor the multi-swipe
    // schedule plays a part.
    Locked([&] { Door0().TriggerAction(c.k, c.on, 0, c.timed); });
    EXPECT_EQ(RelayState(relay), c.after);
    EXPECT_EQ(rig_.Io().Remaining(MakeObjectHandle(ObjectKind::kRelay, relay), kTimerRelay), c.timer);
  }
}

// The arm request needs the arming level on the card that swiped: without it the refusal is
// logged and signalled; with it the request goes on, granted under its active schedule.
TEST_F(DoorMultiSwipeTest, TheArmRequestActionNeedsTheArmingLevel) {
  struct Case {
    const char* name;
    u8 level;
    bool refused;
  };
  const Case cases[] = {{"the card has the level", 5, false}, {"the card lacks it", 4, true}};
  constexpr u32 kArmingSchedule = offsetof(DoorRecord, alarmOptions);
  rig_.SetDoorBytes(0, kArmingSchedule, {1, 0, 5});  // always, and level 5
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreCard(kSwiper, kCardMultiSwipe, c.level);
    // Action 1 on the double swipe is the arm request. The card has to be stored before the
    // swipes, as its level, 5 or 4, decides the outcome against the required level 5.
    rig_.SetDoorBytes(0, kSchedule, {1, 0, 0, 1, 0});
    Reset();
    EXPECT_EQ(Play("S S"), "FT");
    EXPECT_EQ(Codes(rig_.DoorEvents(0)), std::vector<u16>{c.refused ? kDoorEventArmDenied : kDoorEventArmGranted});
    // The action's access event comes first, with its link code and message 46.
    std::vector<DoorRig::Signal> signals = {{0, CDoor::kLinkDoubleSwipe, 1}};
    // The refusal signals link 12 and the grant link 11, after the double swipe's own link. The
    // forwarded message is the same in both rows, since it reports the swipe and not the outcome
    // of the request.
    signals.push_back({0, u8(c.refused ? 12 : 11), 1});
    EXPECT_EQ(rig_.Signals(), signals);
    ASSERT_EQ(rig_.Posted(kMsgForwardStatus).size(), 1u);
    EXPECT_EQ(rig_.Posted(kMsgForwardStatus)[0].a, u32(kAccessDoubleSwipeGranted) << 8);
  }
}

// -----------------------------------------------------------------------------------------
// Duress, reader supervision and status records.

TEST_F(DoorMultiSwipeTest, TheDuressKeyReportsAndTriggersTheDuressAction) {
  rig_.EnableRelay(42);
  rig_.SetDoorBytes(3, EntryOffset(kDoorRelayDuress), {0, 1, 0, 42});
  rig_.Forget();
  Post(kMsgKeypadDoorEvent, 3, 0);
  EXPECT_EQ(Codes(rig_.DoorEvents(3)), (std::vector<u16>{kDoorEventDuress}));
  EXPECT_EQ(Reasons(rig_.RelayEvents(42)), (std::vector<u32>{270}));
  const std::vector<ControllerMessage> posted = rig_.Posted(kMsgForwardStatus);
  ASSERT_EQ(posted.size(), 1u);
  // The door's index in a forwarded message is 512 plus its number, so door 3 gives 515.
  EXPECT_EQ(posted[0].index, 512 + 3);
  EXPECT_EQ(posted[0].a, kDoorEventDuress);
}

// Messages 19 to 24 as the reader's supervision posts them, through the controller.
TEST_F(DoorMultiSwipeTest, ReaderReportsLogTheirDoorEvents) {
  struct Case {
    u16 message;
    u32 a;
    std::vector<u16> events;
  };
  // Messages 19 to 21 give their event whatever the value: 19 gives 35 for both 0 and 7. For 22 to
  // 24 the value picks the event, and one without a meaning, such as 2 for message 22, logs
  // nothing. Only the low byte counts: 0x100 acts as 0 and gives 42.
  const Case cases[] = {
      {19, 0, {35}}, {19, 7, {35}}, {20, 0, {34}}, {20, 5, {34}}, {21, 0, {38}}, {21, 1, {38}},
      {22, 0, {42}}, {22, 1, {41}}, {22, 3, {39}}, {22, 2, {}},   {23, 0, {37}}, {23, 1, {36}},
      {23, 2, {}},   {24, 0, {43}}, {24, 1, {45}}, {24, 2, {44}}, {24, 3, {}},   {22, 0x100, {42}},
  };
  for (const Case& c : cases) {
    rig_.Forget();
    Post(c.message, 5, c.a);
    EXPECT_EQ(Codes(rig_.DoorEvents(5)), c.events) << "message " << c.message << " a " << c.a;
    // Unlike the duress key, these reports stay in the log and are not forwarded as a status
    // message.
    EXPECT_TRUE(rig_.Posted(kMsgForwardStatus).empty());
  }
}

// The parameter is put together from the parts asked for: 0x10 for the disable part, plus 0x40 if
// the door is disabled; 0x20 for the floors; 0x02 for the shunt, plus 0x01 if the host set it. All
// three on a disabled, host-shunted door give 0x73. A shunt by schedule leaves 0x02, a state not
// asked for adds no bit, and asking for nothing writes no record.
TEST_F(DoorMultiSwipeTest, AStatusRecordCarriesThePartsAskedFor) {
  struct Case {
    u8 disable, floors, shunt;
    bool disabled;
    u8 shuntedBy;  // 0 none, 1 the host, 2 the shunt schedule
    std::vector<u16> parameters;
  };
  const Case cases[] = {
      {1, 0, 0, false, 0, {0x10}}, {1, 0, 0, true, 0, {0x50}}, {0, 1, 0, false, 0, {0x20}},
      {0, 0, 1, false, 0, {0x02}}, {0, 0, 1, false, 1, {0x03}}, {0, 0, 1, false, 2, {0x02}},
      {1, 1, 1, true, 1, {0x73}},  {1, 0, 0, false, 1, {0x10}}, {0, 0, 0, true, 1, {}},
  };
  for (const Case& c : cases) {
    rig_.SetDoorBytes(6, offsetof(DoorRecord, contactShuntSchedule), {u8(c.shuntedBy == 2 ? 1 : 0)});
    Locked([&] {
      CDoor& door = rig_.DoorAt(6);
      door.SetContactShunt(c.shuntedBy == 1);
      // Makes the door work out its shunt again from the schedule byte written above, so the cause
      // is right before the status is logged. The ASSERT below checks this preparation, not the
      // status record.
      door.RefreshContactShunt();
      door.SetManualDisable(c.disabled);
    });
    ASSERT_EQ(rig_.DoorAt(6).ContactShuntCause(), c.shuntedBy);
    rig_.Forget();
    Locked([&] { rig_.DoorAt(6).LogStatus(c.disable, c.floors, c.shunt); });
    EXPECT_EQ(Codes(rig_.DoorStatus(6)), c.parameters)
        << int(c.disable) << int(c.floors) << int(c.shunt) << c.disabled << int(c.shuntedBy);
  }
}

// -----------------------------------------------------------------------------------------
// The levels a card carries.

TEST_F(DoorMultiSwipeTest, ACardCarriesALevelByValueOrByGroup) {
  struct Case {
    const char* name;
    u8 level;
    std::vector<u8> extended;
    bool isExtended;
    u8 mode, value;
    bool carries;
  };
  // In mode 0 the value is a level. In mode 1 it is 0 for none, 1 for any level but 0, and from 2
  // up a group number. The extended levels count only with the card's extended flag. Groups 100
  // and 255 lie past the last record, and level 250 past the last byte of a group, so they must
  // match nothing instead of reading a neighbour's bytes.
  const Case cases[] = {
      {"mode 0, the level itself", 5, {}, false, 0, 5, true},
      {"mode 0, another level", 5, {}, false, 0, 6, false},
      {"mode 0, an extended level", 5, {9, 6}, true, 0, 6, true},
      {"mode 0, the levels of a card that is not extended", 5, {9, 6}, false, 0, 6, false},
      {"mode 0 with 0: a card's empty extended levels are none", 5, {9}, true, 0, 0, false},
      {"mode 1, value 0: none", 5, {}, false, 1, 0, false},
      {"mode 1, value 1: any level", 5, {}, false, 1, 1, true},
      {"mode 1, value 1: level 0 is none", 0, {}, false, 1, 1, false},
      {"mode 1, a group holding the level", 7, {}, false, 1, 3, true},
      {"mode 1, a group without it", 8, {}, false, 1, 3, false},
      {"mode 1, a group holding an extended level", 8, {1, 7}, true, 1, 3, true},
      {"mode 1, the last group", 7, {}, false, 1, 99, true},
      {"mode 1, group 100 holds nothing", 7, {}, false, 1, 100, false},
      {"mode 1, group 255 holds nothing", 7, {}, false, 1, 255, false},
      {"level 250 is in no group", 250, {}, false, 1, 2, false},
      {"level 249 is in group 2", 249, {}, false, 1, 2, true},
      {"mode 2 matches nothing", 5, {}, false, 2, 5, false},
      {"mode 255 matches nothing", 1, {}, false, 255, 1, false},
  };
  Locked([&] {
    std::span<u8> groups = Controller().HeldTable(kTableAccessLevelsGroups);
    // Checks the table's size before the writes below, which index it by group times record size
    // plus level; on a mismatch the lambda ends without writing.
    ASSERT_EQ(groups.size(), kAccessLevelsGroupRecords * kAccessLevelsGroupBytes);
    // Group 2 holds every level; group 3 levels 7 only; group 99 level 7.
    for (u32 level = 0; level < kAccessLevelsGroupBytes; ++level) groups[2 * kAccessLevelsGroupBytes + level] = 1;
    groups[3 * kAccessLevelsGroupBytes + 7] = 1;
    groups[99 * kAccessLevelsGroupBytes + 7] = 1;
  });
  for (const Case& c : cases) {
    // Zeroed, so the extended levels a row does not list are 0. That is what the row with mode 0
    // and value 0 tests: {9} leaves zeros behind it, and they must not match level 0.
    CardRecord card{};
    card.level = c.level;
    card.flags = c.isExtended ? kCardExtended : 0;
    for (size_t n = 0; n < c.extended.size(); ++n) card.levels[n] = c.extended[n];
    bool carries = false;
    Locked([&] { carries = rig_.DoorAt(0).CardHasLevel(card, c.mode, c.value); });
    EXPECT_EQ(carries, c.carries) << c.name;
  }
}

}  // namespace
