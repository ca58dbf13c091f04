/*
 * Matches the words of one console line against the known command forms and fills in a
 * ConsoleLineCommand. One-word commands come from a table and the others are tested in turn; a
 * form with the wrong number of words mostly falls through to the final "unknown command".
 * Arguments that may hold spaces are cut from the original line, not rebuilt from the words. The
 * command is only meaningful when Parse returns true, since a refused line may have filled some of
 * its fields.
 */
#include "board/ConsoleLineCommand.h"

#include <cstdlib>
#include <vector>

#include "board/ConsoleLines.h"

namespace board {

namespace {

using Verb = ConsoleLineCommand::Verb;

// The commands that are one word and nothing else.
constexpr struct {
  const char* word;
  Verb verb;
} kBareCommands[] = {
    {"status", Verb::Status},         {"watchdog", Verb::Watchdog},       {"power-off", Verb::PowerOff},
    {"power-on", Verb::PowerOn},      {"power-cycle", Verb::PowerCycle}, {"push-button", Verb::PushButton},
    {"quit", Verb::Quit},             {"serial", Verb::Serial},
};

// Returns false in every case, so a caller can set the reason and leave in one statement.
bool Refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

bool Seconds(const std::string& text, int* seconds) {
  // Only digits pass, which shuts out the signs and leading blanks strtol would accept, and five
  // of them cannot overflow a long. "00030" gives 30; "0" and "86401" fail the range check below,
  // which ends at one day.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value <= 0 || value > 86400) return false;
  *seconds = int(value);
  return true;
}

}  // namespace

bool ConsoleLineCommand::Parse(const std::string& line, ConsoleLineCommand* c, std::string* error) {
  const std::vector<std::string> words = ConsoleLines::Words(line);
  const std::string unknown = "unknown command: " + line;
  if (words.empty()) return Refuse(error, unknown);
  const std::string& command = words[0];
  *c = ConsoleLineCommand{};
  for (const auto& bare : kBareCommands) {
    if (command != bare.word) continue;
    // "quit now" is refused instead of being run as quit.
    if (words.size() != 1) return Refuse(error, unknown);
    c->verb = bare.verb;
    return true;
  }
  if (command == "indicator" && (words.size() == 1 || (words.size() == 2 && words[1] == "--history"))) {
    c->verb = Verb::Indicator;
    c->history = words.size() == 2;
    return true;
  }
  if (command == "wait" && (words.size() == 2 || words.size() == 3)) {
    // Without a third word, seconds keeps its default of 30.
    if (words.size() == 3 && !Seconds(words[2], &c->seconds)) return Refuse(error, "bad time-out " + words[2]);
    // The first '=' divides key from value, so "wait a=b=c 5" gives key a, value b=c and 5
    // seconds. The value may be empty, the key may not.
    const size_t eq = words[1].find('=');
    if (eq == std::string::npos || eq == 0) return Refuse(error, "usage: wait KEY=VALUE [SECONDS]");
    c->verb = Verb::Wait;
    c->key = words[1].substr(0, eq);
    c->value = words[1].substr(eq + 1);
    return true;
  }
  if ((command == "usb" || command == "sd") && words.size() >= 2) {
    c->volume = command == "usb" ? "UsbDisk" : "SdDisk";
    if (words[1] == "remove" && words.size() == 2) {
      c->verb = Verb::Remove;
      return true;
    }
    if (words[1] != "insert" || words.size() < 3) return Refuse(error, "usage: " + command + " insert HOSTDIR | " + command + " remove");
    c->verb = Verb::Insert;
    // Taken from the line itself, so "usb insert /my  disk" keeps both spaces in the path.
    c->text = ConsoleLines::RestAfter(line, 2);
    return true;
  }
  if (command == "jumper" && words.size() == 3) {
    c->key = JumperKey(words[1]);
    if (c->key.empty()) return Refuse(error, "unknown jumper " + words[1]);
    if (words[2] != "fitted" && words[2] != "open") return Refuse(error, "a jumper is fitted or open");
    c->verb = Verb::Jumper;
    c->value = words[2];
    return true;
  }
  if (command == "event" && words.size() == 2) {
    c->verb = Verb::Event;
    c->text = words[1];
    return true;
  }
  if (command == "dev" && words.size() >= 2) {
    c->verb = Verb::Dev;
    c->text = ConsoleLines::RestAfter(line, 1);
    return true;
  }
  return Refuse(error, unknown);
}

std::string ConsoleLineCommand::JumperKey(const std::string& word) {
  if (word == "JP2" || word == "jp2") return "jp2";
  if (word == "JP3" || word == "jp3") return "jp3";
  return {};
}

}  // namespace board
