// Input words of the microcontroller into message-2 line codes, against sixteen inputs
// behind the controller's accessor, and the input settings that command 9 carries.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "devices/McuLink.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// Feeds input words straight to the link's decoder and compares the line codes it posts, then
// checks the settings command against the simulated MCU. The harness builds a controller whose
// sixteen inputs are these fakes. The decoder works on their configuration and condition flags,
// and the flags outlive a word, so what a word posts depends on the words before it. The message
// log collects the posted codes. Tests fill in an input's configuration before the call that uses
// it.
class FakeMcuInput : public IInput {
 public:
  void OnLineCode(u8) override {}
  void OnShuntTimer() override {}
  void Refresh(u8) override {}
  void RefreshDoorShunt() override {}
  void OnScheduleChanged(u32, bool) override {}
  bool ConditionFlag(u8 condition) const override { return flags_[condition].load(); }
  void SetConditionFlag(u8 condition, bool on) override { flags_[condition] = on; }
  const u8* Configuration() const override { return configuration_.data(); }

  std::array<u8, IInput::kConfigurationBytes> configuration_{};

 private:
  std::array<std::atomic<bool>, 3> flags_{};
};

FakeOptions NoDevices() {
  FakeOptions options;
  options.devices = false;
  return options;
}

class McuInputWord : public ::testing::Test {
 protected:
  McuInputWord()
      : harness_(NoDevices(), true, [](ControllerParts& parts) {
          // Two groups of eight; an index of 16 or more has no input object, so Input() below must
          // stay under 16.
          parts.input = [](u16 index) -> IInput* { return index < 16 ? new FakeMcuInput : nullptr; };
        }) {}

  FakeMcuInput& Input(u16 index) { return *static_cast<FakeMcuInput*>(harness_.Controller().Input(index)); }

  // The line codes posted for input while the words of group are decoded in turn.
  std::vector<std::vector<u32>> Decode(CMcuLink& link, u16 group, u16 input, const std::vector<u32>& words) {
    std::vector<std::vector<u32>> codes;
    for (u32 word : words) {
      // Clearing per word keeps each word's codes apart; the inputs' flags are left alone and
      // carry over to the next word.
      log_.Clear();
      {
        CController::WorkLockGuard work(harness_.Controller());
        link.DecodeInputWord(MakeMessage(kMsgInputWord, group, word));
      }
      std::vector<u32> posted;
      for (const auto& m : log_.WithCode(kMsgInputLine))
        if (m.index == input) posted.push_back(m.a);
      codes.push_back(posted);
    }
    return codes;
  }

  ControllerHarness harness_;
  MessageLog log_;
};

TEST_F(McuInputWord, WordsBecomeLineCodes) {
  using Codes = std::vector<std::vector<u32>>;
  struct Case {
    const char* name;
    u16 group;
    u16 bit;  // the input's place in its group
    u8 wiringMode;
    std::vector<u32> words;
    Codes codes;
  };
  // One byte per condition, bit i for the group's input i: tamper(2) is bit 10, 0x400.
  auto alarm = [](u32 i) { return 1u << i; };
  auto tamper = [](u32 i) { return 1u << (8 + i); };
  auto trouble = [](u32 i) { return 1u << (16 + i); };
  auto fault = [](u32 i) { return 1u << (24 + i); };
  // In the last case the alarm posts 2, the added fault and then the alarm's end post nothing, and
  // 0 follows once the fault is gone too.
  const Case cases[] = {
      {"alarm and back", 0, 3, 0, {alarm(3), 0}, {{2}, {0}}},
      {"tamper on a normal line", 0, 2, 0, {tamper(2), 0}, {{3, 2}, {5, 0}}},
      {"tamper cleared while in alarm", 1, 1, 0, {tamper(1) | alarm(1), alarm(1), 0}, {{3, 2}, {5}, {0}}},
      {"trouble", 0, 5, 0, {trouble(5), 0}, {{4, 2}, {6, 0}}},
      {"trouble ignored in wiring mode 1", 0, 6, 1, {trouble(6), 0}, {{}, {}}},
      {"fault posts nothing", 1, 7, 0, {fault(7), 0}, {{}, {}}},
      {"normal only once every condition cleared",
       0,
       0,
       0,
       {alarm(0), alarm(0) | fault(0), fault(0), 0},
       {{2}, {}, {}, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMcuLink link;  // no SPI1: here; the decoding needs none
    const u16 input = u16(8 * c.group + c.bit);
    Input(input).configuration_[IInput::kWiringModeOffset] = c.wiringMode;
    EXPECT_EQ(Decode(link, c.group, input, c.words), c.codes);
    EXPECT_FALSE(Input(input).ConditionFlag(IInput::kConditionFault));
    EXPECT_FALSE(Input(input).ConditionFlag(IInput::kConditionTamper));
  }
}

TEST_F(McuInputWord, TheFlagsFollowTheWord) {
  CMcuLink link;
  // Bit 4 of the fault, tamper and trouble bytes: in group 1 that is input 8 + 4 = 12. Input 4 has
  // the same place in group 0 and must stay clear.
  Decode(link, 1, 12, {(1u << 28) | (1u << 12) | (1u << 20)});
  EXPECT_TRUE(Input(12).ConditionFlag(IInput::kConditionFault));
  EXPECT_TRUE(Input(12).ConditionFlag(IInput::kConditionTamper));
  EXPECT_TRUE(Input(12).ConditionFlag(IInput::kConditionTrouble));
  EXPECT_FALSE(Input(4).ConditionFlag(IInput::kConditionFault));
}

TEST_F(McuInputWord, GroupTwoIsIgnored) {
  CMcuLink link;
  // Every condition bit is set, so the silence cannot come from an empty word.
  Decode(link, 2, 16, {0xFFFFFFFF});
  EXPECT_TRUE(log_.Messages().empty());
  EXPECT_TRUE(harness_.Board().HasDebugLine("CMcuLink::DecodeInputWord group 2 ignored"));
}

TEST_F(McuInputWord, SettingsFromTheInputsConfiguration) {
  SimBoard sim(harness_.Board());
  sim.AwaitMcuUp();
  CMcuLink link;
  ASSERT_EQ(link.IsInitialised(), 1);
  auto& c = Input(9).configuration_;
  c[0] = 1;
  c[1] = 0;
  c[2] = 3;
  c[3] = 6;  // wiring mode 2 in the low two bits
  c[4] = 1;
  // Low byte first in the configuration, high byte first in the command: 34 12 goes out as 12 34,
  // and CD AB as ab cd.
  c[6] = 0x34;
  c[7] = 0x12;
  c[8] = 0xCD;
  c[9] = 0xAB;
  EXPECT_EQ(link.WriteInputSettings(9), 1);
  const auto settings = sim.Mcu().InputSettings()[9];
  // The first byte is the input's index; the low two bits of b2 are wiring mode 2, from 6 & 3.
  EXPECT_EQ(HexBytes(settings.data(), settings.size()), "09 b2 12 34 ab cd");
  EXPECT_EQ(link.WriteInputSettings(16), 0);
}

}  // namespace
