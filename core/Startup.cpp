/*
 * Runs the boot sequence, whose order matters: the board's facts and the signature block come
 * first, then the boot block upgrade, then the base image comparison, and only a matching
 * application goes on to look at the flash application block. A valid block that is not the
 * running version is unpacked to the RAM disk and started in place of this program. Otherwise
 * g_ApplicationInfo is filled from the block's header or, where it can be read, from the running
 * executable. The controller is created last, and the main thread then only sleeps.
 */
#include "core/Startup.h"

#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "core/ApplicationImage.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/ControllerParts.h"
#include "core/FlashAccess.h"
#include "core/FlashMaintenance.h"
#include "core/PoolBuffer.h"
#include "core/RegistryKeys.h"
#include "core/SignatureBlock.h"
#include "core/Version.h"
#include "platform/Board.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Time.h"

u8* g_Signature = nullptr;
ApplicationInfo g_ApplicationInfo{};

namespace {

constexpr u32 kImageVersionBytes = 128;
constexpr char16_t kBlocFile[] = u"\\NandDisk\\App\\Bloc.BIN";
constexpr char16_t kMcuFile[] = u"\\RamDisk\\MCU.BIN";
constexpr char16_t kNewApplication[] = u"\\RamDisk\\RZ588.EXE";
constexpr char16_t kRunningApplication[] = u"\\Windows\\RZ588.EXE";
constexpr u32 kAppAreaBytes = 0x200000;
constexpr u32 kRebootSettleMs = 10;
constexpr u32 kRebootWaitMs = 100000;
constexpr u32 kPowerOffDelayMs = 3000;
constexpr u32 kIdleStepMs = 3000;
constexpr u32 kSumPieceBytes = 32768;

// The leading decimal digits of the command line.
u32 LaunchNumber(const char16_t* commandLine) {
  u32 number = 0;
  // A null command line is read as an empty one and gives 0; "42 x" gives 42, as the loop stops at
  // the first character that is not a digit.
  for (const char16_t* c = commandLine ? commandLine : u""; *c >= u'0' && *c <= u'9'; ++c) {
    number = number * 10 + u32(*c - u'0');
  }
  return number;
}

enum class RawWrite { NotOpened, Short, Whole };

// Whole only when every write and the close succeeded; otherwise nothing replaces the file.
RawWrite WriteRawFile(const char16_t* path, const u8* data, u32 length) {
  CChecksumFile file(path, CChecksumFile::kModeCreate, true);
  if (!file.IsOpen()) return RawWrite::NotOpened;
  const bool written = file.Write(data, length) == length;
  // Close is called first in the expression, so that the file is closed after a short write too.
  return file.Close() && written ? RawWrite::Whole : RawWrite::Short;
}

bool KickCountExists() {
  platform::RegistryKey key;
  return platform::RegistryOpenKey(kKickCountKey, &key) == 0;
}

bool CreateKickCount() {
  platform::RegistryKey key;
  // A volatile key does not outlive the boot, which is what lets a block be started again after
  // the next one.
  return platform::RegistryCreateKey(kKickCountKey, &key, platform::Volatile::Yes) == 0 && key.Flush() == 0;
}

void DescribeFromHeader(const u8* header) {
  g_ApplicationInfo.checksum = platform::LoadU16(header + kImageChecksumOffset);
  const u8* date = header + kImageBuildDateOffset;
  // The year is stored as two bytes, hundreds first: 20 and 24 give 100 * 20 + 24 = 2024.
  g_ApplicationInfo.year = u16(100 * date[0] + date[1]);
  g_ApplicationInfo.month = date[2];
  g_ApplicationInfo.day = date[3];
  g_ApplicationInfo.hour = date[4];
  g_ApplicationInfo.minute = date[5];
  g_ApplicationInfo.second = date[6];
  g_ApplicationInfo.zero = 0;
}

}  // namespace

