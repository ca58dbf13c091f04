// The simulated board's HAL flash, its SPI flash driver and a new board's flash contents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "board/FlashBlocks.h"
#include "board/FlashDefaults.h"
#include "platform/Driver.h"
#include "platform/Errors.h"
#include "platform/Hal.h"
#include "platform/LittleEndian.h"
#include "platform/Registry.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

using namespace platform;

// Flash bytes read 0xFF where nothing has been written, so this is the expected filler for missing
// files and for the rest of short ones.
std::string Erased(size_t n) { return std::string(n, '\xFF'); }

// Gives each test its own board folder with the models registered, so the kernel calls below reach
// the simulated HAL and flash blocks can be set up or checked as files in that folder.
class SimHal : public ::testing::Test {
 protected:
  void SetUp() override { board::RegisterBoardModels(); }

  // 0 or the last error, with the output bytes in *returned.
  static u32 Call(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned = nullptr) {
    // Takes the byte count when the caller does not want it, so KernelIoControl gets a place to
    // write it either way.
    u32 ignored = 0;
    return KernelIoControl(code, in, inSize, out, outSize, returned ? returned : &ignored) ? 0 : GetLastError();
  }

  // The request holds a pointer to data, not a copy, so the string must stay alive for the call.
  // Returns 0 or the error, like Call.
  static u32 WriteBlock(u32 tag, u32 secondTag, const std::string& data) {
    HalFlashWrite request{tag, secondTag, data.data(), u32(data.size())};
    return Call(kHalWriteFlashBlock, &request, sizeof request, nullptr, 0);
  }

  // Each block is one file named by its four-letter tag, so tests can look past the HAL at what
  // was really stored.
  std::string Block(const char* tag) const { return testBoard_.ReadHostFile(std::string("flash/") + tag + ".bin"); }
  bool HasBlock(const char* tag) const {
    return std::filesystem::exists(testBoard_.Host(std::string("flash/") + tag + ".bin"));
  }

  TestBoard testBoard_;
};

// Ties a read code to the block file it reads and the smallest buffer it accepts, which is also
// the number of bytes it returns.
struct ReadCase {
  const char* name;
  u32 code;
  const char* tag;
  u32 size;
};

class SimHalReads : public SimHal, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SimHalReads, ErasedWhereTheBlockHasNoBytesAndRefusesAShortBuffer) {
  const ReadCase& c = GetParam();
  std::vector<char> out(c.size + 1, 0);
  u32 returned = 0;
  // A block with no file is not an error: the read succeeds and fills the full size with 0xFF.
  ASSERT_EQ(Call(c.code, nullptr, 0, out.data(), c.size, &returned), 0u) << "missing file";
  EXPECT_EQ(returned, c.size);
  EXPECT_EQ(std::string(out.data(), c.size), Erased(c.size));

  testBoard_.WriteHostFile(std::string("flash/") + c.tag + ".bin", "stored");
  ASSERT_EQ(Call(c.code, nullptr, 0, out.data(), c.size), 0u);
  // The six stored bytes come first and filler makes up the rest, 1018 bytes of it for the
  // 1024-byte signature.
  EXPECT_EQ(std::string(out.data(), c.size), "stored" + Erased(c.size - 6));

  // One byte too few is refused outright, not answered with a shortened read. No buffer at all
  // gives the same error.
  EXPECT_EQ(Call(c.code, nullptr, 0, out.data(), c.size - 1), kErrorInsufficientBuffer);
  EXPECT_EQ(Call(c.code, nullptr, 0, nullptr, 0), kErrorInsufficientBuffer);
}

