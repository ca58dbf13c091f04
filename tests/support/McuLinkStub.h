#pragma once
// A microcontroller link that is there but answers nothing: every command fails, nothing is
// present. Fakes derive from it and override only what their test watches.
#include "core/parts/DeviceParts.h"

class McuLinkStub : public IMcuLink {
 public:
  void DecodeInputWord(const ControllerMessage&) override {}
  void SetPresent(u8) override {}
  u8 IsPresent() const override { return 0; }
  bool WaitReady() override { return true; }
  void SetFailed(u8) override {}
  bool HasFailed() const override { return false; }
  void SetResetNotified(u8) override {}
  bool ResetMcu() override { return true; }
  bool WriteReaderConfig() override { return true; }
  u8 ReadInputs(u8) override { return 0; }
  u8 GetUpdateResult() const override { return 0; }
  u8 ReadInfo(u8*, u8) override { return 0; }
  u8 ReadStatus(u8*) override { return 0; }
  u8 SetReaderPower(bool) override { return 0; }
  bool AccessRegister(u8, bool, u8*) override { return false; }
};
