/*
 * Keeps each flash block of a board as a file named after its tag and answers the HAL's flash
 * requests from these files. Serve works on the current board's folder: it looks a code up in
 * kReadRules and hands the others to the write, status and format methods. A write is checked
 * against kBlockRules before the file is replaced whole under g_writeMutex. Reads fill what a file
 * lacks with 0xFF, so a missing block looks erased. Format step 2 needs step 1 from the same
 * folder and boot, which is remembered for the whole process.
 */
#include "board/FlashBlocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "board/FlashDefaults.h"
#include "platform/Board.h"
#include "platform/BoardConf.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Hal.h"
#include "platform/HostFile.h"
#include "platform/LittleEndian.h"

namespace board {

namespace fs = std::filesystem;
using namespace platform;

namespace {

// What a read returns for bytes that the block's file does not hold.
constexpr u32 kErased = 0xFF;

// One writer at a time: two writes of one block would share its temporary.
std::mutex g_writeMutex;

// The first format step is remembered for the boot it ran in (one process is one boot).
std::mutex g_formatMutex;
// Written by step 1 and compared by step 2, both under g_formatMutex. The path is empty until a
// step 1 has run.
fs::path g_formatStep1Folder;
u32 g_formatStep1Boot = 0;

// What a write request may carry for each tag. A headered block is 512 bytes of header
// plus the u32 at its offset 8; the others have a fixed or bounded size.
struct BlockRule {
  // The request must carry exactly this pair of tags; a secondTag of 0 means that it has to be 0
  // there too.
  u32 tag;
  u32 secondTag;
  bool headered;
  u64 maxSize;  // headered: of the whole block; else of the data (PCBD: exactly 1,024 taken)
};

constexpr BlockRule kBlockRules[] = {
    {kTagSignature, kTagCalibration, false, kSignatureBlockSize},
    {kTagIpSettings, 0, false, kIpSettingsSize},
    {kTagIpProduct, 0, false, kIpProductSize},
    {kTagEBoot, 0, true, kEBootSize},
    {kTagOsImage, 0, true, 32u << 20},
    {kTagAppArea, 0, true, 0x200000},
    {kTagUBoot, 0, true, 1u << 20},
    {kTagLinuxImage, 0, true, 32u << 20},
};

struct ReadRule {
  u32 code;
  u32 tag;
  u32 size;  // 0: the caller's size
};

// The header reads return just the first bytes of the same file that holds the whole block.
constexpr ReadRule kReadRules[] = {
    {kHalReadSignature, kTagSignature, kSignatureBlockSize},
    {kHalReadIpSettings, kTagIpSettings, kIpSettingsSize},
    {kHalReadAppAreaHeader, kTagAppArea, kImageHeaderSize},
    {kHalReadIpProduct, kTagIpProduct, kIpProductSize},
    {kHalReadOsImageHeader, kTagOsImage, kImageHeaderSize},
    {kHalReadOsImage, kTagOsImage, 0},
    {kHalReadEBoot, kTagEBoot, kEBootSize},
};

// Running out of space, quota or allowed file size counts as a full disk; any other error is
// reported as denied access.
u32 ErrorFromErrno(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? u32(kErrorDiskFull) : u32(kErrorAccessDenied);
}

// Counts one mutating operation of the flash; Proceed, or the error it fails with.
u32 AskFaults(const char* kind, std::string_view name) {
  Board* board = CurrentBoard();
  // Without a board there is no one to ask, and the operation goes ahead.
  if (!board) return kErrorNone;
  switch (board->Faults().Before(kind, "flash", name)) {
    case FaultAction::Proceed: return kErrorNone;
    case FaultAction::Fail: return kErrorDiskFull;
    case FaultAction::Crash:
    case FaultAction::Torn: PowerLoss();  // a block is replaced in one step: nothing to tear
  }
  return kErrorNone;
}

BoardConf LoadConf(const fs::path& folder) { return BoardConf::Load(folder / "board.conf"); }

// What is wrong with the size of a block's file of size bytes, or empty. The signature block
// has one size; a headered block its header's and image's; the others are written at any
// size up to their block's.
std::string SizeProblem(const BlockRule& rule, const fs::path& file, u64 size) {
  // These blocks may be shorter than their limit, so only an excess is reported.
  if (!rule.headered && rule.tag != kTagSignature)
    return size > rule.maxSize ? "holds " + std::to_string(size) + " bytes, more than its block's " +
                                     std::to_string(rule.maxSize) + ": only those are read"
                               : "";
  if (size == 0) return "is empty: the block reads as erased";
  u64 expected = kSignatureBlockSize;
  if (rule.headered) {
    if (size < kImageHeaderSize)
      return "holds " + std::to_string(size) + " bytes, less than its " + std::to_string(kImageHeaderSize) +
             "-byte header: the rest reads as erased";
    // Twelve bytes reach just past the u32 at offset 8, which holds the image's size.
    u8 header[12];
    ReadFlashFile(file, header, sizeof header);
    // With a 512-byte header and an image size of 1000 the file should have 1512 bytes. The sum is
    // made in 64 bits, so a huge size in a damaged header cannot wrap.
    expected = u64(kImageHeaderSize) + LoadU32(header + 8);
  }
  if (size < expected)
    return "holds " + std::to_string(size) + " of its " + std::to_string(expected) + " bytes: the rest reads as erased";
  if (size > expected)
    return "holds " + std::to_string(size) + " bytes, more than its " + std::to_string(expected) +
           ": only those are read";
  return {};
}

std::string SignatureProblem(const fs::path& file) {
  SignatureImage block;
  ReadFlashFile(file, block.data(), u32(block.size()));
  return IsSignatureSealed(block) ? std::string() : "is not a sealed signature block (marker or sum): it is read as it is";
}

}  // namespace

// A missing file is no error: the buffer is filled with 0xFF. A short file is filled up the same
// way, so the return value does not tell how much was really there.
u32 ReadFlashFile(const fs::path& file, void* out, u32 size) {
  u8* bytes = static_cast<u8*>(out);
  u32 done = 0;
  u32 error = kErrorNone;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Returns before the fill, so the buffer is left untouched in this case.
  if (fd < 0 && errno != ENOENT) return kErrorAccessDenied;
  // Goes on after a short read, until the buffer is full or the file ends.
  while (fd >= 0 && done < size) {
    ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = kErrorAccessDenied;
    if (n <= 0) break;
    done += u32(n);
  }
  if (fd >= 0) ::close(fd);
  // Also runs after a read error, so nothing in the buffer stays unset. When nothing is left to
  // fill, memset is not called, which allows a null buffer of size 0.
  if (size > done) std::memset(bytes + done, kErased, size - done);
  return error;
}

u32 ReplaceFlashFile(const fs::path& file, std::string_view bytes, std::string_view name) {
  // Asked before anything is touched, so a write that is made to fail leaves the old block whole.
  if (u32 error = AskFaults("write", name)) return error;
  std::lock_guard lock(g_writeMutex);
  int error = ReplaceHostFile(file, bytes);
  return error ? ErrorFromErrno(error) : u32(kErrorNone);
}

// flash_ is built from folder_ and not from the moved parameter, so folder_ must be declared first
// in the class.
FlashBlocks::FlashBlocks(fs::path boardFolder) : folder_(std::move(boardFolder)), flash_(folder_ / "flash") {}

u32 FlashBlocks::Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  Board* board = CurrentBoard();
  if (!board) return kErrorNotSupported;
  FlashBlocks blocks(board->Folder());
  u32 ignored = 0;
  // Lets the code below store the count without testing the pointer each time.
  if (!returned) returned = &ignored;
  for (const ReadRule& rule : kReadRules) {
    if (rule.code != code) continue;
    u32 size = rule.size ? rule.size : outSize;
    // A null buffer is accepted for a size of 0, which can happen where the caller's size is used.
    if (outSize < size || (!out && size > 0)) return kErrorInsufficientBuffer;
    u32 error = blocks.Read(rule.tag, out, size);
    // Set on success only, and to the full size even when part of it was filled in as erased.
    if (!error) *returned = size;
    return error;
  }
  switch (code) {
    case kHalWriteFlashBlock: return blocks.WriteRequest(in, inSize);
    case kHalFlashStatus: {
      if (!out || outSize < 4) return kErrorInsufficientBuffer;
      StoreU32(out, blocks.FlashStatus());
      *returned = 4;
      return kErrorNone;
    }
    case kHalFormatEcc4Step1: return blocks.FormatStep1();
    case kHalFormatEcc4Step2: return blocks.FormatStep2();
    case kHalNandFailure: DebugPrint("[board] hal nand-failure"); return kErrorNone;
    case kHalDisksReady: DebugPrint("[board] hal disks-ready"); return kErrorNone;
    default: return kErrorNotSupported;
  }
}

