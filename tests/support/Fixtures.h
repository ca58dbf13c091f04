#pragma once
// The byte-exact example files kept in tests/fixtures/.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string FixtureBytes(const char* name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
