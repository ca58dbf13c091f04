// board.conf as the board reads it: what it cannot take is named, the rest is kept.
#include "platform/BoardConf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestBoard.h"

namespace {

// One board.conf text with all the problems it must give, in order. launch is "" where the text
// sets no such key.
struct ConfCase {
  std::string text;
  std::vector<std::string> problems;
  const char* launch;  // what Get("launch") gives
};

TEST(BoardConfProblems, EachLineOrFileItCannotTakeIsNamed) {
  const ConfCase cases[] = {
      {"launch = 51\n", {}, "51"},
      {"# comment\n\nlaunch=52\r\n", {}, "52"},
      {"", {"board.conf holds no settings"}, ""},
      {"# comment only\n", {"board.conf holds no settings"}, ""},
      {"launch = 53\nno equals here\n = 7\n", {"board.conf line 2 is not key = value: ignored",
                                             "board.conf line 3 is not key = value: ignored"}, "53"},
      {std::string("\x01\x02\xff\n", 4), {"board.conf line 1 is not key = value: ignored",
                                         "board.conf holds no settings"}, ""},
  };
  // The cases share one board: each write replaces the last board.conf, and Load starts again from
  // the file.
  TestBoard board;
  for (const auto& c : cases) {
    board.WriteHostFile("board.conf", c.text);
    const auto conf = platform::BoardConf::Load(board.Host("board.conf"));
    EXPECT_EQ(conf.Problems(), c.problems) << c.text;
    EXPECT_EQ(conf.Get("launch"), c.launch) << c.text;
  }
}

TEST(BoardConfProblems, AFileThatIsMissingOrAFolderGivesNoSettings) {
  TestBoard board;
  // The folder itself is named board.conf, so the path exists but cannot be read as a file.
  std::filesystem::create_directories(board.Host("folder/board.conf"));
  const auto folder = platform::BoardConf::Load(board.Host("folder/board.conf"));
  EXPECT_EQ(folder.Problems(), std::vector<std::string>{"board.conf is not a file"});
  EXPECT_FALSE(folder.Has("launch"));
  const auto missing = platform::BoardConf::Load(board.Host("none/board.conf"));
  EXPECT_EQ(missing.Problems(), std::vector<std::string>{"board.conf is missing"});
}

}  // namespace
