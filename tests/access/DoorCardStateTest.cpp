// The door's card state: the swipe queue held by card number, the end of a card decision
// with and without the keypad, the card-processing watchdog, and the keypad's time-out.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "core/ControllerMessage.h"
#include "core/ObjectHandle.h"
#include "core/TimerRecord.h"
#include "tests/access/DoorRig.h"

namespace {

class DoorCardStateTest : public ::testing::Test {
 protected:
  CController& Controller() { return rig_.Controller(); }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(Controller());
    run();
  }
  CDoor& Door0() { return rig_.DoorAt(0); }
  void StoreCard(u64 number, u8 flags = 0) {
    CardRecord record{};
    record.number = number;
    record.flags = flags;
    Locked([&] { ASSERT_EQ(Cards()->Store(record, 0, false, false), 1); });
  }
  CardEntry& EntryOf(u64 number) {
    CardEntry* entry = nullptr;
    Locked([&] { EXPECT_TRUE(Cards()->Find(u32(number), u32(number >> 32), &entry)); });
    return *entry;
  }
  bool Queue(u64 number, u8 mode = 0, u8 paired = 0) {
    bool counted = false;
    Locked([&] { counted = Door0().QueueCardSwipe(EntryOf(number), mode, paired); });
    return counted;
  }
  // Reader 0 with a keypad (and its waits allowed).
  CKeypad& MakeKeypad() {
    CKeypad* keypad = nullptr;
    Locked([&] {
      ReaderConfig config = CCardReader::DefaultConfig();
      config.keypadPresent = 1;
      config.keypadWaitAllowed = 1;
      Reader(0)->SetConfig(config, true);
      keypad = Reader(0)->Keypad();
    });
    EXPECT_NE(keypad, nullptr);
    return *keypad;
  }
  void FileCardWait() {
    Locked([&] {
      TimerRecord record{MakeObjectHandle(ObjectKind::kDoor, 0), kTimerDoorCardWait, 0, 0, 30, kTimerOneShot};
      Controller().TimerService()->AddTimer(&record);
    });
  }
  u32 CardWaitLeft() { return rig_.Io().Remaining(MakeObjectHandle(ObjectKind::kDoor, 0), kTimerDoorCardWait); }

  DoorRig rig_;
};

// Every wait of a card decision ends and the cards held are dropped; the lock, the access hold
// and its time stay. Only the reset of the card processing reaches the keypad.
TEST_F(DoorCardStateTest, EndingTheCardStateDropsEveryWaitButNotTheLock) {
  struct Case {
    const char* name;
    bool reset;
    u8 digitsLeft;
    u16 entryTimerLeft;
  };
  const Case cases[] = {
      {"the card state cleared", false, 2, 8},
      {"the card processing reset", true, 0, 0},
  };
  StoreCard(7001, kCardExtendedUnlock);
  StoreCard(7002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKeypad& keypad = MakeKeypad();
    Locked([&] {
      keypad.OnKey('1');
      keypad.OnKey('2');
      CDoor& door = Door0();
      door.SetKeypadWait(true), door.SetPinWait(true), door.SetSecondCardWait(true);
      door.SetDeferredPassage(true), door.SetCycleDone(true), door.SetUnlocked(true);
      door.SetPendingFirstCard(EntryOf(7002));
      door.SetCountdown(CDoor::kSlotAccess, 7);
      door.SetCountdown(CDoor::kSlotMultiSwipe, 3);
    });
    EXPECT_FALSE(Queue(7001, 0, 1));
    FileCardWait();
    ASSERT_EQ(CardWaitLeft(), 30u);
    ASSERT_TRUE(Door0().IsPairedPort());
    Locked([&] { c.reset ? Door0().ResetCardProcessing() : Door0().ClearCardState(); });
    const CDoor& door = Door0();
    EXPECT_FALSE(door.IsKeypadWait());
    EXPECT_FALSE(door.IsPinWait());
    EXPECT_FALSE(door.IsSecondCardWait());
    EXPECT_FALSE(door.IsDeferredPassage());
    EXPECT_FALSE(door.IsCycleDone());
    EXPECT_FALSE(door.IsPairedPort());
    EXPECT_FALSE(door.IsMultiSwipeOpen());
    EXPECT_EQ(door.Countdown(CDoor::kSlotMultiSwipe), 0);
    for (u8 n = 0; n < CDoor::kQueuedSwipes; ++n) EXPECT_FALSE(door.QueuedSwipe(n).held) << int(n);
    EXPECT_FALSE(door.PendingFirstCard().held);
    EXPECT_EQ(door.HeadCardFlags(), 0);
    EXPECT_EQ(CardWaitLeft(), 0u);
    EXPECT_TRUE(door.IsUnlocked());
    EXPECT_EQ(door.Countdown(CDoor::kSlotAccess), 7);
    EXPECT_EQ(keypad.DigitCount(), c.digitsLeft);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimerLeft);
    Locked([&] { Door0().SetUnlocked(false), Door0().SetCountdown(CDoor::kSlotAccess, 0); });
  }
}

