// Evaluation of the schedules, the look-ahead, and the hand-over of their changes to the
// users, on the test board's clock with the controller's fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"

namespace {

using Calls = std::vector<std::string>;

// Bit 0 is Sunday, bits 1 to 5 are Monday to Friday and bit 6 is Saturday.
constexpr u8 kEveryDay = 0x7F;
constexpr u8 kWeekdays = 0x3E;  // Monday to Friday
constexpr u8 kSunday = 0x01;

// The minute of the day, the unit in which EvaluateSchedule takes its time: 17:00 becomes 17 * 60
// + 0 = 1020.
u32 At(u32 hour, u32 minute) { return hour * 60 + minute; }

// Left at its default of 0, holidayTypes matches no holiday, so the interval then applies on
// working days only.
ScheduleInterval Interval(u8 startHour, u8 startMinute, u8 endHour, u8 endMinute, u8 days, u8 holidayTypes = 0) {
  return ScheduleInterval{startHour, startMinute, endHour, endMinute, days, holidayTypes};
}

// Nineteen empty intervals, then entry.
std::vector<ScheduleInterval> LastOfTwenty(const ScheduleInterval& entry) {
  // The entry lands at index kIntervals - 1, where a scan that stops one short would miss it.
  std::vector<ScheduleInterval> intervals(ScheduleRecord::kIntervals - 1);
  intervals.push_back(entry);
  return intervals;
}

// The test holds the work lock throughout, so the controller thread handles nothing that the
// test posts: what was posted is taken from the rings and looked at.
class ScheduleTest : public ::testing::Test {
 public:
  // The lock comes first, so that the controller thread cannot take a message in between. The
  // closing Posted() drops whatever the set-up has posted, and the test starts with empty rings.
  ScheduleTest() : controller_(harness_.Controller()) {
    controller_.LockWork();
    SetHolidays({});
    SetTime(2024, 5, 1);  // a Wednesday
    Posted();
  }
  // The body runs before the members are destroyed, so the lock is released while the harness
  // still exists. A test that gives up the lock itself must take it again before it ends.
  ~ScheduleTest() override { controller_.UnlockWork(); }

  // The board's clock and the controller's day state at that moment.
  void SetTime(u16 year, u16 month, u16 day, u16 hour = 12, u16 minute = 0, u16 second = 5) {
    ASSERT_TRUE(platform::SetLocalTime(platform::SystemTime{year, month, 0, day, hour, minute, second, 0}));
    // The evaluation works from the controller's day state, not from the clock directly, so both
    // parts are refreshed after the clock is set. Tests that change the holidays call SetHolidays
    // first, so that the state is taken from the new records.
    controller_.UpdateTimeOfDay();
    controller_.UpdateHolidayState();
  }
  void SetHolidays(const std::vector<HolidayRecord>& records) { SetHolidayRecords(controller_, records); }
  ScheduleRecord& Schedule(u32 n) { return ScheduleAt(controller_, n); }
  void SetIntervals(u32 n, const std::vector<ScheduleInterval>& intervals) {
    // The whole record is reset, with active, changed and instant, so a test sets these after this
    // call and not before it. The list may hold at most kIntervals entries.
    Schedule(n) = ScheduleRecord{};
    for (size_t i = 0; i < intervals.size(); ++i) Schedule(n).intervals[i] = intervals[i];
  }
  // The messages posted since the last call, in order.
  std::vector<ControllerMessage> Posted() {
    std::vector<ControllerMessage> taken;
    // Taking a message removes it, so a second call straight after the first returns an empty
    // list.
    ControllerMessage message;
    while (controller_.GetControllerMessage(&message)) taken.push_back(message);
    return taken;
  }
  // Empties the rings just as Posted() does; a test that needs the a and b of a message has to
  // call Posted() instead.
  std::vector<u16> PostedCodes() {
    std::vector<u16> codes;
    for (const ControllerMessage& m : Posted()) codes.push_back(m.code);
    return codes;
  }
  // Mode and host state together decide whether a schedule change drives doors and relays here.
  // The status bit is also cleared explicitly, because an earlier case may have left it set.
  void SetDecision(u8 mode, bool hostOffline) {
    ChangeRecord([mode](ControllerRecord& record) { record.decisionMode = mode; });
    if (hostOffline) {
      controller_.SetStatusBits(kStatusHostOffline);
    } else {
      controller_.ClearStatusBits(kStatusHostOffline);
    }
  }
  void SetStatusSchedules(u8 acFailure, u8 tamper) {
    ChangeRecord([acFailure, tamper](ControllerRecord& record) {
      record.acFailureSchedule = acFailure;
      record.tamperSchedule = tamper;
    });
  }
  // The settings record changed by change, its table message dropped.
  template <typename Change>
  void ChangeRecord(Change change) {
    // The change works on a copy that is stored whole, so the fields it does not touch keep their
    // values. The Posted() at the end drops everything waiting, not just the table message, so
    // this belongs before the step whose messages are checked.
    ControllerRecord record = controller_.GetControllerRecord();
    change(record);
    controller_.SetControllerRecord(record, false);
    Posted();
  }

