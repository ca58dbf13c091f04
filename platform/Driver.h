#pragma once
// Stream drivers: a device is opened by its name ("SPF1:"), controlled with I/O-control
// codes and closed. The board's models register their devices at start-up. Handles are
// 32-bit ids from a table, never pointers, so a stale or forged handle is only refused.
#include <memory>
#include <string_view>

#include "platform/File.h"
#include "platform/Types.h"

namespace platform::Driver {

using Handle = u32;
constexpr Handle kInvalidHandle = 0xFFFFFFFF;

constexpr u32 kShareRead = 0x1;
constexpr u32 kShareWrite = 0x2;

// Looks name up without regard to case; kInvalidHandle with 2 when no device has it, or with
// the device's own error when it refuses the open. The board's devices take any access and
// disposition; sharing is the device's own.
Handle Open(std::u16string_view name, FileAccess access, u32 share, FileOpen disposition);
// 6 for a handle that is not open; otherwise the device's result.
bool IoControl(Handle handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned);
bool Close(Handle handle);  // 6 for a handle that is not open

// Board side: a device behind a name. It may be called from several threads at once and
// after it was unregistered, by a handle still open.
class Model {
 public:
  virtual ~Model() = default;
  // Each open and close of a handle; a device that allows one open at a time refuses the
  // second here (0 or the error number of the refused open).
  virtual u32 Open() { return 0; }
  virtual void Close() {}
  // 0 or the error number; *returned (never null) starts at 0.
  virtual u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) = 0;
  // A device that keeps state per handle (an adapter binding) serves this one.
  virtual u32 IoControlOn(Handle /*handle*/, u32 code, const void* in, u32 inSize, void* out, u32 outSize,
                          u32* returned) {
    return IoControl(code, in, inSize, out, outSize, returned);
  }
  // After Close: the handle that went, for a device that keeps state per handle.
  virtual void HandleClosed(Handle /*handle*/) {}
};

// Makes model the device of name, replacing any before it; null removes the name.
void Register(std::u16string_view name, std::shared_ptr<Model> model);

// Control codes of the SPI flash "SPF1:" that holds the first boot loader.
constexpr u32 kSpiFlashRead = 8;   // out: the bytes from offset 0
constexpr u32 kSpiFlashWrite = 9;  // in: the bytes from offset 0
constexpr u32 kSpiFlashSize = 65536;

}  // namespace platform::Driver
