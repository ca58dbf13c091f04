/*
 * Turns requests for flash, boot loaders and board services into platform calls and reduces their
 * outcomes to 0 or a nonzero error. Block writes go through WriteBlock, those whose length stands
 * in a header first through WriteHeaderedBlock, and end in Kernel, as do the block reads, the
 * status, the format and the reboot. The first boot loader goes through FirstBoot to the SPI
 * driver instead, and the block file through CChecksumFile. Reading the OS image takes two calls
 * in order: GetOsImageSize for the length, then ReadOsImage with a buffer of that size.
 */
#include "core/FlashAccess.h"

#include "core/ChecksumFile.h"
#include "platform/Driver.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Hal.h"
#include "platform/LittleEndian.h"

namespace {

constexpr char16_t kAppFolder[] = u"\\NandDisk\\App";
constexpr char16_t kBlocFile[] = u"\\NandDisk\\App\\Bloc.BIN";
constexpr u32 kHeaderLengthOffset = 8;

// The result of a failed platform call; never 0, so a failure cannot read as success.
u32 LastError() {
  u32 error = platform::GetLastError();
  return error ? error : CFlashAccess::kFailed;
}

u32 Kernel(u32 code, const void* in, u32 inSize, void* out, u32 outSize) {
  u32 returned = 0;
  return platform::KernelIoControl(code, in, inSize, out, outSize, &returned) ? 0 : LastError();
}

// The block's length from the u32 at its offset 8, when that lies within size.
bool HeaderLength(const void* data, u32 size, u64 headerSize, u64* length) {
  // The field at offset 8 needs at least 12 bytes of data. The sum is kept in 64 bits: a field of
  // 0xFFFFFFF0 plus a 512-byte header would wrap to 496 in 32 bits and could pass the size test,
  // whereas here it exceeds any u32 size. The length may be stored even when the result is false,
  // so it counts only after true.
  if (!data || size < kHeaderLengthOffset + 4) return false;
  *length = headerSize + platform::LoadU32(static_cast<const u8*>(data) + kHeaderLengthOffset);
  return *length <= size;
}

}  // namespace

u32 CFlashAccess::WriteSignature(const void* data, u32 size) {
  // The one block write that carries a second tag; the others pass 0.
  return WriteBlock(platform::kTagSignature, platform::kTagCalibration, data, size);
}

u32 CFlashAccess::WriteEBoot(const void* data, u32 size) { return WriteHeaderedBlock(platform::kTagEBoot, data, size); }

u32 CFlashAccess::WriteOsImage(const void* data, u32 size) {
  return WriteHeaderedBlock(platform::kTagOsImage, data, size);
}

u32 CFlashAccess::WriteIpBloc(const void* data, u32 size) {
  return WriteBlock(platform::kTagIpSettings, 0, data, size);
}

u32 CFlashAccess::WriteIpProduct(const void* data, u32 size) {
  return WriteBlock(platform::kTagIpProduct, 0, data, size);
}

u32 CFlashAccess::WriteUBoot(const void* data, u32 size) { return WriteHeaderedBlock(platform::kTagUBoot, data, size); }

u32 CFlashAccess::WriteLinuxImage(const void* data, u32 size) {
  return WriteHeaderedBlock(platform::kTagLinuxImage, data, size);
}

u32 CFlashAccess::WriteAppArea(const void* data, u32 size) {
  return WriteHeaderedBlock(platform::kTagAppArea, data, size);
}

u32 CFlashAccess::ReadSignature(void* buffer, u32 size) {
  return Kernel(platform::kHalReadSignature, nullptr, 0, buffer, size);
}

u32 CFlashAccess::ReadIpBloc(void* buffer, u32 size) {
  return Kernel(platform::kHalReadIpSettings, nullptr, 0, buffer, size);
}

u32 CFlashAccess::ReadIpProduct(void* buffer, u32 size) {
  return Kernel(platform::kHalReadIpProduct, nullptr, 0, buffer, size);
}

