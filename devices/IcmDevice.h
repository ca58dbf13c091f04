#pragma once
// The program's client of the on-board monitor "ICM1:": a thread that turns the lock-failure
// lines, the tamper switch and lock power into door flags, status bits 0x4 and 0x8 and
// controller messages 25 and 30, and the requests for lock outputs, relays and jumpers.
#include <atomic>

#include "core/ControllerParts.h"
#include "core/StatusWord.h"
#include "core/ThreadBase.h"
#include "platform/Driver.h"
#include "platform/Event.h"
#include "platform/Types.h"

class CIcmDevice : public CThreadBase, public IOnboardMonitor {
 public:

  CIcmDevice();
  ~CIcmDevice() override;

  void Run() override;

  u8 Open();
  void Close();
  bool IsOpen() const { return open_.load() != 0; }
  // Outputs 5..8 in modes 1 and 3 go to 1..4 while the controller record's alternate-output
  // flag (byte 504) is set.
  u8 SetOutput(u8 output, u8 mode);
  u8 SetRelay(u8 relay, u8 value);
  u8 ReadInput(u8 line);
  u8 ReadTamper();
  u8 ReadLockPower();
  u8 ReadJumpers();
  // The start-up read: only sets bits.
  void ReadAll() override;

 private:
  static constexpr u32 kEvents = 6;  // lines 1..4, tamper, lock power

  bool Request(u32 code, const void* in, u32 inSize, void* out, u32 outSize);
  void OnLockLine(u8 line);
  void OnStatusLine(u32 bit, bool on);

  std::atomic<u8> open_{0};
  platform::Event events_[kEvents];
  u32 eventIds_[kEvents] = {};
  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
};
