/*
 * Checks how CChecksumFile stores, verifies and replaces files, by comparing its results with the
 * bytes found in the test board's host folder. Written data gathers in a 65536-byte buffer and
 * goes to a temporary file; Close adds a four-byte trailer unless the file is raw, then commits it
 * under the real name. Opening for reading verifies that trailer, and a damaged file looks the
 * same as a missing one. Tests that count disk operations must arm the operation log before they
 * write. The failure fixture takes the order of operations from a clean run and then makes chosen
 * ones fail by number.
 */
#include "core/ChecksumFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Volumes.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestBoard.h"

namespace {

// The helpers go to the host folder directly, past CChecksumFile, so a mistake in the class cannot
// hide itself when the results are read back.
class CoreChecksumFile : public ::testing::Test {
 protected:
  // Every mutating file operation is logged from here on.
  void LogOperations() { ASSERT_TRUE(board_.Faults().Arm("", true, LogPath())); }
  // A spec such as "fail:4" makes the fourth operation after this call fail, so arm it right
  // before the run it is meant for. An empty spec logs and fails nothing.
  void ArmFault(const std::string& spec) { ASSERT_TRUE(board_.Faults().Arm(spec, true, LogPath())); }
  std::filesystem::path LogPath() const { return board_.Host("log/fileops.log"); }

  // The kinds of the operations logged so far ("create", "write", "commit", ...).
  std::vector<std::string> Operations() const {
    // A log line holds a number, the kind and further text. Reading the rest of the line puts the
    // stream at the next number; without that the fields would shift. A log that does not exist
    // yields an empty list.
    std::vector<std::string> kinds;
    std::ifstream in(LogPath());
    std::string number, kind, rest;
    while (in >> number >> kind && std::getline(in, rest)) kinds.push_back(kind);
    return kinds;
  }
  // Reads the log afresh at each call, so a test can count while a file is still open.
  size_t Count(const std::string& kind) const {
    size_t n = 0;
    for (const auto& k : Operations()) n += k == kind;
    return n;
  }

  std::string Nand(const std::string& name) const { return board_.ReadHostFile("vol/NandDisk/" + name); }
  void WriteNand(const std::string& name, const std::string& bytes) { board_.WriteHostFile("vol/NandDisk/" + name, bytes); }

  // The names come in no particular order, so callers may only test for membership.
  std::vector<std::string> HostNames(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(board_.Host(folder)))
      names.push_back(entry.path().filename().string());
    return names;
  }
  bool HasTemporary(const std::string& folder) const {
    for (const auto& name : HostNames(folder))
      if (platform::IsTemporaryName(name)) return true;
    return false;
  }

  TestBoard board_;
};

// The expected trailer for these bytes is 80 FF FF FF, little-endian for -128. That equals their
// sum as signed bytes: 1 - 1 - 128.
const u8 kExample[] = {0x01, 0xFF, 0x80};

TEST_F(CoreChecksumFile, WritesTheExampleAndReadsItBack) {
  CChecksumFile out(u"\\NandDisk\\Example.DAT", CChecksumFile::kModeCreate, false);
  ASSERT_TRUE(out.IsOpen());
  EXPECT_EQ(out.Write(kExample, 3), 3u);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Nand("Example.DAT"), FixtureBytes("Checksummed.DAT"));

  // Opened in another case than it was created with: names on the board's volumes ignore case.
  CChecksumFile in(u"\\NandDisk\\example.dat", CChecksumFile::kModeRead, false);
  ASSERT_TRUE(in.IsOpen());
  // GetLength includes the trailer and GetDataLength does not: 7 = 3 + 4.
  EXPECT_EQ(in.GetLength(), 7u);
  EXPECT_EQ(in.GetDataLength(), 3u);
  u8 data[8] = {};
  EXPECT_EQ(in.Read(data, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), std::string("\x01\xFF\x80", 3));
  EXPECT_TRUE(in.Close());
  EXPECT_FALSE(HasTemporary("vol/NandDisk"));
}

