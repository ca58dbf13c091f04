#pragma once
// A controller on a test board with the real microcontroller link, the default drivers in
// \Windows\, the fakes for the other objects (relays and the integration record what they
// are asked), and the readers and doors a test makes itself.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Keypad.h"
#include "devices/McuLink.h"
#include "tests/access/CardDriverTesting.h"

namespace readertest {

inline FakeOptions ReaderOptions() {
  FakeOptions options;
  options.boardSpeed = 0.1;  // the link's waits hold on a loaded machine
  return options;
}

class ReaderBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const board::DefaultDriver& file : board::DefaultDrivers())
      harness_.Board().WriteHostFile(std::string("vol/Windows/") + file.name,
                                     std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    sim_.AwaitMcuUp();
    link_ = std::make_unique<CMcuLink>();
    ASSERT_EQ(link_->IsInitialised(), 1);
    log_.Clear();
    harness_.Recorder().Clear();
  }
  void TearDown() override {
    readers_ = {};
    doors_ = {};
    link_.reset();
  }

  CCardReader& MakeReader(u16 n, ReaderConfig config = CCardReader::DefaultConfig()) {
    readers_[n] = std::make_unique<CCardReader>(n);
    readers_[n]->SetConfig(config, true);
    return *readers_[n];
  }
  CDoor& MakeDoor(u16 n) {
    doors_[n] = std::make_unique<CDoor>(n);
    return *doors_[n];
  }

  ControllerRecord Settings() { return harness_.Controller().GetControllerRecord(); }
  void SetSettings(const ControllerRecord& record) { harness_.Controller().SetControllerRecord(record, false); }

  static ControllerMessage Data(u16 reader, const std::array<u8, CCardDrivers::kFrameBytes>& frame) {
    ControllerMessage m{};
    m.code = kMsgReaderData;
    m.index = reader;
    std::copy(frame.begin(), frame.end(), m.data);
    return m;
  }

  // "10 0 49 0" for each message of the given codes, in order.
  std::vector<std::string> Posted(std::initializer_list<u16> codes) const {
    std::vector<std::string> out;
    for (const ControllerMessage& m : log_.Messages())
      for (u16 code : codes)
        if (m.code == code)
          out.push_back(std::to_string(m.code) + " " + std::to_string(m.index) + " " + std::to_string(m.a) + " " +
                        std::to_string(m.b));
    return out;
  }

  ControllerHarness harness_{ReaderOptions()};
  SimBoard sim_{harness_.Board()};
  std::unique_ptr<CMcuLink> link_;
  MessageLog log_;
  CController::WorkLockGuard work_{harness_.Controller()};
  std::array<std::unique_ptr<CDoor>, 16> doors_;
  std::array<std::unique_ptr<CCardReader>, 16> readers_;
};

}  // namespace readertest
