/*
 * Carries a boot's settings from the supervisor to a board process as environment variables and
 * reads them back there. EncodeBoardEnvironment builds the strings; in the new process
 * DecodeBoardEnvironment parses them, after which UseSerialLines hands on the inherited port fds.
 * Both directions share the variable names and text forms kept in the anonymous namespace, so a
 * changed format needs its writer and its parser changed together. ChildEnvironment passes the
 * variables on to further programs. The trace flag is not part of decoding: TraceMessagesRequested
 * looks it up by itself.
 */
#include "platform/BoardEnvironment.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/SerialPort.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kRole = "RZ588_ROLE";
constexpr const char* kFolder = "RZ588_BOARD";
constexpr const char* kChannel = "RZ588_CHANNEL";
constexpr const char* kSpeed = "RZ588_SPEED";
constexpr const char* kAnchor = "RZ588_ANCHOR";  // "boardMs monoNs"
constexpr const char* kTickStart = "RZ588_TICK_START";
constexpr const char* kBoot = "RZ588_BOOT";
constexpr const char* kBootMono = "RZ588_BOOT_MONO";
constexpr const char* kResetCause = "RZ588_RESET_CAUSE";
constexpr const char* kFault = "RZ588_FAULT";
constexpr const char* kFaultLog = "RZ588_FAULT_LOG";
constexpr const char* kTraceMessages = "RZ588_TRACE_MESSAGES";
constexpr const char* kVerbose = "RZ588_VERBOSE";
constexpr const char* kSerial = "RZ588_SERIAL";

std::string Variable(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

std::string AnchorText(const Clock::Anchor& anchor) {
  return std::to_string(anchor.boardMs) + " " + std::to_string(anchor.monoNs);
}

// The whole text has to be one number that fits T: "12x", " 12", an empty text and an out-of-range
// value all fail. After a failure *value may already hold the leading digits, 12 for "12x", so
// callers must go by the result alone.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Only an unset variable fails here; one set to an empty text counts as present.
bool Require(const char* name, std::string* value, std::string* error) {
  const char* text = std::getenv(name);
  if (!text) {
    *error = std::string(name) + " missing";
    return false;
  }
  *value = text;
  return true;
}

template <typename T>
bool RequireNumber(const char* name, T* value, std::string* error) {
  std::string text;
  if (!Require(name, &text, error)) return false;
  if (ParseNumber(std::string_view(text), value)) return true;
  *error = std::string(name) + " is not a number: " + text;
  return false;
}

// entry is "name=..."
bool Names(const char* entry, const char* name) {
  size_t length = std::strlen(name);
  // Equal leading characters prove the entry is at least that long, so entry[length] stays inside
  // it. The '=' test keeps RZ588_FAULT from also matching RZ588_FAULT_LOG=1, where that character
  // is '_'.
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

std::string SerialText(const std::vector<SerialLineFd>& lines) {
  std::string text;
  // The name brings its own colon, so {"com1:", 5} and {"com2:", 6} join to com1:5,com2:6.
  for (const auto& line : lines) text += (text.empty() ? "" : ",") + line.name + std::to_string(line.fd);
  return text;
}

// "com1:5,com2:6": each name "comN:" (N 1..3) once, each fd a number.
bool ParseSerial(std::string_view text, std::vector<SerialLineFd>* lines) {
  lines->clear();
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // An empty rest would end the loop as a success, so a trailing comma, as in "com1:5,", has to
    // be caught here.
    if (comma != std::string_view::npos && text.empty()) return false;
    SerialLineFd line;
    // Six characters is the shortest entry, "com1:5"; testing the size first keeps the indexing
    // after it within the view.
    if (entry.size() < 6 || entry.substr(0, 3) != "com" || entry[3] < '1' || entry[3] > '3' || entry[4] != ':' ||
        !ParseNumber(entry.substr(5), &line.fd) || line.fd < 0)
      return false;
    line.name = std::string(entry.substr(0, 5));
    for (const auto& other : *lines)
      if (other.name == line.name) return false;
    lines->push_back(line);
  }
  return true;
}

}  // namespace

bool ParseSpeed(std::string_view text, double* speed) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  // Written as a negated range so that NaN, which from_chars accepts as text, fails too: its
  // comparisons are false.
  if (!(value >= kMinSpeed && value <= kMaxSpeed)) return false;
  *speed = value;
  return true;
}

