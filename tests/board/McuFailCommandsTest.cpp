// The failure knobs of the MCU and of "SPI1:" from the board console ("dev mcu fail ..."):
// what each line arms in the models, the refusals, and the knobs kept in state/failures that
// new devices (the next boot) arm again.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/SimDevices.h"
#include "platform/ConsoleCommands.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

using board::SimDevices;
using board::SimMcu;

// The commands go through the console to the models that devices_ points to, so a test can give a
// line and then look at the model or at state/failures for its effect. board_ is declared first,
// so it exists before SetUp registers the devices and is destroyed after devices_ lets go of them.
class McuFailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    SimDevices::RegisterForCurrentBoard();
    devices_ = SimDevices::Current();
    ASSERT_TRUE(devices_);
    // If the models worked in another folder, the tests would read and write a state/failures that
    // has nothing to do with them.
    ASSERT_EQ(devices_->folder, board_.Folder());
  }

  // Without further words the command lists the armed knobs, one to a line, with the counts that
  // are left.
  std::vector<std::string> Armed() { return Run("mcu fail").lines; }
  // Its restart at the boot runs out in board time.
  void AwaitMcuUp() {
    // The wait is bounded, so an MCU that never comes up fails the check below and does not hang
    // the test. That check leaves only this helper, not the test that called it.
    for (int i = 0; i < 5000 && devices_->mcu->CurrentMode() == SimMcu::Mode::Resetting; ++i) platform::Sleep(1);
    ASSERT_EQ(devices_->mcu->CurrentMode(), SimMcu::Mode::Application);
  }
  static platform::ConsoleReply Run(const std::string& line) { return platform::RunConsoleCommand(line); }
  // One command to the MCU on the bus; the status read that follows, once it is answered.
  u8 StatusAfterCommand(u8 code) {
    // The answer to a command comes with the transfer after it, so a second one that sends 0 is
    // needed to fetch it. Without a fault the status is the code itself: sending 2 gives 2.
    const u8 send[2] = {code, 0};
    u8 receive[2] = {};
    EXPECT_TRUE(devices_->mcu->Transfer(send, receive, 1));
    const u8 zero = 0;
    u8 status = 0;
    EXPECT_TRUE(devices_->mcu->Transfer(&zero, &status, 1));
    return status;
  }

  TestBoard board_;
  std::shared_ptr<SimDevices> devices_;
};

