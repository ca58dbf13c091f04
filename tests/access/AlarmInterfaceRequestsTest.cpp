// Arm and postpone requests at a door: from the keypad's call, the arm and postpone inputs
// and a double swipe; without a card by the schedules and the refusals the record asks for,
// with a card inside the window a grant opened, by the card's level. A card's request is
// logged by the access decision from the door's message 7 or 8, with its links and, granted,
// the request relay.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Keypad.h"
#include "access/Door.h"
#include "core/ControllerMessage.h"
#include "tests/access/AlarmPanelTesting.h"
#include "tests/access/DoorTesting.h"

namespace {

using alarmpaneltest::Notice;
using alarmpaneltest::PanelRig;
using doortest::Codes;
using doortest::Reasons;

// Both input entries are written as three bytes, with the input number in the last one: MakeDoor
// stores {1, 0, 9} here and {1, 0, 10} at kPostponeInput.
constexpr u32 kArmInput = offsetof(DoorRecord, alarmInputs);
constexpr u32 kPostponeInput = offsetof(DoorRecord, alarmInputs2);
// The tests address the later bytes from this base: +2 is 746, the arming level, +3 is 747, the
// postpone schedule, and +5 is 749, the disarm level.
constexpr u32 kArmingSchedule = offsetof(DoorRecord, alarmOptions);  // 744, then 745 to 749
constexpr u32 kRefusals = offsetof(DoorRecord, alarmOptions2);        // 752 to 756
constexpr u32 kPanelMask = offsetof(DoorRecord, panelAreaMask);
constexpr u16 kArmInputNumber = 9;
constexpr u16 kPostponeInputNumber = 10;
constexpr u16 kRequestRelay = 20;
constexpr u16 kPostponeRelay = 21;
constexpr u8 kAlways = 1;  // schedule 1 is always active, 0 never
constexpr u8 kArmingLevel = 5;
constexpr u8 kDisarmLevel = 7;
constexpr u64 kArmer = 7001;     // carries the arming level
constexpr u64 kDisarmer = 7002;  // carries the disarm level
constexpr u64 kNobody = 7003;    // carries neither
// HoldCard stores this as the unlock element. It differs from 262 and 263, so finding either of
// those after a request shows that the request ended the access.
constexpr u16 kGrantElement = 258;

u32 EntryOffset(u8 k) { return CDoor::kRelayEntries + CDoor::kRelayEntryBytes * k; }

// The ways a request reaches the door: the door's own call, the key on door 0's reader's
// keypad, the input, a double swipe of the card at the head of the queue.
enum class Via { kCall, kKey, kInput, kDoubleSwipe };
constexpr u8 kArmKey = 'A';
constexpr u8 kPostponeKey = 'B';

// Each table row gets a new rig from MakeDoor, then its own record bytes and door state, and then
// one request through Send. The row's expectations are compared with what the door logged,
// signalled and posted after that point.
class AlarmInterfaceRequests : public ::testing::Test {
 protected:
  // Runs the callback under the controller's work lock. A fatal assertion inside a callback
  // returns from that callback only, so it protects the rest of the lambda but does not end the
  // test row.
  void Locked(const std::function<void()>& run) {
    CController::WorkLockGuard work(rig_->Controller());
    run();
  }
  // A door 0 with its request relays, inputs and levels; the rest per row.
  void MakeDoor() {
    // The reset has to come first: make_unique alone would construct the new rig while the old one
    // was still alive, because the old one is released only on assignment.
    rig_.reset();  // the rig's observers are the board's only ones
    rig_ = std::make_unique<PanelRig>();
    rig_->EnableRelay(kRequestRelay);
    rig_->EnableRelay(kPostponeRelay);
    rig_->SetDoorBytes(0, EntryOffset(kDoorRelayArmRequest), {0, 1, 0, u8(kRequestRelay)});
    rig_->SetDoorBytes(0, EntryOffset(kDoorRelayPostponeRequest), {0, 1, 0, u8(kPostponeRelay)});
    rig_->SetDoorBytes(0, kArmInput, {1, 0, u8(kArmInputNumber)});
    rig_->SetDoorBytes(0, kPostponeInput, {1, 0, u8(kPostponeInputNumber)});
    rig_->SetDoorBytes(0, CDoor::kArmKey, {kArmKey});
    rig_->SetDoorBytes(0, CDoor::kPostponeKey, {kPostponeKey});
    // The configuration is read, changed in one field and written back, so the reader's other
    // settings stay as they were. Without a keypad present the kKey rows would have nothing to
    // press.
    Locked([&] {
      CCardReader* reader = Reader(0);
      ASSERT_NE(reader, nullptr);
      ReaderConfig config;
      reader->GetConfig(&config);
      config.keypadPresent = 1;
      reader->SetConfig(config, true);
    });
    // Naming std::pair on the first element fixes the type of the list, and the others convert to
    // it. kNobody gets level 1, which is neither the arming level 5 nor the disarm level 7.
    for (auto [number, level] : {std::pair{kArmer, kArmingLevel}, {kDisarmer, kDisarmLevel}, {kNobody, u8(1)}}) {
      CardRecord record{};
      record.number = number;
      record.level = level;
      record.flags = kCardMultiSwipe;
      // A value unlike the card number shows which of the two the door passes on: card 7001 has
      // user word 21003, and the mask door row expects 21003 in its notice.
      record.userWord = u32(number) * 3;
      Locked([&] { ASSERT_EQ(Cards()->Store(record, 0, false, false), 1); });
    }
  }
  // The card at the head of the queue, held by an access that opened the arming window.
  void HoldCard(u64 number, u16 window) {
    // Builds the state a grant leaves behind without running an access decision: the card queued,
    // the door unlocked by element 258 and the arming window counting. A window of 0 gives a held
    // card whose window is already closed.
    Locked([&] {
      CDoor& door = rig_->DoorAt(0);
      CardEntry* entry = nullptr;
      // The lookup takes the card number as its low and high 32-bit halves, so 7001 is passed as
      // 7001 and 0.
      ASSERT_TRUE(Cards()->Find(u32(number), u32(number >> 32), &entry));
      door.QueueCardSwipe(*entry, 0, 0);
      door.SetAccessUnlock(1, 5, kGrantElement, CDoor::kNoFloorGroup, {});
      door.SetCountdown(CDoor::kSlotArmingWindow, window);
    });
  }
  // Only the double swipe uses the card argument, and it ignores postpone, so it stands for an arm
  // request alone. The other ways act for whichever card HoldCard left at the head of the queue.
  void Send(Via via, bool postpone, u64 card) {
    switch (via) {
      case Via::kCall:
        Locked([&] { postpone ? rig_->DoorAt(0).ProcessPostponeRequest() : rig_->DoorAt(0).RequestArm(); });
        break;
      case Via::kKey:
        Locked([&] {
          CKeypad* keypad = Reader(0)->Keypad();
          ASSERT_NE(keypad, nullptr);
          // The key must be the byte MakeDoor stored in the door record, since the door tells an
          // arm key from a postpone key by that setting.
          keypad->OnKey(postpone ? kPostponeKey : kArmKey);
        });
        break;
      case Via::kInput:
        rig_->SetInput(postpone ? kPostponeInputNumber : kArmInputNumber, true);
        break;
      case Via::kDoubleSwipe:
        Locked([&] {
          CardEntry* entry = nullptr;
          ASSERT_TRUE(Cards()->Find(u32(card), u32(card >> 32), &entry));
          // Two swipes of the same card in a row make the double swipe. The rows that use it
          // expect link 37 before the arm request's own link 11.
          rig_->DoorAt(0).QueueCardSwipe(*entry, 1, 0);
          rig_->DoorAt(0).QueueCardSwipe(*entry, 1, 0);
        });
        break;
    }
  }
  // Collects the first value of each posted message with this code. For the door's messages 7 and
  // 8 the tables expect 1 for a granted card and 0 for a refused one.
  std::vector<u32> ArValues(u16 code) {
    std::vector<u32> values;
    for (const ControllerMessage& m : rig_->Posted(code)) values.push_back(m.a);
    return values;
  }
  // The link codes the door switched on, in order.
  std::vector<u8> LinksOn() {
    // Off signals are dropped here, so a link that is switched off has to be looked for
    // separately, as ArmRequests does for the access link.
    std::vector<u8> links;
    for (const DoorRig::Signal& s : rig_->Signals())
      if (s.door == 0 && s.on) links.push_back(s.code);
    return links;
  }