  // Declared before controller_, because the reference is bound to the harness's controller during
  // construction.
  ControllerHarness harness_;
  CController& controller_;
};

// The calls ApplyScheduleChanges makes for one changed schedule, in order, without those of
// OnScheduleOutputs.
Calls UsersOf(u32 n, bool active, bool instant, bool local) {
  // The areas get 1 for an active schedule and also for one whose zero-length interval was
  // reached, while the inputs get the active state alone. For schedule 7 with active false and
  // instant true, the list starts with "access ResetAreasBySchedule 7 1" and goes on with "input 0
  // OnScheduleChanged 7 0".
  Calls calls{"access ResetAreasBySchedule " + std::to_string(n) + (active || instant ? " 1" : " 0")};
  auto each = [&calls](u32 count, const std::string& object, const std::string& call) {
    for (u32 i = 0; i < count; ++i) calls.push_back(object + " " + std::to_string(i) + " " + call);
  };
  const std::string number = std::to_string(n);
  each(CController::kInputs, "input", "OnScheduleChanged " + number + (active ? " 1" : " 0"));
  each(CController::kDoors, "door", "RefreshContactShunt");
  // When the host decides, the list ends here: areas, inputs and contact shunts still hear of the
  // change, but no door is unlocked and no relay is told.
  if (!local) return calls;
  each(CController::kDoors, "door", "UpdateScheduleUnlock " + number + (instant ? " 1" : " 0"));
  each(CController::kRelays, "relay", "OnScheduleChange " + number + (active ? " 1" : " 0"));
  // The relays are gone through twice: first each one is told of the change, and only after the
  // inputs' door shunts is each evaluated again.
  each(CController::kInputs, "input", "RefreshDoorShunt");
  each(CController::kRelays, "relay", "Reevaluate");
  return calls;
}

// ---------------------------------------------------------------------------------------
// Evaluation at a minute

struct EvaluationCase {
  const char* name;
  std::vector<ScheduleInterval> intervals;
  // The year is counted from 2000, so {24, 5, 1, ...} is the day that SetTime(2024, 5, 1) sets.
  std::vector<HolidayRecord> holidays;  // on 2024-05-01, a Wednesday
  u32 minute;
  // A change is expected when the new active state differs from this one, or when a zero-length
  // interval is reached, even if the active state stays as it was.
  u8 activeBefore;
  bool changed;  // also the result
  u8 active;
  u8 instant;
};

TEST_F(ScheduleTest, ScheduleEvaluationTable) {
  // The start minute belongs to an interval and the end minute does not: 08:00 to 17:00 covers the
  // minutes 480 to 1019, so 16:59 is inside and 17:00 is out.
  const std::vector<ScheduleInterval> office{Interval(8, 0, 17, 0, kWeekdays)};
  // With start and end equal there is no minute to be active in. Such an interval sets instant in
  // its own minute, which counts as a change, and leaves active alone.
  const std::vector<ScheduleInterval> noon{Interval(12, 0, 12, 0, kEveryDay)};
  // Two rows hold the same two intervals in opposite order. The scan goes by index, notes a
  // zero-length interval and carries on, but stops at the first active one. At 12:00, with the
  // schedule already active, the zero-length interval in front gives changed and instant; behind
  // the active interval it is not looked at and gives neither.
  const EvaluationCase cases[] = {
      {"07:59 is before the start", office, {}, At(7, 59), 0, false, 0, 0},
      {"08:00 starts it", office, {}, At(8, 0), 0, true, 1, 0},
      {"16:59 is inside", office, {}, At(16, 59), 0, true, 1, 0},
      {"17:00 is past the end", office, {}, At(17, 0), 0, false, 0, 0},
      {"17:00 ends an active schedule", office, {}, At(17, 0), 1, true, 0, 0},
      {"an unchanged active state is no change", office, {}, At(12, 0), 1, false, 1, 0},
      {"a day outside the interval's days", {Interval(8, 0, 17, 0, kSunday)}, {}, At(12, 0), 0, false, 0, 0},
      {"an end of 24:00 reaches 23:59", {Interval(22, 0, 24, 0, kEveryDay)}, {}, At(23, 59), 0, true, 1, 0},
      {"an end before the start, late", {Interval(17, 0, 8, 0, kEveryDay)}, {}, At(20, 0), 0, false, 0, 0},
      {"an end before the start, early", {Interval(17, 0, 8, 0, kEveryDay)}, {}, At(7, 0), 0, false, 0, 0},
      {"a zero-length interval at its minute", noon, {}, At(12, 0), 0, true, 0, 1},
      {"a zero-length interval a minute later", noon, {}, At(12, 1), 0, false, 0, 0},
      {"a zero-length interval on a day it does not apply", {Interval(12, 0, 12, 0, kSunday)}, {}, At(12, 0), 0, false,
       0, 0},
      {"a zero-length interval before an active one is reached",
       {Interval(12, 0, 12, 0, kEveryDay), Interval(8, 0, 17, 0, kEveryDay)},
       {},
       At(12, 0),
       1,
       true,
       1,
       1},
      {"the scan stops at the active interval",
       {Interval(8, 0, 17, 0, kEveryDay), Interval(12, 0, 12, 0, kEveryDay)},
       {},
       At(12, 0),
       1,
       false,
       1,
       0},
      {"the last interval counts", LastOfTwenty(Interval(8, 0, 17, 0, kEveryDay)), {}, At(9, 0), 0, true, 1, 0},
      {"a holiday of type 2 ignores the weekday bits", office, {{24, 5, 1, 0x02, 0}}, At(12, 0), 0, false, 0, 0},
      {"a holiday of type 2 takes the intervals of type 2", {Interval(8, 0, 17, 0, 0, 0x02)}, {{24, 5, 1, 0x02, 0}},
       At(12, 0), 0, true, 1, 0},
      {"a holiday of another type", {Interval(8, 0, 17, 0, kEveryDay, 0x01)}, {{24, 5, 1, 0x02, 0}}, At(12, 0), 0,
       false, 0, 0},
      {"intervals of a holiday type do not apply on working days", {Interval(8, 0, 17, 0, 0, 0x02)}, {}, At(12, 0), 0,
       false, 0, 0},
  };
  for (const EvaluationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // On a holiday the type bits replace the weekday bits. The office hours include Wednesday but
    // no holiday type, so they do not apply on a Wednesday that is a holiday, while an interval
    // with days 0 and type 2 does.
    SetHolidays(c.holidays);
    SetTime(2024, 5, 1);
    SetIntervals(9, c.intervals);
    // This has to follow SetIntervals, which resets the active state.
    controller_.SetScheduleActive(9, c.activeBefore);
    // A look-ahead of 0 asks for the state at the minute itself and writes the result into the
    // record.
    EXPECT_EQ(controller_.EvaluateSchedule(9, c.minute, 0), c.changed);
    EXPECT_EQ(Schedule(9).changed, c.changed ? 1 : 0);
    EXPECT_EQ(Schedule(9).active, c.active);
    EXPECT_EQ(controller_.IsScheduleActive(9), c.active != 0);
    EXPECT_EQ(Schedule(9).instant, c.instant);
  }
}

TEST_F(ScheduleTest, ScheduleChangedAndInstantStayUntilApplied) {
  SetIntervals(9, {Interval(12, 0, 12, 0, kEveryDay)});
  EXPECT_TRUE(controller_.EvaluateSchedule(9, At(12, 0), 0));
  // A minute on, nothing is reached, yet the change not handed over yet is still due.
  EXPECT_TRUE(controller_.EvaluateSchedule(9, At(12, 1), 0));
  EXPECT_EQ(Schedule(9).instant, 1);
  controller_.ApplyScheduleChanges();
  EXPECT_EQ(Schedule(9).changed, 0);
  EXPECT_EQ(Schedule(9).instant, 0);
  // Same minute as before, but now false: the earlier true came from the pending change and not
  // from the interval.
  EXPECT_FALSE(controller_.EvaluateSchedule(9, At(12, 1), 0));
}

TEST_F(ScheduleTest, ScheduleNumbersOutsideTheConfiguredRangeChangeNothing) {
  // Every record gets an interval that is active at 12:00, so an evaluation of 0 or 1 would leave
  // a trace in its bytes. Records 2 and 127 are prepared here for the edge checks at the end.
  for (u32 n : {0u, 1u, 2u, 127u}) SetIntervals(n, {Interval(8, 0, 17, 0, kEveryDay), Interval(12, 0, 12, 0, kEveryDay)});
  // A number out of range might touch some other record, so the whole table is copied and
  // compared.
  std::vector<u8> before(controller_.HeldTable(kTableSchedules).begin(), controller_.HeldTable(kTableSchedules).end());
  for (u32 n : {0u, 1u, 128u, 255u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(controller_.EvaluateSchedule(n, At(12, 0), 0));
    // 07:00 plus 120 minutes passes the start at 08:00, so only the check of the number can make
    // this false.
    EXPECT_FALSE(controller_.EvaluateSchedule(n, At(7, 0), 120));
  }
  const std::span<u8> after = controller_.HeldTable(kTableSchedules);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
  // Records 0 and 1 were just filled alike, yet one number reads as inactive and the other as
  // active: these answers do not come from an evaluation.
  EXPECT_FALSE(controller_.IsScheduleActive(0));
  EXPECT_TRUE(controller_.IsScheduleActive(1));
  // The edges of the configured range are evaluated.
  EXPECT_TRUE(controller_.EvaluateSchedule(2, At(12, 0), 0));
  EXPECT_TRUE(controller_.EvaluateSchedule(127, At(12, 0), 0));
}

// ---------------------------------------------------------------------------------------
// Look-ahead

struct LookAheadCase {
  const char* name;
  std::vector<ScheduleInterval> intervals;
  std::vector<HolidayRecord> holidays;
  u16 day;  // of May 2024: 3 a Friday, 4 a Saturday, 5 a Sunday
  u32 minute;
  // In minutes. A start counts if it lies after the given minute and at most this far ahead: from
  // 07:30, which is 450, a look-ahead of 30 reaches the start at 480, and 29 ends at 479.
  u32 lookAhead;
  bool starts;
};

TEST_F(ScheduleTest, ScheduleLookAheadTable) {
  const std::vector<ScheduleInterval> daily{Interval(8, 0, 17, 0, kEveryDay)};
  const std::vector<ScheduleInterval> sundayEarly{Interval(0, 30, 6, 0, kSunday)};
  // Without weekday bits this interval can start only on a day that has a holiday of type 4.
  const std::vector<ScheduleInterval> holidayEarly{Interval(0, 10, 1, 0, 0, 0x04)};
  const std::vector<HolidayRecord> sundayHoliday{{24, 5, 5, 0x04, 0}};
  // Beyond midnight the rest of the look-ahead is measured on the next day, with that day's
  // weekday and holidays. 23:50 is 1430; 40 minutes on is 1470, less 1440 leaves 30, the 00:30
  // start of sundayEarly, while 39 minutes stop at 00:29. Likewise Sunday 13:00 plus 1380 is 2160,
  // which is Monday 12:00.
  const LookAheadCase cases[] = {
      {"a start just within the look-ahead", daily, {}, 3, At(7, 30), 30, true},
      {"a start one minute beyond it", daily, {}, 3, At(7, 30), 29, false},
      {"a start in the next minute", daily, {}, 3, At(7, 59), 1, true},
      {"a start at the minute itself is not ahead", daily, {}, 3, At(8, 0), 60, false},
      {"a running interval does not start again", daily, {}, 3, At(9, 0), 600, false},
      {"a zero-length interval is ignored", {Interval(8, 0, 8, 0, kEveryDay)}, {}, 3, At(7, 30), 60, false},
      {"an end before the start is ignored", {Interval(8, 0, 7, 0, kEveryDay)}, {}, 3, At(7, 30), 60, false},
      {"an interval of another day", {Interval(8, 0, 17, 0, kSunday)}, {}, 3, At(7, 30), 60, false},
      {"Saturday to Sunday across midnight", sundayEarly, {}, 4, At(23, 50), 40, true},
      {"across midnight, one minute short", sundayEarly, {}, 4, At(23, 50), 39, false},
      {"Friday's tomorrow is no Sunday", sundayEarly, {}, 3, At(23, 50), 40, false},
      {"midnight itself", {Interval(0, 0, 6, 0, kSunday)}, {}, 4, At(23, 50), 10, true},
      {"a look-ahead that ends before midnight", {Interval(0, 0, 6, 0, kSunday)}, {}, 4, At(23, 50), 9, false},
      {"tomorrow's holiday type", holidayEarly, sundayHoliday, 4, At(23, 50), 20, true},
      {"tomorrow without the holiday", holidayEarly, {}, 4, At(23, 50), 20, false},
      {"tomorrow's holiday ignores its weekday bits", sundayEarly, sundayHoliday, 4, At(23, 50), 40, false},
      {"a zero-length interval tomorrow is ignored", {Interval(0, 30, 0, 30, kSunday)}, {}, 4, At(23, 50), 40, false},
      {"today's holiday, tomorrow a working day", {Interval(8, 0, 17, 0, kWeekdays)}, {{24, 5, 5, 0x01, 0}}, 5,
       At(23, 0), 600, true},
      {"Sunday to Monday", {Interval(12, 0, 13, 0, kWeekdays)}, {}, 5, At(13, 0), 1380, true},
      {"Sunday to Monday, one minute short", {Interval(12, 0, 13, 0, kWeekdays)}, {}, 5, At(13, 0), 1379, false},
      {"a whole day from Friday reaches no weekday", {Interval(12, 0, 13, 0, kWeekdays)}, {}, 3, At(13, 0), 1440,
       false},
  };
  for (const LookAheadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetHolidays(c.holidays);
    SetTime(2024, 5, c.day);
    SetIntervals(9, c.intervals);
    // Both bytes are 1 so that an evaluation writing its own result would show in the comparison
    // below. They also show that a stored active state does not keep a coming start from being
    // reported.
    Schedule(9).active = 1;
    Schedule(9).instant = 1;
    const ScheduleRecord before = Schedule(9);
    EXPECT_EQ(controller_.EvaluateSchedule(9, c.minute, c.lookAhead), c.starts);
    EXPECT_EQ(std::memcmp(&before, &Schedule(9), sizeof before), 0) << "the record changed";
  }
  // Nothing in the loop empties the rings, so this one check covers all the rows.
  EXPECT_TRUE(PostedCodes().empty());
}

// ---------------------------------------------------------------------------------------
// Messages and users

TEST_F(ScheduleTest, EvaluateAllSchedulesPostsOneMessageOnlyOnAChange) {
  SetIntervals(5, {Interval(8, 0, 17, 0, kEveryDay)});
  SetIntervals(9, {Interval(8, 0, 12, 0, kEveryDay)});
  struct Step {
    u16 hour, minute;
    bool posts;
  };
  // At 08:00 both start and at 12:00 one ends: one message each time.
  const Step steps[] = {{7, 59, false}, {8, 0, true}, {11, 0, false}, {12, 0, true}, {12, 1, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.hour) + ":" + std::to_string(step.minute));
    // EvaluateAllSchedules is given no minute; it uses the time of day refreshed here.
    SetTime(2024, 5, 1, step.hour, step.minute);
    controller_.EvaluateAllSchedules();
    EXPECT_EQ(PostedCodes(), step.posts ? std::vector<u16>{kMsgSchedulesChanged} : std::vector<u16>{});
    // Clears the changed flags. Otherwise the change of 08:00 would still be due at 11:00, where
    // no message is expected.
    controller_.ApplyScheduleChanges();
  }
  EXPECT_TRUE(controller_.IsScheduleActive(5));
  EXPECT_FALSE(controller_.IsScheduleActive(9));
}

TEST_F(ScheduleTest, SetScheduleKeepsTheRuntimeBytesAndRefuses128) {
  SetIntervals(9, {Interval(8, 0, 17, 0, kEveryDay)});
  controller_.SetScheduleActive(9, 1);
  ScheduleRecord given{};
  given.intervals[0] = Interval(9, 0, 16, 0, kEveryDay);
  // The three runtime bytes given are the opposite of the stored 1, 0, 0, so copying any of them
  // would show.
  given.active = 0;
  given.changed = 1;
  given.instant = 1;

  // Still active at 12:00: the stored state stands, nothing is due.
  EXPECT_TRUE(controller_.SetSchedule(9, given));
  EXPECT_EQ(std::memcmp(Schedule(9).intervals, given.intervals, sizeof given.intervals), 0);
  EXPECT_EQ(Schedule(9).active, 1);
  EXPECT_EQ(Schedule(9).changed, 0);
  EXPECT_EQ(Schedule(9).instant, 0);
  EXPECT_TRUE(PostedCodes().empty());

  // No longer active at 12:00: evaluated at once and handed over.
  given.intervals[0] = Interval(13, 0, 14, 0, kEveryDay);
  EXPECT_TRUE(controller_.SetSchedule(9, given));
  EXPECT_EQ(Schedule(9).active, 0);
  EXPECT_EQ(Schedule(9).changed, 1);
  EXPECT_EQ(PostedCodes(), std::vector<u16>{kMsgSchedulesChanged});

  // Records 0 and 1 are stored but never evaluated.
  given.intervals[0] = Interval(8, 0, 17, 0, kEveryDay);
  // The record passed in still has changed set to 1, yet the stored one must keep 0 and no message
  // may follow.
  EXPECT_TRUE(controller_.SetSchedule(1, given));
  EXPECT_EQ(Schedule(1).intervals[0].endHour, 17);
  EXPECT_EQ(Schedule(1).changed, 0);
  EXPECT_TRUE(PostedCodes().empty());

  std::vector<u8> before(controller_.HeldTable(kTableSchedules).begin(), controller_.HeldTable(kTableSchedules).end());
  // 127 is the last schedule number, so 128 is the first one to be refused.
  for (u32 n : {128u, 255u}) EXPECT_FALSE(controller_.SetSchedule(n, given)) << n;
  const std::span<u8> after = controller_.HeldTable(kTableSchedules);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
  EXPECT_TRUE(PostedCodes().empty());
}

TEST_F(ScheduleTest, ApplyScheduleChangesCallsTheUsersInOrder) {
  // With both status schedules at 0, neither 5 nor 7 is one of them, so no status bit is cleared
  // and no message is posted.
  SetStatusSchedules(0, 0);
  SetDecision(1, false);
  // The flags are set by hand, which tests the hand-over apart from the evaluation.
  Schedule(5).changed = 1;
  controller_.SetScheduleActive(5, 1);
  Schedule(6).changed = 0;  // not due: untouched
  controller_.SetScheduleActive(6, 1);
  Schedule(6).instant = 1;
  Schedule(7).changed = 1;
  Schedule(7).instant = 1;  // a zero-length interval: the areas are reset, the doors forced
  harness_.Recorder().Clear();

  controller_.ApplyScheduleChanges();
  // Schedules are handed over in ascending order: all users of 5 are called before the first user
  // of 7.
  Calls expected = UsersOf(5, true, false, true);
  const Calls seven = UsersOf(7, false, true, true);
  expected.insert(expected.end(), seven.begin(), seven.end());
  EXPECT_EQ(harness_.Recorder().Calls(), expected);
  for (u32 n : {5u, 7u}) {
    EXPECT_EQ(Schedule(n).changed, 0) << n;
    EXPECT_EQ(Schedule(n).instant, 0) << n;
  }
  EXPECT_EQ(Schedule(5).active, 1);
  // A schedule that is not due keeps its instant flag; only those handed over are reset.
  EXPECT_EQ(Schedule(6).instant, 1);
  EXPECT_TRUE(PostedCodes().empty());

  // The first run has cleared the changed flags, so a repeated message 28 would call nobody again.
  harness_.Recorder().Clear();
  controller_.ApplyScheduleChanges();
  EXPECT_TRUE(harness_.Recorder().Calls().empty());
}

struct DecisionCase {
  u8 mode;
  bool hostOffline;
  bool local;
};

TEST_F(ScheduleTest, ApplyScheduleChangesLeavesDoorsAndRelaysToADecidingHost) {
  SetStatusSchedules(0, 0);
  // Mode 1 decides locally even with the host online, mode 0 only while the host is offline, and
  // mode 2 not even then.
  const DecisionCase cases[] = {{1, false, true}, {0, true, true}, {0, false, false}, {2, true, false}};
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.hostOffline ? " offline" : " online"));
    SetDecision(c.mode, c.hostOffline);
    Schedule(12).changed = 1;
    controller_.SetScheduleActive(12, 1);
    // Cleared after the set-up, so that only the calls of ApplyScheduleChanges are compared.
    harness_.Recorder().Clear();
    controller_.ApplyScheduleChanges();
    EXPECT_EQ(harness_.Recorder().Calls(), UsersOf(12, true, false, c.local));
  }
}

