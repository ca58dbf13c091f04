// The program's flash access against the simulated board's HAL, SPI flash and NAND disk.
#include "core/FlashAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "platform/Board.h"
#include "platform/Driver.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

// CFlashAccess's own refusals give this value. Errors of the board come through as
// platform::kError codes, so the expected value also tells which of the two said no.
constexpr u32 kFailed = CFlashAccess::kFailed;
// The path under the test board's host folder. The program sees the same file as
// \NandDisk\App\Bloc.BIN, so both spellings have to change together.
constexpr char kBloc[] = "vol/NandDisk/App/Bloc.BIN";

// A test calls CFlashAccess as the program does and then looks at the outcome from outside, in the
// host files behind the simulated flash and disk. googletest builds a new fixture per test, so
// blocks written by one test are not seen by the next.
class FlashAccess : public ::testing::Test {
 protected:
  // Registration is repeated per test because some tests below take a handler or a device away.
  void SetUp() override { board::RegisterBoardModels(); }

  std::string Host(const std::string& relative) const { return testBoard_.ReadHostFile(relative); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(testBoard_.Host(relative)); }
  // A failed query, as for a missing file, counts as not read-only. The invalid value is ruled out
  // first so that its bits are not taken for attributes.
  bool ReadOnly(const char* boardPath) const {
    u32 attributes = platform::GetFileAttributes(std::string_view(boardPath));
    return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeReadOnly);
  }
  // Writes through the host path, then sets the attribute through the board path. A failed
  // assertion here leaves this helper only; the calling test goes on.
  void PutReadOnlyBloc(const std::string& bytes) {
    testBoard_.WriteHostFile(kBloc, bytes);
    ASSERT_TRUE(platform::SetFileAttributes(std::string_view("\\NandDisk\\App\\Bloc.BIN"), platform::kAttributeReadOnly));
  }

  TestBoard testBoard_;
};

struct OsHeaderCase {
  const char* name;
  std::string header;  // the first bytes of CEIM.bin; empty: no file
  // kFailed or 0, the return value of GetOsImageSize.
  u32 result;
  // What the output variable holds afterwards; 0xDEADBEEF means the call left it alone.
  u32 length;
};

// The parameter interface sits in a subclass because the plain TEST_F cases use FlashAccess
// without a parameter.
class FlashAccessOsImageSize : public FlashAccess, public ::testing::WithParamInterface<OsHeaderCase> {};

TEST_P(FlashAccessOsImageSize, FromTheHeaderOnlyForAKnownTag) {
  const OsHeaderCase& c = GetParam();
  if (!c.header.empty()) testBoard_.WriteHostFile("flash/CEIM.bin", c.header);
  // A start value that no successful row expects, so a failing call that still writes its output
  // is noticed.
  u32 length = 0xDEADBEEF;
  EXPECT_EQ(CFlashAccess::GetOsImageSize(&length), c.result);
  EXPECT_EQ(length, c.length);
}

// The headers hold zero bytes, hence the explicit length of 12. The size is the little-endian
// value at bytes 8 to 11 plus 512: Mast has 00 00 10 00, so 0x00100000 + 0x200 = 0x00100200.
// LargestLength has 0xFFFFFDFF, which just fits as 0xFFFFFFFF; one more, 0xFFFFFE00, would wrap to
// 0 in 32 bits and has to fail instead.
INSTANTIATE_TEST_SUITE_P(
    , FlashAccessOsImageSize,
    ::testing::Values(OsHeaderCase{"Mast", std::string("MAST\0\0\0\0\0\0\x10\0", 12), 0, 0x00100200},
                      OsHeaderCase{"Kdac", std::string("KDAC\0\0\0\0\0\0\0\0", 12), 0, 512},
                      OsHeaderCase{"OtherTag", std::string("MASX\0\0\0\0\0\0\x10\0", 12), kFailed, 0xDEADBEEF},
                      OsHeaderCase{"Reversed", std::string("TSAM\0\0\0\0\0\0\x10\0", 12), kFailed, 0xDEADBEEF},
                      OsHeaderCase{"Erased", "", kFailed, 0xDEADBEEF},
                      OsHeaderCase{"LargestLength", std::string("MAST\0\0\0\0\xFF\xFD\xFF\xFF", 12), 0, 0xFFFFFFFF},
                      OsHeaderCase{"LengthPast32Bits", std::string("MAST\0\0\0\0\x00\xFE\xFF\xFF", 12), kFailed,
                                   0xDEADBEEF}),
    [](const auto& info) { return std::string(info.param.name); });

