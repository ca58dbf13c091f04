#pragma once
// Starting another program on the board (a newer application, the archive extractor).
#include <memory>
#include <string_view>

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
  int pid_ = 0;
  bool ended_ = false;
  u32 exitCode_ = 0;
};

// Starts the board file at path with commandLine (one argument), in the board's process
// group, with the board's environment; false with the board's error when it did not start.
bool StartProcess(std::u16string_view path, std::u16string_view commandLine, Process* process);

}  // namespace platform
