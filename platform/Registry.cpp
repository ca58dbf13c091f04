// The registry file's text form is described at the top of RegistryFile.cpp.
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "platform/HostFile.h"
#include "platform/Board.h"
#include "platform/Errors.h"
#include "platform/RegistryFile.h"
#include "platform/Text.h"

namespace platform {

namespace {

// A change of the registry: an error, or 0 with *changed telling whether to write the file.
using Change = std::function<u32(RegistryFile& file, bool* changed)>;

std::filesystem::path RegistryPath(const std::filesystem::path& folder) {
  return folder / "registry";
}

u32 ErrorFromErrno(int error) {
  return error == ENOSPC || error == EDQUOT ? kErrorDiskFull : kErrorAccessDenied;
}

// A missing file is an empty registry.
u32 ReadRegistryText(const std::filesystem::path& folder, std::string* text) {
  text->clear();
  int fd = ::open(RegistryPath(folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kErrorNone : ErrorFromErrno(errno);
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : 0;
      ::close(fd);
      return error ? ErrorFromErrno(error) : kErrorNone;
    }
    text->append(buffer, size_t(n));
  }
}

// Written beside the registry, synced and renamed over it: a reader or a power loss sees the
// old file or the new one, never a part.
u32 ReplaceRegistryText(const std::filesystem::path& folder, const std::string& text) {
  int error = ReplaceHostFile(RegistryPath(folder), text);
  return error ? ErrorFromErrno(error) : kErrorNone;
}

// The last text read of each board's registry and what it holds, shared by the threads of
// the process, so a file is parsed (and its bad lines reported) once per version.
struct CachedRegistry {
  std::string text;
  RegistryFile file;
};
std::mutex g_cacheMutex;
std::map<std::filesystem::path, CachedRegistry> g_cache;

// Called with g_cacheMutex held.
RegistryFile& Parsed(const std::filesystem::path& folder, std::string text) {
  auto [it, inserted] = g_cache.try_emplace(folder);
  if (inserted || it->second.text != text) {
    it->second.file = RegistryFile::Parse(text);
    it->second.text = std::move(text);
  }
  return it->second.file;
}

// Runs read on the registry as the file holds it now. Reads take no lock: the file is only
// ever replaced whole.
u32 ReadRegistry(const std::filesystem::path& folder,
                 const std::function<u32(RegistryFile&)>& read) {
  std::string text;
  if (u32 error = ReadRegistryText(folder, &text)) return error;
  std::lock_guard lock(g_cacheMutex);
  return read(Parsed(folder, std::move(text)));
}

// Holds DIR/registry.lock while it lives. flock excludes other processes and, as every
// holder opens the file itself, the other threads of this one too.
class RegistryLock {
 public:
  explicit RegistryLock(const std::filesystem::path& folder)
      : fd_(::open((folder / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~RegistryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Applies change to the file as it is under the lock and writes the result, so no change of
// another process or thread is lost. faultPath: the key named to fault injection; null for
// the board's own changes, which are not the application's operations.
u32 ChangeRegistry(const std::filesystem::path& folder, const std::u16string* faultPath,
                   const Change& change) {
  RegistryLock lock(folder);
  if (!lock.Held()) return ErrorFromErrno(errno);
  std::string text;
  if (u32 error = ReadRegistryText(folder, &text)) return error;
  RegistryFile file;
  {
    std::lock_guard cacheLock(g_cacheMutex);
    file = Parsed(folder, text);
  }
  bool changed = false;
  if (u32 error = change(file, &changed)) return error;
  if (!changed) return kErrorNone;
  if (Board* board = faultPath ? CurrentBoard() : nullptr) {
    switch (board->Faults().Before("registry", "registry", Utf16ToUtf8(*faultPath))) {
      case FaultAction::Proceed:
        break;
      case FaultAction::Fail:
        return kErrorDiskFull;
      case FaultAction::Crash:
      case FaultAction::Torn:
        PowerLoss();  // the file is replaced whole: torn is a crash
    }
  }
  text = file.Format();
  if (u32 error = ReplaceRegistryText(folder, text)) return error;
  std::lock_guard cacheLock(g_cacheMutex);
  g_cache[folder] = CachedRegistry{std::move(text), std::move(file)};
  return kErrorNone;
}

// The folder of the process's board, or null when there is none (and so no registry).
const std::filesystem::path* BoardFolder() {
  Board* board = CurrentBoard();
  return board ? &board->Folder() : nullptr;
}

std::vector<u8> DwordBytes(u32 value) {
  return {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
}

// A REG_SZ value: UTF-16 little-endian with its terminating NUL.
std::vector<u8> StringBytes(std::u16string_view value) {
  std::vector<u8> bytes;
  for (char16_t unit : value) {
    bytes.push_back(u8(unit & 0xFF));
    bytes.push_back(u8(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<u8> Bytes(const void* data, u32 size) {
  const u8* bytes = static_cast<const u8*>(data);
  return std::vector<u8>(bytes, bytes + size);
}

}  // namespace

u32 RegistryOpenKey(std::u16string_view path, RegistryKey* key) {
  std::u16string normalized;
  if (!key || !RegistryFile::NormalizeKeyPath(path, &normalized)) return kErrorInvalidParameter;
  const std::filesystem::path* folder = BoardFolder();
  if (!folder) return kErrorNotSupported;
  return ReadRegistry(*folder, [&](RegistryFile& file) {
    RegistryKeyRecord* record = file.FindKey(normalized);
    if (!record) return u32(kErrorFileNotFound);
    key->path_ = u"\\" + record->path;
    return u32(kErrorNone);
  });
}

u32 RegistryCreateKey(std::u16string_view path, RegistryKey* key, Volatile kind, bool* created) {
  std::u16string normalized;
  if (!key || !RegistryFile::NormalizeKeyPath(path, &normalized)) return kErrorInvalidParameter;
  const std::filesystem::path* folder = BoardFolder();
  if (!folder) return kErrorNotSupported;
  std::u16string stored;
  bool made = false;
  u32 error = ChangeRegistry(*folder, &normalized, [&](RegistryFile& file, bool* changed) {
    RegistryKeyRecord* record = file.FindKey(normalized);
    made = *changed = record == nullptr;
    if (!record) record = &file.AddKey(normalized, kind == Volatile::Yes);
    stored = record->path;
    return u32(kErrorNone);
  });
  if (error) return error;
  key->path_ = u"\\" + stored;
  if (created) *created = made;
  return kErrorNone;
}

u32 RegistryKey::QueryValue(std::u16string_view name, u32* type, void* data, u32* size) const {
  if (!IsOpen()) return kErrorInvalidHandle;
  if (data && !size) return kErrorInvalidParameter;
  const std::filesystem::path* folder = BoardFolder();
  if (!folder) return kErrorNotSupported;
  return ReadRegistry(*folder, [&](RegistryFile& file) {
    RegistryKeyRecord* record = file.FindKey(std::u16string_view(path_).substr(1));
    RegistryValue* value = record ? RegistryFile::FindValue(*record, name) : nullptr;
    if (!value) return u32(kErrorFileNotFound);
    if (type) *type = value->type;
    if (!size) return u32(kErrorNone);
    u32 needed = u32(value->data.size());
    bool fits = *size >= needed;
    if (data && fits && needed) std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return u32(data && !fits ? kErrorMoreData : kErrorNone);
  });
}

u32 RegistryKey::SetValue(std::u16string_view name, u32 type, const void* data, u32 size) {
  if (!IsOpen()) return kErrorInvalidHandle;
  if (!data && size) return kErrorInvalidParameter;
  const std::filesystem::path* folder = BoardFolder();
  if (!folder) return kErrorNotSupported;
  std::u16string keyPath = path_.substr(1);
  return ChangeRegistry(*folder, &keyPath, [&](RegistryFile& file, bool* changed) {
    RegistryKeyRecord* record = file.FindKey(keyPath);
    if (!record) return u32(kErrorFileNotFound);
    RegistryFile::SetValue(*record, name, type, data ? Bytes(data, size) : std::vector<u8>());
    *changed = true;
    return u32(kErrorNone);
  });
}

u32 RegistryKey::DeleteValue(std::u16string_view name) {
  if (!IsOpen()) return kErrorInvalidHandle;
  const std::filesystem::path* folder = BoardFolder();
  if (!folder) return kErrorNotSupported;
  std::u16string keyPath = path_.substr(1);
  return ChangeRegistry(*folder, &keyPath, [&](RegistryFile& file, bool* changed) {
    RegistryKeyRecord* record = file.FindKey(keyPath);
    RegistryValue* value = record ? RegistryFile::FindValue(*record, name) : nullptr;
    if (!value) return u32(kErrorFileNotFound);
    record->values.erase(record->values.begin() + (value - record->values.data()));
    *changed = true;
    return u32(kErrorNone);
  });
}

// Every change is on disk when it returns.
u32 RegistryKey::Flush() { return IsOpen() ? u32(kErrorNone) : u32(kErrorInvalidHandle); }

u32 RegistryKey::QueryDword(std::u16string_view name, u32* value) const {
  u32 type = 0;
  u8 bytes[4];
  u32 size = sizeof bytes;
  u32 error = QueryValue(name, &type, bytes, &size);
  if (error == kErrorMoreData || (!error && (type != kRegDword || size != 4)))
    return kErrorInvalidParameter;
  if (error) return error;
  *value = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
  return kErrorNone;
}

u32 RegistryKey::SetDword(std::u16string_view name, u32 value) {
  std::vector<u8> bytes = DwordBytes(value);
  return SetValue(name, kRegDword, bytes.data(), u32(bytes.size()));
}

u32 RegistryKey::QueryString(std::u16string_view name, std::u16string* value) const {
  u32 type = 0;
  u32 size = 0;
  if (u32 error = QueryValue(name, &type, nullptr, &size)) return error;
  if (type != kRegSz) return kErrorInvalidParameter;
  std::vector<u8> bytes(size);
  // Changed by another process in between: ask again with the new size.
  while (u32 error = QueryValue(name, &type, bytes.data(), &size)) {
    if (error != kErrorMoreData) return error;
    bytes.resize(size);
  }
  if (type != kRegSz) return kErrorInvalidParameter;
  value->clear();
  for (size_t i = 0; i + 2 <= size; i += 2) {
    char16_t unit = char16_t(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    *value += unit;
  }
  return kErrorNone;
}

u32 RegistryKey::SetString(std::u16string_view name, std::u16string_view value) {
  std::vector<u8> bytes = StringBytes(value);
  return SetValue(name, kRegSz, bytes.data(), u32(bytes.size()));
}

bool RegistryDropVolatileKeys(const std::filesystem::path& boardFolder) {
  return ChangeRegistry(boardFolder, nullptr, [](RegistryFile& file, bool* changed) {
           *changed = file.DropVolatileKeys();
           return u32(kErrorNone);
         }) == kErrorNone;
}

bool RegistrySetBoardDword(const std::filesystem::path& boardFolder, std::u16string_view key,
                           std::u16string_view name, u32 value) {
  std::u16string path;
  if (!RegistryFile::NormalizeKeyPath(key, &path)) return false;
  return ChangeRegistry(boardFolder, nullptr, [&](RegistryFile& file, bool* changed) {
           RegistryFile::SetValue(file.AddKey(path, false), name, kRegDword, DwordBytes(value));
           *changed = true;
           return u32(kErrorNone);
         }) == kErrorNone;
}

bool RegistrySetBoardString(const std::filesystem::path& boardFolder, std::u16string_view key,
                            std::u16string_view name, std::u16string_view value, bool keepExisting) {
  std::u16string path;
  if (!RegistryFile::NormalizeKeyPath(key, &path)) return false;
  return ChangeRegistry(boardFolder, nullptr, [&](RegistryFile& file, bool* changed) {
           RegistryKeyRecord& record = file.AddKey(path, false);
           *changed = !keepExisting || !RegistryFile::FindValue(record, name);
           if (*changed) RegistryFile::SetValue(record, name, kRegSz, StringBytes(value));
           return u32(kErrorNone);
         }) == kErrorNone;
}

}  // namespace platform