std::string SpeedText(double speed) {
  char text[32];
  // to_chars adds no terminating zero, hence the string is built from the range up to end.
  auto [end, ec] = std::to_chars(text, text + sizeof text, speed);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

std::vector<std::string> EncodeBoardEnvironment(const BoardEnvironment& environment) {
  const BoardSettings& s = environment.settings;
  std::vector<std::string> out = {
      Variable(kRole, "application"),
      Variable(kFolder, s.folder.string()),
      Variable(kChannel, std::to_string(environment.channelFd)),
      Variable(kSpeed, SpeedText(s.speed)),
      Variable(kAnchor, AnchorText(s.anchor)),
      Variable(kTickStart, std::to_string(s.tickStart)),
      Variable(kBoot, std::to_string(s.boot)),
      Variable(kBootMono, std::to_string(s.bootMonoNs)),
      Variable(kResetCause, std::to_string(s.resetCause)),
  };
  // From here on the variables are optional: each is left out when it has nothing to say, and its
  // reader takes absence as none or off.
  if (!environment.serialLines.empty()) out.push_back(Variable(kSerial, SerialText(environment.serialLines)));
  if (!s.fault.empty()) out.push_back(Variable(kFault, s.fault));
  if (s.faultLog) out.push_back(Variable(kFaultLog, "1"));
  if (environment.verbose) out.push_back(Variable(kVerbose, "1"));
  if (environment.traceMessages) out.push_back(Variable(kTraceMessages, "1"));
  return out;
}

bool IsBoardApplication() {
  const char* role = std::getenv(kRole);
  return role && std::strcmp(role, "application") == 0;
}

bool TraceMessagesRequested() {
  const char* value = std::getenv(kTraceMessages);
  return value && std::strcmp(value, "1") == 0;
}

bool DecodeBoardEnvironment(BoardEnvironment* environment, std::string* error) {
  BoardSettings& s = environment->settings;
  std::string folder, speed, anchor;
  // The chain stops at the first failure, so error names one variable, and fields read before it
  // are already filled in.
  if (!Require(kFolder, &folder, error) || !RequireNumber(kChannel, &environment->channelFd, error) ||
      !Require(kSpeed, &speed, error) || !Require(kAnchor, &anchor, error) ||
      !RequireNumber(kTickStart, &s.tickStart, error) || !RequireNumber(kBoot, &s.boot, error) ||
      !RequireNumber(kBootMono, &s.bootMonoNs, error) || !RequireNumber(kResetCause, &s.resetCause, error))
    return false;
  s.folder = folder;
  if (!ParseSpeed(speed, &s.speed)) {
    *error = std::string(kSpeed) + " is not a speed: " + speed;
    return false;
  }
  size_t space = anchor.find(' ');
  std::string_view text(anchor);
  // For "5000 123" the split gives boardMs 5000 and monoNs 123. A second space would land in the
  // last part and fail its number check.
  if (space == std::string::npos || !ParseNumber(text.substr(0, space), &s.anchor.boardMs) ||
      !ParseNumber(text.substr(space + 1), &s.anchor.monoNs)) {
    *error = std::string(kAnchor) + " is not an anchor: " + anchor;
    return false;
  }
  const char* serial = std::getenv(kSerial);
  if (serial && !ParseSerial(serial, &environment->serialLines)) {
    *error = std::string(kSerial) + " is not a list of serial lines: " + serial;
    return false;
  }
  const char* fault = std::getenv(kFault);
  s.fault = fault ? fault : "";
  const char* faultLog = std::getenv(kFaultLog);
  s.faultLog = faultLog && std::strcmp(faultLog, "1") == 0;
  const char* verbose = std::getenv(kVerbose);
  environment->verbose = verbose && std::strcmp(verbose, "1") == 0;
  return true;
}

void UseSerialLines(const BoardEnvironment& environment) {
  for (const auto& line : environment.serialLines) SetSerialLine(line.name, line.fd);
}

std::vector<std::string> ChildEnvironment() {
  Board* board = CurrentBoard();
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    // The inherited anchor is dropped only when a board can supply a new one after the loop, which
    // also keeps the name from appearing twice; without a board it is passed on unchanged.
    if (Names(*entry, kFault) || (board && Names(*entry, kAnchor))) continue;
    out.emplace_back(*entry);
  }
  if (board) out.push_back(Variable(kAnchor, AnchorText(board->GetClock().CurrentAnchor())));
  return out;
}

}  // namespace platform