using WriteFunction = u32 (*)(const void*, u32);

// One row per write function, so that the same test body can run over functions that differ in
// target file and in where the length comes from.
struct BlockWriteCase {
  const char* name;
  // The rows store plain function addresses, which works because the write functions are static
  // members.
  WriteFunction write;
  const char* file;
  // True if the block's own header decides how much is written; false if the whole buffer goes to
  // the flash.
  bool headered;
};

class FlashAccessBlockWrites : public FlashAccess, public ::testing::WithParamInterface<BlockWriteCase> {};

TEST_P(FlashAccessBlockWrites, LandInTheirTagsFile) {
  const BlockWriteCase& c = GetParam();
  // The headered block names 100 bytes after its 512-byte header but is 700 long, so 612 bytes
  // must land and the last 88 must not. The unheadered size of 1024 also suits WriteSignature,
  // which refuses a block of 1000 bytes.
  std::string data = c.headered ? MakeHeaderedBlock(100, 700, 'b') : std::string(1024, 'b');
  ASSERT_EQ(c.write(data.data(), u32(data.size())), 0u);
  EXPECT_EQ(Host(c.file), c.headered ? data.substr(0, 612) : data);
  // The board starts without these files, so one that exists besides the expected file means the
  // block went out under a wrong tag.
  for (const char* other : {"flash/PCBD.bin", "flash/BOOT.bin", "flash/CEIM.bin", "flash/IPSC.bin", "flash/UBOO.bin",
                            "flash/LXIM.bin", "flash/LPPA.bin"})
    if (std::string(other) != c.file) {
      EXPECT_FALSE(Exists(other)) << other;
    }
}

// A suite of its own, so that the header checks run with the headered rows. googletest does not
// carry the base suite's tests over to it.
class FlashAccessHeaderedWrites : public FlashAccessBlockWrites {};

TEST_P(FlashAccessHeaderedWrites, AHeaderLengthAboveTheSizeWritesNothing) {
  const BlockWriteCase& c = GetParam();
  testBoard_.WriteHostFile(c.file, "old block");
  // The header names 100 bytes, which with the 512 of the header makes 612, one more than the
  // buffer has.
  std::string data = MakeHeaderedBlock(100, 611, 'b');
  EXPECT_EQ(c.write(data.data(), u32(data.size())), kFailed);
  // The length field takes bytes 8 to 11, so 11 bytes end just before it is complete.
  EXPECT_EQ(c.write(data.data(), 11), kFailed);
  EXPECT_EQ(c.write(nullptr, 0), kFailed);
  // The old content proves that the length is checked before the stored block is touched.
  EXPECT_EQ(Host(c.file), "old block");
}

// For these functions the caller's size is the length written.
const BlockWriteCase kUnheaderedWrites[] = {
    {"Signature", &CFlashAccess::WriteSignature, "flash/PCBD.bin", false},
    {"IpBloc", &CFlashAccess::WriteIpBloc, "flash/IPSC.bin", false},
    {"IpProduct", &CFlashAccess::WriteIpProduct, "flash/RPPI.bin", false},
};