TEST_F(CoreChecksumFile, AnyChangedByteMakesTheFileMissing) {
  const std::string good = FixtureBytes("Checksummed.DAT");
  ASSERT_EQ(good.size(), 7u);
  for (size_t at = 0; at < good.size(); ++at) {
    std::string bad = good;
    // Flipping the lowest bit moves a data byte by one and so the sum as well; in the last four
    // positions it alters the stored sum instead. Either way the two no longer match.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    WriteNand("Example.DAT", bad);
    CChecksumFile in(u"\\NandDisk\\Example.DAT", CChecksumFile::kModeRead, false);
    EXPECT_FALSE(in.IsOpen()) << "byte " << at;
    EXPECT_EQ(in.GetLength(), 0u);
    u8 byte;
    EXPECT_EQ(in.Read(&byte, 1), 0u);
  }
  // The counterpart to the loop above: the unchanged bytes open in both modes, so the refusals
  // were due to the flipped bit.
  for (u32 mode : {CChecksumFile::kModeRead, CChecksumFile::kModeReadWrite}) {
    WriteNand("Example.DAT", good);
    EXPECT_TRUE(CChecksumFile(u"\\NandDisk\\Example.DAT", mode, false).IsOpen()) << mode;
  }
}

TEST_F(CoreChecksumFile, RawFileHasNoTrailer) {
  CChecksumFile out(u"\\NandDisk\\Raw.bin", CChecksumFile::kModeCreate, true);
  EXPECT_EQ(out.Write(kExample, 3), 3u);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Nand("Raw.bin"), std::string("\x01\xFF\x80", 3));
  CChecksumFile raw(u"\\NandDisk\\Raw.bin", CChecksumFile::kModeRead, true);
  EXPECT_TRUE(raw.IsOpen());
  EXPECT_EQ(raw.GetDataLength(), 3u);
  // The same three bytes cannot even hold a trailer, so a checked open refuses what the raw open
  // accepts.
  EXPECT_FALSE(CChecksumFile(u"\\NandDisk\\Raw.bin", CChecksumFile::kModeRead, false).IsOpen());
}

TEST_F(CoreChecksumFile, ShortEmptyMissingAndUnnamedFilesReadAsMissing) {
  // Lengths 0 to 3 are too short for a trailer.
  for (size_t length = 0; length < 4; ++length) {
    WriteNand("Short.DAT", std::string(length, '\0'));
    EXPECT_FALSE(CChecksumFile(u"\\NandDisk\\Short.DAT", CChecksumFile::kModeRead, false).IsOpen()) << length;
  }
  // Four zero bytes are a complete file: no data and a stored sum of 0. It opens, with a data
  // length of 0.
  WriteNand("Empty.DAT", std::string(4, '\0'));
  CChecksumFile empty(u"\\NandDisk\\Empty.DAT", CChecksumFile::kModeRead, false);
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_EQ(empty.GetDataLength(), 0u);

  EXPECT_FALSE(CChecksumFile(u"\\NandDisk\\Absent.DAT", CChecksumFile::kModeRead, false).IsOpen());
  EXPECT_FALSE(CChecksumFile(u"", CChecksumFile::kModeCreate, false).IsOpen());
  // An unknown mode leaves the object closed, and from then on its calls return 0 or false, Close
  // included.
  CChecksumFile badMode(u"\\NandDisk\\Empty.DAT", 1, false);
  EXPECT_FALSE(badMode.IsOpen());
  EXPECT_EQ(badMode.Write("x", 1), 0u);
  EXPECT_FALSE(badMode.Flush());
  EXPECT_FALSE(badMode.Close());
}

TEST_F(CoreChecksumFile, SeekWithAnUnknownOriginStays) {
  WriteNand("Example.DAT", FixtureBytes("Checksummed.DAT"));
  CChecksumFile in(u"\\NandDisk\\Example.DAT", CChecksumFile::kModeRead, false);
  ASSERT_TRUE(in.IsOpen());
  EXPECT_EQ(in.Seek(2, 0), 2u);
  // An unknown origin returns 0, which a valid seek to the start returns too. Only GetPosition
  // shows that the position stayed at 2.
  EXPECT_EQ(in.Seek(3, 3), 0u);
  EXPECT_EQ(in.GetPosition(), 2u);
  // The end includes the trailer: 7 - 1 = 6. The next seek is relative to that, 6 - 2 = 4.
  EXPECT_EQ(in.Seek(-1, 2), 6u);
  EXPECT_EQ(in.Seek(-2, 1), 4u);
}

// Bytes still in the buffer go before a seek, so a patched header lands where it is meant to.
TEST_F(CoreChecksumFile, SeekWhileCreatingWritesTheBufferFirst) {
  // Raw, so that the stored bytes can be compared without a trailer behind them.
  CChecksumFile out(u"\\NandDisk\\Patched.bin", CChecksumFile::kModeCreate, true);
  EXPECT_EQ(out.Write("abc", 3), 3u);
  EXPECT_EQ(out.Seek(0, 0), 0u);
  EXPECT_EQ(out.Write("X", 1), 1u);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Nand("Patched.bin"), "Xbc");
}

