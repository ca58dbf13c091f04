// The timer service driven pass by pass: its lists, the filing rules, the records handed
// back, and the minute clock on the test board's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/DelayTimerList.h"
#include "core/MinuteClock.h"
#include "core/ObjectHandle.h"
#include "core/TimerManager.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/TestBoard.h"

namespace {

// A tick so long that "Tim" never wakes the lists during a test: the passes are the test's.
constexpr u32 kNoTickPeriod = 0xFFFFFFF0;
// The same value as the handle of input 5 in the routing test at the end, whose debug line prints
// it as 0x04000005.
constexpr u32 kKey = 0x04000005;

// Keeps expiries by value: the callback is handed a pointer to the record, and the checks read it
// after the pass is over. The context pointer is the Expiries object itself, so it has to outlive
// the service it is given to.
struct Expiries {
  std::vector<TimerRecord> records;
  static void Callback(void* context, const TimerRecord* record) {
    static_cast<Expiries*>(context)->records.push_back(*record);
  }
};

class CoreTimerService : public ::testing::Test {
 protected:
  // The sub value 9 and the parameter 1234 are fillers that no test using this helper looks at. A
  // refused timer shows as false.
  bool Add(u32 count, u32 mode, u8 type = kTimerInputShunt, u32 key = kKey) {
    TimerRecord record{key, type, 9, 1234, count, mode};
    return timers_.AddTimer(&record);
  }
  // Runs one pass; the number of expiries it handed back.
  size_t Pass() {
    // Expiries pile up over a whole test, so a pass is judged by how much the vector grew, not by
    // its size.
    const size_t before = expiries_.records.size();
    timers_.RunPass();
    return expiries_.records.size() - before;
  }
  // Counts the whole list that serves the type, not the timers of that type alone. List gives null
  // for kTimerRelay until the second list is made, so that type must not be passed here before
  // then.
  size_t Filed(u8 type = kTimerInputShunt) { return timers_.List(type)->TimerCount(); }

