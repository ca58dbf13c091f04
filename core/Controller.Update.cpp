// CController: the updates: a received application written as the flash application block,
// a received operating-system image written to the flash (or, for the other operating
// system's boot set, with that set's boot loaders), and the write-back of the saved boot
// parts when a boot set could not be written.

#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/FileHelpers.h"
#include "core/FlashAccess.h"
#include "core/FlashMaintenance.h"
#include "core/HandleRegistry.h"
#include "core/PoolBuffer.h"
#include "core/Startup.h"
#include "core/Version.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

constexpr char16_t kNandDisk[] = u"\\NandDisk\\";
constexpr char16_t kWindows[] = u"\\Windows\\";
constexpr char16_t kSavedFirstBoot[] = u"\\NandDisk\\1stBOOT.BIN";
constexpr char16_t kSavedEBoot[] = u"\\NandDisk\\EBOOT.ICE";
constexpr char16_t kSavedImage[] = u"\\NandDisk\\Image.ICE";
constexpr u32 kSpiFlashBytes = 65536;
constexpr u32 kIndicatorUpdating = 10;
// Images for this system must be of the version whose application runs it, or later.
constexpr u32 kOldestOsImageVersion = 0x011401;

void LogControllerEvent(u32 code) {
  CController* controller = g_Controller;
  IControllerStatus* status = controller ? controller->ControllerStatus() : nullptr;
  if (status) status->LogControllerEvent(code);
}

int ElapsedMs(u32 start) { return int(platform::TickCount() - start); }

std::optional<OsImageView> RefuseOsImage(bool logged) {
  if (logged) LogControllerEvent(kEventOsImageUpdateFailed);
  return std::nullopt;
}

// The image is the payload of view; the application block goes so that the new base
// image's own application runs.
bool WriteOwnOsImage(const OsImageView& view) {
  const u32 start = platform::TickCount();
  // A block that could not be erased does not hold back the image: the new base image
  // refuses an application of the wrong version at its next start anyway.
  if (!EraseApplicationFlash()) platform::DebugPrint("CController::UpdateOsImage: application block not erased\r\n");
  const bool updated = view.buffer && view.left > 0 && CFlashAccess::WriteOsImage(view.Payload(), view.left) == 0;
  platform::DebugPrintf("%d ms\r\n", ElapsedMs(start));
  return updated;
}

// A file of \Windows\ read whole into buffer; false when missing, empty or unreadable.
bool ReadBootSetFile(CPoolBuffer& buffer, u32 length, const CStringEx& name, const CStringEx& extension) {
  return length > 0 && buffer.Bytes() && ReadWholeFile(buffer.Bytes(), length, kWindows, name, extension);
}

// The parts the boot set replaces are saved on the NAND disk first, for the fall-back.
bool WriteBootSet(const OsImageView& view) {
  delete g_McuLink;
  g_McuLink = nullptr;
  bool saved = SaveFlashPart(FlashPart::FirstBoot, kNandDisk, u"1stBOOT", u".BIN");
  saved = SaveFlashPart(FlashPart::EBoot, kNandDisk, u"EBOOT", u".ICE") && saved;
  saved = SaveFlashPart(FlashPart::OsImage, kNandDisk, u"Image", u".ICE") && saved;

  const u32 firstLength = GetFileLength(u"Linux1stBoot.BIN", kWindows);
  const u32 uBootLength = GetFileLength(u"LinuxUBoot.ICE", kWindows);
  if (!saved || firstLength == 0 || uBootLength == 0 || !view.buffer || view.left == 0) return false;
  // The SPI flash takes 65,536 bytes at most: a longer loader is not cut to fit.
  if (firstLength >= kSpiFlashBytes) {
    platform::DebugPrintf("CController::UpdateOsImage Linux1stBoot.BIN of %u bytes does not fit the SPI flash\r\n",
                          firstLength);
    return false;
  }
  CPoolBuffer first(firstLength);
  CPoolBuffer uBoot(uBootLength);
  if (!ReadBootSetFile(first, firstLength, u"Linux1stBoot", u".BIN") ||
      !ReadBootSetFile(uBoot, uBootLength, u"LinuxUBoot", u".ICE"))
    return false;
  return CFlashAccess::WriteFirstBoot(first.Bytes(), firstLength) == 0 &&
         CFlashAccess::WriteUBoot(uBoot.Bytes(), uBootLength) == 0 &&
         CFlashAccess::WriteLinuxImage(view.Payload(), view.left) == 0;
}

}  // namespace

bool CController::UpdateApplication() {
  ShowStatus(kIndicatorUpdating);
  DestroyObjects();
  platform::DebugPrintf("CController::UpdateApplication from current version : %x",
                        VersionToBcd(GetFirmwareVersion()));
  ICorvantisProtocol* protocol = hostProtocol_.get();
  const std::span<const u8> image = protocol ? protocol->FirmwareReceiveBuffer() : std::span<const u8>();
  bool updated = false;
  if (!image.empty()) {
    const u32 start = platform::TickCount();
    if (CFlashAccess::WriteBlocFile(image.data(), u32(image.size())) == 0) {
      platform::DebugPrintf("%d ms\r\n", ElapsedMs(start));
      LogControllerEvent(kEventApplicationUpdated);
      updated = true;
    }
  }
  // Without its host links the unit is only useful again after a restart.
  if (!updated) platform::DebugPrintf("CController::UpdateApplication failed, the unit restarts\r\n");
  PostControllerMessage(kMsgReset, kResetSoftByController, 0, 0);
  if (protocol) protocol->ResetFirmwareDownload();
  return updated;
}

