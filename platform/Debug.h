#pragma once
// The kernel debug output. One line per call in the board's log/debug.log (and on stderr
// with --verbose): board time to the ms, boot, pid, thread name, a tab, then the text
// without its trailing CR and LF, other control characters escaped. Without an open log
// the line goes to stderr.
#include <filesystem>
#include <string_view>

#include "platform/Types.h"

namespace platform {

void DebugPrint(std::u16string_view text);
void DebugPrint(std::string_view utf8);
// snprintf-style formatting (UTF-8).
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens DIR/log/debug.log for this process; boot is shown in every line.
void OpenDebugLog(const std::filesystem::path& boardFolder, u32 boot, bool echoToStderr);
void CloseDebugLog();
// The boot number shown from now on (the supervisor moves to each new boot).
void SetDebugBoot(u32 boot);

// Test hook: every line's text (after the tab) is also handed to sink; null removes it.
using DebugSink = void (*)(void* context, std::string_view text);
void SetDebugSink(DebugSink sink, void* context);

}  // namespace platform
