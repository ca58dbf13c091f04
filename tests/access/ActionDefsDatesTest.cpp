// The dates of the action definitions: the minute comparison, the month lengths a read
// clamps to, and the catch-up that skips the occurrences a record missed, including the
// records whose advance cannot move their date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/access/ActionDefsTesting.h"

namespace {

using namespace actiontest;

constexpr u8 kRelay = 30;

TEST(ActionDefsDates, TheMinuteComparisonIgnoresSecondsAndReadsTheDayClamped) {
  struct Case {
    const char* name;
    u32 when;
    platform::SystemTime now;
    // 0 when the record's minute has passed, 1 during that minute, 2 when it is still to come or
    // can never come.
    u8 expected;
  };
  // The rows with an earlier year or a later day fail if a smaller field, the month or the hour,
  // outweighs them. The invalid months sit in 2000, long before the clock: plain date order would
  // give 0, so the expected 2 needs a check of the month itself.
  const std::vector<Case> cases = {
      {"same minute, 59 seconds on", When(2026, 12, 27, 8, 0), At(2026, 12, 27, 8, 0, 59), 1},
      {"same minute, at its start", When(2026, 12, 27, 8, 0), At(2026, 12, 27, 8, 0, 0), 1},
      {"a minute before now", When(2026, 12, 27, 7, 59), At(2026, 12, 27, 8, 0, 0), 0},
      {"a minute after now", When(2026, 12, 27, 8, 1), At(2026, 12, 27, 8, 0, 59), 2},
      {"an earlier year, a later month", When(2025, 12, 31, 23, 59), At(2026, 1, 1, 0, 0), 0},
      {"a later day, an earlier hour", When(2026, 12, 28, 0, 0), At(2026, 12, 27, 23, 59), 2},
      {"the 31st of April is the 30th", When(2027, 4, 31, 8, 0), At(2027, 4, 30, 8, 0, 30), 1},
      {"the 30th of February 2028 is the 29th", When(2028, 2, 30, 8, 0), At(2028, 2, 29, 8, 0), 1},
      {"the 29th of February 2027 is the 28th", When(2027, 2, 29, 8, 0), At(2027, 2, 28, 8, 0), 1},
      {"month 0 is never due", When(2000, 0, 1, 0, 0), At(2026, 12, 27, 8, 0), 2},
      {"month 13 is never due", When(2000, 13, 1, 0, 0), At(2026, 12, 27, 8, 0), 2},
      {"month 15 is never due", When(2000, 15, 1, 0, 0), At(2026, 12, 27, 8, 0), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CActionDefs::CompareWithNow(Timed(c.when, 0, 0), c.now), c.expected);
  }
}

// 2000 is a leap year (divisible by 400), 2028 one (by 4), 2027 not; a month outside 1..12
// has no length, so its day is read as stored.
TEST(ActionDefsDates, AReadClampsTheDayToItsMonthInTheRecordsYear) {
  struct Case {
    u32 when;
    ActionDateTime read;
  };
  const std::vector<Case> cases = {
      {When(2000, 2, 29, 8, 0), {2000, 2, 29, 8, 0}}, {When(2028, 2, 29, 8, 0), {2028, 2, 29, 8, 0}},
      {When(2027, 2, 29, 8, 0), {2027, 2, 28, 8, 0}}, {When(2027, 4, 31, 9, 5), {2027, 4, 30, 9, 5}},
      {When(2027, 12, 31, 23, 59), {2027, 12, 31, 23, 59}}, {When(2063, 6, 40, 1, 2), {2063, 6, 30, 1, 2}},
      {When(2020, 0, 31, 8, 0), {2020, 0, 31, 8, 0}},   {When(2020, 13, 45, 8, 0), {2020, 13, 45, 8, 0}},
  };
  ActionRig rig;
  // All records are stored before the first is read, so one that spills into a neighbour shows up.
  // kMonthly sets flag bits for the last check below, which would otherwise compare zeros.
  for (size_t n = 0; n < cases.size(); ++n) rig.Set(u16(n), Timed(cases[n].when | kMonthly, CActionDefs::kRelayOn, kRelay));
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rig.DateOf(u16(n)), cases[n].read);
    // The record read out carries the same clamped day, its flags kept.
    const ActionRecord read = rig.Get(u16(n));
    // The day is six bits wide from bit 10, so a stored 40 or 45 fits: 40 June comes out as 30,
    // while 45 in month 13 stays.
    EXPECT_EQ(u32(read.when >> 10 & 0x3F), u32(cases[n].read.day));
    // Bits 26 to 31 hold the flags; the lower bits are masked off because the clamped day may
    // differ from the stored one.
    EXPECT_EQ(u32(read.when & ~0x3FFFFFFu), (cases[n].when | kMonthly) & ~0x3FFFFFFu);
  }
}

