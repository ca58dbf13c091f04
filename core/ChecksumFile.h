#pragma once
// The program's file class. A checksummed file is its data followed by a little-endian u32,
// the sum modulo 2^32 of every data byte taken as a signed 8-bit value; a file whose sum does
// not match opens as missing. Raw files have no trailer.
// Mode 0 reads, mode 2 reads and writes an existing file in place (not atomically, and no
// new trailer: the program uses it to read). Mode 0xFFFF writes a new file through a 64 KiB
// buffer into a temporary beside the target; Close commits it in one step, and after any
// failure, or when the object goes without Close, the previous file stays as it was.
// An object belongs to the thread that made it.
#include <memory>

#include "core/StringEx.h"
#include "platform/File.h"
#include "platform/Types.h"

class CChecksumFile {
 public:
  static constexpr u32 kModeRead = 0;
  static constexpr u32 kModeReadWrite = 2;
  static constexpr u32 kModeCreate = 0xFFFF;
  static constexpr u32 kTrailerSize = 4;
  static constexpr u32 kBufferSize = 65536;
  static constexpr u32 kVerifyPiece = 32768;

  // The trailer's sum over n more bytes, continuing from sum.
  static u32 Checksum(const void* bytes, u32 n, u32 sum = 0);

  CChecksumFile(const CStringEx& path, u32 mode, bool raw);
  ~CChecksumFile();  // without Close, a file being created is discarded
  CChecksumFile(const CChecksumFile&) = delete;
  CChecksumFile& operator=(const CChecksumFile&) = delete;

  // The open (and for checksummed reading, the verification) succeeded.
  bool IsOpen() const { return open_; }
  // Length on disk, bytes still in the write buffer not counted; 0 without a file.
  u32 GetLength() const;
  // GetLength without the trailer (raw: the whole length).
  u32 GetDataLength() const;
  // Bytes read, fewer at the end; 0 when not open.
  u32 Read(void* buffer, u32 n);
  // n when the bytes were taken; 0 when not open, or once any write of this file has failed.
  u32 Write(const void* buffer, u32 n);
  // origin 0 begin, 1 current, 2 end; the new position, 0 for another origin or when not open.
  u32 Seek(i32 offset, u32 origin);
  u32 GetPosition() const;
  // Writes the buffered bytes; false when this file has failed.
  bool Flush();
  // Flushes, appends the trailer (mode 0xFFFF, checksummed) and closes, committing a new file.
  // false when anything of it, or any earlier write, failed: the previous file then stays.
  bool Close();

 private:
  bool Open(const CStringEx& path);
  bool Verify();
  bool WriteThrough(const void* buffer, u32 n);
  void Fail(const char* what);

  u32 sum_ = 0;  // wraps modulo 2^32, as the trailer does
  u32 mode_;
  bool raw_;
  bool open_ = false;
  bool failed_ = false;  // a write, flush or trailer failed: nothing more is written or committed
  std::unique_ptr<platform::File> file_;
  bool buffered_ = false;
  u32 bufferedCount_ = 0;
  std::unique_ptr<u8[]> buffer_;  // kBufferSize bytes, mode 0xFFFF only
  u32 lengthAtOpen_ = 0;
  CStringEx path_;
};
