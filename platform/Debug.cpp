/*
 * Every print function ends in WriteLine, which escapes the text, stamps it and offers the
 * finished line to the log descriptor, stderr and the sink. The descriptor, echo flag and boot
 * number are atomics, so printing reads them without a lock. The sink and its context form a pair
 * and change together under SinkLock.
 */
#include "platform/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/CriticalSection.h"
#include "platform/HoldLock.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Text.h"

namespace platform {

namespace {

std::atomic<int> g_logFd{-1};
std::atomic<bool> g_echo{false};
std::atomic<u32> g_boot{0};
DebugSink g_sink = nullptr;
void* g_sinkContext = nullptr;

// Made at first use, since static objects print while they are made, and never freed,
// since threads print until the process ends.
CriticalSection& SinkLock() {
  static CriticalSection* lock = new CriticalSection(kDebugOutputRank, "debug output");
  return *lock;
}

// The text without its trailing CR and LF, other control characters spelled out, so one
// call is always one line.
std::string EscapeText(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up are not taken for control characters and UTF-8 sequences pass
  // through whole.
  for (unsigned char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Backslash, x, two digits and the terminator fill the five bytes: 0x1B becomes \x1B.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

void WriteLine(std::string_view raw) {
  std::string text = EscapeText(raw);
  SystemTime t = LocalTime();
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u %u %d %s\t", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.milliseconds, g_boot.load(),
                int(::getpid()), CurrentThreadName().c_str());
  std::string line = prefix + text + "\n";
  int fd = g_logFd.load();
  // One write per line with O_APPEND: lines of several threads and processes never mix.
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
  }
  if (fd < 0 || g_echo.load()) {
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
  }
  // Held during the call, so SetDebugSink waits for a sink running on another thread; once it
  // returns there, the old context is no longer in use.
  HoldLock hold(SinkLock());
  if (g_sink) g_sink(g_sinkContext, text);
}

}  // namespace

void DebugPrint(std::string_view utf8) { WriteLine(utf8); }

void DebugPrint(std::u16string_view text) { WriteLine(Utf16ToUtf8(text)); }

void DebugPrintf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int len = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (len < 0) return;
  // len leaves out the terminator: 1023 bytes still fit, 1024 take the second pass below.
  if (size_t(len) < sizeof buffer) {
    WriteLine(std::string_view(buffer, size_t(len)));
    return;
  }
  std::string big(size_t(len) + 1, '\0');
  // The first vsnprintf used up args, so the list has to be started again.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(size_t(len));
  WriteLine(big);
}

void OpenDebugLog(const std::filesystem::path& boardFolder, u32 boot, bool echoToStderr) {
  std::filesystem::path file = boardFolder / "log" / "debug.log";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A failed open stores -1, which turns output to stderr; the descriptor of an earlier call is
  // closed in either case.
  int old = g_logFd.exchange(fd);
  if (old >= 0) ::close(old);
  g_boot = boot;
  g_echo = echoToStderr;
}

void CloseDebugLog() {
  int old = g_logFd.exchange(-1);
  if (old >= 0) ::close(old);
}

void SetDebugBoot(u32 boot) { g_boot = boot; }

void SetDebugSink(DebugSink sink, void* context) {
  HoldLock hold(SinkLock());
  g_sink = sink;
  g_sinkContext = context;
}

}  // namespace platform