// A headered function added here is picked up by both suites, since AllWrites copies this table
// too.
const BlockWriteCase kHeaderedWrites[] = {
    {"EBoot", &CFlashAccess::WriteEBoot, "flash/BOOT.bin", true},
    {"OsImage", &CFlashAccess::WriteOsImage, "flash/CEIM.bin", true},
    {"UBoot", &CFlashAccess::WriteUBoot, "flash/UBOO.bin", true},
    {"LinuxImage", &CFlashAccess::WriteLinuxImage, "flash/LXIM.bin", true},
    {"AppArea", &CFlashAccess::WriteAppArea, "flash/LPPA.bin", true},
};

// googletest puts this into the test's name, so row names must be unique and made of letters,
// digits or underscores.
std::string WriteName(const ::testing::TestParamInfo<BlockWriteCase>& info) { return info.param.name; }

// Joins the two tables, three rows and five, so the landing test runs eight times.
std::vector<BlockWriteCase> AllWrites() {
  std::vector<BlockWriteCase> all(std::begin(kUnheaderedWrites), std::end(kUnheaderedWrites));
  all.insert(all.end(), std::begin(kHeaderedWrites), std::end(kHeaderedWrites));
  return all;
}

INSTANTIATE_TEST_SUITE_P(, FlashAccessBlockWrites, ::testing::ValuesIn(AllWrites()), WriteName);
INSTANTIATE_TEST_SUITE_P(, FlashAccessHeaderedWrites, ::testing::ValuesIn(kHeaderedWrites), WriteName);

TEST_F(FlashAccess, ABlockTheBoardRefusesGivesItsError) {
  // The header agrees with the size (0x40001 + 0x200 = 0x40201), so the block passes the program's
  // own check and the refusal comes from the board. WrittenBlocksReadBack shows that one byte less
  // is accepted.
  std::string tooLong = MakeHeaderedBlock(0x40001, 0x40201, 'b');
  EXPECT_EQ(CFlashAccess::WriteEBoot(tooLong.data(), u32(tooLong.size())), platform::kErrorInvalidParameter);
  // The buffer is long enough; it is the stated size of 1000 instead of 1024 that is refused.
  EXPECT_EQ(CFlashAccess::WriteSignature(tooLong.data(), 1000), platform::kErrorInvalidParameter);
  EXPECT_FALSE(Exists("flash/BOOT.bin"));
  EXPECT_FALSE(Exists("flash/PCBD.bin"));
}

