/*
 * Keeps a process-wide table of named console handlers and runs a command line against it. One
 * mutex guards the table for registering, removing and looking up, but is not held while a handler
 * runs.
 */
#include "platform/ConsoleCommands.h"

#include <map>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

struct CommandTable {
  std::mutex mutex;
  std::map<std::string, ConsoleHandler> handlers;
};

ConsoleReply Ping(const std::vector<std::string>& /*args*/) { return ConsoleReply{{"pong"}, true, {}}; }

CommandTable& Table() {
  // The language runs this initializer once, even when several threads make the first call.
  static CommandTable* table = [] {
    auto* t = new CommandTable;  // never destroyed: board models may register from static objects
    t->handlers["ping"] = &Ping;
    return t;
  }();
  return *table;
}

}  // namespace

void RegisterConsoleCommand(const std::string& name, ConsoleHandler handler) {
  CommandTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.handlers[name] = std::move(handler);
}

void UnregisterConsoleCommand(const std::string& name) {
  CommandTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.handlers.erase(name);
}

ConsoleReply RunConsoleCommand(const std::string& line) {
  std::istringstream words(line);
  std::string name;
  std::vector<std::string> args;
  words >> name;
  // Extraction skips runs of whitespace, so "led  on 3" gives the name "led" and the arguments
  // "on" and "3".
  for (std::string word; words >> word;) args.push_back(word);
  if (name.empty()) return ConsoleReply{{}, false, "empty command"};

  ConsoleHandler handler;
  {
    CommandTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.handlers.find(name);
    if (it == table.handlers.end()) return ConsoleReply{{}, false, "unknown command " + name};
    // The copy keeps the handler callable even if its name is unregistered or replaced meanwhile.
    handler = it->second;
  }
  // Run outside the lock: a handler may register or unregister commands itself.
  return handler(args);
}

}  // namespace platform
