// The zone inputs on a controller of fakes: line codes, events, relay links, shunts, groups and
// Inputs.DAT. The test holds the work lock as a host handler would, and lets it go only when
// the controller thread must expire a timer.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/Door.h"
#include "access/Input.h"
#include "core/ChecksumFile.h"
#include "core/StringEx.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// Keeps every input event whole; the other classes are not looked at.
class KeptEvents : public IEventBuffer {
 public:
  bool HasInitError() const override { return false; }
  i32 AddEvent(std::span<const u8, kRecordBytes> record) override {
    std::lock_guard<std::mutex> hold(mutex_);
    EventRecord event;
    std::copy(record.begin(), record.end(), event.bytes.begin());
    if (event.Class() == u8(EventClass::kInput)) inputs_.push_back(event);
    return 0;
  }
  bool ReadNext(std::span<u8, kRecordBytes>) override { return false; }
  void StepBack() override {}
  void Clear() override {}
  void DeleteFiles() override {}

  static std::vector<EventRecord> Inputs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return inputs_;
  }
  static void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    inputs_.clear();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<EventRecord> inputs_;
};

class InputFixture : public ::testing::Test {
 public:
  InputFixture()
      : harness_({}, true,
                 [this](ControllerParts& parts) {
                   parts.input = [](u16 index) -> IInput* { return new CInput(index); };
                   parts.eventBuffer = [] { return new KeptEvents; };
                   parts.relayGroupAction = [this](u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32,
                                                   u8 enabled, u8) {
                     harness_.Recorder().Record("group " + std::to_string(group) + " " + std::to_string(on) + " " +
                                                std::to_string(timed) + " " + std::to_string(reason) + " " +
                                                std::to_string(duration) + " " + std::to_string(enabled));
                   };
                 }),
        work_(std::make_unique<CController::WorkLockGuard>(harness_.Controller())) {
    KeptEvents::Forget();
    Recorder().Clear();
  }
  ~InputFixture() override { work_.reset(); }

  FakeRecorder& Recorder() { return harness_.Recorder(); }
  CController& Controller() { return harness_.Controller(); }
  static CInput& Input(i32 n) { return *CInput::At(n); }

