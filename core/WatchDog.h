#pragma once
// The hardware watchdog's client, thread "Wdg", driving the stream device "WDM1:". The
// program's supervised threads register a bit and report it alive on every pass of their
// loops; the watchdog is re-armed only once every registered bit has reported since the
// last re-arm, so one stuck thread lets the board reset.
#include <atomic>

#include "core/ControllerParts.h"
#include "core/CountedCriticalSection.h"
#include "core/EventHandle.h"
#include "core/ThreadBase.h"
#include "platform/Driver.h"
#include "platform/Types.h"

// The bits of the supervised threads.
enum WatchdogBit : u32 {
  kWatchdogController = 0x1,
  kWatchdogAddressMonitor = 0x2,
  kWatchdogSlavePoll = 0x4,  // also the web maintenance thread
  kWatchdogIpLink = 0x8,     // also the web request thread
  kWatchdogTcpConnect = 0x10,
  kWatchdogModuleBus = 0x20,
  kWatchdogNandMirror = 0x40,
  kWatchdogPowerMonitor = 0x80,
  kWatchdogSlaveUdpSend = 0x100,
  kWatchdogSlaveUdpReceive = 0x200,
};

class CWatchDog : public CThreadBase, public IWatchDog {
 public:
  static constexpr const char16_t* kDeviceName = u"WDM1:";
  // Control codes of the device.
  static constexpr u32 kCodeSetTimeout = 1;  // in: u32 ms; re-arms
  static constexpr u32 kCodeStart = 2;
  static constexpr u32 kCodeStop = 3;
  static constexpr u32 kCodeStatus = 5;  // out: u32, the low byte the reset cause
  static constexpr u32 kMaxWaitMs = 120000;
  static constexpr u32 kRebootTimeoutMs = 1000;

  // timeoutMs (0: none) is set in the first pass, after the start, and reused at every
  // re-arm. resume false keeps the thread at its start gate: the owner runs the passes.
  CWatchDog(u32 timeoutMs, bool rebootOnDestroy, bool resume = true);
  // With reboot on destroy the thread's last pass leaves the watchdog started with a
  // 1,000 ms time-out that nobody re-arms: the board resets about a second later.
  ~CWatchDog() override;

  void Run() override;

  void Register(u32 bit) override;
  void Unregister(u32 bit) override;
  // A bit that is not registered is ignored.
  void ReportAlive(u32 bit) override;
  u32 SetTimeout(u32 ms) override;
  u32 Start(u32 ms) override;
  u32 Stop() override;
  u8 ReadStatus() override;

  // One pass of the thread: the queued requests, then the re-arm test.
  void RunPass();

  bool IsOpen() const { return device_ != platform::Driver::kInvalidHandle; }
  u32 RegisteredMask() const { return registered_.load(); }
  u32 AliveMask() const { return alive_.load(); }

 private:
  void QueueSetTimeout(u32 ms);
  void Send(u32 code, const void* in, u32 inSize);

  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
  CEventHandle wake_;
  const u32 timeoutMs_;
  std::atomic<u32> alive_{0};
  std::atomic<u32> registered_{0};
  std::atomic<bool> rebootNow_{false};
  // The requests of caller threads, taken by the pass; each value with its flag.
  CCountedCriticalSection requestLock_{LockRank::kWatchDogRequests, "watchdog requests"};
  bool setTimeoutPending_ = false;
  u32 setTimeoutValue_ = 0;
  bool startPending_ = false;
  bool stopPending_ = false;
  const bool rebootOnDestroy_;
};