struct OutputsCase {
  const char* name;
  u8 acFailureSchedule;
  u8 tamperSchedule;
  u32 statusBefore;
  u8 active;
  std::vector<u32> cleared;  // the low bits of each message 30, in order
};

TEST_F(ScheduleTest, ScheduleOutputsClearTheirStatusBitWithMessage30) {
  constexpr u32 kBoth = kStatusAcPower | kStatusTamper;
  // A bit is cleared, with its message, only if it is set and its schedule starts. In the fourth
  // row both schedules are 5 but only the tamper bit is set, so one message comes. Where both
  // apply there are two messages, AC power first, and not one with both bits.
  const OutputsCase cases[] = {
      {"the AC-failure schedule starts", 5, 0, kBoth, 1, {kStatusAcPower}},
      {"the tamper schedule starts", 0, 5, kBoth, 1, {kStatusTamper}},
      {"both", 5, 5, kBoth, 1, {kStatusAcPower, kStatusTamper}},
      {"the bit is not set", 5, 5, kStatusTamper, 1, {kStatusTamper}},
      {"the schedule ends", 5, 5, kBoth, 0, {}},
      {"another schedule", 6, 7, kBoth, 1, {}},
  };
  // The mode that leaves doors and relays to the host, so the rows show that the status bits are
  // cleared regardless of it.
  SetDecision(2, false);
  for (const OutputsCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetStatusSchedules(c.acFailureSchedule, c.tamperSchedule);
    // SetStatusBits only adds bits, so what the previous row left is cleared first. The exact list
    // of messages below counts on neither call posting one.
    controller_.ClearStatusBits(kBoth);
    controller_.SetStatusBits(c.statusBefore);
    Schedule(5).changed = 1;
    controller_.SetScheduleActive(5, c.active);
    controller_.ApplyScheduleChanges();
    std::vector<u32> cleared;
    u32 expectedStatus = c.statusBefore;
    for (const ControllerMessage& m : Posted()) {
      ASSERT_EQ(m.code, kMsgStatusChanged);
      EXPECT_EQ(m.b, 0u);
      cleared.push_back(m.a);
    }
    for (u32 bit : c.cleared) expectedStatus &= ~bit;
    EXPECT_EQ(cleared, c.cleared);
    EXPECT_EQ(controller_.StatusLow() & kBoth, expectedStatus);
  }
}

