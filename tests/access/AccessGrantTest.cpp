// The grant: the card-arming window, the keypad wait, the unlock and its relay action, a card
// at a door already open, the passage that ends the cycle, and a grant while the lock is in
// its relock hold.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kCard = 0x00ABCDEF;
constexpr u64 kFirst = 0x00ABCDEE;
constexpr u16 kContactInput = 0;  // door 0's contact zone
constexpr u32 kDecisionMode = offsetof(ControllerRecord, decisionMode);
constexpr u32 kKeypadWaitAfterGrant = offsetof(ControllerRecord, keypadWaitAfterGrant);
constexpr u32 kRelockHoldTime = offsetof(DoorRecord, relockHoldTime);
constexpr u32 kRetrigger = offsetof(DoorRecord, retriggerUnlockWhenOpen);
constexpr u16 kStateAccessUnlocked = 0x68;  // by access, unlocked, its time running
constexpr u16 kStateAccessLocked = 0x08;

AccessRig::Record Event(u8 code, u64 card = kCard, u8 flags = 0) {
  return {MakeReason(code, flags), u32(card), u32(card >> 32)};
}

class AccessGrantTest : public ::testing::Test {
 protected:
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  CDoor& Door0() { return rig_.DoorAt(0); }
  u16 Slot(u8 slot) {
    u16 seconds = 0;
    Locked([&] { seconds = Door0().Countdown(slot); });
    return seconds;
  }
  void OpenDoor(bool open) {
    rig_.Doors().SetInput(kContactInput, open);
    rig_.Io().Harness().AwaitIdle();
  }
  std::vector<u16> StateParameters() {
    std::vector<u16> parameters;
    for (const EventRecord& record : rig_.DoorStates(0)) parameters.push_back(record.Parameter());
    return parameters;
  }
  // The link signals of door 0 of the access decision's codes 0 and 2.
  std::vector<std::pair<u8, u8>> PassageLinks() {
    std::vector<std::pair<u8, u8>> links;
    for (const DoorRig::Signal& s : rig_.Signals())
      if (s.door == 0 && (s.code == kAccessLinkGranted || s.code == kAccessLinkNotPassed)) links.emplace_back(s.code, s.on);
    return links;
  }

  AccessRig rig_;
};

// The card-arming window opens with the unlock time only where the controller decides by its
// mode; a controller that decides while the host link is lost unlocks without it.
TEST_F(AccessGrantTest, TheArmingWindowOpensOnlyInDecisionMode1) {
  struct Case {
    const char* name;
    u8 mode;
    bool offline;
    u8 flags;
    u16 window, access;
    u32 reason;
  };
  const Case cases[] = {
      {"mode 1", 1, false, 0, 10, 10, 265},
      {"mode 1, extended", 1, false, kCardExtendedUnlock, 40, 40, 280},
      {"mode 0, host link lost", 0, true, 0, 0, 10, 265},
      {"mode 0, host link up", 0, false, 0, 0, 0, 0},
      {"mode 2", 2, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetControllerByte(kDecisionMode, c.mode);
    rig_.SetOffline(c.offline);
    rig_.StoreCard(kCard, 1, c.flags);
    Locked([&] {
      Door0().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      Door0().ClearCardState();
      Door0().ClearInterlockHold();
    });
    rig_.ActionsOff(0);
    rig_.Forget();
    rig_.Present(0, kCard);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessGranted)}));
    EXPECT_EQ(Slot(CDoor::kSlotArmingWindow), c.window);
    EXPECT_EQ(Slot(CDoor::kSlotAccess), c.access);
    EXPECT_EQ(rig_.ActionReasons(0), c.reason ? std::vector<u32>{c.reason} : std::vector<u32>{});
  }
}

// A keypad that may wait is held waiting after a grant that the controller decides.
TEST_F(AccessGrantTest, TheKeypadWaitsAfterAGrantDecidedHere) {
  rig_.SetReaderAndKeypad(0, true, true);
  rig_.SetReaderBytes(0, offsetof(ReaderConfig, keypadWaitAllowed), {1});
  rig_.StoreCard(kCard);
  for (bool local : {true, false}) {
    for (u8 wait : {u8(0), u8(1)}) {
      SCOPED_TRACE(std::string(local ? "local" : "host") + " byte 222 = " + std::to_string(wait));
      rig_.DecideLocally(local);
      rig_.SetControllerByte(kKeypadWaitAfterGrant, wait);
      Locked([&] {
        Door0().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
        Door0().ClearCardState();
      });
      rig_.Present(0, kCard);
      Locked([&] { EXPECT_EQ(Door0().IsKeypadWait(), local && wait != 0); });
    }
  }
}

// A card at a door that is still open after the access before restarts the opening time; it
// unlocks the door again only where the door allows a retrigger.
TEST_F(AccessGrantTest, ACardAtAnOpenDoorRestartsItsOpeningTime) {
  for (u8 retrigger : {u8(0), u8(1)}) {
    SCOPED_TRACE(int(retrigger));
    rig_.SetDoorByte(0, kRetrigger, retrigger);
    rig_.StoreCard(kCard);
    rig_.Present(0, kCard);
    OpenDoor(true);
    Locked([&] { ASSERT_EQ(Door0().DoorAlarmState(), u32(kDoorOpenAfterAccess)); });
    ASSERT_FALSE(Door0().IsUnlocked());
    const u16 opening = Slot(CDoor::kSlotOpening);
    rig_.Tick(0, 5);
    ASSERT_EQ(Slot(CDoor::kSlotOpening), opening - 5);
    rig_.ActionsOff(0);
    rig_.Forget();
    rig_.Present(0, kCard);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessGranted, kCard, kReasonAlreadyOpen)}));
    EXPECT_EQ(Slot(CDoor::kSlotOpening), opening);
    EXPECT_EQ(Slot(CDoor::kSlotAccess), retrigger ? 10 : 0);
    EXPECT_EQ(rig_.ActionReasons(0), retrigger ? std::vector<u32>{265} : std::vector<u32>{});
    // The door moved the card at once: no passage waits.
    Locked([&] { EXPECT_FALSE(Door0().IsDeferredPassage()); });
    OpenDoor(false);
    Locked([&] {
      Door0().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      Door0().ClearCardState();
    });
  }
}

