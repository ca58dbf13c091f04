#pragma once
// Files on the board's volumes (\RamDisk\, \NandDisk\, \Windows\, \UsbDisk\, \SdDisk\).
// Paths are UTF-16 (UTF-8 overloads for tools); `\` and `/` both separate; names are matched
// without regard to case. Every failure sets the thread's last error (platform/Errors.h).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Time.h"
#include "platform/Types.h"

namespace platform {

enum class FileAccess : u32 { Read = 1, Write = 2, ReadWrite = 3 };

enum class FileOpen {
  CreateNew,         // fails with 80 when the file exists
  CreateAlways,      // creates or truncates
  OpenExisting,      // fails with 2 when missing
  OpenAlways,        // opens or creates
  TruncateExisting,  // opens and truncates; fails with 2 when missing
  // Writes go to a hidden temporary beside the target (it starts empty, with the target's
  // permissions when there is one); a successful Close makes it the
  // target in one step (fsync, rename, fsync of the folder). Until then, and whenever the
  // file is closed after a failure or destroyed unclosed, the target stays as it was.
  Replace,
};

enum class SeekFrom { Begin, Current, End };

constexpr u32 kAttributeReadOnly = 0x01;
constexpr u32 kAttributeDirectory = 0x10;
constexpr u32 kAttributeArchive = 0x20;  // every file reads with it
constexpr u32 kInvalidAttributes = 0xFFFFFFFF;

// 100 ns intervals since 1601-01-01 in board time, like the board's file times.
using FileTime = u64;

class File {
 public:
  File();
  ~File();  // closes; an uncommitted Replace is discarded
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(std::u16string_view path, FileAccess access, FileOpen how);
  bool Open(std::string_view utf8Path, FileAccess access, FileOpen how);
  bool IsOpen() const;

  // Reads up to size bytes; *read gets the count (0 at the end of the file).
  bool Read(void* buffer, u32 size, u32* read);
  // Writes all size bytes or fails. After one failed write, flush or set-end the file is
  // failed for good: later writes fail and Close does not commit a Replace.
  bool Write(const void* buffer, u32 size);
  bool Seek(i64 offset, SeekFrom from, u64* position = nullptr);
  bool GetSize(u64* size) const;
  bool SetEnd();  // the file ends at the current position
  bool Flush();   // fsync
  // Closes; for Replace, commits. false when the file had failed or the commit failed.
  bool Close();
  // Closes without committing a Replace (its temporary is removed).
  void Discard();
  bool Failed() const;

 private:
  struct State;
  void Release();  // what the destructor does: close, discarding an uncommitted Replace
  std::unique_ptr<State> state_;
};

bool DeleteFile(std::u16string_view path);  // a folder or a read-only file: 5
// Replaces its destination the way FileOpen::Replace does; carries the read-only attribute.
bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);
bool CreateDirectory(std::u16string_view path);  // 183 when it exists
bool RemoveDirectory(std::u16string_view path);  // 145 when not empty
u32 GetFileAttributes(std::u16string_view path);  // kInvalidAttributes on failure
bool SetFileAttributes(std::u16string_view path, u32 attributes);

struct FileTimes {
  FileTime creation = 0;
  FileTime access = 0;
  FileTime write = 0;
};
// A file has one time (its last write), read for creation, access and write.
bool GetFileTime(std::u16string_view path, FileTimes* times);
bool SetFileTime(std::u16string_view path, const FileTimes& times);  // sets the write time
// The board's local time that a file time stands for, to the millisecond.
SystemTime FileTimeToSystemTime(FileTime time);

bool GetDiskFreeSpace(std::u16string_view path, u64* freeBytesToCaller, u64* totalBytes,
                      u64* totalFreeBytes);

struct FindData {
  u32 attributes = 0;
  FileTimes times;
  u64 size = 0;
  std::u16string name;  // as stored
};

// Searches a folder; pattern's last component may hold `*` (any run) and `?` (one
// character); "*.*" is every name. Folders are listed; never "." or ".." or temporaries.
// Names come sorted without regard to case.
class FileSearch {
 public:
  // false with 2 or 3 when nothing matches or the folder is missing.
  bool First(std::u16string_view pattern, FindData* data);
  bool Next(FindData* data);  // false with 18 at the end
 private:
  std::vector<FindData> found_;
  size_t next_ = 0;
};

// UTF-8 forms for tools and tests.
bool DeleteFile(std::string_view path);
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);
bool CreateDirectory(std::string_view path);
bool RemoveDirectory(std::string_view path);
u32 GetFileAttributes(std::string_view path);
bool SetFileAttributes(std::string_view path, u32 attributes);

}  // namespace platform
