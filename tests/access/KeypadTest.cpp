// PIN entry on a reader's keypad: key sequences with the seconds between them, the door's
// waits, the special keys, the keypad commands and the lock-out after wrong PINs; in the
// controller, the keys' messages and the keypad's timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Output.h"
#include "core/ObjectHandle.h"
#include "core/StringEx.h"
#include "core/TimerRecord.h"
#include "tests/access/IoRig.h"
#include "tests/access/ReaderTesting.h"

namespace {

using namespace readertest;

// Gives each test a door with a reader and keypad on it, plays key scripts into the keypad
// directly, without the controller's messages or timer, and picks the keypad's posts out of the
// message log.
class KeypadBoard : public ReaderBoard {
 protected:
  CKeypad& MakeKeypad(ReaderConfig config = KeypadConfig(), u16 n = 0) {
    // The door is made first, since the reader and its keypad work on the door of the same number.
    MakeDoor(n);
    CKeypad* keypad = MakeReader(n, config).Keypad();
    EXPECT_NE(keypad, nullptr);
    // Drops whatever making this keypad, or removing the one before it, has posted, so a test sees
    // only the messages its own steps cause.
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
      // After the last token find gives npos, which min turns into the script's length; at then
      // lies one past the end and the loop stops.
      const size_t end = std::min(script.find(' ', at), script.size());
      const std::string token = script.substr(at, end - at);
      at = end + 1;
      if (token.empty()) continue;
      // A lone "+" has no number after it and goes to the keypad as a key. "+8" calls OnSecond
      // eight times.
      if (token[0] == '+' && token.size() > 1) {
        for (int s = std::stoi(token.substr(1)); s > 0; --s) keypad.OnSecond();
      } else {
        keypad.OnKey(u8(token[0]));
      }
    }
  }
  // As the cases below show, 11 carries a finished entry, 13 the end of a PIN wait without one, 14
  // and 15 the start and end of a lock-out, and 18 duress.
  std::vector<std::string> KeypadPosts() const { return Posted({11, 13, 14, 15, 18}); }
  // Reads the whole record, changes one byte and writes it back, so the door's other settings
  // stay. The door must exist, so this comes after MakeKeypad.
  void SetDoorByte(u16 n, u32 offset, u8 value) {
    u8 record[CDoor::kRecordBytes];
    doors_[n]->GetRecord(record);
    record[offset] = value;
    doors_[n]->SetRecord(record);
  }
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
  // An entry is posted with one hexadecimal digit for each key: "1 2 3 4 5" gives 0x12345, which
  // is 74565. Ten digits do not fit in 32 bits, so the last eight go into the first value and the
  // earlier ones into the second: 1234567801 gives 0x34567801, which is 878082049, and 0x12, which
  // is 18. The pause case posts nothing, though the swallowed keys leave the entry timer at 8.
  const std::vector<Case> cases = {
      {"the fifth digit completes the PIN", 1, false, false, "1 2 3 4 5", {"11 0 74565 0"}, 0, {}},
      {"ten digits fill both halves", 1, false, false, "1 2 3 4 5 6 7 8 0 1", {"11 0 878082049 18"}, 0, {}, 10},
      {"clear in the middle discards the digits", 1, false, false, "1 2 # 3 4 5 6 7", {"11 0 214375 0"}, 0, {}},
      {"a pause past the inter-key time, then keys are swallowed", 1, false, false, "1 2 +8 3 4 5 6 7", {}, 8, {}},
      {"after the two swallowing seconds a new PIN", 1, false, false, "1 2 +8 +2 3 4 5 6 7", {"11 0 214375 0"}, 0, {}},
      {"a non-digit key after two digits is ignored", 1, false, false, "1 2 * 3 4 5", {"11 0 74565 0"}, 0, {}},
      {"duress during the keypad wait", 1, false, true, "*", {"18 0 0 0"}, 0, {}},
      {"duress at another time does nothing", 1, false, false, "*", {}, 8, {}},
      {"any key ends the keypad wait: duress after it does nothing", 1, false, true, "1 *", {}, 8, {}},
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
    // The two commands sit on different keys, so the relay number in the recorded call tells which
    // one matched: 5 for '2', 7 for '9'.
    config.commands[0] = {'2', 1, 0, 5};
    config.commands[2] = {'9', 1, 0, 7};
    ControllerRecord settings = Settings();
    settings.SystemPINlength = c.pinLength;
    // Set before the keypad is made and before any key is played, so the case's PIN length holds
    // for the whole entry.
    SetSettings(settings);
    CKeypad& keypad = MakeKeypad(config);
    if (c.pinWait) keypad.StartPinWait();
    // Set on the door itself, because the keypad's own StartKeypadWait does nothing unless the
    // reader's configuration allows the wait.
    doors_[0]->SetKeypadWait(c.keypadWait);
    // Leaves only the relay calls that the script causes.
    harness_.Recorder().Clear();
    Play(keypad, c.script);
    EXPECT_EQ(KeypadPosts(), c.posted);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimer);
    std::vector<std::string> relays;
    for (const std::string& call : harness_.Recorder().Calls())
      if (call.rfind("relay ", 0) == 0) relays.push_back(call);
    EXPECT_EQ(relays, c.relayCalls);
    // Removes the reader with its keypad, so no digits or timers carry over to the next case. A
    // keypad removed during a PIN wait still posts 13, which the next MakeKeypad clears from the
    // log.
    readers_ = {};
  }
}

