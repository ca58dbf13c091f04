#include "platform/Clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

// How often (host time) a process looks whether another process of the board set the time.
constexpr i64 kReloadCheckNs = 50'000'000;

bool ReadOffset(const std::filesystem::path& file, i64* offset) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value)) return false;
  *offset = value;
  return true;
}

// Written beside the file and renamed over it, so a reader never sees half a number.
bool WriteOffset(const std::filesystem::path& file, i64 offset) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(offset) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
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
  std::error_code ec;
  if (!stateFile_.empty()) stateFileTime_ = std::filesystem::last_write_time(stateFile_, ec);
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

void Clock::ReloadIfChanged() {
  if (stateFile_.empty()) return;
  i64 now = MonoNs();
  if (now - lastCheckMonoNs_ < kReloadCheckNs) return;
  lastCheckMonoNs_ = now;
  std::error_code ec;
  auto time = std::filesystem::last_write_time(stateFile_, ec);
  if (ec || time == stateFileTime_) return;
  stateFileTime_ = time;
  i64 offset = 0;
  if (!ReadOffset(stateFile_, &offset) || offset == lastOffsetWritten_) return;
  anchor_ = Anchor{HostUtcMs() + offset, MonoNs()};
  lastOffsetWritten_ = offset;
}

i64 Clock::NowMs() {
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  double elapsedNs = double(MonoNs() - anchor_.monoNs) * speed_;
  return anchor_.boardMs + i64(std::floor(elapsedNs / 1e6));
}

Clock::Anchor Clock::CurrentAnchor() {
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  return anchor_;
}

bool Clock::SetNowMs(i64 boardMs) {
  std::lock_guard lock(mutex_);
  anchor_ = Anchor{boardMs, MonoNs()};
  if (stateFile_.empty()) return true;
  i64 offset = boardMs - HostUtcMs();
  if (!WriteOffset(stateFile_, offset)) return false;
  lastOffsetWritten_ = offset;
  std::error_code ec;
  stateFileTime_ = std::filesystem::last_write_time(stateFile_, ec);
  return true;
}

bool Clock::SaveOffset() {
  std::lock_guard lock(mutex_);
  if (stateFile_.empty()) return false;
  lastCheckMonoNs_ = 0;
  ReloadIfChanged();  // a time set by another process wins over our own running offset
  double elapsedNs = double(MonoNs() - anchor_.monoNs) * speed_;
  i64 offset = anchor_.boardMs + i64(elapsedNs / 1e6) - HostUtcMs();
  if (!WriteOffset(stateFile_, offset)) return false;
  lastOffsetWritten_ = offset;
  std::error_code ec;
  stateFileTime_ = std::filesystem::last_write_time(stateFile_, ec);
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
