// Decisions that wait in the door: the second card of a two-card door, its time-out, a card
// that leaves the store while it waits, and the watchdog that ends a passage nothing reports.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kFirst = 0x00ABCDEE;
constexpr u64 kSecond = 0x00ABCDEF;
constexpr u32 kSecondCardWait = offsetof(ControllerRecord, secondCardWait);

AccessRig::Record Event(u8 code, u64 card, u8 flags = 0) {
  return {MakeReason(code, flags), u32(card), u32(card >> 32)};
}

class AccessSuspendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.StoreCard(kFirst);
    rig_.StoreCard(kSecond);
    rig_.SetSecondCardSchedule(0, 1);
    rig_.Forget();
  }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  bool SecondCardWait() {
    bool on = false;
    Locked([&] { on = rig_.DoorAt(0).IsSecondCardWait(); });
    return on;
  }

  AccessRig rig_;
};

// The first card waits under a timer of the configured seconds; the same card again is
// refused and ends the wait with its timer.
TEST_F(AccessSuspendedTest, TheSameCardTwiceWaitsThenIsRefused) {
  rig_.Present(0, kFirst);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessWaitingForSecondCard, kFirst)}));
  EXPECT_EQ(rig_.CardWaitRemaining(0), 30u);
  EXPECT_EQ(rig_.PendingNumber(0), kFirst);
  EXPECT_TRUE(SecondCardWait());

  rig_.Forget();
  rig_.Present(0, kFirst);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessDeniedSecondCard, kFirst)}));
  EXPECT_EQ(rig_.CardWaitRemaining(0), 0u);
  EXPECT_EQ(rig_.PendingNumber(0), 0u);
  EXPECT_FALSE(SecondCardWait());
}

// The wait's length is the controller's setting; 0 s files no timer and the wait stays until
// a second card comes.
TEST_F(AccessSuspendedTest, TheWaitLastsTheConfiguredSeconds) {
  for (u8 seconds : {u8(5), u8(0)}) {
    SCOPED_TRACE(int(seconds));
    rig_.SetControllerByte(kSecondCardWait, seconds);
    Locked([&] { rig_.DoorAt(0).ClearCardState(); });
    rig_.Present(0, kFirst);
    EXPECT_EQ(rig_.CardWaitRemaining(0), seconds);
    EXPECT_TRUE(SecondCardWait());
    EXPECT_EQ(rig_.ExpireCardWait(0), seconds != 0);
    EXPECT_EQ(SecondCardWait(), seconds == 0);
  }
}

// A card after the first waits for nothing: the pair is granted, the card presented second
// first, and the pair's first-person-in release is told on the pending card's event. The door
// has no contact, so the cards move at once.
TEST_F(AccessSuspendedTest, TwoCardsAreGrantedTogether) {
  rig_.SetDoorByte(0, offsetof(DoorRecord, contactIsZone), 0);
  rig_.SetDoorByte(0, offsetof(DoorRecord, unlockSchedule), 1);
  rig_.SetDoorByte(0, offsetof(DoorRecord, unlockScheduleAfterAccessOnly), 1);
  {
    // Locked since the schedule began: it waits for the first person in.
    CController::WorkLockGuard work(rig_.Controller());
    rig_.DoorAt(0).SetFirstPersonIn(true);
    rig_.DoorAt(0).UpdateScheduleUnlock(0, false);
    ASSERT_FALSE(rig_.DoorAt(0).IsUnlocked());
  }
  rig_.Present(0, kFirst);
  rig_.Forget();
  rig_.Present(0, kSecond);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessGranted, kSecond),
                                                                  Event(kAccessGranted, kFirst, kReasonFirstPersonIn)}));
  EXPECT_FALSE(SecondCardWait());
  EXPECT_EQ(rig_.CardWaitRemaining(0), 0u);
  Locked([&] { EXPECT_TRUE(rig_.DoorAt(0).IsUnlocked()); });
}

// The second grant event carries the pending card's own trace flag; the first card's trace
// stays on the first event.
TEST_F(AccessSuspendedTest, EachGrantEventCarriesItsOwnCardsTrace) {
  struct Case {
    const char* name;
    u8 firstFlags, secondFlags;
    u8 secondEvent, firstEvent;
  };
  const Case cases[] = {
      {"the first card traced", kCardTraced, 0, 0, kReasonTraced},
      {"the second card traced", 0, kCardTraced, kReasonTraced, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.StoreCard(kFirst, 1, c.firstFlags);
    rig_.StoreCard(kSecond, 1, c.secondFlags);
    Locked([&] { rig_.DoorAt(0).ClearCardState(); });
    rig_.Present(0, kFirst);
    rig_.Forget();
    rig_.Present(0, kSecond);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessGranted, kSecond, c.secondEvent),
                                                                    Event(kAccessGranted, kFirst, c.firstEvent)}));
    Locked([&] { rig_.DoorAt(0).SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {}); });
  }
}

