#pragma once
// The access decision on the program's doors (DoorRig's real parts, the fake timer service
// and the real event buffer), with what a decision test arranges and reads back: cards in
// the real store, reader and area settings, cards and keys presented as the readers post
// them, and the door's access records, relay action reasons and messages to the host.
// Decision mode 1 and door 0's relay actions wired at the start.
// Helpers are added each in its own block.
#include <array>
#include <functional>
#include <initializer_list>
#include <vector>

#include "access/CardRecords.h"
#include "core/EventRecord.h"
#include "tests/access/DoorRig.h"

class CAccess;

class AccessRig {
 public:
  // One class-9 or class-10 record as the tests compare it.
  struct Record {
    u16 parameter;
    u32 word1;
    u32 word2;
    bool operator==(const Record&) const = default;
  };
  // The answers of the web side's card counters.
  struct WebAnswers {
    bool limitReached = false;
    u8 doorFlags = 0;
  };
  // The relay actions wired to relays of their own: the denials, the grants and the trace,
  // and the postpone request.
  static constexpr std::array<u8, 7> kWiredActions = {3, 4, 5, 7, 8, 9, 17};

  AccessRig();
  AccessRig(const AccessRig&) = delete;
  AccessRig& operator=(const AccessRig&) = delete;

  DoorRig& Doors() { return doors_; }
  IoRig& Io() { return doors_.Io(); }
  CController& Controller() { return doors_.Controller(); }
  CDoor& DoorAt(u16 door) { return doors_.DoorAt(door); }

  // Cards. A record made by Card, changed as a test needs, then stored with its area.
  static CardRecord Card(u64 number, u8 level = 1, u8 flags = 0, u32 pin = 0);
  void StoreCard(const CardRecord& record, u8 area = 0);
  void StoreCard(u64 number, u8 level = 1, u8 flags = 0, u32 pin = 0, u8 area = 0) {
    StoreCard(Card(number, level, flags, pin), area);
  }
  // The card leaves the store; message 34 that its delete posts is handled too, so the
  // card's record is freed.
  void DeleteCard(u64 number);

  // Settings. Bytes of reader n's configuration from offset, applied.
  void SetReaderBytes(u16 reader, u32 offset, std::initializer_list<u8> bytes);
  // Area 1..8: its reset schedule, count threshold and deny-when-full flag.
  void SetAreaSettings(u8 area, u8 resetSchedule, u32 threshold, bool deny);
  // The controller condition drives relay n (untimed); the relay enabled.
  void SetConditionRelay(u32 condition, u16 relay);
  // Relay action k of door d wired to its own enabled relay (ActionRelay).
  void WireActions(u16 door);
  static u16 ActionRelay(u16 door, u8 action);
  void SetControllerByte(u32 offset, u8 value) { doors_.SetControllerByte(offset, value); }
  void SetDoorByte(u16 door, u32 offset, u8 value, bool apply = true) { doors_.SetDoorByte(door, offset, value, apply); }
  void DecideLocally(bool on) { doors_.DecideLocally(on); }
  // The host link lost (status bit 0x8000) or back, without the offline steps.
  void SetOffline(bool on);
  // The web side answering the card counters: the controller made again with it.
  void SetWebAnswers(WebAnswers answers);

  // Messages, each handled before the call returns. A card at door's reader: message 5 at
  // the door, or message 45 at the on-board port door - 4.
  void Present(u16 door, u64 number, u16 code = kMsgCardDecoded);
  void Post(u16 code, u16 door, u32 a = 0, u32 b = 0);
  // A PIN typed at the door's keypad, as message 11 with its BCD digits.
  void Keys(u16 door, u32 pin);
  // The door's second-card wait runs out (timer type 6); false when none was filed.
  bool ExpireCardWait(u16 door);
  void Tick(u16 door, u32 seconds) { doors_.Tick(door, seconds); }
  void SetClock(const platform::SystemTime& time) { doors_.SetClock(time); }

  // What happened since the last Forget.
  void Forget();
  std::vector<Record> AccessEvents(u16 door);      // class 9
  std::vector<Record> DoorTransactions(u16 door);  // class 10
  std::vector<EventRecord> AreaRecords();          // class 19, every source
  // Message 46 of the door (index 256 + door): its a values in order.
  std::vector<u32> Forwarded(u16 door);
  // The reasons the door's wired action relays were switched with, in order.
  std::vector<u32> ActionReasons(u16 door);
  std::vector<DoorRig::Signal> Signals() const { return doors_.Signals(); }
  std::vector<EventRecord> RelayEvents(u16 relay) { return doors_.RelayEvents(relay); }
  std::vector<EventRecord> DoorStates(u16 door) { return doors_.DoorStates(door); }
  std::vector<ControllerMessage> Posted(u16 code) { return doors_.Posted(code); }
  CAccess* Decision();

  // Routing and events.
  // The controller made again without a card database.
  void RemoveCardStore();

  // The card path: door states a card meets, and dates as the card store keeps them.
  // Under the work lock: change runs on the door.
  void WithDoor(u16 door, const std::function<void(CDoor&)>& change);
  // A timed access of 10 s (element 258), the operator's hold until cancelled, the door's
  // unlock schedule set to schedule 1 (always active), suppressed by first-person-in or not.
  void UnlockByAccess(u16 door);
  void HoldByOperator(u16 door);
  void HoldBySchedule(u16 door, bool suppressed);
  // The door's factory contact (input 4 × door) in alarm: the door opens.
  void OpenDoor(u16 door) { doors_.SetInput(u16(4 * door), true); }
  static constexpr u16 CardDate(u16 year, u16 month, u16 day) { return u16(day << 11 | month << 7 | (year - 2000)); }

  // PIN, second card and grant.
  // Reader n with a card reader and a keypad (byte 0, byte 2), the keypad's kind (byte 4),
  // and whether a card needs its PIN always (PIN schedule 1) or never.
  void SetReaderAndKeypad(u16 reader, bool cardReader, bool keypad, u8 kind = 1, bool pinAlways = false);
  // Reader n's second-card schedule: 1 always, 0 never.
  void SetSecondCardSchedule(u16 reader, u8 schedule) { SetReaderBytes(reader, 1, {schedule}); }
  // The card put in the door's swipe queue as the door itself would, without a decision.
  void QueueSwipe(u16 door, u64 number, u8 mode);
  // Seconds left on the door's second-card timer (type 6), 0 when none is filed.
  u32 CardWaitRemaining(u16 door);
  // The door's queue head and pending first card by number, 0 when not held.
  u64 QueuedNumber(u16 door);
  u64 PendingNumber(u16 door);
  // The door's wired action relays switched off, so that the next action switches them again.
  void ActionsOff(u16 door);

 private:
  // The controller made again with the factories as they are now, set up as at the start.
  void Restart();
  std::vector<EventRecord> NewRecords();

  DoorRig doors_;
  size_t recordsSeen_ = 0;
};
