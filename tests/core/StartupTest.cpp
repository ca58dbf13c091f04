// The program's start-up on the in-process board: the signature block, the base image's
// version, the application block and the description of what runs.
#include "core/Startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "core/ApplicationImage.h"
#include "core/Controller.h"
#include "core/ControllerParts.h"
#include "devices/DeviceRequests.h"
#include "platform/Board.h"
#include "platform/Driver.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Registry.h"
#include "tests/support/ApplicationBlocks.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

namespace fs = std::filesystem;

constexpr char kBloc[] = "vol/NandDisk/App/Bloc.BIN";
constexpr char16_t kBaseImageKey[] = u"\\SOFTWARE\\Halvion\\RZ500";
constexpr char16_t kKickCountKey[] = u"\\SOFTWARE\\Halvion\\KickCount";
// No version but a marker: SetImageVersion then deletes the value, leaving the key without an
// ImageVersion.
constexpr char kMissing[] = "(missing)";

// The build date of g_ApplicationInfo, its zero byte last.
std::vector<int> InfoDate() {
  const ApplicationInfo& i = g_ApplicationInfo;
  return {i.year, i.month, i.day, i.hour, i.minute, i.second, i.zero};
}

// Gives each test its own board, so files, flash and registry do not carry over, and puts back the
// globals that the start-up writes. g_Controller is not among them: a test whose start-up leaves a
// controller behind deletes it itself.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    board::RegisterBoardModels();
    g_ApplicationInfo = ApplicationInfo{};
    // The same text as the running application's version, so the start-up gets past its
    // compatibility check unless a test changes it.
    SetImageVersion("2.10.01");
    InstallBoardFacts();
  }
  void TearDown() override {
    g_ControllerParts = ControllerParts{};
    // A block that was kept is owned by this pointer. After a refused one it is null, which
    // delete[] accepts.
    delete[] g_Signature;
    g_Signature = nullptr;
  }

  void SetImageVersion(const std::string& version) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryCreateKey(kBaseImageKey, &key), 0u);
    if (version == kMissing) {
      key.DeleteValue(u"ImageVersion");
    } else {
      ASSERT_EQ(key.SetString(u"ImageVersion", std::u16string(version.begin(), version.end())), 0u);
    }
  }
  bool Exists(const std::string& relative) const { return fs::exists(testBoard_.Host(relative)); }
  // Opening the key would tell only that it exists. Whether it is volatile is read from the
  // board's registry file, where the word follows the key's path.
  bool KickCountIsVolatile() const {
    return testBoard_.ReadHostFile("registry").find("[HKLM\\SOFTWARE\\Halvion\\KickCount] volatile") !=
           std::string::npos;
  }

  // Static, because it is called while the fixture's members are still being constructed.
  static TestBoardOptions FastBoard() {
    TestBoardOptions options;
    options.speed = 1000;  // the start-up's waits are short
    return options;
  }

  TestBoard testBoard_{FastBoard()};
};

// The signature block, as the flash may hold it.

struct SignatureCase {
  const char* name;
  SignatureVariant variant;
  bool kept;
};

// GoogleTest finds this by the argument's type and prints the case's name; otherwise a failure
// would show the bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class StartupSignature : public Startup, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(StartupSignature, OnlyAValidBlockIsKept) {
  const SignatureCase& c = GetParam();
  board::SignatureImage written = WriteSignature(testBoard_, c.variant);
  LoadSignature();
  // An ASSERT, since the comparison below reads through the pointer. IsSignatureValid must also
  // answer false when no block was kept.
  ASSERT_EQ(g_Signature != nullptr, c.kept);
  EXPECT_EQ(IsSignatureValid(), c.kept);
  if (c.kept) {
    EXPECT_TRUE(std::equal(written.begin(), written.end(), g_Signature));
  }
}