// The tag's four bytes are the name, highest first: 0x41424344 gives ABCD.bin.
fs::path FlashBlocks::BlockFile(u32 tag) const {
  char name[9] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), '.', 'b', 'i', 'n', 0};
  return flash_ / name;
}

std::vector<std::string> FlashBlocks::Check() const {
  std::vector<std::string> out;
  for (const BlockRule& rule : kBlockRules) {
    const fs::path file = BlockFile(rule.tag);
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // A block without a file is simply erased and not worth a report.
    if (!fs::exists(status)) continue;
    const std::string name = "flash/" + file.filename().string();
    if (!fs::is_regular_file(status)) {
      out.push_back(name + " is not a file: reading the block fails");
      continue;
    }
    std::string problem = SizeProblem(rule, file, fs::file_size(file, ec));
    // The seal is checked only once the size is right, so each block gets one message at most.
    if (problem.empty() && rule.tag == kTagSignature) problem = SignatureProblem(file);
    if (!problem.empty()) out.push_back(name + " " + problem);
  }
  return out;
}

u32 FlashBlocks::Read(u32 tag, void* out, u32 size) const { return ReadFlashFile(BlockFile(tag), out, size); }

u32 FlashBlocks::Write(u32 tag, std::string_view bytes) {
  fs::path file = BlockFile(tag);
  return ReplaceFlashFile(file, bytes, "flash/" + file.filename().string());
}