// The controller thread's own road: the minute clock's event, message 27, message 28.
TEST_F(ScheduleTest, ScheduleReachedOnTheMinuteResetsTheAreas) {
  SetDecision(1, false);
  SetIntervals(33, {Interval(12, 0, 12, 0, kEveryDay)});
  // The whole day, but with no weekday bits: inactive on May 1 and active on May 2, which is made
  // a holiday of type 8.
  SetIntervals(34, {Interval(0, 0, 24, 0, 0, 0x08)});  // holidays of type 8 only
  SetHolidays({{24, 5, 2, 0x08, 0}});
  SetTime(2024, 5, 1, 12, 0, 1);
  harness_.Recorder().Clear();
  // The controller thread needs the work lock to handle a message, so the chain can run only from
  // here on.
  controller_.UnlockWork();
  controller_.OnClockEvent(0);
  EXPECT_TRUE(harness_.Recorder().AwaitCall("access ResetAreasBySchedule 33 1"));
  // The awaited call may come in the middle of the handling; the state is read once the thread has
  // finished.
  harness_.AwaitIdle();
  EXPECT_FALSE(controller_.IsScheduleActive(33));
  EXPECT_EQ(harness_.Recorder().Count("access ResetAreasBySchedule"), 1u);

  // A new date that is a holiday: its state is taken before the schedules are evaluated.
  ASSERT_TRUE(platform::SetLocalTime(platform::SystemTime{2024, 5, 0, 2, 0, 0, 1, 0}));
  // The clock was set without SetTime, so the controller has to take over the new date and its
  // holiday by itself on this event.
  controller_.OnClockEvent(3);
  EXPECT_TRUE(harness_.Recorder().AwaitCall("access ResetAreasBySchedule 34 1"));
  harness_.AwaitIdle();
  EXPECT_TRUE(controller_.IsScheduleActive(34));
  EXPECT_EQ(harness_.Recorder().CallsWithoutWorkLock(), 0u);
  // The fixture's destructor releases the lock, so it must be held again here.
  controller_.LockWork();
}

}  // namespace
