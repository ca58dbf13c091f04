#pragma once
// The program's start-up: the entry routine run at every boot, and what it sets up before
// the controller exists (the signature block, the description of what runs, a newer
// application started from the flash application block).
#include <cstddef>
#include <string>

#include "platform/Types.h"

// What runs, as the host, the web side and the status supervision report it.
struct ApplicationInfo {
  u8 blockState;  // of the flash application block: kImageValid, kImageInvalid, kImageAbsent
  u8 reserved[3];
  u32 checksum;  // the block's stored checksum, or the byte sum of the running executable
  u16 year;
  u8 month;
  u8 day;
  u8 hour;
  u8 minute;
  u8 second;
  u8 zero;
};
static_assert(sizeof(ApplicationInfo) == 16);
static_assert(offsetof(ApplicationInfo, checksum) == 4 && offsetof(ApplicationInfo, year) == 8 &&
              offsetof(ApplicationInfo, month) == 10 && offsetof(ApplicationInfo, second) == 14);

// The 1,024-byte signature block (core/SignatureBlock.h), or null when it was unreadable or
// not valid. Read-only once the controller runs.
extern u8* g_Signature;
// Written only before the controller's thread starts.
extern ApplicationInfo g_ApplicationInfo;

// The entry routine. The command line is the launch number to hand back. Returns 0 when the
// board reboots after a boot flash change, 2 when the application did not match the base
// image (its area erased, the board powered off), 3 when the controller was not created or
// did not initialise, 4 when a newer application was started. A running controller keeps
// it sleeping for ever.
int WinMain(void* instance, void* previousInstance, const char16_t* commandLine, int show);

void LoadSignature();
bool IsSignatureValid();
// "ImageVersion" of the base image in the registry; empty when missing, not a string or
// longer than 128 bytes.
std::string GetImageVersion();
// Gives the application image checks the board's facts: the installed base image's version
// and whether the board is of the new revision.
void InstallBoardFacts();
// Removes the application block and erases the flash application area.
bool EraseApplicationFlash();
// True when a newer application was unpacked to \RamDisk\ and is to be started; otherwise
// g_ApplicationInfo says what became of the block.
bool ExtractApplicationBloc();
// Describes the running executable when the block does not.
void ReadRunningApplicationInfo();
