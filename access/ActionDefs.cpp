/*
 * Keeps a table of action records that drive doors and relays, either at a packed date and time or
 * when an event matches. Process takes both cases: a timed pass compares the records with the
 * local clock, runs those due this minute and moves repeating ones on, while an event runs the
 * records with its keys and target. Both end in Execute, which acts only while the controller
 * decides locally. Date moves are collected by index and reported together at the end of a pass.
 */
#include "access/ActionDefs.h"

#include <algorithm>
#include <tuple>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/RecordTableFile.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/TableFiles.h"
#include "platform/Debug.h"

namespace {

constexpr u8 kUnlockByOperator = 0;  // CDoor::ApplyUnlockCommand's kind
constexpr u8 kEveryFloor = 1;
constexpr u8 kRelayToggle = 2;  // CRelay::SetState's value
constexpr u8 kMonths = 12;
constexpr u8 kLastYearOffset = CActionDefs::kLastYear - CActionDefs::kFirstYear;

using ActionTable = std::array<ActionRecord, CActionDefs::kRecords>;
// ActionTable is the unit saved and loaded, so a change to the record's size or the record count
// stops the build here.
static_assert(sizeof(ActionTable) == 28500);

// The packed date of a record, year as its offset from 2000.
struct PackedDate {
  u32 year;
  u32 month;
  u32 day;
  u32 hour;
  u32 minute;
};

// From bit 0 up: 6 bits of year, 4 of month, 6 of day, 5 of hour, 6 of minute. 7 March 2024 08:30
// is 24 + (3 << 6) + (7 << 10) + (8 << 16) + (30 << 21) = 63446232. Nothing is range-checked, so a
// month may come out as 0 or 15.
PackedDate Unpack(u32 when) {
  return {when & 0x3F, (when >> 6) & 0xF, (when >> 10) & 0x3F, (when >> 16) & 0x1F, (when >> 21) & 0x3F};
}

// Callers may pass the whole old word as flags, since only its recurrence and repeating bits are
// kept. Each field must fit its width: a year offset of 64 would spill into the month.
u32 Pack(const PackedDate& date, u32 flags) {
  return (flags & (ActionRecord::kRecurrence | ActionRecord::kRepeating)) | date.year | date.month << 6 |
         date.day << 10 | date.hour << 16 | date.minute << 21;
}

bool IsValidMonth(u32 month) { return month >= 1 && month <= kMonths; }

// The month must be 1 to 12, or the lookup leaves the array; callers check it first.
u32 MonthLength(u32 month, u32 yearOffset) {
  static constexpr u8 kLengths[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const u32 year = CActionDefs::kFirstYear + yearOffset;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kLengths[month - 1];
}

// The day as it is read: a month holds no day past its length.
u32 ClampedDay(const PackedDate& date) {
  // 31 April reads as 30 April. Without a valid month there is no length to clamp to, so the day
  // stays as it is.
  return IsValidMonth(date.month) ? std::min(date.day, MonthLength(date.month, date.year)) : date.day;
}

void NextMonth(PackedDate& date) {
  if (++date.month > kMonths) {
    date.month = 1;
    ++date.year;
  }
}

// One occurrence later; false when the recurrence bits give none.
bool NextOccurrence(PackedDate& date, u32 flags) {
  // When several recurrence bits are set, the longest period wins. Yearly and monthly steps leave
  // the day alone, so a monthly record on the 31st is read as 28 or 29 in February and as 31 again
  // in March.
  if (flags & ActionRecord::kYearly) {
    ++date.year;
  } else if (flags & ActionRecord::kMonthly) {
    NextMonth(date);
  } else if (flags & (ActionRecord::kWeekly | ActionRecord::kDaily)) {
    date.day += flags & ActionRecord::kWeekly ? 7 : 1;
    // The old month's length is taken off before the month changes: 28 December plus 7 is 35, less
    // 31 gives 4 January of the next year.
    while (date.day > MonthLength(date.month, date.year)) {
      date.day -= MonthLength(date.month, date.year);
      NextMonth(date);
    }
  } else {
    return false;
  }
  return true;
}

// Debug builds: a host or web call entered without the work lock stops the program.
void AssertWorkLock() {
  if (const CController* controller = g_Controller.load()) controller->AssertWorkLockHeld();
}

bool DecidesLocally() {
  const CController* controller = g_Controller.load();
  return controller && controller->DecidesLocally();
}

bool IsSameMinute(const platform::SystemTime& a, const platform::SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

void RunDoorAction(CDoor& door, const ActionRecord& record) {
  const u16 element = CActionDefs::kActionElement;
  switch (record.action) {
    case CActionDefs::kArmRequest: door.RequestArm(); break;
    case CActionDefs::kToggleUnlock:
      // A hold by either the operator or the schedule counts as unlocked, so toggling a door held
      // only by its schedule sends the lock command.
      door.ApplyUnlockCommand(!(door.IsHeldByOperator() || door.IsHeldBySchedule()), kUnlockByOperator, kEveryFloor,
                              element);
      break;
    case CActionDefs::kTimedUnlock: door.OperatorUnlock(record.duration, 1, element, kEveryFloor); break;
    case CActionDefs::kLock: door.ApplyUnlockCommand(0, kUnlockByOperator, kEveryFloor, element); break;
    case CActionDefs::kUnlock: door.ApplyUnlockCommand(1, kUnlockByOperator, kEveryFloor, element); break;
    default: break;
  }
}

void RunRelayAction(CRelay& relay, const ActionRecord& record) {
  const u16 reason = CActionDefs::kRelayReason;
  switch (record.action) {
    case CActionDefs::kToggleRelay: relay.SetState(kRelayToggle, reason); break;
    case CActionDefs::kTimedRelay: relay.ActivateTimed(record.duration, reason); break;
    case CActionDefs::kRelayOn: relay.SetState(1, reason); break;
    case CActionDefs::kRelayOff: relay.SetState(0, reason); break;
    default: break;
  }
}

// Decides whether a record's target is a door or a relay number. A new door action must be added
// here as well as in RunDoorAction, or Execute would look up a relay with the door's number.
bool IsDoorAction(u8 action) {
  return action == CActionDefs::kArmRequest || action == CActionDefs::kToggleUnlock ||
         action == CActionDefs::kTimedUnlock || action == CActionDefs::kLock || action == CActionDefs::kUnlock;
}

}  // namespace

CActionDefs::CActionDefs() {
  AccessObjects::actionDefs.Enter(this);
  if (CController* controller = g_Controller.load()) controller->SetTableOwner(kTableActionDefs, this);
}

CActionDefs::~CActionDefs() {
  // The table is given up only if this object still owns it, so a successor that has already
  // registered keeps its ownership.
  if (CController* controller = g_Controller.load(); controller && controller->TableOwner(kTableActionDefs) == this)
    controller->SetTableOwner(kTableActionDefs, nullptr);
  AccessObjects::actionDefs.Leave(this);
}

// The minute clock posts kind 1 once a minute, and the host's start-up acknowledgement posts
// one more: a one-time action stays due for its whole minute, so the second pass of the same
// minute would run it again.
void CActionDefs::Process(u8 kind, u8 target, u32 keyA, u32 keyB) {
  if (kind == kKindTimed) {
    const platform::SystemTime now = platform::LocalTime();
    // passed_ stays false until the first timed pass, because lastPass_ holds no real minute
    // before then.
    if (passed_ && IsSameMinute(now, lastPass_)) {
      platform::DebugPrintf("CActionDefs::Process minute %02u:%02u passed already\r\n", unsigned(now.hour),
                            unsigned(now.minute));
      return;
    }
    passed_ = true;
    lastPass_ = now;
    TimedPass(now);
  } else if (kind == kKindEvent) {
    RunEventActions(target, keyA, keyB);
  } else {
    platform::DebugPrintf("CActionDefs::Process kind %u unknown\r\n", unsigned(kind));
  }
}

// Moves dates only and runs no action. One clock reading serves the whole table, so records are
// judged by the same minute.
void CActionDefs::CatchUpAll() {
  const platform::SystemTime now = platform::LocalTime();
  Changes changed;
  for (u16 n = 0; n < kRecords; ++n) changed[n] = SkipMissed(n, now);
  ReportChanges(changed);
}

bool CActionDefs::SetRecord(const ActionRecord& record, u16 index, bool catchUp) {
  AssertWorkLock();
  if (!IsValidIndex(index, "SetRecord")) return false;
  records_[index] = record;
  Changes changed;
  // Only a record moved by the catch-up is marked for the callback; the plain store is reported by
  // the table message alone.
  if (catchUp) changed[index] = SkipMissed(index, platform::LocalTime());
  ReportChanges(changed, true);
  return true;
}

void CActionDefs::GetRecord(u16 index, ActionRecord* out) const {
  AssertWorkLock();
  if (!out) return;
  if (index >= kRecords) {
    *out = ActionRecord{};
    return;
  }
  *out = records_[index];
  // The clamped day goes into the caller's copy only; the table keeps the stored day, which later
  // monthly steps still need.
  PackedDate date = Unpack(out->when);
  date.day = ClampedDay(date);
  out->when = Pack(date, out->when);
}

void CActionDefs::GetDateTime(u16 index, ActionDateTime* out) const {
  if (!out) return;
  ActionRecord record;
  GetRecord(index, &record);
  // GetRecord has filled an empty record for a bad index; this check returns an empty date instead
  // of one unpacked from it.
  if (index >= kRecords) {
    *out = ActionDateTime{};
    return;
  }
  const PackedDate date = Unpack(record.when);
  *out = {u16(kFirstYear + date.year), u8(date.month), u8(date.day), u8(date.hour), u8(date.minute)};
}

// Gives the lowest free index, or kRecords when the table is full. Nothing is reserved: until
// SetRecord fills the slot, the next call finds it again.
u16 CActionDefs::FindFree() const {
  AssertWorkLock();
  for (u16 n = 0; n < kRecords; ++n)
    if (records_[n].kind == kKindFree) return n;
  return kRecords;
}

bool CActionDefs::IsDefined(u16 index) const {
  return IsValidIndex(index, "IsDefined") && records_[index].kind != kKindFree;
}

void CActionDefs::Clear() { records_.fill(ActionRecord{}); }

void CActionDefs::CatchUp(u16 index) {
  if (!IsValidIndex(index, "CatchUp")) return;
  Changes changed;
  changed[index] = SkipMissed(index, platform::LocalTime());
  ReportChanges(changed);
}

void CActionDefs::Execute(u16 index) {
  // Timed records still advance while the controller does not decide locally; just their actions
  // are left out.
  if (!IsValidIndex(index, "Execute") || !DecidesLocally()) return;
  const ActionRecord& record = records_[index];
  if (IsDoorAction(record.action)) {
    if (CDoor* door = Door(record.target)) RunDoorAction(*door, record);
  } else if (CRelay* relay = Relay(record.target)) {
    RunRelayAction(*relay, record);
  }
}

void CActionDefs::SetChangeCallback(ChangeCallback callback, void* argument) {
  callback_ = callback;
  callbackArgument_ = argument;
}

// Returns 0 for past, 1 for the current minute and 2 for later or never due. An invalid month
// gives 2, which keeps such a record from being run or moved by the clock.
u8 CActionDefs::CompareWithNow(const ActionRecord& record, const platform::SystemTime& now) {
  const PackedDate date = Unpack(record.when);
  if (!IsValidMonth(date.month)) return 2;
  const auto at = std::make_tuple(kFirstYear + date.year, date.month, ClampedDay(date), date.hour, date.minute);
  const auto current = std::make_tuple(u32(now.year), u32(now.month), u32(now.day), u32(now.hour), u32(now.minute));
  if (at < current) return 0;
  return at == current ? 1 : 2;
}

bool CActionDefs::SaveTable(u16 id, u8 /*argument*/) {
  if (id != kTableActionDefs) return false;
  return RecordTableFile::Save<ActionTable>(kTableActionDefs, 1, [this](u32) { return records_; });
}

bool CActionDefs::LoadTable(u16 id) {
  if (id != kTableActionDefs) return false;
  // Dates are taken as stored; past ones are moved by a later CatchUpAll or timed pass.
  return RecordTableFile::Load<ActionTable>(kTableActionDefs, 1,
                                            [this](u32, const ActionTable& table) { records_ = table; });
}

void CActionDefs::SetDefaults(u16 id) {
  if (id == kTableActionDefs) Clear();
}

// A record that cannot move (no recurrence bit, or past the last year the date holds) stops
// repeating where it is: repeating it would never bring it past the present. A month outside
// 1..12 is never due, so it never comes here to be moved.
bool CActionDefs::Advance(ActionRecord& record) {
  PackedDate date = Unpack(record.when);
  if (!IsValidMonth(date.month)) return false;
  if (!NextOccurrence(date, record.when) || date.year > kLastYearOffset) {
    record.when &= ~ActionRecord::kRepeating;
    return false;
  }
  u32 flags = record.when;
  // A count of 0 means no limit. With 2, the first move leaves 1 and the second leaves 0 and
  // clears the repeating bit, yet still sets the new date, so the action can run three times in
  // all. Skipped occurrences use up the count too.
  if (record.repetitions != 0 && --record.repetitions == 0) flags &= ~ActionRecord::kRepeating;
  record.when = Pack(date, flags);
  return true;
}

bool CActionDefs::SkipMissed(u16 index, const platform::SystemTime& now) {
  ActionRecord& record = records_[index];
  if (record.kind != kKindTimed) return false;
  bool changed = false;
  // A daily 08:00 record dated 1 March, caught up on 4 March at 09:30, moves four times and stops
  // at 5 March. The loop also ends once Advance clears the repeating bit, which is itself a change
  // to save, so changed is set first.
  while ((record.when & ActionRecord::kRepeating) && CompareWithNow(record, now) == 0) {
    changed = true;
    if (!Advance(record)) break;
  }
  return changed;
}

// Missed occurrences are skipped, not run; the action of this minute runs once.
void CActionDefs::TimedPass(const platform::SystemTime& now) {
  Changes changed;
  for (u16 n = 0; n < kRecords; ++n) {
    if (records_[n].kind != kKindTimed) continue;
    switch (CompareWithNow(records_[n], now)) {
      case 0: changed[n] = SkipMissed(n, now); break;
      case 1:
        Execute(n);
        // A one-time record keeps its date and stays in the table; from the next minute it
        // compares as past and is left alone.
        if (records_[n].when & ActionRecord::kRepeating) {
          Advance(records_[n]);
          changed[n] = true;
        }
        break;
      default: break;
    }
  }
  ReportChanges(changed);
}

void CActionDefs::RunEventActions(u8 target, u32 keyA, u32 keyB) {
  for (u16 n = 0; n < kRecords; ++n) {
    const ActionRecord& record = records_[n];
    // Both keys and the target must match, and every matching record runs, in index order. No date
    // moves here, so nothing is reported.
    if (record.kind == kKindEvent && record.keyA == keyA && record.keyB == keyB && record.target == target) Execute(n);
  }
}

// Message 32 only marks the table for its next save: one post stands for any number of
// advances, where one post per advance would flood the message ring over a long gap.
void CActionDefs::ReportChanges(const Changes& changed, bool tableChanged) const {
  // tableChanged forces the message when a record was stored but no date moved; the callback still
  // follows only the marked indexes.
  if (!tableChanged && changed.none()) return;
  if (CController* controller = g_Controller.load())
    controller->PostControllerMessage(kMsgTableChanged, kTableActionDefs, 0, 0);
  if (!callback_) return;
  for (u16 n = 0; n < kRecords; ++n)
    if (changed[n]) callback_(callbackArgument_, n);
}

bool CActionDefs::IsValidIndex(u16 index, const char* operation) {
  if (index < kRecords) return true;
  platform::DebugPrintf("CActionDefs::%s index %u out of range\r\n", operation, unsigned(index));
  return false;
}
