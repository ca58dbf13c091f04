// A board application for the supervisor's tests: at each boot it runs the lines of
// \NandDisk\stub.txt, one request of the board per line. Started with the command line
// "spawned" it is a child that records its pid in \NandDisk\spawned.pid, reports
// "started 77" and idles.
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Board.h"
#include "platform/ChannelBoard.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

// Reported by the child in place of a launch number, because its command line is the word
// "spawned" and holds none.
constexpr u32 kSpawnedLaunch = 77;
// The most WriteFile hands over in one call: 60000 bytes go out as 25000, 25000 and 10000.
constexpr u32 kReplaceChunk = 25000;

// False means the script could not be opened. An empty script gives true and leaves text as it
// was.
bool ReadScript(std::string* text) {
  platform::File file;
  if (!file.Open(u"\\NandDisk\\stub.txt", platform::FileAccess::Read, platform::FileOpen::OpenExisting)) return false;
  char buffer[4096];
  u32 got = 0;
  while (file.Read(buffer, sizeof buffer, &got) && got > 0) text->append(buffer, got);
  file.Close();
  return true;
}

// Gives true only when each chunk was written and the close succeeded too. With empty bytes the
// loop is skipped, so the file is just opened and closed.
bool WriteFile(const std::string& path, const std::string& bytes, platform::FileOpen how) {
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Write, how)) return false;
  for (size_t at = 0; at < bytes.size(); at += kReplaceChunk) {
    u32 size = u32(std::min<size_t>(kReplaceChunk, bytes.size() - at));
    if (!file.Write(bytes.data() + at, size)) {
      // A failed chunk ends the write at once and takes the Discard path, so Close is reached only
      // after all bytes were accepted.
      file.Discard();
      return false;
    }
  }
  return file.Close();
}

// The new contents of a replaced file: a pattern no old file of the tests has.
std::string ReplaceBytes(size_t count) {
  std::string bytes(count, '\0');
  // The contents depend on count alone, so a test can work out what to expect: 30 bytes are a to z
  // followed by abcd.
  for (size_t i = 0; i < count; ++i) bytes[i] = char('a' + i % 26);
  return bytes;
}

// Text that starts with no number, or a number too large, makes std::stoul throw a
// std::logic_error, which StubMain catches. Trailing characters are ignored: "12x" gives 12.
u32 Number(const std::string& text) { return u32(std::stoul(text)); }

// Being noreturn, it lets StubMain end on this call without a return value.
[[noreturn]] void Idle() {
  for (;;) platform::Sleep(1000);
}

// Opens the port at baud and sends back every byte it receives, for ever.
void SerialEcho(const std::string& name, u32 baud) {
  platform::SerialPort port;
  platform::LineSettings settings;
  settings.baudRate = baud;
  // The steps run from left to right and stop at the first that fails. This failure is the one way
  // out of the function; once the echo runs, no later line of the script is reached.
  if (!port.Open(platform::Utf8ToUtf16(name)) || !port.SetState(settings) || !port.SetMask(platform::kCommRxChar)) {
    platform::DebugPrintf("stub: serial-echo %s failed %u", name.c_str(), platform::GetLastError());
    return;
  }
  platform::DebugPrintf("stub: serial-echo %s at %u", name.c_str(), baud);
  for (;;) {
    u32 events = 0;
    if (!port.WaitEvent(&events)) continue;
    u8 buffer[256];
    u32 got = 0, written = 0;
    while (port.Read(buffer, sizeof buffer, &got) && got > 0) port.Write(buffer, got, &written);
  }
}

