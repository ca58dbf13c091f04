// The firmware check at the link's start against the simulated MCU: images made with the
// generator's helper, put in \RamDisk\ or \Windows\ and in the MCU's flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/McuImage.h"
#include "devices/McuLink.h"
#include "tests/support/SimBoard.h"

namespace {

using board::SimMcu;

// Runs the link's start-up firmware check against a simulated MCU and judges it by the update
// result, the commands the MCU logged and the flash it ends up with. A test loads the flash,
// writes MCU.BIN files, waits for the MCU to be up and then constructs CMcuLink, whose constructor
// does the check, so files and injected refusals must be in place before that. Equal version, code
// end and seed give equal bytes: 0x12 against 0x12 is current, 0x12 against 0x13 is an update.
std::vector<u8> Image(u8 version, u16 codeEnd = 0xD000, u32 seed = 7) {
  devices::McuIdentityFields fields;
  fields.versionHigh = version >> 4;
  fields.versionLow = version & 0xF;
  fields.year = 26;
  fields.month = 12;
  fields.day = 21;
  fields.codeEnd = codeEnd;
  return devices::BuildMcuImage(fields, seed);
}

std::string Bytes(const std::vector<u8>& image) { return std::string(image.begin(), image.end()); }

// Command 5 carries a byte offset, high byte first, in its first two request bytes: 07 00 is 1792,
// and 1792 / 32 makes block 56. Log order and repeats are kept, which the page rewrite test
// depends on.
std::vector<u16> BlockOffsets(const std::vector<SimMcu::LoggedCommand>& log) {
  std::vector<u16> blocks;
  for (const auto& command : log)
    if (command.code == 5) blocks.push_back(u16((command.request[0] << 8 | command.request[1]) / 32));
  return blocks;
}

struct Case {
  const char* name;
  // Runs once the flash holds version 0x12 and before the link exists, so it can still change
  // files, stored mode and refusals.
  std::function<void(TestBoard&, SimMcu&)> arrange;
  u8 result;
  bool present;  // after the start
};

class McuFirmwareTest : public ::testing::TestWithParam<Case> {};

TEST_P(McuFirmwareTest, StartChecksTheImage) {
  const Case& c = GetParam();
  TestBoard board;
  SimBoard sim(board);
  sim.Mcu().SetFlash(Image(0x12));
  c.arrange(board, sim.Mcu());
  sim.AwaitMcuUp();
  CMcuLink link;
  EXPECT_EQ(link.GetUpdateResult(), c.result);
  EXPECT_EQ(link.IsPresent(), c.present ? 1 : 0);
  EXPECT_TRUE(board.HasDebugLine("CMcuLink::Start update result " + std::to_string(c.result)));
  // Only a failed update leaves a failed command behind, for the controller's check to report.
  if (c.result != CMcuLink::kUpdateFailed) {
    EXPECT_FALSE(link.HasFailed());
  }
}

const Case kCases[] = {
    {"identical image", [](TestBoard& b, SimMcu&) { b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x12))); },
     CMcuLink::kUpdateCurrent, true},
    {"another image", [](TestBoard& b, SimMcu&) { b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13))); },
     CMcuLink::kUpdateReflashed, true},
    {"stuck in the boot loader",
     [](TestBoard& b, SimMcu& mcu) {
       // The same bytes as the flash, so the stored mode alone makes this a reflash instead of
       // kUpdateCurrent.
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x12)));
       mcu.SetStoredMode(SimMcu::Mode::Bootloader);
       mcu.Restart(true);
     },
     CMcuLink::kUpdateReflashed, true},
    // A block whose three sends all failed is written again with its page: the update ends
    // well, and what failed inside it is not the link's failure.
    {"a block refused three times",
     [](TestBoard& b, SimMcu& mcu) {
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
       mcu.RefuseBlock(56 * 32, 3);
     },
     CMcuLink::kUpdateReflashed, true},
    {"more than 20 failed blocks",
     [](TestBoard& b, SimMcu& mcu) {
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
       // The refusal count is far above what the update will try, so block 40 cannot get through
       // and the link gives up.
       mcu.RefuseBlock(40 * 32, 100000);
     },
     CMcuLink::kUpdateFailed, false},
    {"run refused",
     [](TestBoard& b, SimMcu& mcu) {
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
       mcu.SetRunRefused(true);
     },
     CMcuLink::kUpdateFailed, false},
    {"missing file", [](TestBoard&, SimMcu&) {}, CMcuLink::kUpdateNoImage, true},
    {"short file", [](TestBoard& b, SimMcu&) { b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)).substr(1)); },
     CMcuLink::kUpdateNoImage, true},
    {"long file", [](TestBoard& b, SimMcu&) { b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)) + "x"); },
     CMcuLink::kUpdateNoImage, true},
    {"short RamDisk file does not fall back",
     [](TestBoard& b, SimMcu&) {
       // The Windows image is valid and differs from the flash, so a fallback would show as
       // kUpdateReflashed.
       b.WriteHostFile("vol/RamDisk/MCU.BIN", "short");
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
     },
     CMcuLink::kUpdateNoImage, true},
    {"bad sum",
     [](TestBoard& b, SimMcu&) {
       auto image = Image(0x13);
       image[100] ^= 1;
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(image));
     },
     CMcuLink::kUpdateNoImage, true},
    {"tail not erased",
     [](TestBoard& b, SimMcu&) {
       auto image = Image(0x13);
       image[0x1100] = 0;  // after the code end 0xD000; the sum made to fit
       // Resealed after the edit; otherwise the sum alone would reject the image and the tail
       // would go untested.
       devices::StoreBigU16(image.data() + devices::kMcuChecksumOffset, devices::McuImageSum(image.data()));
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(image));
     },
     CMcuLink::kUpdateNoImage, true},
    {"code end out of range",
     [](TestBoard& b, SimMcu&) {
       auto image = Image(0x13);
       // One above 0xF000, an end that CheckImage accepts. BuildMcuImage returns an empty image
       // for this value, so the field is patched into a good image and the sum redone.
       devices::StoreBigU16(image.data() + devices::kMcuCodeEndOffset, 0xF001);
       devices::StoreBigU16(image.data() + devices::kMcuChecksumOffset, devices::McuImageSum(image.data()));
       b.WriteHostFile("vol/Windows/MCU.BIN", Bytes(image));
     },
     CMcuLink::kUpdateNoImage, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, McuFirmwareTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes letters, digits and underscores here, so "bad sum"
                           // becomes bad_sum; two case names must still differ after the
                           // replacement. The u8 cast keeps negative chars out of isalnum, where
                           // they are undefined.
                           std::string name = info.param.name;
                           std::replace_if(
                               name.begin(), name.end(), [](char ch) { return !std::isalnum(u8(ch)); }, '_');
                           return name;
                         });

