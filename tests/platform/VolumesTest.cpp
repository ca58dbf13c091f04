/*
 * Checks how board paths such as \RamDisk\A\cards.dat turn into host files under the board folder,
 * and with which error a path is refused. The fixture fills a new TestBoard before each of its
 * tests, MapPath looks at those files on disk, and the tests compare host path, volume and error.
 * Mapping follows the folders as they are at the time of the call, so a test inserts or removes a
 * disk just by writing or deleting its folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "platform/Volumes.h"
#include "tests/support/TestBoard.h"

namespace {

namespace fs = std::filesystem;

struct MapCase {
  std::u16string path;
  const char* host;  // relative to the board folder; null when refused
  bool exists;
  u32 error;
  // Passed on to MapPath: the same path \RamDisk\*.dat is accepted with it and refused as an
  // invalid name without it.
  bool wildcards = false;
};

class PlatformVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.WriteHostFile("vol/RamDisk/doors.dat", "d");
    board_.WriteHostFile("vol/RamDisk/A/cards.dat", "c");
    board_.WriteHostFile("vol/RamDisk/B", "b");
    board_.WriteHostFile("vol/RamDisk/Caf\xC3\xA9.txt", "e");
    board_.WriteHostFile("vol/NandDisk/.~rz~1.1", "t");
    // A link that leads out of the board folder. Paths through it, and the link itself, must be
    // refused with access denied, even though its target exists.
    fs::create_directory_symlink(fs::temp_directory_path(), board_.Host("vol/RamDisk/out"));
  }

  TestBoard board_;
};

TEST_F(PlatformVolumes, MapsBoardPathsToHostFiles) {
  // The prefix is 9 characters, so 251 x's make a path of exactly 260, the longest one accepted;
  // the last case adds a y and is refused at 261.
  const std::u16string longName(260 - 9, u'x');  // "\RamDisk\" and the name: 260 characters
  // Parts that exist take their spelling from the disk, while a missing last part keeps the
  // caller's: \RamDisk\a\New.Txt becomes vol/RamDisk/A/New.Txt. A missing last part is no error,
  // but a missing folder before it is. A trailing separator is accepted after a folder and refused
  // after a file.
  const MapCase cases[] = {
      {u"\\RamDisk\\Doors.DAT", "vol/RamDisk/doors.dat", true, 0},
      {u"/RamDisk/doors.dat", "vol/RamDisk/doors.dat", true, 0},
      {u"\\ramdisk/a\\CARDS.dat", "vol/RamDisk/A/cards.dat", true, 0},
      {u"\\RamDisk\\a\\New.Txt", "vol/RamDisk/A/New.Txt", false, 0},
      {u"\\RamDisk\\CAF\u00C9.TXT", "vol/RamDisk/Caf\xC3\xA9.txt", true, 0},
      {u"\\RamDisk\\A\\", "vol/RamDisk/A", true, 0},
      {u"\\NANDDISK", "vol/NandDisk", true, 0},
      {u"\\Windows\\", "vol/Windows", true, 0},
      {u"\\RamDisk\\" + longName, nullptr, false, 0},
      {u"\\RamDisk\\*.dat", "vol/RamDisk/*.dat", false, 0, true},
      {u"\\RamDisk\\A\\..\\B", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\.\\doors.dat", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\\\doors.dat", nullptr, false, platform::kErrorInvalidName},
      {u"RamDisk\\doors.dat", nullptr, false, platform::kErrorInvalidName},
      {u"\\Floppy\\x", nullptr, false, platform::kErrorPathNotFound},
      {u"\\UsbDisk\\x", nullptr, false, platform::kErrorPathNotFound},
      {u"\\", nullptr, false, platform::kErrorPathNotFound},
      {u"\\RamDisk\\missing\\x", nullptr, false, platform::kErrorPathNotFound},
      {u"\\RamDisk\\doors.dat\\x", nullptr, false, platform::kErrorPathNotFound},
      {u"\\RamDisk\\doors.dat\\", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\a:b", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\*.dat", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\*\\x", nullptr, false, platform::kErrorInvalidName, true},
      {u"\\RamDisk\\a\tb", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\a|b", nullptr, false, platform::kErrorInvalidName},
      {u"\\NandDisk\\.~rz~1.1", nullptr, false, platform::kErrorInvalidName},
      {u"\\NandDisk\\.~RZ~new", nullptr, false, platform::kErrorInvalidName},
      {u"\\RamDisk\\out\\x", nullptr, false, platform::kErrorAccessDenied},
      {u"\\RamDisk\\OUT", nullptr, false, platform::kErrorAccessDenied},
      {u"\\RamDisk\\" + longName + u"y", nullptr, false, platform::kErrorInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    platform::MappedPath mapped;
    u32 error = 0;
    bool ok = platform::MapPath(c.path, &mapped, &error, c.wildcards);
    bool wantOk = c.error == 0;
    // Stops the test on a mismatch, because the checks below read either the error or the mapping
    // and only one of them is meaningful.
    ASSERT_EQ(ok, wantOk) << "error " << error;
    if (!ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(mapped.exists, c.exists);
    // The accepted path of 260 characters has no host name in its row, so just its acceptance and
    // exists are checked.
    if (c.host) {
      EXPECT_EQ(mapped.host, board_.Host(c.host));
    }
  }
}

TEST_F(PlatformVolumes, TellsTheVolumeAndItsRules) {
  platform::MappedPath mapped;
  u32 error = 0;
  ASSERT_TRUE(platform::MapPath(u"\\windows\\RZ588.EXE", &mapped, &error));
  // The volume is named in its own spelling, not as the caller typed it in \windows.
  EXPECT_EQ(mapped.volume, "Windows");
  EXPECT_TRUE(mapped.readOnlyVolume);
  EXPECT_FALSE(mapped.isVolumeRoot);
  ASSERT_TRUE(platform::MapPath(u"\\ramdisk", &mapped, &error));
  EXPECT_EQ(mapped.volume, "RamDisk");
  EXPECT_FALSE(mapped.readOnlyVolume);
  EXPECT_TRUE(mapped.isVolumeRoot);
}

TEST_F(PlatformVolumes, RemovableDisksExistWhileInserted) {
  platform::MappedPath mapped;
  u32 error = 0;
  EXPECT_FALSE(platform::MapPath(u"\\SdDisk\\cards.csv", &mapped, &error));
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  // Writing the file also brings the disk's folder into being, which is all it takes for the
  // volume to exist.
  board_.WriteHostFile("vol/SdDisk/Cards.csv", "1");
  ASSERT_TRUE(platform::MapPath(u"\\SdDisk\\cards.csv", &mapped, &error));
  EXPECT_EQ(mapped.host, board_.Host("vol/SdDisk/Cards.csv"));
  EXPECT_EQ(mapped.volume, "SdDisk");

  // A failed NAND disk has no folder and so no volume.
  fs::remove_all(board_.Host("vol/NandDisk"));
  EXPECT_FALSE(platform::MapPath(u"\\NandDisk\\x", &mapped, &error));
  EXPECT_EQ(error, platform::kErrorPathNotFound);
}

// Needs a host file system that tells case apart; elsewhere the second write would replace
// doors.dat and leave one file to find.
TEST_F(PlatformVolumes, PrefersTheExactSpellingWhenTwoDifferInCase) {
  board_.WriteHostFile("vol/RamDisk/DOORS.DAT", "D");
  platform::MappedPath mapped;
  u32 error = 0;
  ASSERT_TRUE(platform::MapPath(u"\\RamDisk\\DOORS.DAT", &mapped, &error));
  EXPECT_EQ(mapped.host, board_.Host("vol/RamDisk/DOORS.DAT"));
  ASSERT_TRUE(platform::MapPath(u"\\RamDisk\\doors.dat", &mapped, &error));
  EXPECT_EQ(mapped.host, board_.Host("vol/RamDisk/doors.dat"));
}

// No TestBoard is made here, so there is no board folder for a volume to be in.
TEST(PlatformVolumesWithoutBoard, RefusesEveryPath) {
  platform::MappedPath mapped;
  u32 error = 0;
  EXPECT_FALSE(platform::MapPath(u"\\RamDisk\\x", &mapped, &error));
  EXPECT_EQ(error, platform::kErrorPathNotFound);
}

TEST(PlatformVolumesNames, CompareLatin1LettersWithoutCase) {
  EXPECT_TRUE(platform::NamesEqual(u"caf\u00E9", u"CAF\u00C9"));
  EXPECT_TRUE(platform::NamesEqual(u"\u00FEorn", u"\u00DEORN"));
  // These two are 0x20 apart just like a letter and its capital (0xE9 and 0xC9), so folding the
  // whole range by that offset would wrongly make them equal.
  EXPECT_FALSE(platform::NamesEqual(u"\u00F7", u"\u00D7"));  // division and multiplication signs
  EXPECT_FALSE(platform::NamesEqual(u"ab", u"abc"));
  EXPECT_TRUE(platform::IsTemporaryName(".~rz~5.1"));
  // Shorter than the prefix of a temporary name, so the comparison must not take a partial match.
  EXPECT_FALSE(platform::IsTemporaryName(".~r"));
}

}  // namespace