  // Declared before timers_ because the service calls back with its address: members are destroyed
  // in reverse order, so the service goes first.
  Expiries expiries_;
  // Two ticks make one unit of count, so a count of 1 takes two passes and a count of 3 takes six.
  CTimerManager timers_{&expiries_, &Expiries::Callback, kNoTickPeriod, 2};
};

// One step of a timer's story: file it, pass (and how many expiries that pass gives),
// cancel it, or look at what is left.
struct Step {
  enum Op { kAdd, kPass, kCancel, kRemaining, kFiled } op;
  u32 a = 0;  // add: count; pass: expiries; remaining: seconds; filed: timers
  u32 b = 0;  // add: mode
};

struct ListCase {
  const char* name;
  std::vector<Step> steps;
};

// Plays each story against the same service. A count of 2 becomes 4 ticks; the passes bring them
// to 3, 2, 1 and 0, and the expiry comes with the pass that reaches 0. Remaining seconds are the
// ticks halved and rounded down, hence 2, 1, 1, 0 in the last case: a running timer already reads
// 0 during its last half second.
TEST_F(CoreTimerService, ListPassesTable) {
  using S = Step;
  // The modes differ in what follows the expiry: a one-shot timer leaves the list, a periodic one
  // starts over with its full count, and mode 3 stays filed at 0 without expiring again. Mode 7
  // gets the treatment of mode 3. In the refiling case the second filing finds 2 ticks left and
  // puts back 4, so the expiry comes on the fourth pass after it, and the list still holds one
  // timer because the new filing replaces the old.
  const ListCase cases[] = {
      {"one-shot count 1 expires on the 2nd pass and goes",
       {{S::kAdd, 1, kTimerOneShot}, {S::kPass, 0}, {S::kPass, 1}, {S::kFiled, 0}, {S::kPass, 0}}},
      {"periodic count 1 expires every 2nd pass",
       {{S::kAdd, 1, kTimerPeriodic}, {S::kPass, 0}, {S::kPass, 1}, {S::kPass, 0}, {S::kPass, 1}, {S::kFiled, 1}}},
      {"periodic count 2 expires every 4th pass",
       {{S::kAdd, 2, kTimerPeriodic}, {S::kPass, 0}, {S::kPass, 0}, {S::kPass, 0}, {S::kPass, 1}, {S::kPass, 0}}},
      {"mode 3 expires once and stays at 0 until filed again",
       {{S::kAdd, 1, kTimerKept},
        {S::kPass, 0},
        {S::kPass, 1},
        {S::kPass, 0},
        {S::kPass, 0},
        {S::kRemaining, 0},
        {S::kFiled, 1},
        {S::kAdd, 1, kTimerKept},
        {S::kRemaining, 1},
        {S::kPass, 0},
        {S::kPass, 1}}},
      {"filing a running timer again restarts it; it expires once",
       {{S::kAdd, 2, kTimerOneShot},
        {S::kPass, 0},
        {S::kPass, 0},
        {S::kAdd, 2, kTimerOneShot},
        {S::kFiled, 1},
        {S::kPass, 0},
        {S::kPass, 0},
        {S::kPass, 0},
        {S::kPass, 1},
        {S::kPass, 0}}},
      {"cancel removes", {{S::kAdd, 1, kTimerPeriodic}, {S::kPass, 0}, {S::kCancel}, {S::kFiled, 0}, {S::kPass, 0}}},
      {"a foreign mode behaves as mode 3",
       {{S::kAdd, 1, 7}, {S::kPass, 0}, {S::kPass, 1}, {S::kPass, 0}, {S::kFiled, 1}, {S::kRemaining, 0}}},
      {"remaining seconds round half-second ticks down",
       {{S::kAdd, 2, kTimerOneShot},
        {S::kRemaining, 2},
        {S::kPass, 0},
        {S::kRemaining, 1},
        {S::kPass, 0},
        {S::kRemaining, 1},
        {S::kPass, 0},
        {S::kRemaining, 0},
        {S::kPass, 1}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Periodic and kept stories end with a timer still filed under this key. Cancelling it gives
    // the next story an empty list; for the first story there is nothing to cancel.
    timers_.CancelTimer(kKey, kTimerInputShunt);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      switch (step.op) {
        case S::kAdd: EXPECT_TRUE(Add(step.a, step.b)); break;
        // The pass is run even where no expiry is expected, since passes are what moves time on in
        // these stories.
        case S::kPass: EXPECT_EQ(Pass(), step.a); break;
        case S::kCancel: timers_.CancelTimer(kKey, kTimerInputShunt); break;
        case S::kRemaining: EXPECT_EQ(timers_.GetRemaining(kKey, kTimerInputShunt), step.a); break;
        case S::kFiled: EXPECT_EQ(Filed(), step.a); break;
      }
    }
  }
}

// The accepted types run from 2 to 13, so the cases sit on both sides of each end. Key 0 and count
// 0 are refused even with a valid type.
TEST_F(CoreTimerService, AddTimerRefusals) {
  struct Case {
    const char* name;
    u32 key;
    u8 type;
    u32 count;
    bool accepted;
  };
  const Case cases[] = {
      {"key 0", 0, kTimerInputShunt, 1, false},  {"count 0", kKey, kTimerInputShunt, 0, false},
      {"type 0", kKey, 0, 1, false},             {"type 1", kKey, 1, 1, false},
      {"type 14", kKey, 14, 1, false},           {"type 255", kKey, 255, 1, false},
      {"type 13", kKey, kTimerUnrouted, 1, true}, {"type 2", kKey, kTimerIpLink, 1, true},
      {"type 12", kKey, kTimerOutput, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimerRecord record{c.key, c.type, 0, 0, c.count, kTimerOneShot};
    EXPECT_EQ(timers_.AddTimer(&record), c.accepted);
  }
  EXPECT_FALSE(timers_.AddTimer(nullptr));
  // The three accepted records have the same key and still count as three, because the type is
  // part of a timer's identity. The refused ones left nothing in this list.
  EXPECT_EQ(Filed(kTimerUnrouted), 3u);  // types 2, 12 and 13 share list 1
}

// Until the second list is made a relay timer has nowhere to go and is refused; it does not fall
// back to the first list.
TEST_F(CoreTimerService, RelaysHaveTheSecondListOnceItExists) {
  EXPECT_EQ(timers_.List(kTimerRelay), nullptr);
  EXPECT_FALSE(Add(1, kTimerOneShot, kTimerRelay));
  EXPECT_TRUE(timers_.CreateSecondList(kTimerInputShunt));  // any other type: nothing to make
  EXPECT_EQ(timers_.List(kTimerRelay), nullptr);
  ASSERT_TRUE(timers_.CreateSecondList(kTimerRelay));
  CDelayTimerList* second = timers_.List(kTimerRelay);
  ASSERT_NE(second, nullptr);
  // Asking again succeeds and keeps the list that is there. A new list in its place would lose the
  // timers already filed.
  EXPECT_TRUE(timers_.CreateSecondList(kTimerRelay));
  EXPECT_EQ(timers_.List(kTimerRelay), second);
  EXPECT_TRUE(Add(1, kTimerOneShot, kTimerRelay));
  EXPECT_EQ(second->TimerCount(), 1u);
  EXPECT_EQ(Filed(kTimerInputShunt), 0u);
  // The first of the two passes that a count of 1 needs; its expiry is due on the next one.
  Pass();
  EXPECT_EQ(Pass(), 1u);  // the second list is passed too
  EXPECT_EQ(expiries_.records.back().type, kTimerRelay);
}

TEST_F(CoreTimerService, TheCallersRecordIsKeptAndTheReturnedOneHasCountZero) {
  TimerRecord record{kKey, kTimerDoorCountdowns, 0xA5, 0xDEADBEEF, 3, kTimerPeriodic};
  ASSERT_TRUE(timers_.AddTimer(&record));
  EXPECT_EQ(u32(record.count), 3u);  // the service multiplied its own copy
  EXPECT_EQ(timers_.GetRemaining(kKey, kTimerDoorCountdowns), 3u);
  // Count 3 at two ticks each is 6 passes, so exactly one expiry of the periodic timer is due.
  for (int i = 0; i < 6; ++i) Pass();
  ASSERT_EQ(expiries_.records.size(), 1u);
  const TimerRecord& back = expiries_.records[0];
  EXPECT_EQ(u32(back.key), kKey);
  EXPECT_EQ(back.type, kTimerDoorCountdowns);
  EXPECT_EQ(back.sub, 0xA5);
  EXPECT_EQ(u32(back.parameter), 0xDEADBEEFu);
  // The count handed back is the run-down one, although the periodic timer has already been
  // reloaded. An owner that needs the original count cannot read it from this record.
  EXPECT_EQ(u32(back.count), 0u);
  EXPECT_EQ(u32(back.mode), u32(kTimerPeriodic));
}

TEST_F(CoreTimerService, TimersAreKeyedByKeyAndType) {
  ASSERT_TRUE(Add(1, kTimerOneShot, kTimerDoorCardWait, kKey));
  ASSERT_TRUE(Add(2, kTimerOneShot, kTimerDoorCountdowns, kKey));
  ASSERT_TRUE(Add(3, kTimerOneShot, kTimerDoorCardWait, kKey + 1));
  EXPECT_EQ(Filed(), 3u);
  timers_.CancelTimer(kKey, kTimerDoorCardWait);
  // A timer that is not filed also reads 0, so 0 alone does not tell a missing timer from a kept
  // one that has expired.
  EXPECT_EQ(timers_.GetRemaining(kKey, kTimerDoorCardWait), 0u);
  EXPECT_EQ(timers_.GetRemaining(kKey, kTimerDoorCountdowns), 2u);
  EXPECT_EQ(timers_.GetRemaining(kKey + 1, kTimerDoorCardWait), 3u);
  timers_.CancelTimer(kKey, kTimerRelay);  // no list, no timer: nothing happens
}

// Doubling 0x80000001 gives 0x100000002, which would wrap to 2 in 32 bits and expire on the second
// pass. The ticks stop at 0xFFFFFFFF instead, and halved that is the 0x7FFFFFFF expected below.
TEST_F(CoreTimerService, AHugeCountWaitsRatherThanWrapping) {
  ASSERT_TRUE(Add(0x80000001, kTimerOneShot));
  EXPECT_EQ(timers_.GetRemaining(kKey, kTimerInputShunt), 0x7FFFFFFFu);
  EXPECT_EQ(Pass(), 0u);
}

// With 0 ticks per unit any count would come to 0 ticks, so the filing is refused like a count of
// 0. The two getters must still answer: no time remaining, and a tick of 1.
TEST(CoreTimerManager, NoTicksPerUnitRefusesEveryCount) {
  Expiries expiries;
  CTimerManager timers(&expiries, &Expiries::Callback, kNoTickPeriod, 0);
  TimerRecord record{kKey, kTimerInputShunt, 0, 0, 5, kTimerOneShot};
  EXPECT_FALSE(timers.AddTimer(&record));
  EXPECT_EQ(timers.GetRemaining(kKey, kTimerInputShunt), 0u);
  EXPECT_EQ(timers.TickMs(), 1u);
}

// A pass held up in an expiry (a loaded board): the ticks that come meanwhile are each one
// more pass, not one wake for them all.
TEST(CoreDelayTimerList, TicksThatComeDuringAPassAreEachAPass) {
  TestBoard board;
  // Both threads share this under its mutex. It is declared before the list, so it outlives the
  // list that calls back into it.
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<u32> keys;
    static void Callback(void* context, const TimerRecord* record) {
      auto* self = static_cast<Held*>(context);
      std::unique_lock lock(self->mutex);
      self->keys.push_back(record->key);
      self->changed.notify_all();
      // The wait lets go of the mutex, so the test can go on while the pass stands still here.
      // Once released is true it stays true, and the second expiry passes straight through.
      self->changed.wait(lock, [self] { return self->released; });
    }
  } held;
  // The list is used without the service, so the counts below are plain ticks: key 1 expires on
  // the first pass and key 2 on the fourth.
  CDelayTimerList list(&held, &Held::Callback);
  ASSERT_TRUE(list.AddTimer(TimerRecord{1, kTimerInputShunt, 0, 0, 1, kTimerOneShot}));
  ASSERT_TRUE(list.AddTimer(TimerRecord{2, kTimerInputShunt, 0, 0, 4, kTimerOneShot}));
  // Declared after the list and so unlocked before the list is destroyed; a callback waiting for
  // the mutex can then finish.
  std::unique_lock lock(held.mutex);
  list.Wake();
  ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !held.keys.empty(); }));
  // The held pass has used one of key 2's four ticks. These three wakes must become three passes
  // to use up the rest; merged into one pass they would leave it unexpired and the wait below
  // would time out.
  for (int tick = 0; tick < 3; ++tick) list.Wake();
  held.released = true;
  held.changed.notify_all();
  EXPECT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(20), [&] { return held.keys.size() == 2; }));
  EXPECT_EQ(held.keys, (std::vector<u32>{1, 2}));
}

