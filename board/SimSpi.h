#pragma once
// "SPI1:": the bus to the I/O microcontroller, and to the expansion chain while routed. The
// chain side answers zeros and records what it receives until the chain has its own model.
#include <memory>
#include <vector>

#include "board/RecentLog.h"
#include "board/SimDevice.h"
#include "board/SimMcu.h"

namespace board {

class SimSpi : public SimDevice {
 public:
  static constexpr const char16_t* kName = u"SPI1:";

  explicit SimSpi(std::shared_ptr<SimMcu> mcu) : SimDevice(true), mcu_(std::move(mcu)) {}

  SimMcu& Mcu() { return *mcu_; }
  u32 PrepareCount() const;
  // The bytes of the last chain transfers, in the order they came.
  std::vector<u8> ChainBytes() const;

 protected:
  u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  std::shared_ptr<SimMcu> mcu_;
  bool routedToChain_ = false;
  u32 prepareCount_ = 0;
  RecentLog<std::vector<u8>> chainTransfers_;
};

}  // namespace board