int WinMain(void* /*instance*/, void* /*previousInstance*/, const char16_t* commandLine, int /*show*/) {
  g_ApplicationInfo = ApplicationInfo{};
  platform::SignalStarted(LaunchNumber(commandLine));
  // Must come before ExtractApplicationBloc, whose image check uses these facts.
  InstallBoardFacts();
  LoadSignature();

  if (UpgradeBootBlocks()) {
    platform::DebugPrint("->*** RZ-588 Rebooting on ECC, EBOOT or FirstBoot upgrade ***\r\r\r\n");
    platform::Sleep(kRebootSettleMs);
    HalReboot();
    // Gives the reboot time to take effect; the return is reached only if the board is still
    // running afterwards.
    platform::Sleep(kRebootWaitMs);
    return 0;
  }

  // Compared as texts: the same numbers with other leading zeros are another base image.
  const std::string imageVersion = GetImageVersion();
  const std::string_view firmwareVersion = GetFirmwareVersion();
  // GetImageVersion gives an empty text when the value cannot be read, which differs from any
  // non-empty firmware version, so this branch is taken then too.
  if (imageVersion != firmwareVersion) {
    platform::DebugPrintf("Application %.*s is not compatible with base image %s. Erasing application bloc\r\n",
                          int(firmwareVersion.size()), firmwareVersion.data(), imageVersion.c_str());
    EraseApplicationFlash();
    platform::Sleep(kPowerOffDelayMs);
    platform::SetSystemPowerState(nullptr, platform::kPowerStateOff);
    return 2;
  }

  if (ExtractApplicationBloc()) {
    platform::Process process;
    // A failed start is not fatal: the boot goes on with this executable.
    if (platform::StartProcess(kNewApplication, u"", &process)) return 4;
  }
  ReadRunningApplicationInfo();

  // Before the controller, which works without it.
  g_McuLink = g_ControllerParts.mcuLink ? g_ControllerParts.mcuLink() : nullptr;

  // The controller publishes itself in g_Controller; one that did not initialise stays
  // allocated, as its members may still be referenced.
  CController* controller = new (std::nothrow) CController;
  if (!controller || !controller->IsRunning()) return 3;
  // Returning from here would end the process, and the controller with it.
  for (;;) platform::Sleep(kIdleStepMs);
}

// Each call frees the old array, so a pointer copied from g_Signature earlier must not be used
// after it. The new array is assigned before the check because IsSignatureValid reads the global,
// and any failure leaves it null.
void LoadSignature() {
  delete[] g_Signature;
  g_Signature = new (std::nothrow) u8[kSignatureSize];
  if (!g_Signature) return;
  if (CFlashAccess::ReadSignature(g_Signature, kSignatureSize) != 0 || !IsSignatureValid()) {
    delete[] g_Signature;
    g_Signature = nullptr;
  }
}

bool IsSignatureValid() { return g_Signature && IsSignatureSealed(g_Signature); }

std::string GetImageVersion() {
  platform::RegistryKey key;
  if (platform::RegistryOpenKey(kControllerKey, &key) != 0) return {};
  char16_t text[kImageVersionBytes / sizeof(char16_t)] = {};
  u32 type = 0;
  u32 size = sizeof text;
  if (key.QueryValue(kImageVersionValue, &type, text, &size) != 0 || type != platform::kRegSz) return {};
  // The size is in bytes: 10 bytes make 5 characters. The text ends at the first null; without
  // one, find gives npos and substr keeps the whole view, so an unterminated value is read no
  // further than its size.
  std::u16string_view value(text, size / sizeof(char16_t));
  return platform::Utf16ToUtf8(value.substr(0, value.find(u'\0')));
}

void InstallBoardFacts() {
  g_ControllerParts.imageVersion = [] { return GetImageVersion(); };
  g_ControllerParts.isNewBoardRevision = [] { return CFlashAccess::IsNewBoardRevision(); };
}

// False when the block stays or the area could not be written.
bool EraseApplicationFlash() {
  bool erased = true;
  const u32 attributes = platform::GetFileAttributes(kBlocFile);
  if (attributes != platform::kInvalidAttributes) {
    // A read-only file cannot be deleted, so the attribute is cleared first. A file that does not
    // exist is no failure: erased stays true.
    platform::SetFileAttributes(kBlocFile, attributes & ~platform::kAttributeReadOnly);
    erased = platform::DeleteFile(kBlocFile);
  }
  u8 header[kImageHeaderBytes];
  if (CFlashAccess::ReadAppAreaHeader(header, sizeof header) == 0) {
    CPoolBuffer area(kAppAreaBytes);
    if (!area.Bytes()) return false;
    // Erased flash reads as 0xFF, so the area past the header ends up looking erased. The header
    // is zeroed next, and its total is stored after that, as the zero fill would wipe it.
    std::memset(area.Bytes(), 0xFF, kAppAreaBytes);
    std::memset(area.Bytes(), 0, kImageHeaderBytes);
    platform::StoreU32(area.Bytes() + kImageTotalOffset, kAppAreaBytes - kImageHeaderBytes);
    if (CFlashAccess::WriteAppArea(area.Bytes(), kAppAreaBytes) != 0) erased = false;
  }
  return erased;
}

