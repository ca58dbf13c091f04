/*
 * Passes patterns and values from callers to the indicator's driver on a thread of its own.
 * SetPattern and SetValue store the request under pendingLock_, mark it pending and set wake_; Run
 * waits for that event and lets RunPass send what is pending. A newer request overwrites one not
 * yet sent, so only the latest contents reach the device.
 */
#include "core/IndicatorDevice.h"

#include <algorithm>
#include <string>

#include "core/HoldLock.h"
#include "core/StopWaking.h"
#include "platform/Time.h"
#include "platform/File.h"

CIndicatorDevice::CIndicatorDevice(u32 index, bool resume) : CThreadBase(1, "Vit"), index_(index) {
  std::u16string name = u"VLM";
  for (char c : std::to_string(index_)) name += char16_t(c);
  name += u":";
  device_ = platform::Driver::Open(name, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  if (IsOpen() && resume) Resume();
}

CIndicatorDevice::~CIndicatorDevice() {
  // Comes before the closing below, because the thread waits on wake_ and calls the device.
  StopWaking(*this, wake_);
  if (IsOpen()) platform::Driver::Close(device_);
  device_ = platform::Driver::kInvalidHandle;
  wake_.Close();
}

void CIndicatorDevice::Run() {
  while (!StopRequested()) {
    wake_.Wait(platform::kInfinite);
    // Checked again because the wait may have been ended by the stop request, which must not start
    // another pass.
    if (StopRequested()) break;
    RunPass();
  }
}

u32 CIndicatorDevice::SetPattern(std::span<const u32> words) {
  if (!IsOpen() || words.empty() || words.size() > kMaxWords) return 0;
  {
    HoldLock hold(pendingLock_);
    std::copy(words.begin(), words.end(), pattern_.begin());
    patternBytes_ = u32(words.size() * sizeof(u32));
    patternPending_ = true;
  }
  wake_.Set();
  return 1;
}

u32 CIndicatorDevice::SetValue(u32 value) {
  if (!IsOpen()) return 1;
  {
    HoldLock hold(pendingLock_);
    value_ = value;
    valuePending_ = true;
  }
  wake_.Set();
  return 1;
}

// The device is called outside the lock, from copies, so a caller never waits for it.
void CIndicatorDevice::RunPass() {
  std::array<u32, kMaxWords> pattern;
  u32 patternBytes = 0;
  bool sendPattern, sendValue;
  u32 value;
  {
    HoldLock hold(pendingLock_);
    sendPattern = patternPending_;
    pattern = pattern_;
    patternBytes = patternBytes_;
    sendValue = valuePending_;
    value = value_;
    // Cleared in the same hold as the copies: a request stored while the device is being called
    // stays pending for the next pass.
    patternPending_ = valuePending_ = false;
  }
  u32 returned = 0;
  if (sendPattern) platform::Driver::IoControl(device_, kCodePattern, pattern.data(), patternBytes, nullptr, 0, &returned);
  if (sendValue) platform::Driver::IoControl(device_, kCodeValue, &value, sizeof value, nullptr, 0, &returned);
}
