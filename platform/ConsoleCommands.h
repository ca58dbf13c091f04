#pragma once
// Board console commands served inside the application process: the console relays
// "dev NAME ARGS..." to the application, where a board model registered NAME answers.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ConsoleReply {
  std::vector<std::string> lines;  // reply lines before the final ok / error
  bool ok = true;
  std::string error;  // the reason when !ok
};

using ConsoleHandler = std::function<ConsoleReply(const std::vector<std::string>& args)>;

// Registers (or replaces) the handler of NAME; "ping" is built in and answers "pong".
void RegisterConsoleCommand(const std::string& name, ConsoleHandler handler);
void UnregisterConsoleCommand(const std::string& name);
// Runs "NAME ARGS..." split on spaces; an unknown name answers error.
ConsoleReply RunConsoleCommand(const std::string& line);

}  // namespace platform