// The passage that waited for the contact ends the cycle: the door opened (message 9 with
// a = 1) writes a passed transaction per card; an access that ran out unopened (a = 0)
// writes not passed and switches the granted link off and the not-passed link on.
TEST_F(AccessGrantTest, ThePassageWritesATransactionPerCard) {
  struct Case {
    const char* name;
    bool pair;
    bool opened;
  };
  const Case cases[] = {
      {"opened", false, true},
      {"not opened", false, false},
      {"a pair, opened", true, true},
      {"a pair, not opened", true, false},
  };
  rig_.StoreCard(kCard);
  rig_.StoreCard(kFirst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetSecondCardSchedule(0, c.pair ? 1 : 0);
    if (c.pair) rig_.Present(0, kFirst);
    rig_.Present(0, kCard);
    Locked([&] { ASSERT_TRUE(Door0().IsDeferredPassage()); });
    rig_.Forget();
    if (c.opened) {
      OpenDoor(true);
    } else {
      rig_.Tick(0, 10);
      rig_.Io().Harness().AwaitIdle();
    }
    const u16 parameter = c.opened ? 0x01 : 0x00;
    std::vector<AccessRig::Record> expected = {{parameter, u32(kCard), 0}};
    if (c.pair) expected.push_back({parameter, u32(kFirst), 0});
    EXPECT_EQ(rig_.DoorTransactions(0), expected);
    EXPECT_TRUE(rig_.AccessEvents(0).empty());
    using Links = std::vector<std::pair<u8, u8>>;
    const Links notPassed = {{kAccessLinkGranted, 0}, {kAccessLinkNotPassed, 1}};
    EXPECT_EQ(PassageLinks(), c.opened ? Links{} : notPassed);
    Locked([&] { EXPECT_FALSE(Door0().IsDeferredPassage()); });
    EXPECT_EQ(rig_.QueuedNumber(0), 0u);
    EXPECT_EQ(rig_.PendingNumber(0), 0u);
    if (c.opened) OpenDoor(false);
  }
}

// In the relock hold the lock is driven locked while the access still holds the door: a grant
// then ends that phase with its locked record and starts a fresh access, with its record and
// the lock released. Whether the decision was taken here or by the host.
TEST_F(AccessGrantTest, AGrantInTheRelockHoldStartsAFreshAccess) {
  struct Case {
    const char* name;
    std::function<void(CAccess&)> grant;
  };
  const Case cases[] = {
      {"granted here",
       [](CAccess& access) { access.GrantAccess(0, MakeReason(kAccessGranted), 1, {}); }},
      {"the host's command",
       [](CAccess& access) { EXPECT_EQ(access.ExecuteAccessDecision(0, 0, 0, 0, CDoor::kNoFloorGroup, 0), 1u); }},
  };
  rig_.SetDoorByte(0, kRelockHoldTime, 3);
  rig_.StoreCard(kCard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locked([&] {
      Door0().SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      Door0().ClearCardState();
    });
    rig_.Present(0, kCard);
    ASSERT_EQ(Slot(CDoor::kSlotAccess), 7);
    rig_.Tick(0, 7);
    ASSERT_EQ(Slot(CDoor::kSlotAccess), 3);
    ASSERT_EQ(rig_.Doors().LockHistory().back(), std::make_pair(u8(1), u8(1)));
    const size_t drives = rig_.Doors().LockHistory().size();
    rig_.Forget();
    Locked([&] { c.grant(*rig_.Decision()); });
    EXPECT_EQ(StateParameters(), (std::vector<u16>{kStateAccessLocked, kStateAccessUnlocked}));
    const std::vector<std::pair<u8, u8>> history = rig_.Doors().LockHistory();
    using Drives = std::vector<std::pair<u8, u8>>;
    const Drives released = {{1, 3}};
    EXPECT_EQ(Drives(history.begin() + std::ptrdiff_t(drives), history.end()), released);
    EXPECT_EQ(Slot(CDoor::kSlotAccess), 7);
    Locked([&] { EXPECT_TRUE(Door0().IsHeldByAccess()); });
  }
}

// A decision that does not unlock leaves a running access to relock on time.
TEST_F(AccessGrantTest, ARunningAccessKeepsItsTime) {
  rig_.StoreCard(kCard);
  rig_.Present(0, kCard);
  rig_.Tick(0, 3);
  ASSERT_EQ(Slot(CDoor::kSlotAccess), 7);
  for (u8 deny : {u8(1), u8(0)}) {
    SCOPED_TRACE(deny ? "deny" : "no unlock");
    Locked([&] { rig_.Decision()->ExecuteAccessDecision(0, deny, 1, 0, CDoor::kNoFloorGroup, 0); });
    EXPECT_EQ(Slot(CDoor::kSlotAccess), 7);
    Locked([&] { EXPECT_TRUE(Door0().IsUnlocked()); });
  }
}

}  // namespace