TEST_F(McuFailCommands, EachLineArmsItsKnob) {
  struct Case {
    const char* line;
    std::vector<std::string> armed;
  };
  // A knob is listed just as it was given, without "mcu fail". The last word is how often it
  // fails, or "on" for no limit, and a count of 0 arms nothing.
  const Case cases[] = {
      {"mcu fail silent 2 3", {"silent 2 3"}},
      {"mcu fail silent 10 on", {"silent 10 on"}},
      {"mcu fail late 3 30 1", {"late 3 30 1"}},
      {"mcu fail overdue 3 40 on", {"overdue 3 40 on"}},
      {"mcu fail wrong 22 2", {"wrong 22 2"}},
      {"mcu fail zeros 1 11 on", {"zeros 1 11 on"}},
      {"mcu fail block 64 2", {"block 64 2"}},
      {"mcu fail block 16352 on", {"block 16352 on"}},
      {"mcu fail run on", {"run on"}},
      {"mcu fail transfer on", {"transfer on"}},
      {"mcu fail repeat 0", {"repeat 0"}},
      {"mcu fail delay 40", {"delay 40"}},
      {"mcu fail open 2", {"open 2"}},
      {"mcu fail ioctl 5 on", {"ioctl 5 on"}},
      {"mcu fail silent 2 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const platform::ConsoleReply reply = Run(c.line);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(Armed(), c.armed);
    // All knobs are turned off after each case, so the next list shows only its own.
    ASSERT_TRUE(Run("mcu fail off").ok);
    EXPECT_EQ(Armed(), std::vector<std::string>{});
  }
}

TEST_F(McuFailCommands, KnobsOfOneCodeAreTurnedOffOneByOne) {
  // Three of the knobs share code 2, so turning one off must leave the other two alone.
  for (const char* line :
       {"mcu fail silent 2 1", "mcu fail late 2 50 on", "mcu fail zeros 2 4 3", "mcu fail wrong 9 1"})
    ASSERT_TRUE(Run(line).ok) << line;
  EXPECT_EQ(Armed(), (std::vector<std::string>{"silent 2 1", "late 2 50 on", "zeros 2 4 3", "wrong 9 1"}));
  // Turning a knob off takes only its name and code: the 50 given when it was armed is not
  // repeated.
  ASSERT_TRUE(Run("mcu fail late 2 off").ok);
  ASSERT_TRUE(Run("mcu fail silent 2 off").ok);
  EXPECT_EQ(Armed(), (std::vector<std::string>{"zeros 2 4 3", "wrong 9 1"}));
  ASSERT_TRUE(Run("mcu fail repeat 1").ok);
  ASSERT_TRUE(Run("mcu fail repeat off").ok);
  // Off brings back the model's own interval. It is not the same as 0, which is a setting that can
  // be armed.
  EXPECT_EQ(devices_->mcu->IrqRepeatMs(), SimMcu::kIrqRepeatMs);
}

TEST_F(McuFailCommands, TheModelsFailAsArmed) {
  // A status can be expected only after the restart, when the MCU is in application mode.
  AwaitMcuUp();
  EXPECT_EQ(StatusAfterCommand(2), 2);
  ASSERT_TRUE(Run("mcu fail wrong 2 1").ok);
  // With a count of 1 the first answer is wrong and the next one right again.
  EXPECT_EQ(StatusAfterCommand(2), SimMcu::kWrongCode);
  EXPECT_EQ(StatusAfterCommand(2), 2);
  ASSERT_TRUE(Run("mcu fail transfer on").ok);
  u8 byte = 0;
  EXPECT_FALSE(devices_->mcu->Transfer(&byte, &byte, 1));
  ASSERT_TRUE(Run("mcu fail transfer off").ok);

  ASSERT_TRUE(Run("mcu fail open 2").ok);
  // A count of 2 makes two opens fail, and the third works and has to be closed.
  EXPECT_NE(devices_->spi->Open(), 0u);
  EXPECT_NE(devices_->spi->Open(), 0u);
  EXPECT_EQ(devices_->spi->Open(), 0u);
  devices_->spi->Close();
  // A knob whose count has run out leaves the list by itself, so nothing has to be turned off
  // here.
  EXPECT_EQ(Armed(), std::vector<std::string>{});

  ASSERT_TRUE(Run("mcu fail ioctl 6 on").ok);
  u32 returned = 0;
  // This knob has no count, so the call keeps failing until it is turned off, and then the same
  // call gives 0.
  EXPECT_NE(devices_->spi->IoControl(6, nullptr, 0, nullptr, 0, &returned), 0u);
  ASSERT_TRUE(Run("mcu fail ioctl 6 off").ok);
  EXPECT_EQ(devices_->spi->IoControl(6, nullptr, 0, nullptr, 0, &returned), 0u);
}

TEST_F(McuFailCommands, ADeadMcuTakesNoFrames) {
  ASSERT_TRUE(Run("mcu dead on").ok);
  const platform::ConsoleReply reply = Run("card 0 w26 12 3456");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "dead");
  EXPECT_EQ(Run("frame 1 0102").error, "dead");
  // The error alone would not show that the frames were dropped, so the queue is checked too.
  EXPECT_EQ(devices_->mcu->QueuedFrames(0), 0u);
  ASSERT_TRUE(Run("mcu dead off").ok);
  // After "dead off" the test lets a restart run out before it sends the card again.
  AwaitMcuUp();
  EXPECT_TRUE(Run("card 0 w26 12 3456").ok);
}

TEST_F(McuFailCommands, BadLinesAreRefusedAndChangeNothing) {
  // One knob is armed beforehand, so a refused line that cleared or changed something would show
  // in the list or in the saved file.
  ASSERT_TRUE(Run("mcu fail silent 2 3").ok);
  const std::string saved = board_.ReadHostFile("state/failures");
  // Several lines lie just past a limit: 60001 for a delay, 1000000001 for a count, 256 for a
  // value that must fit in a byte. The block sizes accepted elsewhere, 64, 96 and 16352, are
  // multiples of 32. 33 is not one, and 16384 is the next multiple after 16352.
  for (const char* line : {
           "mcu fail nothing 1 on",
           "mcu fail silent",
           "mcu fail silent 2",
           "mcu fail silent 14 on",
           "mcu fail silent 0 on",
           "mcu fail silent 23 on",
           "mcu fail silent x on",
           "mcu fail silent 2 maybe",
           "mcu fail silent 2 1 1",
           "mcu fail silent 2 -1",
           "mcu fail wrong 2 1000000001",
           "mcu fail late 3 on",
           "mcu fail late 3 0 1",
           "mcu fail late 3 60001 1",
           "mcu fail overdue 3 0 1",
           "mcu fail zeros 1 256 1",
           "mcu fail zeros 1 on",
           "mcu fail block 33 1",
           "mcu fail block 16384 1",
           "mcu fail block 64",
           "mcu fail run",
           "mcu fail run yes",
           "mcu fail transfer 1",
           "mcu fail repeat",
           "mcu fail repeat soon",
           "mcu fail delay 60001",
           "mcu fail open",
           "mcu fail open never",
           "mcu fail ioctl 4 on",
           "mcu fail ioctl 1 2",
           "mcu fail ioctl 1",
           "mcu fail off now",
       }) {
    SCOPED_TRACE(line);
    const platform::ConsoleReply reply = Run(line);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.error.empty());
    EXPECT_EQ(Armed(), std::vector<std::string>{"silent 2 3"});
  }
  EXPECT_EQ(board_.ReadHostFile("state/failures"), saved);
}