// The case names become part of the test names, so they are written without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(, StartupSignature,
                         ::testing::Values(SignatureCase{"Valid", SignatureVariant::Valid, true},
                                           SignatureCase{"SumOffByOne", SignatureVariant::SumOffByOne, false},
                                           SignatureCase{"WrongMarker", SignatureVariant::WrongMarker, false},
                                           SignatureCase{"Erased", SignatureVariant::Erased, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, ImageVersionIsReadAsText) {
  EXPECT_EQ(GetImageVersion(), "2.10.01");
  SetImageVersion(kMissing);
  // A missing value gives an empty text, the same answer as a value of the wrong type or one that
  // is too long.
  EXPECT_EQ(GetImageVersion(), "");
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryOpenKey(kBaseImageKey, &key), 0u);
  ASSERT_EQ(key.SetDword(u"ImageVersion", 0x021001), 0u);
  EXPECT_EQ(GetImageVersion(), "") << "a number is not a version text";
  // In UTF-16, 64 characters and the closing zero take 130 bytes. With 63 characters it is exactly
  // 128, which still fits.
  ASSERT_EQ(key.SetString(u"ImageVersion", std::u16string(64, u'2')), 0u);
  EXPECT_EQ(GetImageVersion(), "") << "longer than 128 bytes";
  ASSERT_EQ(key.SetString(u"ImageVersion", std::u16string(63, u'2')), 0u);
  EXPECT_EQ(GetImageVersion(), std::string(63, '2'));
}

// The entry routine's ways out on the test board.

class StartupWinMain : public Startup {
 protected:
  // Calls the entry routine as a plain function. It either returns a code, 3 when the controller
  // stays without its indicator and 4 when another application was started, or leaves by
  // BoardHalted when the board is switched off or rebooted.
  int Run(const char16_t* commandLine = u"50") { return WinMain(nullptr, nullptr, commandLine, 0); }
  std::vector<std::string> Messages() const { return testBoard_.Messages(); }
};

TEST_F(StartupWinMain, MatchingBaseImageGoesOnToTheControllerWhichStaysWithoutItsIndicator) {
  WriteSignature(testBoard_, SignatureVariant::Valid);
  platform::Driver::Register(devices::kSpiName, nullptr);  // no microcontroller: no link
  // The indicator that does not open is what makes the entry routine return here, so that the test
  // can look at what it left behind.
  FakeParts parts(FakeOptions{.indicatorOpen = false});
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(Messages(), std::vector<std::string>{"started 50"});
  EXPECT_FALSE(testBoard_.HasDebugLine("is not compatible"));
  EXPECT_NE(g_Signature, nullptr);
  EXPECT_EQ(g_ApplicationInfo.blockState, kImageAbsent);
  EXPECT_EQ(g_McuLink, nullptr);
  // The controller stays allocated, its thread never resumed.
  ASSERT_NE(g_Controller, nullptr);
  EXPECT_FALSE(g_Controller.load()->IsRunning());
  EXPECT_TRUE(g_Controller.load()->IsSuspended());
  // The entry routine does not free the controller, so the test has to.
  delete g_Controller;
  EXPECT_FALSE(parts.Recorder().Has("timers created 1000 2"));
}

class StartupBaseImageMismatch : public StartupWinMain, public ::testing::WithParamInterface<const char*> {};

TEST_P(StartupBaseImageMismatch, ErasesTheApplicationAndPowersOff) {
  const std::string version = GetParam();
  SetImageVersion(version);
  // There has to be a block on the flash disk for the check on Bloc.BIN below to mean anything.
  WriteApplicationBlock(testBoard_, MakeApplicationBlock());
  EXPECT_THROW(Run(), platform::BoardHalted);
  // For a missing version the message has nothing between "base image " and the full stop.
  const std::string shown = version == kMissing ? "" : version;
  EXPECT_TRUE(testBoard_.HasDebugLine("Application 2.10.01 is not compatible with base image " + shown +
                                      ". Erasing application bloc"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"started 50", "poweroff"}));
  EXPECT_FALSE(Exists(kBloc));
  const std::string area = testBoard_.ReadHostFile("flash/LPPA.bin");
  ASSERT_EQ(area.size(), 2097152u);
  // The erased area starts with a 512-byte header of zeros, except for the 32-bit value 0x1FFE00
  // at offset 8: the area's 0x200000 bytes less the header's 0x200. Everything after the header
  // must read 0xFF.
  std::string header(512, '\0');
  platform::StoreU32(header.data() + 8, 0x1FFE00);
  EXPECT_EQ(area.substr(0, 512), header);
  EXPECT_EQ(area.find_first_not_of('\xFF', 512), std::string::npos);
}

