#include "board/SimSpi.h"

#include <cstring>

#include "devices/DeviceRequests.h"
#include "platform/Errors.h"

namespace board {

namespace {

constexpr u32 kErrorGenFailure = 31;

}  // namespace

u32 SimSpi::PrepareCount() const {
  std::lock_guard lock(mutex_);
  return prepareCount_;
}

std::vector<u8> SimSpi::ChainBytes() const {
  std::lock_guard lock(mutex_);
  return chainBytes_;
}

u32 SimSpi::Serve(u32 code, const void* in, u32 inSize, void* /*out*/, u32 /*outSize*/, u32* /*returned*/) {
  switch (code) {
    case devices::kSpiTransfer: {
      if (!in || inSize < sizeof(devices::SpiTransfer)) return platform::kErrorInvalidParameter;
      devices::SpiTransfer block;
      std::memcpy(&block, in, sizeof block);
      if (block.length == 0 || !block.send || !block.receive) return platform::kErrorInvalidParameter;
      if (routedToChain_) {
        chainBytes_.insert(chainBytes_.end(), block.send, block.send + block.length);
        std::memset(block.receive, 0, block.length);
        return 0;
      }
      return mcu_->Transfer(block.send, block.receive, block.length) ? 0 : kErrorGenFailure;
    }
    case devices::kSpiRouteChain:
      if (!in || inSize < 1) return platform::kErrorInvalidParameter;
      routedToChain_ = *static_cast<const u8*>(in) == 1;
      return 0;
    case devices::kSpiResetMcu:
      mcu_->Restart();
      return 0;
    case devices::kSpiSetIrqEvent: {
      if (!in || inSize < sizeof(devices::SpiIrqEvent)) return platform::kErrorInvalidParameter;
      devices::SpiIrqEvent irq;
      std::memcpy(&irq, in, sizeof irq);
      mcu_->SetInterruptEvent(irq.event);
      return 0;
    }
    case devices::kSpiPrepareChain:
      ++prepareCount_;
      return 0;
    default:
      return platform::kErrorNotSupported;
  }
}

}  // namespace board
