#pragma once
// The status supervision: turns each reported change of the status word (controller message
// 30) into a controller event, drives the relay of the condition that follows the bit and
// updates the status indicator; once a second it supervises the readers' power, the power
// supply, the clock chip and the network. Every subsystem logs its controller events here.
#include <atomic>
#include <span>

#include "core/ControllerParts.h"
#include "platform/Types.h"

class CControllerStatus : public IControllerStatus {
 public:
  static constexpr i16 kClockCheckSeconds = 60;
  static constexpr i16 kNetworkCheckSeconds = 10;
  static constexpr i16 kPowerSupplySeconds = 5;
  static constexpr i16 kReaderPowerControlSeconds = 2;
  static constexpr u16 kReaderPowerOffSeconds = 3;
  static constexpr u16 kReaderPowerOnSeconds = 2;
  static constexpr u32 kMcuIdentityBytes = 12;
  static constexpr u32 kMcuIdentityTries = 3;
  static constexpr u32 kReportToIntegration = 0x300;  // index of message 46: source 0 + 768

  // Controller thread, with the controller's work lock: logs the signature event and the
  // start reports, switches the readers' power on and files the one-second timer.
  CControllerStatus();
  ~CControllerStatus() override;

  void OnStatusChanged(const ControllerMessage& message) override;
  // bit 0..29 (29: the battery level field); set: whether the bit is now set.
  void OnStatusBit(u32 bit, bool set);
  // Any thread. The result of posting the event to the integration plug-ins.
  bool LogControllerEvent(u32 code) override;
  void OnTick(const TimerRecord& record) override;
  // Switches the readers' supply; delay (s) sets the reader-power countdown, flag marks a
  // switch-off that was commanded. True when the power monitor exists.
  bool SetReaderPower(u8 on, u16 delay, u8 flag) override;
  bool CheckRtcChip() override;
  void CheckRtc();
  bool CheckMcuIdentity();
  void UpdateStatusIndicator() override;
  u32 MaskWord() const override { return mask_.load(); }

  // Each register read as two BCD digits within its range.
  static bool RegistersValid(std::span<const u8, IRtcChip::kRegisters> registers);

  // State, for tests.
  u8 ReaderPowerOn() const { return readerPowerOn_; }
  u8 ReaderPowerGood() const { return readerPowerGood_; }
  u8 ReaderPowerLatched() const { return readerPowerLatched_; }
  i16 ReaderPowerCountdown() const { return readerPowerCountdown_; }
  i16 PowerSupplyCountdown() const { return powerSupplyCountdown_; }
  i16 ClockCheckCountdown() const { return clockCheckCountdown_; }

 private:
  void ReportStart();
  void OnEventBufferLevel();
  // False when the bit changed outside its report schedule: masked, nothing else happens.
  bool FollowScheduled(u32 bit, bool set, u32 scheduleOffset, u32 condition);
  void OnBatteryLevel();
  bool OnReaderPowerBit(bool set);
  void OnReaderPowerCountdown();
  void OnReaderPowerControlCountdown();
  void OnPowerSupplyCountdown();

  std::atomic<u32> mask_{0};
  u8 readerPowerOn_ = 0;
  u8 previousReaderPower_ = 0;
  u8 readerPowerGood_ = 0;
  u8 readerPowerFlag_ = 0;
  u8 readerPowerLatched_ = 0;
  i16 readerPowerCountdown_ = 0;
  i16 readerPowerControlCountdown_ = 0;
  i16 powerSupplyCountdown_ = 0;
  i16 clockCheckCountdown_ = 0;
  i16 networkCheckCountdown_ = 0;
};
