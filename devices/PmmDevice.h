#pragma once
// The program's client of the power module "PMM1:": a thread that debounces the AC and DC
// lines into status bits 0x100 and 0x200, follows the auxiliary and reader power lines
// (0x800, 0x1000), freezes and flushes the NAND mirror on battery or at the power-down
// warning, and once a second runs the battery test and level estimate it publishes in
// status bits 29..31. Its thresholds come from the board's signature block.
#include <atomic>

#include "core/ControllerParts.h"
#include "core/StatusWord.h"
#include "core/ThreadBase.h"
#include "platform/Driver.h"
#include "platform/Event.h"
#include "platform/Types.h"

class CPmmDevice : public CThreadBase, public IPowerMonitor {
 public:
  static constexpr u32 kWatchdogBit = 0x80;
  static constexpr u32 kTickMs = 100;
  static constexpr u8 kDebounceTicks = 15;

  CPmmDevice();
  ~CPmmDevice() override;

  void Run() override;

  u8 Open();
  void Close();
  bool IsOpen() const { return open_.load() != 0; }
  u8 ReaderPowerOff() override;
  u8 ReaderPowerOn() override;
  u8 ReadLine(u8 line);
  u8 SetValue(u32 value);
  u32 ReadValueA();
  u32 ReadValueB();
  u8 GetLevel(u32 reading) const;

  // The steps of the thread, in the order the thread runs them.
  void InitialRead();
  void OnLineEvent(u32 index);
  void Tick();  // one 100 ms tick: both debounces, and every 10th the battery step
  void AcDebounce();
  void DcDebounce();
  void BatteryStep();
  u8 Measurement();
  void LowReadingCheck();
  void TrackingStep();
  void UpdateLevel();

  // State, for the status supervision and tests.
  u8 BatteryState() const { return batteryState_; }
  u8 Row() const { return row_; }
  u8 Column() const { return column_; }
  u8 PublishedLevel() const { return level_; }
  u32 CurrentSetPoint() const { return setPoint_; }
  bool OnBattery() const { return onBattery_.load(); }
  u8 LowReadingFlag() const { return lowFlag_; }

 private:
  static constexpr u32 kEvents = 5;

  bool Request(u32 code, const void* in, u32 inSize, void* out, u32 outSize);
  u32 Status() const;
  // The bit if it changed, else 0.
  u32 SetBit(u32 bit, bool on);
  void Post(u32 bits);
  INandDiskMirror* Mirror() const;

  std::atomic<u8> open_{0};
  u32 setPoint_ = 0;
  std::atomic<bool> onBattery_{false};
  platform::Event events_[kEvents];
  u32 eventIds_[kEvents] = {};
  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
  u8 batteryState_ = 0;
  u8 row_ = 5;
  u8 column_ = 5;
  u8 level_ = 5;
  u8 acLast_ = 0, acCount_ = 0;
  u8 dcLast_ = 0, dcCount_ = 0;
  u8 lowFlag_ = 0, lowCount_ = 0;
  u32 ticks_ = 0;
  // The battery test's sums and counters.
  u32 sampleSum_ = 0;
  u32 sampleCount_ = 0;
  u32 waitCount_ = 0;
  u32 tracked_ = 0;
  u32 columnChangeCount_ = 0;
  // The signature block's words 31, 32, 34, 35, 36 and 40.
  bool hasSignature_ = false;
  u32 normalSetPoint_ = 0, testSetPoint_ = 0, lowThreshold_ = 0, level0Threshold_ = 0, level2Threshold_ = 0;
  u32 testSamplingMs_ = 0;
};
