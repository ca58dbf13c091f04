// Replacing checksummed files while the board loses power at every mutating file operation
// in turn: a child process replaces three files, its board halting for good at the fault.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ChecksumFile.h"
#include "platform/Board.h"
#include "platform/File.h"
#include "platform/Volumes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr int kHaltedExit = 77;
const char* const kNames[] = {"Doors.DAT", "Readers.DAT", "Cards.DAT"};

// The real board's way with a power loss: nothing after it runs, no destructor included.
class PowerLossBoard : public platform::Board {
 public:
  using platform::Board::Board;
  void Send(const std::string&) override {}
  [[noreturn]] void Halt(const std::string&) override { ::_exit(kHaltedExit); }
};

std::string Content(const std::string& name, char fill, size_t size) { return name + std::string(size, fill); }

// The checksummed file CChecksumFile writes for data.
std::string Stored(const std::string& data) { return WithChecksum(data); }

class CoreAtomicReplace : public ::testing::Test {
 protected:
  static constexpr size_t kNewSize = 100000;  // two buffer flushes and the trailer each

  std::string OldData(int i) const { return Content(kNames[i], 'o', 500); }
  std::string NewData(int i) const { return Content(kNames[i], 'n', kNewSize); }

  void WriteOldFiles() {
    for (int i = 0; i < 3; ++i) board_.WriteHostFile(std::string("vol/NandDisk/") + kNames[i], Stored(OldData(i)));
  }

  // Runs the child with fault; true when its board lost power before it was done.
  bool RunChild(const std::string& fault) {
    pid_t pid = ::fork();
    if (pid == 0) {
      platform::BoardSettings settings;
      settings.folder = board_.Folder();
      settings.fault = fault;
      PowerLossBoard child(settings);
      platform::SetCurrentBoard(&child);
      for (int i = 0; i < 3; ++i) {
        CChecksumFile out(CStringEx::Concat(u"\\NandDisk\\", kNames[i]), CChecksumFile::kModeCreate, false);
        std::string data = NewData(i);
        for (size_t at = 0; at < data.size(); at += 1000)
          out.Write(data.data() + at, static_cast<u32>(std::min<size_t>(1000, data.size() - at)));
        if (!out.Close()) ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kHaltedExit) << WEXITSTATUS(status);
    return WIFEXITED(status) && WEXITSTATUS(status) == kHaltedExit;
  }

  // Each file is its old or its new self, and opens as valid; only temporaries are extra.
  void ExpectOldOrNew() {
    for (int i = 0; i < 3; ++i) {
      std::string stored = board_.ReadHostFile(std::string("vol/NandDisk/") + kNames[i]);
      EXPECT_TRUE(stored == Stored(OldData(i)) || stored == Stored(NewData(i))) << kNames[i];
    }
    for (const auto& entry : std::filesystem::directory_iterator(board_.Host("vol/NandDisk"))) {
      std::string name = entry.path().filename().string();
      bool known = platform::IsTemporaryName(name);
      for (const char* n : kNames) known = known || name == n;
      EXPECT_TRUE(known) << name;
    }
    platform::FileSearch search;
    platform::FindData data;
    int listed = 0;
    for (bool found = search.First(u"\\NandDisk\\*.*", &data); found; found = search.Next(&data)) ++listed;
    EXPECT_EQ(listed, 3);
  }

  void RemoveTemporaries() {
    for (const auto& entry : std::filesystem::directory_iterator(board_.Host("vol/NandDisk")))
      if (platform::IsTemporaryName(entry.path().filename().string())) std::filesystem::remove(entry.path());
  }

  TestBoard board_;
};

TEST_F(CoreAtomicReplace, EveryPowerLossLeavesOldOrNewFiles) {
  for (const char* kind : {"crash", "torn"}) {
    int killed = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(kind) + ":" + std::to_string(n));
      ASSERT_LT(n, 100);
      WriteOldFiles();
      bool lost = RunChild(std::string(kind) + ":" + std::to_string(n));
      ExpectOldOrNew();
      RemoveTemporaries();
      if (!lost) break;
      ++killed;
    }
    // create, two flushes, the trailer and the commit of each file
    EXPECT_EQ(killed, 15) << kind;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(board_.ReadHostFile(std::string("vol/NandDisk/") + kNames[i]), Stored(NewData(i)));
  }
}

TEST_F(CoreAtomicReplace, AFaultOnAnotherVolumeIsNotCounted) {
  WriteOldFiles();
  EXPECT_FALSE(RunChild("crash:1@RamDisk"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(board_.ReadHostFile(std::string("vol/NandDisk/") + kNames[i]), Stored(NewData(i)));
}

}  // namespace
