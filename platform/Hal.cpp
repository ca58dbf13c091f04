#include "platform/Hal.h"

#include <atomic>

#include "platform/Board.h"
#include "platform/Errors.h"
#include "platform/LittleEndian.h"

namespace platform {

namespace {

std::atomic<HalHandler> g_handler{nullptr};

// The reboot is the board's own request to its supervisor, so it needs no model.
bool RebootRequest(const void* in, u32 inSize) {
  if (!in || inSize != 4 || LoadU32(in) != 1) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  Reboot();
}

}  // namespace

bool KernelIoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  if (returned) *returned = 0;
  if (code == kHalReboot) return RebootRequest(in, inSize);
  HalHandler handler = g_handler.load();
  u32 error = handler ? handler(code, in, inSize, out, outSize, returned) : u32(kErrorNotSupported);
  if (error == kErrorNone) return true;
  SetLastError(error);
  return false;
}

void SetHalHandler(HalHandler handler) { g_handler.store(handler); }

}  // namespace platform
