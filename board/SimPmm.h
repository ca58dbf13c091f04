#pragma once
// "PMM1:": the power module. Lines 3 AC, 4 DC, 5 auxiliary, 6 reader power and 11 the
// power-down warning (active = failed, or the warning on) signal their events on a change;
// reader power, the set-point and two readings are served and the changes logged.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "board/BoardConditions.h"
#include "board/RecentLog.h"
#include "board/SimDevice.h"

namespace board {

class SimPmm : public SimDevice {
 public:
  static constexpr const char16_t* kName = u"PMM1:";
  // The lines, in the order of ConditionValues::powerFailed.
  static constexpr u8 kLineAc = 3;
  static constexpr u8 kLineDc = 4;
  static constexpr u8 kLineAux = 5;
  static constexpr u8 kLineReader = 6;
  static constexpr u8 kLineWarning = 11;
  static constexpr u8 kLines[5] = {kLineAc, kLineDc, kLineAux, kLineReader, kLineWarning};

  // Index of a line in ConditionValues::powerFailed.
  static int LineIndex(u8 line);

  // testSetPoint: the set-point (signature word 32) at which reading A_test is served.
  SimPmm(std::shared_ptr<BoardConditions> conditions, u32 testSetPoint);

  void SetLineFailed(u8 line, bool failed);
  void SetReadings(u32 a, u32 b, u32 aTest);
  void SetReaderControlBroken(bool broken);
  bool LineActive(u8 line) const;
  bool ReaderPower() const;
  u32 SetPoint() const;
  // The last reader-power and set-point requests, oldest first.
  std::vector<std::string> Log() const;

 protected:
  u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override;

 private:
  bool LineActiveLocked(u8 line, const ConditionValues& values) const;
  void SignalChanges(const std::array<bool, 5>& before);
  std::array<bool, 5> ActiveLines() const;

  std::shared_ptr<BoardConditions> conditions_;
  u32 testSetPoint_;
  std::array<u32, 5> events_{};
  bool readerPower_ = true;
  bool readerControlBroken_ = false;
  u32 setPoint_ = 0;
  RecentLog<std::string> log_;
};

}  // namespace board