// ---------------------------------------------------------------------------------------
// The minute clock on the test board's clock

std::vector<u32> g_kinds;
// The clock's callback is a plain function without a context, so what it reports has to go to a
// global. Tests clear it just before the pass they look at.
void RecordKind(u32 kind) { g_kinds.push_back(kind); }

platform::SystemTime At(u16 year, u16 month, u16 day, u16 hour, u16 minute) {
  // Ten seconds into the minute, so that a test's own run time never crosses it.
  return platform::SystemTime{year, month, 0, day, hour, minute, 10, 0};
}

struct ClockCase {
  const char* name;
  platform::SystemTime from, to;
  u16 back[2], forward[2];  // month, day
  // The exact order of the calls. In the table 0 comes with each new minute, 2 at minute 47, 1 at
  // minute 47 of a reporting hour, 3 at midnight, and 5 or 6 ahead of the 0 when the clock is put
  // back or forward.
  std::vector<u32> kinds;
  // Read from the board after the pass, because a switch sets the clock itself: 02:00 becomes
  // 01:00 or 03:00.
  u16 hourAfter, minuteAfter;
};

// The order matters: the clock is created at the from time, which becomes its last minute, and the
// single pass then compares that with the to time. Without a change of minute nothing is reported
// and no switch happens, even at 02:00 on a switch date.
TEST(CoreMinuteClock, PassesTable) {
  const ClockCase cases[] = {
      {"a new minute at 47", At(2024, 5, 6, 12, 46), At(2024, 5, 6, 12, 47), {}, {}, {0, 2}, 12, 47},
      {"minute 47 of a reporting hour", At(2024, 5, 6, 13, 46), At(2024, 5, 6, 13, 47), {}, {}, {0, 2, 1}, 13, 47},
      {"hours 5 and 19 report too", At(2024, 5, 6, 19, 46), At(2024, 5, 6, 19, 47), {}, {}, {0, 2, 1}, 19, 47},
      {"a plain new minute", At(2024, 5, 6, 12, 10), At(2024, 5, 6, 12, 11), {}, {}, {0}, 12, 11},
      {"midnight", At(2024, 5, 6, 23, 59), At(2024, 5, 7, 0, 0), {}, {}, {0, 3}, 0, 0},
      {"a new year", At(2024, 12, 31, 23, 59), At(2025, 1, 1, 0, 0), {}, {}, {0, 3}, 0, 0},
      {"the same minute again", At(2024, 5, 6, 12, 47), At(2024, 5, 6, 12, 47), {}, {}, {}, 12, 47},
      {"clock back on its date", At(2024, 10, 27, 1, 59), At(2024, 10, 27, 2, 0), {10, 27}, {}, {5, 0}, 1, 0},
      {"clock forward on its date", At(2024, 3, 31, 1, 59), At(2024, 3, 31, 2, 0), {}, {3, 31}, {6, 0}, 3, 0},
      {"forward wins when both dates are today", At(2024, 3, 31, 1, 59), At(2024, 3, 31, 2, 0), {3, 31}, {3, 31},
       {6, 0}, 3, 0},
      {"a switch date of another day", At(2024, 10, 27, 1, 59), At(2024, 10, 27, 2, 0), {10, 28}, {}, {0}, 2, 0},
      {"month 0 stays disabled", At(2024, 10, 27, 1, 59), At(2024, 10, 27, 2, 0), {0, 27}, {}, {0}, 2, 0},
      {"day 0 stays disabled", At(2024, 10, 27, 1, 59), At(2024, 10, 27, 2, 0), {}, {10, 0}, {0}, 2, 0},
      {"02:00 reached without a minute change", At(2024, 10, 27, 2, 0), At(2024, 10, 27, 2, 0), {10, 27}, {}, {}, 2,
       0},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so that a time set by one case, or by its switch, does not reach
    // the next.
    TestBoard board;
    ASSERT_TRUE(platform::SetLocalTime(c.from));
    CMinuteClock clock(&RecordKind);
    clock.SetDstDates(c.back[0], c.back[1], c.forward[0], c.forward[1]);
    g_kinds.clear();
    ASSERT_TRUE(platform::SetLocalTime(c.to));
    clock.RunPass();
    EXPECT_EQ(g_kinds, c.kinds);
    const platform::SystemTime now = platform::LocalTime();
    EXPECT_EQ(now.hour, c.hourAfter);
    EXPECT_EQ(now.minute, c.minuteAfter);
  }
}