// The door keeps card numbers, never the store's records: a card deleted while queued is
// marked gone and is not found again, even once its slot in the store holds another card.
TEST_F(DoorCardStateTest, ADeletedCardIsMarkedGoneAndItsFreedRecordIsNeverRead) {
  StoreCard(0x100000001ull, kCardExtendedUnlock | kCardMultiSwipe);
  StoreCard(8002);
  StoreCard(8003);
  EXPECT_FALSE(Queue(0x100000001ull));
  Locked([&] { Door0().SetPendingFirstCard(EntryOf(8002)); });
  Locked([&] { rig_.DoorAt(1).SetPendingFirstCard(EntryOf(0x100000001ull)); });
  // Same low word, another card: not this one.
  Locked([&] { Door0().CancelPendingCard(1, 0); });
  EXPECT_FALSE(Door0().QueuedSwipe(0).gone);

  Locked([&] { Cards()->Delete(1, 1); });
  EXPECT_TRUE(Door0().QueuedSwipe(0).gone);
  EXPECT_FALSE(Door0().PendingFirstCard().gone);
  EXPECT_TRUE(rig_.DoorAt(1).PendingFirstCard().gone);
  // Message 34 frees the removed record; a new card may take its place.
  rig_.Forget();
  Locked([&] { EXPECT_EQ(Cards()->GetRemovedCount(), 0u); });
  StoreCard(8004, 0);

  Locked([&] {
    const CDoor& door = Door0();
    EXPECT_EQ(CDoor::FindSwipeCard(door.QueuedSwipe(0)), nullptr);
    EXPECT_EQ(CDoor::FindSwipeCard(rig_.DoorAt(1).PendingFirstCard()), nullptr);
    EXPECT_EQ(door.QueuedSwipe(0).number, 0x100000001ull);
    // The extended opening time still follows the card as it was swiped.
    EXPECT_EQ(door.HeadCardFlags(), kCardExtendedUnlock | kCardMultiSwipe);
    const CardEntry* first = CDoor::FindSwipeCard(door.PendingFirstCard());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->record->number, 8002u);
  });

  Locked([&] { Cards()->Delete(8002, 0); });
  rig_.Forget();
  Locked([&] { EXPECT_EQ(CDoor::FindSwipeCard(Door0().PendingFirstCard()), nullptr); });
  // An entry already deleted when it is queued is gone from the start.
  StoreCard(8005);
  CardEntry* held = &EntryOf(8005);
  Locked([&] { Cards()->Delete(8005, 0); });
  Locked([&] { Door0().QueueCardSwipe(*held, 0, 0); });
  EXPECT_TRUE(Door0().QueuedSwipe(0).gone);
  rig_.Forget();
}

