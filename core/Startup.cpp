#include "core/Startup.h"

#include <string>

#include "platform/Board.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace {

constexpr u32 kIdleStepMs = 1000;

u32 LaunchNumber(const char16_t* commandLine) {
  std::string text = platform::Utf16ToUtf8(commandLine ? commandLine : u"");
  u32 number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + u32(c - '0');
  }
  return number;
}

}  // namespace

int WinMain(void* /*instance*/, void* /*previousInstance*/, const char16_t* commandLine, int /*show*/) {
  u32 launch = LaunchNumber(commandLine);
  platform::DebugPrintf("WinMain: launch %u", launch);
  platform::SignalStarted(launch);
  for (;;) platform::Sleep(kIdleStepMs);
}