  void DecideLocally(bool on) {
    ControllerRecord record = Controller().GetControllerRecord();
    record.decisionMode = on ? 1 : 2;
    Controller().SetControllerRecord(record, false);
  }
  // Enabled and supervised by schedule 1 (always active).
  static InputConfig Supervised() {
    InputConfig config = CInput::DefaultConfig();
    config.enabled = 1;
    config.monitoringSchedule = 1;
    return config;
  }
  static void Configure(i32 n, const InputConfig& config) {
    Input(n).SetConfig(config, false);
    Input(n).SetSupervised(config.monitoringSchedule == 1);
  }
  // The relay calls recorded since the last Clear, in order.
  std::vector<std::string> RelayCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : harness_.Recorder().Calls())
      if (call.rfind("relay ", 0) == 0 || call.rfind("group ", 0) == 0) calls.push_back(call);
    return calls;
  }
  // The controller thread expires the input's shunt timer.
  void ExpireShuntTimer(u16 n) {
    work_.reset();
    TimerRecord record{MakeObjectHandle(ObjectKind::kInput, n), kTimerInputShunt, 0, 0, 0, kTimerKept};
    Controller().QueueTimerEvent(&record);
    harness_.AwaitIdle();
    work_ = std::make_unique<CController::WorkLockGuard>(Controller());
  }

  ControllerHarness harness_;
  MessageLog log_;
  std::unique_ptr<CController::WorkLockGuard> work_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Line codes: the state they leave and the tamper and trouble links they drive (relay 5 for
// tamper, latched; relay 6 for trouble).

struct LineCodeCase {
  const char* name;
  u8 code;
  bool tamper, trouble, fault;
  u8 state;
  std::vector<std::string> relays;
};

class InputLineCodes : public InputFixture, public ::testing::WithParamInterface<LineCodeCase> {};

TEST_P(InputLineCodes, LeaveTheStateAndDriveTheLinks) {
  const LineCodeCase& c = GetParam();
  InputConfig config = Supervised();
  config.tamperRelayFlag = 1, config.tamperLatched = 1, config.tamperNumber = 5;
  config.troubleRelayFlag = 1, config.troubleNumber = 6;
  Configure(3, config);
  Recorder().Clear();
  Input(3).SetTamper(c.tamper);
  Input(3).SetTrouble(c.trouble);
  Input(3).SetFault(c.fault);
  Input(3).OnLineCode(c.code);
  EXPECT_EQ(Input(3).GetState(), c.state);
  EXPECT_EQ(RelayCalls(), c.relays);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InputLineCodes,
    ::testing::Values(
        LineCodeCase{"NormalClearsEvenWithTamper", 0, true, false, false, 0, {}},
        LineCodeCase{"AlarmFromTheLine", 2, false, false, false, 2, {}},
        LineCodeCase{"TamperPutsInAlarm", 3, true, false, false, 2, {"relay 5 OnAction 5 1 1 512 3 0 1 0"}},
        LineCodeCase{"TamperClearedReleases", 3, false, false, true, 0, {"relay 5 OnAction 5 0 1 512 3 0 1 0"}},
        LineCodeCase{"TroublePutsInAlarm", 4, false, true, false, 2, {"relay 6 OnAction 6 1 0 768 3 0 1 0"}},
        LineCodeCase{"TamperLinkOnlyKeepsTheState", 5, true, false, false, 0, {"relay 5 OnAction 5 1 1 512 3 0 1 0"}},
        LineCodeCase{"TroubleLinkOnlyKeepsTheState", 6, false, true, false, 0, {"relay 6 OnAction 6 1 0 768 3 0 1 0"}},
        LineCodeCase{"OtherCodeFollowsTheConditions", 1, false, true, false, 2, {}},
        LineCodeCase{"UnknownCodeWithoutConditions", 9, false, false, true, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The device threads' flags are the ones the link reads back and the status getters report.
TEST_F(InputFixture, ConditionFlagsAreSharedWithTheLink) {
  IInput& link = Input(7);
  link.SetConditionFlag(IInput::kConditionTamper, true);
  link.SetConditionFlag(IInput::kConditionFault, true);
  EXPECT_TRUE(Input(7).IsTampered());
  EXPECT_TRUE(Input(7).IsFaulted());
  EXPECT_FALSE(Input(7).IsInTrouble());
  Input(7).SetTrouble(true);
  EXPECT_TRUE(link.ConditionFlag(IInput::kConditionTrouble));
  EXPECT_FALSE(link.ConditionFlag(9));
  EXPECT_EQ(link.Configuration(), reinterpret_cast<const u8*>(&Input(7).GetConfig()));
}

// ---------------------------------------------------------------------------------------
// Events and message 46

TEST_F(InputFixture, AStateChangeWritesItsEventAndForwardsIt) {
  InputConfig config = Supervised();
  config.activateRelayFlag = 1, config.activateNumber = 9;
  config.followRelayFlag = 1, config.followNumber = 10, config.followMode = 2;
  Configure(4, config);
  KeptEvents::Forget();
  log_.Clear();
  Recorder().Clear();
  Input(4).SetTamper(true);
  Input(4).OnLineCode(2);

  const std::vector<EventRecord> events = KeptEvents::Inputs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Source(), 4);
  // state kind 2, alarm, supervised, acted, tamper
  EXPECT_EQ(events[0].Parameter(), 0x0200 | 0x80 | 0x20 | 0x10 | 0x08);
  const auto forwarded = log_.WithCode(kMsgForwardStatus);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].index, 4);
  EXPECT_EQ(forwarded[0].a, 0x02B8u);
  EXPECT_EQ(RelayCalls(), (std::vector<std::string>{"relay 10 OnAction 10 1 1 271 4 0 1 0",
                                                     "relay 9 OnAction 9 1 0 1 4 0 1 0"}));

  // The same state again: the event and message 46, no relay.
  Recorder().Clear();
  Input(4).OnLineCode(2);
  EXPECT_EQ(KeptEvents::Inputs().size(), 2u);
  EXPECT_EQ(log_.WithCode(kMsgForwardStatus).size(), 2u);
  EXPECT_TRUE(RelayCalls().empty());
}

TEST_F(InputFixture, AnUnsupervisedInputNeitherShuntsNorReportsAMonitoredAlarm) {
  InputConfig config = Supervised();
  config.monitoringSchedule = 0;
  config.shuntZoneFlag = 1, config.shuntNumber = 8;
  Configure(3, config);
  Configure(8, Supervised());
  DecideLocally(true);
  KeptEvents::Forget();
  Input(3).OnLineCode(2);
  EXPECT_EQ(Input(3).GetMonitoredState(), 0);
  EXPECT_FALSE(Input(8).IsShunted());
  ASSERT_EQ(KeptEvents::Inputs().size(), 1u);
  EXPECT_EQ(KeptEvents::Inputs()[0].Parameter(), 0x0280);

  // With byte 11 the unsupervised input's state events are not written, nor forwarded.
  config.eventsOnlySupervised = 1;
  Configure(3, config);
  KeptEvents::Forget();
  log_.Clear();
  Input(3).OnLineCode(0);
  EXPECT_TRUE(KeptEvents::Inputs().empty());
  EXPECT_TRUE(log_.WithCode(kMsgForwardStatus).empty());
}

// ---------------------------------------------------------------------------------------
// Shunts

TEST_F(InputFixture, ATimedCommandShuntIsReleasedByItsTimer) {
  Configure(7, Supervised());
  KeptEvents::Forget();
  Recorder().Clear();
  Input(7).Shunt(true, 30);
  EXPECT_TRUE(Recorder().Has("timers AddTimer 04000007 4"));
  EXPECT_TRUE(Input(7).IsShuntTimed());
  EXPECT_EQ(Input(7).GetShuntSource(), CInput::kSourceCommand);
  ASSERT_EQ(KeptEvents::Inputs().size(), 1u);
  EXPECT_EQ(KeptEvents::Inputs()[0].Parameter(), 0x0400 | 0x40 | 0x20 | 0x01);
  EXPECT_EQ(KeptEvents::Inputs()[0].Word1(), 257u);

  ExpireShuntTimer(7);
  EXPECT_FALSE(Input(7).IsShunted());
  EXPECT_FALSE(Input(7).IsShuntTimed());
  ASSERT_EQ(KeptEvents::Inputs().size(), 2u);
  EXPECT_EQ(KeptEvents::Inputs()[1].Parameter(), 0x0300 | 0x20);
}

// Two request-to-exit inputs shunt the contact zone: it is released only when both restored.
TEST_F(InputFixture, AZoneStaysShuntedWhileAnotherInputStillShuntsIt) {
  DecideLocally(true);
  InputConfig rex = Supervised();
  rex.shuntZoneFlag = 1, rex.shuntNumber = 5;
  Configure(1, rex);
  Configure(2, rex);
  Configure(5, Supervised());

  Input(1).OnLineCode(2);
  EXPECT_TRUE(Input(5).IsShunted());
  EXPECT_EQ(Input(5).GetShuntSource(), 2);
  Input(2).OnLineCode(2);
  EXPECT_EQ(Input(5).GetShuntSource(), 3);
  Input(1).OnLineCode(0);
  EXPECT_TRUE(Input(5).IsShunted());
  EXPECT_EQ(Input(5).GetShuntSource(), 3);
  Input(2).OnLineCode(0);
  EXPECT_FALSE(Input(5).IsShunted());
  EXPECT_EQ(Input(5).GetShuntSource(), CInput::kSourceCommand);
}

// Host-written link numbers outside the inputs, relays or groups name nothing.
struct LinkNumberCase {
  const char* name;
  u8 zone, group;
  i16 number;
  std::vector<int> shunted;  // of inputs 0, 6 and 255
};

class InputShuntLinks : public InputFixture, public ::testing::WithParamInterface<LinkNumberCase> {};

TEST_P(InputShuntLinks, ShuntOnlyWhatTheyName) {
  const LinkNumberCase& c = GetParam();
  DecideLocally(true);
  for (i32 n : {0, 6, 255}) Configure(n, Supervised());
  InputConfig config = Supervised();
  config.shuntZoneFlag = c.zone, config.shuntGroupFlag = c.group, config.shuntNumber = c.number;
  Configure(9, config);
  Input(9).OnLineCode(2);
  std::vector<int> shunted;
  for (i32 n : {0, 6, 255})
    if (Input(n).IsShunted()) shunted.push_back(n);
  EXPECT_EQ(shunted, c.shunted);
}

INSTANTIATE_TEST_SUITE_P(Numbers, InputShuntLinks,
                         ::testing::Values(LinkNumberCase{"Zone6", 1, 0, 6, {6}},
                                           LinkNumberCase{"Zone300", 1, 0, 300, {}},
                                           LinkNumberCase{"ZoneMinus1", 1, 0, -1, {}},
                                           LinkNumberCase{"Group1IsAll", 0, 1, 1, {0, 6, 255}},
                                           LinkNumberCase{"Group0IsNone", 0, 1, 0, {}},
                                           LinkNumberCase{"Group200IsNone", 0, 1, 200, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputFixture, RelayLinksOutsideTheRelaysOrGroupsDriveNothing) {
  struct Row {
    u8 relay, group;
    i16 number;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {1, 0, 255, {"relay 255 OnAction 255 1 0 1 3 0 1 0"}},
      {1, 0, 256, {}},
      {1, 0, -1, {}},
      {0, 1, 199, {"group 199 1 0 1 3 1"}},
      {0, 1, 200, {}},
      {0, 1, 0, {}},
  };
  for (const Row& row : rows) {
    InputConfig config = Supervised();
    config.activateRelayFlag = row.relay, config.activateGroupFlag = row.group, config.activateNumber = row.number;
    Configure(3, config);
    Input(3).OnLineCode(0);
    Recorder().Clear();
    Input(3).OnLineCode(2);
    EXPECT_EQ(RelayCalls(), row.calls) << row.number;
  }
}

// An open door freezes the input: its changes wait until the last door lets go.
TEST_F(InputFixture, TheDoorShuntMaskHoldsChangesBackUntilReleased) {
  Configure(2, Supervised());
  Input(2).SetDoorShuntBit(0, true);
  Input(2).SetDoorShuntBit(3, true);
  KeptEvents::Forget();
  Input(2).OnLineCode(2);
  EXPECT_EQ(Input(2).GetState(), 2);
  EXPECT_EQ(Input(2).GetMonitoredState(), 0);  // the frozen state
  EXPECT_FALSE(Input(2).IsActive());
  Input(2).SetDoorShuntBit(0, false);
  EXPECT_TRUE(KeptEvents::Inputs().empty());
  Input(2).SetDoorShuntBit(3, false);
  ASSERT_EQ(KeptEvents::Inputs().size(), 1u);
  EXPECT_EQ(KeptEvents::Inputs()[0].Parameter() & 0x0780, 0x0280);
  EXPECT_EQ(Input(2).GetMonitoredState(), 2);
}

// ---------------------------------------------------------------------------------------
// Inputs.DAT

class InputTable : public InputFixture {
 public:
  std::string File() { return harness_.Board().ReadHostFile("vol/RamDisk/Inputs.DAT"); }
  // A checksummed table file with the given header and count records of byte value fill.
  static void WriteTable(u32 id, u32 length, u32 count, u32 tail, u8 fill) {
    CChecksumFile file(CStringEx(TableFilePath(kTableInputs)), CChecksumFile::kModeCreate, false);
    ASSERT_TRUE(file.IsOpen());
    const TableFileHeader header{id, length};
    ASSERT_EQ(file.Write(&header, sizeof header), sizeof header);
    const std::vector<u8> record(length, fill);
    for (u32 i = 0; i < count; ++i) ASSERT_EQ(file.Write(record.data(), length), length);
    ASSERT_EQ(file.Write(record.data(), tail), tail);
    ASSERT_TRUE(file.Close());
  }
};

// A refused file leaves what was in memory; a short one keeps the whole records before its end.
TEST_F(InputTable, LoadRefusesABadHeaderOrAShortRecord) {
  struct Row {
    const char* name;
    u32 id, length, count, tail;
    int takenUpTo;  // inputs below this number hold the file's records
  };
  const std::vector<Row> rows = {
      {"WrongId", 9, 62, 256, 0, 0},
      {"WrongRecordSize", 8, 61, 256, 0, 0},
      {"ShortRecord", 8, 62, 10, 30, 10},
      {"Whole", 8, 62, 256, 0, 256},
  };
  for (const Row& row : rows) {
    CController::WorkLockGuard hold(Controller());
    Controller().TableOwner(kTableInputs)->SetDefaults(kTableInputs);
    WriteTable(row.id, row.length, row.count, row.tail, 0x21);
    EXPECT_EQ(CInput::LoadTable(), row.takenUpTo == 256) << row.name;
    for (i32 n : {0, 9, 10, 255})
      EXPECT_EQ(Input(n).GetConfig().enabled, n < row.takenUpTo ? 0x21 : 0) << row.name << " input " << n;
  }
}

TEST_F(InputTable, DefaultsSaveWholeAndLoadBack) {
  ASSERT_EQ(Controller().TableOwner(kTableInputs), &Input(0));
  ASSERT_TRUE(CInput::SaveTable());
  const std::string bytes = File();
  ASSERT_EQ(bytes.size(), 15884u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x08\0\0\0\x3E\0\0\0", 8));
  // input 0's defaults: wiring mode 1, response and restore time 50, shunt time 15
  EXPECT_EQ(bytes.substr(8, 12), std::string("\0\0\0\x01\0\0\x32\0\x32\0\0\0", 12));
  EXPECT_EQ(u8(bytes[8 + 40]), 15);

  InputConfig config = Supervised();
  config.shuntNumber = -2;
  Input(200).SetConfig(config, false);
  ASSERT_TRUE(CInput::SaveTable());
  Input(200).SetDefaultConfig();
  ASSERT_TRUE(Controller().TableOwner(kTableInputs)->LoadTable(kTableInputs));
  EXPECT_EQ(Input(200).GetConfig().shuntNumber, -2);
  EXPECT_EQ(Input(200).GetConfig().enabled, 1);
}

// After the inputs in alarm, the doors shunt an input they list: disarmed (258), then in an
// exit delay (259), then in an entry delay (260).
TEST_F(InputFixture, DoorSourcesComeInTheirOrderAfterTheInputs) {
  DecideLocally(true);
  Configure(7, Supervised());
  std::array<u8, CDoor::kRecordBytes> record{};
  for (u32 offset : {CDoor::kDisarmedInputLink, CDoor::kExitDelayInputLink, CDoor::kEntryDelayInputLink}) {
    record[offset] = 1;      // zone
    record[offset + 2] = 7;  // input 7
  }
  CDoor door(2);
  door.SetRecord(record.data());
  struct Row {
    bool armed, exit, entry;
    i16 source;
  };
  for (const Row& row : std::vector<Row>{{false, true, true, 258}, {true, true, true, 259},
                                         {true, false, true, 260}, {true, false, false, 257}}) {
    door.SetArmed(row.armed);
    door.SetExitDelayRunning(row.exit);
    door.SetEntryDelayRunning(row.entry);
    CInput::RefreshAllDoorShunts();
    EXPECT_EQ(Input(7).GetShuntSource(), row.source) << row.armed << row.exit << row.entry;
  }
  // An input in alarm that names input 7 comes before every door.
  InputConfig rex = Supervised();
  rex.shuntZoneFlag = 1, rex.shuntNumber = 7;
  Configure(20, rex);
  door.SetArmed(false);
  Input(20).OnLineCode(2);
  EXPECT_EQ(Input(7).GetShuntSource(), 21);
  Input(20).OnLineCode(0);
  EXPECT_EQ(Input(7).GetShuntSource(), 258);
}

// While its shunt timer runs an input ignores other shunts, unless byte 43 lets a timed shunt
// restart it.
TEST_F(InputFixture, ARunningShuntTimerRestartsOnlyWhenAllowed) {
  DecideLocally(true);
  for (u8 restartable : {0, 1}) {
    InputConfig config = Supervised();
    config.shuntTime = 20;
    config.shuntRestartable = restartable;
    Configure(9, config);
    Input(9).Shunt(false, 0);
    Recorder().Clear();
    Input(9).ShuntByDoor(true, true, 5);
    Input(9).ShuntByDoor(true, true, 6);
    Input(9).ShuntByDoor(false, false, 6);
    EXPECT_EQ(Input(9).GetShuntSource(), restartable ? 6 : 5);
    EXPECT_TRUE(Input(9).IsShuntTimed());
    EXPECT_EQ(Recorder().Count("timers AddTimer 04000009 4"), restartable ? 2u : 1u);
  }
}