// Checked every 5 s: an open wait that nothing times at two checks in a row is dropped; a
// multi-swipe sequence left open resets the card processing.
TEST_F(DoorCardStateTest, TheWatchdogDropsAWaitNothingTimes) {
  enum Wait { kKeypadWait, kPinWait, kDeferredPassage, kSecondCardWait, kMultiSwipeLeft };
  struct Case {
    const char* name;
    Wait wait;
    u16 accessTime;
    bool keypadTiming;
    u32 ticks;
    bool dropped;
  };
  const Case cases[] = {
      {"a keypad wait, at the second check", kKeypadWait, 0, false, 10, true},
      {"a keypad wait, at the first check", kKeypadWait, 0, false, 9, false},
      {"a PIN wait", kPinWait, 0, false, 10, true},
      {"a deferred passage", kDeferredPassage, 0, false, 10, true},
      {"a PIN wait while the access time runs", kPinWait, 40, false, 10, false},
      {"a PIN wait the keypad times", kPinWait, 0, true, 10, false},
      {"the access time ended after the first check", kPinWait, 6, false, 10, false},
      {"  ... and the next check after", kPinWait, 6, false, 15, true},
      {"a second-card wait is timed by its own timer", kSecondCardWait, 0, false, 15, false},
      {"a multi-swipe sequence left open", kMultiSwipeLeft, 0, false, 10, true},
      {"a multi-swipe sequence, at the first check", kMultiSwipeLeft, 0, false, 5, false},
  };
  CKeypad& keypad = MakeKeypad();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = [&](const CDoor& door) {
      switch (c.wait) {
        case kKeypadWait: return door.IsKeypadWait();
        case kPinWait: return door.IsPinWait();
        case kDeferredPassage: return door.IsDeferredPassage();
        case kSecondCardWait: return door.IsSecondCardWait();
        case kMultiSwipeLeft: return door.IsMultiSwipeOpen();
      }
      return false;
    };
    Locked([&] {
      CDoor& door = Door0();
      door.ResetCardProcessing();
      door.SetCountdown(CDoor::kSlotWatchdog, CDoor::kWatchdogPeriod);
      door.SetCountdown(CDoor::kSlotAccess, c.accessTime);
      if (c.keypadTiming) keypad.StartPinWait();
      switch (c.wait) {
        case kKeypadWait: door.SetKeypadWait(true); break;
        case kPinWait: door.SetPinWait(true); break;
        case kDeferredPassage: door.SetDeferredPassage(true); break;
        case kSecondCardWait: door.SetSecondCardWait(true); break;
        case kMultiSwipeLeft: break;
      }
    });
    if (c.wait == kMultiSwipeLeft) {
      // The window's countdown stopped without its end: nothing else closes the sequence.
      rig_.SetDoorBytes(0, offsetof(DoorRecord, multiSwipeSchedule), {1});
      rig_.SetDoorBytes(0, offsetof(DoorRecord, doubleSwipeAction), {8});
      StoreCard(9001, kCardMultiSwipe);
      Queue(9001, 1);
      Locked([&] { Door0().SetCountdown(CDoor::kSlotMultiSwipe, 0); });
      Locked([&] { keypad.OnKey('4'); });
    }
    ASSERT_TRUE(open(Door0()));
    rig_.Tick(0, c.ticks);
    EXPECT_EQ(open(Door0()), !c.dropped);
    if (c.wait == kMultiSwipeLeft) {
      EXPECT_EQ(keypad.DigitCount(), c.dropped ? 0 : 1);
      rig_.SetDoorBytes(0, offsetof(DoorRecord, doubleSwipeAction), {0});
    }
  }
}

// The keypad's entry running out clears the door's card state: a keypad wait ends, and a PIN
// wait ends with one time-out message, not a second one when the swallowed keys' time ends.
TEST_F(DoorCardStateTest, TheKeypadTimingOutEndsTheDoorsWaits) {
  struct Case {
    const char* name;
    bool pinWait;
    bool keypadWait;
    std::string keys;
    u32 seconds;
    size_t timeouts;
  };
  const Case cases[] = {
      {"a keypad wait", false, true, "", 8, 0},
      {"a PIN wait", true, false, "", 15, 1},
      {"a PIN wait with a partial PIN, and the swallowing seconds", true, false, "12", 8 + 2, 1},
      {"a partial PIN alone", false, false, "12", 8 + 2, 0},
  };
  CKeypad& keypad = MakeKeypad();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time-out of the case before is handled first: the decision resets the keypad.
    rig_.Forget();
    Locked([&] {
      Door0().ResetCardProcessing();
      if (c.pinWait) keypad.StartPinWait();
      if (c.keypadWait) keypad.StartKeypadWait();
      for (char key : c.keys) keypad.OnKey(u8(key));
    });
    Locked([&] {
      ASSERT_EQ(Door0().IsPinWait(), c.pinWait);
      ASSERT_EQ(Door0().IsKeypadWait(), c.keypadWait);
    });
    rig_.Forget();
    Locked([&] {
      for (u32 s = 0; s < c.seconds; ++s) keypad.OnSecond();
    });
    // The time-out message is handled on the controller thread: read the door after it.
    rig_.Io().Harness().AwaitIdle();
    EXPECT_EQ(rig_.Posted(kMsgKeypadCode).size(), c.timeouts);
    Locked([&] {
      EXPECT_FALSE(Door0().IsPinWait());
      EXPECT_FALSE(Door0().IsKeypadWait());
      EXPECT_EQ(keypad.EntryTimer(), 0);
    });
  }
}

}  // namespace
