#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/Board.h"
#include "platform/BoardConf.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr u64 kFileTimeOf1970 = 116444736000000000ULL;  // 100 ns units from 1601 to 1970
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0755;

bool Fail(u32 error) {
  SetLastError(error);
  return false;
}

u32 ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EEXIST: return kErrorFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorInvalidName;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EINVAL: return kErrorInvalidParameter;
    default: return kErrorAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ELOOP, EIO ...
  }
}

bool FailErrno() { return Fail(ErrorFromErrno(errno)); }

bool Map(std::u16string_view path, MappedPath* mapped, bool wildcards = false) {
  u32 error = kErrorNone;
  if (!MapPath(path, mapped, &error, wildcards)) return Fail(error);
  return true;
}

// lstat of a mapped path; false when it is not there.
bool HostStat(const MappedPath& mapped, struct stat* st) {
  return mapped.exists && ::lstat(mapped.host.c_str(), st) == 0;
}

// Maps the path of an existing entry that the caller is to change; \Windows\ and the
// volumes themselves are not the application's to change.
bool MapExistingEntry(std::u16string_view path, MappedPath* mapped, struct stat* st) {
  if (!Map(path, mapped)) return false;
  if (mapped->readOnlyVolume || mapped->isVolumeRoot) return Fail(kErrorAccessDenied);
  if (!HostStat(*mapped, st)) return Fail(kErrorFileNotFound);
  return true;
}

// Read-only lives in the host file's write bits; the layer checks them itself, so the
// attribute holds even for a process that the host would let write anyway.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

enum class Gate { Go, Stop, Torn };

// Asks the fault plan about one mutating operation before anything of it is done. Stop:
// the operation fails with 112 (already set); a crash loses the board's power here.
Gate AskFaults(const char* kind, std::string_view volume, std::u16string_view path) {
  Board* board = CurrentBoard();
  // Without a plan the path's conversion would be the dearest part of a small write.
  if (!board || !board->Faults().Counts()) return Gate::Go;
  switch (board->Faults().Before(kind, volume, Utf16ToUtf8(path))) {
    case FaultAction::Proceed: return Gate::Go;
    case FaultAction::Fail: SetLastError(kErrorDiskFull); return Gate::Stop;
    case FaultAction::Crash: PowerLoss();
    case FaultAction::Torn: return Gate::Torn;
  }
  return Gate::Go;
}

// The same for an operation that cannot be cut in half: torn loses power before it, as a crash.
bool Permitted(const char* kind, std::string_view volume, std::u16string_view path) {
  Gate gate = AskFaults(kind, volume, path);
  if (gate == Gate::Torn) PowerLoss();
  return gate == Gate::Go;
}

// Writes all size bytes at offset at; *written (when given) gets what reached the file.
bool WriteAllAt(int fd, const void* buffer, size_t size, u64 at, size_t* written = nullptr) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    ssize_t n = ::pwrite(fd, p + done, size - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (written) *written = done;
  return ok;
}

bool SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

// A Replace temporary beside target, named with the prefix the board removes at boot.
int CreateTemporary(const fs::path& target, int accessFlags, mode_t mode, fs::path* temporary) {
  static std::atomic<u32> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%x.%x", int(kTemporaryPrefix.size()),
                  kTemporaryPrefix.data(), unsigned(::getpid()), unsigned(++counter));
    *temporary = target.parent_path() / name;
    int fd = ::open(temporary->c_str(), accessFlags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (fd >= 0) ::fchmod(fd, mode);  // the umask must not decide the copy's read-only state
      return fd;
    }
  }
  return -1;
}

// Makes the written temporary the target in one step: fsync, rename, fsync of the folder.
// On the RAM disk, emptied at every boot, only the rename matters: it still keeps readers
// (the NAND mirror copying the file) from seeing half a file.
// The temporary is gone afterwards whatever happened.
bool CommitTemporary(int fd, const fs::path& temporary, const MappedPath& target) {
  const bool durable = target.volume != "RamDisk";
  bool ok = !durable || ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), target.host.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return Fail(ErrorFromErrno(error));
  }
  // Renamed but perhaps not yet durable: a power loss now may still show the old file.
  if (durable && !SyncFolder(target.host.parent_path())) return FailErrno();
  return true;
}

