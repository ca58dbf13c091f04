/*
 * Checks how board files are opened, read, written, resized, copied, deleted and given attributes
 * and times, and which last error follows a refusal. Files are often set up or looked at through
 * the host's file system and acted on through board paths, so the platform code is not its own
 * witness. Write failures come from two sources: the board's fault plan, and a size limit set on
 * the host process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::File;
using platform::FileAccess;
using platform::FileOpen;

class PlatformFile : public ::testing::Test {
 protected:
  // An open that fails gives <missing>, which differs from the empty text of an empty file. The
  // end of the file shows as a successful read of 0 bytes, so without the got > 0 test the loop
  // would not end.
  std::string Read(const char* boardPath) {
    File file;
    if (!file.Open(std::string_view(boardPath), FileAccess::Read, FileOpen::OpenExisting)) return "<missing>";
    std::string text;
    char buffer[256];
    u32 got = 0;
    while (file.Read(buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
    return text;
  }

  bool Write(const char* boardPath, const std::string& text, FileOpen how = FileOpen::CreateAlways) {
    File file;
    return file.Open(std::string_view(boardPath), FileAccess::Write, how) &&
           file.Write(text.data(), u32(text.size())) && file.Close();
  }

  TestBoard board_;
};

struct OpenCase {
  FileOpen how;
  bool exists;
  u32 error;     // 0: opens
  u32 lastError; // after a successful open
  u64 size;      // of the open file
};

TEST_F(PlatformFile, OpenKindsOnExistingAndMissingFiles) {
  // CreateAlways and OpenAlways succeed on an existing file yet leave kErrorAlreadyExists, which
  // tells the caller that the file was there before. Replace empties the file as well but leaves
  // 0. OpenExisting and OpenAlways keep the 3 bytes.
  const OpenCase cases[] = {
      {FileOpen::CreateNew, false, 0, 0, 0},
      {FileOpen::CreateNew, true, platform::kErrorFileExists, 0, 0},
      {FileOpen::CreateAlways, false, 0, 0, 0},
      {FileOpen::CreateAlways, true, 0, platform::kErrorAlreadyExists, 0},
      {FileOpen::OpenExisting, false, platform::kErrorFileNotFound, 0, 0},
      {FileOpen::OpenExisting, true, 0, 0, 3},
      {FileOpen::OpenAlways, false, 0, 0, 0},
      {FileOpen::OpenAlways, true, 0, platform::kErrorAlreadyExists, 3},
      {FileOpen::TruncateExisting, false, platform::kErrorFileNotFound, 0, 0},
      {FileOpen::TruncateExisting, true, 0, 0, 0},
      {FileOpen::Replace, false, 0, 0, 0},
      {FileOpen::Replace, true, 0, 0, 0},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(row++);
    std::filesystem::remove(board_.Host("vol/RamDisk/f.txt"));
    if (c.exists) board_.WriteHostFile("vol/RamDisk/f.txt", "old");
    File file;
    // A value no row expects, so a successful open that leaves the last error untouched fails the
    // check.
    platform::SetLastError(99);
    bool ok = file.Open(u"\\RamDisk\\f.txt", FileAccess::ReadWrite, c.how);
    ASSERT_EQ(ok, c.error == 0);
    if (!ok) {
      EXPECT_EQ(platform::GetLastError(), c.error);
      EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/f.txt"), c.exists ? "old" : "");
      continue;
    }
    EXPECT_EQ(platform::GetLastError(), c.lastError);
    u64 size = 99;
    EXPECT_TRUE(file.GetSize(&size));
    EXPECT_EQ(size, c.size);
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(std::filesystem::exists(board_.Host("vol/RamDisk/f.txt")));
  }
}

TEST_F(PlatformFile, ReadsWritesAndSeeksPast4GiB) {
  File file;
  ASSERT_TRUE(file.Open(u"\\RamDisk\\big.bin", FileAccess::ReadWrite, FileOpen::CreateNew));
  ASSERT_TRUE(file.Write("hello world", 11));
  u64 at = 0;
  // 11 bytes are written; from position 6 there are 5 left, so a read with room for 16 returns 5
  // and still succeeds. The next one stands at the end and succeeds with 0.
  ASSERT_TRUE(file.Seek(6, platform::SeekFrom::Begin, &at));
  EXPECT_EQ(at, 6u);
  char buffer[16] = {};
  u32 got = 0;
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "world");
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);

  // 11 - 12 is -1. A seek before the start is refused, and the position must stay at 11 rather
  // than stop at 0.
  EXPECT_FALSE(file.Seek(-12, platform::SeekFrom::End, &at));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  ASSERT_TRUE(file.Seek(0, platform::SeekFrom::Current, &at));
  EXPECT_EQ(at, 11u);

  // Past 2^32 (4,294,967,296), so a position or size kept in 32 bits would wrap to 705,032,704.
  const i64 far = 5'000'000'000;
  ASSERT_TRUE(file.Seek(far, platform::SeekFrom::Begin, &at));
  ASSERT_TRUE(file.Write("!", 1));
  u64 size = 0;
  ASSERT_TRUE(file.GetSize(&size));
  EXPECT_EQ(size, u64(far) + 1);
  // SetEnd cuts at the current position, so the seek to 5 has to come first; it leaves hello of
  // the old text.
  ASSERT_TRUE(file.Seek(5, platform::SeekFrom::Begin));
  ASSERT_TRUE(file.SetEnd());
  ASSERT_TRUE(file.GetSize(&size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(file.Flush());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(Read("\\RamDisk\\BIG.bin"), "hello");
}

TEST_F(PlatformFile, RefusesWhatTheHandleDoesNotAllow) {
  board_.WriteHostFile("vol/RamDisk/f.txt", "abc");
  File file;
  char buffer[4];
  u32 got = 0;
  EXPECT_FALSE(file.Read(buffer, 4, &got));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);

  ASSERT_TRUE(file.Open(u"\\RamDisk\\f.txt", FileAccess::Read, FileOpen::OpenExisting));
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_FALSE(file.SetEnd());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  ASSERT_TRUE(file.Open(u"\\RamDisk\\f.txt", FileAccess::Write, FileOpen::OpenExisting));
  EXPECT_FALSE(file.Read(buffer, 4, &got));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  file.Discard();
  EXPECT_FALSE(file.IsOpen());

  // f.txt exists, so the refusal is about truncating with read access only. The path cases that
  // follow have errors of their own: a folder gives kErrorAccessDenied, and a name ending in a
  // backslash gives kErrorInvalidName.
  EXPECT_FALSE(file.Open(u"\\RamDisk\\f.txt", FileAccess::Read, FileOpen::TruncateExisting));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_FALSE(file.Open(u"\\RamDisk", FileAccess::Read, FileOpen::OpenExisting));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_FALSE(file.Open(u"\\RamDisk\\new\\", FileAccess::Write, FileOpen::CreateAlways));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidName);
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/f.txt"), "abc");
}

TEST_F(PlatformFile, AFailedWriteFailsTheFileForGood) {
  board_.WriteHostFile("vol/NandDisk/log.txt", "kept");
  File file;
  ASSERT_TRUE(file.Open(u"\\NandDisk\\log.txt", FileAccess::Write, FileOpen::OpenExisting));
  ASSERT_TRUE(file.Seek(0, platform::SeekFrom::End));
  // Armed after Open and Seek, so that the write is the first operation the plan counts.
  ASSERT_TRUE(board_.ArmFaults("fail:1"));
  EXPECT_FALSE(file.Write("more", 4));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
  EXPECT_TRUE(file.Failed());
  ASSERT_TRUE(board_.ArmFaults(""));
  // The failure stays with the File: write, flush, set-end and close go on failing after the plan
  // was replaced, and Close gives the first error again. A caller that checks only Close therefore
  // still learns of the lost data.
  EXPECT_FALSE(file.Write("more", 4));
  EXPECT_FALSE(file.Flush());
  EXPECT_FALSE(file.SetEnd());
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
  EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/log.txt"), "kept");
}

// The host refuses to let the process write past limit bytes (and its signal is ignored):
// a write across it writes part and then fails, as a full disk does.
class HostFileSizeLimit {
 public:
  // The signal has to be ignored before the limit drops, since the default action of SIGXFSZ ends
  // the process; once it is ignored, the host's write fails with EFBIG instead. Only the soft
  // limit is lowered, because an unprivileged process could not raise a lowered hard limit again.
  // The limit holds for the whole process, so an object of this class should live just around the
  // write under test.
  explicit HostFileSizeLimit(rlim_t limit) {
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit low = old_;
    low.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  // Undone in reverse order, so the signal gets its old handler only when the limit is no longer
  // low.
  ~HostFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

// In each row limit lies between at and the end of the write, so some bytes go in before the host
// refuses the rest.
struct CutWriteCase {
  const char* before;   // the file's bytes
  i64 at;               // where the write starts
  const char* written;  // what is written
  rlim_t limit;         // the host's file size limit while writing
  const char* after;
};

TEST_F(PlatformFile, AWriteCutShortTakesBackWhatItAppendedAndKeepsThePosition) {
  // The file is cut back to its old size. With abcdef, XYZWV at 4 and limit 8, XYZW reaches the
  // file: XY replaces ef, while ZW lies past the old size of 6 and is taken back, giving abcdXY.
  // With abc and xyz at 6, only x fits; cutting back to 3 removes it together with the gap at 3 to
  // 5.
  const CutWriteCase cases[] = {
      {"kept", 4, "more!!", 6, "kept"},
      {"", 0, "hello", 3, ""},
      {"abcdef", 4, "XYZWV", 8, "abcdXY"},  // the overwritten bytes stay overwritten
      {"abcdef", 0, "12345678", 7, "123456"},
      {"abc", 6, "xyz", 7, "abc"},          // and the gap it made before its start goes
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(row++);
    board_.WriteHostFile("vol/NandDisk/cut.txt", c.before);
    File file;
    ASSERT_TRUE(file.Open(u"\\NandDisk\\cut.txt", FileAccess::ReadWrite, FileOpen::OpenExisting));
    ASSERT_TRUE(file.Seek(c.at, platform::SeekFrom::Begin));
    // Kept in a variable, so that the checks and what they may print run after the limit is
    // lifted.
    bool wrote = true;
    {
      HostFileSizeLimit limit(c.limit);
      wrote = file.Write(c.written, u32(std::strlen(c.written)));
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
    // The position returns to where the write began, not to where the written bytes ended. Close
    // still fails, since taking the bytes back does not undo the failure.
    u64 position = 0;
    EXPECT_TRUE(file.Seek(0, platform::SeekFrom::Current, &position));
    EXPECT_EQ(position, u64(c.at));
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/cut.txt"), c.after);
  }
}

TEST_F(PlatformFile, ReadsAndWritesMoveOneSharedPosition) {
  File file;
  ASSERT_TRUE(file.Open(u"\\RamDisk\\pos.bin", FileAccess::ReadWrite, FileOpen::CreateNew));
  ASSERT_TRUE(file.Write("0123456789", 10));
  u64 at = 0;
  // The write left the position at 10, so -4 gives 6. Reading 67 moves it to 8, where ab
  // overwrites 89; the file is then 01234567ab, and 3 before its end is 7.
  ASSERT_TRUE(file.Seek(-4, platform::SeekFrom::Current, &at));
  EXPECT_EQ(at, 6u);
  char buffer[3] = {};
  u32 got = 0;
  ASSERT_TRUE(file.Read(buffer, 2, &got));
  EXPECT_EQ(std::string(buffer, got), "67");
  ASSERT_TRUE(file.Write("ab", 2));  // at 8, after the read
  ASSERT_TRUE(file.Seek(-3, platform::SeekFrom::End, &at));
  EXPECT_EQ(at, 7u);
  ASSERT_TRUE(file.Read(buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "7ab");
  EXPECT_FALSE(file.Seek(-11, platform::SeekFrom::End, &at));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  // 10 plus INT64_MAX does not fit in an i64, and the seek is refused instead of wrapping to a
  // negative position. After both refusals the position is still 10.
  EXPECT_FALSE(file.Seek(INT64_MAX, platform::SeekFrom::Current, &at));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  ASSERT_TRUE(file.Seek(0, platform::SeekFrom::Current, &at));
  EXPECT_EQ(at, 10u);
  // SetEnd leaves the position at 4, the new end, so the next write lands right after 0123.
  ASSERT_TRUE(file.Seek(4, platform::SeekFrom::Begin));
  ASSERT_TRUE(file.SetEnd());
  ASSERT_TRUE(file.Write("!", 1));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/pos.bin"), "0123!");
}

// Every mutating operation is counted while a plan or a log is armed, and none while neither
// is, so that the n-th operation of a plan is the same whatever was disarmed before it.
TEST_F(PlatformFile, TheFaultCountRunsOnlyWhileAPlanOrALogIsArmed) {
  const std::filesystem::path log = board_.Host("faults.log");
  File file;
  ASSERT_TRUE(board_.Faults().Arm("", true, log));
  ASSERT_TRUE(file.Open(u"\\RamDisk\\count.txt", FileAccess::Write, FileOpen::CreateAlways));
  ASSERT_TRUE(file.Write("a", 1));
  // Armed with no log path, so the write of b does not show up in the log.
  ASSERT_TRUE(board_.Faults().Arm("", true));
  ASSERT_TRUE(file.Write("b", 1));
  // Arming starts the count again at 1: c is the first operation and goes through, d is the second
  // and fails. A count carried on from the log would have made them 3 and 4, and neither would
  // fail.
  ASSERT_TRUE(board_.ArmFaults("fail:2"));
  ASSERT_TRUE(file.Write("c", 1));
  EXPECT_FALSE(file.Write("d", 1));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
  file.Discard();
  ASSERT_TRUE(board_.ArmFaults(""));
  EXPECT_EQ(board_.ReadHostFile("faults.log"), "1 create \\RamDisk\\count.txt\n2 write \\RamDisk\\count.txt\n");
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/count.txt"), "abc");
}

TEST_F(PlatformFile, DeletingAnOpenFileSucceeds) {
  board_.WriteHostFile("vol/RamDisk/open.txt", "abc");
  File file;
  ASSERT_TRUE(file.Open(u"\\RamDisk\\open.txt", FileAccess::Read, FileOpen::OpenExisting));
  // The name goes at once while the open handle keeps reading the old bytes, as POSIX unlink
  // allows. A second delete therefore finds no file, although the handle is still open.
  EXPECT_TRUE(platform::DeleteFile(u"\\RamDisk\\OPEN.txt"));
  char buffer[4];
  u32 got = 0;
  EXPECT_TRUE(file.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(platform::GetFileAttributes(u"\\RamDisk\\open.txt"), platform::kInvalidAttributes);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  EXPECT_FALSE(platform::DeleteFile(u"\\RamDisk\\open.txt"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

// Each operation that changes a file, refused while the file is read-only.
struct ReadOnlyCase {
  const char* name;
  std::function<bool()> operation;
};

// The host lets root write to a file without write permission, so the refusal has to come from the
// platform code. Each row runs one operation twice, first refused and then allowed, which shows
// that the attribute alone made the difference.
TEST_F(PlatformFile, ReadOnlyHoldsForEveryChangeEvenForRoot) {
  const char* target = "\\NandDisk\\ro.txt";
  board_.WriteHostFile("vol/NandDisk/src.txt", "src");
  // The File is destroyed before the caller reads the last error, so its destructor must leave the
  // error as the failed Open set it.
  auto open = [target](FileAccess access, FileOpen how) {
    File file;
    return file.Open(std::string_view(target), access, how) && file.Close();
  };
  const ReadOnlyCase cases[] = {
      {"write open", [&] { return open(FileAccess::Write, FileOpen::OpenExisting); }},
      {"read-write open", [&] { return open(FileAccess::ReadWrite, FileOpen::OpenAlways); }},
      {"truncate", [&] { return open(FileAccess::Write, FileOpen::TruncateExisting); }},
      {"create always", [&] { return open(FileAccess::Write, FileOpen::CreateAlways); }},
      {"replace", [&] { return open(FileAccess::Write, FileOpen::Replace); }},
      {"copy over", [&] { return platform::CopyFile("\\NandDisk\\src.txt", target, false); }},
      {"delete", [&] { return platform::DeleteFile(target); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The allowed operation of the row before may have emptied, replaced or deleted the file.
    board_.WriteHostFile("vol/NandDisk/ro.txt", "old");
    ASSERT_TRUE(platform::SetFileAttributes(target, platform::kAttributeReadOnly));
    // Only read-only was set, yet the archive attribute is reported too. Setting kAttributeArchive
    // alone, further down, is what takes read-only away.
    EXPECT_EQ(platform::GetFileAttributes(target), platform::kAttributeArchive | platform::kAttributeReadOnly);
    EXPECT_FALSE(c.operation());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
    EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/ro.txt"), "old");
    ASSERT_TRUE(platform::SetFileAttributes(target, platform::kAttributeArchive));
    EXPECT_EQ(platform::GetFileAttributes(target), platform::kAttributeArchive);
    EXPECT_TRUE(c.operation());
  }
  board_.WriteHostFile("vol/NandDisk/ro.txt", "old");
  ASSERT_TRUE(platform::SetFileAttributes(target, platform::kAttributeReadOnly));
  File reader;
  EXPECT_TRUE(reader.Open(std::string_view(target), FileAccess::Read, FileOpen::OpenAlways));
}

TEST_F(PlatformFile, SetEndChecksReadOnlySetWhileOpen) {
  board_.WriteHostFile("vol/NandDisk/f.txt", "abcdef");
  File file;
  ASSERT_TRUE(file.Open(u"\\NandDisk\\f.txt", FileAccess::Write, FileOpen::OpenExisting));
  ASSERT_TRUE(platform::SetFileAttributes(u"\\NandDisk\\f.txt", platform::kAttributeReadOnly));
  ASSERT_TRUE(file.Seek(2, platform::SeekFrom::Begin));
  // The file was opened for writing before the attribute was set, so SetEnd has to look at it at
  // the time of the call. The refusal does not count as a failed write: Close still succeeds, and
  // the 6 bytes are kept.
  EXPECT_FALSE(file.SetEnd());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(board_.ReadHostFile("vol/NandDisk/f.txt"), "abcdef");
}

TEST_F(PlatformFile, CopyCarriesReadOnlyAndRefusesAnExistingTarget) {
  board_.WriteHostFile("vol/NandDisk/cfg.dat", "config");
  ASSERT_TRUE(platform::SetFileAttributes("\\NandDisk\\cfg.dat", platform::kAttributeReadOnly));
  ASSERT_TRUE(platform::CopyFile("\\NandDisk\\cfg.dat", "\\RamDisk\\cfg.dat", true));
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/cfg.dat"), "config");
  EXPECT_EQ(platform::GetFileAttributes("\\RamDisk\\cfg.dat"),
            platform::kAttributeArchive | platform::kAttributeReadOnly);
  platform::FileTimes from, to;
  ASSERT_TRUE(platform::GetFileTime(u"\\NandDisk\\cfg.dat", &from));
  ASSERT_TRUE(platform::GetFileTime(u"\\RamDisk\\cfg.dat", &to));
  EXPECT_EQ(from.write, to.write);

  board_.WriteHostFile("vol/RamDisk/other.dat", "other");
  // The last argument true forbids overwriting, and CFG.DAT is the same file as cfg.dat. The
  // target is read-only as well, but the error for its existence wins.
  EXPECT_FALSE(platform::CopyFile("\\RamDisk\\other.dat", "\\RamDisk\\CFG.DAT", true));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileExists);
  EXPECT_FALSE(platform::CopyFile("\\RamDisk\\missing.dat", "\\RamDisk\\x.dat", false));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  // Clears read-only, which the copy brought with it; the overwrite below would be refused
  // otherwise.
  ASSERT_TRUE(platform::SetFileAttributes("\\RamDisk\\cfg.dat", 0));
  ASSERT_TRUE(platform::CopyFile("\\RamDisk\\other.dat", "\\RamDisk\\CFG.DAT", false));
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/cfg.dat"), "other");  // the stored name stays
  EXPECT_FALSE(std::filesystem::exists(board_.Host("vol/RamDisk/CFG.DAT")));
}

TEST_F(PlatformFile, FoldersCreateRemoveAndRefuse) {
  EXPECT_TRUE(platform::CreateDirectory("\\NandDisk\\Events"));
  EXPECT_EQ(platform::GetFileAttributes("\\NandDisk\\events"), platform::kAttributeDirectory);
  EXPECT_FALSE(platform::CreateDirectory("\\NandDisk\\EVENTS"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
  // A missing parent gives kErrorPathNotFound, while a missing last part, as in the final removal
  // below, gives kErrorFileNotFound.
  EXPECT_FALSE(platform::CreateDirectory("\\NandDisk\\none\\deeper"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  ASSERT_TRUE(Write("\\NandDisk\\events\\1.bin", "1"));
  EXPECT_FALSE(platform::RemoveDirectory("\\NandDisk\\Events"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDirNotEmpty);
  EXPECT_FALSE(platform::DeleteFile("\\NandDisk\\Events"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  ASSERT_TRUE(platform::DeleteFile("\\NandDisk\\events\\1.bin"));
  // A leftover temporary is invisible, so it does not keep the folder from going.
  board_.WriteHostFile("vol/NandDisk/Events/.~rz~1.1", "t");
  EXPECT_TRUE(platform::RemoveDirectory("\\NandDisk\\Events"));
  EXPECT_FALSE(std::filesystem::exists(board_.Host("vol/NandDisk/Events")));
  EXPECT_FALSE(platform::RemoveDirectory("\\NandDisk\\Events"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST_F(PlatformFile, WindowsIsReadOnlyForTheApplication) {
  board_.WriteHostFile("vol/Windows/RZ588.EXE", "image");
  std::filesystem::create_directories(board_.Host("vol/Windows/fonts"));
  auto open = [](const char* path, FileAccess access, FileOpen how) {
    File file;
    return file.Open(std::string_view(path), access, how);
  };
  // The open always row asks only for read access, but new.txt is missing and opening would create
  // it, so it is refused like a write.
  const ReadOnlyCase cases[] = {
      {"create", [&] { return open("\\Windows\\new.txt", FileAccess::Write, FileOpen::CreateAlways); }},
      {"open always", [&] { return open("\\Windows\\new.txt", FileAccess::Read, FileOpen::OpenAlways); }},
      {"write open", [&] { return open("\\Windows\\rz588.exe", FileAccess::ReadWrite, FileOpen::OpenExisting); }},
      {"replace", [&] { return open("\\Windows\\rz588.exe", FileAccess::Write, FileOpen::Replace); }},
      {"delete", [] { return platform::DeleteFile("\\Windows\\RZ588.EXE"); }},
      {"copy into", [] { return platform::CopyFile("\\Windows\\RZ588.EXE", "\\Windows\\copy.exe", false); }},
      {"attributes", [] { return platform::SetFileAttributes("\\Windows\\RZ588.EXE", 0); }},
      {"time", [] { return platform::SetFileTime(u"\\Windows\\RZ588.EXE", {1, 1, 1}); }},
      {"mkdir", [] { return platform::CreateDirectory("\\Windows\\sub"); }},
      {"rmdir", [] { return platform::RemoveDirectory("\\Windows\\fonts"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.operation());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }
  // The refused calls must leave nothing half done. Reading and copying out of the folder still
  // work.
  EXPECT_EQ(board_.ReadHostFile("vol/Windows/RZ588.EXE"), "image");
  EXPECT_FALSE(std::filesystem::exists(board_.Host("vol/Windows/new.txt")));
  EXPECT_TRUE(std::filesystem::exists(board_.Host("vol/Windows/fonts")));
  EXPECT_EQ(Read("\\Windows\\rz588.exe"), "image");
  EXPECT_TRUE(platform::CopyFile("\\Windows\\RZ588.EXE", "\\RamDisk\\copy.exe", false));
}

// 100 ns units from 1601 to 1970.
constexpr u64 kFileTimeOf1970 = 116444736000000000ULL;

TEST_F(PlatformFile, FileTimesAreBoardTimes) {
  platform::SystemTime later{2031, 5, 0, 17, 9, 30, 0, 0};
  ASSERT_TRUE(platform::SetLocalTime(later));
  ASSERT_TRUE(Write("\\NandDisk\\t.txt", "x"));
  platform::FileTimes times;
  ASSERT_TRUE(platform::GetFileTime(u"\\NandDisk\\T.TXT", &times));
  EXPECT_EQ(times.creation, times.write);
  EXPECT_EQ(times.access, times.write);
  // 10000 units of 100 ns make one millisecond. The clock runs on between SetLocalTime and the
  // write, so up to a minute of difference is accepted.
  i64 writtenMs = i64((times.write - kFileTimeOf1970) / 10000);
  EXPECT_NEAR(double(writtenMs), double(platform::SystemTimeToMs(later)), 60'000.0);

  // The 7 extra units are 700 ns, less than a millisecond: they would be lost if the time passed
  // through a millisecond value on its way.
  const u64 set = kFileTimeOf1970 + u64(platform::SystemTimeToMs({2025, 1, 0, 2, 3, 4, 5, 600})) * 10000 + 7;
  ASSERT_TRUE(platform::SetFileTime(u"\\NandDisk\\t.txt", {0, 0, set}));
  ASSERT_TRUE(platform::GetFileTime(u"\\NandDisk\\t.txt", &times));
  EXPECT_EQ(times.write, set);
  EXPECT_FALSE(platform::GetFileTime(u"\\NandDisk\\none.txt", &times));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST_F(PlatformFile, DiskSpaceComesFromTheBoard) {
  u64 free = 0, total = 0, totalFree = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpace(u"\\RamDisk\\", &free, &total, &totalFree));
  EXPECT_EQ(total, 33554432u);
  EXPECT_EQ(free, total);
  ASSERT_TRUE(platform::GetDiskFreeSpace(u"\\NandDisk", &free, &total, &totalFree));
  EXPECT_EQ(total, 268435456u);

  // The new size must show in the next query, so it cannot be a value fixed when the board was set
  // up.
  board_.WriteHostFile("board.conf", "ramdisk_bytes = 1048576\n");
  ASSERT_TRUE(Write("\\RamDisk\\a.bin", std::string(1000, 'a')));
  ASSERT_TRUE(platform::CreateDirectory("\\RamDisk\\sub"));
  ASSERT_TRUE(Write("\\RamDisk\\sub\\b.bin", std::string(24, 'b')));
  ASSERT_TRUE(platform::GetDiskFreeSpace(u"\\RamDisk\\sub", &free, &total, &totalFree));
  EXPECT_EQ(total, 1048576u);
  // 1000 bytes in the volume's root and 24 in the subfolder are taken off: used space is the sum
  // of the file sizes over the whole volume, though the query named a folder inside it.
  EXPECT_EQ(free, 1048576u - 1024u);
  EXPECT_EQ(totalFree, free);

  // The board's size does not limit writes; the free space reads 0 then.
  ASSERT_TRUE(Write("\\RamDisk\\c.bin", std::string(1048576, 'c')));
  // 1,049,600 bytes are now used, 1,024 more than the total. A plain unsigned subtraction would
  // wrap to a huge number instead of 0. Outputs that are not wanted may be null.
  ASSERT_TRUE(platform::GetDiskFreeSpace(u"\\RamDisk", &free, nullptr, nullptr));
  EXPECT_EQ(free, 0u);
  EXPECT_FALSE(platform::GetDiskFreeSpace(u"\\RamDisk\\gone\\", &free, &total, &totalFree));
}

// Uses TEST instead of the fixture, so this test sets up no TestBoard and a board path has nothing
// to resolve against.
TEST(PlatformFileWithoutBoard, FailsEveryOperation) {
  File file;
  EXPECT_FALSE(file.Open(u"\\RamDisk\\x", FileAccess::Write, FileOpen::CreateAlways));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  EXPECT_EQ(platform::GetFileAttributes("\\RamDisk"), platform::kInvalidAttributes);
}

}  // namespace