TEST_F(KeypadBoard, TheClearKeyDuringThePinWaitSwitchesLinkThreeOn) {
  struct Case {
    const char* name;
    bool pinWait;
    const char* script;
    std::vector<std::string> signals;
    std::vector<std::string> commands;
    u16 entryTimer;
  };
  // Output 2 annunciates door 0's PIN wait by default: a pattern on channel 8 that the
  // controller times.
  const std::string pattern = "20: 08 00 01 14 0f 14";
  // Each signal reads as door, code and on, so "0 3 1" is door 0, code 3, switched on. The first
  // two cases show that the digits typed before the clear key make no difference; the last two
  // show that both the PIN wait and the clear key are needed.
  const std::vector<Case> cases = {
      {"clear in the middle of the PIN", true, "1 2 #", {"0 3 1"}, {pattern}, 15},
      {"clear as the first key", true, "#", {"0 3 1"}, {pattern}, 15},
      {"clear without a PIN wait", false, "1 2 #", {}, {}, 8},
      {"another key during the PIN wait", true, "1 2 *", {}, {}, 8},
  };
  COutput output(2);
  output.SetDefaults();
  std::vector<std::string> signals;
  // The observer is a plain function pointer, so the lambda captures nothing and reaches the
  // vector through the context argument.
  COutput::SetSignalObserver(
      [](void* context, u8 door, u8 code, u8 on) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::to_string(door) + " " + std::to_string(code) +
                                                                  " " + std::to_string(on));
      },
      &signals);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKeypad& keypad = MakeKeypad();
    if (c.pinWait) keypad.StartPinWait();
    // Brings a PIN wait from 15 down to 10 seconds, so that 15 at the end proves a restart and not
    // an untouched timer.
    Play(keypad, "+5");
    // Starting the wait may itself have signalled and sent commands; both logs are emptied so that
    // only the script's effects are compared.
    signals.clear();
    sim_.Mcu().ClearLog();
    Play(keypad, c.script);
    EXPECT_EQ(signals, c.signals);
    std::vector<std::string> commands;
    for (const auto& command : sim_.Mcu().CommandLog())
      if (command.code >= 18 && command.code <= 20)
        commands.push_back(std::to_string(command.code) + ": " + HexBytes(command.request.data(), command.request.size()));
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimer);
    readers_ = {};
  }
  // The observer is static and holds the address of the local vector, so it has to be removed
  // before that vector goes out of scope.
  COutput::SetSignalObserver(nullptr, nullptr);
}

TEST_F(KeypadBoard, TheDoorsKeysAndStates) {
  struct Case {
    const char* name;
    u8 keypadKind;
    u8 armKey, postponeKey;
    bool secondCardWait, deferredPassage;
    const char* script;
    std::vector<std::string> posted;
    u16 entryTimer;
    u8 digits;
  };
  // None of these cases posts a message, so the entry timer and the digit count tell them apart: a
  // matched special key leaves both at 0, while a digit restarts the timer at 8 and is counted.
  // With keypadKind 0 the key '1' also matches a setting of '2'; with keypadKind 1 it does not.
  const std::vector<Case> cases = {
      {"the arm key ends the entry", 1, '2', 0, false, false, "2", {}, 0, 0},
      {"five keys: '1' matches the arm key '2'", 0, '2', 0, false, false, "1", {}, 0, 0},
      {"ten keys: '1' is only a digit", 1, '2', 0, false, false, "1", {}, 8, 1},
      {"five keys: '1' matches the postpone key '2'", 0, 0, '2', false, false, "1", {}, 0, 0},
      {"the second digit is no arm key", 1, '2', 0, false, false, "1 2", {}, 8, 2},
      {"a non-digit key after one digit is still special", 1, '*', 0, false, false, "1 *", {}, 0, 0},
      {"after two digits it is ignored", 1, '*', 0, false, false, "1 2 *", {}, 8, 2},
      {"no time-out during a second-card wait", 1, 0, 0, true, false, "+15", {}, 0, 0},
      {"no time-out during a deferred passage", 1, 0, 0, false, true, "+15", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderConfig config = KeypadConfig();
    config.keypadKind = c.keypadKind;
    CKeypad& keypad = MakeKeypad(config);
    // Written after MakeKeypad, which makes the door that holds these bytes.
    SetDoorByte(0, CDoor::kArmKey, c.armKey);
    SetDoorByte(0, CDoor::kPostponeKey, c.postponeKey);
    // All cases start inside a PIN wait at 15 seconds, so "+15" would post 13 if neither the
    // second-card wait nor the deferred passage held it back.
    keypad.StartPinWait();
    doors_[0]->SetSecondCardWait(c.secondCardWait);
    doors_[0]->SetDeferredPassage(c.deferredPassage);
    Play(keypad, c.script);
    EXPECT_EQ(KeypadPosts(), c.posted);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimer);
    EXPECT_EQ(keypad.DigitCount(), c.digits);
    readers_ = {};
    log_.Clear();
  }
}

