#pragma once
// The board's device models on a test board: the MCU behind "SPI1:" (with its state in the
// board folder), the monitor, the power module, the clock chip and the network adapters,
// registered in the driver table for one test, and a recorder of every controller message
// posted meanwhile.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/BoardConditions.h"
#include "board/SimIcm.h"
#include "board/SimMcu.h"
#include "board/SimPmm.h"
#include "board/SimRtc.h"
#include "board/SimSpi.h"
#include "board/SimUio.h"
#include "core/ControllerMessage.h"
#include "tests/support/TestBoard.h"

class MessageLog {
 public:
  MessageLog();  // observes the controller's posts until destroyed
  ~MessageLog();
  std::vector<ControllerMessage> Messages() const;
  std::vector<ControllerMessage> WithCode(u16 code) const;
  // Waits (bounded) until count messages of code were posted.
  bool Await(u16 code, size_t count = 1) const;
  void Clear();

 private:
  static void Observe(void* context, const ControllerMessage& message);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ControllerMessage> messages_;
};

class SimBoard {
 public:
  explicit SimBoard(const TestBoard& board, bool mcuFitted = true);
  ~SimBoard();

  board::SimMcu& Mcu() { return *mcu_; }
  board::SimSpi& Spi() { return *spi_; }
  board::SimIcm& Icm() { return *icm_; }
  board::SimPmm& Pmm() { return *pmm_; }
  board::SimRtc& Rtc() { return *rtc_; }
  board::SimUio& Uio() { return *uio_; }
  board::BoardConditions& Conditions() { return *conditions_; }
  // Waits until the MCU has finished its boot restart.
  void AwaitMcuUp();

 private:
  std::shared_ptr<board::BoardConditions> conditions_;
  std::shared_ptr<board::SimMcu> mcu_;
  std::shared_ptr<board::SimSpi> spi_;
  std::shared_ptr<board::SimIcm> icm_;
  std::shared_ptr<board::SimPmm> pmm_;
  std::shared_ptr<board::SimRtc> rtc_;
  std::shared_ptr<board::SimUio> uio_;
};

// "17 01 1b" for the bytes.
std::string HexBytes(const u8* bytes, size_t count);