INSTANTIATE_TEST_SUITE_P(, SimHalReads,
                         ::testing::Values(ReadCase{"Signature", kHalReadSignature, "PCBD", 1024},
                                           ReadCase{"IpSettings", kHalReadIpSettings, "IPSC", 131072},
                                           ReadCase{"AppAreaHeader", kHalReadAppAreaHeader, "LPPA", 512},
                                           ReadCase{"IpProduct", kHalReadIpProduct, "RPPI", 65536},
                                           ReadCase{"OsImageHeader", kHalReadOsImageHeader, "CEIM", 512},
                                           ReadCase{"EBoot", kHalReadEBoot, "BOOT", 0x40200}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads the same CEIM block as the header read, but the caller's size decides: 12 bytes give the 8
// stored and 4 of filler, 4 bytes give the first 4. A null buffer of size 0 therefore succeeds,
// where the fixed-size reads refuse it.
TEST_F(SimHal, OsImageReadGivesTheCallersSizeWithoutAnyMinimum) {
  testBoard_.WriteHostFile("flash/CEIM.bin", "MAST....");
  char out[12] = {};
  u32 returned = 0;
  ASSERT_EQ(Call(kHalReadOsImage, nullptr, 0, out, sizeof out, &returned), 0u);
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(std::string(out, 12), "MAST...." + Erased(4));
  ASSERT_EQ(Call(kHalReadOsImage, nullptr, 0, out, 4, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(Call(kHalReadOsImage, nullptr, 0, nullptr, 0), 0u);
}

// One write and its outcome. stored can be smaller than size, because some blocks keep only the
// front part of what is passed; it has no meaning when error is set.
struct WriteCase {
  const char* name;
  u32 tag;
  u32 secondTag;
  u32 lengthAt8;  // the header field, for every block (ignored by the unheadered ones)
  u32 size;       // bytes passed
  u32 error;
  u32 stored;  // the file's length after a successful write
};

class SimHalWrites : public SimHal, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SimHalWrites, TakeWhatTheBlockAllowsAndRefuseTheRestLeavingTheOldBlock) {
  const WriteCase& c = GetParam();
  // The tag's highest byte is its first letter, so shifting by 24, 16, 8 and 0 spells the file
  // name in order.
  const char tagText[5] = {char(c.tag >> 24), char(c.tag >> 16), char(c.tag >> 8), char(c.tag), 0};
  // A block is there beforehand, so a refused write can be seen to leave it whole, neither cut
  // short nor removed.
  testBoard_.WriteHostFile(std::string("flash/") + tagText + ".bin", "old block");
  std::string data = MakeHeaderedBlock(c.lengthAt8, c.size, 'n');
  EXPECT_EQ(WriteBlock(c.tag, c.secondTag, data), c.error);
  // Compares only the first stored bytes. The OS image row passes 1000 bytes with a header length
  // of 100 and keeps 612, the 512-byte header and those 100.
  if (c.error == 0)
    EXPECT_EQ(Block(tagText), data.substr(0, c.stored));
  else
    EXPECT_EQ(Block(tagText), "old block");
}

// As second tag this is required for the signature and refused for the IP settings and the OS
// image, as the rows below show.
constexpr u32 kCali = kTagCalibration;
constexpr u32 kBad = kErrorInvalidParameter;

// Most limits come as a pair, the largest size taken and one byte more. Headered blocks add 512 to
// the length field: 0x40000 gives 0x40200, the most EBoot takes. For 0xFFFFFFFF a 32-bit sum would
// wrap to 511 and seem to fit in 1000 bytes, so the check must not be fooled by it. Eleven bytes
// cannot hold the four-byte length at offset 8. A long signature is cut to 1024 bytes, but long IP
// settings are refused.
INSTANTIATE_TEST_SUITE_P(
    , SimHalWrites,
    ::testing::Values(WriteCase{"SignatureWithCali", kTagSignature, kCali, 0, 1024, 0, 1024},
                      WriteCase{"SignatureTakesItsFirst1024", kTagSignature, kCali, 0, 1500, 0, 1024},
                      WriteCase{"SignatureWithoutCali", kTagSignature, 0, 0, 1024, kBad, 0},
                      WriteCase{"SignatureShort", kTagSignature, kCali, 0, 1023, kBad, 0},
                      WriteCase{"IpSettingsWithCali", kTagIpSettings, kCali, 0, 100, kBad, 0},
                      WriteCase{"IpSettingsFull", kTagIpSettings, 0, 0, 131072, 0, 131072},
                      WriteCase{"IpSettingsTooLong", kTagIpSettings, 0, 0, 131073, kBad, 0},
                      WriteCase{"IpProductFull", kTagIpProduct, 0, 0, 65536, 0, 65536},
                      WriteCase{"IpProductTooLong", kTagIpProduct, 0, 0, 65537, kBad, 0},
                      WriteCase{"EBootLargest", kTagEBoot, 0, 0x40000, 0x40200, 0, 0x40200},
                      WriteCase{"EBootTooLong", kTagEBoot, 0, 0x40001, 0x40201, kBad, 0},
                      WriteCase{"OsImageTakesItsHeaderLength", kTagOsImage, 0, 100, 1000, 0, 612},
                      WriteCase{"OsImageHeaderAboveSize", kTagOsImage, 0, 100, 611, kBad, 0},
                      WriteCase{"OsImageHeaderNearU32Max", kTagOsImage, 0, 0xFFFFFFFF, 1000, kBad, 0},
                      WriteCase{"OsImageWithCali", kTagOsImage, kCali, 100, 612, kBad, 0},
                      WriteCase{"AppAreaErased", kTagAppArea, 0, 0x1FFE00, 0x200000, 0, 0x200000},
                      WriteCase{"AppAreaTooLong", kTagAppArea, 0, 0x1FFE01, 0x200001, kBad, 0},
                      WriteCase{"UBootLargest", kTagUBoot, 0, (1u << 20) - 512, 1u << 20, 0, 1u << 20},
                      WriteCase{"UBootTooLong", kTagUBoot, 0, (1u << 20) - 511, (1u << 20) + 1, kBad, 0},
                      WriteCase{"LinuxImage", kTagLinuxImage, 0, 88, 600, 0, 600},
                      WriteCase{"HeaderedTooShortForItsLength", kTagLinuxImage, 0, 0, 11, kBad, 0},
                      WriteCase{"UnknownTag", FourCharCode("XXXX"), 0, 0, 100, kBad, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Three faults one at a time: a length of 10 with a null pointer, a good request passed one byte
// short, and no request at all. None may create the block's file.
TEST_F(SimHal, WriteRequestOfAnotherSizeOrWithoutDataIsRefused) {
  HalFlashWrite request{kTagIpSettings, 0, nullptr, 10};
  EXPECT_EQ(Call(kHalWriteFlashBlock, &request, sizeof request, nullptr, 0), kErrorInvalidParameter);
  std::string data(10, 'x');
  request.data = data.data();
  EXPECT_EQ(Call(kHalWriteFlashBlock, &request, sizeof request - 1, nullptr, 0), kErrorInvalidParameter);
  EXPECT_EQ(Call(kHalWriteFlashBlock, nullptr, 0, nullptr, 0), kErrorInvalidParameter);
  EXPECT_FALSE(HasBlock("IPSC"));
}

TEST_F(SimHal, FlashWritesCountForFaultInjectionAndAFailureKeepsTheOldBlock) {
  testBoard_.WriteHostFile("flash/IPSC.bin", "old");
  // Lets the first flash write through and fails the second. The failed one reports a full disk,
  // and the block still holds "first", so a write must not damage the old contents before it is
  // sure to succeed.
  ASSERT_TRUE(testBoard_.ArmFaults("fail:2@flash"));
  EXPECT_EQ(WriteBlock(kTagIpSettings, 0, "first"), 0u);
  EXPECT_EQ(WriteBlock(kTagIpSettings, 0, "second"), kErrorDiskFull);
  EXPECT_EQ(Block("IPSC"), "first");
}

// Expected status for a board.conf text and the presence of the ecc4 file. The rows add up bit by
// bit: 1 for ECC4 support, 2 for the file, 4 for a new revision, hence 7 with all three.
struct StatusCase {
  const char* name;
  const char* conf;
  bool ecc4File;
  u32 status;
};

class SimHalStatus : public SimHal, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SimHalStatus, BitsComeFromBoardConfAndTheEcc4File) {
  const StatusCase& c = GetParam();
  // Written after SetUp has registered the models, so the settings have to be read later than
  // registration. Only the ecc4 file's presence counts; it is left empty.
  testBoard_.WriteHostFile("board.conf", c.conf);
  if (c.ecc4File) testBoard_.WriteHostFile("flash/ecc4", "");
  u8 out[4] = {};
  u32 returned = 0;
  ASSERT_EQ(Call(kHalFlashStatus, nullptr, 0, out, sizeof out, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(LoadU32(out), c.status);
}

INSTANTIATE_TEST_SUITE_P(, SimHalStatus,
                         ::testing::Values(StatusCase{"Defaults", "", false, 0x1},
                                           StatusCase{"Formatted", "", true, 0x3},
                                           StatusCase{"NotSupported", "ecc4_supported = 0\n", false, 0x0},
                                           StatusCase{"NewRevision", "new_revision = yes\n", true, 0x7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHal, FlashStatusNeedsFourBytes) {
  u8 out[3] = {};
  EXPECT_EQ(Call(kHalFlashStatus, nullptr, 0, out, sizeof out), kErrorInsufficientBuffer);
}

// The second step does the erasing and is valid only after the first. Out of order it must leave
// both the signature and the absence of the ecc4 file as they were.
TEST_F(SimHal, FormatSecondStepAloneIsRefusedAndErasesNothing) {
  testBoard_.WriteHostFile("flash/PCBD.bin", "signature");
  EXPECT_EQ(Call(kHalFormatEcc4Step2, nullptr, 0, nullptr, 0), kErrorInvalidParameter);
  EXPECT_TRUE(HasBlock("PCBD"));
  EXPECT_FALSE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
}

// A refused first step does not count as done, so the second is still out of order and gives the
// invalid-parameter error, not the unsupported one.
TEST_F(SimHal, FormatFirstStepNeedsEcc4Support) {
  testBoard_.WriteHostFile("board.conf", "ecc4_supported = no\n");
  EXPECT_EQ(Call(kHalFormatEcc4Step1, nullptr, 0, nullptr, 0), kErrorNotSupported);
  EXPECT_EQ(Call(kHalFormatEcc4Step2, nullptr, 0, nullptr, 0), kErrorInvalidParameter);
}

TEST_F(SimHal, FormatInOrderErasesTheBlocksOfTheOldLayoutAndKeepsTheBootParts) {
  // Each file holds its own tag, so the blocks that survive can be checked for unchanged contents
  // and not just for being there.
  for (const char* tag : {"PCBD", "IPSC", "RPPI", "CEIM", "BOOT", "LPPA", "UBOO", "LXIM"})
    testBoard_.WriteHostFile(std::string("flash/") + tag + ".bin", tag);
  ASSERT_EQ(Call(kHalFormatEcc4Step1, nullptr, 0, nullptr, 0), 0u);
  ASSERT_EQ(Call(kHalFormatEcc4Step2, nullptr, 0, nullptr, 0), 0u);
  for (const char* tag : {"PCBD", "IPSC", "RPPI", "CEIM"}) EXPECT_FALSE(HasBlock(tag)) << tag;
  for (const char* tag : {"BOOT", "LPPA", "UBOO", "LXIM"}) EXPECT_EQ(Block(tag), tag);
  // The second step also leaves the ecc4 file, which the flash status reports as bit value 2.
  EXPECT_TRUE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
}

// These calls carry no data either way; the debug line is their only effect checked here.
TEST_F(SimHal, NoticesAreLoggedAndSucceed) {
  EXPECT_EQ(Call(kHalNandFailure, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(Call(kHalDisksReady, nullptr, 0, nullptr, 0), 0u);
  EXPECT_TRUE(testBoard_.HasDebugLine("[board] hal nand-failure"));
  EXPECT_TRUE(testBoard_.HasDebugLine("[board] hal disks-ready"));
}

TEST_F(SimHal, RebootWithInputOneRebootsTheBoard) {
  // The input is a 32-bit 1 in little-endian order. On the test board the reboot comes out as a
  // BoardHalted exception, so the call does not return, and the message is recorded before that.
  const u8 one[4] = {1, 0, 0, 0};
  EXPECT_THROW(Call(kHalReboot, one, sizeof one, nullptr, 0), BoardHalted);
  EXPECT_EQ(testBoard_.Messages(), std::vector<std::string>{"reboot"});
}

TEST_F(SimHal, RebootWithOtherInputIsRefused) {
  const u8 two[4] = {2, 0, 0, 0};
  EXPECT_EQ(Call(kHalReboot, two, sizeof two, nullptr, 0), kErrorInvalidParameter);
  EXPECT_EQ(Call(kHalReboot, nullptr, 0, nullptr, 0), kErrorInvalidParameter);
  EXPECT_TRUE(testBoard_.Messages().empty());
}

TEST_F(SimHal, UnknownCodesAndAMissingModelGiveNotSupported) {
  u8 out[1024];
  EXPECT_EQ(Call(HalCode(0x801), nullptr, 0, out, sizeof out), kErrorNotSupported);
  // Takes the handler away. A known code then gives the same error as the unknown one above, and
  // registering the models again brings the read back.
  SetHalHandler(nullptr);
  EXPECT_EQ(Call(kHalReadSignature, nullptr, 0, out, sizeof out), kErrorNotSupported);
  board::RegisterBoardModels();
  EXPECT_EQ(Call(kHalReadSignature, nullptr, 0, out, sizeof out), 0u);
}

// The driver table and the SPI flash behind "SPF1:".
class SimHalDriver : public SimHal {
 protected:
  // Asks for an existing device, so a name missing from the driver table fails instead of being
  // made. The name can be changed for the lookup tests.
  static Driver::Handle OpenSpiFlash(std::u16string_view name = u"SPF1:") {
    return Driver::Open(name, FileAccess::ReadWrite, Driver::kShareRead, FileOpen::OpenExisting);
  }
  static u32 Control(Driver::Handle handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize) {
    u32 returned = 0;
    return Driver::IoControl(handle, code, in, inSize, out, outSize, &returned) ? 0 : GetLastError();
  }
  // Opens a handle of its own for each read, so what it returns comes from the stored flash and
  // not from state left in a handle. A failure comes back as text with its code, which no expected
  // contents match and which shows in the test's output.
  std::string Read(u32 size) {
    Driver::Handle handle = OpenSpiFlash();
    std::string out(size, '\0');
    u32 error = Control(handle, Driver::kSpiFlashRead, nullptr, 0, out.data(), size);
    Driver::Close(handle);
    return error ? "error " + std::to_string(error) : out;
  }
  // Also uses a fresh handle each time. A second write therefore starts again at offset 0 and does
  // not continue where the first ended.
  u32 Write(const std::string& data) {
    Driver::Handle handle = OpenSpiFlash();
    u32 error = Control(handle, Driver::kSpiFlashWrite, data.data(), u32(data.size()), nullptr, 0);
    Driver::Close(handle);
    return error;
  }
};

TEST_F(SimHalDriver, NamesAreFoundWithoutRegardToCaseAndUnknownOnesAreRefused) {
  Driver::Handle a = OpenSpiFlash(u"spf1:");
  Driver::Handle b = OpenSpiFlash(u"SPF1:");
  EXPECT_NE(a, Driver::kInvalidHandle);
  EXPECT_NE(b, Driver::kInvalidHandle);
  // Both opens succeed at the same time and get handles of their own, so closing one leaves the
  // other to be closed separately.
  EXPECT_NE(a, b);
  EXPECT_EQ(OpenSpiFlash(u"SPF2:"), Driver::kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // The colon is part of the name; without it the device is not found.
  EXPECT_EQ(OpenSpiFlash(u"SPF1"), Driver::kInvalidHandle);
  EXPECT_TRUE(Driver::Close(a));
  EXPECT_TRUE(Driver::Close(b));
}

// After Close the old value must be recognised as dead both by IoControl and by a second Close,
// and kInvalidHandle gets the same error.
TEST_F(SimHalDriver, AClosedOrForgedHandleIsRefused) {
  Driver::Handle handle = OpenSpiFlash();
  ASSERT_TRUE(Driver::Close(handle));
  char out[4];
  EXPECT_EQ(Control(handle, Driver::kSpiFlashRead, nullptr, 0, out, sizeof out), kErrorInvalidHandle);
  EXPECT_FALSE(Driver::Close(handle));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(Control(Driver::kInvalidHandle, Driver::kSpiFlashRead, nullptr, 0, out, sizeof out), kErrorInvalidHandle);
}

TEST_F(SimHalDriver, AnOpenHandleOutlivesItsNamesRemoval) {
  Driver::Handle handle = OpenSpiFlash();
  // Registering null under a name removes it: new opens fail, while the handle opened before still
  // reaches the device. The models are registered again at the end, which puts the name back.
  Driver::Register(u"SPF1:", nullptr);
  EXPECT_EQ(OpenSpiFlash(), Driver::kInvalidHandle);
  char out[4];
  EXPECT_EQ(Control(handle, Driver::kSpiFlashRead, nullptr, 0, out, sizeof out), 0u);
  EXPECT_TRUE(Driver::Close(handle));
  board::RegisterBoardModels();
}

// No spiflash.bin exists yet, and the full 64 KiB still reads as 0xFF, as with the HAL's blocks.
TEST_F(SimHalDriver, SpiFlashReadsErasedUntilWritten) { EXPECT_EQ(Read(65536), Erased(65536)); }

TEST_F(SimHalDriver, SpiFlashWriteStartsAtZeroAndKeepsTheRest) {
  ASSERT_EQ(Write(std::string(200, 'A')), 0u);
  ASSERT_EQ(Write(std::string(50, 'B')), 0u);
  // The 50 new bytes replace the start, 150 of the older ones remain, and 65336 are still erased.
  // The file holds the whole 64 KiB, so a short write must not cut it down to its own length.
  std::string expected = std::string(50, 'B') + std::string(150, 'A') + Erased(65536 - 200);
  EXPECT_EQ(Read(65536), expected);
  EXPECT_EQ(testBoard_.ReadHostFile("spiflash.bin"), expected);
  EXPECT_EQ(Read(10), std::string(10, 'B'));
}

// One refused call. size serves as both input and output length, so the same row form fits reads
// and writes.
struct SpiCase {
  const char* name;
  u32 code;
  u32 size;
  u32 error;
};

class SimHalSpiFlashLimits : public SimHalDriver, public ::testing::WithParamInterface<SpiCase> {};

TEST_P(SimHalSpiFlashLimits, RefusedWithoutChange) {
  const SpiCase& c = GetParam();
  testBoard_.WriteHostFile("spiflash.bin", "kept");
  std::vector<char> buffer(c.size, 'x');
  Driver::Handle handle = OpenSpiFlash();
  // Passes the buffer as input and output at once, so the call is complete for either direction
  // and only the size or the code can be the reason for the refusal.
  EXPECT_EQ(Control(handle, c.code, buffer.data(), c.size, buffer.data(), c.size), c.error);
  Driver::Close(handle);
  EXPECT_EQ(testBoard_.ReadHostFile("spiflash.bin"), "kept");
}

// 65537 is one byte above the 64 KiB of the device. Code 10 comes with a harmless size of 16, so
// its error is about the code alone.
INSTANTIATE_TEST_SUITE_P(, SimHalSpiFlashLimits,
                         ::testing::Values(SpiCase{"ReadAbove64KiB", Driver::kSpiFlashRead, 65537, kBad},
                                           SpiCase{"WriteAbove64KiB", Driver::kSpiFlashWrite, 65537, kBad},
                                           SpiCase{"OtherCode", 10, 16, kErrorNotSupported}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes to the SPI flash count as "flash" for fault injection too. With the first one failing, no
// file may appear, not even an empty one.
TEST_F(SimHalDriver, SpiFlashWriteIsAFlashFaultPoint) {
  ASSERT_TRUE(testBoard_.ArmFaults("fail:1@flash"));
  EXPECT_EQ(Write("new"), kErrorDiskFull);
  EXPECT_FALSE(std::filesystem::exists(testBoard_.Host("spiflash.bin")));
}

// A new board's flash from its board.conf.
class SimHalFlashDefaults : public SimHal {
 protected:
  // Writes board.conf and loads it back before creating the flash, so the parsing of the text is
  // tested along with the defaults. The error text is handed out only when the caller asks for it.
  bool Create(const std::string& confText, std::string* error = nullptr) {
    testBoard_.WriteHostFile("board.conf", confText);
    std::string ignored;
    return board::CreateFlashDefaults(testBoard_.Folder(), BoardConf::Load(testBoard_.Host("board.conf")),
                                      error ? error : &ignored);
  }
  // Gives "missing" both when the key does not exist and when the value does not, so a comparison
  // fails with readable text.
  std::u16string ImageVersion() {
    RegistryKey key;
    std::u16string value;
    if (RegistryOpenKey(u"\\SOFTWARE\\Halvion\\RZ500", &key) != 0) return u"missing";
    return key.QueryString(u"ImageVersion", &value) == 0 ? value : u"missing";
  }
};

// A board.conf and the signature fields expected from it. text is a std::string, not a char
// pointer, because a short board text is padded with zero bytes that must take part in the
// comparison.
struct SignatureCase {
  const char* name;
  const char* conf;
  std::string text;
  u32 options, options2, serial;
  std::vector<u8> mac;
  u8 rtcControl;
};

class SimHalSignatureFields : public SimHalFlashDefaults, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SimHalSignatureFields, SealedBlockCarriesBoardConf) {
  const SignatureCase& c = GetParam();
  ASSERT_TRUE(Create(c.conf));
  std::string block = Block("PCBD");
  // The block is read by fixed offsets up to its last byte from here on, so a wrong size has to
  // end the test first.
  ASSERT_EQ(block.size(), 1024u);
  const u8* bytes = reinterpret_cast<const u8*>(block.data());
  EXPECT_EQ(block.substr(24, 4), c.text);
  EXPECT_EQ(LoadU32(bytes + 52), c.options);
  EXPECT_EQ(LoadU32(bytes + 56), c.options2);
  EXPECT_EQ(LoadU32(bytes + 92), c.serial);
  EXPECT_EQ(std::vector<u8>(bytes + 100, bytes + 106), c.mac);
  EXPECT_EQ(bytes[220], c.rtcControl);
  // The power module's words 31..40 and the reader block's byte 228.
  EXPECT_EQ(LoadU32(bytes + 124), 50u);
  EXPECT_EQ(LoadU32(bytes + 128), 0u);
  EXPECT_EQ(LoadU32(bytes + 136), 120u);
  EXPECT_EQ(LoadU32(bytes + 140), 125u);
  EXPECT_EQ(LoadU32(bytes + 144), 115u);
  EXPECT_EQ(LoadU32(bytes + 160), 10000u);
  EXPECT_EQ(bytes[228], 0);
  // The seal is a fixed four-byte mark at 1016 followed by a checksum at 1020, which fill the
  // block's last eight bytes.
  EXPECT_EQ(block.substr(1016, 4), "\xA5\x5A\x5A\xA5");
  // The checksum is the plain sum of the first 1020 bytes, the mark included, stored in
  // little-endian order. It is at most 1020 * 255 = 260100, so it cannot overflow.
  u32 sum = 0;
  for (int i = 0; i < 1020; ++i) sum += bytes[i];
  EXPECT_EQ(LoadU32(bytes + 1020), sum);
}

// Without a mac line the address is 02:00:00 and the serial's low three bytes: 100001 is 0x0186A1
// and gives 01:86:A1, and 0xAABBCCDD loses its top byte. The mcu and chain lines win over the
// option numbers but change only their own bits: option52 = 0 and option56 = 5 become 0x40000000
// and 1. The two-letter text needs the string constructor with a length, since a plain literal
// would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    , SimHalSignatureFields,
    ::testing::Values(
        SignatureCase{"Defaults", "", "0000", 0x40000000, 0, 100001, {0x02, 0, 0, 0x01, 0x86, 0xA1}, 0x10},
        SignatureCase{"McuAbsentWithoutChain", "mcu = absent\nchain = no\n", "0000", 0, 4, 100001,
                      {0x02, 0, 0, 0x01, 0x86, 0xA1}, 0x10},
        SignatureCase{"McuAndChainOverTheOptions", "option52 = 0\noption56 = 5\nmcu = fitted\nchain = yes\n", "0000",
                      0x40000000, 1, 100001, {0x02, 0, 0, 0x01, 0x86, 0xA1}, 0x10},
        SignatureCase{"Given",
                      "board_text = AB12\noption52 = 0\noption56 = 4\nserial = 0x123456\n"
                      "mac = 0a:1B:2c:3D:4e:5F\nrtc_control = 0x20\n",
                      "AB12", 0, 4, 0x123456, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, 0x20},
        SignatureCase{"MacFromTheSerial", "serial = 0xAABBCCDD\n", "0000", 0x40000000, 0, 0xAABBCCDD,
                      {0x02, 0, 0, 0xBB, 0xCC, 0xDD}, 0x10},
        SignatureCase{"ShortText", "board_text = AB\n", std::string("AB\0\0", 4), 0x40000000, 0, 100001,
                      {0x02, 0, 0, 0x01, 0x86, 0xA1}, 0x10},
        // One name per fact: these are not the signature's keys.
        SignatureCase{"OtherKeyNames", "serial_number = 7\nethernet_address = 02:00:00:00:00:07\n", "0000",
                      0x40000000, 0, 100001, {0x02, 0, 0, 0x01, 0x86, 0xA1}, 0x10}),
    [](const auto& info) { return std::string(info.param.name); });

class SimHalSignatureRefusals : public SimHalFlashDefaults, public ::testing::WithParamInterface<const char*> {};

// One bad value must stop the whole creation before anything is written, neither the signature nor
// the ecc4 file.
TEST_P(SimHalSignatureRefusals, BadValueWritesNothingAndSaysWhich) {
  std::string error;
  EXPECT_FALSE(Create(GetParam(), &error));
  // Looks for the first four characters of the line in the message. For a three-letter key such as
  // mcu that takes in the space after it.
  EXPECT_NE(error.find(std::string(GetParam()).substr(0, 4)), std::string::npos) << error;
  EXPECT_FALSE(HasBlock("PCBD"));
  EXPECT_FALSE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
}

// Just past each range: five characters for a four-byte text, 0x100000000 for a 32-bit serial, 256
// for a byte. chain takes yes or no but not 1, and the addresses have five groups, dashes for
// colons and a digit that is not hexadecimal. The lines cannot serve as test names, so the index
// does.
INSTANTIATE_TEST_SUITE_P(, SimHalSignatureRefusals,
                         ::testing::Values("board_text = ABCDE\n", "option52 = fitted\n", "serial = 0x100000000\n",
                                           "rtc_control = 256\n", "mcu = maybe\n", "chain = 1\n", "mac = 02:00:00:01:86\n",
                                           "mac = 02-00-00-01-86-A1\n",
                                           "mac = 02:00:00:01:86:G1\n"),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST_F(SimHalFlashDefaults, NewFlashIsEcc4FormattedUnlessTheBoardSaysNo) {
  ASSERT_TRUE(Create(""));
  EXPECT_TRUE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
  std::filesystem::remove(testBoard_.Host("flash/ecc4"));
  // Both files have to go before the second Create. With the old signature still there it would
  // count as an existing flash and be left alone, and the ecc4 file of the first run would spoil
  // the last check.
  std::filesystem::remove(testBoard_.Host("flash/PCBD.bin"));
  ASSERT_TRUE(Create("flash_ecc4 = no\n"));
  EXPECT_TRUE(HasBlock("PCBD"));
  EXPECT_FALSE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
}

TEST_F(SimHalFlashDefaults, WritesTheImageVersionAsText) {
  ASSERT_TRUE(Create(""));
  EXPECT_EQ(ImageVersion(), u"2.10.01");
  RegistryKey key;
  ASSERT_EQ(RegistryOpenKey(u"\\SOFTWARE\\Halvion\\RZ500", &key), 0u);
  u32 type = 0, size = 0;
  // Asks for the type with no data buffer, as only the registry type matters here; the text itself
  // is checked above.
  ASSERT_EQ(key.QueryValue(u"ImageVersion", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, u32(kRegSz));
}

TEST_F(SimHalFlashDefaults, AnExistingFlashAndImageVersionAreLeftAlone) {
  // Any signature block marks the flash as existing, even one that is not valid. Creation still
  // succeeds, but it ignores the new serial and makes no ecc4 file.
  testBoard_.WriteHostFile("flash/PCBD.bin", "mine");
  RegistryKey key;
  ASSERT_EQ(RegistryCreateKey(u"\\SOFTWARE\\Halvion\\RZ500", &key), 0u);
  // Differs from the default 2.10.01 by one zero, so overwriting it would be noticed.
  ASSERT_EQ(key.SetString(u"ImageVersion", u"2.10.1"), 0u);
  ASSERT_TRUE(Create("serial = 5\n"));
  EXPECT_EQ(Block("PCBD"), "mine");
  EXPECT_FALSE(std::filesystem::exists(testBoard_.Host("flash/ecc4")));
  EXPECT_EQ(ImageVersion(), u"2.10.1");
}

// Joins the two halves: what the defaults wrote as a file comes back byte for byte through the
// kernel call, and the platform's own seal check accepts it.
TEST_F(SimHalFlashDefaults, TheBoardReadsItsNewSignatureThroughTheHal) {
  ASSERT_TRUE(Create(""));
  u8 out[1024];
  ASSERT_EQ(Call(kHalReadSignature, nullptr, 0, out, sizeof out), 0u);
  EXPECT_TRUE(IsSignatureSealed(out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), Block("PCBD"));
}

}  // namespace
