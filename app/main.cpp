// The process entry: the supervisor of a board folder, or, started by it, the board's
// application.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "access/AccessParts.h"
#include "board/BoardFolder.h"
#include "board/BoardModels.h"
#include "board/Supervisor.h"
#include "core/Controller.h"
#include "core/CoreParts.h"
#include "core/Startup.h"
#include "devices/DeviceParts.h"
#include "hostlink/LinkParts.h"
#include "platform/BoardEnvironment.h"
#include "platform/ChannelBoard.h"
#include "web/WebParts.h"

namespace {

// Returns 2, which Supervise passes on as the exit status of a bad command line; --help prints the
// same text to stderr but drops this value and exits with 0.
int Usage() {
  std::fprintf(stderr,
               "usage: rz588 --board DIR [--speed N] [--verbose] [--trace-messages] [--app PATH] [--create]\n"
               "  --speed N  board time runs N times as fast as the host's, N from %s to %s\n",
               platform::SpeedText(platform::kMinSpeed).c_str(), platform::SpeedText(platform::kMaxSpeed).c_str());
  return 2;
}

// The board's devices and the controller's own members are in place before the program runs.
int ApplicationEntry(const char16_t* commandLine) {
  board::RegisterBoardModels();
  RegisterCoreParts(g_ControllerParts);
  RegisterDeviceParts(g_ControllerParts);
  RegisterAccessParts(g_ControllerParts);
  RegisterLinkParts(g_ControllerParts);
  RegisterWebParts(g_ControllerParts);
  CController::SetTraceMessages(platform::TraceMessagesRequested());
  return WinMain(nullptr, nullptr, commandLine, 0);
}

// Reads the options from left to right, so a repeated one keeps its last value. The result is the
// exit status: 1 when the board folder cannot be created, 2 for a bad command line, otherwise 0
// after --help or --create, or what Supervisor::Run returns.
int Supervise(int argc, char** argv) {
  board::SupervisorOptions options;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last fails this test and ends in the usage error: for
    // "rz588 --board", argc is 2 and i is 1, so 2 < 2 is false.
    bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      Usage();
      return 0;
    } else if (arg == "--board" && hasValue) {
      options.folder = argv[++i];
    } else if (arg == "--speed" && hasValue) {
      // The increment has already moved i onto the value, so argv[i] in the message is the
      // rejected text.
      if (!platform::ParseSpeed(argv[++i], &options.speed)) {
        std::fprintf(stderr, "rz588: bad speed %s: a number from %s to %s\n", argv[i],
                     platform::SpeedText(platform::kMinSpeed).c_str(), platform::SpeedText(platform::kMaxSpeed).c_str());
        return 2;
      }
    } else if (arg == "--app" && hasValue) {
      options.application = std::filesystem::absolute(argv[++i]);
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--trace-messages") {
      options.traceMessages = true;
    } else if (arg == "--create") {
      create = true;
    } else {
      return Usage();
    }
  }
  if (options.folder.empty()) return Usage();
  options.folder = std::filesystem::absolute(options.folder).lexically_normal();
  // Normalizing keeps a trailing slash as an empty file name: "/srv/b1/" has no filename, and its
  // parent_path is "/srv/b1".
  if (!options.folder.has_filename()) options.folder = options.folder.parent_path();  // "DIR/"

  if (create) {
    std::error_code ec;
    std::string error;
    board::BoardFolder folder(options.folder);
    if (!folder.Create(std::filesystem::read_symlink("/proc/self/exe", ec), &error)) {
      std::fprintf(stderr, "rz588: board folder %s: %s\n", options.folder.c_str(), error.c_str());
      return 1;
    }
    return 0;
  }
  // An unset variable leaves the option at its default; RZ588_FAULT_LOG set to anything but
  // exactly "1" turns the log off.
  if (const char* fault = std::getenv("RZ588_FAULT")) options.fault = fault;
  if (const char* faultLog = std::getenv("RZ588_FAULT_LOG")) options.faultLog = std::strcmp(faultLog, "1") == 0;
  board::Supervisor supervisor(options);
  return supervisor.Run();
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::IsBoardApplication()) platform::RunBoardApplication(argc, argv, &ApplicationEntry);
  // _exit runs no static destructors or atexit handlers and flushes no stdio buffers, so pending
  // output has to be written first.
  std::fflush(nullptr);
  ::_exit(Supervise(argc, argv));
}
