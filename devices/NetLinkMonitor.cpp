/*
 * Opens the driver in the constructor, binds the handle to the adapter chosen by number, and later
 * asks for the link state through that same handle. Binding is tried only at construction, so an
 * object whose open or bind failed stays unbound for life.
 */
#include "devices/NetLinkMonitor.h"

#include <string_view>

#include "devices/DeviceObjects.h"
#include "devices/DeviceRequests.h"
#include "platform/Time.h"

CNetLinkMonitor::CNetLinkMonitor(u8 adapter) {
  DeviceObjects::netLink.Enter(this);
  device_ = platform::Driver::Open(devices::kUioName, platform::FileAccess::ReadWrite,
                                   platform::Driver::kShareRead | platform::Driver::kShareWrite,
                                   platform::FileOpen::OpenExisting);
  if (device_ == platform::Driver::kInvalidHandle) return;
  // Blocks the constructing thread for a full second once the open succeeded, even when adapter is
  // neither 1 nor 2.
  platform::Sleep(kBindWaitMs);
  std::u16string_view name = adapter == 1   ? devices::kAdapter1Name
                             : adapter == 2 ? devices::kAdapter2Name
                                            : std::u16string_view();
  if (name.empty()) return;
  // The name goes as UTF-16LE bytes without a terminator.
  u8 bytes[32];
  // Each character takes two of the 32 bytes, so a name may have at most 16 characters.
  for (size_t i = 0; i < name.size(); ++i) {
    bytes[2 * i] = u8(name[i]);
    bytes[2 * i + 1] = u8(name[i] >> 8);
  }
  bound_ =
      platform::Driver::IoControl(device_, devices::kNdisOpenDevice, bytes, u32(name.size() * 2), nullptr, 0, nullptr)
          ? 1
          : 0;
}

CNetLinkMonitor::~CNetLinkMonitor() {
  DeviceObjects::netLink.Leave(this);
  Close();
}

u8 CNetLinkMonitor::IsLinkUp() {
  devices::NicStatistics statistics;
  statistics.size = sizeof statistics;
  u32 returned = 0;
  platform::Driver::IoControl(device_, devices::kNdisNicStatistics, &statistics, sizeof statistics, &statistics,
                              sizeof statistics, &returned);
  return statistics.mediaState == devices::kMediaConnected ? 1 : 0;
}

void CNetLinkMonitor::Close() {
  if (device_ != platform::Driver::kInvalidHandle) platform::Driver::Close(device_);
  // Forgetting the handle lets the destructor's Close follow an earlier one without closing twice.
  device_ = platform::Driver::kInvalidHandle;
}
