// The board folder: its layout, and what a boot does to it.
#include "board/BoardFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "tests/support/TestBoard.h"

namespace fs = std::filesystem;

namespace {

// QueryBoardDword opens this key, and the jumper test expects a boot to have written JumperJP2 and
// JumperJP3 under it.
constexpr const char16_t* kJumperKey = u"\\SOFTWARE\\Halvion\\RZ500";

// A stand-in for the supervisor's executable.
fs::path MakeExecutable(const TestBoard& board, const std::string& bytes) {
  // Calling this again on the same board replaces the bytes under the same path, which is how the
  // refresh test turns one program into the next.
  board.WriteHostFile("host/rz588", bytes);
  return board.Host("host/rz588");
}

// One write bit of owner, group or others is enough: mode 0644 counts as writable, 0444 does not.
// The mode is read instead of trying to open the file, because root may write to a read-only file.
bool Writable(const fs::path& path) {
  return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write)) != fs::perms::none;
}

u32 QueryBoardDword(const char16_t* name) {
  platform::RegistryKey key;
  // The tests expect 0 or 1, so a key that does not open gives a value that matches neither.
  u32 value = 0xFFFFFFFF;
  if (platform::RegistryOpenKey(kJumperKey, &key) == 0) key.QueryDword(name, &value);
  return value;
}

}  // namespace

