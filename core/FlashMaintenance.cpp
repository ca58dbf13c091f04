#include "core/FlashMaintenance.h"

#include <cstring>

#include "core/Controller.h"
#include "core/FileHelpers.h"
#include "core/FlashAccess.h"
#include "core/PoolBuffer.h"
#include "core/SignatureBlock.h"
#include "core/Startup.h"
#include "core/Version.h"
#include "platform/Debug.h"
#include "platform/Hal.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace {

constexpr char16_t kRamDisk[] = u"\\RamDisk\\";
constexpr char16_t kWindows[] = u"\\Windows\\";
constexpr u32 kFirstBootUncomparedStart = 20;  // bytes 20..23 differ between copies
constexpr u32 kFirstBootUncomparedEnd = 24;
constexpr u32 kHeaderLengthOffset = 8;
constexpr u32 kEBootSumWordOffset = 16;

// A part's size when it has a fixed one; 0 for the OS image, whose header tells.
u32 FixedSize(FlashPart part) {
  switch (part) {
    case FlashPart::FirstBoot: return kFirstBootBytes;
    case FlashPart::EBoot: return platform::kEBootSize;
    case FlashPart::Signature: return kSignatureSize;
    case FlashPart::IpBloc: return platform::kIpSettingsSize;
    case FlashPart::IpProduct: return platform::kIpProductSize;
    case FlashPart::OsImage: break;
  }
  return 0;
}

bool ReadPart(FlashPart part, u8* buffer, u32 size) {
  switch (part) {
    case FlashPart::FirstBoot: return CFlashAccess::ReadFirstBoot(buffer, size) == 0;
    case FlashPart::EBoot: return CFlashAccess::ReadEBoot(buffer, size) == 0;
    case FlashPart::OsImage: return CFlashAccess::ReadOsImage(buffer, size) == 0;
    case FlashPart::IpBloc: return CFlashAccess::ReadIpBloc(buffer, size) == 0;
    case FlashPart::IpProduct: return CFlashAccess::ReadIpProduct(buffer, size) == 0;
    case FlashPart::Signature:
      // The signature is taken from memory, not from flash, so the copy includes whatever the
      // program has changed in it. The size comes from FixedSize and so is kSignatureSize.
      if (!g_Signature) return false;
      std::memcpy(buffer, g_Signature, size);
      return true;
  }
  return false;
}

u32 WritePart(FlashPart part, const u8* data, u32 size) {
  switch (part) {
    case FlashPart::FirstBoot: return CFlashAccess::WriteFirstBoot(data, size);
    case FlashPart::EBoot: return CFlashAccess::WriteEBoot(data, size);
    case FlashPart::OsImage: return CFlashAccess::WriteOsImage(data, size);
    case FlashPart::Signature: return CFlashAccess::WriteSignature(data, size);
    case FlashPart::IpBloc: return CFlashAccess::WriteIpBloc(data, size);
    case FlashPart::IpProduct: return CFlashAccess::WriteIpProduct(data, size);
  }
  return CFlashAccess::kFailed;
}

// One part of the migration, with the name its debug lines give it.
struct MigratedPart {
  FlashPart part;
  const char* name;
  const char16_t* file;
  const char16_t* extension;
};

// In the order of the write-backs.
constexpr MigratedPart kMigratedParts[] = {
    {FlashPart::OsImage, "WinImage", u"WinImage", u".ICE"},
    {FlashPart::IpBloc, "IpBloc", u"IpBloc", u".BIN"},
    {FlashPart::IpProduct, "IpProduct", u"IpProduct", u".BIN"},
    {FlashPart::Signature, "Signature", u"Signature", u".BIN"},
};
// These are indices into kMigratedParts. Each must appear once, because the number of saved parts
// is compared with the length of that table.
constexpr u32 kSalvageOrder[] = {3, 1, 2, 0};  // signature, IP settings, network block, image

// True when the flash was formatted; nothing is erased before every part is on the RAM disk.
bool MigrateToEcc4() {
  u32 salvaged = 0;
  for (u32 index : kSalvageOrder) {
    const MigratedPart& p = kMigratedParts[index];
    const bool saved = SaveFlashPart(p.part, kRamDisk, p.file, p.extension);
    platform::DebugPrintf(saved ? "->%s salvaged !\r\n" : "->%s *NOT* salvaged\r\n", p.name);
    salvaged += saved;
  }
  // All four copies must exist, since after the format they are what the write-backs read. With
  // three saved, the function stops here and the flash keeps its old format.
  if (salvaged != std::size(kMigratedParts)) {
    platform::DebugPrint("->*CATCH* in Signature restoration\r\n");
    return false;
  }
  platform::DebugPrint("->***Formatting flash to ECC-4***\r\n");
  // The write-backs below run even when this reports a failure, because the first format step may
  // already have been carried out when the second fails.
  const bool formatted = CFlashAccess::FormatEcc4() == 0;
  u32 restored = 0;
  for (const MigratedPart& p : kMigratedParts) {
    const bool written = RestoreFlashPart(p.part, CStringEx::Concat(CStringEx::Concat(kRamDisk, p.file), p.extension));
    platform::DebugPrintf(written ? "->%s restored !\r\n" : "->%s *FAILED* to restore\r\n", p.name);
    restored += written;
  }
  if (formatted && restored == std::size(kMigratedParts)) platform::DebugPrint("->ECC-4 migration was successfull\r\n");
  return formatted;
}

