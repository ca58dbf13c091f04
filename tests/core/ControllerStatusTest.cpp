/*
 * Tests how the controller's status supervision turns changed status bits, timer ticks and
 * hardware checks into messages, event records, relay actions and indicator patterns. A test sets
 * the controller's status word first and then reports the changed bits, because the report names
 * only what changed and the new state is read from the word. Effects are then seen in two places:
 * messages taken from the controller's rings, and text lines logged by the fakes. The fixture
 * holds the work lock meanwhile, so the order is prepare, act, drain and compare, and what is left
 * over from one step must be drained before the next. Globals such as the microcontroller link,
 * the signature and the controller parts are shared with the code under test and are set again or
 * reset around tests.
 */
#include "core/ControllerStatus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ApplicationImage.h"
#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/EventRecord.h"
#include "core/Startup.h"
#include "core/StatusWord.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/McuLinkStub.h"

namespace {

using Lines = std::vector<std::string>;

// Formats up to three unsigned numbers. A format that uses fewer ignores the rest, and snprintf
// cuts a result that would not fit the 96 bytes instead of writing past them.
std::string Text(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The relay each condition drives in the fixture's record: 100 + the condition.
constexpr u16 kConditionRelayBase = 100;

// Builds the exact call expected from the fixture's record, where mode is 0. Condition 8 switched
// on gives "relay 108 OnAction 108 1 0 259 0 0 1 0": 100 + 8 for the relay, then on, mode and the
// reason 259.
std::string ConditionLine(u32 condition, bool on) {
  const unsigned relay = kConditionRelayBase + condition;
  return "relay " + std::to_string(relay) + " OnAction " + std::to_string(relay) + (on ? " 1" : " 0") + " 0 " +
         std::to_string(ConditionReason(condition)) + " 0 0 1 0";
}

// The words of indicator pattern n as the fake indicator records them.
std::string PatternLine(u32 n) {
  // The position in this table is the pattern number, so the order matters: tests name patterns 0
  // to 14 by index.
  static const char* const kPatterns[] = {
      "800001F4 00000000",
      "0000006E 800003DE",
      "000005DC 800003DE 0000006E 800003DE",
      "000005DC 800003DE 0000006E 800003DE 0000006E 800003DE",
      "000005DC 800003DE 0000006E 800003DE 0000006E 800003DE 0000006E 800003DE",
      "80000032 000003B6",
      "000005DC 80000032 000000FA 80000032",
      "000005DC 80000032 000000FA 80000032 000000FA 80000032",
      "000005DC 80000032 000000FA 80000032 000000FA 80000032 000000FA 80000032",
      "000000FA 80000032",
      "00000064 80000064",
      "00000032 80000032",
      "800000FA 000006D6",
      "000005DC 800003DE",
      "00000064",
  };
  // There is no range check here, so n must be below 15. Callers turn their "-1, no pattern" into
  // an empty list before they get this far.
  return std::string("indicator SetPattern ") + kPatterns[n];
}

// An event buffer that keeps the records it is given.
class KeptEvents : public IEventBuffer {
 public:
  // Holds a reference and not a copy, so the test can still read the records through its own
  // vector; that vector has to outlive the buffer.
  explicit KeptEvents(std::vector<EventRecord>& kept) : kept_(kept) {}
  bool HasInitError() const override { return false; }
  i32 AddEvent(std::span<const u8, kRecordBytes> record) override {
    EventRecord event;
    std::copy(record.begin(), record.end(), event.bytes.begin());
    kept_.push_back(event);
    return 0;
  }
  bool ReadNext(std::span<u8, kRecordBytes>) override { return false; }
  void StepBack() override {}
  void Clear() override {}
  void DeleteFiles() override {}

 private:
  std::vector<EventRecord>& kept_;
};

// A microcontroller link whose answers are set through public fields. Commands and identity reads
// are logged in calls, while plain queries such as HasFailed, IsPresent and ReadStatus are not, so
// expected call lists leave the queries out.
class FakeMcu : public McuLinkStub {
 public:
  u8 present = 1;
  u8 failed = 0;
  u8 updateResult = 2;
  bool statusReads = true;
  u8 statusByte = 0x4;
  // One identity per attempt; the last is repeated. Empty: every read fails.
  std::vector<std::array<u8, 12>> identities;
  Lines calls;

  void SetPresent(u8 value) override {
    present = value;
    calls.push_back("SetPresent " + std::to_string(value));
  }
  bool WaitReady() override {
    calls.push_back("WaitReady");
    return true;
  }
  void SetFailed(u8 value) override {
    failed = value;
    calls.push_back("SetFailed " + std::to_string(value));
  }
  bool HasFailed() const override { return failed != 0; }
  u8 IsPresent() const override { return present; }
  u8 GetUpdateResult() const override { return updateResult; }
  // Failed reads are logged too, but with no identities the attempt counter stays at 0. Otherwise
  // the index is capped at the last entry: with two identities the attempts see entry 0, entry 1,
  // then entry 1 again.
  u8 ReadInfo(u8* buffer, u8 force) override {
    calls.push_back("ReadInfo " + std::to_string(force));
    if (identities.empty()) return 0;
    const auto& identity = identities[std::min<size_t>(reads_++, identities.size() - 1)];
    std::copy(identity.begin(), identity.end(), buffer);
    return 1;
  }
  // Fills the buffer even when it returns 0, so a caller that ignored the result would see a
  // believable status. The "failed update, status unread" start report relies on this: its byte is
  // 0x4, yet the outcome must be that of an unread status.
  u8 ReadStatus(u8* buffer) override {
    buffer[0] = statusByte;
    buffer[1] = 0;
    return statusReads ? 1 : 0;
  }
  u8 SetReaderPower(bool on) override {
    calls.push_back(std::string("SetReaderPower ") + (on ? "1" : "0"));
    return 1;
  }

 private:
  size_t reads_ = 0;
};

// The good and the bad identity differ only in the fifth byte, 21 against 6. The microcontroller
// check accepts the first and rejects the second.
constexpr std::array<u8, 12> kGoodIdentity = {0x12, 0x34, 0, 0, 21, 6, 15, 10, 30, 0, 0xFF, 0xFF};
constexpr std::array<u8, 12> kBadIdentity = {0x12, 0x34, 0, 0, 6, 6, 15, 10, 30, 0, 0xFF, 0xFF};

// Copies its answers when it is made. A later change to the fixture's clock fields therefore shows
// only in a chip made after the change.
class FakeRtc : public IRtcChip {
 public:
  FakeRtc(bool opens, bool reads, std::array<u8, kRegisters> registers)
      : opens_(opens), reads_(reads), registers_(registers) {}
  u8 IsOpen() const override { return opens_; }
  u8 ReadRegisters(u8* buffer) override {
    if (!reads_) return 0;
    std::copy(registers_.begin(), registers_.end(), buffer);
    return 1;
  }
  u8 WriteControl(u8) override { return 1; }

 private:
  bool opens_;
  bool reads_;
  std::array<u8, kRegisters> registers_;
};

// Register order is seconds, minutes, hours, weekday, date, month, year, control, with decimal
// digits packed two to a byte: 0x30 in the first means 30 seconds. Tests spoil one register at a
// time, so all the others must stay valid here.
constexpr std::array<u8, 8> kValidClock = {0x30, 0x15, 0x12, 0x03, 0x21, 0x06, 0x24, 0x10};

// A controller with fakes, its work lock held for the whole test so that every message the
// status supervision posts stays in the rings until the test takes it; and one status
// supervision made by the test, with a recording microcontroller link and clock chip.
class StatusFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(FakeOptions{}); }