// SetRecord with catch-up, the clock at now: where the record stands afterwards.
TEST(ActionDefsDates, CatchUpSkipsEveryMissedOccurrenceAndStopsWhereNoneCanFollow) {
  struct Case {
    const char* name;
    platform::SystemTime now;
    // The plain kDaily and its like carry the repeat flag along with the recurrence;
    // ActionRecord::kDaily is the recurrence bit alone, so the row that uses nothing else does not
    // advance.
    u32 when;
    // 0 sets no limit and stays 0; another value loses one for each advance, and repeating stops
    // when it reaches 0.
    u16 count;
    ActionDateTime after;
    bool repeats;
    u16 countAfter;
    u8 kind = CActionDefs::kKindTimed;
  };
  // A due record advances until it lies in the current minute or later: the daily row stops on the
  // 27th at 7:30, but at 9:00 goes on to the 28th. Weekly crosses the month's end: 26 + 7 = 33,
  // less 29 gives 4 March in 2028, less 28 gives 5 March in 2027. With yearly and daily both set
  // yearly wins, as daily would have stopped on 1 January 2027. A count of 10 spends eight
  // advances up to the 28th and leaves 2. Months 0 and 13 compare as never due, so they keep
  // repeating.
  const std::vector<Case> cases = {
      {"daily from last week, before its hour", At(2026, 12, 27, 7, 30), When(2026, 12, 20, 8, 0, kDaily), 0,
       {2026, 12, 27, 8, 0}, true, 0},
      {"daily from last week, after its hour", At(2026, 12, 27, 9, 0), When(2026, 12, 20, 8, 0, kDaily), 0,
       {2026, 12, 28, 8, 0}, true, 0},
      {"daily, due this very minute, stays", At(2026, 12, 27, 8, 0, 40), When(2026, 12, 20, 8, 0, kDaily), 0,
       {2026, 12, 27, 8, 0}, true, 0},
      {"daily over the year's end", At(2027, 1, 1, 0, 30), When(2026, 12, 31, 8, 0, kDaily), 0,
       {2027, 1, 1, 8, 0}, true, 0},
      {"monthly on the 31st, read in April", At(2027, 4, 10, 12, 0), When(2027, 3, 31, 8, 0, kMonthly), 0,
       {2027, 4, 30, 8, 0}, true, 0},
      {"monthly over December", At(2027, 1, 15, 12, 0), When(2026, 11, 30, 8, 0, kMonthly), 0,
       {2027, 1, 30, 8, 0}, true, 0},
      {"weekly from Saturday 26 February 2028", At(2028, 2, 27, 0, 0), When(2028, 2, 26, 10, 0, kWeekly), 0,
       {2028, 3, 4, 10, 0}, true, 0},
      {"weekly from Friday 26 February 2027", At(2027, 2, 27, 0, 0), When(2027, 2, 26, 10, 0, kWeekly), 0,
       {2027, 3, 5, 10, 0}, true, 0},
      {"yearly from 29 February 2028", At(2028, 3, 1, 0, 0), When(2028, 2, 29, 10, 0, kYearly), 0,
       {2029, 2, 28, 10, 0}, true, 0},
      {"the first recurrence bit decides", At(2027, 1, 1, 0, 0),
       When(2026, 6, 1, 8, 0, kYearly | ActionRecord::kDaily), 0, {2027, 6, 1, 8, 0}, true, 0},
      {"a count runs out while catching up", At(2026, 12, 27, 12, 0), When(2026, 12, 20, 8, 0, kDaily), 2,
       {2026, 12, 22, 8, 0}, false, 0},
      {"a count that lasts", At(2026, 12, 27, 12, 0), When(2026, 12, 20, 8, 0, kDaily), 10,
       {2026, 12, 28, 8, 0}, true, 2},
      {"not repeating stays", At(2026, 12, 27, 12, 0), When(2026, 12, 20, 8, 0, ActionRecord::kDaily), 0,
       {2026, 12, 20, 8, 0}, false, 0},
      {"later stays", At(2026, 12, 27, 12, 0), When(2027, 1, 5, 8, 0, kDaily), 0, {2027, 1, 5, 8, 0}, true, 0},
      {"an event action stays", At(2026, 12, 27, 12, 0), When(2026, 12, 20, 8, 0, kDaily), 0,
       {2026, 12, 20, 8, 0}, true, 0, CActionDefs::kKindEvent},
      // Records whose advance cannot move them stop repeating where they are.
      {"repeating without a recurrence bit", At(2026, 12, 27, 12, 0),
       When(2025, 12, 27, 8, 0, ActionRecord::kRepeating), 0, {2025, 12, 27, 8, 0}, false, 0},
      {"yearly at 2063, the clock in 2064", At(2064, 6, 1, 0, 0), When(2063, 1, 1, 8, 0, kYearly), 0,
       {2063, 1, 1, 8, 0}, false, 0},
      {"daily at the end of 2063", At(2064, 1, 2, 0, 0), When(2063, 12, 30, 8, 0, kDaily), 0,
       {2063, 12, 31, 8, 0}, false, 0},
      {"month 0", At(2026, 12, 27, 12, 0), When(2020, 0, 31, 8, 0, kDaily), 0, {2020, 0, 31, 8, 0}, true, 0},
      {"month 13", At(2026, 12, 27, 12, 0), When(2020, 13, 31, 8, 0, kDaily), 0, {2020, 13, 31, 8, 0}, true, 0},
  };
  ActionRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock has to be set before Set, whose catch-up measures the record against it. Record 7
    // is overwritten for each row.
    rig.SetClock(c.now);
    ActionRecord record = Timed(c.when, CActionDefs::kRelayOn, kRelay, 0, c.count);
    record.kind = c.kind;
    rig.Set(7, record, true);
    EXPECT_EQ(rig.DateOf(7), c.after);
    EXPECT_EQ(rig.Repeats(7), c.repeats);
    EXPECT_EQ(u32(rig.Get(7).repetitions), u32(c.countAfter));
    // Catching up runs nothing.
    EXPECT_TRUE(rig.Doors().RelayEvents(kRelay).empty());
  }
}

