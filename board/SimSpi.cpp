#include "board/SimSpi.h"

#include <cstring>

#include "board/RequestBytes.h"
#include "platform/Errors.h"
#include "platform/LittleEndian.h"

namespace board {

namespace {

// The control codes of "SPI1:".
constexpr u32 kCodeTransfer = 1;      // in: the transfer block; full duplex
constexpr u32 kCodeRouteChain = 2;    // in: u8, 1 to the chain, 0 back to the MCU
constexpr u32 kCodeResetMcu = 3;
constexpr u32 kCodeSetIrqEvent = 5;   // in: u32 0, u32 the event signalled on the interrupt line
constexpr u32 kCodePrepareChain = 6;  // before each chain exchange

// The transfer block: u8 length, 3 bytes, the send pointer, the receive pointer.
constexpr u32 kTransferSendAt = PointerFieldAfter(4);
constexpr u32 kTransferReceiveAt = kTransferSendAt + kPointerBytes;
constexpr u32 kTransferBlockBytes = kTransferReceiveAt + kPointerBytes;
constexpr u32 kIrqEventBytes = 8;
constexpr u32 kIrqEventAt = 4;

}  // namespace

u32 SimSpi::PrepareCount() const {
  std::lock_guard lock(mutex_);
  return prepareCount_;
}

std::vector<u8> SimSpi::ChainBytes() const {
  std::lock_guard lock(mutex_);
  std::vector<u8> bytes;
  for (const auto& transfer : chainTransfers_.Entries()) bytes.insert(bytes.end(), transfer.begin(), transfer.end());
  return bytes;
}

u32 SimSpi::Serve(u32 code, const void* in, u32 inSize, void* /*out*/, u32 /*outSize*/, u32* /*returned*/) {
  switch (code) {
    case kCodeTransfer: {
      if (!in || inSize < kTransferBlockBytes) return platform::kErrorInvalidParameter;
      const u8 length = *static_cast<const u8*>(in);
      const u8* send = LoadPointer(in, kTransferSendAt);
      u8* receive = LoadPointer(in, kTransferReceiveAt);
      if (length == 0 || !send || !receive) return platform::kErrorInvalidParameter;
      if (routedToChain_) {
        chainTransfers_.Push(std::vector<u8>(send, send + length));
        std::memset(receive, 0, length);
        return 0;
      }
      return mcu_->Transfer(send, receive, length) ? 0u : u32(platform::kErrorGenFailure);
    }
    case kCodeRouteChain:
      if (!in || inSize < 1) return platform::kErrorInvalidParameter;
      routedToChain_ = *static_cast<const u8*>(in) == 1;
      return 0;
    case kCodeResetMcu:
      mcu_->Restart();
      return 0;
    case kCodeSetIrqEvent:
      if (!in || inSize < kIrqEventBytes) return platform::kErrorInvalidParameter;
      mcu_->SetInterruptEvent(platform::LoadU32(static_cast<const u8*>(in) + kIrqEventAt));
      return 0;
    case kCodePrepareChain:
      ++prepareCount_;
      return 0;
    default:
      return platform::kErrorNotSupported;
  }
}

}  // namespace board
