/*
 * Answers the watchdog device's control codes: set, start and stop are passed on to the platform
 * layer, while status looks up the reset cause in the board folder, with the board object's own
 * value as fallback.
 */
#include "board/WatchdogModel.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Board.h"
#include "platform/Errors.h"
#include "platform/LittleEndian.h"

namespace board {

u32 WatchdogModel::IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  switch (code) {
    case kCodeSetTimeout:
      if (!in || inSize < 4) return platform::kErrorInvalidParameter;
      platform::WatchdogSet(platform::LoadU32(in));
      return 0;
    case kCodeStart:
      platform::WatchdogStart();
      return 0;
    case kCodeStop:
      platform::WatchdogStop();
      return 0;
    case kCodeStatus:
      if (!out || outSize < 4) return platform::kErrorInvalidParameter;
      platform::StoreU32(out, ResetCause() & 0xFF);
      *returned = 4;
      return 0;
    default:
      return platform::kErrorNotSupported;
  }
}

u32 WatchdogModel::ResetCause() {
  platform::Board* board = platform::CurrentBoard();
  if (!board) return 0;
  std::ifstream in(board->Folder() / "state" / "reset_cause");
  std::string text;
  if (!(in >> text)) return board->ResetCause();
  char* end = nullptr;
  unsigned long cause = std::strtoul(text.c_str(), &end, 0);
  // Base 0 reads 0x10 as 16 and 010 as 8; a word with anything after the number, such as 16x, is
  // dropped for the board's value.
  return *end == '\0' ? u32(cause) : board->ResetCause();
}

}  // namespace board
