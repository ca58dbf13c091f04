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
};
