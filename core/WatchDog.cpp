#include "core/WatchDog.h"

#include "core/HoldLock.h"
#include "core/StopWaking.h"
#include "platform/File.h"

CWatchDog::CWatchDog(u32 timeoutMs, bool rebootOnDestroy, bool resume)
    : CThreadBase(1, "Wdg"), timeoutMs_(timeoutMs), rebootOnDestroy_(rebootOnDestroy) {
  device_ = platform::Driver::Open(kDeviceName, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  if (timeoutMs_ != 0) QueueSetTimeout(timeoutMs_);
  // The first pass starts the watchdog, then sets the time-out.
  if (IsOpen()) {
    HoldLock hold(requestLock_);
    startPending_ = true;
  }
  if (resume) Resume();
}

CWatchDog::~CWatchDog() {
  if (rebootOnDestroy_) {
    rebootNow_ = true;
    wake_.Set();
  }
  // Opens the start gate too: a thread the owner never resumed still makes its last pass.
  StopWaking(*this, wake_);
  if (IsOpen()) platform::Driver::Close(device_);
  device_ = platform::Driver::kInvalidHandle;
  wake_.Close();
}

void CWatchDog::Run() {
  wake_.Set();
  for (;;) {
    if (StopRequested() && !rebootNow_) break;
    wake_.Wait(kMaxWaitMs);
    if (StopRequested() && !rebootNow_) break;
    RunPass();
    if (StopRequested()) break;
  }
}

void CWatchDog::Register(u32 bit) {
  registered_.fetch_or(bit);
  wake_.Set();
}

// Bits 0x4 and 0x8 are shared by two threads: either one's unregistration clears the bit.
void CWatchDog::Unregister(u32 bit) {
  registered_.fetch_and(~bit);
  alive_.fetch_and(~bit);
  wake_.Set();
}

// A report racing with an Unregister of its bit may leave the bit alive but unregistered
// until the next re-arm clears it; the re-arm looks at the registered bits only.
void CWatchDog::ReportAlive(u32 bit) {
  if ((registered_.load() & bit) == 0) return;
  alive_.fetch_or(bit);
  wake_.Set();
}

u32 CWatchDog::SetTimeout(u32 ms) {
  if (!IsOpen()) return 0;
  QueueSetTimeout(ms);
  wake_.Set();
  return 1;
}

u32 CWatchDog::Start(u32 ms) {
  if (!IsOpen()) return 0;
  {
    HoldLock hold(requestLock_);
    startPending_ = true;
    if (ms != 0) {
      setTimeoutPending_ = true;
      setTimeoutValue_ = ms;
    }
  }
  wake_.Set();
  return 1;
}

u32 CWatchDog::Stop() {
  if (!IsOpen()) return 0;
  {
    HoldLock hold(requestLock_);
    stopPending_ = true;
  }
  wake_.Set();
  return 1;
}

u8 CWatchDog::ReadStatus() {
  if (!IsOpen()) return 0;
  u32 status = 0;
  u32 returned = 0;
  if (!platform::Driver::IoControl(device_, kCodeStatus, nullptr, 0, &status, sizeof status, &returned)) return 0;
  if (returned < sizeof status) return 0;
  return u8(status & 0xFF);
}

void CWatchDog::RunPass() {
  if (rebootNow_) {
    HoldLock hold(requestLock_);
    setTimeoutPending_ = true;
    setTimeoutValue_ = kRebootTimeoutMs;
    startPending_ = true;
  }
  bool start, stop, setTimeout;
  u32 value;
  {
    HoldLock hold(requestLock_);
    start = startPending_;
    stop = stopPending_;
    setTimeout = setTimeoutPending_;
    value = setTimeoutValue_;
    startPending_ = stopPending_ = setTimeoutPending_ = false;
  }
  if (start) Send(kCodeStart, nullptr, 0);
  if (stop) Send(kCodeStop, nullptr, 0);
  if (setTimeout) {
    Send(kCodeSetTimeout, &value, sizeof value);
    return;
  }
  // Every registered bit alive re-arms and clears the mask. A bit left alive by a report
  // that raced with its own Unregister is cleared too, instead of blocking every re-arm.
  const u32 registered = registered_.load();
  u32 alive = alive_.load();
  bool rearm = false;
  while (registered != 0 && (alive & registered) == registered) {
    if (alive_.compare_exchange_weak(alive, 0)) {
      rearm = true;
      break;
    }
  }
  if (rearm) {
    // A time-out of 0 would expire at once: without one of its own the watchdog is re-armed
    // with the device's time-out by a start.
    if (timeoutMs_ != 0) {
      QueueSetTimeout(timeoutMs_);
    } else {
      HoldLock hold(requestLock_);
      startPending_ = true;
    }
    wake_.Set();
  }
}

void CWatchDog::QueueSetTimeout(u32 ms) {
  HoldLock hold(requestLock_);
  setTimeoutPending_ = true;
  setTimeoutValue_ = ms;
}

// Driver failures are not reported: the hardware resets the board if it matters.
void CWatchDog::Send(u32 code, const void* in, u32 inSize) {
  if (!IsOpen()) return;
  u32 returned = 0;
  platform::Driver::IoControl(device_, code, in, inSize, nullptr, 0, &returned);
}