// The first two give the same numbers as 2.10.01 in another spelling and are still refused, so the
// versions are compared as text. The tests are named by index, because a dot is not allowed in a
// test name.
INSTANTIATE_TEST_SUITE_P(, StartupBaseImageMismatch, ::testing::Values("2.10.1", "02.10.01", kMissing),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST_F(StartupWinMain, BootFlashUpgradeReboots) {
  testBoard_.WriteHostFile("vol/Windows/FIRSTBOO.NB0", std::string(12288, 'F'));  // the SPI flash is erased
  // A power-off would throw the same exception; the last message tells the two apart.
  EXPECT_THROW(Run(), platform::BoardHalted);
  EXPECT_TRUE(testBoard_.HasDebugLine("->FirstBoot Transfered successfully !"));
  EXPECT_TRUE(testBoard_.HasDebugLine("->*** RZ-588 Rebooting on ECC, EBOOT or FirstBoot upgrade ***"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"started 50", "reboot"}));
}

TEST_F(StartupWinMain, NewerApplicationIsStartedAndTheEntryReturns) {
  // A script is something the host can really start, so the launch succeeds and no controller is
  // made.
  const std::string script = "#!/bin/sh\nexit 0\n";
  std::vector<u8> block = MakeApplicationBlock({.executableLength = u32(script.size())});
  // The executable is the last part of the block, so the script is laid over its end. That spoils
  // the block's sum, which is therefore computed anew before the block is written.
  std::copy(script.begin(), script.end(), block.end() - script.size());
  ResumApplicationBlock(block);
  WriteApplicationBlock(testBoard_, block);
  EXPECT_EQ(Run(u"0"), 4);
  EXPECT_EQ(Messages(), std::vector<std::string>{"started 0"});
  EXPECT_EQ(testBoard_.ReadHostFile("vol/RamDisk/RZ588.EXE"), script);
  EXPECT_EQ(g_Controller, nullptr);
}

TEST_F(StartupWinMain, ExecutableThatDoesNotStartLeavesTheRunningOneInCharge) {
  WriteApplicationBlock(testBoard_, MakeApplicationBlock());  // its executable is no program
  testBoard_.WriteHostFile("vol/Windows/RZ588.EXE", "base");
  FakeParts parts(FakeOptions{.indicatorOpen = false});
  // The failed launch does not end the start-up: it goes on to the controller, and the 3 comes
  // from the closed indicator. The extracted file stays on the RAM disk and the block still counts
  // as valid.
  EXPECT_EQ(Run(), 3);
  EXPECT_TRUE(Exists("vol/RamDisk/RZ588.EXE"));
  EXPECT_EQ(g_ApplicationInfo.blockState, kImageValid);
  delete g_Controller;
}

// The application block, row by row.

struct ExtractionCase {
  // The defaults describe a start-up without a block, so each row names only what differs from
  // that.
  const char* name = "";
  std::function<std::vector<u8>()> block = {};  // empty: no Bloc.BIN
  // Kept apart from extracted because the two can differ: ExecutableNotCreated expects true
  // although no executable is written.
  bool result = false;
  u8 state = kImageAbsent;
  bool extracted = false;            // MCU.BIN and RZ588.EXE written
  bool describedFromHeader = false;  // g_ApplicationInfo holds the header's sum and date
  std::string imageVersion = "2.10.01";
  bool newRevision = false;
  bool kickCount = false;  // the key exists before
  std::string fault = {};
};

