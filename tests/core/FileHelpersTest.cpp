/*
 * Checks the path and file helpers with a table of cases, each pairing a name with a function that
 * runs on a fresh TestBoard. The helpers get board paths such as \NandDisk\x, while the results
 * are mostly checked through the host folder vol/NandDisk behind them. That keeps a helper's own
 * view of the disk from being the sole proof that it worked.
 */
#include "core/FileHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/File.h"
#include "tests/support/TestBoard.h"

namespace {

struct HelperCase {
  // Becomes the test's name suffix through the generator at the end of the table, so it must be
  // unique and hold no spaces or punctuation.
  const char* name;
  std::function<void(TestBoard&)> check;
};

class CoreFileHelpers : public ::testing::TestWithParam<HelperCase> {};

TEST_P(CoreFileHelpers, Behaves) {
  // Built anew for each case, so files left by one cannot affect another. It must outlive the
  // check, which receives it by reference.
  TestBoard board;
  GetParam().check(board);
}

bool HostIsFolder(TestBoard& board, const char* relative) { return std::filesystem::is_directory(board.Host(relative)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreFileHelpers,
    ::testing::Values(
        HelperCase{"CreatePathMakesEveryMissingFolder",
                   [](TestBoard& board) {
                     CreatePath(u"\\NandDisk\\a\\b\\c");
                     EXPECT_TRUE(HostIsFolder(board, "vol/NandDisk/a/b/c"));
                     // Asks with a capital A for the folder made as a, since lookups on the board
                     // ignore case.
                     EXPECT_TRUE(DirectoryExists(u"\\NandDisk\\A\\b"));
                   }},
        HelperCase{"CreatePathIgnoresATrailingBackslash",
                   [](TestBoard& board) {
                     CreatePath(u"\\NandDisk\\x\\y\\");
                     EXPECT_TRUE(HostIsFolder(board, "vol/NandDisk/x/y"));
                     CreatePath(u"\\NandDisk\\x\\y\\");  // already there: nothing happens
                     EXPECT_TRUE(HostIsFolder(board, "vol/NandDisk/x/y"));
                   }},
        HelperCase{"CreatePathOfTwoCharactersOrNoBackslashDoesNothing",
                   [](TestBoard& board) {
                     size_t before = std::distance(std::filesystem::directory_iterator(board.Host("vol/NandDisk")), {});
                     // Too short to name a folder; the two calls after the next one cover a longer
                     // text without a backslash and an empty one.
                     CreatePath(u"\\a");
                     CreatePath(u"ab");
                     CreatePath(u"abcdef");
                     CreatePath(u"");
                     // A directory iterator can be walked only once, so a new one is made for the
                     // second count.
                     EXPECT_EQ(std::distance(std::filesystem::directory_iterator(board.Host("vol/NandDisk")), {}), before);
                   }},
        HelperCase{"GetParentPath",
                   [](TestBoard&) {
                     // The result is the text before the last backslash, with no look at the disk.
                     // A path ending in a backslash therefore yields the folder itself, and a name
                     // without one comes back unchanged.
                     EXPECT_EQ(GetParentPath(u"\\NandDisk\\Tables\\Doors.DAT"), CStringEx(u"\\NandDisk\\Tables"));
                     EXPECT_EQ(GetParentPath(u"\\NandDisk\\Tables\\"), CStringEx(u"\\NandDisk\\Tables"));
                     EXPECT_EQ(GetParentPath(u"Doors.DAT"), CStringEx(u"Doors.DAT"));
                   }},
        HelperCase{"DeleteFilesWithRemoveLeavesNoFolder",
                   [](TestBoard& board) {
                     for (const char* name : {"a.dat", "b.DAT", "c.txt"}) board.WriteHostFile(std::string("vol/NandDisk/Old/") + name, "x");
                     // The pattern *.* takes every file, and the final true then removes the
                     // emptied folder as well.
                     DeleteFiles(u"\\NandDisk\\Old", u"*.*", true);
                     EXPECT_FALSE(std::filesystem::exists(board.Host("vol/NandDisk/Old")));
                   }},
        HelperCase{"DeleteFilesByPatternKeepsTheRestAndTheFolder",
                   [](TestBoard& board) {
                     for (const char* name : {"a.dat", "b.DAT", "c.txt"}) board.WriteHostFile(std::string("vol/NandDisk/Old/") + name, "x");
                     // A folder whose name fits the pattern, to show that only files are deleted
                     // by it.
                     std::filesystem::create_directories(board.Host("vol/NandDisk/Old/sub.dat"));
                     // Removal is requested here too, but c.txt and sub.dat remain, so the folder
                     // has to stay. The pattern also takes b.DAT, as case is ignored.
                     DeleteFiles(u"\\NandDisk\\Old\\", u"*.dat", true);
                     EXPECT_TRUE(std::filesystem::exists(board.Host("vol/NandDisk/Old/c.txt")));
                     EXPECT_TRUE(std::filesystem::exists(board.Host("vol/NandDisk/Old/sub.dat")));
                     EXPECT_FALSE(std::filesystem::exists(board.Host("vol/NandDisk/Old/a.dat")));
                     EXPECT_FALSE(std::filesystem::exists(board.Host("vol/NandDisk/Old/b.DAT")));
                   }},
        HelperCase{"FileExistsMatchesWildcardsWithoutRegardToCase",
                   [](TestBoard& board) {
                     board.WriteHostFile("vol/NandDisk/x.dat", "x");
                     EXPECT_TRUE(FileExists(u"\\NandDisk\\*.DAT"));
                     EXPECT_TRUE(FileExists(u"\\NandDisk\\X.DAT"));
                     EXPECT_FALSE(FileExists(u"\\NandDisk\\*.txt"));
                     EXPECT_FALSE(FileExists(u""));
                     // A file is not reported as a folder, even though the path exists.
                     EXPECT_FALSE(DirectoryExists(u"\\NandDisk\\x.dat"));
                   }},
        HelperCase{"GetFileLength",
                   [](TestBoard& board) {
                     board.WriteHostFile("vol/NandDisk/t/Doors.DAT", "12345");
                     // The name comes first and the folder second, with its trailing backslash. An
                     // absent file gives 0, so the length alone cannot tell it from an empty one.
                     EXPECT_EQ(GetFileLength(u"doors.dat", u"\\NandDisk\\t\\"), 5u);
                     EXPECT_EQ(GetFileLength(u"Absent.DAT", u"\\NandDisk\\t\\"), 0u);
                   }},
        HelperCase{"OpenRawFileWithCreateCommitsOnClose",
                   [](TestBoard& board) {
                     board.WriteHostFile("vol/NandDisk/raw.bin", "old");
                     // Failure is reported as a null pointer, for an empty path even with create
                     // set, and for an absent file when create is not set.
                     EXPECT_EQ(OpenRawFile(u"", true), nullptr);
                     EXPECT_EQ(OpenRawFile(u"\\NandDisk\\absent.bin", false), nullptr);
                     auto file = OpenRawFile(u"\\NandDisk\\raw.bin", true);
                     ASSERT_NE(file, nullptr);
                     ASSERT_TRUE(file->Write("new!", 4));
                     // Until Close, readers of the path still see the old content; the new bytes
                     // replace it only when the file is closed. A caller must therefore check the
                     // result of Close, not just that of Write.
                     EXPECT_EQ(board.ReadHostFile("vol/NandDisk/raw.bin"), "old");
                     EXPECT_TRUE(file->Close());
                     EXPECT_EQ(board.ReadHostFile("vol/NandDisk/raw.bin"), "new!");
                     // Without create the existing content is kept, so the four bytes committed
                     // above can be read back.
                     auto existing = OpenRawFile(u"\\NandDisk\\raw.bin", false);
                     ASSERT_NE(existing, nullptr);
                     char buffer[4];
                     u32 read = 0;
                     EXPECT_TRUE(existing->Read(buffer, 4, &read));
                     EXPECT_EQ(read, 4u);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
