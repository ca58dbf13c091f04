/*
 * Wraps one platform event, folding its raw wait results into the class's own codes (anything but
 * 0 or a timeout becomes kFailed) and making a second Close fail with kErrorInvalidHandle.
 */
#include "core/EventHandle.h"

#include "platform/Errors.h"

CEventHandle::CEventHandle() : event_(platform::Event::Create(false, false)) {}

bool CEventHandle::Set() { return event_.Set(); }

bool CEventHandle::Reset() { return event_.Reset(); }

bool CEventHandle::Pulse() { return event_.Pulse(); }

u32 CEventHandle::Wait(u32 ms) {
  switch (event_.Wait(ms)) {
    case 0: return kSignalled;
    case platform::kWaitTimeout: return kTimedOut;
    default: return kFailed;
  }
}

bool CEventHandle::Close() {
  if (!event_.IsValid()) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  event_.Close();
  return true;
}
