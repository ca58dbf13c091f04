// Every row of the access decision's checks, on the program's doors.
#include <gtest/gtest.h>

#include <string>

#include "access/Access.h"
#include "access/Door.h"
#include "tests/access/AccessAcceptance.h"

namespace {

// Runs the rows of the four tables as one parameterised test. AllRows joins the tables in order,
// and each row gets a fresh fixture and so a rig of its own. The test arranges the rig, notes the
// drop count, forgets what was logged so far, posts the messages and runs the optional last step.
// It then compares the logs, and after them the door's state under the work lock.
std::vector<AccessRow> AllRows() {
  std::vector<AccessRow> rows;
  for (auto table : {RoutingAcceptanceRows, CardAcceptanceRows, GrantAcceptanceRows, AreasAcceptanceRows}) {
    std::vector<AccessRow> part = table();
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

class AccessAcceptance : public ::testing::TestWithParam<AccessRow> {
 protected:
  AccessRig rig_;
};

TEST_P(AccessAcceptance, Row) {
  const AccessRow& row = GetParam();
  if (row.arrange) row.arrange(rig_);
  // Taken after the arrangement and subtracted at the end, so earlier drops do not count. Without
  // a decision it is 0, and the ASSERT_NE below fails the row.
  const u32 dropsBefore = rig_.Decision() ? rig_.Decision()->DroppedMessages(row.door) : 0;
  rig_.Forget();
  for (const AccessRowMessage& m : row.messages) rig_.Post(m.code, m.index, m.a, m.b);
  if (row.then) row.then(rig_);

  EXPECT_EQ(rig_.AccessEvents(row.door), row.events);
  std::vector<u32> forwarded;
  for (const AccessRig::Record& event : row.events) forwarded.push_back(event.parameter);
  EXPECT_EQ(rig_.Forwarded(row.door), forwarded);
  std::vector<std::pair<u8, u8>> links;
  for (const DoorRig::Signal& s : rig_.Signals())
    if (s.door == row.door) links.emplace_back(s.code, s.on);
  EXPECT_EQ(links, row.links);
  EXPECT_EQ(rig_.ActionReasons(row.door), row.relayReasons);

  CController::WorkLockGuard work(rig_.Controller());
  CDoor& door = rig_.DoorAt(row.door);
  std::optional<AccessRowUnlock> unlock;
  // A stopped slot leaves the optional empty, which equals a row that names no unlock.
  if (door.Countdown(CDoor::kSlotAccess) != 0) unlock = AccessRowUnlock{door.Countdown(CDoor::kSlotAccess), door.UnlockElement()};
  EXPECT_EQ(unlock, row.unlock);
  const AccessRowWaits waits{door.IsPinWait(), door.IsSecondCardWait(), door.IsKeypadWait(), door.IsDeferredPassage(),
                             door.IsPairedPort()};
  EXPECT_EQ(waits, row.waits);
  ASSERT_NE(rig_.Decision(), nullptr);
  EXPECT_EQ(rig_.Decision()->DroppedMessages(row.door) - dropsBefore, row.drops);
}

// gtest needs unique test names, so a step may not recur in any of the four tables.
std::string RowName(const ::testing::TestParamInfo<AccessRow>& info) { return info.param.step; }

INSTANTIATE_TEST_SUITE_P(AccessAcceptance, AccessAcceptance, ::testing::ValuesIn(AllRows()), RowName);

}  // namespace
