#pragma once
// Fault injection for tests: the n-th mutating operation of a boot fails (disk full), or the
// board loses power just before it (crash), or after half of it (torn).
// Armed from RZ588_FAULT = fail:N | crash:N | torn:N [@VOLUME].
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

enum class FaultAction { Proceed, Fail, Crash, Torn };

class FaultPlan {
 public:
  FaultPlan() = default;
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  // Arms the plan from its text (empty disarms it) and restarts the count; false when the text
  // cannot be read. inProcess: the test board cannot lose power, so crash and torn make
  // operation N and every later counted operation fail instead. logFile, when not empty,
  // gets "N kind path" for every counted operation.
  bool Arm(std::string_view plan, bool inProcess, std::filesystem::path logFile = {});
  bool Armed() const;
  // True when Before would count or log an operation; without a lock, so that a caller can
  // skip preparing Before's arguments on a board with no plan.
  bool Counts() const { return counts_.load(std::memory_order_acquire); }

  // Counts one mutating operation on volume ("RamDisk", "NandDisk", ..., "flash",
  // "registry") and says what to do with it. kind names the operation for the log.
  FaultAction Before(std::string_view kind, std::string_view volume, std::string_view path);

 private:
  bool ArmLocked(std::string_view plan, bool inProcess, std::filesystem::path logFile);

  mutable std::mutex mutex_;
  std::atomic<bool> counts_{false};
  FaultAction kind_ = FaultAction::Proceed;
  u64 target_ = 0;
  std::string volume_;  // empty: every volume
  bool inProcess_ = false;
  std::filesystem::path logFile_;
  u64 count_ = 0;
  bool tripped_ = false;
};

}  // namespace platform
