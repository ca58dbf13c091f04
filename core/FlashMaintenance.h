#pragma once
// The start-up's flash maintenance: the migration of the flash to ECC-4, and the first boot
// loader and the boot loader brought up to the copies the base image carries in \Windows\.
// Also the saving of flash parts to files and their writing back, which the boot-set
// update shares.
#include <optional>

#include "core/OsImage.h"
#include "core/StringEx.h"
#include "platform/Types.h"

constexpr u32 kFirstBootBytes = 12288;  // of the SPI flash, compared and saved
constexpr u32 kEBootFileBytes = 0x40200;

// The flash parts that are saved to files and written back from them.
enum class FlashPart { FirstBoot, EBoot, OsImage, Signature, IpBloc, IpProduct };

// Runs before any other thread exists. True when the board must reboot: the flash was
// formatted to ECC-4 or a boot loader was replaced.
bool UpgradeBootBlocks();
// Reads \Windows\EBOOT.KCE (kEBootFileBytes) into buffer and checks it as a boot image; its
// version and checksum go into the signature block when there is one. The payload, or
// nothing.
std::optional<OsImageView> ReadEBootFile(u8* buffer);

// The part (the signature block from g_Signature, the others from the flash) as the raw file
// folder + name + extension. False when it could not be read or written whole; an older
// file of that name is then deleted, so that it is never written back in the part's place.
bool SaveFlashPart(FlashPart part, const CStringEx& folder, const CStringEx& name, const CStringEx& extension);
// Writes the file at path back as part: the OS image as the file's whole length, the other
// parts as their own size. True when the write succeeded.
bool RestoreFlashPart(FlashPart part, const CStringEx& path);
