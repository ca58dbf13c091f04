#include "board/BoardModels.h"

#include <memory>

#include "board/FlashBlocks.h"
#include "board/SimDevices.h"
#include "board/SpiFlash.h"
#include "platform/Driver.h"
#include "platform/Hal.h"

namespace board {

void RegisterBoardModels() {
  platform::SetHalHandler(&FlashBlocks::Serve);
  platform::Driver::Register(SpiFlash::kName, std::make_shared<SpiFlash>());
  SimDevices::RegisterForCurrentBoard();
}

}  // namespace board
