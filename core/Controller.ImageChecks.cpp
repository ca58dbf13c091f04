// CController: the checks of an application image and its versions, for the start-up and
// the firmware download.
#include "core/Controller.h"

#include <cstring>
#include <string>

#include "core/ApplicationImage.h"
#include "core/Version.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"

// Decides whether an application image may be used, and compares version numbers for that purpose.
// CheckApplicationImage works from the cheapest test to the dearest: tag, lengths, required
// version, checksum and last the installed version. IsVersionAllowedOnBoard serves it as a gate
// for newer boards, while TheSameVersion stands apart and compares a given BCD number with the
// running firmware. Nothing is stored; the image bytes are only read.
bool CController::TheSameVersion(u32 bcd) {
  const u32 current = VersionToBcd(GetFirmwareVersion());
  platform::DebugPrintf("CController::TheSameVersion : Current Version, Image Version %x, %x\r\n", current, bcd);
  return current == bcd;
}

bool CController::IsVersionAllowedOnBoard(std::string_view version) {
  // A program that supplies no revision query counts as an older board, where each version is
  // allowed.
  const bool newRevision = g_ControllerParts.isNewBoardRevision && g_ControllerParts.isNewBoardRevision();
  return !newRevision || VersionToBcd(version) >= 0x20005;
}

// A missing tag gives kImageAbsent, so callers can tell "no image here" from an image that is
// present but refused.
u8 CController::CheckApplicationImage(std::span<const u8> image) {
  if (image.size() < 4 || std::memcmp(image.data(), kApplicationImageTag, 4) != 0) return kImageAbsent;
  // The sum, the block file and the unpacking trust the lengths: the parts must lie inside
  // the total, and the total inside what was received.
  if (image.size() < kImageHeaderBytes) return kImageInvalid;
  const u32 total = platform::LoadU32(image.data() + kImageTotalOffset);
  // Summed in 64 bits: two lengths near 0xFFFFFFFF would wrap in 32 bits and pass the test against
  // the total.
  const u64 parts = u64(kImageHeaderBytes) + platform::LoadU32(image.data() + kImageMcuLengthOffset) +
                    platform::LoadU32(image.data() + kImageExecutableLengthOffset);
  if (parts > total || total > image.size() || total > kImageMaxTotal) return kImageInvalid;

  size_t versionLength = 0;
  while (kImageRequiredVersionOffset + versionLength < kImageRequiredVersionEnd &&
         image[kImageRequiredVersionOffset + versionLength] != 0)
    ++versionLength;
  const std::string_view required(reinterpret_cast<const char*>(image.data()) + kImageRequiredVersionOffset,
                                  versionLength);
  if (!IsVersionAllowedOnBoard(required)) return kImageInvalid;

  if (platform::LoadU32(image.data() + kImageExecutableLengthOffset) == 0) return kImageInvalid;
  u16 sum = 0;
  for (u32 i = 0; i < total; ++i) {
    // The checksum's own two bytes are left out, and the sum wraps at 65536. Bytes received beyond
    // the total do not count.
    if (i != kImageChecksumOffset && i != kImageChecksumOffset + 1) sum = u16(sum + image[i]);
  }
  if (sum != platform::LoadU16(image.data() + kImageChecksumOffset)) return kImageInvalid;

  const std::string installed = g_ControllerParts.imageVersion ? g_ControllerParts.imageVersion() : std::string();
  return required == installed ? kImageValid : kImageInvalid;
}
