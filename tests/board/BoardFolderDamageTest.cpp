// A board folder damaged while the board was off: what keeps it from booting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "board/BoardFolder.h"
#include "tests/support/TestBoard.h"

namespace fs = std::filesystem;

namespace {

// The old entry goes first because a stream cannot open a folder for writing. remove_all also
// takes a folder with contents, and a path that is missing is no error to it.
void ReplaceByFile(const fs::path& path) {
  fs::remove_all(path);
  std::ofstream(path) << "not a folder\n";
}

// The child folder keeps the new one from being empty, so a plain fs::remove could not clear it
// away.
void ReplaceByFolder(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path / "inside");
}

// The entry is relative to the board folder. When a fault is expected, why holds only the start of
// the text, and the test adds the entry's full host path to it.
struct FaultCase {
  const char* entry;
  std::function<void(const fs::path&)> damage;
  const char* fault;  // empty: the board boots
  const char* why;
};

TEST(BoardFolderDamage, AnEntryTheBoardCannotUseIsABootFault) {
  const FaultCase cases[] = {
      {"vol/RamDisk", ReplaceByFile, "vol/RamDisk", "vol/RamDisk is not a folder: remove "},
      {"vol/RamDisk", [](const fs::path& p) { fs::remove_all(p); }, "", ""},  // made again
      {"registry", ReplaceByFolder, "registry", "registry is not a file: remove "},
      {"registry.lock", ReplaceByFolder, "registry.lock", "registry.lock is not a file: remove "},
      {"registry", [](const fs::path& p) { fs::remove(p); }, "", ""},  // an empty registry
  };
  for (const auto& c : cases) {
    TestBoard board;
    board::BoardFolder folder(board.Folder());
    // The damage comes after the BoardFolder is constructed, so BootFault has to look at the disk
    // when it is called and not rely on what was there before.
    c.damage(board.Host(c.entry));
    std::string why;
    EXPECT_EQ(folder.BootFault(&why), c.fault) << c.entry;
    EXPECT_EQ(why, c.fault[0] ? c.why + board.Host(c.entry).string() : "") << c.entry;
    // Nothing but BootFault runs between the damage and this check, so in the case that removed
    // vol/RamDisk it is BootFault that made the folder again.
    if (!c.fault[0]) {
      EXPECT_TRUE(fs::is_directory(board.Host("vol/RamDisk")));
    }
  }
}

// The folder is still made whole around a registry that is no file: the fault is the boot's.
TEST(BoardFolderDamage, CreateGoesOnAroundARegistryThatIsAFolder) {
  TestBoard board;
  ReplaceByFolder(board.Host("registry"));
  board::BoardFolder folder(board.Folder());
  std::string error;
  EXPECT_TRUE(folder.Create({}, &error)) << error;
}

}  // namespace

namespace {

// The line is what board.conf holds, used is the number the boot must end up with, and report is
// the complete text expected from CheckFiles.
struct NumberCase {
  const char* line;
  const char* key;
  u64 used;
  const char* report;  // empty: none
};

// A number the boot cannot take is named once and its default used.
TEST(BoardFolderDamage, ABootNumberItCannotTakeIsItsDefault) {
  // 0x3d is 3 * 16 + 13 = 61, so hexadecimal is read like decimal. 4294967295 is the largest
  // 32-bit value and is taken, while one more falls back to the default of its own key.
  const NumberCase cases[] = {
      {"launch = 61", "launch", 61, ""},
      {"launch = 0x3d", "launch", 61, ""},
      {"launch = junk", "launch", 50, "board.conf launch = junk is not a number up to 4294967295: 50 is used"},
      {"launch =", "launch", 50, "board.conf launch =  is not a number up to 4294967295: 50 is used"},
      {"launch = -1", "launch", 50, "board.conf launch = -1 is not a number up to 4294967295: 50 is used"},
      {"tick_start = 4294967295", "tick_start", 4294967295u, ""},
      {"tick_start = 4294967296", "tick_start", 0,
       "board.conf tick_start = 4294967296 is not a number up to 4294967295: 0 is used"},
      {"watchdog_default_ms = 2 minutes", "watchdog_default_ms", 120000,
       "board.conf watchdog_default_ms = 2 minutes is not a number up to 4294967295: 120000 is used"},
      {"# nothing", "launch", 50, ""},
  };
  for (const auto& c : cases) {
    TestBoard board;
    // The good serial line after the tested one must add no report of its own.
    board.WriteHostFile("board.conf", std::string(c.line) + "\nserial = 1\n");
    board::BoardFolder folder(board.Folder());
    EXPECT_EQ(board::BoardFolder::ConfNumber(folder.LoadConf(), c.key), c.used) << c.line;
    std::vector<std::string> expected;
    // The whole list is compared, so a bad number reported twice fails as surely as one not
    // reported.
    if (c.report[0]) expected.push_back(c.report);
    EXPECT_EQ(folder.CheckFiles(), expected) << c.line;
  }
}

}  // namespace