TEST(McuFirmware, AnIdenticalImageSendsOnlyTheIdentityAndStatusCommands) {
  TestBoard board;
  SimBoard sim(board);
  sim.Mcu().SetFlash(Image(0x12));
  board.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x12)));
  sim.AwaitMcuUp();
  CMcuLink link;
  ASSERT_EQ(link.GetUpdateResult(), CMcuLink::kUpdateCurrent);
  for (const auto& command : sim.Mcu().CommandLog())
    EXPECT_TRUE(command.code != 4 && command.code != 5) << command.code;
}

// The MCU boots into its boot loader, which answers only its own commands: the link sends it
// none of the application's until the run command has started the application.
TEST(McuFirmware, TheBootLoaderIsSentOnlyItsOwnCommands) {
  TestBoard board;
  SimBoard sim(board);
  sim.Mcu().SetFlash(Image(0x12));
  board.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
  sim.Mcu().SetStoredMode(SimMcu::Mode::Bootloader);
  sim.Mcu().Restart(true);
  sim.Mcu().SetInputWord(0, 0x8);  // a change the boot loader does not report
  sim.AwaitMcuUp();
  CMcuLink link;
  ASSERT_EQ(link.GetUpdateResult(), CMcuLink::kUpdateReflashed);
  EXPECT_FALSE(link.HasFailed());
  EXPECT_FALSE(link.KnownInBootloader());
  std::vector<int> beforeRun;
  for (const auto& command : sim.Mcu().CommandLog()) {
    // First byte 9 marks the run command; the begin shares code 4 but has another first byte, so
    // it stays in the list. Traffic after the run belongs to the application and is not judged.
    if (command.code == 4 && command.request[0] == 9) break;
    if (command.code != 5) beforeRun.push_back(command.code);
  }
  // Identity, status, begin, the blocks, and the status after block 0.
  EXPECT_EQ(beforeRun, (std::vector<int>{1, 2, 4, 2}));
}

