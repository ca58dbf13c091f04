/*
 * Reads and writes a flash image kept as one file in the current board's folder. Both operations
 * start at offset 0 and run under one process-wide mutex, so a write's read, patch and replace
 * steps cannot interleave with another request made through this class in the process.
 */
#include "board/SpiFlash.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "board/FlashBlocks.h"
#include "platform/Board.h"
#include "platform/Errors.h"

namespace board {

namespace {

using platform::Driver::kSpiFlashSize;

// A write reads, changes and replaces the whole file: one at a time.
std::mutex g_mutex;

}  // namespace

u32 SpiFlash::IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  if (code != platform::Driver::kSpiFlashRead && code != platform::Driver::kSpiFlashWrite)
    return platform::kErrorNotSupported;
  std::filesystem::path file = File();
  // An empty path means there is no current board, and the request fails like an unknown code.
  if (file.empty()) return platform::kErrorNotSupported;
  std::lock_guard lock(g_mutex);
  if (code == platform::Driver::kSpiFlashRead) {
    // A null buffer is accepted only with size zero.
    if (outSize > kSpiFlashSize || (!out && outSize > 0)) return platform::kErrorInvalidParameter;
    u32 error = ReadFlashFile(file, out, outSize);
    if (!error) *returned = outSize;
    return error;
  }
  if (inSize > kSpiFlashSize || (!in && inSize > 0)) return platform::kErrorInvalidParameter;
  std::vector<u8> image(kSpiFlashSize);
  // Loading the full image first keeps what the input does not cover: 100 bytes replace 0..99 and
  // leave 100..65535. A read error returns before the file is touched.
  if (u32 error = ReadFlashFile(file, image.data(), kSpiFlashSize)) return error;
  if (inSize > 0) std::memcpy(image.data(), in, inSize);
  return ReplaceFlashFile(file, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                          "spiflash.bin");
}

std::filesystem::path SpiFlash::File() {
  platform::Board* board = platform::CurrentBoard();
  return board ? board->Folder() / "spiflash.bin" : std::filesystem::path();
}

}  // namespace board