  // Builds the harness before taking the work lock, since the lock belongs to the controller
  // inside it. The adjust callback is handed to the harness, for parts that must be replaced while
  // the controller is being made; parts needed only later can be set afterwards, as the clock chip
  // is.
  void Start(FakeOptions options, const std::function<void(ControllerParts&)>& adjust = {}) {
    harness_ = std::make_unique<ControllerHarness>(options, true, adjust);
    Controller().LockWork();
    // The lambda reads the fixture's fields at each call, so a test can change rtcOpens_,
    // rtcReads_ or clock_ halfway and the next chip follows.
    g_ControllerParts.rtcChip = [this]() -> IRtcChip* { return new FakeRtc(rtcOpens_, rtcReads_, clock_); };
    // Each condition gets a relay of its own, so a logged relay number tells which condition
    // acted. Without the relay flag the conditions would leave no trace in the recorder.
    ConfigureRecord([](ControllerRecord& record) {
      record.decisionMode = 1;       // the controller decides
      record.acFailureSchedule = 1;  // always reported
      record.tamperSchedule = 1;
      for (u32 c = 0; c < kControllerConditionCount; ++c) {
        record.conditions[c].relayFlag = 1;
        record.conditions[c].relay = i16(kConditionRelayBase + c);
      }
    });
  }

  // The application information is a global that the start report test changes, so it goes back to
  // its defaults here and the next test does not inherit an image state.
  void TearDown() override {
    Stop();
    g_ApplicationInfo = ApplicationInfo{};
  }

  // The order matters. The supervision goes first because its destructor cancels a timer and needs
  // a live controller. The rings are emptied before the lock is released, so that leftover
  // messages are not worked on, and the harness goes last. A harness must exist, so a test that
  // calls this itself has to call Start again before TearDown.
  void Stop() {
    status_.reset();
    g_McuLink = nullptr;
    Messages();
    Controller().UnlockWork();
    harness_.reset();
  }

  // Makes the status supervision; what it did while it was made is dropped.
  void MakeStatus(FakeMcu* mcu = nullptr) {
    // The link is set before the constructor runs because the start reports depend on it. The
    // three logs are cleared afterwards, so a test sees only what it causes itself. Tests about
    // the constructor make the supervision directly instead.
    g_McuLink = mcu;
    status_ = std::make_unique<CControllerStatus>();
    Messages();
    Recorder().Clear();
    if (mcu) mcu->calls.clear();
  }

  // Edits a copy of the current record and writes it back, so fields the callback leaves alone
  // keep their values. Draining the rings also discards messages from earlier steps, so a test
  // must check those before it calls this.
  void ConfigureRecord(const std::function<void(ControllerRecord&)>& edit) {
    ControllerRecord record = Controller().GetControllerRecord();
    edit(record);
    Controller().SetControllerRecord(record, false);
    Messages();
  }

  // Every message posted since the last call, as "code index a b".
  Lines Messages() {
    Lines taken;
    ControllerMessage message;
    while (Controller().GetControllerMessage(&message)) {
      taken.push_back(Text("%u %u ", message.code, message.index) + Text("0x%X 0x%X", message.a, message.b));
    }
    return taken;
  }

  // The controller events of the messages 46 among lines.
  static std::vector<u32> Events(const Lines& messages) {
    std::vector<u32> codes;
    for (const auto& line : messages) {
      unsigned code = 0, index = 0, a = 0;
      if (std::sscanf(line.c_str(), "%u %u 0x%X", &code, &index, &a) == 3 && code == kMsgForwardStatus &&
          index == CControllerStatus::kReportToIntegration)
        codes.push_back(a);
    }
    return codes;
  }

  // The other messages among lines.
  static Lines NonEvents(const Lines& messages) {
    Lines rest;
    for (const auto& line : messages)
      if (line.rfind("46 ", 0) != 0) rest.push_back(line);
    return rest;
  }

  // Matches a substring and keeps the order of the calls. The spaces in infixes such as " OnAction
  // " keep longer words from matching.
  Lines RecordedWith(const std::string& infix) {
    Lines found;
    for (const auto& call : Recorder().Calls())
      if (call.find(infix) != std::string::npos) found.push_back(call);
    return found;
  }

  // Passes only which bits changed. Whether a bit counts as set or cleared comes from the
  // controller's status word, so a test changes the word before calling this.
  void Report(u32 low, u32 high = 0) { status_->OnStatusChanged(MakeMessage(kMsgStatusChanged, 0, low, high)); }

  // One call to OnTick stands for one second; the tests count their delays in these ticks.
  void Tick(u32 count = 1) {
    for (u32 i = 0; i < count; ++i) status_->OnTick(TimerRecord{});
  }

  CController& Controller() { return harness_->Controller(); }
  FakeRecorder& Recorder() { return harness_->Recorder(); }

  std::unique_ptr<ControllerHarness> harness_;
  std::unique_ptr<CControllerStatus> status_;
  bool rtcOpens_ = true;
  bool rtcReads_ = true;
  std::array<u8, 8> clock_ = kValidClock;
};