// True when a newer first boot loader was written.
bool UpdateFirstBoot() {
  CPoolBuffer current(kFirstBootBytes);
  CPoolBuffer file(kFirstBootBytes);
  // A null Bytes() is handled like a failed read, so a lack of memory leaves the loader as it is.
  const bool haveCurrent = current.Bytes() && CFlashAccess::ReadFirstBoot(current.Bytes(), kFirstBootBytes) == 0;
  if (!haveCurrent) platform::DebugPrint("->Reading FirstBoot from SPI Flash *Failed*\r\n");
  const bool haveFile = file.Bytes() && ReadFileToBuffer(file.Bytes(), kFirstBootBytes, kWindows, u"FIRSTBOO", u".NB0");
  if (!haveFile) platform::DebugPrint("->Reading FirstBoot from /Windows/ *File not Found*\r\n");
  if (!haveCurrent || !haveFile) return false;

  const u8* a = current.Bytes();
  const u8* b = file.Bytes();
  // Any difference leads to a transfer; no version is looked at. Two copies that differ just at
  // byte 21 count as up to date, while a transfer writes the file whole, bytes 20 to 23 included.
  if (std::memcmp(a, b, kFirstBootUncomparedStart) == 0 &&
      std::memcmp(a + kFirstBootUncomparedEnd, b + kFirstBootUncomparedEnd,
                  kFirstBootBytes - kFirstBootUncomparedEnd) == 0) {
    platform::DebugPrint("->FirstBoot is up to date (No action)\r\n");
    return false;
  }
  platform::DebugPrint("->New FirstBoot available, Transferring...\r\n");
  if (CFlashAccess::WriteFirstBoot(b, kFirstBootBytes) != 0) {
    platform::DebugPrint("->FirstBoot Transfer to SPI *Failed*\r\n");
    return false;
  }
  platform::DebugPrint("->FirstBoot Transfered successfully !\r\n");
  return true;
}

// True when a newer boot loader was written.
bool UpdateEBoot() {
  CPoolBuffer current(platform::kEBootSize);
  CPoolBuffer file(kEBootFileBytes);
  const bool haveCurrent = current.Bytes() && CFlashAccess::ReadEBoot(current.Bytes(), platform::kEBootSize) == 0;
  if (!haveCurrent) platform::DebugPrint("->Reading EBoot from SPI Flash *Failed*\r\n");
  // Besides reading the file, this call updates g_Signature, and does so even when the loader in
  // flash could not be read or proves to be up to date.
  const std::optional<OsImageView> payload = file.Bytes() ? ReadEBootFile(file.Bytes()) : std::nullopt;
  if (!payload) platform::DebugPrint("->Reading EBoot from /Windows/ *File not Found*\r\n");
  if (!haveCurrent || !payload) return false;

  // The length is the file's own: it must lie inside the file (and so inside the loader read).
  const u64 compared =
      payload->left >= kHeaderLengthOffset + 4
          ? u64(platform::LoadU32(payload->Payload() + kHeaderLengthOffset)) + platform::kImageHeaderSize
          : u64(payload->left) + 1;
  // A payload of fewer than 12 bytes has no length field, and left + 1 makes this test refuse it.
  // A field of 1,000 plus the 512-byte header gives 1,512 bytes to compare; the 64-bit sum cannot
  // wrap round to a small value that would pass.
  if (compared > payload->left) {
    platform::DebugPrintf("->EBoot file names %llu bytes, more than its %u: not transferred\r\n",
                          static_cast<unsigned long long>(compared), payload->left);
    return false;
  }
  // The comparison stops at the length the loader names, so differing bytes behind it in the file
  // cause no transfer.
  if (std::memcmp(current.Bytes(), payload->Payload(), size_t(compared)) == 0) {
    platform::DebugPrint("->EBoot is up to date (No action)\r\n");
    return false;
  }
  platform::DebugPrint("->New EBoot available, Transferring...\r\n");
  // Here left is the upper bound; WriteEBoot takes the length from the header again and writes as
  // many bytes as were compared.
  if (CFlashAccess::WriteEBoot(payload->Payload(), payload->left) != 0) {
    platform::DebugPrint("->EBoot Transfer *Failed*\r\n");
    return false;
  }
  platform::DebugPrint("->EBoot Transfered successfully !\r\n");
  return true;
}

}  // namespace

