#pragma once
// The controller's 1,500 action definitions: timed actions (a minute, optionally repeated
// daily, weekly, monthly or yearly, a number of times or for ever) and event actions (run when
// a matching event key arrives), each acting on a door or a relay. Owner of ActionDefs.DAT
// (table 31).
//
// Controller-owned: entered on the controller thread or under its work lock. Host and web
// handlers call SetRecord, GetRecord and FindFree with the work lock held.
#include <array>
#include <bitset>
#include <cstddef>

#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Time.h"
#include "platform/Types.h"

#pragma pack(push, 1)
// One definition as it is stored and sent.
struct ActionRecord {
  // Bits 0-5 year - 2000, 6-9 month, 10-15 day, 16-20 hour, 21-26 minute, then the flags.
  u32 when;
  u16 repetitions;  // left; 0 for ever
  u32 keyA;         // event actions
  u32 keyB;
  u8 action;
  u8 target;  // door 0..15 or relay 0..255; event actions also match on it
  u16 duration;  // seconds, for a timed unlock or a timed relay
  u8 kind;

  static constexpr u32 kDaily = 1u << 27;
  static constexpr u32 kWeekly = 1u << 28;
  static constexpr u32 kMonthly = 1u << 29;
  static constexpr u32 kYearly = 1u << 30;
  static constexpr u32 kRepeating = 1u << 31;
  static constexpr u32 kRecurrence = kDaily | kWeekly | kMonthly | kYearly;
};
#pragma pack(pop)
static_assert(sizeof(ActionRecord) == 19);
static_assert(offsetof(ActionRecord, keyA) == 6 && offsetof(ActionRecord, action) == 14 &&
              offsetof(ActionRecord, duration) == 16 && offsetof(ActionRecord, kind) == 18);

// A record's date and time, as read: the day clamped to its month.
struct ActionDateTime {
  u16 year;
  u8 month;
  u8 day;
  u8 hour;
  u8 minute;
  bool operator==(const ActionDateTime&) const = default;
};

class CActionDefs : public IActionDefs, public ITableOwner {
 public:
  static constexpr u16 kRecords = 1500;
  static constexpr u8 kKindFree = 0;
  static constexpr u8 kKindTimed = 1;
  static constexpr u8 kKindEvent = 2;
  // The actions, the same list as the doors' multi-swipe options.
  enum Action : u8 {
    kArmRequest = 1,
    kToggleUnlock = 2,
    kTimedUnlock = 3,
    kToggleRelay = 4,
    kTimedRelay = 5,
    kLock = 6,
    kUnlock = 7,
    kRelayOn = 8,
    kRelayOff = 9,
  };
  static constexpr u16 kActionElement = 271;
  static constexpr u16 kRelayReason = 313;
  // Year 2000 + 63 is the last the packed date holds.
  static constexpr u16 kFirstYear = 2000;
  static constexpr u16 kLastYear = 2063;

  // Called with the index of a record after its advances of one call.
  using ChangeCallback = void (*)(void* argument, u16 index);

  CActionDefs();
  ~CActionDefs() override;
  CActionDefs(const CActionDefs&) = delete;
  CActionDefs& operator=(const CActionDefs&) = delete;

  // IActionDefs. Message 43: kind 1 the minute's timed pass, kind 2 an event (target, keys).
  void Process(u8 kind, u8 target, u32 keyA, u32 keyB) override;
  // The catch-up of every record, as at start-up or after the clock was set.
  void CatchUpAll() override;

  // Replaces a record and marks the table changed; with catchUp its missed occurrences are
  // skipped. An index of kRecords or more is refused: false, nothing posted.
  bool SetRecord(const ActionRecord& record, u16 index, bool catchUp);
  // All zero for an index of kRecords or more; the day clamped to the month's length.
  void GetRecord(u16 index, ActionRecord* out) const;
  void GetDateTime(u16 index, ActionDateTime* out) const;
  // The first free record; kRecords when none is.
  u16 FindFree() const;
  bool IsDefined(u16 index) const;
  // Every record free, in memory; the caller that wants the file rewritten posts the change.
  void Clear();
  // A repeating timed record advanced past the present minute.
  void CatchUp(u16 index);
  // The record's action, where the controller decides locally.
  void Execute(u16 index);
  void SetChangeCallback(ChangeCallback callback, void* argument);

  // 0 the record's minute is earlier than now's, 1 equal, 2 later (seconds ignored). A record
  // whose month is not 1 to 12 is later than any time.
  static u8 CompareWithNow(const ActionRecord& record, const platform::SystemTime& now);

  // ITableOwner: ActionDefs.DAT; SetDefaults is Clear.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

 private:
  // Single occurrences; false when the record cannot move (then it stops repeating).
  static bool Advance(ActionRecord& record);
  // Advances record index while it repeats and is earlier than now; true when it changed.
  bool SkipMissed(u16 index, const platform::SystemTime& now);
  void TimedPass(const platform::SystemTime& now);
  void RunEventActions(u8 target, u32 keyA, u32 keyB);
  // One message 32 for the call (also with tableChanged); the callback once for each record
  // that changed.
  using Changes = std::bitset<kRecords>;
  void ReportChanges(const Changes& changed, bool tableChanged = false) const;
  static bool IsValidIndex(u16 index, const char* operation);

  ChangeCallback callback_ = nullptr;
  void* callbackArgument_ = nullptr;
  std::array<ActionRecord, kRecords> records_{};
  // The local date and minute of the last timed pass: a minute is passed once.
  bool passed_ = false;
  platform::SystemTime lastPass_{};
};