// ---------------------------------------------------------------------------------------
// One bit at a time

struct BitCase {
  const char* name;
  u32 before;        // status word before the change
  u32 bit;           // reported in a
  bool set;          // the bit's state after the change
  u8 schedule = 1;   // both report schedules
  std::vector<u32> events;
  std::vector<std::pair<u32, bool>> conditions;
  int pattern = -1;  // the indicator pattern shown, -1 none
  u32 mask = 0;      // the mask word afterwards
};

class ControllerStatusBits : public StatusFixture {};

TEST_F(ControllerStatusBits, TableOfBits) {
  constexpr int kDecides = 7;  // the pattern of decision mode 1
  // The row "warning with overflow" starts from 0x1, sets 0x2 and so has the word 0x3 when 0x2 is
  // reported. The result is event 8 instead of 7, and condition 5 is left alone. Rows outside the
  // schedule expect no event and no relay, only the bit kept in the mask word.
  const BitCase cases[] = {
      {"overflow set", 0, 0x1, true, 1, {}, {}},
      {"warning level", 0, 0x2, true, 1, {7}, {{5, true}}},
      {"warning with overflow", 0x1, 0x2, true, 1, {8}, {}},
      {"warning cleared", 0, 0x2, false, 1, {9}, {{5, false}}},
      {"tamper", 0, 0x4, true, 1, {21}, {{8, true}}},
      {"tamper restored", 0, 0x4, false, 1, {22}, {{8, false}}},
      {"tamper outside its schedule", 0, 0x4, true, 0, {}, {}, -1, 0x4},
      {"lock power", 0, 0x8, true, 1, {53}, {{4, true}}},
      {"lock power restored", 0, 0x8, false, 1, {54}, {{4, false}}},
      {"link to the chip", 0, 0x10, true, 1, {29}, {}},
      {"link to the chip restored", 0, 0x10, false, 1, {30}, {}},
      {"microcontroller link", 0, 0x20, true, 1, {31}, {}},
      {"microcontroller link restored", 0, 0x20, false, 1, {32}, {}},
      {"boot loader", 0, 0x40, true, 1, {}, {}},
      {"module failure", 0, 0x80, true, 1, {59}, {{1, true}}},
      {"module restored", 0, 0x80, false, 1, {60}, {{1, false}}},
      {"AC failure", 0, 0x100, true, 1, {20}, {{0, true}}},
      {"AC restored", 0, 0x100, false, 1, {18}, {{0, false}}},
      {"AC failure outside its schedule", 0, 0x100, true, 0, {}, {}, -1, 0x100},
      {"DC failure", 0, 0x200, true, 1, {45}, {}},
      {"DC restored", 0, 0x200, false, 1, {46}, {}},
      {"supply trouble", 0, 0x400, true, 1, {16}, {}},
      {"supply restored", 0, 0x400, false, 1, {17}, {}},
      {"aux power", 0, 0x800, true, 1, {47}, {}},
      {"aux power restored", 0, 0x800, false, 1, {48}, {}},
      {"reader power", 0, 0x1000, true, 1, {49}, {}},
      {"reader power restored", 0, 0x1000, false, 1, {50}, {}},
      {"reader power control", 0, 0x2000, true, 1, {51}, {}},
      {"reader power control restored", 0, 0x2000, false, 1, {52}, {}},
      {"module power", 0, 0x4000, true, 1, {55}, {}},
      {"module power restored", 0, 0x4000, false, 1, {56}, {}},
      {"offline", 0, 0x8000, true, 1, {23}, {}, 9},
      {"online", 0, 0x8000, false, 1, {24}, {}, kDecides},
      {"slave link", 0, 0x10000, true, 1, {61}, {{6, true}}},
      {"slave link restored", 0, 0x10000, false, 1, {62}, {{6, false}}},
      {"module link", 0, 0x20000, true, 1, {57}, {{2, true}}},
      {"module link restored", 0, 0x20000, false, 1, {58}, {{2, false}}},
      {"clock chip", 0, 0x40000, true, 1, {27}, {}},
      {"clock chip restored", 0, 0x40000, false, 1, {28}, {}},
      {"bit 19", 0, 0x80000, true, 1, {}, {}},
      {"network not ready, countdown running", 0, 0x100000, true, 1, {}, {}, kDecides},
      {"network ready", 0, 0x100000, false, 1, {}, {}, kDecides},
      {"host name not resolved", 0, 0x200000, true, 1, {}, {}, 2},
      {"host name resolved", 0, 0x200000, false, 1, {}, {}, kDecides},
      {"defaults loaded", 0, 0x400000, true, 1, {2}, {}, 8},
      {"defaults acknowledged", 0, 0x400000, false, 1, {2}, {}, kDecides},
      {"network factory state", 0, 0x800000, true, 1, {0}, {}, 1},
      {"forced static", 0, 0x1000000, true, 1, {1}, {}, 3},
      {"reset by power", 0, 0x2000000, true, 1, {4}, {}, kDecides},
      {"reset by operator", 0, 0x4000000, true, 1, {6}, {}, kDecides},
      {"push button", 0, 0x8000000, true, 1, {5}, {}, kDecides},
      {"warm reset", 0, 0x10000000, true, 1, {3}, {}, kDecides},
  };
  // One supervision serves all rows, so mask bits and countdowns carry over from row to row. No
  // row ticks, which is why a DC failure does not go on to report supply trouble and why "network
  // not ready" still has its countdown running.
  MakeStatus();
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureRecord([&](ControllerRecord& record) { record.acFailureSchedule = record.tamperSchedule = c.schedule; });
    // Clearing the whole word first keeps the bits of the previous row from changing this one, for
    // example offline from overriding the pattern.
    Controller().ClearStatusBits(0xFFFFFFFF);
    Controller().SetStatusBits(c.before | (c.set ? c.bit : 0));
    Recorder().Clear();
    Report(c.bit);

    const Lines messages = Messages();
    EXPECT_EQ(Events(messages), c.events);
    Lines conditions;
    for (const auto& [condition, on] : c.conditions) conditions.push_back(ConditionLine(condition, on));
    EXPECT_EQ(RecordedWith(" OnAction "), conditions);
    // A row without a pattern expects no SetPattern call at all, which is stricter than expecting
    // the same pattern again.
    EXPECT_EQ(RecordedWith("SetPattern"), c.pattern < 0 ? Lines{} : Lines{PatternLine(u32(c.pattern))});
    // Only the row's own bit is compared, because the mask may still hold bits from earlier rows.
    EXPECT_EQ(status_->MaskWord() & c.bit, c.mask);
  }
}

