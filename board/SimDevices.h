#pragma once
// The board's device models in the application's process: the MCU on "SPI1:", the monitor
// "ICM1:", the power module "PMM1:", the clock chip "IIC1:" and the adapters "UIO1:", made
// for the current board from board.conf (mcu, jp2, jp3) and its signature block, registered
// in the driver table, with their board console commands.
#include <filesystem>
#include <memory>

#include "board/BoardConditions.h"
#include "board/SimIcm.h"
#include "board/SimMcu.h"
#include "board/SimPmm.h"
#include "board/SimRtc.h"
#include "board/SimSpi.h"
#include "board/SimUio.h"

namespace board {

class SimDevices {
 public:
  // Makes and registers the models of the current board (again only when the board changed);
  // without a board nothing is registered.
  static void RegisterForCurrentBoard();
  // The registered set; null before.
  static std::shared_ptr<SimDevices> Current();
  // Unregisters and drops the set made for the board in folder, so the MCU's worker has
  // stopped before that board and its clock go; a handle still open keeps its own model.
  static void ReleaseFor(const std::filesystem::path& folder);

  explicit SimDevices(const std::filesystem::path& folder);

  std::filesystem::path folder;
  std::shared_ptr<BoardConditions> conditions;
  std::shared_ptr<SimMcu> mcu;
  std::shared_ptr<SimSpi> spi;
  std::shared_ptr<SimIcm> icm;
  std::shared_ptr<SimPmm> pmm;
  std::shared_ptr<SimRtc> rtc;
  std::shared_ptr<SimUio> uio;
};

// The board console's device commands ("dev card 0 w26 12 3456" and the rest).
void RegisterDeviceCommands();
// The failure knobs armed from the console ("dev mcu fail ..."), kept in DIR/state/failures,
// armed again on new devices, so at every boot, counts anew.
void ArmSavedFailures(SimDevices& devices);

}  // namespace board
