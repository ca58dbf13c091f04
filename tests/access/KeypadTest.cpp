// PIN entry on a reader's keypad: key sequences with the seconds between them, the door's
// waits, the special keys, the keypad commands and the lock-out after wrong PINs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/access/ReaderTesting.h"

namespace {

using namespace readertest;

class KeypadBoard : public ReaderBoard {
 protected:
  CKeypad& MakeKeypad(ReaderConfig config = KeypadConfig()) {
    MakeDoor(0);
    CKeypad* keypad = MakeReader(0, config).Keypad();
    EXPECT_NE(keypad, nullptr);
    log_.Clear();
    return *keypad;
  }
  static ReaderConfig KeypadConfig() {
    ReaderConfig config = CCardReader::DefaultConfig();
    config.keypadPresent = 1;
    return config;
  }
  // "1 2 +8 #": each key character in turn, "+N" N seconds of the keypad's timer.
  static void Play(CKeypad& keypad, const std::string& script) {
    size_t at = 0;
    while (at < script.size()) {
      const size_t end = std::min(script.find(' ', at), script.size());
      const std::string token = script.substr(at, end - at);
      at = end + 1;
      if (token.empty()) continue;
      if (token[0] == '+' && token.size() > 1) {
        for (int s = std::stoi(token.substr(1)); s > 0; --s) keypad.OnSecond();
      } else {
        keypad.OnKey(u8(token[0]));
      }
    }
  }
  std::vector<std::string> KeypadPosts() const { return Posted({11, 13, 14, 15, 18}); }
};

TEST_F(KeypadBoard, KeySequences) {
  struct Case {
    const char* name;
    u8 keypadKind;
    bool pinWait, keypadWait;
    const char* script;
    std::vector<std::string> posted;
    u16 entryTimer;
    std::vector<std::string> relayCalls;
    u8 pinLength = 5;
  };
  const std::vector<Case> cases = {
      {"the fifth digit completes the PIN", 1, false, false, "1 2 3 4 5", {"11 0 74565 0"}, 0, {}},
      {"ten digits fill both halves", 1, false, false, "1 2 3 4 5 6 7 8 0 1", {"11 0 878082049 18"}, 0, {}, 10},
      {"clear in the middle discards the digits", 1, false, false, "1 2 # 3 4 5 6 7", {"11 0 214375 0"}, 0, {}},
      {"a pause past the inter-key time, then keys are swallowed", 1, false, false, "1 2 +8 3 4 5 6 7", {}, 8, {}},
      {"after the two swallowing seconds a new PIN", 1, false, false, "1 2 +8 +2 3 4 5 6 7", {"11 0 214375 0"}, 0, {}},
      {"a non-digit key after two digits is ignored", 1, false, false, "1 2 * 3 4 5", {"11 0 74565 0"}, 0, {}},
      {"duress during the keypad wait", 1, false, true, "*", {"18 0 0 0"}, 0, {}},
      {"duress at another time does nothing", 1, false, false, "*", {}, 8, {}},
      {"clear during the PIN wait restarts the PIN wait time", 1, true, false, "1 #", {}, 15, {}},
      {"clear otherwise restarts the inter-key time", 1, false, false, "1 #", {}, 8, {}},
      {"the PIN wait runs out", 1, true, false, "+15", {"13 0 0 0"}, 0, {}},
      {"a keypad command key", 1, false, false, "9", {}, 0, {"relay 7 OnAction 7 1 1 288 0 0 1 0"}},
      {"five keys: '1' matches a command on '2'", 0, false, false, "1", {}, 0, {"relay 5 OnAction 5 1 1 286 0 0 1 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderConfig config = KeypadConfig();
    config.keypadKind = c.keypadKind;
    config.commands[0] = {'2', 1, 0, 5};
    config.commands[2] = {'9', 1, 0, 7};
    ControllerRecord settings = Settings();
    settings.SystemPINlength = c.pinLength;
    SetSettings(settings);
    CKeypad& keypad = MakeKeypad(config);
    if (c.pinWait) keypad.StartPinWait();
    doors_[0]->SetKeypadWait(c.keypadWait);
    harness_.Recorder().Clear();
    Play(keypad, c.script);
    EXPECT_EQ(KeypadPosts(), c.posted);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimer);
    std::vector<std::string> relays;
    for (const std::string& call : harness_.Recorder().Calls())
      if (call.rfind("relay ", 0) == 0) relays.push_back(call);
    EXPECT_EQ(relays, c.relayCalls);
    readers_ = {};
  }
}

TEST_F(KeypadBoard, TheKeypadGoingDuringAPinWaitEndsTheWait) {
  for (bool pinWait : {false, true}) {
    CKeypad& keypad = MakeKeypad();
    if (pinWait) keypad.StartPinWait();
    readers_ = {};
    EXPECT_EQ(KeypadPosts(), pinWait ? std::vector<std::string>{"13 0 0 0"} : std::vector<std::string>{});
    log_.Clear();
  }
}

class KeypadLockOut : public KeypadBoard {
 protected:
  void Limit(u8 limit, u16 minutes) {
    ControllerRecord settings = Settings();
    settings.wrongPinLimit = limit;
    settings.keypadLockoutMinutes = minutes;
    settings.wrongPinMemorySeconds = 30;
    SetSettings(settings);
  }
  static void Seconds(CKeypad& keypad, u32 n) {
    for (u32 i = 0; i < n; ++i) keypad.OnSecond();
  }
};

TEST_F(KeypadLockOut, TheLimitLocksForTheConfiguredMinutes) {
  Limit(3, 5);
  CKeypad& keypad = MakeKeypad();
  for (int i = 0; i < 3; ++i) {
    Seconds(keypad, 29);
    keypad.CountWrongPin();
  }
  EXPECT_TRUE(keypad.IsLockedOut());
  EXPECT_EQ(KeypadPosts(), std::vector<std::string>{"14 0 0 0"});
  keypad.CountWrongPin();  // nothing more while locked out
  Seconds(keypad, 5 * 60 - 1);
  EXPECT_TRUE(keypad.IsLockedOut());
  Seconds(keypad, 1);
  EXPECT_FALSE(keypad.IsLockedOut());
  EXPECT_EQ(KeypadPosts(), (std::vector<std::string>{"14 0 0 0", "15 0 0 0"}));
}

TEST_F(KeypadLockOut, AfterTheMemoryTimeAWrongPinCountsAsTheFirst) {
  Limit(3, 5);
  CKeypad& keypad = MakeKeypad();
  keypad.CountWrongPin();
  keypad.CountWrongPin();
  Seconds(keypad, 30);
  EXPECT_EQ(keypad.WrongPinCount(), 0);
  keypad.CountWrongPin();
  EXPECT_EQ(keypad.WrongPinCount(), 1);
  EXPECT_FALSE(keypad.IsLockedOut());
}

TEST_F(KeypadLockOut, ALongLockOutKeepsItsWholeLength) {
  Limit(1, 2000);
  CKeypad& keypad = MakeKeypad();
  keypad.CountWrongPin();
  EXPECT_EQ(keypad.WrongPinTimer(), 120000u);
  Seconds(keypad, 119999);
  EXPECT_TRUE(keypad.IsLockedOut());
  Seconds(keypad, 1);
  EXPECT_FALSE(keypad.IsLockedOut());
}

TEST_F(KeypadLockOut, NoLimitNoLockOutAndResetReleases) {
  Limit(0, 5);
  CKeypad& keypad = MakeKeypad();
  for (int i = 0; i < 10; ++i) keypad.CountWrongPin();
  EXPECT_FALSE(keypad.IsLockedOut());
  Limit(2, 5);
  keypad.CountWrongPin();
  keypad.CountWrongPin();
  ASSERT_TRUE(keypad.IsLockedOut());
  keypad.ResetWrongPins();
  EXPECT_FALSE(keypad.IsLockedOut());
  EXPECT_EQ(KeypadPosts(), (std::vector<std::string>{"14 0 0 0", "15 0 0 0"}));
}

}  // namespace
