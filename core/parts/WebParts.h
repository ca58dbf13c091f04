#pragma once
// The web side, as core calls it.
// Controller-owned: entered on the controller thread or under its work lock, unless a
// method says otherwise.
#include "platform/Types.h"

class IWebProtocol {
 public:
  virtual ~IWebProtocol() = default;
  virtual void StartServices() {}
  // The web side's own daylight-saving switch dates, applied after the clock moved.
  virtual void ApplyDstSchedule(u8 moved) { (void)moved; }
  // A card's uses at a door: count 0 asks whether its limit is reached, 1 counts one use.
  virtual bool CheckCardUseCounter(u16 door, u32 low, u32 high, u32 count) {
    (void)door, (void)low, (void)high, (void)count;
    return false;
  }
  // The web side's flags of a card at a door (0x02: the card may disarm it).
  virtual u8 GetCardDoorFlags(u16 door, u32 low, u32 high) {
    (void)door, (void)low, (void)high;
    return 0;
  }
};
