/*
 * Checks how version text is packed into decimal nibbles, how a required version is compared with
 * the running one and with the board's minimum, and which result code an application image gets.
 * The functions under test take the board's facts from the global g_ControllerParts, so a test
 * fills that first and then calls the static methods of CController. The tests that install
 * lambdas there empty it again at their end, because it outlives them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/ControllerParts.h"
#include "core/Version.h"
#include "tests/support/ApplicationBlocks.h"
#include "tests/support/TestBoard.h"

namespace {

TEST(ControllerImage, VersionToBcd) {
  // Each number takes two decimal nibbles, so "2.10.01" becomes 02, 10, 01 and reads 0x021001. A
  // part that is absent or does not start with a digit counts as 0, and text after the digits is
  // ignored.
  const std::pair<const char*, u32> cases[] = {
      {"2.10.01", 0x021001}, {"2.0.5", 0x020005}, {"1.14.01", 0x011401}, {"02.10.01", 0x021001},
      {"2.10", 0x021000},    {"", 0},             {"99.99.99", 0x999999}, {"2.10.01b", 0x021001},
      {"x.1.2", 0x000102},   {"300.1.1", 0x440101},  // 300 modulo 256 is 44
      // A number of 100 to 255 keeps its last two digits; no nibble above 9.
      {"1.123.0", 0x012300}, {"2.0.100", 0x020000}, {"255.199.150", 0x559950}, {"100.100.100", 0},
  };
  for (const auto& [text, bcd] : cases) EXPECT_EQ(VersionToBcd(text), bcd) << text;
  EXPECT_EQ(GetFirmwareVersion(), "2.10.01");
}

// A required version of 2.0.100 reads as 2.0.0, below the 2.0.5 a new board needs.
TEST(ControllerImage, AThreeDigitNumberDoesNotPassTheBoardsVersionCheck) {
  g_ControllerParts = ControllerParts{};
  g_ControllerParts.isNewBoardRevision = [] { return true; };
  EXPECT_FALSE(CController::IsVersionAllowedOnBoard("2.0.100"));
  // 105 keeps its last two digits, 05, so the text reads as 2.0.5. That equals the minimum, which
  // is enough.
  EXPECT_TRUE(CController::IsVersionAllowedOnBoard("2.0.105"));
  g_ControllerParts = ControllerParts{};
}

TEST(ControllerImage, TheSameVersionComparesWithTheRunningVersion) {
  TestBoard board;
  EXPECT_TRUE(CController::TheSameVersion(0x021001));
  EXPECT_TRUE(board.HasDebugLine("CController::TheSameVersion : Current Version, Image Version 21001, 21001"));
  EXPECT_FALSE(CController::TheSameVersion(0x021002));
}

class ControllerImageCheck : public testing::Test {
 protected:
  void SetUp() override {
    g_ControllerParts = ControllerParts{};
    // The lambdas read the members at each call, so a test can change them after SetUp. They hold
    // this, so TearDown has to drop them before the object dies.
    g_ControllerParts.imageVersion = [this] { return installed_; };
    g_ControllerParts.isNewBoardRevision = [this] { return newRevision_; };
  }
  void TearDown() override { g_ControllerParts = ControllerParts{}; }

  std::string installed_ = "2.10.01";
  bool newRevision_ = false;
};

TEST_F(ControllerImageCheck, ClassifiesImages) {
  struct Case {
    const char* name;
    std::vector<u8> image;
    u8 expected;
  };
  std::vector<u8> otherTag = MakeApplicationBlock();
  std::memcpy(otherTag.data(), "N588", 4);
  // The sum is made right again after the edit, which leaves the tag as the one reason to refuse
  // the image.
  ResumApplicationBlock(otherTag);
  std::vector<u8> oneByteChanged = MakeApplicationBlock();
  // The sum is left as it was, so a single flipped bit must be noticed.
  oneByteChanged[600] ^= 1;
  std::vector<u8> sumWithItself = MakeApplicationBlock();
  ResumApplicationBlock(sumWithItself, true);
  std::vector<u8> totalBeyondData = MakeApplicationBlock();
  PutBlockU32(totalBeyondData, 8, u32(totalBeyondData.size() + 1));
  ResumApplicationBlock(totalBeyondData);
  std::vector<u8> totalInsideHeader = MakeApplicationBlock();
  PutBlockU32(totalInsideHeader, 8, 300);
  std::vector<u8> headerCutShort = MakeApplicationBlock();
  headerCutShort.resize(300);
  // 232 digits leave no room for a terminating zero in the version field.
  std::vector<u8> unterminatedVersion = MakeApplicationBlock({.required = std::string(232, '2')});
  // 0 accepts the image. 2 means that the tag at the start is not there, which includes data
  // shorter than the tag. 1 means that the tag was found but a later check failed.
  const Case cases[] = {
      {"valid", MakeApplicationBlock(), 0},
      {"no image", {}, 2},
      {"three bytes", {'R', '5', '8'}, 2},
      {"other tag", otherTag, 2},
      {"header cut short", headerCutShort, 1},
      {"one byte changed", oneByteChanged, 1},
      {"sum includes its own bytes", sumWithItself, 1},
      {"executable length 0", MakeApplicationBlock({.executableLength = 0}), 1},
      {"another base version", MakeApplicationBlock({.required = "2.10.02"}), 1},
      {"same numbers, other zeros", MakeApplicationBlock({.required = "2.10.1"}), 1},
      {"total beyond the data", totalBeyondData, 1},
      {"total inside the header", totalInsideHeader, 1},
      {"version text without its end", unterminatedVersion, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CController::CheckApplicationImage(c.image), c.expected) << c.name;
}

TEST_F(ControllerImageCheck, NewBoardRevisionNeedsANewerBaseImage) {
  struct Case {
    bool newRevision;
    const char* version;
    bool allowed;
  };
  const Case cases[] = {
      {false, "2.0.4", true}, {true, "2.0.4", false}, {true, "2.0.5", true}, {true, "2.10.01", true}, {true, "", false},
  };
  for (const Case& c : cases) {
    newRevision_ = c.newRevision;
    EXPECT_EQ(CController::IsVersionAllowedOnBoard(c.version), c.allowed) << c.version << " " << c.newRevision;
    // The installed version is made equal to the required one, so the base version comparison
    // passes and the board's rule alone decides the result.
    installed_ = c.version;
    EXPECT_EQ(CController::CheckApplicationImage(MakeApplicationBlock({.required = c.version})), c.allowed ? 0 : 1);
  }
}

// With no parts installed the board counts as old, so 1.0.0 is allowed, and the installed version
// reads as empty text, which matches just an image that requires an empty version.
TEST(ControllerImage, UnknownBoardFactsReadAsAnOldBoardWithoutVersion) {
  g_ControllerParts = ControllerParts{};
  EXPECT_TRUE(CController::IsVersionAllowedOnBoard("1.0.0"));
  EXPECT_EQ(CController::CheckApplicationImage(MakeApplicationBlock()), 1);
  EXPECT_EQ(CController::CheckApplicationImage(MakeApplicationBlock({.required = ""})), 0);
}

}  // namespace