// Each block type is written and read back through its own pair of functions, at sizes that reach
// the limits where the type has one.
TEST_F(FlashAccess, WrittenBlocksReadBack) {
  board::SignatureImage signature = MakeSignature(SignatureVariant::Valid);
  ASSERT_EQ(CFlashAccess::WriteSignature(signature.data(), u32(signature.size())), 0u);
  std::vector<u8> block(1024);
  ASSERT_EQ(CFlashAccess::ReadSignature(block.data(), u32(block.size())), 0u);
  // This form of std::equal takes its length from the first range, so it compares 1024 bytes and
  // relies on the signature image having at least that many.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), signature.begin()));

  std::string ip(5000, 'i');
  ASSERT_EQ(CFlashAccess::WriteIpBloc(ip.data(), u32(ip.size())), 0u);
  std::string ipRead(131072, '\0');
  ASSERT_EQ(CFlashAccess::ReadIpBloc(ipRead.data(), u32(ipRead.size())), 0u);
  // The block is shorter than the area read: after the 5000 written bytes the remaining 126072
  // read as 0xFF, like erased flash.
  EXPECT_EQ(ipRead, ip + std::string(131072 - 5000, '\xFF'));

  std::string product(65536, 'p');
  ASSERT_EQ(CFlashAccess::WriteIpProduct(product.data(), u32(product.size())), 0u);
  std::string productRead(65536, '\0');
  ASSERT_EQ(CFlashAccess::ReadIpProduct(productRead.data(), u32(productRead.size())), 0u);
  EXPECT_EQ(productRead, product);

  // 0x40000 bytes plus the 0x200 of the header is the largest boot loader the board takes.
  std::string eboot = MakeHeaderedBlock(0x40000, 0x40200, 'e');
  ASSERT_EQ(CFlashAccess::WriteEBoot(eboot.data(), u32(eboot.size())), 0u);
  std::string ebootRead(0x40200, '\0');
  ASSERT_EQ(CFlashAccess::ReadEBoot(ebootRead.data(), u32(ebootRead.size())), 0u);
  EXPECT_EQ(ebootRead, eboot);

  // GetOsImageSize accepts known tags only, so the first four bytes are replaced. The length field
  // behind them stays as built: 88 + 512 = 600, the size asked for below.
  std::string image = "MAST" + MakeHeaderedBlock(88, 600, 'o').substr(4);
  ASSERT_EQ(CFlashAccess::WriteOsImage(image.data(), u32(image.size())), 0u);
  u32 length = 0;
  ASSERT_EQ(CFlashAccess::GetOsImageSize(&length), 0u);
  ASSERT_EQ(length, 600u);
  std::string imageRead(length, '\0');
  ASSERT_EQ(CFlashAccess::ReadOsImage(imageRead.data(), length), 0u);
  EXPECT_EQ(imageRead, image);

  // The area fills 0x200000 bytes, header included, yet only its first 512 are read back.
  std::string area = MakeHeaderedBlock(0x1FFE00, 0x200000, '\xFF');
  ASSERT_EQ(CFlashAccess::WriteAppArea(area.data(), u32(area.size())), 0u);
  std::string header(512, '\0');
  ASSERT_EQ(CFlashAccess::ReadAppAreaHeader(header.data(), u32(header.size())), 0u);
  EXPECT_EQ(header, area.substr(0, 512));
}

TEST_F(FlashAccess, ReadsIntoAShortBufferAreRefused) {
  // One byte less than a signature block. Nothing is stored in the flash here, and the short
  // buffer is still the error reported.
  std::vector<u8> buffer(1023);
  EXPECT_EQ(CFlashAccess::ReadSignature(buffer.data(), u32(buffer.size())), platform::kErrorInsufficientBuffer);
  // The stated size counts, not the real one: the buffer has 1023 bytes, but 511 is one short of
  // the header.
  EXPECT_EQ(CFlashAccess::ReadAppAreaHeader(buffer.data(), 511), platform::kErrorInsufficientBuffer);
}

TEST_F(FlashAccess, AFailedFlashWriteGivesTheBoardsErrorAndKeepsTheOldBlock) {
  testBoard_.WriteHostFile("flash/IPSC.bin", "old");
  // Makes the first change under the flash fail, which here is the write of the block itself.
  ASSERT_TRUE(testBoard_.ArmFaults("fail:1@flash"));
  std::string ip(100, 'i');
  EXPECT_EQ(CFlashAccess::WriteIpBloc(ip.data(), u32(ip.size())), platform::kErrorDiskFull);
  EXPECT_EQ(Host("flash/IPSC.bin"), "old");
}

struct BlocReadCase {
  const char* name;
  const char* stored;  // null: no file
  // Both the size of the buffer and the number of bytes asked for.
  u32 length;
  u32 result;
};

class FlashAccessBlocRead : public FlashAccess, public ::testing::WithParamInterface<BlocReadCase> {};

TEST_P(FlashAccessBlocRead, GivesExactlyTheBytesAskedFor) {
  const BlocReadCase& c = GetParam();
  if (c.stored) testBoard_.WriteHostFile(kBloc, c.stored);
  std::string buffer(c.length, '\0');
  EXPECT_EQ(CFlashAccess::ReadBlocFile(buffer.data(), c.length), c.result);
  // The content is compared on success only. A failing row may have a null stored text, from which
  // no std::string can be made.
  if (c.result == 0) {
    EXPECT_EQ(buffer, std::string(c.stored).substr(0, c.length));
  }
}

