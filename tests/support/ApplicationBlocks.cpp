/*
 * Builds, sums, takes apart and stores application blocks for tests. MakeApplicationBlock writes
 * the header, fills both parts and sums the result. PutBlockU32 leaves the sum as it was, so a
 * test that changes a field afterwards must call ResumApplicationBlock if the block is to stay
 * valid.
 */
#include "tests/support/ApplicationBlocks.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/ApplicationImage.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"

std::vector<u8> MakeApplicationBlock(const ApplicationBlockFields& fields) {
  std::vector<u8> block(kImageHeaderBytes + fields.mcuLength + fields.executableLength, 0);
  std::copy_n(kApplicationImageTag, 4, block.begin());
  PutBlockU32(block, kImageTotalOffset, u32(block.size()));
  PutBlockU32(block, kImageVersionOffset, fields.version);
  PutBlockU32(block, kImageMcuLengthOffset, fields.mcuLength);
  PutBlockU32(block, kImageExecutableLengthOffset, fields.executableLength);
  // Copied without a terminator; the zeros the block starts with end the text. The length is not
  // checked, so the string has to fit its field.
  std::copy(fields.required.begin(), fields.required.end(), block.begin() + kImageRequiredVersionOffset);
  std::copy_n(fields.buildDate, sizeof fields.buildDate, block.begin() + kImageBuildDateOffset);
  // The pattern depends on the position, so a part cut out at the wrong offset does not compare
  // equal: neighbouring bytes differ by 7, modulo 256.
  for (size_t i = kImageHeaderBytes; i < block.size(); ++i) block[i] = u8(i * 7);
  // Has to come last, since the sum covers the header fields and both parts.
  ResumApplicationBlock(block);
  return block;
}

void ResumApplicationBlock(std::vector<u8>& block, bool includeChecksumBytes) {
  u16 sum = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    // The sum wraps at 65536. With includeChecksumBytes the old contents of the checksum field are
    // added too, before the new sum replaces them.
    if (includeChecksumBytes || (i != kImageChecksumOffset && i != kImageChecksumOffset + 1)) sum = u16(sum + block[i]);
  }
  platform::StoreU16(block.data() + kImageChecksumOffset, sum);
}

void PutBlockU32(std::vector<u8>& block, size_t offset, u32 value) { platform::StoreU32(block.data() + offset, value); }

// Trusts the length in the header: a block whose length field was changed beyond its real size
// must not be passed here.
std::string BlockMcuImage(const std::vector<u8>& block) {
  const u32 length = platform::LoadU32(block.data() + kImageMcuLengthOffset);
  return std::string(block.begin() + kImageHeaderBytes, block.begin() + kImageHeaderBytes + length);
}

std::string BlockExecutable(const std::vector<u8>& block) {
  const u32 mcuLength = platform::LoadU32(block.data() + kImageMcuLengthOffset);
  const u32 length = platform::LoadU32(block.data() + kImageExecutableLengthOffset);
  auto start = block.begin() + kImageHeaderBytes + mcuLength;
  return std::string(start, start + length);
}

void WriteApplicationBlock(const TestBoard& testBoard, const std::vector<u8>& block) {
  const char* bloc = "vol/NandDisk/App/Bloc.BIN";
  // An earlier call left the file read-only, so it needs write permission again before it can be
  // replaced.
  if (std::filesystem::exists(testBoard.Host(bloc))) std::filesystem::permissions(
      testBoard.Host(bloc), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  testBoard.WriteHostFile(bloc, std::string(block.begin(), block.end()));
  // Set through the board's own path, so that the attribute is the one the platform layer reports.
  if (!platform::SetFileAttributes(std::string_view("\\NandDisk\\App\\Bloc.BIN"), platform::kAttributeReadOnly))
    throw std::runtime_error("cannot make Bloc.BIN read-only");
}
