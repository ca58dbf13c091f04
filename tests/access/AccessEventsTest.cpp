// The access decision's events: which outcomes drive the door's outputs, the records and the
// host's message they leave, the end of a denial, the routing of a door's messages and the
// count of the messages a door drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "access/Access.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "core/parts/WebParts.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kCard = 0x00ABCDEF;

class AccessEventsTest : public ::testing::Test {
 protected:
  CAccess& Decision() {
    CAccess* access = rig_.Decision();
    if (!access) ADD_FAILURE() << "no access decision";
    return *access;
  }
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_.Controller());
    run();
  }
  std::vector<std::string> DroppedLines() {
    std::vector<std::string> found;
    for (const std::string& line : rig_.Io().Board().DebugLines())
      if (line.find("CAccess: ") != std::string::npos) found.push_back(line);
    return found;
  }

  AccessRig rig_;
};

// Deciding locally every outcome drives the door's outputs; while the host decides only the
// waits, time-outs, the keypad lock-out and the multi-swipe actions do. The record and the
// host's message carry every outcome, flags and card words as given. While the host decides,
// the outcomes up to 10 hold the door's interlock until its answer (half of byte 215).
TEST_F(AccessEventsTest, AnOutcomeIsSignalledWhenDecidedHereOrWhenTheHostDoesNotDecideIt) {
  const std::vector<u8> hostSignalled = {11, 12, 13, 15, 16, 17, 19, 44, 45, 46, 47};
  constexpr u16 kDoor = 2;
  for (bool local : {true, false}) {
    rig_.DecideLocally(local);
    for (u8 code = 0; code < kAccessStatusCodes; ++code) {
      SCOPED_TRACE(std::string(local ? "local " : "host ") + std::to_string(code));
      const u8 link = u8(code % 28);
      const u16 reason = MakeReason(code, kReasonTraced | kReasonAlreadyOpen);
      rig_.Forget();
      Locked([&] {
        rig_.DoorAt(kDoor).ClearInterlockHold();
        Decision().LogAccessEvent(kDoor, u32(kCard), 7, reason, link);
        EXPECT_EQ(rig_.DoorAt(kDoor).Countdown(CDoor::kSlotInterlock), !local && code <= kAccessCardGone ? 10 : 0);
      });
      const bool signalled = local || std::count(hostSignalled.begin(), hostSignalled.end(), code) != 0;
      std::vector<DoorRig::Signal> expected;
      if (signalled) expected.push_back({kDoor, link, 1});
      EXPECT_EQ(rig_.Signals(), expected);
      EXPECT_EQ(rig_.AccessEvents(kDoor), (std::vector<AccessRig::Record>{{reason, u32(kCard), 7}}));
      EXPECT_EQ(rig_.Forwarded(kDoor), (std::vector<u32>{reason}));
    }
  }
}

// The message to the host is 46 with index 256 + door and b = 0.
TEST_F(AccessEventsTest, TheHostsMessageNamesTheDoor) {
  for (u16 door : {u16(0), u16(9), u16(15)}) {
    rig_.Forget();
    Locked([&] { Decision().LogAccessEvent(door, 1, 2, MakeReason(kAccessCardUnknown), kAccessLinkDenied); });
    const std::vector<ControllerMessage> posted = rig_.Posted(kMsgForwardStatus);
    ASSERT_EQ(posted.size(), 1u) << door;
    EXPECT_EQ(posted[0].index, 256 + door);
    EXPECT_EQ(posted[0].a, MakeReason(kAccessCardUnknown));
    EXPECT_EQ(posted[0].b, 0u);
  }
  // No door 16: nothing is written or posted.
  rig_.Forget();
  Locked([&] { Decision().LogAccessEvent(16, 1, 2, MakeReason(kAccessCardUnknown), kAccessLinkDenied); });
  EXPECT_TRUE(rig_.Posted(kMsgForwardStatus).empty());
  EXPECT_TRUE(rig_.AccessEvents(16).empty());
}

// The door transaction record: bit 0 passed, bit 1 the card's area moved.
TEST_F(AccessEventsTest, ADoorTransactionCarriesPassageAndAreaMove) {
  struct Case {
    bool passed;
    bool moved;
    u16 parameter;
  };
  const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  for (const Case& c : cases) {
    rig_.Forget();
    Locked([&] { Decision().LogDoorEvent(1, u32(kCard), 0x12, c.passed, c.moved); });
    EXPECT_EQ(rig_.DoorTransactions(1), (std::vector<AccessRig::Record>{{c.parameter, u32(kCard), 0x12}}));
    EXPECT_TRUE(rig_.AccessEvents(1).empty());
  }
}

