// aescrypt encipher|decipher KEY: runs the controller's buffer cipher over buffers given as
// hex lines on stdin (KEY is 32 hex digits). Each line gives one output line: the result
// count, a space, and the buffer's first max(count, length) bytes in hex.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "hostlink/AesCryptBuffer.h"

namespace {

bool ParseHex(const std::string& hex, std::vector<u8>* bytes) {
  if (hex.size() % 2) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<u8>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<u8> key;
  std::string mode = argc == 3 ? argv[1] : "";
  if ((mode != "encipher" && mode != "decipher") || !ParseHex(argv[2], &key) || key.size() != 16) {
    std::fprintf(stderr, "usage: aescrypt encipher|decipher KEY32HEX < hex lines\n");
    return 2;
  }
  i32 direction = mode == "encipher" ? kAesEncipher : kAesDecipher;
  std::string line;
  std::vector<u8> buffer;
  while (std::getline(std::cin, line)) {
    if (!ParseHex(line, &buffer)) {
      std::fprintf(stderr, "aescrypt: not a hex line\n");
      return 1;
    }
    size_t length = buffer.size();
    buffer.resize(length + kAesBlockSize, 0);  // the room the cipher may pad into
    i32 result = AesCryptBuffer(direction, buffer.data(), static_cast<i32>(length), key.data());
    size_t shown = static_cast<size_t>(result) > length ? static_cast<size_t>(result) : length;
    std::printf("%d ", result);
    for (size_t i = 0; i < shown; ++i) std::printf("%02x", buffer[i]);
    std::printf("\n");
  }
  return 0;
}
