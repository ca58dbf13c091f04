#pragma once
// The byte-exact example files kept in tests/fixtures/ and in tests/<folder>/data/, and the
// trailer a checksummed file ends with.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Types.h"

// tests/relative
inline std::string TestFileBytes(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string FixtureBytes(const char* name) { return TestFileBytes(std::filesystem::path("fixtures") / name); }

// data followed by the sum of its bytes taken as signed 8-bit values, little-endian.
inline std::string WithChecksum(const std::string& data) {
  u32 sum = 0;
  for (char c : data) sum += static_cast<u32>(static_cast<i32>(static_cast<i8>(c)));
  std::string bytes = data;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(sum >> (8 * i));
  return bytes;
}