bool UpgradeBootBlocks() {
  const u32 start = platform::TickCount();
  bool reboot = false;
  if (CFlashAccess::IsEcc4Formatted()) {
    platform::DebugPrint("->Board is already formatted in ECC-4\r\n");
  } else {
    platform::DebugPrint("->Board is *NOT* formatted in ECC-4\r\n");
    if (CFlashAccess::IsEcc4Supported()) {
      platform::DebugPrint("->Board supports ECC-4\r\n");
      reboot = MigrateToEcc4();
    } else {
      platform::DebugPrint("->Board *DOES NOT* supports ECC-4\r\n");
    }
  }
  // The loaders are checked after the migration because EBoot is not among the salvaged parts: it
  // has to be compared with the flash as the format left it. Both checks run whatever came before,
  // and neither takes back an earlier true.
  if (UpdateFirstBoot()) reboot = true;
  if (UpdateEBoot()) reboot = true;
  platform::DebugPrintf("->Time elapsed: %d ms\r\n", int(platform::TickCount() - start));
  return reboot;
}

// The buffer must hold kEBootFileBytes. The view from CheckOsImage is returned even when the
// signature block cannot be updated, that is, without g_Signature or with less than one image
// header left in the view.
std::optional<OsImageView> ReadEBootFile(u8* buffer) {
  if (!buffer || !ReadFileToBuffer(buffer, kEBootFileBytes, kWindows, u"EBOOT", u".KCE")) return std::nullopt;
  std::optional<OsImageView> view =
      CController::CheckOsImage(std::span<const u8>(buffer, kEBootFileBytes), kBootImageTag);
  if (!view || !g_Signature || view->left < platform::kImageHeaderSize) return view;

  const u32 version = ParseVersionBcd(OsImageVersion(buffer));
  for (u32 digit = 0; digit < 4; ++digit) {
    // The highest digit goes first: version 0x0205 is shifted by 12, 8, 4 and 0 and stored as the
    // characters 0, 2, 0 and 5.
    g_Signature[kSignatureEBootVersionOffset + digit] = u8('0' + ((version >> (12 - 4 * digit)) & 0xF));
  }
  const u8* payload = view->Payload();
  u32 checksum = platform::LoadU32(payload + kEBootSumWordOffset);
  // The sum starts from the word at offset 16 and adds each byte of the header, that word's own
  // four included, modulo 2^32.
  for (u32 i = 0; i < platform::kImageHeaderSize; ++i) checksum += payload[i];
  platform::StoreU32(g_Signature + kSignatureEBootSumOffset, checksum);
  // The block in memory stays sealed, so that a later check of it still holds.
  SealSignature(g_Signature);
  platform::DebugPrintf("->EBOOT Version: 0x%04X, EBOOT CheckSUM: 0x%08X\r\n", version, checksum);
  return view;
}

bool SaveFlashPart(FlashPart part, const CStringEx& folder, const CStringEx& name, const CStringEx& extension) {
  u32 size = FixedSize(part);
  // An image whose header gives no size ends up as 0, which skips the read and leads to the
  // deletion below.
  if (part == FlashPart::OsImage && CFlashAccess::GetOsImageSize(&size) != 0) size = 0;
  bool saved = false;
  if (size > 0) {
    CPoolBuffer buffer(size);
    saved = buffer.Bytes() && ReadPart(part, buffer.Bytes(), size) &&
            WriteBufferToFile(buffer.Bytes(), size, folder, name, extension);
  }
  // A copy left from an earlier run goes too, so that a later restore cannot take it for the part
  // that failed now.
  if (!saved) platform::DeleteFile(CStringEx::Concat(CStringEx::Concat(folder, name), extension).View());
  return saved;
}

bool RestoreFlashPart(FlashPart part, const CStringEx& path) {
  // The image has no fixed size, so its file's length is used, and ReadWholeFile then insists on
  // that same length. The other parts need at least their fixed size in the file, and bytes beyond
  // it are ignored. The path is already complete, which is why the other name pieces are left
  // empty.
  const u32 size = part == FlashPart::OsImage ? GetFileLength(path, CStringEx()) : FixedSize(part);
  if (size == 0) return false;
  CPoolBuffer buffer(size);
  if (!buffer.Bytes()) return false;
  const bool read = part == FlashPart::OsImage ? ReadWholeFile(buffer.Bytes(), size, path, CStringEx(), CStringEx())
                                               : ReadFileToBuffer(buffer.Bytes(), size, path, CStringEx(), CStringEx());
  // Flash is written only once the whole part is in memory, so a missing or short file leaves it
  // untouched.
  return read && WritePart(part, buffer.Bytes(), size) == 0;
}