  std::unique_ptr<PanelRig> rig_;
};

TEST_F(AlarmInterfaceRequests, ArmRequests) {
  // The defaults describe a direct call at a disarmed door with an active schedule and no
  // refusals. Expectations default to empty or false, so a row that names none asserts that the
  // request had no effect at all.
  struct Case {
    const char* name = "";
    Via via = Via::kCall;
    bool armed = false;
    u8 schedule = kAlways;
    bool alarmInput = false;     // an alarm input of the door is active
    u8 refuseAlarmInput = 0;     // byte 752
    // Mask 4 is bit 2, which stands for area 3. The not-ready command below therefore names area 3
    // together with mask 4.
    bool maskForm = false;       // the door's panel mask is 4
    bool notReady = false;       // and reports not ready
    u8 refuseNotReady = 0;       // byte 753
    u8 needsCard = 0;            // byte 755
    u64 card = 0;                // at the head of the queue
    u16 window = 0;              // seconds left in the arming window
    u8 endsAccess = 0;           // byte 754
    std::vector<u16> events = {};
    std::vector<u8> links = {};
    std::vector<u32> relayReasons = {};
    std::vector<Notice> notices = {};
    std::vector<u32> message7 = {};
    bool accessEnded = false;    // element 262, link 0 off
    // A granted card without byte 754 leaves the access running and sets this mark instead. With
    // byte 754 the access ends at once and the mark stays clear.
    bool armedByCard = false;
  };
  // Without a card the door logs the event itself; with one, events stays empty and message 7
  // carries the verdict. A refused card ends the access although byte 754 is 0 in those rows,
  // while a granted card ends it only with byte 754. For example, kArmer in a window of 5 with
  // schedule 0 gives link 12, message value 0 and element 262.
  const Case cases[] = {
      {.name = "already armed: ignored", .armed = true},
      {.name = "armed, the input too", .via = Via::kInput, .armed = true},
      {.name = "schedule active", .events = {kDoorEventArmGranted}, .links = {11}, .relayReasons = {277}},
      {.name = "by the input", .via = Via::kInput, .events = {kDoorEventArmGranted}, .links = {11}, .relayReasons = {277}},
      {.name = "by the keypad's key", .via = Via::kKey, .events = {kDoorEventArmGranted}, .links = {11}, .relayReasons = {277}},
      {.name = "by the keypad's key, refused", .via = Via::kKey, .schedule = 0, .events = {kDoorEventArmDenied}, .links = {12}},
      {.name = "schedule inactive", .schedule = 0, .events = {kDoorEventArmDenied}, .links = {12}},
      {.name = "alarm input active, byte 752", .alarmInput = true, .refuseAlarmInput = 1, .events = {kDoorEventArmDenied}, .links = {12}},
      {.name = "alarm input active, no 752", .alarmInput = true, .events = {kDoorEventArmGranted}, .links = {11}, .relayReasons = {277}},
      {.name = "not ready, byte 753", .maskForm = true, .notReady = true, .refuseNotReady = 1, .events = {kDoorEventArmDenied}, .links = {12}},
      {.name = "not ready, no 753: the mask told", .maskForm = true, .notReady = true, .events = {kDoorEventArmGranted}, .links = {11},
       .notices = {{8, 4, 0}}},
      {.name = "ready, byte 753", .refuseNotReady = 1, .events = {kDoorEventArmGranted}, .links = {11}, .relayReasons = {277}},
      {.name = "card outside the window: nothing", .needsCard = 1, .card = kArmer},
      {.name = "card with the level, 754", .needsCard = 1, .card = kArmer, .window = 5, .endsAccess = 1, .links = {11},
       .relayReasons = {277}, .message7 = {1},
       .accessEnded = true},
      {.name = "card with the level, waits for the access", .needsCard = 1, .card = kArmer, .window = 5, .links = {11},
       .relayReasons = {277}, .message7 = {1},
       .armedByCard = true},
      {.name = "card with the level at a mask door: its user word told", .maskForm = true, .needsCard = 1, .card = kArmer,
       .window = 5, .endsAccess = 1, .links = {11}, .notices = {{6, u32(kArmer) * 3, 4}}, .message7 = {1}, .accessEnded = true},
      {.name = "card without the level", .needsCard = 1, .card = kNobody, .window = 5, .links = {12}, .message7 = {0},
       .accessEnded = true},
      {.name = "card with the level, schedule inactive", .schedule = 0, .needsCard = 1, .card = kArmer, .window = 5,
       .links = {12}, .message7 = {0}, .accessEnded = true},
      {.name = "card with the level, alarm input and 752", .alarmInput = true, .refuseAlarmInput = 1, .needsCard = 1,
       .card = kArmer, .window = 5, .links = {12}, .message7 = {0}, .accessEnded = true},
      {.name = "card with the level, by the input", .via = Via::kInput, .needsCard = 1, .card = kArmer, .window = 5,
       .endsAccess = 1, .links = {11}, .relayReasons = {277}, .message7 = {1}, .accessEnded = true},
      {.name = "double swipe without a card needed", .via = Via::kDoubleSwipe, .card = kArmer,
       .events = {kDoorEventArmGranted}, .links = {37, 11}, .relayReasons = {277}},
      {.name = "double swipe in the window", .via = Via::kDoubleSwipe, .needsCard = 1, .card = kArmer, .window = 5,
       .endsAccess = 1, .links = {37, 11}, .relayReasons = {277}, .message7 = {1}, .accessEnded = true},
  };
  for (const Case& c : cases) {
    MakeDoor();
    rig_->SetDoorBytes(0, kArmingSchedule, {c.schedule, 0, kArmingLevel});
    // The bytes follow the record's order, 752 to 755, and not the order of the fields in Case:
    // endsAccess is byte 754 and comes before needsCard, byte 755.
    rig_->SetDoorBytes(0, kRefusals, {c.refuseAlarmInput, c.refuseNotReady, c.endsAccess, c.needsCard});
    if (c.maskForm) rig_->SetDoorBytes(0, kPanelMask, {4});
    // The double swipe needs both settings, an active multi-swipe schedule and action 1, so they
    // are written only for the rows that use it.
    if (c.via == Via::kDoubleSwipe)
      rig_->SetDoorBytes(0, offsetof(DoorRecord, multiSwipeSchedule), {kAlways});
    if (c.via == Via::kDoubleSwipe) rig_->SetDoorBytes(0, offsetof(DoorRecord, doubleSwipeAction), {1});
    if (c.card) HoldCard(c.card, c.window);
    // The state is set directly on the door, without driving real inputs. The not-ready command
    // must come after the mask is in the record, because a door takes a panel command only if it
    // matches the door's form.
    Locked([&] {
      CDoor& door = rig_->DoorAt(0);
      door.SetArmed(c.armed);
      door.SetAlarmSystemStatusA(c.alarmInput);
      if (c.notReady) door.SetPanelNotReady(1, 3, 4);
    });
    // Drops what the setup caused. The returned notices are discarded on purpose, so the checks
    // below see only the request's own effects.
    rig_->Forget();
    rig_->Notices();
    Send(c.via, false, c.card);
    EXPECT_EQ(Codes(rig_->DoorEvents(0)), c.events) << c.name;
    EXPECT_EQ(LinksOn(), c.links) << c.name;
    EXPECT_EQ(Reasons(rig_->RelayEvents(kRequestRelay)), c.relayReasons) << c.name;
    EXPECT_EQ(rig_->Notices(), c.notices) << c.name;
    EXPECT_EQ(ArValues(kMsgDoorArm), c.message7) << c.name;
    Locked([&] {
      CDoor& door = rig_->DoorAt(0);
      // A row that keeps its access only asserts that the element is not 262; it does not check
      // which element remains.
      EXPECT_EQ(door.UnlockElement() == 262, c.accessEnded) << c.name;
      if (c.accessEnded) {
        EXPECT_FALSE(door.IsHeldByAccess()) << c.name;
      }
      EXPECT_EQ(door.IsArmedByCard(), c.armedByCard) << c.name;
      // Holds for every card row: a request inside the window uses it up whether granted or
      // refused, so 5 becomes 0, and the other card rows start at 0.
      if (c.card) {
        EXPECT_EQ(door.Countdown(CDoor::kSlotArmingWindow), 0) << c.name;
      }
    });
    if (c.accessEnded) {
      bool off = false;
      for (const DoorRig::Signal& s : rig_->Signals()) off = off || (s.door == 0 && s.code == CDoor::kLinkAccess && !s.on);
      EXPECT_TRUE(off) << c.name;
    }
  }
}

// Postponing counts only in an exit delay; without a card by the postpone schedule, with a
// card in the window by its disarm level and the schedule.
TEST_F(AlarmInterfaceRequests, PostponeRequests) {
  // An exit delay runs by default, since a postpone request has no effect without one. The rows
  // that clear it expect nothing, even with a suitable card inside its window.
  struct Case {
    const char* name = "";
    Via via = Via::kCall;
    bool exitDelay = true;
    u8 schedule = kAlways;  // byte 747
    u8 needsCard = 0;       // byte 756
    u64 card = 0;
    u16 window = 0;
    std::vector<u16> events = {};
    std::vector<u8> links = {};
    std::vector<u32> relayReasons = {};
    std::vector<u32> message8 = {};
    // Set only for a refused card. A granted postponement leaves the access as it was, and there
    // is no counterpart here to byte 754.
    bool accessEnded = false;  // element 263
  };
  // The level asked for is the disarm level 7, so kArmer with level 5 is refused: link 14, message
  // value 0 and element 263. kDisarmer still needs the schedule, as its row with schedule 0 shows.
  const Case cases[] = {
      {.name = "outside an exit delay: nothing", .exitDelay = false},
      {.name = "outside an exit delay, by card: nothing", .exitDelay = false, .needsCard = 1, .card = kDisarmer, .window = 5},
      {.name = "schedule active", .events = {kDoorEventPostponeGranted}, .links = {13}, .relayReasons = {279}},
      {.name = "by the input", .via = Via::kInput, .events = {kDoorEventPostponeGranted}, .links = {13}, .relayReasons = {279}},
      {.name = "by the keypad's key", .via = Via::kKey, .events = {kDoorEventPostponeGranted}, .links = {13}, .relayReasons = {279}},
      {.name = "by the keypad's key, outside an exit delay", .via = Via::kKey, .exitDelay = false},
      {.name = "schedule inactive", .schedule = 0, .events = {kDoorEventPostponeDenied}, .links = {14}},
      {.name = "card outside the window: nothing", .needsCard = 1, .card = kDisarmer},
      {.name = "card with the disarm level", .needsCard = 1, .card = kDisarmer, .window = 5, .links = {13},
       .relayReasons = {279}, .message8 = {1}},
      {.name = "card with the arming level only", .needsCard = 1, .card = kArmer, .window = 5, .links = {14}, .message8 = {0},
       .accessEnded = true},
      {.name = "card with the level, schedule inactive", .schedule = 0, .needsCard = 1, .card = kDisarmer, .window = 5,
       .links = {14}, .message8 = {0}, .accessEnded = true},
  };
  for (const Case& c : cases) {
    MakeDoor();
    // Starts at 747, so the three bytes are the postpone schedule, 0 in 748 and level 7 in 749.
    // The 0 selects comparison with a level and not with a group.
    rig_->SetDoorBytes(0, kArmingSchedule + 3, {c.schedule, 0, kDisarmLevel});
    // Offset 4 from 752 is byte 756, the postpone counterpart of byte 755.
    rig_->SetDoorBytes(0, kRefusals + 4, {c.needsCard});
    if (c.card) HoldCard(c.card, c.window);
    // The flag is set without arming the door, so no arming event or countdown is involved, and it
    // is done before Forget to keep its effects out of the checks.
    Locked([&] { rig_->DoorAt(0).SetExitDelayRunning(c.exitDelay); });
    rig_->Forget();
    Send(c.via, true, c.card);
    EXPECT_EQ(Codes(rig_->DoorEvents(0)), c.events) << c.name;
    EXPECT_EQ(LinksOn(), c.links) << c.name;
    EXPECT_EQ(Reasons(rig_->RelayEvents(kPostponeRelay)), c.relayReasons) << c.name;
    EXPECT_EQ(ArValues(kMsgDoorPostpone), c.message8) << c.name;
    Locked([&] { EXPECT_EQ(rig_->DoorAt(0).UnlockElement() == 263, c.accessEnded) << c.name; });
  }
}

}  // namespace
