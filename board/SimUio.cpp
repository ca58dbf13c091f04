/*
 * Answers link-state queries for two network adapters. A client first binds its handle to an
 * adapter by name, then asks for statistics on that handle; bound_ carries the choice between the
 * two calls until the handle closes. The link flags themselves live in the shared BoardConditions,
 * where SetLink changes them.
 */
#include "board/SimUio.h"

#include <string_view>

#include "platform/Errors.h"
#include "platform/LittleEndian.h"

namespace board {

namespace {

constexpr u32 kFail = platform::kErrorInvalidParameter;

// The control codes of "UIO1:".
constexpr u32 kCodeOpenDevice = 0x120800;     // in: the adapter's name, UTF-16LE, no terminator
constexpr u32 kCodeNicStatistics = 0x120824;  // in/out: the statistics block
constexpr char16_t kAdapterNames[2][9] = {u"LAN90001", u"LAN90002"};
// The statistics block: u32 its size, u32 the media state, u32, 100 bytes of description.
constexpr u32 kStatisticsBytes = 112;
constexpr u32 kStatisticsMediaStateAt = 4;
constexpr u32 kMediaConnected = 0;
constexpr u32 kMediaDisconnected = 1;

// Compares byte by byte, low byte first, so the input needs no alignment. The size must match
// exactly: eight characters take 16 bytes, and a name sent with its terminator takes 18 and fails.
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
  if (code == kCodeOpenDevice) {
    if (!in) return kFail;
    // Zero means no match yet, which is why adapters are numbered from 1 and the loop stops once
    // it is set.
    u8 adapter = 0;
    for (u8 a = 0; a < 2 && !adapter; ++a)
      if (IsName(in, inSize, kAdapterNames[a])) adapter = a + 1;
    if (!adapter) return platform::kErrorFileNotFound;
    // Opening again on the same handle moves it to the newly named adapter.
    bound_[handle] = adapter;
    return 0;
  }
  if (code == kCodeNicStatistics) {
    auto it = bound_.find(handle);
    if (it == bound_.end()) return platform::kErrorInvalidHandle;
    // The output buffer is also input: its first word must already hold 112. Apart from the media
    // state, the block's bytes stay as the caller left them.
    if (!out || outSize != kStatisticsBytes || platform::LoadU32(out) != kStatisticsBytes) return kFail;
    platform::StoreU32(static_cast<u8*>(out) + kStatisticsMediaStateAt,
                       LinkUp(it->second) ? kMediaConnected : kMediaDisconnected);
    *returned = kStatisticsBytes;
    return 0;
  }
  return IoControl(code, in, inSize, out, outSize, returned);
}

// Without this, a handle value used again later would start out bound to the old adapter.
void SimUio::HandleClosed(platform::Driver::Handle handle) {
  std::lock_guard lock(mutex_);
  bound_.erase(handle);
}

// Both supported codes need the handle, which this method does not receive, so IoControlOn deals
// with them before the base class is reached.
u32 SimUio::Serve(u32 /*code*/, const void* /*in*/, u32 /*inSize*/, void* /*out*/, u32 /*outSize*/, u32* /*returned*/) {
  return platform::kErrorNotSupported;
}

}  // namespace board
