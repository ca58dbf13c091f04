#pragma once
// An in-process board for unit tests: a board folder in a temporary directory, made the
// process's current board. It records what the application tells the board (started,
// watchdog, reboot, power off: the last two then throw platform::BoardHalted), captures
// debug lines and arms faults, whose crash and torn kinds fail instead of killing.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Board.h"

// Polls condition every millisecond until it holds or timeoutMs host ms have passed; its
// last result.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct TestBoardOptions {
  double speed = 1.0;
  u32 tickStart = 0;
  u32 resetCause = 0;
  std::string fault;  // RZ588_FAULT form
};

class TestBoard : public platform::Board {
 public:
  explicit TestBoard(TestBoardOptions options = {});
  ~TestBoard() override;

  void Send(const std::string& message) override;
  [[noreturn]] void Halt(const std::string& request) override;

  // What the application sent the supervisor, in order.
  std::vector<std::string> Messages() const;
  // The text of every debug line printed while this board was current.
  std::vector<std::string> DebugLines() const;
  bool HasDebugLine(const std::string& text) const;
  void ClearRecords();

  // The folder part of a boot, as the supervisor does it before it starts the application:
  // RAM disk emptied, temporaries removed, volatile registry keys dropped, jumpers written,
  // reset cause recorded. false when a part of it failed.
  bool SimulateBoot();

  // Re-arms fault injection (in-process kinds); empty disarms.
  bool ArmFaults(const std::string& spec);

  // DIR/relative on the host.
  std::filesystem::path Host(const std::filesystem::path& relative) const { return Folder() / relative; }
  // Writes a host file of the board folder directly (the fixture's own setup).
  void WriteHostFile(const std::filesystem::path& relative, const std::string& bytes) const;
  std::string ReadHostFile(const std::filesystem::path& relative) const;

  // A new pseudo-terminal behind the serial port name ("com1:".."com3:"), replacing one made
  // before for it: returns its far end, a file descriptor the test reads and writes raw bytes
  // on, whose rate TCGETS2 reads; -1 for another name. The board closes it.
  int AddSerialLine(const std::string& name);
  // Up to count bytes from a far end, waiting at most timeoutMs host ms for them all.
  static std::string ReadFarEnd(int far, size_t count, int timeoutMs = 5000);
  // The rate the line's far end reads (TCGETS2), 0 when it cannot.
  static u32 FarEndRate(int far);

 private:
  static void OnDebugLine(void* context, std::string_view text);

  struct SerialLineEnds {
    std::string name;
    int master = -1;
    int far = -1;
  };
  void CloseSerialLine(SerialLineEnds& line);

  std::vector<SerialLineEnds> serialLines_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<std::string> debugLines_;
};
