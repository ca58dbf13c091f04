#pragma once
// The board support package's OEM I/O-control entry: flash blocks, the flash's ECC status
// and format, notices to the board, and the reboot. The board's model of these services
// registers itself at start-up; without one every code but the reboot gives 50.
#include "platform/Types.h"

namespace platform {

// A failure sets the thread's last error and returns false. *returned, when given, gets the
// output bytes written.
bool KernelIoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned);

// Device type 0x101 (the HAL), buffered, any access.
constexpr u32 HalCode(u32 function) { return 0x1010000 + function * 4; }

constexpr u32 kHalWriteFlashBlock = HalCode(0x800);    // in: HalFlashWrite
constexpr u32 kHalReadSignature = HalCode(0x802);      // out: 1,024 bytes
constexpr u32 kHalReadIpSettings = HalCode(0x805);     // out: 131,072 bytes
constexpr u32 kHalReadAppAreaHeader = HalCode(0x806);  // out: 512 bytes
constexpr u32 kHalReadIpProduct = HalCode(0x808);      // out: 65,536 bytes
constexpr u32 kHalNandFailure = HalCode(0x81A);
constexpr u32 kHalReadOsImageHeader = HalCode(0x81B);  // out: 512 bytes
constexpr u32 kHalReadOsImage = HalCode(0x81C);        // out: the caller's size
constexpr u32 kHalReadEBoot = HalCode(0x81D);          // out: 0x40200 bytes
constexpr u32 kHalFlashStatus = HalCode(0x81E);        // out: u32, kFlashStatus* bits
constexpr u32 kHalFormatEcc4Step2 = HalCode(0x81F);
constexpr u32 kHalFormatEcc4Step1 = HalCode(0x820);
constexpr u32 kHalDisksReady = HalCode(0x822);
constexpr u32 kHalReboot = HalCode(15);                // in: u32 1

constexpr u32 kSignatureBlockSize = 1024;
constexpr u32 kIpSettingsSize = 131072;
constexpr u32 kIpProductSize = 65536;
constexpr u32 kImageHeaderSize = 512;  // of the OS image, the boot loaders and the app area
constexpr u32 kEBootSize = 0x40200;

constexpr u32 kFlashStatusEcc4Supported = 0x1;
constexpr u32 kFlashStatusEcc4Formatted = 0x2;
constexpr u32 kFlashStatusNewRevision = 0x4;

// A four-character constant: "PCBD" is 0x50434244 (so its bytes lie reversed in memory).
constexpr u32 FourCharCode(const char (&text)[5]) {
  return u32(u8(text[0])) << 24 | u32(u8(text[1])) << 16 | u32(u8(text[2])) << 8 | u32(u8(text[3]));
}

constexpr u32 kTagSignature = FourCharCode("PCBD");
constexpr u32 kTagCalibration = FourCharCode("CALI");  // second tag of the signature block
constexpr u32 kTagEBoot = FourCharCode("BOOT");
constexpr u32 kTagOsImage = FourCharCode("CEIM");
constexpr u32 kTagIpSettings = FourCharCode("IPSC");
constexpr u32 kTagIpProduct = FourCharCode("RPPI");
constexpr u32 kTagAppArea = FourCharCode("LPPA");
constexpr u32 kTagUBoot = FourCharCode("UBOO");
constexpr u32 kTagLinuxImage = FourCharCode("LXIM");

// The input of kHalWriteFlashBlock. It carries a pointer, so it lives only inside this
// process: it is never stored or sent.
struct HalFlashWrite {
  u32 tag = 0;
  u32 secondTag = 0;  // kTagCalibration for the signature block, 0 for every other
  const void* data = nullptr;
  u32 size = 0;  // the bytes at data
};

// Board side: the model serving every code but the reboot. Returns 0 or the error number;
// runs on the caller's thread, so it must allow calls from several threads at once.
using HalHandler = u32 (*)(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned);
// Installs handler (null removes it); called at start-up before the application runs.
void SetHalHandler(HalHandler handler);

}  // namespace platform