u32 CFlashAccess::ReadEBoot(void* buffer, u32 size) { return Kernel(platform::kHalReadEBoot, nullptr, 0, buffer, size); }

u32 CFlashAccess::ReadAppAreaHeader(void* buffer, u32 size) {
  return Kernel(platform::kHalReadAppAreaHeader, nullptr, 0, buffer, size);
}

u32 CFlashAccess::GetOsImageSize(u32* length) {
  if (!length) return kFailed;
  u8 header[platform::kImageHeaderSize];
  if (u32 error = Kernel(platform::kHalReadOsImageHeader, nullptr, 0, header, sizeof header)) return error;
  u32 tag = platform::LoadU32(header);
  // The tag's characters lie in memory as they read.
  if (tag != platform::LoadU32("MAST") && tag != platform::LoadU32("KDAC")) return kFailed;
  // The stored length leaves out the header: 0x100000 with a 512-byte header gives 1,049,088 bytes
  // to read.
  const u32 withoutHeader = platform::LoadU32(header + kHeaderLengthOffset);
  // A length that the header would push past 32 bits names no image that can be read.
  if (withoutHeader > 0xFFFFFFFFu - platform::kImageHeaderSize) return kFailed;
  *length = withoutHeader + platform::kImageHeaderSize;
  return 0;
}

u32 CFlashAccess::ReadOsImage(void* buffer, u32 length) {
  return Kernel(platform::kHalReadOsImage, nullptr, 0, buffer, length);
}

bool CFlashAccess::IsEcc4Supported() { return FlashStatusBit(platform::kFlashStatusEcc4Supported); }

bool CFlashAccess::IsEcc4Formatted() { return FlashStatusBit(platform::kFlashStatusEcc4Formatted); }

bool CFlashAccess::IsNewBoardRevision() { return FlashStatusBit(platform::kFlashStatusNewRevision); }

u32 CFlashAccess::FormatEcc4() {
  if (u32 error = Kernel(platform::kHalFormatEcc4Step1, nullptr, 0, nullptr, 0)) return error;
  return Kernel(platform::kHalFormatEcc4Step2, nullptr, 0, nullptr, 0);
}

u32 CFlashAccess::NotifyDisksReady() { return Kernel(platform::kHalDisksReady, nullptr, 0, nullptr, 0); }

u32 CFlashAccess::ReadFirstBoot(void* buffer, u32 length) {
  if (!buffer) return kFailed;
  return FirstBoot(platform::Driver::kSpiFlashRead, nullptr, 0, buffer, length);
}

u32 CFlashAccess::WriteFirstBoot(const void* buffer, u32 length) {
  if (!buffer) return kFailed;
  return FirstBoot(platform::Driver::kSpiFlashWrite, buffer, length, nullptr, 0);
}

u32 CFlashAccess::ReadBlocFile(void* buffer, u32 length) {
  if (!buffer) return kFailed;
  CChecksumFile file(kBlocFile, CChecksumFile::kModeRead, true);
  if (!file.IsOpen()) return kFailed;
  u8* bytes = static_cast<u8*>(buffer);
  u32 done = 0;
  // A read may deliver less than asked, so the loop continues from done. A read of 0 means that
  // length bytes cannot be had; a length of 0 succeeds as soon as the file opens.
  while (done < length) {
    u32 read = file.Read(bytes + done, length - done);
    if (read == 0) return kFailed;
    done += read;
  }
  return 0;
}

