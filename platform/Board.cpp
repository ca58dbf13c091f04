/*
 * Keeps the process's current board and turns the application's requests into short text messages
 * to it. Board builds its clock and fault plan from the settings, and SetCurrentBoard puts board
 * and clock in place together. Reboot, PowerOff and PowerLoss go through SendAndHalt and do not
 * return, while the started and watchdog messages let the program run on.
 */
#include "platform/Board.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Time.h"

namespace platform {

namespace {

std::atomic<Board*> g_board{nullptr};

// Without a folder the clock gets an empty path instead of one relative to the working directory.
std::filesystem::path StateFile(const BoardSettings& settings) {
  if (settings.folder.empty()) return {};
  return settings.folder / "state" / "clock";
}

// Without a board there is nobody to stop the program but the program itself.
[[noreturn]] void HaltWithoutBoard(const char* request) {
  DebugPrintf("[board] %s without a board", request);
  ::_exit(0);
}

// A request after which nothing of the program runs on.
[[noreturn]] void SendAndHalt(const char* request) {
  Board* board = CurrentBoard();
  if (!board) HaltWithoutBoard(request);
  board->Send(request);
  board->Halt(request);
  std::abort();  // an override of Halt that returns breaks its contract
}

}  // namespace

// settings_ is declared before clock_, so it is filled when the clock reads it; the parameter has
// been moved from by then.
Board::Board(BoardSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.speed, settings_.tickStart, settings_.bootMonoNs, settings_.anchor,
             StateFile(settings_)) {
  std::filesystem::path log;
  if (settings_.faultLog && !settings_.folder.empty()) log = settings_.folder / "log" / "fileops.log";
  if (!faults_.Arm(settings_.fault, settings_.inProcess, log))
    DebugPrintf("[board] fault plan '%s' not understood", settings_.fault.c_str());
}

Board::~Board() {
  // A board that has since been replaced leaves its successor in place.
  if (g_board.load() == this) SetCurrentBoard(nullptr);
}

std::filesystem::path Board::VolumeFolder(std::string_view volume) const {
  return settings_.folder / "vol" / std::string(volume);
}

Board* CurrentBoard() { return g_board.load(); }

void SetCurrentBoard(Board* board) {
  g_board.store(board);
  SetCurrentClock(board ? &board->GetClock() : nullptr);
}

void SignalStarted(u32 launchNumber) {
  if (Board* board = CurrentBoard()) board->Send("started " + std::to_string(launchNumber));
}

void Reboot() { SendAndHalt("reboot"); }

void PowerOff() { SendAndHalt("poweroff"); }

void PowerLoss() { SendAndHalt("power-loss"); }

void WatchdogSet(u32 timeoutMs) {
  if (Board* board = CurrentBoard()) board->Send("wdt set " + std::to_string(timeoutMs));
}

void WatchdogStart() {
  if (Board* board = CurrentBoard()) board->Send("wdt start");
}

void WatchdogStop() {
  if (Board* board = CurrentBoard()) board->Send("wdt stop");
}

u32 ResetCause() {
  Board* board = CurrentBoard();
  return board ? board->ResetCause() : 0;
}

bool SetSystemPowerState(const char16_t* /*name*/, u32 flags) {
  // PowerOff does not return, so the refusal below is for other flags.
  if (flags == kPowerStateOff) PowerOff();
  SetLastError(kErrorInvalidParameter);
  return false;
}

}  // namespace platform
