#pragma once
// Starting another program on the board (a newer application, the archive extractor).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform {

class Process {
 public:
  Process() = default;
  bool IsValid() const { return pid_ > 0; }
  // 0 ended, kWaitTimeout still running (platform/Event.h numbers).
  u32 Wait(u32 ms);
  // false while it runs; the exit code once it ended.
  bool GetExitCode(u32* code);
  int Pid() const { return pid_; }

 private:
  friend bool StartProcess(std::u16string_view, std::u16string_view, Process*);
  bool Poll();  // true once ended (reaped)

  int pid_ = 0;
  bool ended_ = false;
  u32 exitCode_ = 0;
};

// Starts the board file at path with commandLine (one argument), in the board's process
// group, with the board's environment; false with the board's error when it did not start.
bool StartProcess(std::u16string_view path, std::u16string_view commandLine, Process* process);

// Host side, for the supervisor and StartProcess: spawns program with the arguments
// {program, commandLine} and exactly the variables of environment, in processGroup (0 makes
// a new group led by the child), with default signal handling and nothing blocked. Returns
// the pid, or -1 with the host's errno in *error.
int SpawnHostProcess(const std::filesystem::path& program, const std::string& commandLine,
                     const std::vector<std::string>& environment, int processGroup, int* error);

}  // namespace platform