TEST_F(CoreChecksumFile, ReadWriteModeChangesInPlaceWithoutNewTrailer) {
  WriteNand("Example.DAT", FixtureBytes("Checksummed.DAT"));
  CChecksumFile file(u"\\NandDisk\\Example.DAT", CChecksumFile::kModeReadWrite, false);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write("\x02", 1), 1u);
  EXPECT_TRUE(file.Close());
  // Only the first byte differs. The trailer still says -128 while the data now adds up to 2 - 1 -
  // 128 = -127, so whoever patches a file in this mode has to keep the sum right.
  EXPECT_EQ(Nand("Example.DAT"), std::string("\x02\xFF\x80\x80\xFF\xFF\xFF", 7));
}

TEST_F(CoreChecksumFile, FullBufferIsWrittenByTheNextWrite) {
  LogOperations();
  std::vector<u8> block(65536, 0x11);
  CChecksumFile out(u"\\NandDisk\\Buffer.DAT", CChecksumFile::kModeCreate, false);
  EXPECT_EQ(out.Write(block.data(), 65536), 65536u);
  // GetLength counts what has reached the file, not what waits in the buffer. 65536 bytes fill the
  // buffer exactly and cause no write yet.
  EXPECT_EQ(out.GetLength(), 0u);
  EXPECT_EQ(Count("write"), 0u);
  // This byte finds no room, so the full buffer is written first and the byte stays behind in it:
  // length 65536 after one write.
  EXPECT_EQ(out.Write("\x22", 1), 1u);
  EXPECT_EQ(out.GetLength(), 65536u);
  EXPECT_EQ(Count("write"), 1u);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(Nand("Buffer.DAT").size(), 65536u + 1 + 4);
}

TEST_F(CoreChecksumFile, LargeWriteGoesStraightToTheFileAfterTheBuffer) {
  LogOperations();
  // One byte more than the buffer holds, so it is written directly. The four buffered bytes must
  // go first, or "head" would land behind the block.
  std::vector<u8> large(65537, 0x33);
  CChecksumFile out(u"\\NandDisk\\Large.DAT", CChecksumFile::kModeCreate, false);
  EXPECT_EQ(out.Write("head", 4), 4u);
  EXPECT_EQ(out.Write(large.data(), 65537), 65537u);
  EXPECT_EQ(out.GetLength(), 4u + 65537);
  // One write for the buffer and one for the block, counted before Close adds the trailer.
  EXPECT_EQ(Count("write"), 2u);
  EXPECT_TRUE(out.Close());
  std::string stored = Nand("Large.DAT");
  ASSERT_EQ(stored.size(), 4u + 65537 + 4);
  EXPECT_EQ(stored.substr(0, 4), "head");
  EXPECT_EQ(stored.substr(4, 65537), std::string(65537, '\x33'));
}

TEST_F(CoreChecksumFile, ManySmallRecordsReachTheDiskInLargeWrites) {
  LogOperations();
  std::string record(75, 'r');
  CChecksumFile out(u"\\RamDisk\\Cards.DAT", CChecksumFile::kModeCreate, false);
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(out.Write(record.data(), 75), 75u);
  EXPECT_TRUE(out.Close());
  const size_t data = 100000 * 75;
  // 7,500,000 bytes fill 114 buffers and part of another, 115 writes, and the trailer makes at
  // most 116 for 100,000 records.
  EXPECT_LE(Count("write"), (data + 65535) / 65536 + 1);
  std::vector<std::string> kinds = Operations();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds.front(), "create");
  EXPECT_EQ(kinds.back(), "commit");
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/Cards.DAT").size(), data + 4);
  EXPECT_TRUE(CChecksumFile(u"\\RamDisk\\Cards.DAT", CChecksumFile::kModeRead, false).IsOpen());
}

// A replacement of 150,000 bytes in 75-byte records, with the new file's operations in
// order: create, three buffer flushes, the trailer, the commit.
class CoreChecksumFileFailure : public CoreChecksumFile {
 protected:
  static constexpr int kRecords = 2000;
  // Plain bytes without a valid trailer are enough, because the old file is only compared and
  // never opened through CChecksumFile.
  const std::string kOld = std::string(1000, 'o');