// After the switch 02:00 comes a second time on the same date. A second switch then would send the
// clock round the same hour for ever, so the date must count as used.
TEST(CoreMinuteClock, AClockBackDateSwitchesOnceAndTheHourComesAgain) {
  TestBoard board;
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 1, 59)));
  CMinuteClock clock(&RecordKind);
  clock.SetDstDates(10, 27, 0, 0);
  g_kinds.clear();
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 2, 0)));
  clock.RunPass();
  EXPECT_EQ(g_kinds, (std::vector<u32>{5, 0}));
  // The last pass is 01:00: the minutes to 02:00 are new ones again.
  g_kinds.clear();
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 1, 1)));
  clock.RunPass();
  EXPECT_EQ(g_kinds, (std::vector<u32>{0}));
  // Brings the clock's last minute up to 01:59. The report this pass gives is of no interest and
  // is cleared before the one that matters.
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 1, 59)));
  clock.RunPass();
  g_kinds.clear();
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 2, 0)));
  clock.RunPass();
  EXPECT_EQ(g_kinds, (std::vector<u32>{0}));
  EXPECT_EQ(platform::LocalTime().hour, 2);
}

TEST(CoreMinuteClock, NewDatesReplaceTheOldOnes) {
  TestBoard board;
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 1, 59)));
  CMinuteClock clock(&RecordKind);
  clock.SetDstDates(10, 27, 3, 31);
  // Both dates are replaced together. Had 27 October survived this call, the pass below would give
  // 5 and 0 and put the clock back.
  clock.SetDstDates(0, 0, 3, 31);  // the clock-back date cleared
  g_kinds.clear();
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 10, 27, 2, 0)));
  clock.RunPass();
  EXPECT_EQ(g_kinds, (std::vector<u32>{0}));
  EXPECT_FALSE(clock.IsStopping());
}

