#pragma once
// How the supervisor hands a boot to the processes of the board: environment variables for
// the folder, the control channel, the clock (speed, anchor, tick start and origin), the boot
// number, the reset cause and the fault plan. One place writes and reads them.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Board.h"

namespace platform {

// A serial port's line as the application inherits it: "com1:" and its master's fd.
struct SerialLineFd {
  std::string name;
  int fd = -1;
};

struct BoardEnvironment {
  BoardSettings settings;
  int channelFd = -1;
  std::vector<SerialLineFd> serialLines;  // RZ588_SERIAL=com1:FD,com2:FD,com3:FD; none when absent
  bool verbose = false;  // debug lines also on stderr
  bool traceMessages = false;  // the controller prints every message it takes
};

// The speeds a board can run at. Below kMinSpeed the longest finite wait (0xFFFFFFFE board
// ms) no longer fits the host's 64-bit nanosecond clock. Above kMaxSpeed the application's
// watchdog, re-armed at most 120 board seconds apart against a 120 s time-out, needs its
// re-arm within a tenth of a host second of slack and misses it: the board resets before it
// is up.
inline constexpr double kMinSpeed = 0.001;
inline constexpr double kMaxSpeed = 1000;
// A speed as given on the command line and passed to the board's processes: a decimal
// number from kMinSpeed to kMaxSpeed; false for anything else.
bool ParseSpeed(std::string_view text, double* speed);
// The speed as text that ParseSpeed reads back to the same double.
std::string SpeedText(double speed);

// "NAME=value" strings for a process the supervisor starts (without the host's own variables).
std::vector<std::string> EncodeBoardEnvironment(const BoardEnvironment& environment);
// True when this process was started as a board's application (RZ588_ROLE=application).
bool IsBoardApplication();
// True when the supervisor was asked to trace the controller's messages.
bool TraceMessagesRequested();
// Reads this process's environment; false with a reason when a variable is missing or bad.
bool DecodeBoardEnvironment(BoardEnvironment* environment, std::string* error);
// Makes the environment's serial lines the ones this process opens (platform/SerialPort.h).
void UseSerialLines(const BoardEnvironment& environment);
// The environment for a program the application starts: the host's variables, the board's
// with the clock's present anchor (the time may have been set since the boot) and without the
// fault plan, whose count belongs to the process the supervisor started.
std::vector<std::string> ChildEnvironment();

}  // namespace platform
