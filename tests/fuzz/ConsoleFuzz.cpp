// The console's line handling under any bytes: the line splitter fed in pieces, the word
// splitter, the supervisor's command parser and, for "dev" lines, every device command's
// argument parser on the board's real models (on a board of its own in a temporary folder).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "board/BoardFolder.h"
#include "board/ConsoleLineCommand.h"
#include "board/ConsoleLines.h"
#include "board/SimDevices.h"
#include "platform/Board.h"
#include "platform/Clock.h"
#include "platform/ConsoleCommands.h"

namespace {

using board::ConsoleLines;

class FuzzBoard : public platform::Board {
 public:
  explicit FuzzBoard(platform::BoardSettings settings) : Board(std::move(settings)) {}
  void Send(const std::string& /*message*/) override {}
  [[noreturn]] void Halt(const std::string& request) override { throw platform::BoardHalted(request); }
};

std::filesystem::path g_folder;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "console fuzz: %s\n", what);
  std::abort();
}

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

void RunLine(const std::string& line) {
  Check(line.size() <= ConsoleLines::kMaxLine, "a line over the limit was taken");
  Check(line.find('\n') == std::string::npos, "a line holds a newline");
  const std::vector<std::string> words = ConsoleLines::Words(line);
  Check(!words.empty(), "a line without words was taken");
  for (const auto& word : words) Check(!word.empty() && ConsoleLines::Words(word) == std::vector{word}, "a bad word");
  Check(ConsoleLines::RestAfter(line, words.size()).empty(), "text after the last word");
  const std::string all = ConsoleLines::RestAfter(line, 0);
  Check(all.rfind(words.front(), 0) == 0 && all.size() >= words.back().size() &&
            all.compare(all.size() - words.back().size(), std::string::npos, words.back()) == 0,
        "the rest does not span the words");

  board::ConsoleLineCommand command;
  std::string error;
  if (!board::ConsoleLineCommand::Parse(line, &command, &error)) {
    Check(!error.empty(), "a refusal without a reason");
    return;
  }
  if (command.verb == board::ConsoleLineCommand::Verb::Dev) {
    const platform::ConsoleReply reply = platform::RunConsoleCommand(command.text);
    Check(reply.ok || !reply.error.empty(), "a device refusal without a reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  char folder[] = "/tmp/rz588-console-fuzz-XXXXXX";
  Check(::mkdtemp(folder) != nullptr, "no temporary folder");
  g_folder = folder;
  std::atexit(&RemoveFolder);
  std::string error;
  if (!board::BoardFolder(g_folder).Create({}, &error)) {
    std::fprintf(stderr, "console fuzz: %s\n", error.c_str());
    std::abort();
  }
  platform::BoardSettings settings;
  settings.folder = g_folder;
  settings.bootMonoNs = platform::Clock::MonoNs();
  settings.inProcess = true;
  // Never destroyed: the models' threads run until the process ends.
  platform::SetCurrentBoard(new FuzzBoard(settings));
  board::SimDevices::RegisterForCurrentBoard();
  Check(board::SimDevices::Current() != nullptr, "no device models");
  return 0;
}

// The first byte sets the size of the pieces the rest arrives in, as a client's reads do.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 97 + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t count = size - 1;
  ConsoleLines lines;
  std::string line;
  for (size_t at = 0; at < count; at += piece) {
    lines.Append(bytes + at, std::min(piece, count - at));
    for (ConsoleLines::Next next; (next = lines.Take(&line)) != ConsoleLines::Next::None;)
      if (next == ConsoleLines::Next::Line) RunLine(line);
    Check(lines.Buffered() <= ConsoleLines::kMaxLine, "more than a line held back");
  }
  return 0;
}
