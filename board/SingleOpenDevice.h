#pragma once
// A device of the board that one handle at a time may hold (opened without sharing), and
// that board.conf may leave off the board ("KEY = absent"): every open then fails.
#include <mutex>
#include <string>

#include "platform/Driver.h"

namespace board {

class SingleOpenDevice : public platform::Driver::Model {
 public:
  explicit SingleOpenDevice(std::string confKey) : confKey_(std::move(confKey)) {}

  // 2 when the board has no such device, 32 while another handle holds it.
  u32 Open() override;
  void Close() override;

 private:
  bool Fitted() const;

  const std::string confKey_;
  std::mutex mutex_;
  bool open_ = false;
};

}  // namespace board