// The request's pointer is only ever this process's own: the request is never stored or sent.
u32 FlashBlocks::WriteRequest(const void* in, u32 inSize) {
  // The size must match exactly, and the copy below then avoids relying on the alignment of the
  // caller's buffer.
  if (!in || inSize != sizeof(HalFlashWrite)) return kErrorInvalidParameter;
  HalFlashWrite request;
  std::memcpy(&request, in, sizeof request);
  const BlockRule* rule = std::find_if(std::begin(kBlockRules), std::end(kBlockRules),
                                       [&](const BlockRule& r) { return r.tag == request.tag; });
  if (rule == std::end(kBlockRules) || request.secondTag != rule->secondTag || !request.data)
    return kErrorInvalidParameter;
  u64 length = request.size;
  if (rule->tag == kTagSignature) {
    // A larger request is accepted, but just the block's own size is written.
    if (request.size < kSignatureBlockSize) return kErrorInvalidParameter;
    length = kSignatureBlockSize;
  } else if (rule->headered) {
    if (request.size < 12) return kErrorInvalidParameter;
    // The header decides the length, not the request: an image size of 1000 in a request of 4096
    // writes 1512 bytes. A header that promises more than the request holds is refused.
    length = u64(kImageHeaderSize) + LoadU32(static_cast<const u8*>(request.data) + 8);
    if (length > request.size) return kErrorInvalidParameter;
  }
  if (length > rule->maxSize) return kErrorInvalidParameter;
  return Write(rule->tag, std::string_view(static_cast<const char*>(request.data), size_t(length)));
}

u32 FlashBlocks::FlashStatus() const {
  BoardConf conf = LoadConf(folder_);
  std::error_code ec;
  u32 status = 0;
  // The ECC counts as supported unless board.conf says otherwise; the new revision has to be
  // turned on there.
  if (conf.GetFlag("ecc4_supported", true)) status |= kFlashStatusEcc4Supported;
  // The file's presence is the whole mark; its contents are not read.
  if (fs::exists(Ecc4File(), ec)) status |= kFlashStatusEcc4Formatted;
  if (conf.GetFlag("new_revision", false)) status |= kFlashStatusNewRevision;
  return status;
}

// Erases nothing: it only records that the format was announced, and for which folder and boot.
u32 FlashBlocks::FormatStep1() {
  if (!(FlashStatus() & kFlashStatusEcc4Supported)) return kErrorNotSupported;
  Board* board = CurrentBoard();
  std::lock_guard lock(g_formatMutex);
  g_formatStep1Folder = folder_;
  g_formatStep1Boot = board ? board->Boot() : 0;
  return kErrorNone;
}

// The format erases the blocks whose layout changes with the ECC; the boot loaders and the
// application area are kept.
u32 FlashBlocks::FormatStep2() {
  {
    // The inner block releases g_formatMutex before the erasing starts. The record is not cleared,
    // so step 2 may be repeated within the same boot.
    Board* board = CurrentBoard();
    std::lock_guard lock(g_formatMutex);
    if (g_formatStep1Folder != folder_ || g_formatStep1Boot != (board ? board->Boot() : 0))
      return kErrorInvalidParameter;
  }
  if (u32 error = AskFaults("format", "flash/ecc4")) return error;
  std::lock_guard lock(g_writeMutex);
  for (u32 tag : {kTagSignature, kTagIpSettings, kTagIpProduct, kTagOsImage}) {
    // A block that has no file is already erased. Any other error ends the format with the earlier
    // blocks gone and the mark below not written.
    if (::unlink(BlockFile(tag).c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
  }
  // Written last, so a first format shows as done only after all four blocks have been erased.
  int error = ReplaceHostFile(Ecc4File(), "");
  return error ? ErrorFromErrno(error) : u32(kErrorNone);
}

}  // namespace board
