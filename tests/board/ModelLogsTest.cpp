// The models' logs keep their last 256 entries, oldest first, whatever has gone before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/RecentLog.h"
#include "board/RequestBytes.h"
#include "platform/LittleEndian.h"
#include "tests/support/SimBoard.h"
#include "tests/support/TestBoard.h"

namespace {

// The window the logs are checked against. Entries numbered below count - kKept must be gone once
// count passes it.
constexpr size_t kKept = 256;

// Entry n of a log, written so that each n reads differently.
struct LogCase {
  const char* name;
  // Makes entry n through a model's own interface. read and expected turn the log and the number n
  // into the same text form, so whole logs can be compared as string vectors.
  std::function<void(SimBoard&, u32 n)> add;
  std::function<std::vector<std::string>(SimBoard&)> read;
  std::function<std::string(u32 n)> expected;
};

// Sends code 8 followed by n as four little-endian bytes. One transfer feeds two logs, the command
// log and the channel history, so two rows of kLogs share this function.
void McuFlagsCommand(SimBoard& sim, u32 n) {
  u8 send[5] = {8};
  u8 receive[5];
  platform::StoreU32(send + 1, n);
  ASSERT_TRUE(sim.Mcu().Transfer(send, receive, sizeof send));
}

// Sends the low byte of n, so values wrap: n = 256 sends 0 again, and the expected text wraps the
// same way through u8(n). The route is set with code 2 before the transfer with code 1.
void ChainTransfer(SimBoard& sim, u32 n) {
  const u8 route = 1;
  u32 returned = 0;
  ASSERT_EQ(sim.Spi().IoControl(2, &route, 1, nullptr, 0, &returned), 0u);
  const u8 send[1] = {u8(n)};
  u8 receive[1];
  const u8* sendAt = send;
  u8* receiveAt = receive;
  constexpr u32 sendField = board::PointerFieldAfter(4);
  u8 block[sendField + 2 * board::kPointerBytes] = {1};
  // The block carries the addresses of send and receive, not their bytes, so both arrays have to
  // stay alive until IoControl returns. memcpy stores the pointers into the byte array without an
  // aligned, typed access.
  std::memcpy(block + sendField, &sendAt, board::kPointerBytes);
  std::memcpy(block + sendField + board::kPointerBytes, &receiveAt, board::kPointerBytes);
  ASSERT_EQ(sim.Spi().IoControl(1, block, sizeof block, nullptr, 0, &returned), 0u);
}

constexpr u8 kOutputModes[4] = {1, 3, 6, 7};

// Steps through outputs 1 to 8 before changing mode, so the 32 pairs repeat from n = 32. For n =
// 13 it asks for output 6 (13 % 8 + 1) in mode 3 (kOutputModes[1]).
void LockOutput(SimBoard& sim, u32 n) {
  const u8 request[8] = {0, u8(1 + n % 8), kOutputModes[n / 8 % 4]};
  u32 returned = 0;
  ASSERT_EQ(sim.Icm().IoControl(4, request, sizeof request, nullptr, 0, &returned), 0u);
}

// Eight different requests in turn: n = 6 gives relay 3 (6 % 4 + 1) with value 1, as 6 / 4 is odd.
void Relay(SimBoard& sim, u32 n) {
  const u8 request[3] = {0, u8(1 + n % 4), u8(n / 4 % 2 ? 1 : 3)};
  u32 returned = 0;
  ASSERT_EQ(sim.Icm().IoControl(3, request, sizeof request, nullptr, 0, &returned), 0u);
}

// Keeps the value within 0 to 100, so n = 256 sends 54.
void SetPoint(SimBoard& sim, u32 n) {
  u8 value[4];
  platform::StoreU32(value, n % 101);
  u32 returned = 0;
  ASSERT_EQ(sim.Pmm().IoControl(16, value, sizeof value, nullptr, 0, &returned), 0u);
}

std::vector<std::string> CommandTexts(SimBoard& sim) {
  std::vector<std::string> texts;
  for (const auto& command : sim.Mcu().CommandLog())
    texts.push_back(std::to_string(command.code) + " " + HexBytes(command.request.data(), command.request.size()));
  return texts;
}

std::vector<std::string> ChainTexts(SimBoard& sim) {
  std::vector<std::string> texts;
  for (u8 byte : sim.Spi().ChainBytes()) texts.push_back(std::to_string(byte));
  return texts;
}

// The history's lines without their tick.
std::vector<std::string> OutputTexts(SimBoard& sim) {
  std::vector<std::string> texts;
  // Cuts after the first space. A line without one stays whole, because npos + 1 wraps to 0.
  for (const auto& line : sim.Icm().OutputHistory()) texts.push_back(line.substr(line.find(' ') + 1));
  return texts;
}

std::string LittleEndianHex(u32 n) {
  u8 bytes[4];
  platform::StoreU32(bytes, n);
  return HexBytes(bytes, 4);
}

const LogCase kLogs[] = {
    {"mcu commands", McuFlagsCommand, CommandTexts, [](u32 n) { return "8 " + LittleEndianHex(n); }},
    {"mcu channel history", McuFlagsCommand, [](SimBoard& sim) { return sim.Mcu().ChannelHistory(); },
     [](u32 n) { return "flags " + std::to_string(n); }},
    {"chain transfers", ChainTransfer, ChainTexts, [](u32 n) { return std::to_string(u8(n)); }},
    {"lock outputs", LockOutput, OutputTexts,
     [](u32 n) { return std::to_string(1 + n % 8) + " " + std::to_string(kOutputModes[n / 8 % 4]); }},
    {"relay requests", Relay,
     [](SimBoard& sim) {
       std::vector<std::string> texts;
       // The search includes the space before "relay" and the + 1 skips it, so the text kept
       // starts at "relay" whatever comes before.
       for (const auto& line : sim.Icm().RelayHistory()) texts.push_back(line.substr(line.find(" relay ") + 1));
       return texts;
     },
     [](u32 n) { return "relay " + std::to_string(1 + n % 4) + " value " + std::to_string(n / 4 % 2 ? 1 : 3); }},
    {"power requests", SetPoint, [](SimBoard& sim) { return sim.Pmm().Log(); },
     [](u32 n) { return "set-point " + std::to_string(n % 101); }},
};

class ModelLogs : public ::testing::TestWithParam<LogCase> {};

TEST_P(ModelLogs, KeepTheNewest256EntriesOldestFirst) {
  const LogCase& c = GetParam();
  // One entry, then one below, at and one above the limit, then 700, which goes round a 256-entry
  // log more than twice.
  for (u32 count : {1u, 255u, 256u, 257u, 700u}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    // A fresh board for each count, so no entries carry over from the count before.
    TestBoard testBoard;
    SimBoard sim(testBoard);
    sim.AwaitMcuUp();
    for (u32 n = 0; n < count; ++n) c.add(sim, n);
    std::vector<std::string> expected;
    // Subtracts only when count is above kKept, as the unsigned result would wrap otherwise. For
    // 700 the expected entries run from 444 to 699.
    for (u32 n = count > kKept ? count - u32(kKept) : 0; n < count; ++n) expected.push_back(c.expected(n));
    EXPECT_EQ(c.read(sim), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, ModelLogs, ::testing::ValuesIn(kLogs), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest does not accept spaces in parameter names, so "mcu commands" becomes
  // "mcu_commands".
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
});

TEST(RecentLog, AClearedLogStartsAgainFromItsFirstEntry) {
  board::RecentLog<int, 3> log;
  // Five pushes into three places drop 0 and 1 and leave the log part-way round, so Clear has to
  // reset its position as well as its count for 7 and 8 to read back in order.
  for (int n = 0; n < 5; ++n) log.Push(n);
  EXPECT_EQ(log.Entries(), (std::vector<int>{2, 3, 4}));
  log.Clear();
  log.Push(7);
  log.Push(8);
  EXPECT_EQ(log.Entries(), (std::vector<int>{7, 8}));
  EXPECT_EQ(log.Size(), 2u);
}

}  // namespace
