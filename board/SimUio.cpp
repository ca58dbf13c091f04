#include "board/SimUio.h"

#include <cstring>
#include <string_view>

#include "devices/DeviceRequests.h"
#include "platform/Errors.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;

bool IsName(const void* in, u32 inSize, std::u16string_view name) {
  if (inSize != name.size() * 2) return false;
  const u8* bytes = static_cast<const u8*>(in);
  for (size_t i = 0; i < name.size(); ++i)
    if (bytes[2 * i] != u8(name[i]) || bytes[2 * i + 1] != u8(name[i] >> 8)) return false;
  return true;
}

}  // namespace

void SimUio::SetLink(u8 adapter, bool up) {
  if (adapter < 1 || adapter > 2) return;
  conditions_->Change([&](ConditionValues& v) { v.linkUp[adapter - 1] = up; });
}

bool SimUio::LinkUp(u8 adapter) const { return adapter >= 1 && adapter <= 2 && conditions_->Get().linkUp[adapter - 1]; }

u32 SimUio::IoControlOn(platform::Driver::Handle handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize,
                        u32* returned) {
  std::lock_guard lock(mutex_);
  if (code == devices::kNdisOpenDevice) {
    if (!in) return kFail;
    u8 adapter = IsName(in, inSize, devices::kAdapter1Name) ? 1 : IsName(in, inSize, devices::kAdapter2Name) ? 2 : 0;
    if (!adapter) return platform::kErrorFileNotFound;
    bound_[handle] = adapter;
    return 0;
  }
  if (code == devices::kNdisNicStatistics) {
    auto it = bound_.find(handle);
    if (it == bound_.end()) return platform::kErrorInvalidHandle;
    if (!out || outSize != sizeof(devices::NicStatistics)) return kFail;
    devices::NicStatistics statistics;
    std::memcpy(&statistics, out, sizeof statistics);
    if (statistics.size != sizeof statistics) return kFail;
    statistics.mediaState = LinkUp(it->second) ? devices::kMediaConnected : devices::kMediaDisconnected;
    std::memcpy(out, &statistics, sizeof statistics);
    *returned = sizeof statistics;
    return 0;
  }
  return IoControl(code, in, inSize, out, outSize, returned);
}

void SimUio::HandleClosed(platform::Driver::Handle handle) {
  std::lock_guard lock(mutex_);
  bound_.erase(handle);
}

u32 SimUio::Serve(u32 /*code*/, const void* /*in*/, u32 /*inSize*/, void* /*out*/, u32 /*outSize*/, u32* /*returned*/) {
  return platform::kErrorNotSupported;
}

}  // namespace board
