/*
 * Arranges access decisions on a test controller, sends it messages and reads back what came out.
 * Code that works on the controller's objects directly takes the work lock first, while Post and
 * the calls built on it wait for the harness to go idle, so their effects are settled on return.
 * Forget marks the event buffer's length, and the event filters read only past that mark, so a
 * test calls it between arranging and acting. A changed part factory takes effect through Restart,
 * which rebuilds the controller and repeats the constructor's setup.
 */
#include "tests/access/AccessRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Bcd.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Relay.h"
#include "core/ControllerRecord.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/parts/WebParts.h"

namespace {

constexpr u8 kCardWaitTimer = 6;
constexpr u16 kFirstActionRelay = 128;
constexpr u16 kForwardIndexOfDoor0 = 256;

class RigWeb : public IWebProtocol {
 public:
  explicit RigWeb(AccessRig::WebAnswers answers) : answers_(answers) {}
  // The limit is reported only for a count of 0; a call with another count gets false even when
  // limitReached is set.
  bool CheckCardUseCounter(u16, u32, u32, u32 count) override { return count == 0 && answers_.limitReached; }
  u8 GetCardDoorFlags(u16, u32, u32) override { return answers_.doorFlags; }

 private:
  AccessRig::WebAnswers answers_;
};

}  // namespace

AccessRig::AccessRig() {
  DecideLocally(true);
  WireActions(0);
  Forget();
}

CardRecord AccessRig::Card(u64 number, u8 level, u8 flags, u32 pin) {
  CardRecord record{};
  record.number = number;
  record.level = level;
  record.flags = flags;
  record.pin = pin;
  return record;
}

void AccessRig::StoreCard(const CardRecord& record, u8 area) {
  CController::WorkLockGuard work(Controller());
  CCards* cards = Cards();
  ASSERT_NE(cards, nullptr);
  EXPECT_EQ(cards->Store(record, area, true, false), 1) << record.number;
}

void AccessRig::DeleteCard(u64 number) {
  {
    // The inner scope gives the lock back before AwaitIdle, because posted messages are handled
    // only once the work lock is free, and the delete posts one.
    CController::WorkLockGuard work(Controller());
    if (CCards* cards = Cards()) cards->Delete(u32(number), u32(number >> 32));
  }
  Io().Harness().AwaitIdle();
}

void AccessRig::SetReaderBytes(u16 reader, u32 offset, std::initializer_list<u8> bytes) {
  CController::WorkLockGuard work(Controller());
  CCardReader* made = Reader(reader);
  ASSERT_NE(made, nullptr) << "reader " << reader;
  ReaderConfig config;
  made->GetConfig(&config);
  u8* raw = reinterpret_cast<u8*>(&config);
  for (u8 byte : bytes) {
    if (offset < sizeof config) raw[offset] = byte;
    ++offset;
  }
  made->SetConfig(config, true);
}

void AccessRig::SetAreaSettings(u8 area, u8 resetSchedule, u32 threshold, bool deny) {
  // Areas count from 1 and the array from 0, so area 8 uses entry 7; the check precedes the
  // subtraction, since area 0 would index before the array.
  ASSERT_TRUE(area >= 1 && area <= ControllerRecord::kAreas) << int(area);
  CController::WorkLockGuard work(Controller());
  ControllerRecord record = Controller().GetControllerRecord();
  AreaSettings& settings = record.areas[area - 1];
  settings.resetSchedule = resetSchedule;
  settings.countThreshold = threshold;
  settings.denyWhenFull = deny ? 1 : 0;
  Controller().SetControllerRecord(record, false);
}

void AccessRig::SetConditionRelay(u32 condition, u16 relay) {
  ASSERT_LT(condition, ControllerRecord::kConditions);
  doors_.EnableRelay(relay);
  CController::WorkLockGuard work(Controller());
  ControllerRecord record = Controller().GetControllerRecord();
  record.conditions[condition] = ConditionSettings{0, 1, 0, 0, i16(relay), 0};
  Controller().SetControllerRecord(record, false);
}