TEST(CoreMinuteClock, TheServicePassesItsDatesAndPassesToTheClock) {
  TestBoard board;
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 3, 31, 1, 59)));
  Expiries expiries;
  CTimerManager timers(&expiries, &Expiries::Callback, kNoTickPeriod, 2);
  timers.SetDstDates(0, 0, 3, 31);  // no clock yet: nothing to keep them
  ASSERT_TRUE(timers.StartClock(&RecordKind));
  CMinuteClock* clock = timers.Clock();
  // Starting again succeeds and leaves the first clock in place, along with any dates it holds.
  ASSERT_TRUE(timers.StartClock(&RecordKind));
  EXPECT_EQ(timers.Clock(), clock);
  // Given again because the call before StartClock had no effect. The 6 and 0 below come from this
  // call, and they show that a pass of the service is also a pass of its clock.
  timers.SetDstDates(0, 0, 3, 31);
  g_kinds.clear();
  ASSERT_TRUE(platform::SetLocalTime(At(2024, 3, 31, 2, 0)));
  timers.RunPass();
  EXPECT_EQ(g_kinds, (std::vector<u32>{6, 0}));
  EXPECT_EQ(platform::LocalTime().hour, 3);
}

// ---------------------------------------------------------------------------------------
// Expiries reach their owners by handle; one whose owner is gone finds nothing.