// One line of the script; false ends the script with *exitCode.
bool RunLine(const std::string& line, u32 launch, int* exitCode) {
  // Words are split at white space, the first being the verb.
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::vector<std::string> args;
  for (std::string word; in >> word;) args.push_back(word);
  // Joins the words again with single spaces, so "write f a   b" writes "a b", and "write f" alone
  // gives an empty file.
  auto rest = [&](size_t from) {
    std::string text;
    for (size_t i = from; i < args.size(); ++i) text += (i > from ? " " : "") + args[i];
    return text;
  };
  // Logged before the request runs, so that a line that does not come back, such as serial-echo,
  // still shows.
  platform::DebugPrintf("stub: %s", line.c_str());
  if (verb == "started") {
    platform::SignalStarted(launch);
  } else if (verb == "wdt" && args.size() == 2 && args[0] == "set") {
    platform::WatchdogSet(Number(args[1]));
  } else if (verb == "wdt" && args.size() == 1 && args[0] == "start") {
    platform::WatchdogStart();
  } else if (verb == "kick" && args.size() == 2) {
    // "kick 3 500" sleeps 500 and then restarts the watchdog, three times over. The sleep comes
    // first, so the first restart is already one interval late; a count of 0 does nothing.
    for (u32 i = Number(args[0]); i > 0; --i) {
      platform::Sleep(Number(args[1]));
      platform::WatchdogStart();
    }
  } else if (verb == "sleep" && args.size() == 1) {
    platform::Sleep(Number(args[0]));
  } else if (verb == "write" && args.size() >= 1) {
    if (!WriteFile(args[0], rest(1), platform::FileOpen::CreateAlways))
      platform::DebugPrintf("stub: write %s failed %u", args[0].c_str(), platform::GetLastError());
  } else if (verb == "replace" && args.size() == 2) {
    bool ok = WriteFile(args[0], ReplaceBytes(Number(args[1])), platform::FileOpen::Replace);
    platform::DebugPrintf("stub: replace %s %s %u", args[0].c_str(), ok ? "done" : "failed", platform::GetLastError());
  } else if (verb == "print-cause") {
    platform::DebugPrintf("stub: cause 0x%02X", platform::ResetCause());
  } else if (verb == "wait-event" && args.size() == 1) {
    platform::Event event = platform::Event::Create(false, false, platform::Utf8ToUtf16(args[0]));
    // Waits without a time limit: the lines after this one run only once the wait has ended.
    u32 result = event.Wait(platform::kInfinite);
    platform::DebugPrintf("stub: event %s %u", args[0].c_str(), result);
  } else if (verb == "volatile-key" && args.size() == 1) {
    platform::RegistryKey key;
    u32 result = platform::RegistryCreateKey(platform::Utf8ToUtf16(args[0]), &key, platform::Volatile::Yes);
    // The value is set only if the key was created, and result keeps whichever step failed for the
    // one message below.
    if (result == 0) result = key.SetDword(u"Boot", platform::CurrentBoard()->Boot());
    if (result != 0) platform::DebugPrintf("stub: volatile-key failed %u", result);
  } else if (verb == "spawn" && args.size() == 1) {
    platform::Process process;
    // The argument "spawned" is what sends a child running this same program into the first branch
    // of StubMain.
    if (!platform::StartProcess(platform::Utf8ToUtf16(args[0]), u"spawned", &process))
      platform::DebugPrintf("stub: spawn failed %u", platform::GetLastError());
  } else if (verb == "serial-echo" && args.size() == 2) {
    SerialEcho(args[0], Number(args[1]));
  } else if (verb == "reboot") {
    platform::Reboot();
  } else if (verb == "poweroff") {
    platform::PowerOff();
  } else if (verb == "exit" && args.size() == 1) {
    *exitCode = int(Number(args[0]));
    // Only exit gives false; a line that is not understood lets the script go on.
    return false;
  } else {
    // Argument counts are part of the conditions above, so a known verb with the wrong count, such
    // as a bare "sleep", ends here too.
    platform::DebugPrintf("stub: not understood");
  }
  return true;
}

int StubMain(const char16_t* commandLine) {
  std::string command = platform::Utf16ToUtf8(commandLine);
  if (command == "spawned") {
    // The pid is written before the start is signalled, so a test that has seen the start can look
    // for the file.
    WriteFile("\\NandDisk\\spawned.pid", std::to_string(::getpid()), platform::FileOpen::CreateAlways);
    platform::SignalStarted(kSpawnedLaunch);
    Idle();
  }
  // Stays 0 when the command line is empty or not a number; "started" then reports 0.
  u32 launch = 0;
  try {
    launch = Number(command);
  } catch (const std::logic_error&) {
  }
  std::string script;
  // A missing script is not fatal: script stays empty, the loop finds no lines and the program
  // idles without having signalled its start.
  if (!ReadScript(&script)) platform::DebugPrintf("stub: no script (%u)", platform::GetLastError());
  std::istringstream lines(script);
  int exitCode = 0;
  for (std::string line; std::getline(lines, line);) {
    // std::getline removes only the newline, so a script with CRLF line ends would otherwise leave
    // a carriage return on the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A comment needs its # in the first column; after a blank, # would be taken as a verb.
    if (line.empty() || line[0] == '#') continue;
    // The try is inside the loop, so a bad number costs its own line and the script continues.
    try {
      if (!RunLine(line, launch, &exitCode)) return exitCode;
    } catch (const std::logic_error&) {  // a number that is none
      platform::DebugPrintf("stub: not understood: %s", line.c_str());
    }
  }
  // The end of the script does not end the process; a script that wants that closes with an exit
  // line.
  Idle();
}

}  // namespace

int main(int argc, char** argv) { platform::RunBoardApplication(argc, argv, &StubMain); }
