#pragma once
// The real board of an application process: requests go to the supervisor over the control
// channel it inherited, one packet per message; a reader thread serves what the supervisor
// sends ("event NAME", "dev ID ARGS"). When the supervisor goes away the process ends at once.
#include <map>
#include <mutex>
#include <string>

#include "platform/Board.h"
#include "platform/Event.h"

namespace platform {

class ChannelBoard : public Board {
 public:
  ChannelBoard(BoardSettings settings, int channelFd);

  void Send(const std::string& message) override;
  // Waits to be killed by the supervisor.
  [[noreturn]] void Halt(const std::string& request) override;
  // Starts the reader thread; it runs until the process ends.
  void StartReader();

 private:
  void ReadChannel();
  void Handle(const std::string& message);
  void SetNamedEvent(const std::string& name);

  const int channelFd_;
  std::mutex eventsMutex_;
  // Events set from the console stay referenced, so a waiter that opens the name later finds it set.
  std::map<std::string, Event> events_;
};

// The application's entry routine: the command line in, the process's exit code out.
using ApplicationEntry = int (*)(const char16_t* commandLine);

// The process entry of a board application: builds the board from the environment, makes it
// current, opens the debug log, starts the channel reader, runs entry with the command line
// (argv[1]) and ends the process with its result through _exit, so no static object is
// destroyed under threads still running.
[[noreturn]] void RunBoardApplication(int argc, char** argv, ApplicationEntry entry);

}  // namespace platform