// Checks that target may be replaced (by a Replace commit or a copy over it).
bool CheckReplaceable(const MappedPath& target) {
  if (target.readOnlyVolume) return Fail(kErrorAccessDenied);
  if (target.isVolumeRoot) return Fail(kErrorAccessDenied);
  if (target.trailingSeparator) return Fail(target.exists ? kErrorAccessDenied : kErrorInvalidName);
  struct stat st {};
  if (HostStat(target, &st) && (S_ISDIR(st.st_mode) || IsReadOnly(st))) return Fail(kErrorAccessDenied);
  return true;
}

// Board file times are host times moved by the board clock's distance from host time. At
// speed 1 that distance is taken at the clock's anchor, so reading a time twice gives the
// same value; a faster board's distance grows as it runs.
i64 BoardOffsetNs() {
  Board* board = CurrentBoard();
  if (!board) return 0;
  Clock& clock = board->GetClock();
  Clock::Anchor anchor = clock.CurrentAnchor();
  timespec host{};
  ::clock_gettime(CLOCK_REALTIME, &host);
  i64 hostNs = i64(host.tv_sec) * 1'000'000'000 + host.tv_nsec;
  i64 sinceAnchorNs = Clock::MonoNs() - anchor.monoNs;
  i64 boardAnchorNs = anchor.boardMs * 1'000'000;
  if (clock.Speed() != 1.0) return boardAnchorNs + i64(double(sinceAnchorNs) * clock.Speed()) - hostNs;

  static std::mutex mutex;
  static Clock::Anchor cachedAnchor{};
  static i64 cachedOffset = 0;
  std::lock_guard lock(mutex);
  if (cachedAnchor.boardMs != anchor.boardMs || cachedAnchor.monoNs != anchor.monoNs) {
    cachedAnchor = anchor;
    cachedOffset = boardAnchorNs - (hostNs - sinceAnchorNs);
  }
  return cachedOffset;
}