void PrintTo(const ExtractionCase& c, std::ostream* os) { *os << c.name; }

// The sum is not redone. The rows that use this still expect kImageAbsent and not the
// kImageInvalid of a wrong sum, so the total is judged before the sum.
std::vector<u8> WithTotal(u32 total) {
  std::vector<u8> block = MakeApplicationBlock();
  PutBlockU32(block, kImageTotalOffset, total);
  return block;
}

// With resum false the header keeps the sum of the unchanged block, which is how a damaged block
// is made. With true, the change itself is the only thing wrong.
std::vector<u8> Changed(const std::function<void(std::vector<u8>&)>& change, bool resum = true) {
  std::vector<u8> block = MakeApplicationBlock();
  change(block);
  if (resum) ResumApplicationBlock(block);
  return block;
}

// The header takes 512 bytes and the microcontroller's image 1000, the executable the rest:
// 8387096 bytes for a total of 0x800000. The total must be at least 1512, as the subtraction is
// unsigned.
std::vector<u8> OfTotal(u32 total) {
  return MakeApplicationBlock({.mcuLength = 1000, .executableLength = total - 512 - 1000});
}

class StartupExtraction : public Startup, public ::testing::WithParamInterface<ExtractionCase> {};

TEST_P(StartupExtraction, Row) {
  const ExtractionCase& c = GetParam();
  SetImageVersion(c.imageVersion);
  if (c.newRevision) testBoard_.WriteHostFile("board.conf", "new_revision = yes\n");
  platform::RegistryKey key;
  if (c.kickCount) {
    // The key marks that an application was already started in this boot. Being volatile, it does
    // not outlast a restart.
    ASSERT_EQ(platform::RegistryCreateKey(kKickCountKey, &key, platform::Volatile::Yes), 0u);
  }
  std::vector<u8> block;
  // An empty function tests as false; no file is written then and block stays empty.
  if (c.block) {
    block = c.block();
    WriteApplicationBlock(testBoard_, block);
  }
  if (!c.fault.empty()) {
    // Armed last, so that the preparation cannot use up the counted changes.
    ASSERT_TRUE(testBoard_.ArmFaults(c.fault));
  }

  EXPECT_EQ(ExtractApplicationBloc(), c.result);
  EXPECT_EQ(g_ApplicationInfo.blockState, c.state);
  if (c.extracted) {
    EXPECT_TRUE(KickCountIsVolatile());
    EXPECT_EQ(testBoard_.ReadHostFile("vol/RamDisk/MCU.BIN"), BlockMcuImage(block));
    EXPECT_EQ(testBoard_.ReadHostFile("vol/RamDisk/RZ588.EXE"), BlockExecutable(block));
  } else {
    // A failed write of the executable leaves only what came before it.
    EXPECT_EQ(Exists("vol/RamDisk/MCU.BIN"), !c.fault.empty());
    EXPECT_FALSE(Exists("vol/RamDisk/RZ588.EXE"));
  }
  // The header describes the running program only when the block is valid and need not be started,
  // because it has the same version or was started before. When a newer block is extracted or its
  // writing fails, sum and date stay at zero.
  if (c.describedFromHeader) {
    EXPECT_EQ(g_ApplicationInfo.checksum, platform::LoadU16(block.data() + kImageChecksumOffset));
    EXPECT_EQ(InfoDate(), (std::vector<int>{2026, 5, 17, 9, 30, 15, 0}));
  } else {
    EXPECT_EQ(g_ApplicationInfo.checksum, 0u);
    EXPECT_EQ(g_ApplicationInfo.year, 0);
  }
  // The key is there even when writing the executable fails. The row StartedAlreadyThisBoot shows
  // that its presence keeps a block from being extracted.
  const bool kickCountCreated = c.extracted || !c.fault.empty();
  EXPECT_EQ(platform::RegistryOpenKey(kKickCountKey, &key) == 0, c.kickCount || kickCountCreated);
}

