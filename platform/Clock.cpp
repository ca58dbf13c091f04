#include "platform/Clock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/HostFile.h"

namespace platform {

namespace {

// How often (host time) a process looks whether another process of the board set the time.
constexpr i64 kReloadCheckNs = 50'000'000;

i64 HostUtcNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return i64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

i64 FloorDiv(i64 a, i64 b) { return a / b - (a % b < 0); }

// Board ms at a host monotonic instant.
i64 BoardMsAt(const Clock::Anchor& anchor, double speed, i64 monoNs) {
  return anchor.boardMs + i64(std::floor(double(monoNs - anchor.monoNs) * speed / 1e6));
}

// A file time as host UTC ms; false past what the board clock's range can be compared with.
bool FileTimeMs(const timespec& time, i64* ms) {
  if (time.tv_sec < Clock::kFirstMs / 1000 || time.tv_sec >= Clock::kEndMs / 1000) return false;
  *ms = i64(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
  return true;
}

// The offset from its text: a decimal number, the line's end after it.
const char* ParseOffset(const char* text, i64* offset) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || errno) return "not a number";
  while (*end == '\n' || *end == '\r' || *end == ' ') ++end;
  if (*end) return "not a number";
  // Far outside any time of the range, and so safe to add to one.
  if (value > Clock::kEndMs || value < -Clock::kEndMs) return "outside the board clock's range (1980..2099)";
  *offset = value;
  return nullptr;
}

// The offset and the host UTC millisecond at which it holds, read from one open file so the
// two belong together; null, or the reason it cannot be taken.
const char* ReadOffset(const std::filesystem::path& file, i64* offset, i64* modifiedMs) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "not readable";
  struct stat st {};
  char text[32] = {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, text, sizeof text - 1) >= 0;
  ::close(fd);
  if (!ok) return "not readable";
  i64 value = 0, modified = 0;
  if (const char* problem = ParseOffset(text, &value)) return problem;
  if (!FileTimeMs(st.st_mtim, &modified) || !Clock::InRange(modified + value))
    return "outside the board clock's range (1980..2099)";
  *offset = value;
  *modifiedMs = modified;
  return nullptr;
}

// Written beside the file with its modification time set to utcMs and renamed over it, so a
// reader never sees half a number or a number with another instant.
bool WriteOffset(const std::filesystem::path& file, i64 offset, i64 utcMs) {
  i64 seconds = FloorDiv(utcMs, 1000);
  const timespec when{time_t(seconds), long((utcMs - seconds * 1000) * 1'000'000)};
  return ReplaceHostFile(file, std::to_string(offset) + "\n", &when) == 0;
}

// The board's processes write the state file through one temporary name, and a save reads
// the file before it writes: a lock beside the file keeps another process's set out of both.
// -1 when the lock cannot be had; the write then goes ahead unordered.
int LockState(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return fd;
  ::close(fd);
  return -1;
}

void UnlockState(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Clock::Clock(double speed, u32 tickStart, i64 bootMonoNs, Anchor anchor,
             std::filesystem::path stateFile)
    : speed_(speed > 0 ? speed : 1.0),
      tickStart_(tickStart),
      bootMonoNs_(bootMonoNs ? bootMonoNs : MonoNs()),
      stateFile_(std::move(stateFile)),
      anchor_(anchor) {
  if (anchor_.monoNs == 0) {
    anchor_.monoNs = MonoNs();
    anchor_.boardMs = HostUtcMs() + HostLocalOffsetMs();
  }
  // The file as found is what the anchor was made from, not news.
  if (!stateFile_.empty()) ReadOffset(stateFile_, &seenOffset_, &seenModifiedMs_);
}

// The clock chip keeps running while the board is off: the offset holds from host time now.
bool Clock::LoadAnchor(const std::filesystem::path& stateFile, Anchor* anchor, std::string* problem) {
  i64 offset = 0, modifiedMs = 0;
  const char* why = ReadOffset(stateFile, &offset, &modifiedMs);
  const i64 boardMs = HostUtcMs() + offset;
  if (!why && !InRange(boardMs)) why = "outside the board clock's range (1980..2099)";
  if (why) {
    *problem = why;
    return false;
  }
  *anchor = Anchor{boardMs, MonoNs()};
  return true;
}

i64 Clock::MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return i64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

i64 Clock::HostUtcMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return i64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

i64 Clock::HostLocalOffsetMs() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return i64(local.tm_gmtoff) * 1000;
}

// Another process's change is taken only when it moves the board's time by more than the
// rounding and sampling of two processes can (a save of the running time never does).
void Clock::ReloadIfChanged() {
  if (stateFile_.empty()) return;
  i64 now = MonoNs();
  if (now - lastCheckMonoNs_ < kReloadCheckNs) return;
  lastCheckMonoNs_ = now;
  i64 offset = 0, modifiedMs = 0;
  if (ReadOffset(stateFile_, &offset, &modifiedMs)) return;
  if (offset == seenOffset_ && modifiedMs == seenModifiedMs_) return;
  seenOffset_ = offset;
  seenModifiedMs_ = modifiedMs;
  Anchor file{modifiedMs + offset, MonoNs() - (HostUtcNs() - modifiedMs * 1'000'000)};
  i64 monoNow = MonoNs();
  i64 tolerance = 2 + i64(speed_ * 2);
  i64 moved = BoardMsAt(file, speed_, monoNow) - BoardMsAt(anchor_, speed_, monoNow);
  if (std::llabs(moved) > tolerance) anchor_ = file;
}

i64 Clock::NowMs() {
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  return BoardMsAt(anchor_, speed_, MonoNs());
}

Clock::Anchor Clock::CurrentAnchor() {
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  return anchor_;
}

bool Clock::SetNowMs(i64 boardMs) {
  if (!InRange(boardMs)) return false;
  std::lock_guard lock(mutex_);
  anchor_ = Anchor{boardMs, MonoNs()};
  if (stateFile_.empty()) return true;
  const int fileLock = LockState(stateFile_);
  const bool written = WriteState(anchor_);
  UnlockState(fileLock);
  return written;
}

bool Clock::SaveOffset() {
  std::lock_guard lock(mutex_);
  if (stateFile_.empty()) return false;
  const int fileLock = LockState(stateFile_);
  lastCheckMonoNs_ = 0;
  ReloadIfChanged();  // a time set by another process wins over our own running offset
  const bool written = WriteState(anchor_);
  UnlockState(fileLock);
  return written;
}

// The offset of the board's time at the last whole host UTC millisecond.
bool Clock::WriteState(const Anchor& anchor) {
  i64 realNs = HostUtcNs();
  i64 monoNs = MonoNs();
  i64 utcMs = FloorDiv(realNs, 1'000'000);
  i64 offset = BoardMsAt(anchor, speed_, monoNs - (realNs - utcMs * 1'000'000)) - utcMs;
  if (!WriteOffset(stateFile_, offset, utcMs)) return false;
  seenOffset_ = offset;
  seenModifiedMs_ = utcMs;
  return true;
}

u32 Clock::Tick() const {
  double boardMs = double(MonoNs() - bootMonoNs_) * speed_ / 1e6;
  return u32(u64(tickStart_) + u64(boardMs));
}

std::chrono::nanoseconds Clock::HostDuration(u64 boardMs) const {
  return std::chrono::nanoseconds(i64(double(boardMs) * 1e6 / speed_));
}

}  // namespace platform