TEST_F(KeypadBoard, StartingAndEndingTheWaits) {
  struct Case {
    const char* name;
    u8 waitAllowed, integrated;
    void (*run)(CKeypad&, CDoor&);
    bool pinWait, keypadWait, pairedPort;
    u16 entryTimer;
    u8 digits;
    size_t notices;
  };
  // In the first case the digit count of 0 shows that starting a PIN wait discards the '1' typed
  // before it. Cancelling clears the door's keypad wait and pairing but leaves the entry timer at
  // 8, whereas a reset also brings the timer to 0.
  const std::vector<Case> cases = {
      {"a PIN wait", 0, 0, [](CKeypad& k, CDoor&) { k.OnKey('1'), k.StartPinWait(); }, true, false, false, 15, 0, 0},
      {"a PIN wait at an integrated door tells the panels", 0, 1, [](CKeypad& k, CDoor&) { k.StartPinWait(); },
       true, false, false, 15, 0, 1},
      {"a keypad wait where the reader allows it", 1, 0, [](CKeypad& k, CDoor&) { k.StartKeypadWait(); }, false, true,
       false, 8, 0, 0},
      {"no keypad wait where it does not", 0, 0, [](CKeypad& k, CDoor&) { k.StartKeypadWait(); }, false, false, false,
       0, 0, 0},
      {"cancel ends the keypad wait and the pairing", 1, 0,
       [](CKeypad& k, CDoor& d) { k.StartKeypadWait(), d.SetPairedPort(true), k.CancelWaits(); }, false, false, false,
       8, 0, 0},
      {"reset ends the PIN wait and the entry", 0, 0,
       [](CKeypad& k, CDoor&) { k.StartPinWait(), k.OnKey('1'), k.Reset(); }, false, false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderConfig config = KeypadConfig();
    config.keypadWaitAllowed = c.waitAllowed;
    // Uses number 2 instead of the default 0, so the flags are checked on the door that belongs to
    // this reader.
    CKeypad& keypad = MakeKeypad(config, 2);
    SetDoorByte(2, CDoor::kIntegrated, c.integrated);
    // The count of panel notices below must hold only what the case's own steps send.
    harness_.Recorder().Clear();
    c.run(keypad, *doors_[2]);
    EXPECT_EQ(doors_[2]->IsPinWait(), c.pinWait);
    EXPECT_EQ(doors_[2]->IsKeypadWait(), c.keypadWait);
    EXPECT_EQ(doors_[2]->IsPairedPort(), c.pairedPort);
    EXPECT_EQ(keypad.EntryTimer(), c.entryTimer);
    EXPECT_EQ(keypad.DigitCount(), c.digits);
    EXPECT_EQ(harness_.Recorder().Count("integration NotifyPanels 0 13 3"), c.notices);
    // The reader goes before the door it works on; the new door for the next case then starts
    // without the flags set here.
    readers_ = {};
    doors_ = {};
  }
}

TEST_F(KeypadBoard, TheKeypadGoingDuringAPinWaitEndsTheWait) {
  // The run without a wait shows that removing a keypad posts nothing by itself; 13 comes only
  // when a wait was open.
  for (bool pinWait : {false, true}) {
    CKeypad& keypad = MakeKeypad();
    if (pinWait) keypad.StartPinWait();
    readers_ = {};
    EXPECT_EQ(KeypadPosts(), pinWait ? std::vector<std::string>{"13 0 0 0"} : std::vector<std::string>{});
    log_.Clear();
  }
}

// Adds the wrong-PIN settings to the keypad tests: a limit, a lock-out time in minutes and a fixed
// memory time of 30 seconds, all counted down by the same OnSecond calls as the entry.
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
    // 29 seconds is one short of the memory time. The first and third wrong PINs lie 58 seconds
    // apart, so the lock-out comes only if each wrong PIN starts the memory time afresh.
    Seconds(keypad, 29);
    keypad.CountWrongPin();
  }
  EXPECT_TRUE(keypad.IsLockedOut());
  EXPECT_EQ(KeypadPosts(), std::vector<std::string>{"14 0 0 0"});
  keypad.CountWrongPin();  // nothing more while locked out
  // Five minutes are 300 seconds: after 299 the keypad is still locked, and the next one releases
  // it and posts 15.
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
  // The whole memory time passes and the two wrong PINs are forgotten. Had they stayed, the next
  // would be the third and would reach the limit.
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
  // 2000 minutes are 120000 seconds, more than the 65535 a 16-bit counter can hold, so the timer
  // needs a wider type to keep the full time.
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
  // The keypad already exists, so this also shows that a changed limit takes effect without making
  // it again.
  Limit(2, 5);
  keypad.CountWrongPin();
  keypad.CountWrongPin();
  ASSERT_TRUE(keypad.IsLockedOut());
  // Releases the lock-out at once, with no seconds played, and posts the same 15 as a lock-out
  // that runs out.
  keypad.ResetWrongPins();
  EXPECT_FALSE(keypad.IsLockedOut());
  EXPECT_EQ(KeypadPosts(), (std::vector<std::string>{"14 0 0 0", "15 0 0 0"}));
}