// A daily record dated 2000 under a clock of 2026 advances about 9,500 times for each of
// the 1,500 records: the table is marked changed once, and a message posted before the
// catch-up is still handled after it.
TEST(ActionDefsDates, CatchUpAllMarksTheTableOnceAndCallsBackOncePerRecord) {
  ActionRig rig;
  rig.SetClock(At(2026, 12, 27, 9, 0));
  const ActionRecord old = Timed(When(2000, 1, 1, 8, 0, kDaily), CActionDefs::kRelayOn, kRelay);
  rig.SetAll(old);
  ASSERT_EQ(rig.Controller().TableDirty(kTableFloorSchedules), 0);
  std::vector<u32> calls(CActionDefs::kRecords);
  // The lambda captures nothing, so the counters reach it through the argument pointer that is
  // registered with it.
  auto count = [](void* argument, u16 index) { (*static_cast<std::vector<u32>*>(argument))[index]++; };
  rig.Locked([&](CActionDefs& defs) {
    defs.SetChangeCallback(count, &calls);
    // Handled only once the work lock is given back.
    rig.Controller().PostControllerMessage(kMsgTableChanged, kTableFloorSchedules, 0, 0);
    defs.CatchUpAll();
  });
  EXPECT_EQ(rig.ChangesPosted(), 1u);
  EXPECT_EQ(calls, std::vector<u32>(CActionDefs::kRecords, 1));
  rig.Doors().Forget();
  EXPECT_EQ(rig.Controller().TableDirty(kTableFloorSchedules), 1);
  // The message posted above has to wait while the catch-up holds the work lock, so the debug
  // output must show that nothing was dropped meanwhile.
  for (const std::string& line : rig.Board().DebugLines())
    EXPECT_EQ(line.find("ring A dropped"), std::string::npos) << line;
  // First, last and one middle record. At 9:00 the 8:00 occurrence of the 27th has passed, so the
  // next is on the 28th.
  for (u16 n : {0, 777, 1499}) EXPECT_EQ(rig.DateOf(n), (ActionDateTime{2026, 12, 28, 8, 0})) << n;
  // Nothing left to catch up: no change, no call.
  rig.Doors().Forget();
  // Refilled in place, because the callback registered earlier still points at this vector and
  // would count into it again.
  calls.assign(CActionDefs::kRecords, 0);
  // The records now lie ahead of the clock, so a second pass finds each one later than now and
  // leaves the table alone.
  rig.Locked([](CActionDefs& defs) { defs.CatchUpAll(); });
  EXPECT_EQ(rig.ChangesPosted(), 0u);
  EXPECT_EQ(calls, std::vector<u32>(CActionDefs::kRecords, 0));
}

}  // namespace
