/*
 * Answers from the current board's board.conf how much memory the machine has and which IPv4
 * address and mask an adapter carries. Both public functions ask for the conf on every call and
 * keep no copy here, and without a current board they work on an empty one, so the defaults apply.
 * The one figure taken from the host is this process's resident size, which lowers the available
 * memory.
 */
#include "platform/SystemInfo.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/Board.h"
#include "platform/BoardConf.h"

namespace platform {

namespace {

constexpr u64 kDefaultMemoryTotal = 134217728;
// Every socket of the board binds to loopback.
constexpr AdapterAddress kBoardAdapter{{127, 0, 0, 1}, {255, 0, 0, 0}};

BoardConf CurrentConf() {
  Board* board = CurrentBoard();
  return board ? BoardConf::Load(board->Folder() / "board.conf") : BoardConf{};
}

// The bytes this process holds in memory now; 0 when the kernel does not say.
u64 ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  // Both numbers in statm count pages, so 2,500 resident pages of 4,096 bytes make 10,240,000
  // bytes.
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(file, "%llu %llu", &size, &resident) == 2;
  std::fclose(file);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read && page > 0 ? resident * u64(page) : 0;
}

// Four decimal octets joined by dots, nothing else.
bool ParseQuad(std::string_view text, std::array<u8, 4>* out) {
  for (u32 i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Without the limit 256 would wrap to 0 in the octet; from_chars itself accepts no sign or
    // blank here.
    if (error != std::errc{} || end == text.data() || value > 255) return false;
    (*out)[i] = static_cast<u8>(value);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
  }
  return text.empty();
}

bool ParseAdapter(std::string_view text, AdapterAddress* out) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // Parsed into a local, so a bad mask after a good address leaves the caller's zeros whole.
  AdapterAddress parsed{};
  if (!ParseQuad(text.substr(0, slash), &parsed.address) || !ParseQuad(text.substr(slash + 1), &parsed.mask))
    return false;
  *out = parsed;
  return true;
}

}  // namespace

void GlobalMemoryStatus(MemoryStatus* status) {
  if (!status) return;
  const u64 total = CurrentConf().GetNumber("memory_total", kDefaultMemoryTotal);
  const u64 resident = ResidentBytes();
  status->totalPhys = total;
  // Compared first, because the unsigned difference would wrap to a huge number.
  status->availPhys = resident < total ? total - resident : 0;
}

bool GetAdapterAddress(u8 adapter, AdapterAddress* out) {
  if (!out) return false;
  *out = AdapterAddress{};
  if (adapter != 1 && adapter != 2) return false;
  const std::string value = CurrentConf().Get(adapter == 1 ? "adapter1" : "adapter2");
  if (ParseAdapter(value, out)) return true;
  if (adapter == 2) return false;
  *out = kBoardAdapter;
  return true;
}

}  // namespace platform
