#pragma once
// Application images as a host sends them and the flash application block keeps them:
// header, microcontroller image, executable, summed. Tests build them here, change a field,
// and write them as the board's \NandDisk\App\Bloc.BIN.
#include <string>
#include <vector>

#include "platform/Types.h"
#include "tests/support/TestBoard.h"

struct ApplicationBlockFields {
  u32 version = 0x021002;  // BCD, at 12
  std::string required = "2.10.01";  // the base image it needs, at 24
  u32 mcuLength = 40;
  u32 executableLength = 100;
  u8 buildDate[7] = {20, 26, 5, 17, 9, 30, 15};  // century, year, month, day, hour, minute, second
};

// A valid block of these fields: tag "R588", total at 8, the parts filled with a pattern.
std::vector<u8> MakeApplicationBlock(const ApplicationBlockFields& fields = {});
// Puts the 16-bit sum of every byte but 264..265 (or of every byte) at 264.
void ResumApplicationBlock(std::vector<u8>& block, bool includeChecksumBytes = false);
void PutBlockU32(std::vector<u8>& block, size_t offset, u32 value);
// The microcontroller image and the executable of a well-formed block.
std::string BlockMcuImage(const std::vector<u8>& block);
std::string BlockExecutable(const std::vector<u8>& block);
// Writes block as \NandDisk\App\Bloc.BIN, read-only as the flash access leaves it.
void WriteApplicationBlock(const TestBoard& testBoard, const std::vector<u8>& block);
