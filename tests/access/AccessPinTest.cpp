// PINs: the comparison of a typed PIN with the card's, the PIN of a waiting card, a PIN
// without a card, the keypad's outcomes, and that no PIN reaches an event or the debug log.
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

constexpr u64 kCard = 0x00ABCDEF;
constexpr u32 kPin = 0x13579;  // BCD, as the keypad sends it
constexpr u32 kWrongPinLimit = offsetof(ControllerRecord, wrongPinLimit);
constexpr u32 kOtherDenied = 269;

AccessRig::Record Event(u8 code, u64 card = kCard) { return {MakeReason(code), u32(card), u32(card >> 32)}; }

TEST(AccessPinMatchTest, TypedDigitsAreComparedFromTheLowestUp) {
  struct Case {
    u32 entered, stored;
    u8 digits;
    bool fiveKey;
    bool matches;
  };
  const Case cases[] = {
      {0x13579, 0x13579, 5, false, true},
      {0x13578, 0x13579, 5, false, false},
      {0x03579, 0x13579, 5, false, false},     // the fifth digit counts
      {0x03579, 0x13579, 4, false, true},      // a sixth digit and above do not
      {0x99999, 0x12345, 0, false, true},      // no digits: anything matches
      {0x12345678, 0x12345678, 8, false, true},
      {0x12345678, 0x12345678, 9, false, false},  // more than eight never
      // Five keys: each odd digit stands for the even one after it, 9 for 0.
      {0x13579, 0x24680, 5, true, true},
      {0x13579, 0x24680, 5, false, false},
      {0x11111, 0x12121, 5, true, true},
      {0x24680, 0x13579, 5, true, false},  // even digits stand for nothing else
      {0x00000, 0x22222, 5, true, false},
      {0x22222, 0x00000, 5, true, false},
      {0x33333, 0x22222, 5, true, false},  // a key carries the next digit, not the one before
      {0x99999, 0x00000, 5, true, true},
      {0x0000B, 0x00000, 1, true, false},  // not a digit
  };
  for (const Case& c : cases)
    EXPECT_EQ(CAccess::PinMatches(c.entered, c.stored, c.digits, c.fiveKey), c.matches)
        << std::hex << c.entered << " " << c.stored << std::dec << " digits " << int(c.digits) << " five "
        << c.fiveKey;
}

class AccessPinTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.SetControllerByte(kWrongPinLimit, 3); }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  CKeypad& Keypad() {
    CKeypad* keypad = Reader(0)->Keypad();
    if (!keypad) ADD_FAILURE() << "no keypad at reader 0";
    return *keypad;
  }
  u8 WrongPins() {
    u8 count = 0;
    Locked([&] { count = Keypad().WrongPinCount(); });
    return count;
  }
  bool PinWait() {
    bool on = false;
    Locked([&] { on = rig_.DoorAt(0).IsPinWait(); });
    return on;
  }
  // The card needs its PIN at a reader with a keypad, and waits for it.
  void WaitForPin(u8 flags = 0, u32 pin = kPin) {
    rig_.SetReaderAndKeypad(0, true, true, 1, true);
    rig_.StoreCard(kCard, 1, flags | kCardNeedsPin, pin);
    rig_.Present(0, kCard);
    ASSERT_TRUE(PinWait());
    rig_.Forget();
  }
  // Keys typed at reader 0, each as the reader posts it.
  void Type(const std::string& keys) {
    for (char key : keys) rig_.Post(kMsgKeypadKey, 0, u8(key));
  }

  AccessRig rig_;
};

// The card that waited is decided on from its rights on: a door disabled since the card came
// does not refuse it (the status checks are not repeated), an exception that refuses it does.
TEST_F(AccessPinTest, AMatchingPinResumesAtTheRightsCheck) {
  struct Case {
    const char* name;
    bool disableDoor;
    u8 exception;  // the card's exception byte for door 0
    u8 code;
  };
  const Case cases[] = {
      {"the door disabled meanwhile", true, 0, kAccessGranted},
      {"an exception without its grant bit", false, 1, kAccessExceptionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.SetReaderAndKeypad(0, true, true, 1, true);
    CardRecord record = AccessRig::Card(kCard, 1, kCardNeedsPin, kPin);
    record.doors[0] = c.exception;
    rig_.StoreCard(record);
    rig_.Present(0, kCard);
    ASSERT_TRUE(PinWait());
    if (c.disableDoor) Locked([&] { rig_.DoorAt(0).SetManualDisable(1); });
    rig_.Forget();
    rig_.Keys(0, 13579);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(c.code)}));
    EXPECT_FALSE(PinWait());
    Locked([&] {
      rig_.DoorAt(0).SetManualDisable(0);
      rig_.DoorAt(0).SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      rig_.DoorAt(0).ClearCardState();
    });
  }
}

// A wrong PIN is refused with the card's number, counted, and ends the wait.
TEST_F(AccessPinTest, AWrongPinIsCountedAndRefused) {
  WaitForPin();
  rig_.Keys(0, 13578);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessBadPin)}));
  EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{0, kAccessLinkWrongPin, 1}}));
  EXPECT_EQ(rig_.ActionReasons(0), (std::vector<u32>{kOtherDenied}));
  EXPECT_EQ(WrongPins(), 1);
  EXPECT_FALSE(PinWait());
  EXPECT_EQ(rig_.QueuedNumber(0), 0u);
}