// Two kinds of refusal are told apart. No file, an impossible total or another tag counts as
// kImageAbsent. A block that is recognised but too short, wrongly summed, inconsistent in its
// lengths or made for another base image counts as kImageInvalid.
INSTANTIATE_TEST_SUITE_P(
    , StartupExtraction,
    ::testing::Values(
        ExtractionCase{.name = "NoBlock"},
        ExtractionCase{.name = "TotalZero", .block = [] { return WithTotal(0); }},
        ExtractionCase{.name = "TotalInsideTheHeader", .block = [] { return WithTotal(511); }},
        ExtractionCase{.name = "TotalAtTheLimit",
                       .block = [] { return OfTotal(0x800000); },
                       .result = true,
                       .state = kImageValid,
                       .extracted = true},
        ExtractionCase{.name = "TotalAboveTheLimit", .block = [] { return WithTotal(0x800001); }},
        ExtractionCase{.name = "ShorterThanItsTotal",
                       .block =
                           [] {
                             std::vector<u8> block = MakeApplicationBlock();
                             // The header stays intact, so the file is one byte shorter than the
                             // total it states.
                             block.pop_back();
                             return block;
                           },
                       .state = kImageInvalid},
        ExtractionCase{.name = "OtherTag", .block = [] { return Changed([](auto& b) { b[0] = 'N'; }); }},
        ExtractionCase{.name = "OneByteChanged",
                       .block = [] { return Changed([](auto& b) { b[600] ^= 1; }, false); },
                       .state = kImageInvalid},
        ExtractionCase{.name = "SumOverItsOwnBytes",
                       .block = [] { return Changed([](auto& b) { ResumApplicationBlock(b, true); }, false); },
                       .state = kImageInvalid},
        ExtractionCase{.name = "ExecutableLengthZero",
                       .block = [] { return MakeApplicationBlock({.mcuLength = 140, .executableLength = 0}); },
                       .state = kImageInvalid},
        ExtractionCase{.name = "OtherBaseImage",
                       .block = [] { return MakeApplicationBlock({.required = "2.10.02"}); },
                       .state = kImageInvalid},
        ExtractionCase{.name = "OldBaseImageOnAnOldBoard",
                       .block = [] { return MakeApplicationBlock({.required = "2.0.4"}); },
                       .result = true,
                       .state = kImageValid,
                       .extracted = true,
                       .imageVersion = "2.0.4"},
        ExtractionCase{.name = "OldBaseImageOnANewRevisionBoard",
                       .block = [] { return MakeApplicationBlock({.required = "2.0.4"}); },
                       .state = kImageInvalid,
                       .imageVersion = "2.0.4",
                       .newRevision = true},
        ExtractionCase{.name = "PartsOneByteBeyondTheTotal",
                       .block =
                           [] {
                             // With 101 the two parts reach one byte past the total. Changed
                             // redoes the sum, so the length alone is the reason for the refusal.
                             return Changed([](auto& b) { PutBlockU32(b, kImageExecutableLengthOffset, 101); });
                           },
                       .state = kImageInvalid},
        ExtractionCase{.name = "SameVersion",
                       .block = [] { return MakeApplicationBlock({.version = 0x021001}); },
                       .state = kImageValid,
                       .describedFromHeader = true},
        ExtractionCase{.name = "StartedAlreadyThisBoot",
                       .block = [] { return MakeApplicationBlock(); },
                       .state = kImageValid,
                       .describedFromHeader = true,
                       .kickCount = true},
        ExtractionCase{.name = "NewerVersion",
                       .block = [] { return MakeApplicationBlock(); },
                       .result = true,
                       .state = kImageValid,
                       .extracted = true},
        // MCU.BIN's creation, write and commit are the first three changes of the RAM disk,
        // then the executable's creation and its write.
        ExtractionCase{.name = "ExecutableNotCreated",
                       .block = [] { return MakeApplicationBlock(); },
                       .result = true,
                       .state = kImageValid,
                       .fault = "fail:4@RamDisk"},
        ExtractionCase{.name = "ExecutableWriteFails",
                       .block = [] { return MakeApplicationBlock(); },
                       .state = kImageValid,
                       .fault = "fail:5@RamDisk"}),
    [](const auto& info) { return std::string(info.param.name); });