TEST(McuFirmware, TheRamDiskImageComesFirstAndEndsInTheFlash) {
  TestBoard board;
  SimBoard sim(board);
  sim.Mcu().SetFlash(Image(0x12));
  // Ends at 0xC400, below the 0xD000 in the flash, so the block count shows which end the update
  // went by.
  const auto image = Image(0x21, 0xC400, 99);
  board.WriteHostFile("vol/RamDisk/MCU.BIN", Bytes(image));
  // Equal to the flash: had this file been picked, the result would be kUpdateCurrent.
  board.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x12)));
  sim.AwaitMcuUp();
  CMcuLink link;
  ASSERT_EQ(link.GetUpdateResult(), CMcuLink::kUpdateReflashed);
  const auto flash = sim.Mcu().Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + devices::kMcuCodeBytes, flash.begin()));
  EXPECT_EQ(link.Version(), "0201");
  EXPECT_EQ(sim.Mcu().CurrentMode(), SimMcu::Mode::Application);
  // The blocks cover the longer of the two code ends: the MCU's 0xD000.
  const auto blocks = BlockOffsets(sim.Mcu().CommandLog());
  // 0x1000 / 32 is 128, plus one is 129; going by the new image's 0xC400 alone would give 33.
  EXPECT_EQ(blocks.size(), (0xD000 - 0xC000) / 32 + 1u);
  EXPECT_EQ(board.ReadHostFile("state/mcu/mode"), "application\n");
}

TEST(McuFirmware, AFailedBlockRewritesItsPageFromTheFirstBlock) {
  TestBoard board;
  SimBoard sim(board);
  sim.Mcu().SetFlash(Image(0x12));
  board.WriteHostFile("vol/Windows/MCU.BIN", Bytes(Image(0x13)));
  // Block 56 lies inside a page that starts at block 48, so going back to the page's start can be
  // told from simply repeating the block.
  sim.Mcu().RefuseBlock(56 * 32, 3);
  sim.AwaitMcuUp();
  CMcuLink link;
  ASSERT_EQ(link.GetUpdateResult(), CMcuLink::kUpdateReflashed);
  const auto blocks = BlockOffsets(sim.Mcu().CommandLog());
  // The first match is the first attempt; the checks below index forward from it, hence the length
  // check before them.
  auto at56 = std::find(blocks.begin(), blocks.end(), 56);
  ASSERT_NE(at56, blocks.end());
  // Three attempts of block 56, then the page again from block 48.
  ASSERT_GE(blocks.end() - at56, 5);
  EXPECT_EQ(at56[1], 56);
  EXPECT_EQ(at56[2], 56);
  EXPECT_EQ(at56[3], 48);
  EXPECT_EQ(at56[4], 49);
}

TEST(McuFirmware, CheckImageAcceptsTheWholeCodeArea) {
  // 0xF000 is accepted, while one more makes the builder return an empty vector. The low end
  // tried, 0xC020, lies 32 bytes, one block, above the start 0xC000.
  EXPECT_EQ(CMcuLink::CheckImage(Image(1, 0xF000).data()), 1);
  EXPECT_EQ(CMcuLink::CheckImage(Image(1, 0xC020).data()), 1);
  EXPECT_TRUE(devices::BuildMcuImage({.codeEnd = 0xF001}, 1).empty());
}

}  // namespace