// Bits of the high word have no handling here, and a report with nothing changed must not refresh
// the indicator either: the recorder has to stay entirely empty.
TEST_F(ControllerStatusBits, TheHighHalfAndAnEmptyReportDoNothing) {
  MakeStatus();
  Controller().SetStatusBits(0, kStatusHighIpLinkLost);
  Report(0, kStatusHighIpLinkLost);
  Report(0, 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Recorder().Calls().empty());
}

// A report of several bits handles each, lowest first; the battery field goes first.
TEST_F(ControllerStatusBits, SeveralBitsInOneReport) {
  MakeStatus();
  // 0x20000000 is battery level 1, which logs event 11. It comes before 21 and 23 although its bit
  // is the highest of the three.
  Controller().SetStatusBits(0x4 | 0x8000 | 0x20000000);
  Report(0x4 | 0x8000 | 0x20000000);
  EXPECT_EQ(Events(Messages()), (std::vector<u32>{11, 21, 23}));
}

// Outside the schedule the report only puts the bit into the mask word. The next report inside the
// schedule takes it out again and logs as usual, so the restore gives event 22 although the
// failure was never logged.
TEST_F(ControllerStatusBits, ScheduleBackInForceUnmasks) {
  MakeStatus();
  ConfigureRecord([](ControllerRecord& record) { record.tamperSchedule = 0; });
  Controller().SetStatusBits(kStatusTamper);
  Report(kStatusTamper);
  EXPECT_EQ(status_->MaskWord(), kStatusTamper);
  ConfigureRecord([](ControllerRecord& record) { record.tamperSchedule = 1; });
  Controller().ClearStatusBits(kStatusTamper);
  Report(kStatusTamper);
  EXPECT_EQ(status_->MaskWord(), 0u);
  EXPECT_EQ(Events(Messages()), (std::vector<u32>{22}));
}

// DC failure: supply trouble follows 5 s later unless AC is failing too; DC back clears it.
TEST_F(ControllerStatusBits, PowerSupplyTroubleAfterFiveSeconds) {
  struct Case {
    const char* name;
    u32 alsoSet;
    bool trouble;
  };
  const Case cases[] = {{"DC alone", 0, true}, {"DC with AC", kStatusAcPower, false}};
  MakeStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controller().ClearStatusBits(0xFFFFFFFF);
    Controller().SetStatusBits(kStatusDcPower | c.alsoSet);
    Report(kStatusDcPower);
    // Drops the DC failure event itself, so that the following four ticks can be checked for
    // complete silence.
    Messages();
    Tick(4);
    EXPECT_TRUE(Messages().empty());
    Tick();
    // The supervision sets the supply trouble bit itself and posts message 30 with the changed bit
    // on the fifth tick. With AC failing as well, the same tick does nothing.
    EXPECT_EQ(Messages(), c.trouble ? Lines{"30 0 0x400 0x0"} : Lines{});
    EXPECT_EQ((Controller().StatusLow() & kStatusPowerSupplyTrouble) != 0, c.trouble);
    // Ten more ticks show that the countdown runs once and does not start over while DC stays
    // away.
    Tick(10);
    EXPECT_TRUE(Messages().empty());
  }
  // Sets up the way back: DC is good again but supply trouble still stands. The one report must
  // clear that bit at once, without a tick, and post both the change and event 46, which is 0x2E.
  Controller().ClearStatusBits(kStatusDcPower | kStatusAcPower);
  Controller().SetStatusBits(kStatusPowerSupplyTrouble);
  Report(kStatusDcPower);
  EXPECT_EQ(Messages(), (Lines{"30 0 0x400 0x0", "46 768 0x2E 0x0"}));
  EXPECT_EQ(Controller().StatusLow() & kStatusPowerSupplyTrouble, 0u);
}

// ---------------------------------------------------------------------------------------
// Battery

class ControllerStatusBattery : public StatusFixture {};

TEST_F(ControllerStatusBattery, Levels) {
  struct Case {
    u8 level;
    Lines messages;
    Lines conditions;
  };
  const std::string off = ConditionLine(9, false), on = ConditionLine(9, true);
  // Levels 0 to 5 log event 10 + level, so level 3 gives 13, or 0xD; 6 and 7 do nothing. Condition
  // 9 goes off at level 0 and on at 1 to 3, while 4 and 5 leave it alone. Level 2 also sets the
  // controller offline and posts the messages 32 and 31.
  const Case cases[] = {
      {0, {"46 768 0xA 0x0"}, {off}},
      {1, {"46 768 0xB 0x0"}, {on}},
      {2, {"30 0 0x8000 0x0", "32 20 0x0 0x0", "46 768 0xC 0x0", "31 7 0x0 0x0"}, {on}},
      {3, {"46 768 0xD 0x0"}, {on}},
      {4, {"46 768 0xE 0x0"}, {}},
      {5, {"46 768 0xF 0x0"}, {}},
      {6, {}, {}},
      {7, {}, {}},
  };
  MakeStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.level));
    Controller().ClearStatusBits(0xFFFFFFFF);
    Recorder().Clear();
    const StatusBits changed = Controller().SetStatusField(kStatusBatteryMask, u32(c.level) << kStatusBatteryShift);
    // Writing level 0 into a cleared word changes no bits, so changed.low is 0 and the report
    // would be empty. The battery mask is added by hand for that row to make the level get
    // handled.
    Report(changed.low | (c.level == 0 ? kStatusBatteryMask : 0));
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(RecordedWith(" OnAction "), c.conditions);
    EXPECT_EQ((Controller().StatusLow() & kStatusHostOffline) != 0, c.level == 2);
  }
}

// Already offline: the critical battery logs and powers off without a second offline report.
TEST_F(ControllerStatusBattery, CriticalWhileOffline) {
  MakeStatus();
  Controller().SetStatusBits(kStatusHostOffline);
  Report(Controller().SetStatusField(kStatusBatteryMask, 2u << kStatusBatteryShift).low);
  EXPECT_EQ(Messages(), (Lines{"32 20 0x0 0x0", "46 768 0xC 0x0", "31 7 0x0 0x0"}));
}