// Each door gets seven consecutive relays from 128 on, in the order of kWiredActions. Door 0,
// action 7 is entry 3 and gives relay 131; door 1, action 3 gives 128 + 7 + 0 = 135. An action
// outside the list gives 0.
u16 AccessRig::ActionRelay(u16 door, u8 action) {
  const auto at = std::find(kWiredActions.begin(), kWiredActions.end(), action);
  if (at == kWiredActions.end()) return 0;
  return u16(kFirstActionRelay + door * kWiredActions.size() + size_t(at - kWiredActions.begin()));
}

void AccessRig::WireActions(u16 door) {
  for (u8 action : kWiredActions) {
    const u16 relay = ActionRelay(door, action);
    doors_.EnableRelay(relay);
    // The last byte takes the relay number, so the number must stay within 255: door 17 ends at
    // 128 + 17 × 7 + 6 = 253, and door 18 would run past it.
    doors_.Io().SetDoorBytes(door, CDoor::kRelayEntries + CDoor::kRelayEntryBytes * action, {0, 1, 0, u8(relay)});
  }
}

void AccessRig::SetOffline(bool on) {
  if (on)
    doors_.SetStatusBits(kStatusHostOffline);
  else
    doors_.ClearStatusBits(kStatusHostOffline);
}

void AccessRig::SetWebAnswers(WebAnswers answers) {
  // The factory captures the answers by value, so it can build a RigWeb after this call has
  // returned; it must be in place before Restart, which makes the controller from the current
  // factories.
  g_ControllerParts.webProtocol = [answers]() -> IWebProtocol* { return new (std::nothrow) RigWeb(answers); };
  Restart();
}

void AccessRig::Present(u16 door, u64 number, u16 code) {
  // An inverted card is addressed by port, so door 6 becomes index 2. The door must be 4 or
  // higher, as a smaller one wraps round in u16: door 3 would give 65535.
  const u16 index = code == kMsgInvertedCard ? u16(door - 4) : door;
  Post(code, index, u32(number), u32(number >> 32));
}

void AccessRig::Post(u16 code, u16 door, u32 a, u32 b) {
  EXPECT_TRUE(Controller().PostControllerMessage(code, door, a, b)) << code;
  Io().Harness().AwaitIdle();
}

void AccessRig::Keys(u16 door, u32 pin) { Post(kMsgKeypadEntry, door, BinaryToBcd(pin)); }

bool AccessRig::ExpireCardWait(u16 door) {
  const bool expired = Io().ExpireTimer(MakeObjectHandle(ObjectKind::kDoor, door), kCardWaitTimer);
  Io().Harness().AwaitIdle();
  return expired;
}

void AccessRig::Forget() {
  doors_.Forget();
  recordsSeen_ = Io().Events().size();
}

std::vector<EventRecord> AccessRig::NewRecords() {
  std::vector<EventRecord> all = Io().Events();
  // A buffer shorter than the mark, say 3 records against 5, gives an empty list instead of
  // erasing past the end. The mark does not move here, so several calls can read the same records.
  all.erase(all.begin(), all.begin() + std::min(recordsSeen_, all.size()));
  return all;
}

namespace {

std::vector<AccessRig::Record> RecordsOf(const std::vector<EventRecord>& records, EventClass eventClass, u16 source) {
  std::vector<AccessRig::Record> found;
  for (const EventRecord& record : records)
    if (record.Class() == u8(eventClass) && record.Source() == source)
      found.push_back({record.Parameter(), record.Word1(), record.Word2()});
  return found;
}

}  // namespace

std::vector<AccessRig::Record> AccessRig::AccessEvents(u16 door) {
  return RecordsOf(NewRecords(), EventClass::kAccessDecision, door);
}

std::vector<AccessRig::Record> AccessRig::DoorTransactions(u16 door) {
  return RecordsOf(NewRecords(), EventClass::kDoorTransaction, door);
}

std::vector<EventRecord> AccessRig::AreaRecords() {
  std::vector<EventRecord> found;
  for (const EventRecord& record : NewRecords())
    if (record.Class() == u8(EventClass::kAreaCounts)) found.push_back(record);
  return found;
}

std::vector<u32> AccessRig::Forwarded(u16 door) {
  std::vector<u32> values;
  for (const ControllerMessage& m : Posted(kMsgForwardStatus))
    if (m.index == kForwardIndexOfDoor0 + door) values.push_back(m.a);
  return values;
}