// The running executable, when the block does not describe it.

// At the board's own speed, so that file times stay put while the test reads them.
class StartupRunningInfo : public ::testing::Test {
 protected:
  // The base image is read-only to the program: its time is set beside it and copied over.
  void WriteBaseImage(const std::string& bytes, const platform::SystemTime& built) {
    testBoard_.WriteHostFile("vol/Windows/RZ588.EXE", bytes);
    testBoard_.WriteHostFile("vol/NandDisk/time.ref", "");
    platform::FileTimes times;
    // File times count units of 100 ns from 1601. Milliseconds times 10000 gives such units, and
    // the constant is the distance from 1601 to 1970.
    times.write = u64(platform::SystemTimeToMs(built)) * 10000 + 116444736000000000ULL;
    ASSERT_TRUE(platform::SetFileTime(u"\\NandDisk\\time.ref", times));
    fs::last_write_time(testBoard_.Host("vol/Windows/RZ588.EXE"),
                        fs::last_write_time(testBoard_.Host("vol/NandDisk/time.ref")));
  }
  // This fixture does not derive from Startup, so it resets the global itself. The test for the
  // missing executable sets only blockState and relies on the rest being zero.
  void TearDown() override { g_ApplicationInfo = ApplicationInfo{}; }

  TestBoard testBoard_;
};

TEST_F(StartupRunningInfo, ExecutableIsSummedAndDatedUnlessTheBlockIsValid) {
  std::string executable(100000, '\0');  // summed in more than one piece
  u32 sum = 0;
  for (size_t i = 0; i < executable.size(); ++i) {
    // The pattern also yields bytes above 127. For i = 10 it gives 131, which is -125 in a signed
    // char, so the sum converts each byte to u8 first.
    executable[i] = char(i * 13 + 1);
    sum += u8(executable[i]);
  }
  WriteBaseImage(executable, platform::SystemTime{2024, 3, 0, 9, 14, 5, 59, 0});

  for (u8 state : {kImageInvalid, kImageAbsent}) {
    g_ApplicationInfo = ApplicationInfo{};
    g_ApplicationInfo.blockState = state;
    ReadRunningApplicationInfo();
    EXPECT_EQ(g_ApplicationInfo.checksum, sum);
    EXPECT_EQ(InfoDate(), (std::vector<int>{2024, 3, 9, 14, 5, 59, 0}));
  }

  g_ApplicationInfo = ApplicationInfo{};
  g_ApplicationInfo.blockState = kImageValid;
  // A value the file's sum would not give, so any overwriting shows: a valid block's description
  // must stand.
  g_ApplicationInfo.checksum = 7;
  ReadRunningApplicationInfo();
  EXPECT_EQ(g_ApplicationInfo.checksum, 7u);
  EXPECT_EQ(g_ApplicationInfo.year, 0);
}

// No executable is written to the board here, so there is nothing to sum or to date.
TEST_F(StartupRunningInfo, MissingExecutableLeavesTheInformationAlone) {
  g_ApplicationInfo.blockState = kImageAbsent;
  ReadRunningApplicationInfo();
  EXPECT_EQ(g_ApplicationInfo.checksum, 0u);
  EXPECT_EQ(g_ApplicationInfo.year, 0);
}

TEST_F(Startup, EraseWithoutABlockStillErasesTheArea) {
  // A missing Bloc.BIN does not make the erasure fail, and the flash area still has its full
  // 0x200000 bytes afterwards.
  EXPECT_TRUE(EraseApplicationFlash());
  EXPECT_EQ(fs::file_size(testBoard_.Host("flash/LPPA.bin")), 2097152u);
}

}  // namespace
