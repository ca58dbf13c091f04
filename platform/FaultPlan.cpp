/*
 * Parses a fault plan and counts operations against it. Arm resets the state and publishes
 * counts_, which lets callers skip Before when there is neither a plan nor a log file. Before
 * filters by volume, counts, logs and then decides. It only returns the action: losing power or
 * halving a write is the caller's part.
 */
#include "platform/FaultPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

namespace platform {

bool FaultPlan::Arm(std::string_view plan, bool inProcess, std::filesystem::path logFile) {
  std::lock_guard lock(mutex_);
  const bool read = ArmLocked(plan, inProcess, std::move(logFile));
  // A log file alone is enough, so operations are still counted and logged when the plan text was
  // refused.
  counts_.store(kind_ != FaultAction::Proceed || !logFile_.empty(), std::memory_order_release);
  return read;
}

bool FaultPlan::ArmLocked(std::string_view plan, bool inProcess, std::filesystem::path logFile) {
  // Cleared before parsing, and the plan's fields are set only once the whole text is read, so a
  // refused text leaves the plan disarmed.
  kind_ = FaultAction::Proceed;
  target_ = 0;
  volume_.clear();
  inProcess_ = inProcess;
  logFile_ = std::move(logFile);
  count_ = 0;
  tripped_ = false;
  if (plan.empty()) return true;

  size_t colon = plan.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = plan.substr(0, colon);
  std::string_view rest = plan.substr(colon + 1);
  size_t at = rest.find('@');
  // "torn:3@NandDisk" gives number "3" and volume "NandDisk". Without an @, at is npos and the
  // number is the whole rest.
  std::string_view number = rest.substr(0, at);
  std::string volume = at == std::string_view::npos ? std::string() : std::string(rest.substr(at + 1));

  FaultAction action;
  if (kind == "fail") action = FaultAction::Fail;
  else if (kind == "crash") action = FaultAction::Crash;
  else if (kind == "torn") action = FaultAction::Torn;
  else return false;

  u64 n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // from_chars stops at the first non-digit, so the end check is what refuses "3x". Counting
  // starts at 1, so 0 could never match.
  if (ec != std::errc() || end != number.data() + number.size() || n == 0) return false;

  kind_ = action;
  target_ = n;
  volume_ = std::move(volume);
  return true;
}

bool FaultPlan::Armed() const {
  std::lock_guard lock(mutex_);
  return kind_ != FaultAction::Proceed;
}

namespace {

bool SameVolume(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

FaultAction FaultPlan::Before(std::string_view kind, std::string_view volume,
                              std::string_view path) {
  std::lock_guard lock(mutex_);
  // Comes before the count: with a volume named, operations on others neither advance n nor reach
  // the log.
  if (!volume_.empty() && !SameVolume(volume_, volume)) return FaultAction::Proceed;
  if (kind_ == FaultAction::Proceed && logFile_.empty()) return FaultAction::Proceed;
  u64 n = ++count_;
  if (!logFile_.empty()) {
    int fd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[1024];
      int len = std::snprintf(line, sizeof line, "%llu %.*s %.*s\n", static_cast<unsigned long long>(n),
                              int(kind.size()), kind.data(), int(path.size()), path.data());
      if (len > 0) {
        ssize_t ignored = ::write(fd, line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
        (void)ignored;
      }
      ::close(fd);
    }
  }
  if (kind_ == FaultAction::Proceed) return FaultAction::Proceed;
  if (tripped_) return FaultAction::Fail;  // only the in-process board gets here again
  if (n != target_) return FaultAction::Proceed;
  // fail:3 fails operation 3 alone and 4 proceeds, because tripped_ is set only on the in-process
  // path below.
  if (kind_ == FaultAction::Fail) return FaultAction::Fail;
  if (inProcess_) {
    tripped_ = true;
    return FaultAction::Fail;
  }
  return kind_;
}

}  // namespace platform
