#pragma once
// The board's serial lines com1 to com3: a pseudo-terminal each, made when the supervisor
// starts and held for its whole run, so a host program on DIR/dev/comN stays connected across
// reboots and watchdog resets. The application inherits the master ends; the far ends are
// the host's. A new supervisor makes new lines.
#include <string>
#include <vector>

#include "platform/BoardEnvironment.h"
#include "platform/Types.h"

namespace board {

struct SerialLine {
  std::string name;   // "com1"
  int master = -1;    // non-blocking, inherited by the board's processes
  std::string slave;  // "/dev/pts/N"
};

// A new pseudo-terminal: raw, 9,600 baud 8N1, local (no modem lines), its far end opened and
// closed once, so that its master shows a hang-up whenever nobody holds that end. false with
// the reason.
bool MakeSerialLine(const std::string& name, SerialLine* line, std::string* error);
void CloseSerialLine(SerialLine* line);

class SerialLines {
 public:
  static constexpr u32 kCount = 3;

  SerialLines() = default;
  ~SerialLines();
  SerialLines(const SerialLines&) = delete;
  SerialLines& operator=(const SerialLines&) = delete;

  // Makes com1..com3; false with the reason when one could not be made (the board then has
  // the ones before it).
  bool Open(std::string* error);
  const std::vector<SerialLine>& Lines() const { return lines_; }
  // At each boot: what the hosts sent that no application read is thrown away (what the
  // unit sent has reached the host's side already, as on a wire).
  void Flush();
  // For the application's environment: "com1:" and the master's fd.
  std::vector<platform::SerialLineFd> Inherited() const;
  // The console's "serial": "com1 link=/dev/pts/N speed=9600 format=8N1" per line, with the
  // rate and format the line has now.
  std::vector<std::string> ConsoleLines() const;

 private:
  std::vector<SerialLine> lines_;
};

}  // namespace board
