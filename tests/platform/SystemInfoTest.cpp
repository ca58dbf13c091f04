// The board's memory and adapters as board.conf names them.
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestBoard.h"

namespace {

using Quad = std::array<u8, 4>;

// The total comes from memory_total or, when that is missing or not a number, from a default of
// 134217728 bytes (128 MiB). What is available must stay below it, since the running process
// counts against the total.
TEST(SystemInfoMemory, TotalIsTheBoardsAndAvailableLeavesOutWhatTheProcessHolds) {
  TestBoard board;
  struct Case {
    const char* conf;
    u64 total;
  };
  // 0x100000000 is one more than a 32-bit count can hold, so the last row fails if a step on the
  // way narrows the total.
  const Case cases[] = {
      {"", 134217728},
      {"memory_total = lots\n", 134217728},
      {"memory_total = 0x100000000\n", 0x100000000},
  };
  for (const Case& c : cases) {
    board.WriteHostFile("board.conf", c.conf);
    platform::MemoryStatus status{};
    platform::GlobalMemoryStatus(&status);
    EXPECT_EQ(status.totalPhys, c.total) << c.conf;
    // The test program itself holds some memory resident.
    EXPECT_LT(status.availPhys, status.totalPhys) << c.conf;
  }
  // A board smaller than the process: nothing available, never a wrapped count.
  board.WriteHostFile("board.conf", "memory_total = 4096\n");
  platform::MemoryStatus status{};
  platform::GlobalMemoryStatus(&status);
  EXPECT_EQ(status.totalPhys, 4096u);
  EXPECT_EQ(status.availPhys, 0u);
}

TEST(SystemInfoAdapters, EachAdapterFromItsLineWithTheDefaultsForWhatIsMissingOrUnreadable) {
  TestBoard board;
  struct Case {
    std::string conf;
    u8 adapter;
    bool present;
    Quad address, mask;
  };
  const Quad zero{};
  const Case cases[] = {
      {"", 1, true, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"", 2, false, zero, zero},
      {"adapter1 = 10.1.2.3/255.255.0.0\n", 1, true, {10, 1, 2, 3}, {255, 255, 0, 0}},
      {"adapter2 = 192.168.7.9/255.255.255.0\n", 2, true, {192, 168, 7, 9}, {255, 255, 255, 0}},
      {"adapter2 = 192.168.7.9/255.255.255.0\n", 1, true, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"adapter1 = 10.1.2.256/255.0.0.0\n", 1, true, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"adapter1 = 10.1.2/255.0.0.0\n", 1, true, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"adapter1 = 10.1.2.3\n", 1, true, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"adapter2 = 10.1.2.3/255.0.0.0x\n", 2, false, zero, zero},
      {"adapter2 = 10.1.2.3/-1.0.0.0\n", 2, false, zero, zero},
      {"adapter1 = 10.1.2.3/255.0.0.0\n", 3, false, zero, zero},
      {"adapter1 = 10.1.2.3/255.0.0.0\n", 0, false, zero, zero},
  };
  for (const Case& c : cases) {
    board.WriteHostFile("board.conf", c.conf);
    // Filled with 9s so that the comparison with zeros proves a refused call clears the output
    // instead of leaving it as it was.
    platform::AdapterAddress adapter{{9, 9, 9, 9}, {9, 9, 9, 9}};
    EXPECT_EQ(platform::GetAdapterAddress(c.adapter, &adapter), c.present) << c.conf << " adapter " << int(c.adapter);
    EXPECT_EQ(adapter.address, c.address) << c.conf << " adapter " << int(c.adapter);
    EXPECT_EQ(adapter.mask, c.mask) << c.conf << " adapter " << int(c.adapter);
  }
}

}  // namespace
