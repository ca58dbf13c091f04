#pragma once
// A stream device for in-process tests, put behind a name in place of the board's model
// for as long as it lives: it records every call (code, input bytes, board time), answers
// every output with a settable status word, holds one open at a time, and can be made to
// refuse opens (a board without the device) or to fail its calls.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Driver.h"
#include "platform/Types.h"

class RecordingDevice {
 public:
  struct Call {
    u32 code;
    std::vector<u8> input;
    u32 tick;  // board ms
    u32 U32() const;  // the input's first word, 0 when shorter
  };

  explicit RecordingDevice(std::u16string name);
  ~RecordingDevice();
  RecordingDevice(const RecordingDevice&) = delete;
  RecordingDevice& operator=(const RecordingDevice&) = delete;

  std::vector<Call> Calls() const;
  // "2", "1 120000" (code, then the input's first word when it has one), in order.
  std::vector<std::string> Summary() const;
  void Clear();

  void SetStatus(u32 status);
  void SetRefuseOpen(bool refuse);
  void SetFailCalls(bool fail);
  bool IsOpen() const;

 private:
  class Model;
  std::u16string name_;
  std::shared_ptr<Model> model_;
};