TEST_F(McuFailCommands, NewDevicesArmTheSavedKnobsAgainWithTheirCounts) {
  AwaitMcuUp();
  ASSERT_TRUE(Run("mcu fail wrong 2 3").ok);
  EXPECT_EQ(StatusAfterCommand(2), SimMcu::kWrongCode);  // one of the three used
  for (const char* line :
       {"mcu fail open 1", "mcu fail ioctl 5 on", "mcu fail delay 7", "mcu fail silent 4 on", "mcu fail silent 4 off",
        "mcu fail block 96 on", "mcu fail block 64 1", "mcu fail block 64 off"})
    ASSERT_TRUE(Run(line).ok) << line;
  EXPECT_NE(devices_->spi->Open(), 0u);  // the one failing open used
  // Two of the three wrong answers are left, and the used-up open is gone. The list has an order
  // of its own, not the order of the commands: block comes before ioctl though it was armed later.
  EXPECT_EQ(Armed(), (std::vector<std::string>{"wrong 2 2", "block 96 on", "delay 7", "ioctl 5 on"}));

  // A second set of devices on the same folder stands for the next boot and knows the knobs only
  // from state/failures.
  SimDevices next(board_.Folder());
  // The file keeps the count as it was given and not what is left: the running devices have 2
  // wrong answers to go, the new ones start again with 3. The failing open also comes back.
  EXPECT_EQ(next.mcu->Knobs().at(2).wrong, 3u);
  EXPECT_EQ(next.mcu->Knobs().count(4), 0u);
  // A knob without a limit is held as the count 0xFFFFFFFF. Block 64 was turned off, so its saved
  // line must be gone while that of block 96 stays.
  EXPECT_EQ(next.mcu->RefusedBlocks(), (std::map<u16, u32>{{96, 0xFFFFFFFF}}));
  EXPECT_EQ(next.mcu->ReplyDelayMs(), 7u);
  EXPECT_EQ(next.spi->OpensToFail(), 1u);
  EXPECT_EQ(next.spi->FailingCodes(), std::set<u32>{5});

  // One knob, one saved line, however its numbers are written.
  ASSERT_TRUE(Run("mcu fail wrong 002 1").ok);
  // The knob was armed as 002 and is turned off as 2. If saved lines were matched by their text,
  // the old one would stay and arm the knob again.
  ASSERT_TRUE(Run("mcu fail wrong 2 off").ok);
  EXPECT_EQ(SimDevices(board_.Folder()).mcu->Knobs().count(2), 0u);

  ASSERT_TRUE(Run("mcu fail off").ok);
  // Turning everything off has to clear the saved lines too, or the next boot would bring the
  // knobs back.
  SimDevices afterOff(board_.Folder());
  EXPECT_TRUE(afterOff.mcu->Knobs().empty());
  EXPECT_EQ(afterOff.mcu->ReplyDelayMs(), 0u);
  EXPECT_EQ(afterOff.spi->OpensToFail(), 0u);
  EXPECT_TRUE(afterOff.spi->FailingCodes().empty());
}

TEST_F(McuFailCommands, UnreadableSavedLinesAreLeftOut) {
  // The file is written directly because the console would refuse these lines. The good ones stand
  // first and last, so reading has to go on past a code out of range, blank lines, a missing
  // number, a word in place of a number and a word too many.
  board_.WriteHostFile("state/failures", "silent 2 on\nsilent 99 on\n\nblock\nzeros 1 x 1\nopen 3 4\n   \nrun on\n");
  SimDevices next(board_.Folder());
  EXPECT_EQ(next.mcu->Knobs().at(2).silent, 0xFFFFFFFFu);
  EXPECT_EQ(next.mcu->Knobs().count(99), 0u);
  EXPECT_TRUE(next.mcu->RunRefused());
  // "open 3 4" is left out as a whole and not read as "open 3".
  EXPECT_EQ(next.spi->OpensToFail(), 0u);
}

}  // namespace
