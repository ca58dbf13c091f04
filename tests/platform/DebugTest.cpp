/*
 * Checks the board's debug log by printing through the platform calls and reading log/debug.log
 * back as lines. The fixture opens the log in a test board's folder and closes it again. Each line
 * is a prefix, a tab and the text, and the helpers split on that tab. The tests cover how text is
 * escaped, what the prefix holds, and that lines from several threads stay whole.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Debug.h"
#include "platform/Thread.h"
#include "tests/support/TestBoard.h"

namespace {

// A board whose debug lines go to its log/debug.log.
class PlatformDebug : public ::testing::Test {
 protected:
  // board_ is built before this body runs, so its folder exists. The 7 is the boot number that the
  // prefix test expects in each line.
  PlatformDebug() { platform::OpenDebugLog(board_.Folder(), 7, false); }
  // Runs before board_ is destroyed, so the log is closed while its folder is still there.
  ~PlatformDebug() override { platform::CloseDebugLog(); }

  // Splits at every newline, so a message that let a raw one through would count as two lines.
  std::vector<std::string> LogLines() const {
    std::istringstream in(board_.ReadHostFile("log/debug.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text after the tab of each line.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    // The first tab ends the prefix; tabs in a message are escaped as \t. In a line without a tab,
    // npos + 1 wraps to 0 and the whole line is returned.
    for (const auto& line : LogLines()) texts.push_back(line.substr(line.find('\t') + 1));
    return texts;
  }

  TestBoard board_;
};

struct EscapeCase {
  std::string given;
  const char* shown;
};

TEST_F(PlatformDebug, TheTextIsOneLineWithoutItsLineEnd) {
  // Only the run of line ends at the very end is dropped; one inside the text is shown escaped, so
  // a\rb\r\n keeps its first \r. Other control bytes become \xNN, while UTF-8 bytes pass
  // unchanged. The split literal stops the compiler from reading the b as another hex digit of
  // \x7F.
  const EscapeCase cases[] = {
      {"door 1 open\r\n", "door 1 open"},
      {"plain", "plain"},
      {"two ends\n\n\r\n", "two ends"},
      {"a\rb\r\n", "a\\rb"},
      {"a\nb", "a\\nb"},
      {"a\tb", "a\\tb"},
      {std::string("a\x01\x1B\x7F"
                   "b"),
       "a\\x01\\x1B\\x7Fb"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\r\n", ""},
  };
  for (const auto& c : cases) platform::DebugPrint(c.given);
  // UTF-16 text is logged as UTF-8: U+20AC comes back as the three bytes E2 82 AC.
  platform::DebugPrint(u"wide \u20AC\r\n");
  platform::DebugPrintf("%s %d\r\n", "formatted", 42);
  platform::DebugPrintf("%s", std::string(3000, 'x').c_str());  // past the stack buffer

  std::vector<std::string> texts = LogTexts();
  // The three extra lines are the wide text and the two formatted ones. The count comes first
  // because the indexes below rely on it.
  ASSERT_EQ(texts.size(), std::size(cases) + 3);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(texts[i], cases[i].shown) << i;
  EXPECT_EQ(texts[std::size(cases)], "wide \xE2\x82\xAC");
  EXPECT_EQ(texts[std::size(cases) + 1], "formatted 42");
  EXPECT_EQ(texts[std::size(cases) + 2], std::string(3000, 'x'));
  EXPECT_EQ(board_.DebugLines(), texts);  // the test hook sees the same texts
}

TEST_F(PlatformDebug, TheLineStartsWithTimeBootPidAndThread) {
  platform::DebugPrint("hello");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} 7 (\d+) main\thello)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
  // The only captured group is the process id.
  EXPECT_EQ(std::stoi(match[1]), ::getpid());
}

// Lines longer than a pipe's atomic write, from 8 threads at once: each arrives whole.
TEST_F(PlatformDebug, LinesOfConcurrentThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string body(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &body] {
      platform::SetCurrentThreadName("writer" + std::to_string(t));
      for (int i = 0; i < kLines; ++i)
        platform::DebugPrintf("T%d line %d %s end", t, i, body.c_str());
    });
  }
  // All writers have finished before the log is read, so the count below is final.
  for (auto& thread : threads) thread.join();

  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  // The line count and this set work together: 1600 lines with 1600 different pairs mean that none
  // was lost or written twice.
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line.substr(0, 120);
    int t = -1, i = -1;
    // The line says who wrote it. The thread name and the full text are then rebuilt from these
    // two numbers and compared, so a piece of another line anywhere would show.
    ASSERT_EQ(std::sscanf(line.c_str() + tab + 1, "T%d line %d ", &t, &i), 2)
        << line.substr(0, 120);
    std::string prefix = line.substr(0, tab);
    EXPECT_TRUE(prefix.ends_with(" writer" + std::to_string(t)))
        << prefix;  // its own thread's name
    EXPECT_EQ(line.substr(tab + 1),
              "T" + std::to_string(t) + " line " + std::to_string(i) + " " + body + " end");
    seen.insert({t, i});
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace
