/*
 * Builds the models of one board from its folder and keeps the current set in a process-wide
 * pointer guarded by g_mutex. Registering puts five models into the driver table under their
 * names, while the MCU model is handed to the SPI model instead. Releasing empties those table
 * entries and drops the set. Registering does nothing until the platform has a current board.
 */
#include "board/SimDevices.h"

#include <mutex>

#include "board/FlashDefaults.h"
#include "platform/Board.h"
#include "platform/BoardConf.h"
#include "platform/Driver.h"
#include "platform/LittleEndian.h"

namespace board {

namespace {

std::mutex g_mutex;
std::shared_ptr<SimDevices> g_current;

}  // namespace

SimDevices::SimDevices(const std::filesystem::path& boardFolder) : folder(boardFolder) {
  const platform::BoardConf conf = platform::BoardConf::Load(folder / "board.conf");
  conditions = std::make_shared<BoardConditions>(folder / "state" / "conditions");
  mcu = std::make_shared<SimMcu>(folder / "state" / "mcu", conf.Get("mcu", "fitted") != "absent", conditions);
  spi = std::make_shared<SimSpi>(mcu);
  u8 jumpers = 0;
  if (conf.Get("jp2", "open") == "fitted") jumpers |= SimIcm::kJumperJp2;
  if (conf.Get("jp3", "open") == "fitted") jumpers |= SimIcm::kJumperJp3;
  icm = std::make_shared<SimIcm>(conditions, jumpers);
  SignatureImage signature;
  const u32 testSetPoint =
      ReadSignature(folder, &signature) ? platform::LoadU32(signature.data() + SignatureLayout::kTestSetPointAt) : 0;
  pmm = std::make_shared<SimPmm>(conditions, testSetPoint);
  rtc = std::make_shared<SimRtc>(conditions);
  uio = std::make_shared<SimUio>(conditions);
  // Comes last, as the saved knobs are armed on models that must exist by then.
  ArmSavedFailures(*this);
}

void SimDevices::RegisterForCurrentBoard() {
  platform::Board* board = platform::CurrentBoard();
  if (!board) return;
  std::lock_guard lock(g_mutex);
  // The same folder keeps its set, so a repeated call neither rebuilds the models nor restarts the
  // MCU.
  if (g_current && g_current->folder == board->Folder()) return;
  g_current = std::make_shared<SimDevices>(board->Folder());
  platform::Driver::Register(SimSpi::kName, g_current->spi);
  platform::Driver::Register(SimIcm::kName, g_current->icm);
  platform::Driver::Register(SimPmm::kName, g_current->pmm);
  platform::Driver::Register(SimRtc::kName, g_current->rtc);
  platform::Driver::Register(SimUio::kName, g_current->uio);
  RegisterDeviceCommands();
}

void SimDevices::ReleaseFor(const std::filesystem::path& boardFolder) {
  // Declared outside the locked block, so the set's last reference may go, and the MCU's worker be
  // joined, only after g_mutex is free.
  std::shared_ptr<SimDevices> released;
  {
    std::lock_guard lock(g_mutex);
    if (!g_current || g_current->folder != boardFolder) return;
    released = std::move(g_current);
    for (const char16_t* name : {SimSpi::kName, SimIcm::kName, SimPmm::kName, SimRtc::kName, SimUio::kName})
      platform::Driver::Register(name, nullptr);
  }
}

std::shared_ptr<SimDevices> SimDevices::Current() {
  std::lock_guard lock(g_mutex);
  return g_current;
}

}  // namespace board
