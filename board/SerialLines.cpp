/*
 * Makes pseudo-terminals for the board's serial lines and holds their master ends until
 * SerialLines is destroyed. Open fills lines_ in order; Flush, Inherited and ConsoleLines work on
 * whatever it holds, so after a partial Open they cover fewer than three lines.
 */
#include "board/SerialLines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/SerialPort.h"

namespace board {

bool MakeSerialLine(const std::string& name, SerialLine* line, std::string* error) {
  // Not close-on-exec: the application inherits it.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  char slave[PATH_MAX] = {};
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slave, sizeof slave) != 0) {
    *error = name + ": no pseudo-terminal: " + std::strerror(errno);
    // The close comes after the message is built, since it can change errno.
    if (master >= 0) ::close(master);
    return false;
  }
  platform::LineSettings settings;
  settings.baudRate = 9600;
  if (!platform::WriteLineTermios(master, settings)) {
    *error = name + ": the line settings were refused: " + std::strerror(errno);
    ::close(master);
    return false;
  }
  // A master whose far end was never opened shows no hang-up; once opened and closed it does.
  int far = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (far >= 0) ::close(far);
  *line = SerialLine{name, master, slave};
  return true;
}

void CloseSerialLine(SerialLine* line) {
  // SerialLine has no destructor, so its master must be closed here; the -1 set afterwards makes a
  // second call on the same object do nothing.
  if (line->master >= 0) ::close(line->master);
  line->master = -1;
}

SerialLines::~SerialLines() {
  for (auto& line : lines_) CloseSerialLine(&line);
}

bool SerialLines::Open(std::string* error) {
  // Starts after the lines already made: if only com1 exists, a repeated call goes on with com2.
  for (u32 i = lines_.size(); i < kCount; ++i) {
    SerialLine line;
    if (!MakeSerialLine("com" + std::to_string(i + 1), &line, error)) return false;
    lines_.push_back(line);
  }
  return true;
}

void SerialLines::Flush() {
  for (const auto& line : lines_) ::ioctl(line.master, TCFLSH, TCIOFLUSH);
}

std::vector<platform::SerialLineFd> SerialLines::Inherited() const {
  std::vector<platform::SerialLineFd> out;
  // Only the descriptor's number is handed out; lines_ still closes it.
  for (const auto& line : lines_) out.push_back({line.name + ":", line.master});
  return out;
}

std::vector<std::string> SerialLines::ConsoleLines() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    platform::LineSettings settings;
    std::string speed = "-", format = "-";
    // A line whose settings cannot be read is still listed, with "-" for speed and format.
    if (platform::ReadLineTermios(line.master, &settings)) {
      speed = std::to_string(settings.baudRate);
      format = platform::LineFormat(settings);
    }
    out.push_back(line.name + " link=" + line.slave + " speed=" + speed + " format=" + format);
  }
  return out;
}

}  // namespace board
