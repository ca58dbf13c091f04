// The start-up's flash maintenance on the in-process board: the ECC-4 migration, and the
// first boot loader and the boot loader brought up to the base image's copies.
#include "core/FlashMaintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "core/SignatureBlock.h"
#include "core/Startup.h"
#include "platform/LittleEndian.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/OsImages.h"
#include "tests/support/TestBoard.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// 512 bytes of header and 0x40000 of content, 262656 bytes in all. Files of the boot loader are
// built to this size.
constexpr u32 kEBootFile = 0x40200;

// Puts a signature, both IP blocks and an OS image into the flash and loads the signature into
// g_Signature. The tests then run UpgradeBootBlocks and compare its debug lines and the flash with
// the copies kept here. No boot loader file is provided, and the flash starts unformatted.
class FlashMaintenance : public ::testing::Test {
 protected:
  void SetUp() override {
    board::RegisterBoardModels();
    // The signature has to be in the flash before LoadSignature can read it from there.
    signature_ = WriteSignature(board_, SignatureVariant::Valid);
    LoadSignature();
    ASSERT_NE(g_Signature, nullptr);
    // The parts get different seeds, so a part restored into another's place does not compare
    // equal.
    ipBloc_ = MakePattern(131072, 1);
    ipProduct_ = MakePattern(65536, 2);
    osImage_ = MakeFlashImage(5000, 3);
    board_.WriteHostFile("flash/IPSC.bin", AsString(ipBloc_));
    board_.WriteHostFile("flash/RPPI.bin", AsString(ipProduct_));
    board_.WriteHostFile("flash/CEIM.bin", AsString(osImage_));
  }
  void TearDown() override {
    // The global block outlives the fixture. It is freed as an array and set to null so that the
    // next test starts without it; a test that has already freed it leaves null, which delete[]
    // accepts.
    delete[] g_Signature;
    g_Signature = nullptr;
  }