// ---------------------------------------------------------------------------------------
// Reader power

class ControllerStatusReaderPower : public StatusFixture {
 protected:
  // The readers' power after each of count ticks: '1' on, '0' off.
  std::string PowerOverTicks(u32 count) {
    std::string states;
    for (u32 i = 0; i < count; ++i) {
      Tick();
      states += status_->ReaderPowerOn() ? '1' : '0';
    }
    return states;
  }
};

// Makes the supervision directly, because MakeStatus would clear the very calls that this test
// looks for.
TEST_F(ControllerStatusReaderPower, MadeWithThePowerOn) {
  g_McuLink = nullptr;
  Recorder().Clear();  // the controller's start-up applied the readers' settings too
  status_ = std::make_unique<CControllerStatus>();
  EXPECT_EQ(status_->ReaderPowerOn(), 1);
  EXPECT_EQ(status_->ReaderPowerGood(), 1);
  EXPECT_TRUE(Recorder().Has("power ReaderPowerOn"));
  EXPECT_EQ(Recorder().Count("reader "), 16u);
  EXPECT_TRUE(Recorder().Has("reader 15 ApplyConfig"));
}

TEST_F(ControllerStatusReaderPower, AFailureCyclesThePowerUntilRestored) {
  FakeMcu mcu;
  MakeStatus(&mcu);
  Controller().SetStatusBits(kStatusReaderPower);
  Report(kStatusReaderPower);
  EXPECT_EQ(Events(Messages()), (std::vector<u32>{49}));
  EXPECT_EQ(status_->ReaderPowerOn(), 0);
  EXPECT_EQ(status_->ReaderPowerLatched(), 1);
  EXPECT_TRUE(Recorder().Has("power ReaderPowerOff"));
  EXPECT_TRUE(Recorder().Has("reader 0 StopTimers"));
  EXPECT_EQ(mcu.calls, (Lines{"SetReaderPower 0"}));

  // The switch-off by the report is followed by two more ticks off, then the power alternates
  // between two ticks on and three off: on at ticks 3, 8 and 13. Tick 15 is the first of a new off
  // period, which the next part builds on. The cycling itself posts no messages while the failure
  // bit stays set.
  EXPECT_EQ(PowerOverTicks(15), "001100011000110");
  EXPECT_TRUE(Messages().empty());

  // Restored while switched off: the end of the running countdown switches on for good.
  Controller().ClearStatusBits(kStatusReaderPower);
  Report(kStatusReaderPower);
  EXPECT_EQ(Events(Messages()), (std::vector<u32>{50}));
  EXPECT_EQ(status_->ReaderPowerLatched(), 0);
  // The off period that began at tick 15 still runs its full three ticks, so two zeros remain. The
  // power then stays on because the restore has ended the latch.
  EXPECT_EQ(PowerOverTicks(10), "0011111111");
  EXPECT_TRUE(Messages().empty());
}

// Three reports take the flag through its life: the failure during a commanded switch-off logs no
// 49, the first restore logs no 50 and uses up the flag, and the second restore logs 50 again.
TEST_F(ControllerStatusReaderPower, FailingWhileSwitchedOffLogsNothing) {
  MakeStatus();
  status_->SetReaderPower(0, 0, 1);  // switched off on command
  Controller().SetStatusBits(kStatusReaderPower);
  Report(kStatusReaderPower);
  Controller().ClearStatusBits(kStatusReaderPower);
  Report(kStatusReaderPower);  // restored with the flag set: nothing either
  EXPECT_TRUE(Events(Messages()).empty());
  Report(kStatusReaderPower);  // the flag was used up: a second restore logs
  EXPECT_EQ(Events(Messages()), (std::vector<u32>{50}));
}

// A commanded switch-off that leaves the power measured good: the control does not work.
TEST_F(ControllerStatusReaderPower, ControlTroubleAfterTwoSeconds) {
  // The reader power bit is not set, which means the power still measures good after the
  // switch-off. The first tick only waits; the second sets the control trouble bit and posts the
  // change.
  MakeStatus();
  status_->SetReaderPower(0, 0, 1);
  Tick();
  EXPECT_TRUE(Messages().empty());
  Tick();
  EXPECT_EQ(Messages(), (Lines{"30 0 0x2000 0x0"}));
  EXPECT_NE(Controller().StatusLow() & kStatusReaderPowerControl, 0u);

  // Switched off again and now measured off: the trouble is over.
  Controller().SetStatusBits(kStatusReaderPower);
  Report(kStatusReaderPower);
  Messages();
  status_->SetReaderPower(0, 0, 1);
  Tick(2);
  // The same text as for the start of the trouble, since message 30 carries the changed bit and
  // not its state. Only the status word checked next tells that the bit is now cleared.
  EXPECT_EQ(Messages(), (Lines{"30 0 0x2000 0x0"}));
  EXPECT_EQ(Controller().StatusLow() & kStatusReaderPowerControl, 0u);
}

// The harness takes its options when it is built, so the fixture's own is ended and another one
// started without services.
TEST_F(ControllerStatusReaderPower, WithoutPowerMonitorTheSwitchReportsFalse) {
  Stop();
  FakeOptions options;
  options.services = false;
  Start(options);
  MakeStatus();
  EXPECT_FALSE(status_->SetReaderPower(1, 0, 0));
}

// ---------------------------------------------------------------------------------------
// Clock chip

class ControllerStatusClock : public StatusFixture {};

