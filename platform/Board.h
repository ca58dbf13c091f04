#pragma once
// The board this process runs on: its folder, boot, clock, faults and the channel to the
// supervisor, and the requests the application makes of the board (started, watchdog,
// reboot, power off). One current board per process, set by the entry from its environment
// or by a test fixture.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Clock.h"
#include "platform/FaultPlan.h"
#include "platform/Types.h"

namespace platform {

// Thrown by the in-process test board where the real board would stop the program
// (reboot, power off): paths that lead there are never noexcept.
class BoardHalted : public std::runtime_error {
 public:
  explicit BoardHalted(const std::string& request) : std::runtime_error(request) {}
};

struct BoardSettings {
  std::filesystem::path folder;  // host path of the board folder
  u32 boot = 1;
  u32 resetCause = 0;
  double speed = 1.0;
  u32 tickStart = 0;
  i64 bootMonoNs = 0;      // host monotonic instant of the boot: the tick's origin
  Clock::Anchor anchor{};  // board time at a host monotonic instant
  std::string fault;       // RZ588_FAULT, empty for none
  bool faultLog = false;   // RZ588_FAULT_LOG=1
  bool inProcess = false;  // the test board: crash and torn faults fail instead
};

class Board {
 public:
  explicit Board(BoardSettings settings);
  virtual ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardSettings& Settings() const { return settings_; }
  const std::filesystem::path& Folder() const { return settings_.folder; }
  std::filesystem::path VolumeFolder(std::string_view volume) const;  // DIR/vol/<volume>
  u32 Boot() const { return settings_.boot; }
  u32 ResetCause() const { return settings_.resetCause; }
  Clock& GetClock() { return clock_; }
  FaultPlan& Faults() { return faults_; }

  // One message to the supervisor ("started 50", "wdt set 5000", "reboot", ...).
  virtual void Send(const std::string& message) = 0;
  // After a reboot, power-off or power-loss request: the real board waits to be killed,
  // the test board throws BoardHalted.
  [[noreturn]] virtual void Halt(const std::string& request) = 0;

 private:
  BoardSettings settings_;
  Clock clock_;
  FaultPlan faults_;
};

Board* CurrentBoard();
// Makes board the process's board (and its clock the process clock); null clears it.
void SetCurrentBoard(Board* board);

// Requests of the application to the board. Without a board they print a debug line.
void SignalStarted(u32 launchNumber);
[[noreturn]] void Reboot();
[[noreturn]] void PowerOff();
// The board loses power now (fault injection's crash): nothing after it runs.
[[noreturn]] void PowerLoss();
void WatchdogSet(u32 timeoutMs);
void WatchdogStart();
void WatchdogStop();
u32 ResetCause();
// flags 0x20000 powers the board off; any other flags are refused with 87 (false).
bool SetSystemPowerState(const char16_t* name, u32 flags);

constexpr u32 kPowerStateOff = 0x20000;

}  // namespace platform
