#include "board/SingleOpenDevice.h"

#include "platform/Board.h"
#include "platform/BoardConf.h"
#include "platform/Errors.h"

namespace board {

u32 SingleOpenDevice::Open() {
  if (!Fitted()) return platform::kErrorFileNotFound;
  std::lock_guard lock(mutex_);
  if (open_) return platform::kErrorSharingViolation;
  open_ = true;
  return 0;
}

void SingleOpenDevice::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

// Read at every open, so a test or the console can take the device off between boots.
bool SingleOpenDevice::Fitted() const {
  platform::Board* board = platform::CurrentBoard();
  if (!board) return true;
  return platform::BoardConf::Load(board->Folder() / "board.conf").Get(confKey_) != "absent";
}

}  // namespace board
