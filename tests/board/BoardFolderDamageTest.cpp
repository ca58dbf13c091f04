// A board folder damaged while the board was off: what keeps it from booting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "board/BoardFolder.h"
#include "tests/support/TestBoard.h"

namespace fs = std::filesystem;

namespace {

void ReplaceByFile(const fs::path& path) {
  fs::remove_all(path);
  std::ofstream(path) << "not a folder\n";
}

void ReplaceByFolder(const fs::path& path) {
  fs::remove_all(path);
  fs::create_directories(path / "inside");
}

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
    c.damage(board.Host(c.entry));
    std::string why;
    EXPECT_EQ(folder.BootFault(&why), c.fault) << c.entry;
    EXPECT_EQ(why, c.fault[0] ? c.why + board.Host(c.entry).string() : "") << c.entry;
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
