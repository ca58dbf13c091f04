#pragma once
// What the board's sensors see, kept in DIR/state/conditions and replaced whole on every
// change, so that a restarted application finds the same inputs: the MCU's input words and
// reader status words, the monitor's tamper, lock power and lock lines, the power lines and
// readings, and the Ethernet link states. One object per process, shared by the models.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Types.h"

namespace board {

struct ConditionValues {
  std::array<u32, 2> inputWords{};                          // McuInputWord per group
  std::array<u32, 4> readerStatus{0x2D, 0x2D, 0x2D, 0x2D};  // 0xFFFFFFFF: absent
  bool tamperOpen = false;
  bool lockPowerFault = false;
  std::array<u8, 4> lockLines{1, 1, 1, 1};  // 1 normal, 2 failure, or any byte
  // Power lines, true when failed (the warning when on): ac, dc, aux, reader, warning.
  std::array<bool, 5> powerFailed{};
  u32 readingA = 135;
  u32 readingB = 148;
  u32 readingATest = 135;
  std::array<bool, 2> linkUp{true, false};
  // The clock chip: its control register and raw overrides of registers 0..7 (-1 none).
  u8 rtcControl = 0;
  std::array<int, 8> rtcOverride{-1, -1, -1, -1, -1, -1, -1, -1};
};

constexpr u32 kReaderAbsent = 0xFFFFFFFF;

class BoardConditions {
 public:
  // The current board's conditions (defaults without a board), loaded once.
  static std::shared_ptr<BoardConditions> Shared();
  // Drops the shared object: the next Shared loads again (tests make a new board).
  static void Forget();

  explicit BoardConditions(std::filesystem::path file);
  ConditionValues Get() const;
  // Changes the values under the lock and replaces the file.
  void Change(const std::function<void(ConditionValues&)>& change);

 private:
  void Load();
  void Save() const;

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  ConditionValues values_;
};

}  // namespace board