  void SetUp() override { WriteNand("Table.DAT", kOld); }

  // Writes the new file; the result of Close, and whether every Write after the first
  // refused one also returned 0.
  bool WriteNew(bool* zeroAfterError) {
    std::string record(75, 'n');
    CChecksumFile out(u"\\NandDisk\\Table.DAT", CChecksumFile::kModeCreate, false);
    if (!out.IsOpen()) return false;
    bool refused = false;
    *zeroAfterError = true;
    for (int i = 0; i < kRecords; ++i) {
      u32 written = out.Write(record.data(), 75);
      if (refused && written != 0) *zeroAfterError = false;
      refused = refused || written == 0;
    }
    bool closed = out.Close();
    // When no Write was refused, the failure can only have come from Close, so one more Write is
    // tried after it and must return 0. After a successful Close there is nothing to check.
    if (!refused) *zeroAfterError = !closed || out.Write(record.data(), 75) == 0;
    return closed;
  }
};

TEST_F(CoreChecksumFileFailure, AFailureAnywhereKeepsThePreviousFile) {
  LogOperations();
  bool zero = false;
  ASSERT_TRUE(WriteNew(&zero));
  std::vector<std::string> kinds = Operations();
  // The clean run fixes the numbering that the fault points below rely on. A change to the buffer
  // size or the record count would shift it.
  ASSERT_EQ(kinds, (std::vector<std::string>{"create", "write", "write", "write", "write", "commit"}));
  const std::string newBytes = Nand("Table.DAT");

  struct Point {
    const char* name;
    int operation;  // 1-based in the log above
  };
  for (Point point : {Point{"create", 1}, Point{"first flush", 2}, Point{"last flush", 4}, Point{"trailer", 5},
                      Point{"commit (fsync and rename)", 6}}) {
    SCOPED_TRACE(point.name);
    // Put back for each point, since the clean run has replaced the file. It goes through the host
    // folder before arming, so it does not use up an operation number.
    WriteNand("Table.DAT", kOld);
    ArmFault("fail:" + std::to_string(point.operation));
    EXPECT_FALSE(WriteNew(&zero));
    EXPECT_TRUE(zero);
    EXPECT_EQ(Nand("Table.DAT"), kOld);
    EXPECT_FALSE(HasTemporary("vol/NandDisk"));
    // The board's own listing must agree with the host folder: the old file and nothing else.
    platform::FileSearch search;
    platform::FindData found;
    ASSERT_TRUE(search.First(u"\\NandDisk\\*.*", &found));
    EXPECT_EQ(found.name, u"Table.DAT");
    EXPECT_FALSE(search.Next(&found));
  }
  // With the fault cleared the same write succeeds and gives the same bytes as the first run, so
  // the failed attempts left nothing in the way.
  ArmFault("");
  EXPECT_TRUE(WriteNew(&zero));
  EXPECT_EQ(Nand("Table.DAT"), newBytes);
}

TEST_F(CoreChecksumFileFailure, DestroyedWithoutCloseKeepsThePreviousFile) {
  {
    CChecksumFile out(u"\\NandDisk\\Table.DAT", CChecksumFile::kModeCreate, false);
    // Larger than the buffer, so data has already reached the temporary file when the destructor
    // runs and has to discard it.
    std::vector<u8> big(70000, 'n');
    EXPECT_EQ(out.Write(big.data(), static_cast<u32>(big.size())), big.size());
  }
  EXPECT_EQ(Nand("Table.DAT"), kOld);
  EXPECT_FALSE(HasTemporary("vol/NandDisk"));
  EXPECT_TRUE(board_.HasDebugLine("without Close"));
}

TEST_F(CoreChecksumFileFailure, ReadOnlyTargetIsNeitherReplacedNorDeleted) {
  // Set through the platform layer, whose attribute has to stop both the replacement and the later
  // DeleteFile.
  ASSERT_TRUE(platform::SetFileAttributes(u"\\NandDisk\\Table.DAT", platform::kAttributeReadOnly));
  bool zero = false;
  EXPECT_FALSE(WriteNew(&zero));
  EXPECT_EQ(Nand("Table.DAT"), kOld);
  EXPECT_FALSE(HasTemporary("vol/NandDisk"));
  EXPECT_FALSE(platform::DeleteFile(u"\\NandDisk\\Table.DAT"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(Nand("Table.DAT"), kOld);
}

}  // namespace
