#pragma once
// The SPI flash "SPF1:" that holds the first boot loader: 65,536 bytes kept in
// DIR/spiflash.bin (a missing file, or bytes past its end, read as erased).
#include <filesystem>

#include "platform/Driver.h"

namespace board {

class SpiFlash : public platform::Driver::Model {
 public:
  static constexpr const char16_t* kName = u"SPF1:";

  // Read (8) fills the output from offset 0; write (9) puts the input at offset 0 and keeps
  // the rest; both at most 65,536 bytes (else 87); other codes 50. Serves the current board.
  u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  static std::filesystem::path File();
};

}  // namespace board