bool CController::UpdateOsImage(u32 image) {
  ICorvantisProtocol* protocol = hostProtocol_.get();
  const auto* registered = static_cast<const OsImageView*>(g_HandleRegistry.Resolve(image, ObjectKind::kOsImageView));
  if (!registered) {
    // Nothing was destroyed yet: the unit goes on with its links, the download ended.
    platform::DebugPrintf("CController::UpdateOsImage unknown image 0x%08X\r\n", image);
    LogControllerEvent(kEventOsImageUpdateFailed);
    if (protocol) protocol->ResetFirmwareDownload();
    return false;
  }
  const OsImageView view = *registered;
  g_HandleRegistry.Release(image, ObjectKind::kOsImageView);

  ShowStatus(kIndicatorUpdating);
  DestroyObjects();
  platform::DebugPrintf("CController::UpdateOsImage from current version : %x, ", VersionToBcd(GetFirmwareVersion()));
  // A long flash write must not reset the board.
  if (watchDog_) {
    watchDog_->ReportAlive(kWatchdogBit);
    watchDog_->Stop();
  }
  const bool bootSet = protocol && protocol->IsBootSet();
  const bool updated = bootSet ? WriteBootSet(view) : WriteOwnOsImage(view);
  LogControllerEvent(updated ? kEventOsImageUpdated : kEventOsImageUpdateFailed);
  if (!updated && bootSet) RestoreBootFiles(kSavedFirstBoot, kSavedEBoot, kSavedImage);

  if (protocol) protocol->ResetFirmwareDownload();
  PostControllerMessage(kMsgReset, kResetSoftByController, 0, 0);
  if (watchDog_) {
    watchDog_->SetTimeout(kWatchdogTimeoutMs);
    watchDog_->Start(0);
  }
  return updated;
}

std::optional<OsImageView> CController::CheckOsImage(std::span<const u8> image, std::string_view expectedTag) {
  // Every field read below lies inside the blocks and the payload's first word.
  if (!image.data() || image.size() < kOsBlockBOffset + 4 || image.size() > 0xFFFFFFFFu) return RefuseOsImage(true);
  const u8* bytes = image.data();
  if (platform::LoadU32(bytes) != kOsBlockALength) return RefuseOsImage(true);

  const std::string_view version = OsImageVersion(bytes);
  if (!StringsEqual(expectedTag, kBootImageTag) &&
      (VersionToBcd(version) < kOldestOsImageVersion || !IsVersionAllowedOnBoard(version)))
    return RefuseOsImage(false);

  const u32 blockBLength = platform::LoadU32(bytes + kOsBlockBLengthOffset);
  if (blockBLength != 0 && blockBLength != kOsBlockBLength) return RefuseOsImage(true);
  const u32 payloadWord = kOsBlockBOffset + blockBLength;
  if (image.size() < payloadWord + 4) return RefuseOsImage(true);
  if (blockBLength == kOsBlockBLength && bytes[kOsBlockBOffset + kOsBlockBMarkOffset] != kOsBlockBMark)
    return RefuseOsImage(true);
  u32 sum = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (i < kOsChecksumOffset || i >= kOsChecksumOffset + 4) sum += bytes[i];
  }
  if (sum != platform::LoadU32(bytes + kOsChecksumOffset)) return RefuseOsImage(true);
  if (platform::LoadU32(bytes + payloadWord) == 0) return RefuseOsImage(true);

  const std::string_view tag(reinterpret_cast<const char*>(bytes + kOsBlockAOffset), 4);
  if (!StringsEqual(tag, expectedTag)) {
    if (!StringsEqual(tag, kBootSetTag)) return RefuseOsImage(true);
    CController* controller = g_Controller;
    if (ICorvantisProtocol* protocol = controller ? controller->HostProtocol() : nullptr) protocol->SetBootSet();
  }
  const u32 offset = payloadWord + 4;
  return OsImageView{bytes, offset, u32(image.size()) - offset};
}

bool CController::RestoreBootFiles(const CStringEx& firstBootFile, const CStringEx& eBootFile,
                                   const CStringEx& imageFile) {
  const std::pair<FlashPart, const CStringEx*> files[] = {
      {FlashPart::FirstBoot, &firstBootFile}, {FlashPart::EBoot, &eBootFile}, {FlashPart::OsImage, &imageFile}};
  bool restored = true;
  for (const auto& [part, path] : files) {
    if (!FileExists(*path)) {
      restored = false;
      continue;
    }
    // A file that could not be written back stays for the next try.
    if (RestoreFlashPart(part, *path)) {
      platform::DebugPrintf("CController::RestoreBootFiles %s written back\r\n", platform::Utf16ToUtf8(path->View()).c_str());
      platform::DeleteFile(path->View());
    } else {
      restored = false;
    }
  }
  return restored;
}