// The end of a denial: the relay action, the paired-port flag cleared, and, deciding locally
// with a keypad wait after denials and a keypad at the reader, the keypad wait with the
// paired flag taken from the read (not at a manually disabled door).
TEST_F(AccessEventsTest, TheEndOfADenialDrivesItsActionAndStartsTheKeypadWait) {
  struct Case {
    const char* name;
    u8 action;
    u32 reason;
    bool local;
    u8 waitAfterDenial;
    bool keypad;
    bool disabled;
    u32 paired;
    bool keypadWait;
    bool pairedAfter;
  };
  const Case cases[] = {
      {"card invalid", 3, 267, true, 0, true, false, 1, false, false},
      {"level invalid", 4, 268, true, 0, true, false, 1, false, false},
      {"other", 5, 269, true, 0, true, false, 1, false, false},
      {"keypad wait", 5, 269, true, 1, true, false, 0, true, false},
      {"keypad wait, paired", 5, 269, true, 1, true, false, 1, true, true},
      {"keypad wait, disabled door", 5, 269, true, 1, true, true, 1, true, false},
      {"no keypad", 5, 269, true, 1, false, false, 1, false, false},
      {"host decides", 5, 269, false, 1, true, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.DecideLocally(c.local);
    rig_.SetControllerByte(offsetof(ControllerRecord, keypadWaitAfterDenial), c.waitAfterDenial);
    rig_.SetReaderBytes(0, offsetof(ReaderConfig, keypadPresent), {u8(c.keypad), 1});
    Locked([&] {
      CDoor& door = rig_.DoorAt(0);
      door.SetManualDisable(c.disabled);
      door.SetPairedPort(true);
      door.SetKeypadWait(false);
    });
    rig_.Forget();
    Locked([&] { Decision().EndDeniedAccess(0, c.action, c.paired); });
    EXPECT_EQ(rig_.ActionReasons(0), (std::vector<u32>{c.reason}));
    Locked([&] {
      EXPECT_EQ(rig_.DoorAt(0).IsKeypadWait(), c.keypadWait);
      EXPECT_EQ(rig_.DoorAt(0).IsPairedPort(), c.pairedAfter);
    });
    // The relay switched on stays on: off again for the next row.
    Locked([&] { rig_.DoorAt(0).TriggerAction(c.action, 0, 0, 0); });
  }
}

// An integrated door tells the plug-ins of each denial, with the door's number from 1.
TEST_F(AccessEventsTest, AnIntegratedDoorTellsThePlugInsOfADenial) {
  for (u8 integrated : {u8(0), u8(1)}) {
    rig_.SetDoorByte(2, CDoor::kIntegrated, integrated, false);
    rig_.Io().Recorder().Clear();
    Locked([&] { Decision().EndDeniedAccess(2, kDoorRelayOtherAccessDenied, 0); });
    EXPECT_EQ(rig_.Io().Recorder().Count("integration NotifyPanels 0 16 3"), integrated) << int(integrated);
    EXPECT_EQ(rig_.Io().Recorder().Count("integration NotifyPanels"), integrated) << int(integrated);
  }
}

// An accepted message closes the door's card-arming window; a dropped one leaves it.
TEST_F(AccessEventsTest, AnAcceptedMessageClosesTheArmingWindow) {
  struct Case {
    const char* name;
    u16 door;
    u16 code;
    u16 left;
  };
  const Case cases[] = {
      {"passage", 0, kMsgDoorPassage, 0},
      {"card", 0, kMsgCardDecoded, 0},
      {"keypad time-out", 0, kMsgKeypadCode, 0},
      {"undefined door", 5, kMsgDoorPassage, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locked([&] { rig_.DoorAt(c.door).SetCountdown(CDoor::kSlotArmingWindow, 9); });
    rig_.Post(c.code, c.door);
    Locked([&] { EXPECT_EQ(rig_.DoorAt(c.door).Countdown(CDoor::kSlotArmingWindow), c.left); });
  }
}

// Drops are counted per door; the debug line comes at the first and then every hundredth
// more, and names the door, the code and the count, never the card or the PIN.
TEST_F(AccessEventsTest, DroppedMessagesAreCountedAndReportedWithoutTheCard) {
  constexpr u16 kUndefined = 6;
  for (int n = 0; n < 100; ++n) rig_.Present(kUndefined, kCard);
  rig_.Post(kMsgKeypadEntry, kUndefined, 0x00024680);
  EXPECT_EQ(Decision().DroppedMessages(kUndefined), 101u);
  EXPECT_EQ(Decision().DroppedMessages(0), 0u);
  const std::vector<std::string> lines = DroppedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("door 6 dropped message 5, 1 dropped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("door 6 dropped message 11, 101 dropped"), std::string::npos) << lines[1];
  for (const std::string& line : rig_.Io().Board().DebugLines()) {
    for (const char* secret : {"11259375", "abcdef", "ABCDEF", "24680", "150144"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  EXPECT_TRUE(rig_.AccessEvents(kUndefined).empty());
}

}  // namespace

namespace {

// The rig's web side answers the card counters as set; without it the defaults answer.
TEST(AccessRigWeb, TheWebSidesAnswersReachTheDecision) {
  AccessRig rig;
  IWebProtocol* web = rig.Controller().WebProtocol();
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(web->CheckCardUseCounter(0, 1, 0, 0));
  EXPECT_EQ(web->GetCardDoorFlags(0, 1, 0), 0);
  rig.SetWebAnswers({.limitReached = true, .doorFlags = 0x02});
  web = rig.Controller().WebProtocol();
  ASSERT_NE(web, nullptr);
  EXPECT_TRUE(web->CheckCardUseCounter(0, 1, 0, 0));
  EXPECT_FALSE(web->CheckCardUseCounter(0, 1, 0, 1));  // counting a use is no question
  EXPECT_EQ(web->GetCardDoorFlags(0, 1, 0), 0x02);
  // The rebuilt rig still wires door 0's relay actions.
  rig.Forget();
  {
    CController::WorkLockGuard work(rig.Controller());
    rig.Decision()->EndDeniedAccess(0, 5, 0);
  }
  EXPECT_EQ(rig.ActionReasons(0), (std::vector<u32>{269}));
}

}  // namespace
