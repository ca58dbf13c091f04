#pragma once
// The supervisor of a board folder: it boots the application process, holds the watchdog's
// deadline in board time, resets, powers the board off and on, and serves the board console.
// One thread: a poll loop over the control channel, the console and the signals.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/BoardFolder.h"
#include "board/IndicatorLog.h"
#include "board/SerialLines.h"
#include "board/WatchdogDeadline.h"
#include "platform/Clock.h"
#include "platform/Types.h"

namespace board {

class Console;

struct SupervisorOptions {
  std::filesystem::path folder;
  double speed = 1.0;
  bool verbose = false;
  std::filesystem::path application;  // empty: the board's own \Windows\RZ588.EXE
  std::string fault;                  // for the first boot of this run
  bool faultLog = false;
  bool traceMessages = false;
};

constexpr u32 kCausePowerOn = 0x00;
constexpr u32 kCauseProgram = 0x08;  // the watchdog or the program's own reboot
constexpr u32 kCauseButton = 0x10;

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options);
  ~Supervisor();

  // Runs the board until a power loss (SIGTERM, SIGINT, console quit); the exit code.
  int Run();

  // What the console reads and does.
  std::vector<std::pair<std::string, std::string>> Status();
  void PowerOff(const char* why);
  void PowerOn();
  void PowerCycle();
  void PushButton();
  // Sends one message to the application without waiting; Busy while its channel is full.
  enum class Delivery { Sent, NoApplication, Busy };
  Delivery SendToApplication(const std::string& message);
  bool PoweredOn() const { return power_; }
  bool HasApplication() const { return channelFd_ >= 0; }
  // The console's "watchdog" and "indicator" lines.
  std::vector<std::string> WatchdogLines() const;
  std::vector<std::string> IndicatorLines(bool history) const;
  // The console's "serial": each line's link and its rate and format now.
  std::vector<std::string> SerialPortLines() const { return serial_.ConsoleLines(); }
  void Quit() { quit_ = true; }
  BoardFolder& Folder() { return folder_; }

 private:
  void Boot(u32 cause);
  void Reset(u32 cause);
  void KillBoard();
  bool StartApplication();
  void ReadChannel();
  void HandleMessage(const std::string& message, pid_t sender);
  void ReapChildren();
  bool HandleSignals();  // false on a power loss
  void CheckWatchdog();
  void SaveClock();
  int PollTimeoutMs();

  SupervisorOptions options_;
  BoardFolder folder_;
  std::unique_ptr<platform::Clock> clock_;
  std::unique_ptr<Console> console_;
  std::filesystem::path executable_;  // this program, the base image's source
  int signalFd_ = -1;
  int channelFd_ = -1;
  pid_t group_ = 0;  // the board's process group, led by the first application
  bool power_ = false;
  bool quit_ = false;
  u32 boot_ = 0;
  u32 cause_ = 0;
  std::string started_ = "none";  // the launch number of this boot's started message
  std::string fault_;             // what of the board folder keeps it from booting
  WatchdogDeadline watchdog_;
  IndicatorLog indicator_;
  SerialLines serial_;
  i64 nextClockSaveNs_ = 0;
};

}  // namespace board