TEST_F(ControllerStatusClock, RegisterTable) {
  struct Case {
    const char* name;
    u32 reg;
    u8 value;
    bool valid;
  };
  // Both ends of the ranges are probed. Digits count as well as size: minutes 0x5A fails because A
  // is no decimal digit, and month 0x13 reads as 13 and not 19. Years below 05 are refused, and
  // the control register may go up to 0x63.
  const Case cases[] = {
      {"year 04", 6, 0x04, false},     {"year 05", 6, 0x05, true},      {"year 99", 6, 0x99, true},
      {"seconds 0x80", 0, 0x80, false}, {"seconds 59", 0, 0x59, true},   {"seconds 60", 0, 0x60, false},
      {"minutes 0x5A", 1, 0x5A, false}, {"hours 23", 2, 0x23, true},     {"hours 24", 2, 0x24, false},
      {"weekday 0", 3, 0x00, false},    {"weekday 7", 3, 0x07, true},    {"weekday 8", 3, 0x08, false},
      {"date 0", 4, 0x00, false},       {"date 31", 4, 0x31, true},      {"date 32", 4, 0x32, false},
      {"month 0", 5, 0x00, false},      {"month 12", 5, 0x12, true},     {"month 0x13", 5, 0x13, false},
      {"control 0x63", 7, 0x63, true},  {"control 0x64", 7, 0x64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<u8, 8> registers = kValidClock;
    registers[c.reg] = c.value;
    EXPECT_EQ(CControllerStatus::RegistersValid(registers), c.valid);
  }
}

// Each failure is added on top of the one before, ending with no chip factory at all, which counts
// as a failed check too.
TEST_F(ControllerStatusClock, TheChipMustOpenAndRead) {
  MakeStatus();
  EXPECT_TRUE(status_->CheckRtcChip());
  rtcReads_ = false;
  EXPECT_FALSE(status_->CheckRtcChip());
  rtcOpens_ = false;
  EXPECT_FALSE(status_->CheckRtcChip());
  g_ControllerParts.rtcChip = nullptr;
  EXPECT_FALSE(status_->CheckRtcChip());
}

// Only a change is posted: the clock bit in the status word remembers the last result, so a second
// check with the same outcome is silent. Year 04 is the invalid value used here.
TEST_F(ControllerStatusClock, CheckRtcReportsEachChangeOnce) {
  MakeStatus();
  clock_[6] = 0x04;
  status_->CheckRtc();
  EXPECT_EQ(Messages(), (Lines{"30 0 0x40000 0x0"}));
  status_->CheckRtc();
  EXPECT_TRUE(Messages().empty());
  EXPECT_NE(Controller().StatusLow() & kStatusClockChip, 0u);
  clock_ = kValidClock;
  status_->CheckRtc();
  EXPECT_EQ(Messages(), (Lines{"30 0 0x40000 0x0"}));
  status_->CheckRtc();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Controller().StatusLow() & kStatusClockChip, 0u);
}

// The network check runs at ticks 10 to 50, five times in the first 59. Tick 60 brings the sixth
// and also the first look at the invalid seconds register, after which the clock countdown is
// loaded anew.
TEST_F(ControllerStatusClock, TheTickChecksEverySixtySecondsAndTheNetworkEveryTen) {
  MakeStatus();
  clock_[0] = 0x80;
  Tick(59);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Recorder().Count("iplink CheckNetworkNotReady"), 5u);
  Tick();
  EXPECT_EQ(Messages(), (Lines{"30 0 0x40000 0x0"}));
  EXPECT_EQ(status_->ClockCheckCountdown(), CControllerStatus::kClockCheckSeconds);
  EXPECT_EQ(Recorder().Count("iplink CheckNetworkNotReady"), 6u);
}

// One row of the microcontroller check: the state of the link beforehand, the identities it
// answers with, and the messages and link calls expected in exact order.
struct McuCheckCase {
  const char* name;
  u8 failed;
  u8 present;
  bool linkBitBefore;
  std::vector<std::array<u8, 12>> identities;
  Lines messages;
  Lines mcuCalls;
};

