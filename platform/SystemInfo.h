#pragma once
// What the board tells the application of itself as a machine: its physical memory and the
// IPv4 settings of its two network adapters, both as the board folder's board.conf names
// them (the host machine's own are never reported).
#include <array>

#include "platform/Types.h"

namespace platform {

struct MemoryStatus {
  u64 totalPhys;
  u64 availPhys;
};

// total: board.conf `memory_total` (134,217,728 when missing or not a number); available:
// total less what this process holds resident, never below 0.
void GlobalMemoryStatus(MemoryStatus* status);

struct AdapterAddress {
  std::array<u8, 4> address;  // first octet first
  std::array<u8, 4> mask;
};

// Adapter 1 or 2 from board.conf `adapter1`/`adapter2` ("A.B.C.D/M.M.M.M"). Adapter 1
// without a readable value is the board's address with mask 255.0.0.0; adapter 2 without
// one, or any other adapter, is absent: false, all zeros.
bool GetAdapterAddress(u8 adapter, AdapterAddress* out);

}  // namespace platform