// The time-out logs the kept number, whether the card is still stored or not, ends the wait
// and resets the keypad; one coming after the wait ended logs nothing.
TEST_F(AccessSuspendedTest, TheTimeOutLogsThePendingCardOnce) {
  rig_.SetReaderAndKeypad(0, true, true);
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted meanwhile" : "still stored");
    rig_.StoreCard(kFirst);
    rig_.Present(0, kFirst);
    if (deleted) rig_.DeleteCard(kFirst);
    Locked([&] { Reader(0)->Keypad()->OnKey('4'); });
    rig_.Forget();
    ASSERT_TRUE(rig_.ExpireCardWait(0));
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessSecondCardTimeout, kFirst)}));
    EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{0, kAccessLinkSecondCardTimeout, 1}}));
    EXPECT_TRUE(rig_.ActionReasons(0).empty());
    EXPECT_FALSE(SecondCardWait());
    EXPECT_EQ(rig_.PendingNumber(0), 0u);
    Locked([&] { EXPECT_EQ(Reader(0)->Keypad()->DigitCount(), 0); });

    rig_.Forget();
    Locked([&] { rig_.DoorAt(0).OnCardWaitTimeout(); });
    EXPECT_TRUE(rig_.AccessEvents(0).empty());
  }
}

// A card that leaves the store while the door waits ends the pair's decision at the second
// card, as the record is freed before it comes: status 10 with no card, however the other one
// stands.
TEST_F(AccessSuspendedTest, ACardDeletedDuringTheWaitEndsThePair) {
  struct Case {
    const char* name;
    bool restore;  // stored again under its number: still not the card that waited
  };
  for (const Case& c : {Case{"deleted", false}, Case{"deleted and stored again", true}}) {
    SCOPED_TRACE(c.name);
    rig_.StoreCard(kFirst);
    Locked([&] { rig_.DoorAt(0).ClearCardState(); });
    rig_.Present(0, kFirst);
    rig_.DeleteCard(kFirst);
    if (c.restore) rig_.StoreCard(kFirst);
    rig_.ActionsOff(0);
    rig_.Forget();
    rig_.Present(0, kSecond);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessCardGone, 0)}));
    EXPECT_EQ(rig_.ActionReasons(0), (std::vector<u32>{269}));
    EXPECT_EQ(rig_.PendingNumber(0), 0u);
    EXPECT_EQ(rig_.QueuedNumber(0), 0u);
    Locked([&] { EXPECT_FALSE(rig_.DoorAt(0).IsUnlocked()); });
  }
}

// An integrated door tells the plug-ins that it waits for a second card.
TEST_F(AccessSuspendedTest, AnIntegratedDoorTellsThePlugInsOfTheWait) {
  for (u8 integrated : {u8(0), u8(1)}) {
    rig_.SetDoorByte(0, CDoor::kIntegrated, integrated, false);
    Locked([&] { rig_.DoorAt(0).ClearCardState(); });
    rig_.Io().Recorder().Clear();
    rig_.Present(0, kFirst);
    EXPECT_EQ(rig_.Io().Recorder().Count("integration NotifyPanels 0 14 1"), integrated) << int(integrated);
  }
}

// A passage nothing will report (the door is held unlocked, so no access runs) is dropped by
// the card watchdog at its second check.
TEST_F(AccessSuspendedTest, TheWatchdogEndsAPassageLeftOpen) {
  rig_.SetSecondCardSchedule(0, 0);
  Locked([&] { rig_.DoorAt(0).OperatorUnlock(0, 1, kElementNone, CDoor::kNoFloorGroup); });
  rig_.Present(0, kFirst);
  bool deferred = false;
  u16 access = 1;
  Locked([&] {
    deferred = rig_.DoorAt(0).IsDeferredPassage();
    access = rig_.DoorAt(0).Countdown(CDoor::kSlotAccess);
  });
  ASSERT_TRUE(deferred);
  ASSERT_EQ(access, 0);
  rig_.Tick(0, CDoor::kWatchdogPeriod);
  Locked([&] { deferred = rig_.DoorAt(0).IsDeferredPassage(); });
  EXPECT_TRUE(deferred) << "one check";
  rig_.Tick(0, CDoor::kWatchdogPeriod);
  Locked([&] { deferred = rig_.DoorAt(0).IsDeferredPassage(); });
  EXPECT_FALSE(deferred) << "two checks";
  EXPECT_EQ(rig_.QueuedNumber(0), 0u);
}

}  // namespace
