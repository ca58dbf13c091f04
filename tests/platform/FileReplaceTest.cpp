/*
 * Checks that replacing a file leaves either the old content or the new one, never a mixture. A
 * file opened with FileOpen::Replace collects its writes apart from the target, and Close puts
 * them in its place. The tests drive this through the board's paths and then look at the host
 * folder behind them, where a leftover temporary would show. Armed faults make the n-th changing
 * step fail or halt the board, and counting n upward reaches each step in turn.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Volumes.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::File;
using platform::FileAccess;
using platform::FileOpen;

// The two versions differ in length and in every byte. The second also changes letter halfway, so
// a cut or mixed file equals neither.
const std::string kV1(3000, '1');
const std::string kV2 = std::string(2000, '2') + std::string(2000, 'b');

class PlatformFileReplace : public ::testing::Test {
 protected:
  // The stored name is Doors.DAT while the tests open other spellings, so they also rely on paths
  // that ignore case.
  void SetUp() override { board_.WriteHostFile("vol/NandDisk/data/Doors.DAT", kV1); }

  // v2 in three writes, a flush and the commit.
  bool ReplaceWithV2(const char16_t* path = u"\\NandDisk\\data\\doors.dat") {
    File file;
    if (!file.Open(path, FileAccess::Write, FileOpen::Replace)) return false;
    // 4000 bytes go out as 1500, 1500 and 1000. With the create, the flush and the commit that
    // makes six steps that can fail.
    for (size_t at = 0; at < kV2.size(); at += 1500) {
      size_t n = std::min<size_t>(1500, kV2.size() - at);
      // The results of the writes and the flush are not looked at. Close must remember an earlier
      // failure and return false, or a damaged file would be committed.
      file.Write(kV2.data() + at, u32(n));
    }
    file.Flush();
    return file.Close();
  }

  std::string Target() const { return board_.ReadHostFile("vol/NandDisk/data/Doors.DAT"); }

  // Lists the host folder directly, so it also shows files that a search on the board might hide.
  std::vector<std::string> HostNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(board_.Host("vol/NandDisk/data")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TestBoard board_;
};

TEST_F(PlatformFileReplace, CommitsOnCloseKeepingTheStoredName) {
  EXPECT_TRUE(ReplaceWithV2());
  EXPECT_EQ(Target(), kV2);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Doors.DAT"});
}

TEST_F(PlatformFileReplace, LeavesTheTargetUntilClose) {
  File file;
  ASSERT_TRUE(file.Open(u"\\NandDisk\\data\\DOORS.dat", FileAccess::ReadWrite, FileOpen::Replace));
  ASSERT_TRUE(file.Write(kV2.data(), u32(kV2.size())));
  EXPECT_EQ(Target(), kV1);
  platform::FileSearch search;
  platform::FindData data;
  // A search during the replacement finds one file, with its old size; the unfinished one stays
  // out of sight.
  ASSERT_TRUE(search.First(u"\\NandDisk\\data\\*.*", &data));
  EXPECT_EQ(data.name, u"Doors.DAT");
  EXPECT_EQ(data.size, kV1.size());
  EXPECT_FALSE(search.Next(&data));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Target(), kV2);
}

TEST_F(PlatformFileReplace, DiscardedOrDroppedReplacementsLeaveTheTarget) {
  {
    File file;
    ASSERT_TRUE(file.Open(u"\\NandDisk\\data\\doors.dat", FileAccess::Write, FileOpen::Replace));
    ASSERT_TRUE(file.Write("x", 1));
    // Giving up on purpose closes the file and is not reported, unlike the File below that goes
    // out of scope while open.
    file.Discard();
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_FALSE(board_.HasDebugLine("without Close"));
  {
    File file;
    ASSERT_TRUE(file.Open(u"\\NandDisk\\data\\doors.dat", FileAccess::Write, FileOpen::Replace));
    ASSERT_TRUE(file.Write("x", 1));
  }
  // The destructor drops the new content and names the path in the debug log.
  EXPECT_TRUE(board_.HasDebugLine("\\NandDisk\\data\\doors.dat dropped without Close"));
  EXPECT_EQ(Target(), kV1);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Doors.DAT"});
}

TEST_F(PlatformFileReplace, ATargetMadeReadOnlyMeanwhileIsNotReplaced) {
  File file;
  ASSERT_TRUE(file.Open(u"\\NandDisk\\data\\doors.dat", FileAccess::Write, FileOpen::Replace));
  ASSERT_TRUE(file.Write(kV2.data(), u32(kV2.size())));
  // The attribute changes after Open has succeeded, so Close has to check the target again when it
  // commits.
  ASSERT_TRUE(platform::SetFileAttributes("\\NandDisk\\data\\doors.dat", platform::kAttributeReadOnly));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(Target(), kV1);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Doors.DAT"});
}

TEST_F(PlatformFileReplace, MovedAndMissingTargets) {
  // Replace needs no existing target: the file is created under the name given.
  EXPECT_TRUE(ReplaceWithV2(u"\\NandDisk\\data\\New.dat"));
  EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/data/New.dat"), kV2);

  File file;
  EXPECT_FALSE(file.Open(u"\\NandDisk\\gone\\x.dat", FileAccess::Write, FileOpen::Replace));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  std::filesystem::create_directories(board_.Host("vol/NandDisk/sub"));
  ASSERT_TRUE(file.Open(u"\\NandDisk\\sub\\f.dat", FileAccess::Write, FileOpen::Replace));
  ASSERT_TRUE(file.Write("x", 1));
  // Open succeeded while the folder was there. Its removal is noticed only at the commit, so Close
  // has to report it.
  std::filesystem::remove_all(board_.Host("vol/NandDisk/sub"));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
}

// Every mutating step of a replacement fails in turn: the target is the old or the new file,
// whole, Close tells which, and no temporary is left in sight.
TEST_F(PlatformFileReplace, EveryFaultLeavesTheOldOrTheNewFile) {
  for (const char* kind : {"fail", "crash", "torn"}) {
    int failedRuns = 0;
    bool committed = false;
    // n names the step that fails. The loop ends at the first n past the last step, where no fault
    // strikes and the replacement commits; that is n = 7.
    for (int n = 1; !committed; ++n) {
      SCOPED_TRACE(std::string(kind) + ":" + std::to_string(n));
      // Stops the test if the replacement never commits.
      ASSERT_LT(n, 20);
      board_.WriteHostFile("vol/NandDisk/data/Doors.DAT", kV1);
      ASSERT_TRUE(board_.ArmFaults(std::string(kind) + ":" + std::to_string(n)));
      committed = ReplaceWithV2();
      // Disarmed before the checks. In the last run the fault has not struck yet and would
      // otherwise wait for a later operation.
      ASSERT_TRUE(board_.ArmFaults(""));
      EXPECT_EQ(Target(), committed ? kV2 : kV1);
      EXPECT_EQ(HostNames(), std::vector<std::string>{"Doors.DAT"});
      if (!committed) {
        // Close left this error, and the calls since then must not change it.
        EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
        ++failedRuns;
      }
    }
    EXPECT_EQ(failedRuns, 6) << kind;  // create, three writes, flush, commit
  }
}

TEST_F(PlatformFileReplace, AFailedCopyLeavesItsTarget) {
  board_.WriteHostFile("vol/RamDisk/doors.dat", kV2);
  ASSERT_TRUE(board_.ArmFaults("fail:1"));
  // The false lets the copy overwrite a target that exists.
  EXPECT_FALSE(platform::CopyFile("\\RamDisk\\doors.dat", "\\NandDisk\\data\\doors.dat", false));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
  EXPECT_EQ(Target(), kV1);
  EXPECT_TRUE(platform::CopyFile("\\RamDisk\\doors.dat", "\\NandDisk\\data\\doors.dat", false)) << "later ones go on";
  ASSERT_TRUE(board_.ArmFaults("crash:1"));
  EXPECT_FALSE(platform::CopyFile("\\RamDisk\\doors.dat", "\\NandDisk\\data\\doors.dat", false));
  // This content comes from the copy that succeeded above; the crashed copy left it as it was and
  // left no temporary.
  EXPECT_EQ(Target(), kV2);
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Doors.DAT"});
}

// Every other mutating operation, refused by a fault, changes nothing.
TEST_F(PlatformFileReplace, FaultedOperationsChangeNothing) {
  const char* doors = "\\NandDisk\\data\\doors.dat";
  std::filesystem::create_directories(board_.Host("vol/NandDisk/empty"));
  struct Step {
    const char* name;
    std::function<bool()> operation;
  };
  // Each step would succeed without the fault: the folder to remove is empty, and the names to
  // create are free. A refusal can therefore only come from the fault.
  const Step steps[] = {
      {"delete", [&] { return platform::DeleteFile(doors); }},
      {"attributes", [&] { return platform::SetFileAttributes(doors, platform::kAttributeReadOnly); }},
      {"time", [&] { return platform::SetFileTime(u"\\NandDisk\\data\\doors.dat", {0, 0, 1}); }},
      {"mkdir", [] { return platform::CreateDirectory("\\NandDisk\\made"); }},
      {"rmdir", [] { return platform::RemoveDirectory("\\NandDisk\\empty"); }},
      {"truncate", [&] {
         File file;
         return file.Open(std::string_view(doors), FileAccess::Write, FileOpen::TruncateExisting);
       }},
      {"create", [] {
         File file;
         return file.Open(u"\\NandDisk\\data\\new.dat", FileAccess::Write, FileOpen::CreateNew);
       }},
  };
  platform::FileTimes before;
  ASSERT_TRUE(platform::GetFileTime(u"\\NandDisk\\data\\doors.dat", &before));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // fail:1 strikes once, so it is armed anew for each step.
    ASSERT_TRUE(board_.ArmFaults("fail:1"));
    EXPECT_FALSE(step.operation());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
  }
  ASSERT_TRUE(board_.ArmFaults(""));
  EXPECT_EQ(Target(), kV1);
  // Archive alone means that the read-only attribute was not set.
  EXPECT_EQ(platform::GetFileAttributes(doors), platform::kAttributeArchive);
  platform::FileTimes after;
  ASSERT_TRUE(platform::GetFileTime(u"\\NandDisk\\data\\doors.dat", &after));
  EXPECT_EQ(after.write, before.write);
  EXPECT_EQ(platform::GetFileAttributes("\\NandDisk\\made"), platform::kInvalidAttributes);
  EXPECT_EQ(platform::GetFileAttributes("\\NandDisk\\empty"), platform::kAttributeDirectory);
  EXPECT_EQ(platform::GetFileAttributes("\\NandDisk\\data\\new.dat"), platform::kInvalidAttributes);
}

}  // namespace

// The real board loses power at the fault (here Halt throws): the target is still the old
// or the new file, and a torn write put down half of its bytes first.
class PlatformFilePowerLoss : public PlatformFileReplace {
 protected:
  // With false the fault halts the board by throwing BoardHalted instead of making the operation
  // return an error.
  void ArmLikeTheRealBoard(const std::string& spec) { ASSERT_TRUE(board_.Faults().Arm(spec, false)); }
};

TEST_F(PlatformFilePowerLoss, EveryCrashLeavesTheOldOrTheNewFile) {
  for (const char* kind : {"crash", "torn"}) {
    int lost = 0;
    bool committed = false;
    for (int n = 1; !committed; ++n) {
      SCOPED_TRACE(std::string(kind) + ":" + std::to_string(n));
      ASSERT_LT(n, 20);
      board_.WriteHostFile("vol/NandDisk/data/Doors.DAT", kV1);
      ArmLikeTheRealBoard(std::string(kind) + ":" + std::to_string(n));
      try {
        // When this throws, committed keeps its false and the File inside is destroyed on the way
        // out. Even then it must not commit.
        committed = ReplaceWithV2();
        EXPECT_TRUE(committed);
      } catch (const platform::BoardHalted& halted) {
        EXPECT_STREQ(halted.what(), "power-loss");
        ++lost;
      }
      ArmLikeTheRealBoard("");
      EXPECT_EQ(Target(), committed ? kV2 : kV1);
    }
    EXPECT_EQ(lost, 6) << kind;
  }
  EXPECT_EQ(board_.Messages().back(), "power-loss");
}

TEST_F(PlatformFilePowerLoss, ATornWriteLeavesHalfOfItsBytes) {
  board_.WriteHostFile("vol/NandDisk/log.txt", "kept:");
  File file;
  ASSERT_TRUE(file.Open(u"\\NandDisk\\log.txt", FileAccess::Write, FileOpen::OpenExisting));
  ASSERT_TRUE(file.Seek(0, platform::SeekFrom::End));
  // Armed after Open and Seek, so the write is the first step that counts.
  ArmLikeTheRealBoard("torn:1");
  EXPECT_THROW(file.Write("12345678", 8), platform::BoardHalted);
  // The file was opened for writing in place, so the torn half lands in it directly: 4 of the 8
  // bytes follow the 5 already there.
  EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/log.txt"), "kept:1234");
}