std::vector<u32> AccessRig::ActionReasons(u16 door) {
  std::vector<u32> reasons;
  for (const EventRecord& record : NewRecords()) {
    if (record.Class() != u8(EventClass::kRelay)) continue;
    // A relay record has its relay as the source. Wired relays have distinct numbers, so a record
    // adds at most one reason.
    for (u8 action : kWiredActions)
      if (record.Source() == ActionRelay(door, action)) reasons.push_back(record.Word1());
  }
  return reasons;
}

CAccess* AccessRig::Decision() { return Access(); }

void AccessRig::RemoveCardStore() {
  g_ControllerParts.cards = nullptr;
  Restart();
  EXPECT_EQ(Cards(), nullptr);
}

void AccessRig::Restart() {
  Io().Rebuild();
  DecideLocally(true);
  WireActions(0);
  Forget();
}

// The card path.
void AccessRig::WithDoor(u16 door, const std::function<void(CDoor&)>& change) {
  CController::WorkLockGuard work(Controller());
  change(DoorAt(door));
}

void AccessRig::UnlockByAccess(u16 door) {
  WithDoor(door, [](CDoor& d) { d.SetAccessUnlock(1, 10, CDoor::kElementAccessGranted, CDoor::kNoFloorGroup, {}); });
}

void AccessRig::HoldByOperator(u16 door) {
  WithDoor(door, [](CDoor& d) { d.OperatorUnlock(0, 1, kElementOperatorAccess, CDoor::kNoFloorGroup); });
}

void AccessRig::HoldBySchedule(u16 door, bool suppressed) {
  // Written with apply off, so the schedule is acted on by UpdateScheduleUnlock below, after the
  // first-person-in flag is set; updating first would decide without the flag.
  SetDoorByte(door, offsetof(DoorRecord, unlockSchedule), 1, false);
  WithDoor(door, [suppressed](CDoor& d) {
    d.SetFirstPersonIn(suppressed);
    d.UpdateScheduleUnlock(0, true);
  });
}

// PIN, second card and grant.

void AccessRig::SetReaderAndKeypad(u16 reader, bool cardReader, bool keypad, u8 kind, bool pinAlways) {
  // Separate writes rather than one run, because byte 1 in between holds the second-card schedule
  // and must keep what SetSecondCardSchedule put there. The last write covers two neighbouring
  // bytes, the keypad's kind and the PIN schedule.
  SetReaderBytes(reader, offsetof(ReaderConfig, readerPresent), {u8(cardReader ? 1 : 0)});
  SetReaderBytes(reader, offsetof(ReaderConfig, keypadPresent), {u8(keypad ? 1 : 0)});
  SetReaderBytes(reader, offsetof(ReaderConfig, keypadKind), {kind, u8(pinAlways ? 1 : 0)});
}

void AccessRig::QueueSwipe(u16 door, u64 number, u8 mode) {
  CController::WorkLockGuard work(Controller());
  CardEntry* entry = nullptr;
  ASSERT_TRUE(Cards()->Find(u32(number), u32(number >> 32), &entry)) << number;
  DoorAt(door).QueueCardSwipe(*entry, mode, 0);
}

u32 AccessRig::CardWaitRemaining(u16 door) {
  return Io().Remaining(MakeObjectHandle(ObjectKind::kDoor, door), kCardWaitTimer);
}

u64 AccessRig::QueuedNumber(u16 door) {
  CController::WorkLockGuard work(Controller());
  const CDoor::SwipeEntry& head = DoorAt(door).QueuedSwipe(0);
  // The number counts only while the entry is held, so a released entry reads as 0 whatever number
  // it still carries.
  return head.held ? head.number : 0;
}

u64 AccessRig::PendingNumber(u16 door) {
  CController::WorkLockGuard work(Controller());
  const CDoor::SwipeEntry& pending = DoorAt(door).PendingFirstCard();
  return pending.held ? pending.number : 0;
}

void AccessRig::ActionsOff(u16 door) {
  CController::WorkLockGuard work(Controller());
  for (u8 action : kWiredActions) DoorAt(door).TriggerAction(action, 0, 0, 0);
}
