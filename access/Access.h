#pragma once
// The access decision: every card and PIN presented at a door, the door requests that end an
// access cycle or come from its alarm interface, the host's decisions, and the areas with
// their counts and passback. One object, made by the controller; all decision state lives in
// the doors and in the card entries, so a card is held only by number between two steps.
//
// Controller-owned: every operation runs on the controller thread or under the work lock.
// A CardEntry& parameter is valid for the one step that found it: the store may free the
// card before the next message.
#include <array>
#include <span>

#include "access/AccessCodes.h"
#include "access/CardRecords.h"
#include "core/ControllerMessage.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CDoor;
class CKeypad;

class CAccess : public IAccess {
 public:
  static constexpr u16 kDoors = 16;
  // Areas 1 to 8 are counted; slot 0 exists and is never evaluated.
  static constexpr u8 kAreas = 8;

  CAccess();
  ~CAccess() override;
  CAccess(const CAccess&) = delete;
  CAccess& operator=(const CAccess&) = delete;

  // Messages 5, 45, 7, 8, 9 and 11 to 15, at the door of their index.
  void OnMessage(const ControllerMessage& message) override;
  // One outcome: the host's interlock hold, the output link signal, the class-9 record and
  // message 46 to the host.
  void LogAccessEvent(u16 door, u32 low, u32 high, u32 reason, u32 linkCode) override;
  // The end of every denial: the relay action, then the door's waits and queue cleared.
  void EndDeniedAccess(u16 door, u32 relayAction, u32 paired) override;
  // One door transaction record (class 10).
  void LogDoorEvent(u16 door, u32 low, u32 high, bool passed, bool areaMoved);
  // The alarm interface's requests made with a card, as the door decided them.
  void OnArmRequest(u16 door, bool granted);
  void OnPostponeRequest(u16 door, bool granted);
  // A decision taken by the host or the elevator floors; 1 done, 0 for a door that does not
  // exist (nothing changed).
  u32 ExecuteAccessDecision(u16 door, u8 deny, u8 noUnlock, u8 cycle, u8 floorGroup, u16 element);
  // The card and PIN messages dropped at a door since start.
  u32 DroppedMessages(u16 door) const { return door < kDoors ? drops_[door] : 0; }

  // The card path and its checks (Access.Card.cpp).
  void OnCardRead(u16 door, u32 low, u32 high, u8 paired);
  // True when the decision goes on; false when it ended with a denial.
  bool CheckCardStatus(u16 door, CardEntry& entry, u16 reason, u8 paired);
  void CheckAccessRights(u16 door, CardEntry& entry, u16 reason, u8 paired);
  void Decide(u16 door, CardEntry& entry, u16 reason, u8 level, u8 paired, std::span<const u8> levels);

  // PIN, keypad outcomes, grant and passage (Access.Pin.cpp, Access.Grant.cpp).
  void OnPinEntered(u16 door, u32 pin);
  void OnKeypadMessage(u16 door, u16 code, u32 value);
  // PINs as 8 BCD digits; digits 0 always match, more than 8 never.
  static bool PinMatches(u32 entered, u32 stored, u8 digits, bool fiveKey);
  // The card granted is the head of the door's swipe queue.
  void GrantAccess(u16 door, u16 reason, u8 level, std::span<const u8> levels);
  void OnDoorPassage(u16 door, bool passed);
  // False when a queued or pending card has gone: status 10 was logged and the caller stops.
  bool CheckPendingCards(u16 door);

  // Areas and passback (Access.Areas.cpp).
  u32 GetAreaCount(u8 area) const;
  bool IsAreaFull(u8 area) const;
  void MoveCardBetweenAreas(u8 from, u8 to, u8 delay);
  void UpdateAreaFullFlags();
  void ResetAreaCounters();
  void RecountAreas() override;
  void ResetAreasBySchedule(u32 schedule, bool active) override;
  // Bit 0: the queued card's move released the first-person-in unlock; bit 1: the pending
  // first card's.
  u8 UpdatePassbackArea(u16 door);
  u8 MoveCardToDoorArea(u16 door, CardEntry& entry);
  // True when the card may pass.
  bool CheckPassback(u8 entryArea, u16 door, bool subject) const;
  void SetTotalReportDelay(u8 seconds);
  void CancelAreaReport();
  // Once a second: the area and total reports when due.
  void Tick() override;

 private:
  // Routing and events (Access.cpp).
  void CountDrop(u16 door, u16 code);
  // The door of an index below 16, null when it does not exist.
  static CDoor* DoorFor(u16 door);
  static CKeypad* KeypadOf(u16 door);
  // The reader's keypad starts its wait when wanted and present; true when it did.
  static bool StartKeypadWaitIf(u16 door, bool wanted);
  static u8 ControllerByte(u32 offset);
  static bool DecidesLocally();

  std::array<u32, kDoors> drops_{};

  // The card path (Access.Card.cpp).
  // Deny with reason, link code link: the event, then EndDeniedAccess (door, 5, paired).
  void Deny(u16 door, u32 low, u32 high, u16 reason, u8 link, u8 paired);
  // The door relay action of a denial's code.
  static u8 DenialAction(u8 code);
  // The card's exception at the door: 0 denied, 1 granted, 2 none, 3 granted outside its
  // schedule.
  static u8 ExceptionResult(const CardRecord& card, u16 door);
  // The number to look up, after the family code; false: denied with 4.
  static bool FamilyNumber(u32 low, u32 high, u64& number);

  // PIN, second card and grant (Access.Pin.cpp, Access.Grant.cpp).
  // False when the decision ends here.
  bool DecideSecondCard(u16 door, CardEntry& entry, u16 reason, u8 paired);
  void OnPinWithoutCard(u16 door, u32 pin);
  // The floor group of a grant (251 none) and the groups of the other valid levels.
  u8 FloorGroupFor(u16 door, u8 level, std::span<const u8> levels, std::array<u8, CardRecord::kLevels>& list) const;

  // Areas (Access.Areas.cpp).
  void ReportAreaCounts();
  void ReportTotalCards();

  struct Area {
    u32 count = 0;
    u8 full = 0;
  };
  std::array<Area, kAreas + 1> areas_{};
  u8 areaReport_ = 0;   // seconds until the area counts are reported, 0 none due
  u8 totalReport_ = 0;  // seconds until the card total is reported, 0 none due
  u32 emptyMoves_ = 0;  // moves out of an area counted 0, since start
};