  // The maintenance's own lines, without the elapsed time's figure.
  Lines MaintenanceLines() const {
    Lines lines;
    for (const std::string& line : board_.DebugLines()) {
      // rfind with position 0 is a test for a prefix. The elapsed time varies from run to run, so
      // its figure is cut off, and lines without the arrow, such as the board's own, are dropped.
      if (line.rfind("->Time elapsed: ", 0) == 0) {
        lines.push_back("->Time elapsed");
      } else if (line.rfind("->", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  std::string Host(const std::string& relative) const { return board_.ReadHostFile(relative); }
  bool Exists(const std::string& relative) const { return fs::exists(board_.Host(relative)); }

  TestBoard board_;
  board::SignatureImage signature_{};
  std::vector<u8> ipBloc_, ipProduct_, osImage_;
};

// The base fixture has no files under Windows, so a run there ends with these three lines whatever
// the migration did.
const Lines kNoBootFiles = {"->Reading FirstBoot from /Windows/ *File not Found*",
                            "->Reading EBoot from /Windows/ *File not Found*", "->Time elapsed"};

Lines Join(Lines head, const Lines& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Lines kMigrationStart = {"->Board is *NOT* formatted in ECC-4", "->Board supports ECC-4"};
// The last line is printed when formatting starts, so its absence from a run shows that the flash
// was not formatted.
const Lines kAllSalvaged = {"->Signature salvaged !", "->IpBloc salvaged !", "->IpProduct salvaged !",
                            "->WinImage salvaged !", "->***Formatting flash to ECC-4***"};
// The order differs from salvaging: the OS image comes back first and the signature last.
const Lines kAllRestored = {"->WinImage restored !", "->IpBloc restored !", "->IpProduct restored !",
                            "->Signature restored !"};

struct MigrationCase {
  const char* name;
  // Runs after the fixture's SetUp and may be empty, which leaves the board as prepared.
  std::function<void(TestBoard&)> setup;
  Lines lines;  // before the boot loaders' lines
  bool formatted;
  // The expected return value of UpgradeBootBlocks.
  bool reboot;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the structure.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class FlashMaintenanceMigration : public FlashMaintenance, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(FlashMaintenanceMigration, FormatsOnlyWithEveryPartSafe) {
  const MigrationCase& c = GetParam();
  // Calling an empty std::function would throw, so the rows without a setup are skipped here.
  if (c.setup) c.setup(board_);
  EXPECT_EQ(UpgradeBootBlocks(), c.reboot);
  EXPECT_EQ(MaintenanceLines(), Join(c.lines, kNoBootFiles));
  EXPECT_EQ(Exists("flash/ecc4"), c.formatted);
  // Formatted or not, the parts are in the flash as they were.
  EXPECT_EQ(Host("flash/IPSC.bin"), AsString(ipBloc_));
  EXPECT_EQ(Host("flash/RPPI.bin"), AsString(ipProduct_));
  EXPECT_EQ(Host("flash/PCBD.bin"), std::string(signature_.begin(), signature_.end()));
  // One row removes the OS image itself, so a missing file is accepted, but only while the flash
  // is unformatted. After a format the image has to be back.
  if (Exists("flash/CEIM.bin") || c.formatted) {
    EXPECT_EQ(Host("flash/CEIM.bin"), AsString(osImage_));
  }
}

// One part that cannot be salvaged is enough to stop before the format, with the other parts left
// where they were. In FormatFails the first change of the flash is the format, since salvaged
// copies go to the RAM disk. The parts are then written back, but neither the success line nor the
// reboot follows. A flash that is already formatted needs no reboot either.
INSTANTIATE_TEST_SUITE_P(
    , FlashMaintenanceMigration,
    ::testing::Values(
        MigrationCase{"AllFourSalvaged", {}, Join(Join(kMigrationStart, kAllSalvaged),
                                                  Join(kAllRestored, {"->ECC-4 migration was successfull"})),
                      true, true},
        MigrationCase{"OsImageHeaderErased",
                      [](TestBoard& b) { fs::remove(b.Host("flash/CEIM.bin")); },
                      Join(kMigrationStart, {"->Signature salvaged !", "->IpBloc salvaged !", "->IpProduct salvaged !",
                                             "->WinImage *NOT* salvaged", "->*CATCH* in Signature restoration"}),
                      false, false},
        MigrationCase{"SignatureNotLoaded",
                      [](TestBoard&) {
                        // The global owns the block, so it is freed before the pointer is cleared.
                        delete[] g_Signature;
                        g_Signature = nullptr;
                      },
                      Join(kMigrationStart, {"->Signature *NOT* salvaged", "->IpBloc salvaged !", "->IpProduct salvaged !",
                                             "->WinImage salvaged !", "->*CATCH* in Signature restoration"}),
                      false, false},
        // The parts are written back, but a flash whose format failed is no migration.
        MigrationCase{"FormatFails", [](TestBoard& b) { ASSERT_TRUE(b.ArmFaults("fail:1@flash")); },
                      Join(Join(kMigrationStart, kAllSalvaged), kAllRestored), false, false},
        MigrationCase{"NotSupported",
                      [](TestBoard& b) { b.WriteHostFile("board.conf", "ecc4_supported = no\n"); },
                      {"->Board is *NOT* formatted in ECC-4", "->Board *DOES NOT* supports ECC-4"}, false, false},
        MigrationCase{"AlreadyFormatted", [](TestBoard& b) { b.WriteHostFile("flash/ecc4", ""); },
                      {"->Board is already formatted in ECC-4"}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashMaintenance, SalvageThatFailsLeavesNoOlderCopyBehind) {
  // A leftover from an earlier run. With the image gone from the flash, this file could otherwise
  // pass for the salvaged copy.
  board_.WriteHostFile("vol/RamDisk/WinImage.ICE", "older");
  fs::remove(board_.Host("flash/CEIM.bin"));
  EXPECT_FALSE(UpgradeBootBlocks());
  EXPECT_FALSE(Exists("vol/RamDisk/WinImage.ICE"));
  // The parts that could be salvaged keep their copies on the RAM disk.
  EXPECT_EQ(Host("vol/RamDisk/IpBloc.BIN"), AsString(ipBloc_));
}

// The first boot loader and the boot loader, on a formatted flash.

class FlashMaintenanceBootLoaders : public FlashMaintenance {
 protected:
  void SetUp() override {
    // The base goes first, because it registers the board's models and loads the signature that
    // the boot loader's description is written into.
    FlashMaintenance::SetUp();
    // The marker makes the migration step end after one line, so the boot loaders' lines start at
    // index 1.
    board_.WriteHostFile("flash/ecc4", "");
    spiFlash_ = MakePattern(65536, 7);
    board_.WriteHostFile("spiflash.bin", AsString(spiFlash_));
    eBoot_ = MakeFlashImage(1000, 9, "EBOT");
    board_.WriteHostFile("flash/BOOT.bin", AsString(eBoot_));
  }
  // Starts from what the SPI flash holds now and lets the test alter it, so file and flash differ
  // in exactly the bytes that the test changes.
  void PutFirstBootFile(const std::function<void(std::vector<u8>&)>& change) {
    std::vector<u8> file(spiFlash_.begin(), spiFlash_.begin() + kFirstBootBytes);
    change(file);
    board_.WriteHostFile("vol/Windows/FIRSTBOO.NB0", AsString(file));
  }
  // Wraps the payload into an image file with the tag the program looks for. The version 1.05
  // shows up again as 0x0105 in the debug line and as the digits 0105 in the signature.
  void PutEBootFile(const std::vector<u8>& payload, const std::string& version = "1.05") {
    board_.WriteHostFile("vol/Windows/EBOOT.KCE",
                         AsString(MakeOsImage({.tag = "BOOT", .version = version, .payload = payload, .size = kEBootFile})));
  }

  std::vector<u8> spiFlash_;
  std::vector<u8> eBoot_;
};

TEST_F(FlashMaintenanceBootLoaders, FirstBootDifferingOnlyInItsBytes20To23IsUpToDate) {
  PutFirstBootFile([](std::vector<u8>& file) {
    // XOR with a value other than zero changes each of the four bytes for certain. These bytes are
    // left out of the comparison with the flash.
    for (u32 i = 20; i < 24; ++i) file[i] ^= 0x5A;
  });
  EXPECT_FALSE(UpgradeBootBlocks());
  EXPECT_EQ(MaintenanceLines(), (Lines{"->Board is already formatted in ECC-4", "->FirstBoot is up to date (No action)",
                                       "->Reading EBoot from /Windows/ *File not Found*", "->Time elapsed"}));
  EXPECT_EQ(Host("spiflash.bin"), AsString(spiFlash_));
}

TEST_F(FlashMaintenanceBootLoaders, NewerFirstBootIsTransferredAndAsksForAReboot) {
  // The bytes on either side of the ignored range, and the last one of the loader: an ignored
  // range one byte too wide or a comparison one byte too short would miss a change.
  for (u32 changed : {19u, 24u, kFirstBootBytes - 1}) {
    // The lines are checked by position, so those of the previous round must be gone.
    board_.ClearRecords();
    std::vector<u8> expected = spiFlash_;
    PutFirstBootFile([&](std::vector<u8>& file) { file[changed] ^= 1; });
    expected[changed] ^= 1;
    EXPECT_TRUE(UpgradeBootBlocks()) << changed;
    const Lines lines = MaintenanceLines();
    ASSERT_GE(lines.size(), 3u);
    // Index 0 is the line about the ECC-4 format; the two after it belong to the first boot
    // loader.
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 3),
              (Lines{"->New FirstBoot available, Transferring...", "->FirstBoot Transfered successfully !"}));
    EXPECT_EQ(Host("spiflash.bin"), AsString(expected)) << "the rest of the SPI flash is kept";
    // The flash now holds the changed byte, and the next round's file is made from this copy.
    spiFlash_ = expected;
  }
}

TEST_F(FlashMaintenanceBootLoaders, FirstBootTransferThatFailsAsksForNoReboot) {
  PutFirstBootFile([](std::vector<u8>& file) { file[0] ^= 1; });
  // The flash is formatted already, so the transfer to the SPI flash is the first change that the
  // fault can hit.
  ASSERT_TRUE(board_.ArmFaults("fail:1@flash"));
  EXPECT_FALSE(UpgradeBootBlocks());
  EXPECT_TRUE(board_.HasDebugLine("->FirstBoot Transfer to SPI *Failed*"));
  EXPECT_EQ(Host("spiflash.bin"), AsString(spiFlash_));
}

TEST_F(FlashMaintenanceBootLoaders, EBootOfTheSameContentsIsUpToDateAndDescribedInTheSignature) {
  PutEBootFile(eBoot_);
  EXPECT_FALSE(UpgradeBootBlocks());
  u32 sum = platform::LoadU32(eBoot_.data() + 16);
  // The checksum is the 32-bit value at byte 16 plus the values of the first 512 bytes, added up
  // one by one in 32 bits.
  for (u32 i = 0; i < 512; ++i) sum += eBoot_[i];
  char line[80];
  std::snprintf(line, sizeof line, "->EBOOT Version: 0x0105, EBOOT CheckSUM: 0x%08X", sum);
  EXPECT_EQ(MaintenanceLines(), (Lines{"->Board is already formatted in ECC-4",
                                       "->Reading FirstBoot from /Windows/ *File not Found*", line,
                                       "->EBoot is up to date (No action)", "->Time elapsed"}));
  // Four digits without a terminating zero, which is why the length is given. The checksum follows
  // directly at byte 36.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_Signature) + 32, 4), "0105");
  EXPECT_EQ(platform::LoadU32(g_Signature + 36), sum);
  EXPECT_TRUE(IsSignatureValid()) << "the block in memory stays sealed";
  EXPECT_EQ(Host("flash/PCBD.bin"), std::string(signature_.begin(), signature_.end())) << "the flash is not written";
}

TEST_F(FlashMaintenanceBootLoaders, NewerEBootIsTransferred) {
  const std::vector<u8> newer = MakeFlashImage(1200, 11, "EBOT");
  PutEBootFile(newer);
  EXPECT_TRUE(UpgradeBootBlocks());
  EXPECT_TRUE(board_.HasDebugLine("->New EBoot available, Transferring..."));
  EXPECT_TRUE(board_.HasDebugLine("->EBoot Transfered successfully !"));
  // The flash receives the payload alone, without the image file's wrapping and its filling up to
  // kEBootFile.
  EXPECT_EQ(Host("flash/BOOT.bin"), AsString(newer));
}

TEST_F(FlashMaintenanceBootLoaders, EBootFilesThatCannotBeTakenAreNotTransferred) {
  struct Case {
    const char* name;
    std::function<void()> put;
    const char* line;
  };
  std::vector<u8> overlong = MakeFlashImage(1200, 11, "EBOT");
  // The length field at byte 8 is set to 262656; with the 512 of the header that makes 263168, the
  // figure in the expected line, and more than the file has.
  platform::StoreU32(overlong.data() + 8, kEBootFile);  // compared beyond the file
  std::vector<u8> badSum = MakeOsImage({.tag = "BOOT", .payload = eBoot_, .size = kEBootFile});
  // One bit is flipped after the image was built, so its content no longer fits the sum stored in
  // it.
  badSum[5000] ^= 1;
  // Each put runs after a good file has been written, which the short file case relies on: it
  // reads that file back and cuts off its last byte.
  const Case cases[] = {
      {"overlong comparison", [&] { PutEBootFile(overlong); }, "->EBoot file names 263168 bytes, more than its"},
      {"bad sum", [&] { board_.WriteHostFile("vol/Windows/EBOOT.KCE", AsString(badSum)); },
       "->Reading EBoot from /Windows/ *File not Found*"},
      {"short file",
       [&] { board_.WriteHostFile("vol/Windows/EBOOT.KCE", Host("vol/Windows/EBOOT.KCE").substr(0, kEBootFile - 1)); },
       "->Reading EBoot from /Windows/ *File not Found*"},
      {"application tag", [&] { board_.WriteHostFile("vol/Windows/EBOOT.KCE", AsString(MakeOsImage({.tag = "R588", .payload = eBoot_, .size = kEBootFile}))); },
       "->Reading EBoot from /Windows/ *File not Found*"},
  };
  for (const Case& c : cases) {
    board_.ClearRecords();
    PutEBootFile(eBoot_);
    c.put();
    EXPECT_FALSE(UpgradeBootBlocks()) << c.name;
    bool found = false;
    // The expected text is compared as a prefix, because the first case gives only the start of
    // its line.
    for (const std::string& line : board_.DebugLines()) found = found || line.rfind(c.line, 0) == 0;
    EXPECT_TRUE(found) << c.name;
    EXPECT_FALSE(board_.HasDebugLine("->New EBoot available, Transferring...")) << c.name;
    EXPECT_EQ(Host("flash/BOOT.bin"), AsString(eBoot_)) << c.name;
  }
}

TEST_F(FlashMaintenanceBootLoaders, MigrationAndBootLoadersInOneStart) {
  // Removing the marker brings the migration back into the run.
  fs::remove(board_.Host("flash/ecc4"));
  PutFirstBootFile([](std::vector<u8>& file) { file[0] ^= 1; });
  PutEBootFile(eBoot_);
  EXPECT_TRUE(UpgradeBootBlocks());
  const Lines lines = MaintenanceLines();
  // Twelve lines of migration (2 at the start, 5 salvaging, 4 restoring, 1 for success) take
  // indexes 0 to 11. Two for the first boot loader, two for the boot loader and the elapsed time
  // make 17.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[11], "->ECC-4 migration was successfull");
  EXPECT_EQ(lines[13], "->FirstBoot Transfered successfully !");
  EXPECT_EQ(lines[15], "->EBoot is up to date (No action)");
  EXPECT_TRUE(Exists("flash/ecc4"));
}

}  // namespace
