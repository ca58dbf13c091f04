/*
 * Checks a status word made of a low and a high 32-bit half, first on its own and then through the
 * controller that holds one. Changing bits returns the bits that really flipped, and the
 * controller turns a non-empty change into message 30. The controller tests hold the work lock,
 * empty the message queue before acting, and then compare what was posted as text.
 */
#include "core/StatusWord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Controller.h"
#include "tests/support/ControllerFakes.h"

namespace {

struct ChangeCase {
  const char* name;
  u32 lowBefore;
  u32 highBefore;
  bool set;
  u32 low;
  u32 high;
  StatusBits changed;
  u32 lowAfter;
  u32 highAfter;
};

// Each row sets up a word, applies one change and compares the returned difference as well as the
// result. Setting 0x104 over 0x4 returns only 0x100, because bit 0x4 was already there.
TEST(StatusWord, SetAndClearGiveBackWhatChanged) {
  const ChangeCase cases[] = {
      {"set a clear bit", 0, 0, true, 0x4, 0, {0x4, 0}, 0x4, 0},
      {"set a set bit", 0x4, 0, true, 0x4, 0, {0, 0}, 0x4, 0},
      {"set two, one already set", 0x4, 0, true, 0x104, 0, {0x100, 0}, 0x104, 0},
      {"clear a set bit", 0x104, 0, false, 0x4, 0, {0x4, 0}, 0x100, 0},
      {"clear a clear bit", 0x100, 0, false, 0x4, 0, {0, 0}, 0x100, 0},
      {"high half alone", 0x1, 0, true, 0, 0x8, {0, 0x8}, 0x1, 0x8},
      {"clear the high half", 0, 0x8, false, 0, 0x8, {0, 0x8}, 0, 0},
      {"both halves", 0x1, 0x8, false, 0x3, 0x9, {0x1, 0x8}, 0, 0},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CStatusWord word;
    word.Set(c.lowBefore, c.highBefore);
    const StatusBits changed = c.set ? word.Set(c.low, c.high) : word.Clear(c.low, c.high);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(changed.Any(), c.changed.low != 0 || c.changed.high != 0);
    EXPECT_EQ(word.Low(), c.lowAfter);
    EXPECT_EQ(word.High(), c.highAfter);
  }
}

// The level sits in the top three bits, so 5 shows as 0xA0000000. The return value is old XOR new:
// going from 5 (101) to 2 (010) flips all three bits and gives 0xE0000000. The unrelated bits
// 0x8004 must survive every step.
TEST(StatusWord, BatteryLevelReplacesOnlyItsField) {
  CStatusWord word;
  word.Set(0x8004);
  EXPECT_EQ(word.SetBatteryLevel(5), (StatusBits{0xA0000000, 0}));
  EXPECT_EQ(word.BatteryLevel(), 5);
  EXPECT_EQ(word.SetBatteryLevel(5), (StatusBits{}));
  EXPECT_EQ(word.SetBatteryLevel(2), (StatusBits{0xE0000000, 0}));
  EXPECT_EQ(word.Low(), 0x40008004u);
  EXPECT_EQ(word.SetBatteryLevel(0), (StatusBits{0x40000000, 0}));
  EXPECT_EQ(word.Low(), 0x8004u);
}

class StatusWordController : public ::testing::Test {
 protected:
  void SetUp() override { harness_.Controller().LockWork(); }
  // Drains the queue before unlocking, so that messages left by a test are not dispatched once the
  // lock is free.
  void TearDown() override {
    Posted();
    harness_.Controller().UnlockWork();
  }
  // Takes every waiting message, so a call whose result is dropped serves to empty the queue. The
  // text holds code, a and b but not the message's index.
  std::vector<std::string> Posted() {
    std::vector<std::string> posted;
    ControllerMessage message;
    while (harness_.Controller().GetControllerMessage(&message)) {
      posted.push_back(std::to_string(message.code) + " " + std::to_string(message.a) + " " + std::to_string(message.b));
    }
    return posted;
  }
  ControllerHarness harness_;
};

// 0x104 is 260. Setting 0x6 afterwards reports only 2, since 0x4 was set already, and clearing
// 0x1F from 0x106 reports 6. Level 3 shifted into the battery field is 1610612736. A change that
// flips nothing posts nothing and returns false.
TEST_F(StatusWordController, MessageThirtyCarriesExactlyTheChangedBits) {
  CController& controller = harness_.Controller();
  Posted();
  EXPECT_TRUE(controller.PostStatusChange(controller.SetStatusBits(0x104)));
  EXPECT_FALSE(controller.PostStatusChange(controller.SetStatusBits(0x4)));
  EXPECT_TRUE(controller.PostStatusChange(controller.SetStatusBits(0x6, 0x8)));
  EXPECT_TRUE(controller.PostStatusChange(controller.ClearStatusBits(0x1F)));
  EXPECT_FALSE(controller.PostStatusChange(controller.ClearStatusBits(0x1F)));
  EXPECT_TRUE(controller.PostStatusChange(controller.SetStatusField(kStatusBatteryMask, 3u << kStatusBatteryShift)));
  EXPECT_EQ(Posted(), (std::vector<std::string>{"30 260 0", "30 2 8", "30 6 0", "30 1610612736 0"}));
}

// Bits 22 to 28 are set, and of these only 24 and 28 remain. Neither call posts by itself;
// reporting a change is left to PostStatusChange.
TEST_F(StatusWordController, TheStartUpAcknowledgeKeepsTheStaticNetworkAndTheWarmReset) {
  CController& controller = harness_.Controller();
  Posted();
  controller.SetStatusBits(0x1FC00000 | 0x8000);
  controller.ClearStartUpBits();
  EXPECT_EQ(controller.StatusLow(), 0x1000000u | 0x10000000u | 0x8000u);
  EXPECT_TRUE(Posted().empty());
}

// The rows fix which bit wins when several are set: 0x1 outranks 0x2 for the buffer level, and
// 0x8000000 outranks both 0x2000000 and 0x4000000 for the state.
TEST_F(StatusWordController, Queries) {
  struct Case {
    const char* name;
    u32 status;
    u8 level;
    u8 state;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 3},
      {"warning", 0x2, 1, 3},
      {"overflowed over warning", 0x3, 2, 3},
      {"overflowed", 0x1, 2, 3},
      {"defaults, settings configured", 0x400000 | 0x2000000, 0, 2},
      {"by power", 0x2000000 | 0x8000000, 0, 4},
      {"push button", 0x8000000 | 0x4000000, 0, 5},
      {"operator", 0x4000000, 0, 6},
      {"warm reset", 0x10000000, 0, 3},
  };
  CController& controller = harness_.Controller();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.ClearStatusBits(0xFFFFFFFF);
    controller.SetStatusBits(c.status);
    EXPECT_EQ(controller.GetEventBufferLevel(), c.level);
    EXPECT_EQ(controller.GetOperatingState(), c.state);
  }
  EXPECT_FALSE(controller.GetReservedStatus());
}

class UnconfiguredSettings : public INetworkSettings {
 public:
  void Start() override {}
  u8 GetMode() const override { return 0; }
  bool IsConfigured() const override { return false; }
};

TEST(StatusWordOperatingState, FactoryNetworkSettingsGiveZero) {
  ControllerHarness harness(FakeOptions{}, true,
                            [](ControllerParts& parts) { parts.networkSettings = [] { return new UnconfiguredSettings; }; });
  harness.Controller().SetStatusBits(kStatusDefaultsLoaded);
  EXPECT_EQ(harness.Controller().GetOperatingState(), 0);
}

// The second call finds bit 0x8000 (32768) already set, so no second message 30 follows.
TEST_F(StatusWordController, GoingOfflineReportsOnce) {
  CController& controller = harness_.Controller();
  Posted();
  controller.SetHostOffline();
  controller.SetHostOffline();
  // The status once; the runtime variables are saved at each call (the controller decides).
  EXPECT_EQ(Posted(), (std::vector<std::string>{"30 32768 0", "32 0 0", "32 0 0"}));
}

}  // namespace
