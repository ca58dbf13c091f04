#pragma once
// The action definitions on the program's doors and relays: records built from their fields,
// the board's clock set to a minute, and the program's CActionDefs reached under the work lock.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "access/AccessObjects.h"
#include "access/ActionDefs.h"
#include "core/TableFiles.h"
#include "platform/Time.h"
#include "tests/access/DoorRig.h"

namespace actiontest {

constexpr u32 kDaily = ActionRecord::kDaily | ActionRecord::kRepeating;
constexpr u32 kWeekly = ActionRecord::kWeekly | ActionRecord::kRepeating;
constexpr u32 kMonthly = ActionRecord::kMonthly | ActionRecord::kRepeating;
constexpr u32 kYearly = ActionRecord::kYearly | ActionRecord::kRepeating;

// The packed date and time of a record, with its flags.
constexpr u32 When(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 flags = 0) {
  return (year - 2000) | month << 6 | day << 10 | hour << 16 | minute << 21 | flags;
}

inline ActionRecord Timed(u32 when, u8 action, u8 target, u16 duration = 0, u16 count = 0) {
  ActionRecord record{};
  record.when = when;
  record.repetitions = count;
  record.action = action;
  record.target = target;
  record.duration = duration;
  record.kind = CActionDefs::kKindTimed;
  return record;
}

inline ActionRecord OnEvent(u32 keyA, u32 keyB, u8 action, u8 target) {
  ActionRecord record = Timed(0, action, target);
  record.keyA = keyA;
  record.keyB = keyB;
  record.kind = CActionDefs::kKindEvent;
  return record;
}

}  // namespace actiontest

inline void PrintTo(const ActionDateTime& date, std::ostream* out) {
  *out << date.year << '-' << unsigned(date.month) << '-' << unsigned(date.day) << ' ' << unsigned(date.hour) << ':'
       << unsigned(date.minute);
}

namespace actiontest {

inline platform::SystemTime At(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second = 0) {
  return platform::SystemTime{year, month, 0, day, hour, minute, second, 0};
}

class ActionRig {
 public:
  ActionRig() {
    rig_.DecideLocally(true);
    rig_.Forget();
  }

  DoorRig& Doors() { return rig_; }
  CController& Controller() { return rig_.Controller(); }
  TestBoard& Board() { return rig_.Io().Board(); }
  void Locked(const std::function<void(CActionDefs&)>& run) {
    CController::WorkLockGuard work(Controller());
    CActionDefs* defs = ActionDefs();
    ASSERT_NE(defs, nullptr);
    run(*defs);
  }
  void SetClock(const platform::SystemTime& time) { rig_.SetClock(time); }
  void Set(u16 index, const ActionRecord& record, bool catchUp = false) {
    Locked([&](CActionDefs& defs) { ASSERT_TRUE(defs.SetRecord(record, index, catchUp)); });
  }
  // Every record from first on set to record, in batches: each SetRecord posts a change, and
  // the ring holds 500 until the controller thread takes them.
  void SetAll(const ActionRecord& record, u16 first = 0) {
    for (u16 batch = first; batch < CActionDefs::kRecords; batch = u16(batch + 250)) {
      Locked([&](CActionDefs& defs) {
        for (u16 n = batch; n < CActionDefs::kRecords && n < batch + 250; ++n) ASSERT_TRUE(defs.SetRecord(record, n, false));
      });
      rig_.Forget();
    }
  }
  ActionRecord Get(u16 index) {
    ActionRecord record{};
    Locked([&](CActionDefs& defs) { defs.GetRecord(index, &record); });
    return record;
  }
  ActionDateTime DateOf(u16 index) {
    ActionDateTime date{};
    Locked([&](CActionDefs& defs) { defs.GetDateTime(index, &date); });
    return date;
  }
  bool Repeats(u16 index) { return (Get(index).when & ActionRecord::kRepeating) != 0; }
  // The minute's timed pass at the board's clock.
  void Pass() {
    Locked([](CActionDefs& defs) { defs.Process(CActionDefs::kKindTimed, 0, 0, 0); });
  }
  // The number of table-31 changes posted since the last Forget.
  size_t ChangesPosted() {
    size_t n = 0;
    for (const ControllerMessage& message : rig_.Posted(kMsgTableChanged)) n += message.index == kTableActionDefs;
    return n;
  }

 private:
  DoorRig rig_;
};

}  // namespace actiontest
