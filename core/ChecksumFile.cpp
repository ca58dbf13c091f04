/*
 * Reads and writes files that end in a checksum. Opening an existing checksummed file runs through
 * all of it once to compare the sum, then rewinds, so callers read only from a file that matched.
 * Creating goes the other way: Write adds to the running sum and gathers small pieces in a buffer,
 * Flush empties it, and Close appends the sum before it commits. One failed write marks the object
 * for good, and Close then discards the new file.
 */
#include "core/ChecksumFile.h"

#include <cstring>

#include "platform/LittleEndian.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Text.h"

u32 CChecksumFile::Checksum(const void* bytes, u32 n, u32 sum) {
  const auto* p = static_cast<const i8*>(bytes);
  // Sign extension makes bytes above 0x7F subtract: FF adds 0xFFFFFFFF, which is -1 modulo 2^32,
  // so the bytes 05 FF sum to 4.
  for (u32 i = 0; i < n; ++i) sum += static_cast<u32>(static_cast<i32>(p[i]));
  return sum;
}

CChecksumFile::CChecksumFile(const CStringEx& path, u32 mode, bool raw) : mode_(mode), raw_(raw), path_(path) {
  open_ = Open(path);
  if (!open_) file_.reset();
}

CChecksumFile::~CChecksumFile() = default;

u32 CChecksumFile::GetLength() const {
  u64 size = 0;
  if (!file_ || !file_->GetSize(&size)) return 0;
  return static_cast<u32>(size);
}

u32 CChecksumFile::GetDataLength() const {
  u32 length = GetLength();
  if (raw_) return length;
  return length >= kTrailerSize ? length - kTrailerSize : 0;
}

// Does not stop before the trailer: a caller that wants only the data of a checksummed file must
// bound its reads by GetDataLength.
u32 CChecksumFile::Read(void* buffer, u32 n) {
  u32 read = 0;
  if (!open_ || !file_->Read(buffer, n, &read)) return 0;
  return read;
}

u32 CChecksumFile::Write(const void* buffer, u32 n) {
  if (!open_ || failed_) return 0;
  if (n > 0 && !buffer) return 0;
  if (!raw_) sum_ = Checksum(buffer, n, sum_);
  if (!buffered_) return WriteThrough(buffer, n) ? n : 0;
  if (n > kBufferSize) {
    // Earlier bytes must reach the file first, or this large block would land ahead of them.
    if (!Flush() || !WriteThrough(buffer, n)) return 0;
    return n;
  }
  // With 60000 bytes held, 5536 more reach 65536, so the held bytes go out first and the buffer
  // then keeps 5536. After a flush n always fits, since larger blocks were handled above.
  if (bufferedCount_ + n >= kBufferSize && !Flush()) return 0;
  std::memcpy(buffer_.get() + bufferedCount_, buffer, n);
  bufferedCount_ += n;
  return n;
}

u32 CChecksumFile::Seek(i32 offset, u32 origin) {
  if (!open_ || origin > 2) return 0;
  // Buffered bytes belong before the new position, not after it.
  if (buffered_ && !Flush()) return 0;
  static constexpr platform::SeekFrom kFrom[] = {platform::SeekFrom::Begin, platform::SeekFrom::Current,
                                                 platform::SeekFrom::End};
  u64 position = 0;
  if (!file_->Seek(offset, kFrom[origin], &position)) return 0;
  return static_cast<u32>(position);
}

u32 CChecksumFile::GetPosition() const {
  u64 position = 0;
  if (!file_ || !file_->Seek(0, platform::SeekFrom::Current, &position)) return 0;
  return static_cast<u32>(position);
}

bool CChecksumFile::Flush() {
  if (!open_ || failed_) return false;
  if (bufferedCount_ == 0) return true;
  u32 count = bufferedCount_;
  bufferedCount_ = 0;
  return WriteThrough(buffer_.get(), count);
}

bool CChecksumFile::Close() {
  if (!file_) return false;
  // Flush also returns false after an earlier failure, so a file with a gap in it gets neither
  // trailer nor commit.
  bool ok = open_ && Flush();
  if (ok && mode_ == kModeCreate && !raw_) {
    u8 trailer[kTrailerSize];
    platform::StoreU32(trailer, sum_);
    ok = WriteThrough(trailer, kTrailerSize);
  }
  if (ok) {
    ok = file_->Close();
    if (!ok) Fail("commit");
  } else {
    file_->Discard();
  }
  file_.reset();
  open_ = false;
  return ok;
}

// Step by step as the modes ask; false leaves the object without a usable file.
bool CChecksumFile::Open(const CStringEx& path) {
  if (path.IsEmpty()) return false;
  platform::FileAccess access;
  platform::FileOpen how;
  switch (mode_) {
    case kModeRead: access = platform::FileAccess::Read; how = platform::FileOpen::OpenExisting; break;
    case kModeReadWrite: access = platform::FileAccess::ReadWrite; how = platform::FileOpen::OpenExisting; break;
    case kModeCreate: access = platform::FileAccess::Write; how = platform::FileOpen::Replace; break;
    default: return false;
  }
  file_ = std::make_unique<platform::File>();
  if (!file_->Open(path.View(), access, how)) return false;
  if (mode_ == kModeCreate) {
    buffered_ = true;
    buffer_ = std::make_unique<u8[]>(kBufferSize);
    return true;
  }
  lengthAtOpen_ = GetLength();
  return raw_ || Verify();
}

// Reads the data in pieces, summing it, and compares the trailer; then back to the start.
bool CChecksumFile::Verify() {
  if (lengthAtOpen_ < kTrailerSize) return false;
  auto piece = std::make_unique<u8[]>(kVerifyPiece);
  // A file of 70000 bytes has 69996 of data, read as 32768, 32768 and 4460; a file of just 4 bytes
  // skips the loop and needs a trailer of 0.
  for (u32 left = lengthAtOpen_ - kTrailerSize; left > 0;) {
    u32 want = left < kVerifyPiece ? left : kVerifyPiece;
    u32 got = 0;
    if (!file_->Read(piece.get(), want, &got) || got != want) return false;
    sum_ = Checksum(piece.get(), got, sum_);
    left -= got;
  }
  u8 trailer[kTrailerSize];
  u32 got = 0;
  if (!file_->Read(trailer, kTrailerSize, &got) || got != kTrailerSize) return false;
  if (platform::LoadU32(trailer) != sum_) return false;
  return file_->Seek(0, platform::SeekFrom::Begin);
}

bool CChecksumFile::WriteThrough(const void* buffer, u32 n) {
  if (file_->Write(buffer, n)) return true;
  Fail("write");
  return false;
}

void CChecksumFile::Fail(const char* what) {
  failed_ = true;
  platform::DebugPrintf("CChecksumFile: %s of %s failed (error %u)%s", what,
                        platform::Utf16ToUtf8(path_.View()).c_str(), platform::GetLastError(),
                        mode_ == kModeCreate ? ", the previous file stays" : "");
}
