#include "board/BoardModels.h"

#include <memory>

#include "board/FlashBlocks.h"
#include "board/IndicatorModel.h"
#include "board/SimDevices.h"
#include "board/SpiFlash.h"
#include "board/WatchdogModel.h"
#include "platform/Driver.h"
#include "platform/Hal.h"

namespace board {

void RegisterBoardModels() {
  platform::SetHalHandler(&FlashBlocks::Serve);
  platform::Driver::Register(SpiFlash::kName, std::make_shared<SpiFlash>());
  // One of each for the process: a second registration must not hand out a second open.
  static const auto watchdog = std::make_shared<WatchdogModel>();
  static const auto indicator = std::make_shared<IndicatorModel>();
  platform::Driver::Register(WatchdogModel::kName, watchdog);
  platform::Driver::Register(IndicatorModel::kName, indicator);
  SimDevices::RegisterForCurrentBoard();
}

}  // namespace board
