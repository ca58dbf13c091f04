// The supervisor's serial lines: pseudo-terminals made once, linked from dev/ at every boot,
// flushed at every boot and reported to the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "board/BoardFolder.h"
#include "board/SerialLines.h"
#include "platform/SerialPort.h"
#include "tests/support/TestBoard.h"

namespace fs = std::filesystem;

namespace {

// Opens the end a host program would use. O_NOCTTY keeps the terminal from becoming the test's
// controlling one, and O_NONBLOCK keeps calls on it from hanging the test.
int OpenFarEnd(const board::SerialLine& line) {
  return ::open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// FIONREAD gives the number of bytes waiting without taking them, so it can be polled.
int QueuedOn(int fd) {
  int count = 0;
  ::ioctl(fd, FIONREAD, &count);
  return count;
}

}  // namespace

TEST(SerialPortLines, ThreeRawLinesAtNineThousandSixHundredBaud) {
  board::SerialLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open(&error)) << error;
  ASSERT_EQ(lines.Lines().size(), 3u);
  const std::vector<std::string> report = lines.ConsoleLines();
  // Pins the link to a numbered pseudo-terminal. The exact comparison below could not do so, as it
  // takes the path from the line itself.
  const std::regex shape("com[123] link=/dev/pts/[0-9]+ speed=9600 format=8N1");
  for (u32 i = 0; i < 3; ++i) {
    const board::SerialLine& line = lines.Lines()[i];
    EXPECT_EQ(line.name, "com" + std::to_string(i + 1));
    EXPECT_TRUE(std::regex_match(report[i], shape)) << report[i];
    EXPECT_EQ(report[i], line.name + " link=" + line.slave + " speed=9600 format=8N1");
    EXPECT_TRUE(::fcntl(line.master, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(::fcntl(line.master, F_GETFD) & FD_CLOEXEC);  // the application inherits it
    const int far = OpenFarEnd(line);
    ASSERT_GE(far, 0);
    EXPECT_EQ(TestBoard::FarEndRate(far), 9600u);
    // Raw: what the far end sends is not echoed back to it.
    ASSERT_EQ(::write(far, "e\n", 2), 2);
    // Bytes may take a moment to cross, hence the wait. Exactly 2 also shows that the newline was
    // not turned into a carriage return and newline, which would make 3.
    ASSERT_TRUE(WaitUntil([&] { return QueuedOn(line.master) == 2; }));
    EXPECT_EQ(QueuedOn(far), 0);
    ::close(far);
  }
  const std::vector<platform::SerialLineFd> inherited = lines.Inherited();
  ASSERT_EQ(inherited.size(), 3u);
  // The application's name for the line ends in a colon, unlike the console's, and the descriptor
  // is the master itself, not a duplicate.
  EXPECT_EQ(inherited[1].name, "com2:");
  EXPECT_EQ(inherited[1].fd, lines.Lines()[1].master);
}

TEST(SerialPortLines, TheReportShowsTheRateTheApplicationSet) {
  board::SerialLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open(&error)) << error;
  platform::LineSettings settings;
  settings.baudRate = 19200;
  settings.stopBits = 2;
  // Sets the line through its master, the descriptor handed to the application. The report must
  // then follow the terminal's present settings, 19200 and 8N2, and not the 9600 and 8N1 it starts
  // with.
  ASSERT_TRUE(platform::WriteLineTermios(lines.Lines()[2].master, settings));
  EXPECT_EQ(lines.ConsoleLines()[2], "com3 link=" + lines.Lines()[2].slave + " speed=19200 format=8N2");
}

TEST(SerialPortLines, FlushThrowsAwayWhatTheHostSentBeforeTheBoot) {
  board::SerialLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open(&error)) << error;
  const board::SerialLine& line = lines.Lines()[0];
  const int far = OpenFarEnd(line);
  ASSERT_GE(far, 0);
  ASSERT_EQ(::write(far, "from the host", 13), 13);
  // All 13 bytes must have arrived before Flush, or late ones would still be queued after it and
  // fail the check.
  ASSERT_TRUE(WaitUntil([&] { return QueuedOn(line.master) == 13; }));
  lines.Flush();
  EXPECT_EQ(QueuedOn(line.master), 0);
  ::close(far);
}

TEST(SerialPortLines, EveryBootLinksDevToTheLinesBesideTheConsole) {
  TestBoard board;
  board::SerialLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open(&error)) << error;
  board::BoardFolder folder(board.Folder());
  std::vector<std::pair<std::string, fs::path>> links;
  for (const auto& line : lines.Lines()) links.emplace_back(line.name, line.slave);
  folder.SetSerialLinks(links);
  board.WriteHostFile("dev/console", "");
  // Nothing in the links or the console accounts for this file, so PrepareBoot has to remove it,
  // while dev/console beside it must stay.
  board.WriteHostFile("dev/stale", "left by a run before");
  // Creating a link over an existing name fails, so PrepareBoot has to clear or replace this one
  // before com1 can point to the new line.
  fs::create_symlink("/dev/null", board.Host("dev/com1"));  // a link of an older supervisor
  // The second round finds the links made by the first and must end in the same state.
  for (int boot = 0; boot < 2; ++boot) {
    ASSERT_TRUE(folder.PrepareBoot(0, {}, &error)) << error;
    for (const auto& line : lines.Lines()) {
      const fs::path dev = board.Host("dev/" + line.name);
      ASSERT_TRUE(fs::is_symlink(dev)) << dev;
      EXPECT_EQ(fs::read_symlink(dev), line.slave);
    }
    EXPECT_TRUE(fs::exists(board.Host("dev/console")));
    EXPECT_FALSE(fs::exists(board.Host("dev/stale")));
  }
}