bool ExtractApplicationBloc() {
  // This state remains when the header cannot be read or its total is out of range.
  g_ApplicationInfo.blockState = kImageAbsent;
  u8 header[kImageHeaderBytes];
  if (CFlashAccess::ReadBlocFile(header, sizeof header) != 0) return false;
  // A block shorter than its header would have its fields read from outside it.
  const u32 total = platform::LoadU32(header + kImageTotalOffset);
  if (total < kImageHeaderBytes || total > kImageMaxTotal) return false;

  CPoolBuffer block(total);
  if (!block.Bytes() || CFlashAccess::ReadBlocFile(block.Bytes(), total) != 0) {
    g_ApplicationInfo.blockState = kImageInvalid;
    return false;
  }
  const u8* image = block.Bytes();
  g_ApplicationInfo.blockState = CController::CheckApplicationImage(std::span<const u8>(image, total));
  if (g_ApplicationInfo.blockState != kImageValid) return false;
  const u32 mcuLength = platform::LoadU32(image + kImageMcuLengthOffset);
  const u32 executableLength = platform::LoadU32(image + kImageExecutableLengthOffset);

  // Either this version already runs or a block was already started since the boot. In both cases
  // the header is taken as the description of what runs, and blockState stays kImageValid, so
  // ReadRunningApplicationInfo leaves it alone.
  if (CController::TheSameVersion(platform::LoadU32(image + kImageVersionOffset)) || KickCountExists()) {
    DescribeFromHeader(image);
    return false;
  }
  // Without the key every process started would start the block again.
  if (!CreateKickCount()) {
    platform::DebugPrintf("ExtractApplicationBloc: KickCount not created (error %u), the block is not started\r\n",
                          platform::GetLastError());
    return false;
  }
  // The block holds the header, the MCU image and the executable in that order: with an mcuLength
  // of 1000, the executable begins 1000 bytes past the header.
  const u8* mcuImage = image + kImageHeaderBytes;
  bool extracted = WriteRawFile(kMcuFile, mcuImage, mcuLength) == RawWrite::Whole;
  // An executable that could not be created leaves the result alone: its start then fails.
  if (WriteRawFile(kNewApplication, mcuImage + mcuLength, executableLength) == RawWrite::Short) extracted = false;
  return extracted;
}

void ReadRunningApplicationInfo() {
  if (g_ApplicationInfo.blockState == kImageValid) return;
  CChecksumFile file(kRunningApplication, CChecksumFile::kModeRead, true);
  if (!file.IsOpen()) return;
  const u32 length = file.GetLength();
  CPoolBuffer piece(kSumPieceBytes);
  if (piece.Bytes()) {
    u32 sum = 0;
    u32 done = 0;
    while (done < length) {
      const u32 got = file.Read(piece.Bytes(), kSumPieceBytes);
      if (got == 0) break;
      for (u32 i = 0; i < got; ++i) sum += piece.Bytes()[i];
      done += got;
    }
    // A read that ends early leaves the checksum as it was, since a partial sum would look like a
    // real one.
    if (done == length) g_ApplicationInfo.checksum = sum;
  }
  // The date comes from the file's creation time and is filled in even when the sum was not
  // completed.
  platform::FileTimes times;
  if (!platform::GetFileTime(kRunningApplication, &times)) return;
  const platform::SystemTime created = platform::FileTimeToSystemTime(times.creation);
  g_ApplicationInfo.year = created.year;
  g_ApplicationInfo.month = u8(created.month);
  g_ApplicationInfo.day = u8(created.day);
  g_ApplicationInfo.hour = u8(created.hour);
  g_ApplicationInfo.minute = u8(created.minute);
  g_ApplicationInfo.second = u8(created.second);
  g_ApplicationInfo.zero = 0;
}
