#pragma once
// Whether one of the two Ethernet adapters has its link up, through "UIO1:".
#include "platform/Driver.h"
#include "platform/Types.h"

class CNetLinkMonitor {
 public:
  static constexpr u32 kBindWaitMs = 1000;

  explicit CNetLinkMonitor(u8 adapter);  // 1 or 2; any other is never bound
  ~CNetLinkMonitor();
  CNetLinkMonitor(const CNetLinkMonitor&) = delete;
  CNetLinkMonitor& operator=(const CNetLinkMonitor&) = delete;

  u8 IsBound() const { return bound_; }
  // A request that fails leaves the zeroed media state: the link reads as up.
  u8 IsLinkUp();
  void Close();

 private:
  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
  u8 bound_ = 0;
};
