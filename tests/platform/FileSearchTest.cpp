/*
 * Checks which names, attributes and errors a pattern search over a board folder gives. SetUp
 * fills a NandDisk folder through the host's file system, and the searches then go through board
 * paths. The Search helper walks First and Next to the end for the table of patterns, while the
 * other two tests drive FileSearch directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tests/support/TestBoard.h"

namespace {

struct SearchCase {
  std::u16string pattern;
  std::vector<std::u16string> names;  // in order; empty: the search fails with error
  u32 error = 0;
};

class PlatformFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ABC", "x.dat", "x.data", "001Events.JSON", "01Events.JSON",
                             "0001Events.JSON", "alpha.DAT", ".~rz~1.2"})
      board_.WriteHostFile(std::string("vol/NandDisk/ev/") + name, "12345");
    std::filesystem::create_directories(board_.Host("vol/NandDisk/ev/Logs"));
  }

  // Gives an empty list when First fails and otherwise the names up to the failing Next. The error
  // is written on both paths, so the caller tells them apart by the list.
  std::vector<std::u16string> Search(const std::u16string& pattern, u32* error) {
    std::vector<std::u16string> names;
    platform::FileSearch search;
    platform::FindData data;
    if (!search.First(pattern, &data)) {
      *error = platform::GetLastError();
      return names;
    }
    do names.push_back(data.name);
    while (search.Next(&data));
    *error = platform::GetLastError();
    return names;
  }

  TestBoard board_;
};

TEST_F(PlatformFileSearch, MatchesPatternsInNameOrder) {
  // The order ignores case: alpha.DAT comes before Logs, which a plain comparison of code units
  // would turn round. The .~rz~1.2 file from SetUp is left out.
  const std::vector<std::u16string> all = {u"0001Events.JSON", u"001Events.JSON", u"01Events.JSON",
                                           u"ABC", u"alpha.DAT", u"Logs", u"x.dat", u"x.data"};
  const SearchCase cases[] = {
      {u"\\NandDisk\\ev\\*.*", all},
      {u"\\NandDisk\\EV\\*", all},
      {u"/NandDisk/ev/*.DAT", {u"alpha.DAT", u"x.dat"}},
      {u"\\NandDisk\\ev\\???Events.JSON", {u"001Events.JSON"}},
      {u"\\NandDisk\\ev\\abc", {u"ABC"}},
      {u"\\NandDisk\\ev\\abc.*", {u"ABC"}},
      {u"\\NandDisk\\ev\\x.dat?", {u"x.data"}},
      {u"\\NandDisk\\ev\\l*", {u"Logs"}},
      {u"\\NandDisk\\ev\\*.none", {}, platform::kErrorFileNotFound},
      {u"\\NandDisk\\ev\\.~rz~*", {}, platform::kErrorInvalidName},
      {u"\\NandDisk\\gone\\*.*", {}, platform::kErrorPathNotFound},
      {u"\\NandDisk\\ev\\*\\x", {}, platform::kErrorInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.pattern));
    u32 error = 0;
    EXPECT_EQ(Search(c.pattern, &error), c.names);
    EXPECT_EQ(error, c.names.empty() ? c.error : platform::kErrorNoMoreFiles);
  }
}

TEST_F(PlatformFileSearch, ReportsAttributesSizesAndFolders) {
  platform::FileSearch search;
  platform::FindData data;
  ASSERT_TRUE(search.First(u"\\NandDisk\\ev\\Logs", &data));
  EXPECT_EQ(data.attributes, platform::kAttributeDirectory);
  // First starts a new search on the same object with no closing step between.
  ASSERT_TRUE(search.First(u"\\NandDisk\\ev\\ABC", &data));
  EXPECT_EQ(data.attributes, platform::kAttributeArchive);
  EXPECT_EQ(data.size, 5u);
  EXPECT_NE(data.times.write, 0u);
  EXPECT_FALSE(search.Next(&data));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorNoMoreFiles);
}

TEST_F(PlatformFileSearch, AVolumeIsFoundWhileItIsThere) {
  platform::FileSearch search;
  platform::FindData data;
  // The search ignores case but returns the stored spelling.
  ASSERT_TRUE(search.First(u"\\nanddisk", &data));
  EXPECT_EQ(data.name, u"NandDisk");
  EXPECT_EQ(data.attributes, platform::kAttributeDirectory);
  EXPECT_FALSE(search.First(u"\\UsbDisk", &data));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

}  // namespace