// Asking for 11 bytes of a 10-byte file is a failure, not a short read of 10.
INSTANTIATE_TEST_SUITE_P(, FlashAccessBlocRead,
                         ::testing::Values(BlocReadCase{"Exact", "0123456789", 10, 0},
                                           BlocReadCase{"Prefix", "0123456789", 4, 0},
                                           BlocReadCase{"PastTheEnd", "0123456789", 11, kFailed},
                                           BlocReadCase{"Missing", nullptr, 4, kFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashAccess, BlocReadWithoutTheAppFolderOrABufferFails) {
  char buffer[4];
  // States the precondition: a new board has no App folder, so the read fails on the missing
  // folder and not just on the missing file.
  EXPECT_FALSE(Exists("vol/NandDisk/App"));
  EXPECT_EQ(CFlashAccess::ReadBlocFile(buffer, sizeof buffer), kFailed);
  // With the file in place and long enough, the null buffer is the one reason left to fail.
  testBoard_.WriteHostFile(kBloc, "0123");
  EXPECT_EQ(CFlashAccess::ReadBlocFile(nullptr, 4), kFailed);
}

TEST_F(FlashAccess, BlocWriteMakesTheAppFolderAndLeavesTheBlockReadOnly) {
  // The length in this file's header counts from the start of the block: 600 means 600 bytes in
  // total, not 600 plus 512 as in the headered flash blocks. The other 200 bytes are dropped.
  std::string block = MakeHeaderedBlock(600, 800, 'n');
  ASSERT_EQ(CFlashAccess::WriteBlocFile(block.data(), u32(block.size())), 0u);
  EXPECT_EQ(Host(kBloc), block.substr(0, 600));
  EXPECT_TRUE(ReadOnly("\\NandDisk\\App\\Bloc.BIN"));
}

TEST_F(FlashAccess, BlocWriteOverAReadOnlyBlockReplacesIt) {
  PutReadOnlyBloc("old block");
  // A length equal to the size is the upper limit and still accepted.
  std::string block = MakeHeaderedBlock(700, 700, 'n');
  ASSERT_EQ(CFlashAccess::WriteBlocFile(block.data(), u32(block.size())), 0u);
  EXPECT_EQ(Host(kBloc), block);
  EXPECT_TRUE(ReadOnly("\\NandDisk\\App\\Bloc.BIN"));
}

TEST_F(FlashAccess, BlocWriteWithALengthAboveItsSizeKeepsTheOldBlock) {
  PutReadOnlyBloc("old block");
  // The length is one byte above the size, the smallest excess there is.
  std::string block = MakeHeaderedBlock(701, 700, 'n');
  EXPECT_EQ(CFlashAccess::WriteBlocFile(block.data(), u32(block.size())), kFailed);
  EXPECT_EQ(CFlashAccess::WriteBlocFile(block.data(), 11), kFailed);
  EXPECT_EQ(CFlashAccess::WriteBlocFile(nullptr, 0), kFailed);
  EXPECT_EQ(Host(kBloc), "old block");
  // Had the write cleared the attribute before checking the length, the old block would now be
  // writable.
  EXPECT_TRUE(ReadOnly("\\NandDisk\\App\\Bloc.BIN"));
}

TEST_F(FlashAccess, BlocWriteWhereAppIsAFileFails) {
  // A file takes the folder's name, so the folder can neither be found nor made.
  testBoard_.WriteHostFile("vol/NandDisk/App", "not a folder");
  std::string block = MakeHeaderedBlock(20, 20, 'n');
  EXPECT_EQ(CFlashAccess::WriteBlocFile(block.data(), u32(block.size())), kFailed);
  EXPECT_EQ(Host("vol/NandDisk/App"), "not a folder");
}

// Each change of the NAND disk that the write makes fails in turn: every failure is
// reported, and the old block stays, read-only, unless only the last step (making the new
// block read-only) failed.
TEST_F(FlashAccess, BlocWriteFailingAtEachStepKeepsTheOldBlock) {
  std::string block = MakeHeaderedBlock(700, 700, 'n');
  u32 failures = 0;
  // The loop has no end condition. Once the armed step lies behind the last change that the write
  // makes, no fault hits, the write succeeds and the loop breaks.
  for (u32 step = 1;; ++step) {
    // Stops the loop if the write should keep failing whatever step is armed.
    ASSERT_LT(step, 20u);
    // Faults are disarmed first, because the preparation below changes the same disk and would be
    // hit by, or use up, the armed step.
    ASSERT_TRUE(testBoard_.ArmFaults(""));
    // The previous round may have left a read-only file, which is made writable before it is
    // replaced. The result is ignored since the first round has no file yet.
    platform::SetFileAttributes(std::string_view("\\NandDisk\\App\\Bloc.BIN"), 0);
    PutReadOnlyBloc("old block");
    ASSERT_TRUE(testBoard_.ArmFaults("fail:" + std::to_string(step) + "@NandDisk"));
    u32 result = CFlashAccess::WriteBlocFile(block.data(), u32(block.size()));
    if (result == 0) {
      EXPECT_EQ(Host(kBloc), block);
      EXPECT_TRUE(ReadOnly("\\NandDisk\\App\\Bloc.BIN"));
      break;
    }
    ++failures;
    EXPECT_EQ(result, kFailed) << "step " << step;
    if (Host(kBloc) == "old block") {
      EXPECT_TRUE(ReadOnly("\\NandDisk\\App\\Bloc.BIN")) << "step " << step;
    } else {
      // New content after a failure is allowed only when it is complete; a partly written block
      // matches neither text.
      EXPECT_EQ(Host(kBloc), block) << "step " << step;
    }
  }
  EXPECT_GE(failures, 3u);  // clearing the attribute, the replacement, the new attribute
}

struct StatusCase {
  const char* name;
  const char* conf;
  // Whether flash/ecc4 exists. Its presence marks the flash as formatted, even with no content.
  bool ecc4File;
  bool supported, formatted, newRevision;
};

class FlashAccessStatus : public FlashAccess, public ::testing::WithParamInterface<StatusCase> {};

// The three answers come from two sources, board.conf and the marker file, so each row varies one
// of them and checks that the other answers hold still.
TEST_P(FlashAccessStatus, BitsOfTheFlashStatus) {
  const StatusCase& c = GetParam();
  testBoard_.WriteHostFile("board.conf", c.conf);
  if (c.ecc4File) testBoard_.WriteHostFile("flash/ecc4", "");
  EXPECT_EQ(CFlashAccess::IsEcc4Supported(), c.supported);
  EXPECT_EQ(CFlashAccess::IsEcc4Formatted(), c.formatted);
  EXPECT_EQ(CFlashAccess::IsNewBoardRevision(), c.newRevision);
}

INSTANTIATE_TEST_SUITE_P(, FlashAccessStatus,
                         ::testing::Values(StatusCase{"Defaults", "", false, true, false, false},
                                           StatusCase{"Formatted", "", true, true, true, false},
                                           StatusCase{"Unsupported", "ecc4_supported = 0\n", false, false, false, false},
                                           StatusCase{"NewRevision", "new_revision = 1\n", false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashAccess, StatusIsFalseWithoutTheBoardsModel) {
  // The marker is there, so the false answers below come from the missing handler; the last check
  // shows this once the handler is back.
  testBoard_.WriteHostFile("flash/ecc4", "");
  platform::SetHalHandler(nullptr);
  EXPECT_FALSE(CFlashAccess::IsEcc4Supported());
  EXPECT_FALSE(CFlashAccess::IsEcc4Formatted());
  board::RegisterBoardModels();
  EXPECT_TRUE(CFlashAccess::IsEcc4Formatted());
}

TEST_F(FlashAccess, FormatEcc4RunsBothStepsInOrder) {
  testBoard_.WriteHostFile("flash/PCBD.bin", "signature");
  testBoard_.WriteHostFile("flash/BOOT.bin", "eboot");
  // Formatting drops the signature block but leaves the boot loader. A caller that needs the
  // signature has to save it before this call.
  ASSERT_EQ(CFlashAccess::FormatEcc4(), 0u);
  EXPECT_TRUE(CFlashAccess::IsEcc4Formatted());
  EXPECT_FALSE(Exists("flash/PCBD.bin"));
  EXPECT_EQ(Host("flash/BOOT.bin"), "eboot");
}

TEST_F(FlashAccess, FormatEcc4OnABoardWithoutSupportChangesNothing) {
  testBoard_.WriteHostFile("board.conf", "ecc4_supported = no\n");
  testBoard_.WriteHostFile("flash/PCBD.bin", "signature");
  // The refusal comes before the step that drops the signature, which is therefore still there
  // afterwards.
  EXPECT_EQ(CFlashAccess::FormatEcc4(), platform::kErrorNotSupported);
  EXPECT_FALSE(CFlashAccess::IsEcc4Formatted());
  EXPECT_EQ(Host("flash/PCBD.bin"), "signature");
}

TEST_F(FlashAccess, FirstBootWrittenThenRead) {
  std::string loader(12288, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so lost or
  // shifted bytes show up.
  for (size_t i = 0; i < loader.size(); ++i) loader[i] = char(i * 7);
  ASSERT_EQ(CFlashAccess::WriteFirstBoot(loader.data(), u32(loader.size())), 0u);
  std::string read(12288, '\0');
  ASSERT_EQ(CFlashAccess::ReadFirstBoot(read.data(), u32(read.size())), 0u);
  EXPECT_EQ(read, loader);
  // Writing 12288 bytes still leaves a file of the whole device's size.
  EXPECT_EQ(Host("spiflash.bin").size(), 65536u);
}

TEST_F(FlashAccess, FirstBootWithoutABufferOrTheDeviceFails) {
  char buffer[16];
  EXPECT_EQ(CFlashAccess::ReadFirstBoot(nullptr, 16), kFailed);
  EXPECT_EQ(CFlashAccess::WriteFirstBoot(nullptr, 16), kFailed);
  // One byte more than the device holds. The 16-byte buffer is enough because the request must be
  // refused before data is copied.
  EXPECT_EQ(CFlashAccess::ReadFirstBoot(buffer, 65537), platform::kErrorInvalidParameter);
  // Registering null takes the device away, and opening it then fails as a file that is not found.
  platform::Driver::Register(u"SPF1:", nullptr);
  EXPECT_EQ(CFlashAccess::ReadFirstBoot(buffer, sizeof buffer), platform::kErrorFileNotFound);
  EXPECT_EQ(CFlashAccess::WriteFirstBoot(buffer, sizeof buffer), platform::kErrorFileNotFound);
  board::RegisterBoardModels();
  // Neither the refused calls nor the new registration may create the device's file.
  EXPECT_FALSE(Exists("spiflash.bin"));
}

TEST_F(FlashAccess, NoticesReachTheBoard) {
  EXPECT_EQ(CFlashAccess::NotifyDisksReady(), 0u);
  EXPECT_EQ(HalNandFailure(), 0u);
  EXPECT_TRUE(testBoard_.HasDebugLine("[board] hal disks-ready"));
  EXPECT_TRUE(testBoard_.HasDebugLine("[board] hal nand-failure"));
}

TEST_F(FlashAccess, HalRebootRebootsTheBoard) {
  // The simulated reboot throws instead of returning, as a real one would not come back to its
  // caller.
  EXPECT_THROW(HalReboot(), platform::BoardHalted);
  EXPECT_EQ(testBoard_.Messages(), std::vector<std::string>{"reboot"});
}

}  // namespace
