// Decisions the host took: the access command as the door applies it.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "access/Access.h"
#include "access/CardReader.h"
#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "tests/access/AccessRig.h"

namespace {

// Applies decisions the host already took by calling ExecuteAccessDecision directly, then checks
// the link signals, relay actions and door state that follow. The fixture stops the controller
// deciding for itself and gives reader 0 its keypad bytes. Door and decision calls run under the
// work lock, while the rig's own calls stay outside it. Forget comes just before the decision, so
// that what is recorded afterwards belongs to that decision and not to the setup.
constexpr u32 kGrantedByHost = 281;  // relay action 7 while the host decides

class AccessHostTest : public ::testing::Test {
 protected:
  AccessHostTest() {
    rig_.DecideLocally(false);
    // Two bytes are written from keypadPresent on, so the byte after it in ReaderConfig is set as
    // well; reordering that struct changes what this sets.
    rig_.SetReaderBytes(0, offsetof(ReaderConfig, keypadPresent), {1, 1});
  }
  // The lock lasts only while run executes, so a result needed afterwards is copied to a local of
  // the caller.
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }

  AccessRig rig_;
};

TEST_F(AccessHostTest, TheHostsDecisionIsApplied) {
  enum DoorState { kClosed, kNoContact, kOpen, kUnlocked };
  struct Case {
    const char* name;
    u8 deny, noUnlock, cycle;
    u16 element;
    DoorState state;
    u8 waitAfterGrant, waitAfterDenial;
    u8 link;
    std::vector<u32> reasons;
    // Expected true only for a cycle at a closed door that has a contact and is not unlocked; the
    // other three door states expect it cleared.
    bool deferred;
    bool keypadWait;
  };
  // A denial follows waitAfterDenial and an unlocking grant follows waitAfterGrant. "No unlock"
  // has both set to 1 and still expects no keypad wait. Element 258 expects no relay action, while
  // element 0 expects 281.
  const Case cases[] = {
      {"deny", 1, 0, 0, 0, kClosed, 1, 1, kAccessLinkDenied, {}, false, true},
      {"deny, no keypad wait", 1, 0, 0, 0, kClosed, 1, 0, kAccessLinkDenied, {}, false, false},
      {"deny, cycle", 1, 0, 1, 0, kClosed, 0, 0, kAccessLinkDenied, {}, false, false},
      {"grant with element", 0, 0, 0, 258, kClosed, 1, 0, kAccessLinkGranted, {}, false, true},
      {"grant without element", 0, 0, 0, 0, kClosed, 0, 1, kAccessLinkGranted, {kGrantedByHost}, false, false},
      {"no unlock", 0, 1, 0, 0, kClosed, 1, 1, kAccessLinkGranted, {}, false, false},
      {"no unlock, cycle", 0, 1, 1, 0, kClosed, 0, 0, kAccessLinkGranted, {}, false, false},
      {"cycle, closed", 0, 0, 1, 258, kClosed, 0, 0, kAccessLinkGranted, {}, true, false},
      {"cycle, no contact", 0, 0, 1, 258, kNoContact, 0, 0, kAccessLinkGranted, {}, false, false},
      {"cycle, open", 0, 0, 1, 258, kOpen, 0, 0, kAccessLinkGranted, {}, false, false},
      {"cycle, unlocked", 0, 0, 1, 258, kUnlocked, 0, 0, kAccessLinkGranted, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetControllerByte(offsetof(ControllerRecord, keypadWaitAfterGrant), c.waitAfterGrant);
    rig_.SetControllerByte(offsetof(ControllerRecord, keypadWaitAfterDenial), c.waitAfterDenial);
    rig_.SetDoorByte(0, offsetof(DoorRecord, contactIsZone), c.state == kNoContact ? 0 : 1, false);
    Locked([&] {
      CDoor& door = rig_.DoorAt(0);
      door.SetDoorAlarmState(c.state == kOpen ? kDoorOpenAfterAccess : kDoorClosed);
      door.SetUnlocked(c.state == kUnlocked);
      // Starts true, so a false afterwards shows that the decision cleared it; the keypad wait
      // starts false for the opposite reason.
      door.SetDeferredPassage(true);
      door.SetKeypadWait(false);
    });
    rig_.Forget();
    u32 result = 0;
    Locked([&] { result = rig_.Decision()->ExecuteAccessDecision(0, c.deny, c.noUnlock, c.cycle, 251, c.element); });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{0, c.link, 1}}));
    EXPECT_EQ(rig_.ActionReasons(0), c.reasons);
    EXPECT_TRUE(rig_.AccessEvents(0).empty());
    Locked([&] {
      EXPECT_EQ(rig_.DoorAt(0).IsDeferredPassage(), c.deferred);
      EXPECT_EQ(rig_.DoorAt(0).IsKeypadWait(), c.keypadWait);
      // Triggered with zeros so that a granted action from one row does not carry over into the
      // next.
      rig_.DoorAt(0).TriggerAction(kDoorRelayAccessGranted, 0, 0, 0);
    });
  }
}

// Without an element the unlock takes the card's time as the card was queued: the card is not
// looked up again, so one deleted meanwhile still gets it.
TEST_F(AccessHostTest, AQueuedCardWithTheExtendedTimeGetsItWithoutAnElement) {
  constexpr u32 kExtendedGrantedByHost = 282;  // relay action 9 while the host decides
  rig_.SetDoorByte(0, offsetof(DoorRecord, unlockTimeExtended), 45);
  rig_.StoreCard(0x1234, 1, kCardExtendedUnlock);
  Locked([&] {
    CardEntry* entry = nullptr;
    ASSERT_TRUE(Cards()->Find(0x1234, 0, &entry));
    // Must come before the deletion, because the queued swipe is what still carries the card's
    // extended flag.
    rig_.DoorAt(0).QueueCardSwipe(*entry, 0, 0);
  });
  rig_.DeleteCard(0x1234);
  rig_.Forget();
  Locked([&] { EXPECT_EQ(rig_.Decision()->ExecuteAccessDecision(0, 0, 0, 0, 251, 0), 1u); });
  EXPECT_EQ(rig_.ActionReasons(0), (std::vector<u32>{kExtendedGrantedByHost}));
  Locked([&] {
    // The 45 is the door's unlockTimeExtended set above, chosen through the queued card since the
    // element passed is 0.
    EXPECT_EQ(rig_.DoorAt(0).Countdown(CDoor::kSlotAccess), 45);
    EXPECT_EQ(rig_.DoorAt(0).UnlockElement(), kElementExtendedAccessCommand);
  });
}

// A door past the sixteen is refused and nothing moves.
TEST_F(AccessHostTest, ADecisionForADoorThatDoesNotExistIsRefused) {
  // Doors run from 0 to 15, so 16 is the first number refused.
  for (u16 door : {u16(16), u16(300), u16(0xFFFF)}) {
    rig_.Forget();
    // Starts at 1, so the 0 expected below has to come from the call.
    u32 result = 1;
    Locked([&] { result = rig_.Decision()->ExecuteAccessDecision(door, 0, 0, 1, 251, 0); });
    EXPECT_EQ(result, 0u) << door;
    EXPECT_TRUE(rig_.Signals().empty()) << door;
    EXPECT_TRUE(rig_.Posted(kMsgForwardStatus).empty()) << door;
  }
}

}  // namespace