TEST_F(ControllerStatusClock, TheMicrocontrollerCheck) {
  // Up to three identity reads are made. A read that succeeds with a bad identity is followed by
  // WaitReady, one that fails is not. Giving up calls SetPresent 0, SetFailed 0 and WaitReady, and
  // posts 0x20 only if that bit was not already set. Message 3 follows a good identity only when
  // the link bit was set or an earlier attempt was bad. A link that has failed is not read at all.
  const McuCheckCase cases[] = {
      {"fine", 0, 1, false, {kGoodIdentity}, {}, {"ReadInfo 1"}},
      {"back", 0, 1, true, {kGoodIdentity}, {"3 0 0x0 0x0"}, {"ReadInfo 1"}},
      {"fine after one bad identity", 0, 1, false, {kBadIdentity, kGoodIdentity}, {"3 0 0x0 0x0"},
       {"ReadInfo 1", "WaitReady", "ReadInfo 1"}},
      {"three bad identities",
       0,
       1,
       false,
       {kBadIdentity},
       {"30 0 0x20 0x0"},
       {"ReadInfo 1", "WaitReady", "ReadInfo 1", "WaitReady", "ReadInfo 1", "WaitReady", "SetPresent 0",
        "SetFailed 0", "WaitReady"}},
      {"no answer",
       0,
       1,
       true,
       {},
       {},
       {"ReadInfo 1", "ReadInfo 1", "ReadInfo 1", "SetPresent 0", "SetFailed 0", "WaitReady"}},
      {"link failed", 1, 1, false, {kGoodIdentity}, {"30 0 0x20 0x0"}, {"SetPresent 0", "SetFailed 0", "WaitReady"}},
      {"not present", 0, 0, false, {kGoodIdentity}, {"30 0 0x20 0x0"},
       {"ReadInfo 1", "SetPresent 0", "SetFailed 0", "WaitReady"}},
  };
  for (const McuCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcu mcu;
    MakeStatus(&mcu);
    // The row's values are set after the supervision is made, so its start reports run with the
    // defaults. The identities in particular must come later: reads with an empty list leave the
    // attempt counter at 0, so the check begins with the first entry.
    mcu.failed = c.failed;
    mcu.present = c.present;
    mcu.identities = c.identities;
    Controller().ClearStatusBits(0xFFFFFFFF);
    if (c.linkBitBefore) Controller().SetStatusBits(kStatusMcuLink);
    status_->CheckRtc();
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(mcu.calls, c.mcuCalls);
    // The supervision ends and the global link is cleared while mcu still exists, as mcu goes out
    // of scope with each row.
    status_.reset();
    g_McuLink = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Indicator

class ControllerStatusIndicator : public StatusFixture {};

// Numbers 0 to 14 each give one pattern. 15, the first beyond the table, and the largest 32-bit
// value must be ignored and leave the indicator as it was.
TEST_F(ControllerStatusIndicator, ShowStatusWords) {
  for (u32 n = 0; n <= 14; ++n) {
    SCOPED_TRACE(n);
    Recorder().Clear();
    Controller().ShowStatus(n);
    EXPECT_EQ(RecordedWith("SetPattern"), Lines{PatternLine(n)});
  }
  Recorder().Clear();
  Controller().ShowStatus(15);
  Controller().ShowStatus(0xFFFFFFFF);
  EXPECT_TRUE(RecordedWith("SetPattern").empty());
}

// Long flash counts of 0 and 17 are out of range and show nothing, so the single line expected
// belongs to the one short flash.
TEST_F(ControllerStatusIndicator, FlashCounts) {
  Recorder().Clear();
  Controller().ShowShortFlashes(1);
  Controller().ShowLongFlashes(0);
  Controller().ShowLongFlashes(17);
  EXPECT_EQ(RecordedWith("SetPattern"), Lines{"indicator SetPattern 000005DC 80000032"});
}

TEST_F(ControllerStatusIndicator, PriorityRows) {
  struct Case {
    const char* name;
    u32 status;
    u8 decisionMode;
    int pattern;  // -1: unchanged
  };
  // Each row adds lower-ranked bits to the one that should win. The order is forced static, host
  // name, network factory state, defaults, offline, and last the decision mode, where 0, 1 and 2
  // give patterns 5, 7 and 6. For example 0x400000 with 0x8000 shows 8, not 9.
  const Case cases[] = {
      {"forced static over all", 0x1000000 | 0x200000 | 0x800000 | 0x400000 | 0x8000, 1, 3},
      {"host name over factory", 0x200000 | 0x800000 | 0x400000 | 0x8000, 1, 2},
      {"network not ready while the countdown runs", 0x100000, 1, 7},
      {"network factory over defaults", 0x800000 | 0x400000 | 0x8000, 1, 1},
      {"defaults over offline", 0x400000 | 0x8000, 1, 8},
      {"offline", 0x8000, 0, 9},
      {"host decides", 0, 0, 5},
      {"controller decides", 0, 1, 7},
      {"host always decides", 0, 2, 6},
      {"other mode leaves the pattern", 0, 3, -1},
      {"restart bits show nothing of their own", 0x2000000 | 0x4000000 | 0x8000000 | 0x10000000, 2, 6},
  };
  MakeStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureRecord([&](ControllerRecord& record) { record.decisionMode = c.decisionMode; });
    Controller().ClearStatusBits(0xFFFFFFFF);
    Controller().SetStatusBits(c.status);
    Recorder().Clear();
    status_->UpdateStatusIndicator();
    EXPECT_EQ(RecordedWith("SetPattern"), c.pattern < 0 ? Lines{} : Lines{PatternLine(u32(c.pattern))});
  }
}

// Uses a harness of its own because the fixture builds one with the default options. Without an
// indicator the calls must pass quietly and leave no trace.
TEST(ControllerStatusIndicatorAbsent, NothingIsShown) {
  FakeOptions options;
  options.indicator = false;
  ControllerHarness harness(options);
  harness.Recorder().Clear();
  harness.Controller().ShowStatus(3);
  harness.Controller().ShowLongFlashes(2);
  EXPECT_TRUE(harness.Recorder().Calls().empty());
}

// ---------------------------------------------------------------------------------------
// Events and the start reports

class ControllerStatusEvents : public StatusFixture {
 protected:
  void SetUp() override {
    // The event buffer is replaced through the adjust callback so that it is already in place when
    // the controller is made; setting it after Start, as for the clock chip, would leave the
    // controller without it.
    Start(FakeOptions{}, [this](ControllerParts& parts) {
      parts.eventBuffer = [this]() -> IEventBuffer* { return new KeptEvents(kept_); };
    });
  }
  // As a member of the fixture it lives until after TearDown has ended the harness, which the
  // reference inside KeptEvents needs.
  std::vector<EventRecord> kept_;
};

TEST_F(ControllerStatusEvents, TheRecordAndTheIntegrationMessage) {
  MakeStatus();
  // Making the supervision logs its start events, so they are dropped to leave just the one record
  // under test.
  kept_.clear();
  EXPECT_TRUE(status_->LogControllerEvent(kEventDatabaseRestoreTypeMismatch));
  ASSERT_EQ(kept_.size(), 1u);
  EventRecord expected;
  expected.SetClass(EventClass::kController);
  expected.SetWord1(94);
  // Compares the whole record, so a byte set beyond the class and the event number 94 would fail
  // the test as well.
  EXPECT_EQ(kept_[0].bytes, expected.bytes);
  EXPECT_EQ(Messages(), (Lines{"46 768 0x5E 0x0"}));
}

TEST_F(ControllerStatusEvents, StartReports) {
  struct Case {
    const char* name;
    bool signature;
    bool mcuLink;
    u8 update;
    bool statusReads;
    u8 statusByte;
    u8 present;
    u8 blockState;
    std::vector<u32> events;
    Lines other;
    u32 bitsAfter;
  };
  // The events come in groups: 26 or 25 for a signature present or not, then the update result (0
  // gives 35, 1 gives 34, 2 gives 33, 3 gives 36, 7 gives none), then 38 for running or 37 for the
  // boot loader, then 42 or 41 for a valid or invalid image. An absent image logs none of the last
  // group, and a link that is missing or not present skips the third and sets 0x20.
  const Case cases[] = {
      {"no link", true, false, 0, false, 0, 0, kImageValid, {26, 35, 42}, {"30 0 0x20 0x0"}, 0x20},
      {"no signature", false, false, 0, false, 0, 0, kImageAbsent, {25, 35}, {"30 0 0x20 0x0"}, 0x20},
      {"reflashed and running", true, true, 1, true, 0x4, 1, kImageInvalid, {26, 34, 38, 41}, {}, 0},
      {"up to date", true, true, 2, true, 0x4, 1, kImageValid, {26, 33, 38, 42}, {}, 0},
      {"invalid image, in its boot loader", true, true, 3, true, 0x1, 1, kImageValid, {26, 36, 37, 42}, {}, 0x40},
      {"failed update, status unread", true, true, 0, false, 0x4, 1, kImageValid, {26, 35, 37, 42}, {}, 0x40},
      {"unknown result, absent", true, true, 7, false, 0, 0, kImageValid, {26, 42}, {"30 0 0x20 0x0"}, 0x20},
  };
  u8 signature[1] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcu mcu;
    mcu.updateResult = c.update;
    mcu.statusReads = c.statusReads;
    mcu.statusByte = c.statusByte;
    mcu.present = c.present;
    g_McuLink = c.mcuLink ? &mcu : nullptr;
    g_Signature = c.signature ? signature : nullptr;
    g_ApplicationInfo.blockState = c.blockState;
    Controller().ClearStatusBits(0xFFFFFFFF);
    // The boot loader bit is set beforehand, so the rows that end without 0x40 prove that the
    // constructor clears an old bit and does not merely leave it unset.
    Controller().SetStatusBits(kStatusMcuInBootLoader);
    Recorder().Clear();
    kept_.clear();

    // Made directly, as MakeStatus would throw away the start messages that are compared here.
    status_ = std::make_unique<CControllerStatus>();
    const Lines messages = Messages();
    EXPECT_EQ(Events(messages), c.events);
    EXPECT_EQ(NonEvents(messages), c.other);
    // Each event message must have its record in the event buffer, so the two counts agree.
    EXPECT_EQ(kept_.size(), c.events.size());
    EXPECT_EQ(Controller().StatusLow(), c.bitsAfter);
    EXPECT_TRUE(Recorder().Has("timers AddTimer 03000000 3"));
    status_.reset();
    // Cancelling must name the same pair as the timer added above, or a timer would be left
    // pointing at a supervision that no longer exists.
    EXPECT_TRUE(Recorder().Has("timers CancelTimer 03000000 3"));
    g_McuLink = nullptr;
  }
  // The array is local to this test, so the global must not keep its address.
  g_Signature = nullptr;
}

