// How many bytes the link reads for a reader port's data (commands 10..13): from the reader
// object and the kind and size of its first card-format driver, at most the 40-byte reply
// area; and a 26-bit reader taking five bytes of its frame from the simulated MCU.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "devices/McuLink.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// What the reader object at a port shows the link.
struct PortSetup {
  bool reader = true;  // a reader object at all
  bool inUse = true;
  bool drivers = true;
  bool configured = true;
  u8 kind = 0;
  u32 bits = 0;
  u32 digits = 0;
};

class SetupDrivers : public ICardDrivers {
 public:
  explicit SetupDrivers(const PortSetup& setup) : setup_(setup) {}
  void ConfigureReaderPort(u8) override {}
  bool IsPortConfigured() const override { return setup_.configured; }
  u8 GetFirstSlotKind() const override { return setup_.kind; }
  u32 GetMaxBits() const override { return setup_.bits; }
  u32 GetMaxDigits() const override { return setup_.digits; }

 private:
  const PortSetup& setup_;
};

class SetupReader : public ICardReader {
 public:
  explicit SetupReader(const PortSetup& setup) : setup_(setup), drivers_(setup) {}
  bool IsDefined() const override { return true; }
  IKeypad* Keypad() override { return nullptr; }
  ICardDrivers* CardDrivers() override { return setup_.drivers ? &drivers_ : nullptr; }
  void OnReaderData(const ControllerMessage&) override {}
  void Supervise() override {}
  bool IsInUse() const override { return setup_.inUse; }
  void ApplyConfig() override {}
  void StopTimers() override {}
  void ExpectStatusReply() override {}

 private:
  const PortSetup& setup_;
  SetupDrivers drivers_;
};

class McuReplyLength : public ::testing::Test {
 protected:
  static FakeOptions Options() {
    FakeOptions options;
    options.devices = false;
    options.boardSpeed = 0.1;  // the link's waits hold on a loaded machine
    return options;
  }

  u8 LengthAt(u8 port) {
    CController::WorkLockGuard work(harness_.Controller());
    return CMcuLink::ReaderReplyLength(port);
  }

  std::array<PortSetup, CController::kReaders> ports_{};
  ControllerHarness harness_{Options(), true, [this](ControllerParts& parts) {
                               parts.reader = [this](u16 i) -> ICardReader* {
                                 if (i >= ports_.size() || !ports_[i].reader) return nullptr;
                                 return new SetupReader(ports_[i]);
                               };
                             }};
};

TEST_F(McuReplyLength, ByTheReaderAndItsFirstDriver) {
  struct Case {
    const char* name;
    u8 port;
    PortSetup setup;
    u8 length;
  };
  const Case cases[] = {
      {"no reader object", 0, {.reader = false}, 6},
      {"reader not in use", 1, {.inUse = false, .kind = 1, .bits = 26}, 6},
      {"no drivers", 2, {.drivers = false}, 6},
      {"drivers not loaded", 3, {.configured = false, .kind = 1, .bits = 26}, 6},
      {"kind 0", 0, {.kind = 0, .bits = 26, .digits = 10}, 7},
      {"Wiegand 26 bits", 2, {.kind = 1, .bits = 26}, 5},
      {"Wiegand 30 bits", 0, {.kind = 2, .bits = 30}, 5},
      {"Wiegand 31 bits", 1, {.kind = 1, .bits = 31}, 5},
      {"Wiegand 32 bits", 1, {.kind = 2, .bits = 32}, 6},
      {"Wiegand 0 bits", 3, {.kind = 1, .bits = 0}, 2},
      {"BCD 10 digits", 0, {.kind = 3, .digits = 10}, 8},
      {"BCD 11 digits", 1, {.kind = 4, .digits = 11}, 8},
      {"BCD 12 digits", 2, {.kind = 5, .digits = 12}, 9},
      {"BCD 1 digit", 3, {.kind = 6, .digits = 1}, 3},
      {"kind 7", 0, {.kind = 7, .bits = 26, .digits = 10}, 7},
      {"kind 255", 1, {.kind = 255, .bits = 26}, 7},
      {"Wiegand 311 bits: 40", 2, {.kind = 1, .bits = 311}, 40},
      {"Wiegand 312 bits: clamped to 40", 2, {.kind = 2, .bits = 312}, 40},
      {"Wiegand 400 bits: clamped", 3, {.kind = 1, .bits = 400}, 40},
      {"BCD 75 digits: 40", 0, {.kind = 3, .digits = 75}, 40},
      {"BCD 77 digits: clamped to 40", 0, {.kind = 6, .digits = 77}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports_[c.port] = c.setup;
    harness_.Rebuild();
    EXPECT_EQ(LengthAt(c.port), c.length);
    ports_[c.port] = PortSetup{};
  }
}

TEST_F(McuReplyLength, PortsFourAndAboveAndNoControllerReadSix) {
  for (u8 port = 0; port < 8; ++port) ports_[port] = {.kind = 1, .bits = 26};
  harness_.Rebuild();
  EXPECT_EQ(LengthAt(3), 5);
  EXPECT_EQ(LengthAt(4), 6);
  EXPECT_EQ(LengthAt(7), 6);
  harness_.DestroyController();
  EXPECT_EQ(CMcuLink::ReaderReplyLength(0), 6);
}

// The link reads as many bytes as the port's reader takes, and the rest of the message's
// data stays zero however long the queued frame is.
TEST_F(McuReplyLength, A26BitReaderAtPortTwoTakesFiveBytesOfItsFrame) {
  ports_[2] = {.kind = 1, .bits = 26};
  harness_.Rebuild();
  SimBoard sim(harness_.Board());
  sim.AwaitMcuUp();
  MessageLog log;
  CMcuLink link;
  ASSERT_EQ(link.IsInitialised(), 1);
  ASSERT_EQ(sim.Mcu().QueueFrame(2, {0x17, 0x01, 0x1B, 0x18, 0x00, 0x77, 0x66, 0x55, 0x44}), "");
  ASSERT_TRUE(log.Await(kMsgReaderData));
  const ControllerMessage message = log.WithCode(kMsgReaderData).front();
  EXPECT_EQ(message.index, 2);
  EXPECT_EQ(HexBytes(message.data, 10), "17 01 1b 18 00 00 00 00 00 00");
}

}  // namespace