TEST(BoardFolder, CreateMakesTheWholeLayoutOfANewBoard) {
  TestBoard host;
  // This lies below the fixture's own folder and does not exist yet, so Create has to start from
  // nothing. It is also why the later reads through the fixture begin with "new/".
  fs::path folder = host.Host("new");
  fs::path exe = MakeExecutable(host, "program bytes");
  std::string error;
  ASSERT_TRUE(board::BoardFolder(folder).Create(exe, &error)) << error;
  for (const char* sub : {"vol/RamDisk", "vol/NandDisk", "vol/Windows", "flash", "state", "dev", "log"})
    EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
  for (const char* file : {"registry", "registry.lock", "board.conf", "state/clock", "state/reset_cause",
                           "log/debug.log"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  fs::path image = folder / "vol/Windows/RZ588.EXE";
  // Size and time are the pair by which a later boot tells that the image is current, so the copy
  // has to carry over the executable's time and not get the time of copying.
  EXPECT_EQ(fs::file_size(image), fs::file_size(exe));
  EXPECT_EQ(fs::last_write_time(image), fs::last_write_time(exe));
  EXPECT_FALSE(Writable(image));
  platform::BoardConf conf = platform::BoardConf::Load(folder / "board.conf");
  EXPECT_EQ(conf.GetNumber("launch", 0), 50u);
  EXPECT_EQ(conf.GetNumber("watchdog_default_ms", 0), 120000u);
  EXPECT_EQ(conf.Get("jp2"), "open");
  // 33554432 is 32 * 1024 * 1024, thus a RAM disk of 32 MiB.
  EXPECT_EQ(conf.GetNumber("ramdisk_bytes", 0), 33554432u);
  // Only the presence of these keys is checked, so their defaults can change without touching this
  // test.
  for (const char* key : {"board_text", "option52", "option56", "serial", "mac", "rtc_control", "ecc4_supported",
                          "new_revision", "flash_ecc4"})
    EXPECT_TRUE(conf.Has(key)) << key;
  // The flash of a new board, made from those keys.
  EXPECT_EQ(fs::file_size(folder / "flash/PCBD.bin"), 1024u);
  EXPECT_EQ(host.ReadHostFile("new/flash/PCBD.bin")[220], '\x10') << "the clock chip's control value";
  EXPECT_TRUE(fs::exists(folder / "flash/ecc4"));
  EXPECT_NE(host.ReadHostFile("new/registry").find("ImageVersion"), std::string::npos);
}

TEST(BoardFolder, CreateOnAnExistingBoardKeepsItsFilesAndAFailedNandDisk) {
  TestBoard board;
  // A missing NandDisk folder is how a failed disk looks here, so Create must leave it missing,
  // while the missing log folder is made again.
  fs::remove_all(board.Host("vol/NandDisk"));
  fs::remove_all(board.Host("log"));
  board.WriteHostFile("board.conf", "launch = 51\n");
  std::string error;
  ASSERT_TRUE(board::BoardFolder(board.Folder()).Create({}, &error)) << error;
  EXPECT_FALSE(fs::exists(board.Host("vol/NandDisk")));
  EXPECT_TRUE(fs::is_regular_file(board.Host("log/debug.log")));
  // The whole text is compared: the other default keys must not be added to a board.conf that
  // already exists.
  EXPECT_EQ(board.ReadHostFile("board.conf"), "launch = 51\n");
}

TEST(BoardFolder, BootEmptiesTheRamDiskWhateverTheAttributes) {
  TestBoard board;
  board.WriteHostFile("vol/RamDisk/a.txt", "a");
  board.WriteHostFile("vol/RamDisk/deep/er/b.txt", "b");
  // The modes are set after both files are written, because nothing could be created in deep/er
  // once it has lost its write bit.
  fs::permissions(board.Host("vol/RamDisk/a.txt"), fs::perms::owner_read, fs::perm_options::replace);
  // Removing a file needs write permission on its folder, not on the file itself. With deep/er at
  // mode 0500, b.txt cannot be removed by an ordinary user until the boot has given the folder its
  // write bit back.
  fs::permissions(board.Host("vol/RamDisk/deep/er"), fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  // A file on the other disk shows that the emptying stops at vol/RamDisk.
  board.WriteHostFile("vol/NandDisk/kept.txt", "kept");
  ASSERT_TRUE(board.SimulateBoot());
  EXPECT_TRUE(fs::is_directory(board.Host("vol/RamDisk")));
  EXPECT_TRUE(fs::is_empty(board.Host("vol/RamDisk")));
  EXPECT_EQ(board.ReadHostFile("vol/NandDisk/kept.txt"), "kept");
}

TEST(BoardFolder, BootRecreatesAMissingRamDiskButNotAMissingNandDisk) {
  TestBoard board;
  fs::remove_all(board.Host("vol/RamDisk"));
  fs::remove_all(board.Host("vol/NandDisk"));
  ASSERT_TRUE(board.SimulateBoot());
  EXPECT_TRUE(fs::is_directory(board.Host("vol/RamDisk")));
  EXPECT_FALSE(fs::exists(board.Host("vol/NandDisk")));
}

TEST(BoardFolder, BootRemovesLeftoverTemporariesOnly) {
  TestBoard board;
  // The mark is the beginning of the name, in a subfolder as well as at the top, on the volumes
  // and in flash.
  const char* temporaries[] = {"vol/NandDisk/.~rz~doors.dat", "vol/NandDisk/sub/.~rz~x", "flash/.~rz~BOOT.bin",
                               "vol/SdDisk/.~rz~y"};
  // x.~rz~ has the mark at its end and must stay, so a search for the mark anywhere in the name
  // would remove too much.
  const char* kept[] = {"vol/NandDisk/doors.dat", "vol/NandDisk/sub/x.~rz~", "flash/BOOT.bin", "vol/SdDisk/y"};
  for (const char* file : temporaries) board.WriteHostFile(file, "t");
  for (const char* file : kept) board.WriteHostFile(file, "k");
  ASSERT_TRUE(board.SimulateBoot());
  for (const char* file : temporaries) EXPECT_FALSE(fs::exists(board.Host(file))) << file;
  for (const char* file : kept) EXPECT_EQ(board.ReadHostFile(file), "k") << file;
}

TEST(BoardFolder, BootRecordsTheResetCauseAndRemakesDev) {
  TestBoardOptions options;
  // The cause is recorded in hexadecimal with its prefix and a line end, so 0x10 becomes the text
  // "0x10\n" and not "16".
  options.resetCause = 0x10;
  TestBoard board(options);
  board.WriteHostFile("dev/console", "");  // stands for the console socket
  board.WriteHostFile("dev/com1", "stale");
  ASSERT_TRUE(board.SimulateBoot());
  EXPECT_EQ(board.ReadHostFile("state/reset_cause"), "0x10\n");
  // The console entry has to outlive the boot, so dev is cleared around it and cannot simply be
  // removed and made again.
  EXPECT_TRUE(fs::exists(board.Host("dev/console")));
  EXPECT_FALSE(fs::exists(board.Host("dev/com1")));
}

TEST(BoardFolder, BootRefreshesTheBaseImageOnlyWhenItDiffers) {
  TestBoard board;
  board::BoardFolder folder(board.Folder());
  fs::path exe = MakeExecutable(board, "version one");
  std::string error;
  // PrepareBoot is called directly because the test has to hand in its own executable.
  ASSERT_TRUE(folder.PrepareBoot(0, exe, &error)) << error;
  fs::path image = board.Host("vol/Windows/RZ588.EXE");
  EXPECT_EQ(board.ReadHostFile("vol/Windows/RZ588.EXE"), "version one");
  EXPECT_FALSE(Writable(image));
  // The inode number tells a file left alone from a new one put in its place. The contents cannot,
  // since a second copy would hold the same bytes.
  struct stat first {};
  ::stat(image.c_str(), &first);
  ASSERT_TRUE(folder.PrepareBoot(0, exe, &error)) << error;
  struct stat second {};
  ::stat(image.c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino);  // same size and time: not copied again

  // The new text has 19 bytes against the 11 of "version one", so the image differs in size even
  // if both files were written within one tick of the file system's clock.
  MakeExecutable(board, "version two, longer");
  ASSERT_TRUE(folder.PrepareBoot(0, exe, &error)) << error;
  EXPECT_EQ(board.ReadHostFile("vol/Windows/RZ588.EXE"), "version two, longer");
  EXPECT_EQ(fs::last_write_time(image), fs::last_write_time(exe));
  // The temporary name beside the image must be gone once the refresh is done.
  EXPECT_FALSE(fs::exists(board.Host("vol/Windows/.~rz~RZ588.EXE")));
}

TEST(BoardFolder, BootWritesTheJumpersFromTheBoardConf) {
  struct Case {
    const char* conf;
    u32 jp2, jp3;
  };
  // A fitted jumper reads as 0 and an open one as 1, and a jumper that board.conf does not mention
  // counts as open: with only "jp2 = fitted" the values are 0 and 1. A new board for each case
  // keeps the values of the one before out of the registry.
  for (const Case& c : {Case{"", 1, 1}, Case{"jp2 = fitted\n", 0, 1}, Case{"jp2 = open\njp3 = fitted\n", 1, 0}}) {
    TestBoard board;
    board.WriteHostFile("board.conf", c.conf);
    ASSERT_TRUE(board.SimulateBoot());
    EXPECT_EQ(QueryBoardDword(u"JumperJP2"), c.jp2) << c.conf;
    EXPECT_EQ(QueryBoardDword(u"JumperJP3"), c.jp3) << c.conf;
  }
}

TEST(BoardFolder, BootDropsVolatileKeysAndKeepsOthers) {
  TestBoard board;
  platform::RegistryKey key;
  // The two keys differ only in being created volatile or not, so that alone decides which one
  // survives the boot.
  ASSERT_EQ(platform::RegistryCreateKey(u"\\SOFTWARE\\Halvion\\KickCount", &key, platform::Volatile::Yes), 0u);
  ASSERT_EQ(key.SetDword(u"Count", 1), 0u);
  ASSERT_EQ(platform::RegistryCreateKey(u"\\SOFTWARE\\Halvion\\Kept", &key), 0u);
  ASSERT_EQ(key.SetDword(u"Count", 2), 0u);
  ASSERT_TRUE(board.SimulateBoot());
  // The key itself has to be gone and not just its value: opening it gives 2, where opening the
  // kept key gives 0.
  EXPECT_EQ(platform::RegistryOpenKey(u"\\SOFTWARE\\Halvion\\KickCount", &key), 2u);
  // The kept key is opened anew, so the count is read from the registry as it stands after the
  // boot.
  ASSERT_EQ(platform::RegistryOpenKey(u"\\SOFTWARE\\Halvion\\Kept", &key), 0u);
  u32 value = 0;
  EXPECT_EQ(key.QueryDword(u"Count", &value), 0u);
  EXPECT_EQ(value, 2u);
}
