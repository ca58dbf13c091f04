#pragma once
// The status indicator's client, thread "Vit", driving the stream device "VLM<index>:".
// Callers only store a pattern or a value and wake the thread, so that they never wait for
// the device; what was set twice before the thread ran is sent once, with the last contents.
#include <array>

#include "core/ControllerParts.h"
#include "core/CountedCriticalSection.h"
#include "core/EventHandle.h"
#include "core/ThreadBase.h"
#include "platform/Driver.h"
#include "platform/Types.h"

class CIndicatorDevice : public CThreadBase, public IIndicatorDevice {
 public:
  static constexpr u32 kCodePattern = 1;  // in: the pattern words
  static constexpr u32 kCodeValue = 2;    // in: u32
  static constexpr u32 kMaxWords = 32;
  static constexpr u32 kOn = 0x80000000;  // in a pattern word: on; the low bits are ms

  // Opens "VLM<index>:"; when that fails the thread is never resumed. resume false keeps
  // the thread at its start gate: the owner runs the passes.
  explicit CIndicatorDevice(u32 index, bool resume = true);
  ~CIndicatorDevice() override;

  void Run() override;

  bool IsOpen() const override { return device_ != platform::Driver::kInvalidHandle; }
  u32 SetPattern(std::span<const u32> words) override;
  u32 SetValue(u32 value) override;

  // One pass of the thread: sends what is pending.
  void RunPass();

 private:
  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
  CEventHandle wake_;
  CCountedCriticalSection pendingLock_{LockRank::kIndicatorPending, "indicator requests"};
  bool patternPending_ = false;  // under pendingLock_, with the pattern and its length
  std::array<u32, kMaxWords> pattern_{};
  u32 patternBytes_ = 0;
  bool valuePending_ = false;  // under pendingLock_, with the value
  u32 value_ = 0;
  const u32 index_;
};