// The new block is written beside the old one and takes its place in one step, so a power
// loss or a failed write leaves the old block (the old way deleted it first).
u32 CFlashAccess::WriteBlocFile(const void* data, u32 size) {
  u64 length = 0;
  // Here the stored length covers the whole block, so no header size is added: a field of 2,000
  // with a size of 4,096 writes 2,000 bytes and leaves out the rest.
  if (!HeaderLength(data, size, 0, &length)) return kFailed;
  if (platform::GetFileAttributes(kAppFolder) == platform::kInvalidAttributes) platform::CreateDirectory(kAppFolder);
  // The attributes read after CreateDirectory decide, not its result; they also refuse a plain
  // file that has the folder's name.
  u32 folder = platform::GetFileAttributes(kAppFolder);
  if (folder == platform::kInvalidAttributes || !(folder & platform::kAttributeDirectory)) return kFailed;

  u32 old = platform::GetFileAttributes(kBlocFile);
  bool oldReadOnly = old != platform::kInvalidAttributes && (old & platform::kAttributeReadOnly);
  // A successful write leaves the file read-only, so the next one has to take the attribute off
  // before replacing it. It is put back below if the write fails.
  if (oldReadOnly && !platform::SetFileAttributes(kBlocFile, old & ~platform::kAttributeReadOnly)) return kFailed;
  bool written = false;
  {
    CChecksumFile file(kBlocFile, CChecksumFile::kModeCreate, true);
    // Close must succeed too before the block counts as written, and a short write skips it. The
    // braces destroy file before the attributes are touched again.
    written = file.IsOpen() && file.Write(data, u32(length)) == u32(length) && file.Close();
  }
  if (!written) {
    if (oldReadOnly) platform::SetFileAttributes(kBlocFile, old);
    return kFailed;
  }
  // The path now names the new file, so its attributes are read afresh and the read-only bit is
  // added to them rather than to old.
  u32 now = platform::GetFileAttributes(kBlocFile);
  if (now == platform::kInvalidAttributes) return kFailed;
  return platform::SetFileAttributes(kBlocFile, now | platform::kAttributeReadOnly) ? 0 : kFailed;
}

u32 CFlashAccess::WriteBlock(u32 tag, u32 secondTag, const void* data, u32 size) {
  // The request carries the address of the caller's data, not a copy, so data must stay valid
  // until the call returns.
  platform::HalFlashWrite request{tag, secondTag, data, size};
  return Kernel(platform::kHalWriteFlashBlock, &request, sizeof request, nullptr, 0);
}

u32 CFlashAccess::WriteHeaderedBlock(u32 tag, const void* data, u32 size) {
  u64 length = 0;
  if (!HeaderLength(data, size, platform::kImageHeaderSize, &length)) return kFailed;
  // The caller's size was just the upper bound; the header's length is what gets written. It fits
  // a u32 because it is at most size.
  return WriteBlock(tag, 0, data, u32(length));
}

bool CFlashAccess::FlashStatusBit(u32 bit) {
  u8 status[4] = {};
  // A status that cannot be read answers false to each question, which keeps UpgradeBootBlocks
  // from starting a format.
  return Kernel(platform::kHalFlashStatus, nullptr, 0, status, sizeof status) == 0 &&
         (platform::LoadU32(status) & bit) != 0;
}

u32 CFlashAccess::FirstBoot(u32 code, const void* in, u32 inSize, void* out, u32 outSize) {
  platform::Driver::Handle device = platform::Driver::Open(u"SPF1:", platform::FileAccess::ReadWrite,
                                                           platform::Driver::kShareRead,
                                                           platform::FileOpen::OpenExisting);
  if (device == platform::Driver::kInvalidHandle) return LastError();
  u32 returned = 0;
  // The error is fetched before Close, which could replace the last error.
  u32 result = platform::Driver::IoControl(device, code, in, inSize, out, outSize, &returned) ? 0 : LastError();
  platform::Driver::Close(device);
  return result;
}

u32 HalNandFailure() { return Kernel(platform::kHalNandFailure, nullptr, 0, nullptr, 0); }

u32 HalReboot() {
  const u8 input[4] = {1, 0, 0, 0};
  return Kernel(platform::kHalReboot, input, sizeof input, nullptr, 0);
}
