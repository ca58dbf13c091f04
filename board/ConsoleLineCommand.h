#pragma once
// One console line read as a command of the supervisor, its words checked before anything
// runs: a line that does not parse changes nothing and answers its reason.
#include <string>

namespace board {

struct ConsoleLineCommand {
  enum class Verb {
    Status, Watchdog, Indicator, Wait, PowerOff, PowerOn, PowerCycle, PushButton,
    Insert, Remove, Jumper, Event, Dev, Quit, Serial,
  };
  static constexpr int kDefaultWaitSeconds = 30;

  // False with *error set when line is no command; line holds at least one word.
  static bool Parse(const std::string& line, ConsoleLineCommand* command, std::string* error);
  // "jp2" or "jp3" for the jumper's accepted spellings (JP2, jp2, JP3, jp3), else empty;
  // the console and the monitor's device command take the same.
  static std::string JumperKey(const std::string& word);

  Verb verb = Verb::Status;
  bool history = false;         // indicator --history
  std::string key, value;       // wait KEY=VALUE; jumper key and fitted|open
  int seconds = kDefaultWaitSeconds;
  std::string volume;           // insert, remove: "UsbDisk" or "SdDisk"
  std::string text;             // insert: the host folder; event: the name; dev: what follows "dev"
};

}  // namespace board
