#pragma once
// The simulated board's HAL flash: one host file per block, DIR/flash/<TAG>.bin, each
// written whole and atomically (a power loss leaves the old block or the new one); a
// missing file or the bytes past its end read as erased (0xFF). It also holds the flash's
// ECC-4 state (the file flash/ecc4) and serves the notices to the board.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace board {

class FlashBlocks {
 public:
  explicit FlashBlocks(std::filesystem::path boardFolder);

  // The platform::HalHandler of the board: serves the current board's flash.
  static u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned);

  std::filesystem::path BlockFile(u32 tag) const;
  std::filesystem::path Ecc4File() const { return flash_ / "ecc4"; }

  // What of the flash files does not have its block's form (empty, shorter or longer than
  // its block, a header that does not match, a signature block not sealed), one text each
  // with what the board reads instead. Missing files are erased blocks, not damage.
  std::vector<std::string> Check() const;

  // The first size bytes of the block, erased where the file has none.
  u32 Read(u32 tag, void* out, u32 size) const;
  // The block becomes bytes; a mutating operation of the fault plan (volume "flash").
  u32 Write(u32 tag, std::string_view bytes);

 private:
  u32 WriteRequest(const void* in, u32 inSize);
  u32 FlashStatus() const;
  u32 FormatStep1();
  u32 FormatStep2();

  std::filesystem::path folder_;
  std::filesystem::path flash_;
};

// The first size bytes of one of the board's flash files (blocks and the SPI flash), erased
// (0xFF) where the file has none: 0, or 5 when an existing file cannot be read.
u32 ReadFlashFile(const std::filesystem::path& file, void* out, u32 size);

// The board's flash files written whole under the fault plan's volume "flash" (blocks and
// the SPI flash): 0, or 112 when the write failed; a crash or torn fault loses power before
// the file changes.
u32 ReplaceFlashFile(const std::filesystem::path& file, std::string_view bytes, std::string_view name);

}  // namespace board