TEST(ControllerStatusEventsAbsent, WithoutAnEventBufferTheMessageStillGoes) {
  FakeOptions options;
  options.eventBuffer = false;
  ControllerHarness harness(options);
  // The fixture is not used here, so the lock is taken by hand for the same purpose: messages stay
  // in the rings until the test takes them.
  harness.Controller().LockWork();
  {
    CControllerStatus status;
    ControllerMessage message;
    // Empties the rings of the start messages, so the next message taken is the one for the warm
    // reset, event 3.
    while (harness.Controller().GetControllerMessage(&message)) {
    }
    EXPECT_TRUE(status.LogControllerEvent(kEventWarmReset));
    ASSERT_TRUE(harness.Controller().GetControllerMessage(&message));
    EXPECT_EQ(message.code, kMsgForwardStatus);
    EXPECT_EQ(message.a, 3u);
  }
  ControllerMessage message;
  // Run after the supervision has ended, so messages from its whole life are gone before the lock
  // is released.
  while (harness.Controller().GetControllerMessage(&message)) {
  }
  harness.Controller().UnlockWork();
}

// ---------------------------------------------------------------------------------------
// Conditions

class ControllerStatusCondition : public StatusFixture {};

TEST_F(ControllerStatusCondition, EntryFlags) {
  struct Case {
    const char* name;
    u32 condition;
    u8 mode;
    u8 relayFlag;
    u8 groupFlag;
    i16 number;
    Lines calls;
  };
  // The entry's mode appears as the third number after OnAction, and as the second after the group
  // number. Relay numbers stop at 255: 256 and -1 give no call, even with the flag set. With both
  // flags the group and the relay act on the same number. Conditions 11 to 18 have reasons 283 +
  // condition, so area 1 gives 294 and area 8 gives 301.
  const Case cases[] = {
      {"relay", 8, 0, 1, 0, 7, {"relay 7 OnAction 7 1 0 259 0 0 1 0"}},
      {"mode travels as timed", 0, 2, 1, 0, 3, {"relay 3 OnAction 3 1 2 260 0 0 1 0"}},
      {"group", 9, 0, 0, 1, 12, {"group 12 1 0 285 0 0 1 0"}},
      {"group and relay", 2, 1, 1, 1, 5, {"group 5 1 1 273 0 0 1 0", "relay 5 OnAction 5 1 1 273 0 0 1 0"}},
      {"relay 255", 4, 0, 1, 0, 255, {"relay 255 OnAction 255 1 0 291 0 0 1 0"}},
      {"relay 256 does not exist", 4, 0, 1, 0, 256, {}},
      {"negative relay", 4, 0, 1, 0, -1, {}},
      {"no flag", 6, 0, 0, 0, 5, {}},
      {"area 1 full", 11, 0, 1, 0, 1, {"relay 1 OnAction 1 1 0 294 0 0 1 0"}},
      {"area 8 full", 18, 0, 1, 0, 1, {"relay 1 OnAction 1 1 0 301 0 0 1 0"}},
      {"no condition 19", 19, 0, 1, 0, 1, {}},
  };
  FakeRecorder& recorder = Recorder();
  // Writes its values in the same order as the relay lines, so the expected texts for groups and
  // relays can be read side by side.
  g_ControllerParts.relayGroupAction = [&recorder](u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32 word,
                                                   u8 enabled, u8 cancel) {
    recorder.Record("group " + std::to_string(group) + " " + std::to_string(on) + " " + std::to_string(timed) + " " +
                    std::to_string(reason) + " " + std::to_string(duration) + " " + std::to_string(word) + " " +
                    std::to_string(enabled) + " " + std::to_string(cancel));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigureRecord([&](ControllerRecord& record) {
      // Wipes the relays that the fixture gave to each condition, so only the entry of this row
      // can act.
      for (ConditionSettings& entry : record.conditions) entry = ConditionSettings{};
      // The row for condition 19 lies past the end of the array, so it writes no entry and tests
      // only that SetCondition ignores the number.
      if (c.condition < kControllerConditionCount) {
        ConditionSettings& entry = record.conditions[c.condition];
        entry.mode = c.mode;
        entry.relayFlag = c.relayFlag;
        entry.groupFlag = c.groupFlag;
        entry.relay = c.number;
      }
    });
    Recorder().Clear();
    Controller().SetCondition(c.condition, true);
    Lines calls = RecordedWith(" OnAction ");
    const Lines groups = RecordedWith("group ");
    // Group calls are put in front whatever order they were recorded in, so this test does not
    // check whether the group or the relay acts first.
    calls.insert(calls.begin(), groups.begin(), groups.end());
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
