/*
 * Keeps one last-error value per thread, starting at kErrorNone in each.
 */
#include "platform/Errors.h"

namespace platform {

namespace {
thread_local u32 t_lastError = kErrorNone;
}

u32 GetLastError() { return t_lastError; }
void SetLastError(u32 error) { t_lastError = error; }

}  // namespace platform