i64 FloorDiv(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

FileTime ToFileTime(const timespec& mtime, i64 offsetNs) {
  i64 boardNs = i64(mtime.tv_sec) * 1'000'000'000 + mtime.tv_nsec + offsetNs;
  return FileTime(FloorDiv(boardNs, 100) + i64(kFileTimeOf1970));
}

timespec FromFileTime(FileTime time, i64 offsetNs) {
  i64 hostNs = (i64(time) - i64(kFileTimeOf1970)) * 100 - offsetNs;
  timespec ts{};
  ts.tv_sec = FloorDiv(hostNs, 1'000'000'000);
  ts.tv_nsec = long(hostNs - i64(ts.tv_sec) * 1'000'000'000);
  return ts;
}

FileTimes TimesOf(const struct stat& st) {
  FileTime t = ToFileTime(st.st_mtim, BoardOffsetNs());
  return FileTimes{t, t, t};
}

u32 AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttributeDirectory;
  return kAttributeArchive | (IsReadOnly(st) ? kAttributeReadOnly : 0);
}

// The host entries of a folder that the board shows: files and folders, no temporaries.
std::vector<std::string> VisibleEntries(const fs::path& folder, std::vector<std::string>* temporaries) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (IsTemporaryName(name)) {
      if (temporaries) temporaries->push_back(name);
      continue;
    }
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

u64 BytesUnder(const fs::path& folder) {
  u64 total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      u64 size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

// `*` any run, `?` one character; a final ".*" also matches a name with no dot there, so
// "*.*" is every name.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern == u".*" && name.empty()) return true;
  if (pattern.front() == u'*') {
    for (size_t skip = 0; skip <= name.size(); ++skip)
      if (MatchesPattern(name.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  if (name.empty()) return false;
  if (pattern.front() != u'?' && FoldNameChar(pattern.front()) != FoldNameChar(name.front())) return false;
  return MatchesPattern(name.substr(1), pattern.substr(1));
}

bool NameLess(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldNameChar(a[i]), y = FoldNameChar(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

FindData FindDataOf(const std::u16string& name, const struct stat& st) {
  FindData data;
  data.attributes = AttributesOf(st);
  data.times = TimesOf(st);
  data.size = S_ISDIR(st.st_mode) ? 0 : u64(st.st_size);
  data.name = name;
  return data;
}

}  // namespace

// ---- File ----------------------------------------------------------------------------

struct File::State {
  int fd = -1;
  FileAccess access = FileAccess::Read;
  bool replace = false;
  bool failed = false;
  u32 failError = kErrorNone;
  std::u16string path;  // the board path, for the commit, the fault plan and messages
  std::string volume;
  fs::path temporary;   // Replace only
  // The handle keeps its own position and reads and writes at it, so a seek costs no call.
  u64 position = 0;
  // The file's end as this handle last learnt it, for undoing a failed write.
  u64 knownEnd = 0;

  bool Reads() const { return (u32(access) & u32(FileAccess::Read)) != 0; }
  bool Writes() const { return (u32(access) & u32(FileAccess::Write)) != 0; }
  bool MarkFailed(u32 error) {
    failed = true;
    failError = error;
    return Fail(error);
  }
};

File::File() = default;

File::~File() { Release(); }

File::File(File&& other) noexcept : state_(std::move(other.state_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool File::Open(std::u16string_view path, FileAccess access, FileOpen how) {
  Release();
  u32 accessBits = u32(access);
  if (accessBits < 1 || accessBits > 3 || u32(how) > u32(FileOpen::Replace)) return Fail(kErrorInvalidParameter);
  bool writes = (accessBits & u32(FileAccess::Write)) != 0;
  if ((how == FileOpen::TruncateExisting || how == FileOpen::Replace) && !writes)
    return Fail(kErrorInvalidParameter);

  MappedPath mapped;
  if (!Map(path, &mapped)) return false;
  if (mapped.isVolumeRoot) return Fail(kErrorAccessDenied);
  struct stat st {};
  bool exists = HostStat(mapped, &st);
  if (exists && S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  if (mapped.trailingSeparator) return Fail(kErrorInvalidName);
  bool creates = !exists && how != FileOpen::OpenExisting && how != FileOpen::TruncateExisting;
  bool truncates = exists && (how == FileOpen::CreateAlways || how == FileOpen::TruncateExisting);
  if (mapped.readOnlyVolume && (writes || creates || truncates)) return Fail(kErrorAccessDenied);
  if (!exists && (how == FileOpen::OpenExisting || how == FileOpen::TruncateExisting))
    return Fail(kErrorFileNotFound);
  if (exists && how == FileOpen::CreateNew) return Fail(kErrorFileExists);
  if (exists && IsReadOnly(st) && (writes || truncates)) return Fail(kErrorAccessDenied);

  if (creates || truncates || how == FileOpen::Replace) {
    const char* kind = creates || how == FileOpen::Replace ? "create" : "truncate";
    if (!Permitted(kind, mapped.volume, path)) return false;
  }

  auto state = std::make_unique<State>();
  state->access = access;
  state->replace = how == FileOpen::Replace;
  state->path = std::u16string(path);
  state->volume = mapped.volume;
  if (exists && !truncates && !state->replace) state->knownEnd = u64(st.st_size);
  int flags = accessBits == 3 ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (state->replace) {
    mode_t mode = exists ? mode_t(st.st_mode & 07777) : kNewFileMode;
    state->fd = CreateTemporary(mapped.host, flags, mode, &state->temporary);
  } else {
    switch (how) {
      case FileOpen::CreateNew: flags |= O_CREAT | O_EXCL; break;
      case FileOpen::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
      case FileOpen::OpenAlways: flags |= O_CREAT; break;
      case FileOpen::TruncateExisting: flags |= O_TRUNC; break;
      default: break;
    }
    state->fd = ::open(mapped.host.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kNewFileMode);
  }
  if (state->fd < 0) return FailErrno();
  if (creates && !state->replace) ::fchmod(state->fd, kNewFileMode);  // not read-only by a umask
  state_ = std::move(state);
  bool reportsExisting = how == FileOpen::OpenAlways || how == FileOpen::CreateAlways;
  SetLastError(reportsExisting && exists ? kErrorAlreadyExists : kErrorNone);
  return true;
}

bool File::Open(std::string_view utf8Path, FileAccess access, FileOpen how) {
  return Open(Utf8ToUtf16(utf8Path), access, how);
}

bool File::IsOpen() const { return state_ != nullptr; }

bool File::Read(void* buffer, u32 size, u32* read) {
  if (read) *read = 0;
  if (!state_) return Fail(kErrorInvalidHandle);
  if (!state_->Reads()) return Fail(kErrorAccessDenied);
  if (!buffer && size > 0) return Fail(kErrorInvalidParameter);
  State& s = *state_;
  u32 total = 0;
  while (total < size) {
    ssize_t n = ::pread(s.fd, static_cast<char*>(buffer) + total, size - total, off_t(s.position + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno();
    if (n == 0) break;
    total += u32(n);
  }
  s.position += total;
  if (read) *read = total;
  return true;
}

bool File::Write(const void* buffer, u32 size) {
  if (!state_) return Fail(kErrorInvalidHandle);
  State& s = *state_;
  if (!s.Writes()) return Fail(kErrorAccessDenied);
  if (s.failed) return Fail(s.failError);
  if (size == 0) return true;
  if (!buffer) return Fail(kErrorInvalidParameter);

  Gate gate = AskFaults("write", s.volume, s.path);
  if (gate == Gate::Stop) return s.MarkFailed(kErrorDiskFull);
  if (gate == Gate::Torn) {
    WriteAllAt(s.fd, buffer, size / 2, s.position);
    PowerLoss();
  }
  size_t written = 0;
  if (!WriteAllAt(s.fd, buffer, size, s.position, &written)) {
    u32 error = ErrorFromErrno(errno);
    // Nothing of a failed write stays appended, and the position stays. The end is the one
    // this handle last learnt: had another handle grown the file since, that growth would go too.
    const u64 reached = s.position + written;
    struct stat now {};
    if (written > 0 && reached > s.knownEnd && ::fstat(s.fd, &now) == 0 && u64(now.st_size) == reached &&
        ::ftruncate(s.fd, off_t(s.knownEnd)) != 0) {
      DebugPrintf("File: cannot undo a failed write to %s", Utf16ToUtf8(s.path).c_str());
    }
    return s.MarkFailed(error);
  }
  s.position += size;
  s.knownEnd = std::max(s.knownEnd, s.position);
  return true;
}

bool File::Seek(i64 offset, SeekFrom from, u64* position) {
  if (!state_) return Fail(kErrorInvalidHandle);
  State& s = *state_;
  i64 base = 0;
  switch (from) {
    case SeekFrom::Begin: break;
    case SeekFrom::Current: base = i64(s.position); break;
    case SeekFrom::End: {
      struct stat st {};
      if (::fstat(s.fd, &st) != 0) return FailErrno();
      s.knownEnd = u64(st.st_size);
      base = i64(st.st_size);
      break;
    }
    default: return Fail(kErrorInvalidParameter);
  }
  i64 at = 0;
  // Before the start (or past what an offset holds): 87, the position unchanged.
  if (__builtin_add_overflow(base, offset, &at) || at < 0) return Fail(kErrorInvalidParameter);
  s.position = u64(at);
  if (position) *position = s.position;
  return true;
}

bool File::GetSize(u64* size) const {
  if (!state_) return Fail(kErrorInvalidHandle);
  if (!size) return Fail(kErrorInvalidParameter);
  struct stat st {};
  if (::fstat(state_->fd, &st) != 0) return FailErrno();
  *size = u64(st.st_size);
  return true;
}

bool File::SetEnd() {
  if (!state_) return Fail(kErrorInvalidHandle);
  State& s = *state_;
  if (!s.Writes()) return Fail(kErrorAccessDenied);
  if (s.failed) return Fail(s.failError);
  struct stat st {};
  if (!s.replace && ::fstat(s.fd, &st) == 0 && IsReadOnly(st)) return Fail(kErrorAccessDenied);
  if (!Permitted("setend", s.volume, s.path)) return s.MarkFailed(kErrorDiskFull);
  if (::ftruncate(s.fd, off_t(s.position)) != 0) return s.MarkFailed(ErrorFromErrno(errno));
  s.knownEnd = s.position;
  return true;
}

bool File::Flush() {
  if (!state_) return Fail(kErrorInvalidHandle);
  State& s = *state_;
  if (!s.Writes()) return true;  // nothing of ours to make durable
  if (s.failed) return Fail(s.failError);
  if (!Permitted("flush", s.volume, s.path)) return s.MarkFailed(kErrorDiskFull);
  // The RAM disk does not outlive a power loss: its written bytes are all a flush can give.
  if (s.volume != "RamDisk" && ::fsync(s.fd) != 0) return s.MarkFailed(ErrorFromErrno(errno));
  return true;
}

bool File::Close() {
  if (!state_) return Fail(kErrorInvalidHandle);
  std::unique_ptr<State> s = std::move(state_);
  if (!s->replace) {
    bool closed = ::close(s->fd) == 0;
    int error = errno;
    if (s->failed) return Fail(s->failError);
    if (!closed) return Fail(ErrorFromErrno(error));
    return true;
  }
  auto drop = [&s](u32 error) {
    ::close(s->fd);
    ::unlink(s->temporary.c_str());
    return Fail(error);
  };
  if (s->failed) return drop(s->failError);
  // The target is found again now: it may have been made, removed or set read-only since.
  MappedPath target;
  u32 error = kErrorNone;
  if (!MapPath(s->path, &target, &error)) return drop(error);
  if (!CheckReplaceable(target)) return drop(GetLastError());
  if (!Permitted("commit", s->volume, s->path)) return drop(kErrorDiskFull);
  return CommitTemporary(s->fd, s->temporary, target);
}

void File::Discard() {
  if (!state_) return;
  std::unique_ptr<State> s = std::move(state_);
  ::close(s->fd);
  if (s->replace) ::unlink(s->temporary.c_str());
}

bool File::Failed() const { return state_ && state_->failed; }

void File::Release() {
  if (state_ && state_->replace)
    DebugPrintf("File: %s dropped without Close, the replacement is discarded",
                Utf16ToUtf8(state_->path).c_str());
  Discard();
}

// ---- Operations on paths ------------------------------------------------------------

bool DeleteFile(std::u16string_view path) {
  MappedPath mapped;
  struct stat st {};
  if (!MapExistingEntry(path, &mapped, &st)) return false;
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(kErrorAccessDenied);
  if (!Permitted("delete", mapped.volume, path)) return false;
  if (::unlink(mapped.host.c_str()) != 0) return FailErrno();
  return true;
}

bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  MappedPath source, target;
  if (!Map(from, &source)) return false;
  struct stat sourceStat {};
  if (source.isVolumeRoot) return Fail(kErrorAccessDenied);
  if (!HostStat(source, &sourceStat)) return Fail(kErrorFileNotFound);
  if (S_ISDIR(sourceStat.st_mode)) return Fail(kErrorAccessDenied);
  if (!Map(to, &target)) return false;
  if (target.exists && failIfExists && !target.readOnlyVolume) return Fail(kErrorFileExists);
  if (!CheckReplaceable(target)) return false;
  if (!Permitted("copy", target.volume, to)) return false;

  int in = ::open(source.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return FailErrno();
  fs::path temporary;
  int out = CreateTemporary(target.host, O_WRONLY, mode_t(sourceStat.st_mode & 07777), &temporary);
  if (out < 0) {
    ::close(in);
    return FailErrno();
  }
  char buffer[65536];
  bool ok = true;
  for (u64 copied = 0; ok;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAllAt(out, buffer, size_t(n), copied);
    copied += u64(n);
  }
  int error = errno;
  ::close(in);
  // A copy keeps the source's write time, as the board's copy does.
  timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
  if (ok) ::futimens(out, times);
  if (!ok) {
    ::close(out);
    ::unlink(temporary.c_str());
    return Fail(ErrorFromErrno(error));
  }
  return CommitTemporary(out, temporary, target);
}

bool CreateDirectory(std::u16string_view path) {
  MappedPath mapped;
  if (!Map(path, &mapped)) return false;
  if (mapped.readOnlyVolume) return Fail(kErrorAccessDenied);
  if (mapped.exists) return Fail(kErrorAlreadyExists);
  if (!Permitted("mkdir", mapped.volume, path)) return false;
  if (::mkdir(mapped.host.c_str(), kNewFolderMode) != 0)
    return Fail(errno == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(errno));
  return true;
}

bool RemoveDirectory(std::u16string_view path) {
  MappedPath mapped;
  struct stat st {};
  if (!MapExistingEntry(path, &mapped, &st)) return false;
  if (!S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  // Leftover temporaries are not the application's: a folder of only those is empty to it.
  std::vector<std::string> temporaries;
  if (!VisibleEntries(mapped.host, &temporaries).empty()) return Fail(kErrorDirNotEmpty);
  if (!Permitted("rmdir", mapped.volume, path)) return false;
  for (const auto& name : temporaries) ::unlink((mapped.host / name).c_str());
  if (::rmdir(mapped.host.c_str()) != 0) return FailErrno();
  return true;
}

u32 GetFileAttributes(std::u16string_view path) {
  MappedPath mapped;
  if (!Map(path, &mapped)) return kInvalidAttributes;
  struct stat st {};
  if (!mapped.exists || ::stat(mapped.host.c_str(), &st) != 0) {
    SetLastError(kErrorFileNotFound);
    return kInvalidAttributes;
  }
  return AttributesOf(st);
}

bool SetFileAttributes(std::u16string_view path, u32 attributes) {
  if (attributes == kInvalidAttributes) return Fail(kErrorInvalidParameter);
  MappedPath mapped;
  struct stat st {};
  if (!MapExistingEntry(path, &mapped, &st)) return false;
  if (!Permitted("attributes", mapped.volume, path)) return false;
  if (S_ISDIR(st.st_mode)) return true;  // folders keep no attributes of their own
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttributeReadOnly) ? mode_t(mode & ~0222) : mode_t(mode | S_IWUSR);
  if (::chmod(mapped.host.c_str(), mode) != 0) return FailErrno();
  return true;
}

bool GetFileTime(std::u16string_view path, FileTimes* times) {
  if (!times) return Fail(kErrorInvalidParameter);
  MappedPath mapped;
  if (!Map(path, &mapped)) return false;
  struct stat st {};
  if (!mapped.exists || ::stat(mapped.host.c_str(), &st) != 0) return Fail(kErrorFileNotFound);
  *times = TimesOf(st);
  return true;
}

bool SetFileTime(std::u16string_view path, const FileTimes& times) {
  MappedPath mapped;
  struct stat st {};
  if (!MapExistingEntry(path, &mapped, &st)) return false;
  if (!Permitted("time", mapped.volume, path)) return false;
  if (times.write == 0) return true;  // no write time given: nothing to change
  timespec host[2] = {{0, UTIME_OMIT}, FromFileTime(times.write, BoardOffsetNs())};
  if (::utimensat(AT_FDCWD, mapped.host.c_str(), host, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno();
  return true;
}

SystemTime FileTimeToSystemTime(FileTime time) {
  return MsToSystemTime(FloorDiv(i64(time) - i64(kFileTimeOf1970), 10'000));
}

bool GetDiskFreeSpace(std::u16string_view path, u64* freeBytesToCaller, u64* totalBytes,
                      u64* totalFreeBytes) {
  MappedPath mapped;
  if (!Map(path, &mapped)) return false;
  if (!mapped.exists) return Fail(kErrorPathNotFound);
  Board* board = CurrentBoard();
  if (!board) return Fail(kErrorPathNotFound);
  fs::path volumeFolder = board->VolumeFolder(mapped.volume);
  u64 total = 0, free = 0;
  const char* key = mapped.volume == "RamDisk" ? "ramdisk_bytes" : mapped.volume == "NandDisk" ? "nanddisk_bytes" : nullptr;
  if (key) {
    // The disk's size is the board's; the host's own space does not limit writes.
    BoardConf conf = BoardConf::Load(board->Folder() / "board.conf");
    total = conf.GetNumber(key, mapped.volume == "RamDisk" ? 33554432 : 268435456);
    u64 used = BytesUnder(volumeFolder);
    free = used < total ? total - used : 0;
  } else {
    struct statvfs vfs {};
    if (::statvfs(volumeFolder.c_str(), &vfs) != 0) return FailErrno();
    total = u64(vfs.f_blocks) * vfs.f_frsize;
    free = u64(vfs.f_bavail) * vfs.f_frsize;
  }
  if (freeBytesToCaller) *freeBytesToCaller = free;
  if (totalBytes) *totalBytes = total;
  if (totalFreeBytes) *totalFreeBytes = free;
  return true;
}

// ---- FileSearch ---------------------------------------------------------------------

bool FileSearch::First(std::u16string_view pattern, FindData* data) {
  found_.clear();
  next_ = 0;
  if (!data) return Fail(kErrorInvalidParameter);
  MappedPath mapped;
  if (!Map(pattern, &mapped, true)) return false;
  if (mapped.trailingSeparator) return Fail(kErrorFileNotFound);
  if (mapped.isVolumeRoot) {
    // A volume shows as a folder of the root, so a search for it tells whether it is there.
    struct stat st {};
    if (::stat(mapped.host.c_str(), &st) != 0) return Fail(kErrorPathNotFound);
    found_.push_back(FindDataOf(Utf8ToUtf16(mapped.volume), st));
    return Next(data);
  }
  std::u16string wanted = Utf8ToUtf16(mapped.host.filename().string());
  fs::path folder = mapped.host.parent_path();
  for (const auto& hostName : VisibleEntries(folder, nullptr)) {
    std::u16string name = Utf8ToUtf16(hostName);
    if (!MatchesPattern(name, wanted)) continue;
    struct stat st {};
    if (::lstat((folder / hostName).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;  // links and devices are no board entries
    found_.push_back(FindDataOf(name, st));
  }
  if (found_.empty()) return Fail(kErrorFileNotFound);
  std::sort(found_.begin(), found_.end(), [](const FindData& a, const FindData& b) { return NameLess(a.name, b.name); });
  return Next(data);
}

bool FileSearch::Next(FindData* data) {
  if (!data) return Fail(kErrorInvalidParameter);
  if (next_ >= found_.size()) return Fail(kErrorNoMoreFiles);
  *data = found_[next_++];
  return true;
}

// ---- UTF-8 forms ----------------------------------------------------------------------

bool DeleteFile(std::string_view path) { return DeleteFile(Utf8ToUtf16(path)); }

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  return CopyFile(Utf8ToUtf16(from), Utf8ToUtf16(to), failIfExists);
}

bool CreateDirectory(std::string_view path) { return CreateDirectory(Utf8ToUtf16(path)); }

bool RemoveDirectory(std::string_view path) { return RemoveDirectory(Utf8ToUtf16(path)); }

u32 GetFileAttributes(std::string_view path) { return GetFileAttributes(Utf8ToUtf16(path)); }

bool SetFileAttributes(std::string_view path, u32 attributes) {
  return SetFileAttributes(Utf8ToUtf16(path), attributes);
}

}  // namespace platform
