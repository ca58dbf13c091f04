// Going offline from the host while the controller decides: the event store keeps what is
// logged for the host's return, and the runtime variables are saved. In decision mode 0
// neither happens yet.
#include <gtest/gtest.h>

#include <string>

#include "access/Access.h"
#include "core/TableFiles.h"
#include "tests/access/AccessRig.h"

namespace {

TEST(AccessOffline, GoingOfflineKeepsTheEventsForTheHostWhileTheControllerDecides) {
  struct Case {
    u8 decisionMode;
    bool offlineStore;
  };
  const Case cases[] = {{1, true}, {2, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("decision mode " + std::to_string(c.decisionMode));
    AccessRig rig;
    rig.SetControllerByte(offsetof(ControllerRecord, decisionMode), c.decisionMode);
    rig.Forget();
    {
      CController::WorkLockGuard work(rig.Controller());
      rig.Decision()->LogAccessEvent(0, 0xABCDEF, 0, MakeReason(kAccessGranted), kAccessLinkGranted);
      rig.Controller().SetHostOffline();
    }
    rig.Io().Harness().AwaitIdle();
    size_t saves = 0;
    for (const ControllerMessage& m : rig.Posted(kMsgTableChanged)) saves += m.index == kTableRuntimeVariables;
    EXPECT_EQ(saves, c.offlineStore ? 1u : 0u);
    const std::vector<EventRecord> records = rig.Io().EventsOfClass(u8(EventClass::kAccessDecision));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].HostOffline(), c.offlineStore ? 1 : 0);
  }
}

}  // namespace