// The keys typed at a five-key keypad carry the odd digit of each key: the card's even digits
// are matched by them; a ten-key keypad takes them as typed.
TEST_F(AccessPinTest, AFiveKeyKeypadMatchesThePairedDigits) {
  for (u8 kind : {u8(0), u8(1)}) {
    SCOPED_TRACE(int(kind));
    WaitForPin(0, 0x24680);
    rig_.SetReaderBytes(0, offsetof(ReaderConfig, keypadKind), {kind});
    Locked([&] { rig_.DoorAt(0).SetPinWait(true); });
    Type("13579");
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kind == 0 ? kAccessGranted : kAccessBadPin)}));
    Locked([&] {
      rig_.DoorAt(0).SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
      rig_.DoorAt(0).ClearCardState();
    });
  }
}

// The store frees a deleted card's record at message 34: the PIN that comes after finds the
// card gone, even when another card took its number meanwhile.
TEST_F(AccessPinTest, ACardDeletedDuringItsPinWaitIsGone) {
  for (bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "stored again" : "deleted");
    WaitForPin();
    rig_.DeleteCard(kCard);
    if (restored) rig_.StoreCard(kCard, 1, 0, kPin);
    rig_.ActionsOff(0);
    rig_.Forget();
    rig_.Keys(0, 13579);
    EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessCardGone, 0)}));
    EXPECT_EQ(rig_.ActionReasons(0), (std::vector<u32>{kOtherDenied}));
    EXPECT_FALSE(PinWait());
    Locked([&] { EXPECT_FALSE(rig_.DoorAt(0).IsUnlocked()); });
  }
}

// The keypad's own time-out clears the door's card state before it tells the decision: the
// event names no card, the wrong PIN is counted, no relay action runs.
TEST_F(AccessPinTest, TheKeypadTimingOutEndsTheWait) {
  WaitForPin();
  const u8 seconds = rig_.Controller().GetControllerRecord().pinWaitSeconds;
  Locked([&] {
    for (u8 s = 0; s < seconds; ++s) Keypad().OnSecond();
  });
  rig_.Io().Harness().AwaitIdle();
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessKeypadTimeout, 0)}));
  EXPECT_EQ(rig_.Signals(), (std::vector<DoorRig::Signal>{{0, kAccessLinkKeypadTimeout, 1}}));
  EXPECT_TRUE(rig_.ActionReasons(0).empty());
  EXPECT_EQ(WrongPins(), 1);
  EXPECT_FALSE(PinWait());
}

// The time-out also ends a second-card wait that runs beside the keypad; the first card is
// pending, not queued, so the event names none.
TEST_F(AccessPinTest, TheKeypadTimeOutStopsASecondCardWait) {
  rig_.SetReaderAndKeypad(0, true, true);
  rig_.SetSecondCardSchedule(0, 1);
  rig_.StoreCard(kCard);
  rig_.Present(0, kCard);
  ASSERT_NE(rig_.CardWaitRemaining(0), 0u);
  rig_.Forget();
  rig_.Post(kMsgKeypadCode, 0);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessKeypadTimeout, 0)}));
  EXPECT_EQ(rig_.CardWaitRemaining(0), 0u);
  Locked([&] { EXPECT_FALSE(rig_.DoorAt(0).IsSecondCardWait()); });
  EXPECT_EQ(rig_.PendingNumber(0), 0u);
}

// The keypad's lock-out and its end are door events, not access events.
TEST_F(AccessPinTest, TheLockOutIsADoorEvent) {
  rig_.SetReaderAndKeypad(0, false, true);
  rig_.Post(kMsgKeypadLockedOut, 0);
  rig_.Post(kMsgKeypadLockReleased, 0);
  std::vector<u16> codes;
  for (const EventRecord& record : rig_.Doors().DoorEvents(0)) codes.push_back(record.Parameter());
  EXPECT_EQ(codes, (std::vector<u16>{kDoorEventReaderLocked, kDoorEventReaderUnlocked}));
  EXPECT_TRUE(rig_.AccessEvents(0).empty());
}

// A PIN alone names its card only at a ten-key keypad without a card reader; the refusals
// count as wrong PINs.
TEST_F(AccessPinTest, APinWithoutACardIsCountedWhenItFindsNone) {
  rig_.SetReaderAndKeypad(0, false, true);
  rig_.StoreCard(kCard, 1, 0, kPin);
  rig_.Keys(0, 13578);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessInvalidKeypadCode, 0)}));
  EXPECT_EQ(WrongPins(), 1);
  rig_.Forget();
  rig_.Keys(0, 13579);
  EXPECT_EQ(rig_.AccessEvents(0), (std::vector<AccessRig::Record>{Event(kAccessGranted)}));
  EXPECT_EQ(WrongPins(), 1);
}

// Neither a PIN typed nor one stored reaches an event or the debug log: keys typed through
// the reader, refused without a card, refused while locked out, and granted.
TEST_F(AccessPinTest, NoPinIsLoggedOrPrinted) {
  rig_.SetControllerByte(kWrongPinLimit, 2);
  rig_.SetReaderAndKeypad(0, false, true);
  rig_.StoreCard(kCard, 1, 0, kPin);
  Type("24680");  // refused, 3
  Type("24680");  // refused and locked out
  Type("13579");  // locked out, 19
  Locked([&] { Keypad().ResetWrongPins(); });
  Type("13579");  // granted
  std::vector<AccessRig::Record> events = rig_.AccessEvents(0);
  EXPECT_EQ(events, (std::vector<AccessRig::Record>{Event(kAccessInvalidKeypadCode, 0), Event(kAccessInvalidKeypadCode, 0),
                                                    Event(kAccessReaderLocked, 0), Event(kAccessGranted)}));
  // The PINs' digits, their BCD words in decimal and their values in hexadecimal.
  for (const char* secret : {"13579", "24680", "79225", "149120", "350b", "350B", "6068"}) {
    for (const std::string& line : rig_.Io().Board().DebugLines())
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
  }
}

}  // namespace