TEST(CoreTimerRouting, AnExpiryWhoseOwnerIsGoneIsDropped) {
  // Borrowed from the controller under test, to file timers behind its back; the test does not
  // delete it.
  CTimerManager* real = nullptr;
  ControllerHarness harness(FakeOptions{.devices = false}, true, [&](ControllerParts& parts) {
    // The controller's own context and callback go to the real service unchanged, so an expiry
    // takes the controller's real dispatch path.
    parts.timerManager = [&](void* context, TimerExpiryCallback callback, u32 period, u32 ticks) {
      real = new CTimerManager(context, callback, period, ticks);
      return static_cast<ITimerManager*>(real);
    };
  });
  ASSERT_NE(real, nullptr);
  // The controller has filed a timer for itself at start-up, under index 0 of its kind. The last
  // check relies on it.
  EXPECT_GT(real->GetRemaining(MakeObjectHandle(ObjectKind::kController, 0), kTimerController), 0u);
  // Input 5 was never made (or was deleted with its timer still filed).
  TimerRecord record{MakeObjectHandle(ObjectKind::kInput, 5), kTimerInputShunt, 0, 0, 1, kTimerOneShot};
  ASSERT_TRUE(real->AddTimer(&record));
  // The passes run on the service's own tick here, so the line is waited for.
  EXPECT_TRUE(AwaitDebugLine(harness.Board(), "CController::DispatchTimerEvents type 4 key 0x04000005 dropped"));
  // The controller's own second timer keeps reaching it.
  harness.Recorder().Clear();
  // The recorder was cleared first, so a call from before the dropped expiry cannot satisfy this.
  // It shows that dispatching goes on after a drop.
  EXPECT_TRUE(harness.Recorder().AwaitCall("watchdog ReportAlive 1"));
}

}  // namespace
