// mcubin: writes an MCU.BIN image for the given identity fields.
//   mcubin OUT [--variant HL] [--version HL] [--date YYMMDD] [--time HHMMSS] [--code-end HEX] [--seed N]
// HL is two hexadecimal nibbles; the code end lies in 0xC01E..0xF000. Without options the
// image is variant 10, version 10, built 2026-01-15 12:00:00, code end 0xD000: a build date
// the controller takes for a running MCU's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "board/McuImage.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mcubin OUT [--variant HL] [--version HL] [--date YYMMDD] [--time HHMMSS] "
               "[--code-end HEX] [--seed N]\n");
  return 2;
}

bool Number(const char* text, int base, unsigned long max, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, base);
  return *text && *end == '\0' && *value <= max;
}

bool Triple(const char* text, u8* a, u8* b, u8* c) {
  if (std::strlen(text) != 6) return false;
  unsigned long value = 0;
  if (!Number(text, 10, 999999, &value)) return false;
  *a = u8(value / 10000);
  *b = u8(value / 100 % 100);
  *c = u8(value % 100);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  board::McuIdentity fields{0x10, 0x10, 26, 1, 15, 12, 0, 0, 0xD000};
  unsigned long seed = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    unsigned long number = 0;
    if (option == "--variant" || option == "--version") {
      if (!Number(value, 16, 0xFF, &number) || std::strlen(value) != 2) return Usage();
      (option == "--variant" ? fields.variant : fields.version) = u8(number);
    } else if (option == "--date") {
      if (!Triple(value, &fields.year, &fields.month, &fields.day)) return Usage();
    } else if (option == "--time") {
      if (!Triple(value, &fields.hour, &fields.minute, &fields.second)) return Usage();
    } else if (option == "--code-end") {
      if (!Number(value, 16, 0xFFFF, &number)) return Usage();
      fields.codeEnd = u16(number);
    } else if (option == "--seed") {
      if (!Number(value, 10, 0xFFFFFFFF, &seed)) return Usage();
    } else {
      return Usage();
    }
  }
  const std::vector<u8> image = board::MakeMcuImage(fields, u32(seed));
  if (image.empty()) {
    std::fprintf(stderr, "mcubin: code end 0x%X outside 0xC01E..0xF000\n", unsigned(fields.codeEnd));
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "mcubin: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
