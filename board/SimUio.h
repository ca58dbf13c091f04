#pragma once
// "UIO1:": the network adapters' user-mode I/O. A handle is bound to "LAN90001" or
// "LAN90002"; the statistics of a bound handle report its adapter's link. Shared opens.
#include <map>
#include <memory>

#include "board/BoardConditions.h"
#include "board/SimDevice.h"

namespace board {

class SimUio : public SimDevice {
 public:
  static constexpr const char16_t* kName = u"UIO1:";

  explicit SimUio(std::shared_ptr<BoardConditions> conditions) : SimDevice(false), conditions_(std::move(conditions)) {}

  void SetLink(u8 adapter, bool up);  // adapter 1 or 2
  bool LinkUp(u8 adapter) const;

  u32 IoControlOn(platform::Driver::Handle handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize,
                  u32* returned) override;
  void HandleClosed(platform::Driver::Handle handle) override;

 protected:
  u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  std::shared_ptr<BoardConditions> conditions_;
  std::map<platform::Driver::Handle, u8> bound_;  // handle to adapter 1 or 2
};

}  // namespace board
