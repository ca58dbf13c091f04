// The monitor's relay and lock-output requests from the board console ("dev relays history [N]",
// "dev locks history [N]"): every accepted request, a repeated value too, newest last; refused
// requests and lines leave none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/SimDevices.h"
#include "platform/ConsoleCommands.h"
#include "tests/support/TestBoard.h"

namespace {

using board::SimDevices;

// Sends requests straight to the device model and reads them back through console commands, so
// each test covers both the recording and the report. board_ is built before SetUp runs, so there
// is a board to register the models for.
class RelayHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    SimDevices::RegisterForCurrentBoard();
    devices_ = SimDevices::Current();
    // Stops the test here when there are no models, before the helpers go through devices_.
    ASSERT_TRUE(devices_);
  }

  // Returns what IoControl gives: 0 for an accepted request, anything else for a refused one. The
  // helper does not check it, so tests can use it for both.
  u32 SetRelay(u8 relay, u8 value) {
    const u8 request[3] = {0, relay, value};
    u32 returned = 0;
    return devices_->icm->IoControl(3, request, sizeof request, nullptr, 0, &returned);
  }
  u32 SetOutput(u8 output, u8 mode) {
    const u8 request[3] = {0, output, mode};
    u32 returned = 0;
    return devices_->icm->IoControl(4, request, sizeof request, nullptr, 0, &returned);
  }
  // The reply's lines without their tick.
  static std::vector<std::string> Requests(const std::string& line) {
    // Runs the command and checks that each line starts with "tick " and at least one digit, then
    // drops that part: "tick 12 relay 1 value 3" becomes "relay 1 value 3".
    const platform::ConsoleReply reply = platform::RunConsoleCommand(line);
    EXPECT_TRUE(reply.ok) << reply.error;
    std::vector<std::string> texts;
    for (const std::string& text : reply.lines) {
      EXPECT_EQ(text.rfind("tick ", 0), 0u) << text;
      // The number starts at position 5, just after "tick ", so the next space from there ends it.
      // A line with no such space is kept whole and shows up in the comparison.
      const size_t tick = text.find(' ', 5);
      EXPECT_NE(text.find_first_not_of("0123456789", 5), 5u) << text;
      texts.push_back(tick == std::string::npos ? text : text.substr(tick + 1));
    }
    return texts;
  }

  TestBoard board_;
  std::shared_ptr<SimDevices> devices_;
};

TEST_F(RelayHistory, EveryAcceptedRequestShowsNewestLast) {
  EXPECT_TRUE(Requests("relays history").empty());
  ASSERT_EQ(SetRelay(1, 3), 0u);
  ASSERT_EQ(SetRelay(1, 3), 0u);  // unchanged, still a request
  ASSERT_EQ(SetRelay(4, 1), 0u);
  // Relay 5 and, on the next line, value 2 are refused. Neither may appear in the history or
  // change the state listed at the end.
  EXPECT_NE(SetRelay(5, 1), 0u);
  EXPECT_NE(SetRelay(2, 2), 0u);
  EXPECT_EQ(Requests("relays history"),
            (std::vector<std::string>{"relay 1 value 3", "relay 1 value 3", "relay 4 value 1"}));
  EXPECT_EQ(Requests("relays history 2"), (std::vector<std::string>{"relay 1 value 3", "relay 4 value 1"}));
  // Asking for more than there is gives the whole history, while 0 below gives an empty one and
  // does not mean "no limit".
  EXPECT_EQ(Requests("relays history 9"), Requests("relays history"));
  EXPECT_TRUE(Requests("relays history 0").empty());
  // Without "history" the command gives the present state: value 3 reads as off, value 1 as on,
  // and relay 2 stays unset since its request was refused.
  EXPECT_EQ(platform::RunConsoleCommand("relays").lines,
            (std::vector<std::string>{"1 off", "2 unset", "3 unset", "4 on"}));
}

using DoorLockHistory = RelayHistory;

// The alias gives the lock tests their own suite name on the same fixture. Output 8 is the highest
// one accepted here; output 9 and mode 2 are refused and leave no line.
TEST_F(DoorLockHistory, EveryAcceptedLockOutputRequestShowsOldestFirst) {
  EXPECT_TRUE(Requests("locks history").empty());
  ASSERT_EQ(SetOutput(1, 6), 0u);
  ASSERT_EQ(SetOutput(1, 1), 0u);
  ASSERT_EQ(SetOutput(8, 3), 0u);
  ASSERT_EQ(SetOutput(8, 3), 0u);
  EXPECT_NE(SetOutput(9, 1), 0u);
  EXPECT_NE(SetOutput(2, 2), 0u);
  EXPECT_EQ(Requests("locks history"), (std::vector<std::string>{"output 1 mode 6", "output 1 mode 1",
                                                                 "output 8 mode 3", "output 8 mode 3"}));
  EXPECT_EQ(Requests("locks history 3"),
            (std::vector<std::string>{"output 1 mode 1", "output 8 mode 3", "output 8 mode 3"}));
  EXPECT_EQ(Requests("locks history 9"), Requests("locks history"));
  EXPECT_TRUE(Requests("locks history 0").empty());
  // The two histories are separate: four accepted lock requests add nothing to the relays' one.
  EXPECT_TRUE(Requests("relays history").empty());
}

TEST_F(RelayHistory, BadLinesAreRefused) {
  // Besides wrong words, signs and extra arguments, the count has an upper bound: 1000000001 is
  // refused, although a count above the number of entries, such as 9 in the tests above, is
  // accepted.
  for (const char* line : {"relays history x", "relays history -1", "relays history 2 3", "relays story",
                           "relays history 1000000001", "locks history x", "locks history -1", "locks history 2 3",
                           "locks story", "locks 1", "locks history 1000000001"}) {
    const platform::ConsoleReply reply = platform::RunConsoleCommand(line);
    EXPECT_FALSE(reply.ok) << line;
    EXPECT_TRUE(reply.lines.empty()) << line;
  }
}

}  // namespace
