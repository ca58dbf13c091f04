#pragma once
// The board's I/O microcontroller as the SPI bus sees it: status reads, reply reads and
// commands, decoded by the MCU's own rules, with reader queues, input words, output channels,
// registers, a boot loader and its flash. Registers, flash and mode persist in DIR/state/mcu/.
// The backend half (frames, knobs, readings) serves the board console and tests.
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/BoardConditions.h"
#include "board/RecentLog.h"
#include "platform/Types.h"

namespace board {

class SimMcu {
 public:
  enum class Mode { Application, Bootloader, Resetting, Dead };
  enum class ChannelState { Off, On, Pattern };
  struct Channel {
    ChannelState state = ChannelState::Off;
    std::array<u8, 5> values{};
    bool first = false, second = false;  // the flags of command 8
  };
  struct LoggedCommand {
    u8 code;
    std::vector<u8> request;
  };
  // Per command code, for the next count exchanges.
  struct Knob {
    u32 silent = 0;
    u32 late = 0;
    u32 lateMs = 0;
    u32 wrong = 0;
    u32 zeros = 0;
    u32 zeroReads = 0;
    // Answered overdueMs late, and a request that comes meanwhile is lost rather than
    // cutting it short: the late answer still comes after that request.
    u32 overdue = 0;
    u32 overdueMs = 0;
  };

  static constexpr u32 kQueueFrames = 16;
  static constexpr u32 kFrameBytes = 32;
  static constexpr u32 kChannels = 16;
  static constexpr u8 kWrongCode = 0x7F;
  static constexpr u32 kIrqRepeatMs = 5;  // while events wait, unless changed

  // folder: DIR/state/mcu (empty keeps everything in memory). fitted false: a dead MCU.
  SimMcu(std::filesystem::path folder, bool fitted, std::shared_ptr<BoardConditions> conditions);
  ~SimMcu();
  SimMcu(const SimMcu&) = delete;
  SimMcu& operator=(const SimMcu&) = delete;

  // The bus side. interrupt: the event id signalled on the interrupt line (0 none).
  void SetInterruptEvent(u32 eventId);
  // One full-duplex transfer; false for the transfer-failure knob.
  bool Transfer(const u8* send, u8* receive, u32 length);
  void Restart(bool atBoot = false);

  // The backend.
  // Queues a frame at port 0..3: "" or "dead", "unpowered", "full", "absent".
  std::string QueueFrame(u8 port, const std::vector<u8>& frame);
  void SetInputWord(u8 group, u32 word);
  u32 InputWord(u8 group) const;
  void SetReaderStatus(u8 port, u32 word);  // kReaderAbsent: absent
  void SetDead(bool dead);
  void SetKnob(u8 code, const Knob& knob);
  void RefuseBlock(u16 offset, u32 times);
  void SetRunRefused(bool refused);
  void SetTransferFailure(bool failing);
  void SetIrqRepeatMs(u32 ms);
  void SetReplyDelayMs(u32 ms);
  void SetFlash(const std::vector<u8>& image);  // and persists it
  void SetStoredMode(Mode mode);                // the persisted mode, used at the next restart

  Mode CurrentMode() const;
  // The last commands received, oldest first.
  std::vector<LoggedCommand> CommandLog() const;
  void ClearLog();
  std::array<u8, 20> ReaderBlock() const;
  std::array<Channel, kChannels> Channels() const;
  // The last changes of the output channels and their flags, and the restarts, oldest first.
  std::vector<std::string> ChannelHistory() const;
  std::array<std::array<u8, 6>, 16> InputSettings() const;
  std::array<u8, 16> Registers() const;
  std::vector<u8> Flash() const;
  size_t QueuedFrames(u8 port) const;
  u8 EventBits() const;
  u32 Restarts() const;
  // The failure knobs as armed (counts left).
  std::map<u8, Knob> Knobs() const;
  std::map<u16, u32> RefusedBlocks() const;
  bool RunRefused() const;
  bool TransferFailure() const;
  u32 IrqRepeatMs() const;
  u32 ReplyDelayMs() const;

 private:
  struct Pending {
    u8 code = 0;
    std::vector<u8> request;
  };
  enum class Slot { None, Busy, Ready, Reported };
  using Clock = std::chrono::steady_clock;

  u8 StatusReadLocked();
  void ReplyReadLocked(u8* receive, u32 length);
  void CommandLocked(const u8* send, u32 length);
  bool Allowed(u8 code, u32 requestLength) const;
  std::vector<u8> ApplyLocked(const Pending& command, bool* answer, bool* wrong);
  void BecomeReadyLocked(const Pending& command);
  void FinishRestartLocked();
  u8 EventBitsLocked() const;
  bool EventsHoldLocked() const;
  void CheckInterruptLocked();
  void InterruptLocked();
  void Worker();
  void SaveRegistersLocked() const;
  void SaveModeLocked() const;
  void SaveFlashLocked(u32 offset, u32 length) const;
  void LoadLocked();
  std::string ChannelText(u8 channel) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::filesystem::path folder_;
  std::shared_ptr<BoardConditions> conditions_;
  bool fitted_;
  bool dead_ = false;
  Mode mode_ = Mode::Application;
  Mode storedMode_ = Mode::Application;
  Slot slot_ = Slot::None;
  u8 slotCode_ = 0;
  std::vector<u8> reply_;
  Pending busy_;
  bool busyOverdue_ = false;  // the busy command ignores requests
  Clock::time_point busyUntil_{};
  Clock::time_point resetUntil_{};
  bool restartAtBoot_ = false;
  bool armed_ = false;
  u8 bits_ = 0;  // 4, 5, 6; 0..3 come from the queues
  u32 zeroReads_ = 0;
  bool eventsHeld_ = false;
  Clock::time_point nextRepeat_{};
  std::array<std::deque<std::array<u8, kFrameBytes>>, 4> queues_;
  std::array<u8, 20> readerBlock_{};
  std::array<Channel, kChannels> channels_{};
  RecentLog<std::string> history_;
  std::array<std::array<u8, 6>, 16> inputSettings_{};
  std::array<u8, 16> registers_{};
  std::vector<u8> flash_;
  RecentLog<LoggedCommand> log_;
  std::map<u8, Knob> knobs_;
  std::map<u16, u32> refusedBlocks_;
  bool runRefused_ = false;
  bool transferFailure_ = false;
  u32 irqRepeatMs_ = kIrqRepeatMs;
  u32 replyDelayMs_ = 0;
  u32 resetTimeMs_ = 1;
  u32 irqEvent_ = 0;
  u32 restarts_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace board