// In the controller the keys come as message 10 and the seconds as timer 9, filed under the
// reader while its keypad exists. The message trace is on: the PIN's digits show in no debug
// line, neither as keys nor as the entry.
TEST(KeypadInTheController, KeysAndSecondsReachTheReadersKeypad) {
  IoRig rig;
  // Tracing is a static setting, so its destructor switches it off on every way out, including the
  // early return of a failed ASSERT; otherwise it would stay on for later tests.
  struct TraceOn {
    TraceOn() { CController::SetTraceMessages(true); }
    ~TraceOn() { CController::SetTraceMessages(false); }
  } trace;
  const u32 key = MakeObjectHandle(ObjectKind::kReader, 2);
  ReaderConfig config = CCardReader::DefaultConfig();
  config.keypadPresent = 1;
  {
    // Direct calls on the reader come from the test's thread and need the work lock. Each such
    // block closes before the next keys are posted, leaving the lock free for their handling.
    CController::WorkLockGuard hold(rig.Controller());
    Reader(2)->SetConfig(config, true);
  }
  EXPECT_EQ(rig.Remaining(key, kTimerKeypad), 1u);
  auto press = [&rig](const std::string& keys) {
    for (char ch : keys) rig.Controller().PostControllerMessage(kMsgKeypadKey, 2, u8(ch), 0);
    // Waits until the posted keys have been handled; without it the digit count could be read too
    // early.
    rig.Harness().AwaitIdle();
  };
  press("97");
  {
    CController::WorkLockGuard hold(rig.Controller());
    ASSERT_NE(Reader(2)->Keypad(), nullptr);
    EXPECT_EQ(Reader(2)->Keypad()->DigitCount(), 2);
    EXPECT_EQ(Reader(2)->Keypad()->EntryTimer(), 8);
  }
  // One expiry stands for one second: the entry timer goes from 8 to 7, and the keypad's timer is
  // filed again with 1 second left.
  ASSERT_TRUE(rig.ExpireTimer(key, kTimerKeypad));
  EXPECT_EQ(rig.Remaining(key, kTimerKeypad), 1u);
  {
    CController::WorkLockGuard hold(rig.Controller());
    EXPECT_EQ(Reader(2)->Keypad()->EntryTimer(), 7);
  }
  // With the 9 and 7 from before, these make five digits and complete the entry 97531.
  press("531");
  // The entry's own trace line has to be there before the search; otherwise the loop could pass
  // simply because nothing had been written yet.
  ASSERT_TRUE(AwaitDebugLine(rig.Board(), "CController::GetControllerMessage code 11 index 2 masked"));
  for (const std::string& line : rig.Board().DebugLines()) {
    EXPECT_EQ(line.find("97531"), std::string::npos) << line;
    EXPECT_EQ(line.find("619825"), std::string::npos) << line;  // the entry 0x97531
  }
  {
    CController::WorkLockGuard hold(rig.Controller());
    // The finished entry has been handed over, so no digits remain in the keypad.
    EXPECT_EQ(Reader(2)->Keypad()->DigitCount(), 0);
    // Taking the keypad out of the configuration removes it and cancels its timer, so the expiry
    // below finds nothing filed.
    config.keypadPresent = 0;
    Reader(2)->SetConfig(config, true);
  }
  EXPECT_EQ(rig.Remaining(key, kTimerKeypad), 0u);
  EXPECT_FALSE(rig.ExpireTimer(key, kTimerKeypad));
}

}  // namespace
