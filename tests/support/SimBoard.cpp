/*
 * Two helpers that hook into process-wide tables for as long as they live. SimBoard builds device
 * models around one shared BoardConditions object and enters them in the driver table, so a test
 * can change a model while the application reaches it by name. MessageLog installs itself as the
 * controller's message observer: Observe appends under the mutex and then wakes whoever waits in
 * Await.
 */
#include "tests/support/SimBoard.h"

#include <chrono>
#include <cstdio>

#include "board/FlashBlocks.h"
#include "core/Controller.h"
#include "platform/Driver.h"
#include "platform/Hal.h"
#include "platform/Time.h"

MessageLog::MessageLog() { CController::SetMessageObserver(&MessageLog::Observe, this); }

MessageLog::~MessageLog() { CController::SetMessageObserver(nullptr, nullptr); }

std::vector<ControllerMessage> MessageLog::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<ControllerMessage> MessageLog::WithCode(u16 code) const {
  std::lock_guard lock(mutex_);
  std::vector<ControllerMessage> found;
  for (const auto& m : messages_)
    if (m.code == code) found.push_back(m);
  return found;
}

// Messages already stored count as well, so a message posted before the call satisfies it; to wait
// for a new one, call Clear before triggering it. The result is false after 20 host seconds
// without enough of them.
bool MessageLog::Await(u16 code, size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
    size_t n = 0;
    for (const auto& m : messages_) n += m.code == code;
    return n >= count;
  });
}

void MessageLog::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

void MessageLog::Observe(void* context, const ControllerMessage& message) {
  auto* self = static_cast<MessageLog*>(context);
  {
    std::lock_guard lock(self->mutex_);
    self->messages_.push_back(message);
  }
  // Notifying after the inner scope has released the mutex lets a woken waiter take it at once.
  self->changed_.notify_all();
}

// Members are initialised in their declared order, and this list depends on it: conditions_ must
// exist before the models that take it, and mcu_ before spi_.
SimBoard::SimBoard(const TestBoard& board, bool mcuFitted)
    : conditions_(std::make_shared<board::BoardConditions>(board.Host("state/conditions"))),
      mcu_(std::make_shared<board::SimMcu>(board.Host("state/mcu"), mcuFitted, conditions_)),
      spi_(std::make_shared<board::SimSpi>(mcu_)),
      icm_(std::make_shared<board::SimIcm>(conditions_, 0)),
      pmm_(std::make_shared<board::SimPmm>(conditions_, 0)),
      rtc_(std::make_shared<board::SimRtc>(conditions_)),
      uio_(std::make_shared<board::SimUio>(conditions_)) {
  platform::SetHalHandler(&board::FlashBlocks::Serve);
  platform::Driver::Register(board::SimSpi::kName, spi_);
  platform::Driver::Register(board::SimIcm::kName, icm_);
  platform::Driver::Register(board::SimPmm::kName, pmm_);
  platform::Driver::Register(board::SimRtc::kName, rtc_);
  platform::Driver::Register(board::SimUio::kName, uio_);
}

SimBoard::~SimBoard() {
  for (const char16_t* name :
       {board::SimSpi::kName, board::SimIcm::kName, board::SimPmm::kName, board::SimRtc::kName, board::SimUio::kName})
    platform::Driver::Register(name, nullptr);
}

void SimBoard::AwaitMcuUp() {
  // Gives up after 5000 polls without telling the caller, who must look at the mode if it matters.
  for (int i = 0; i < 5000 && mcu_->CurrentMode() == board::SimMcu::Mode::Resetting; ++i) platform::Sleep(1);
}

std::string HexBytes(const u8* bytes, size_t count) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < count; ++i) {
    // Four chars hold exactly a space, two digits and the terminator; the first byte gets no
    // space.
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
    text += byte;
  }
  return text;
}
