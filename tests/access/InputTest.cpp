// The zone inputs on the simulated board with the real relays, doors and event buffer: line
// codes, events, relay links, shunts, groups and Inputs.DAT. The test holds the work lock as a
// host handler would, and lets it go only when the controller thread must drive a relay.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Relay.h"
#include "core/ChecksumFile.h"
#include "core/StringEx.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "tests/access/IoRig.h"

namespace {

class InputFixture : public ::testing::Test {
 public:
  InputFixture() {
    rig_.Harness().AwaitIdle();  // the microcontroller's first input words are handled
    work_ = std::make_unique<CController::WorkLockGuard>(Controller());
    ForgetEvents();
    Recorder().Clear();
  }
  ~InputFixture() override { work_.reset(); }

  FakeRecorder& Recorder() { return rig_.Recorder(); }
  CController& Controller() { return rig_.Controller(); }
  static CInput& Input(i32 n) { return *CInput::At(n); }
  static CRelay& RelayAt(i32 n) { return *Relay(n); }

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
  // Enabled, with no schedules and no activation time of its own.
  static void EnableRelay(i32 n) { RelayAt(n).SetConfig(RelayConfig{1, 0, 0, 0, 0}, 0); }
  // Sets row group of a groups table (relay or input) to hold exactly members.
  void SetGroup(u16 table, u32 group, std::initializer_list<u16> members) {
    const std::span<u8> rows = Controller().HeldTable(table);
    ASSERT_GE(rows.size(), (group + 1) * kGroupBytes);
    std::fill_n(rows.begin() + group * kGroupBytes, kGroupBytes, u8(0));
    for (u16 member : members) rows[group * kGroupBytes + member] = 1;
  }

  // The events written since the last ForgetEvents, of one class.
  void ForgetEvents() { seen_ = rig_.Events().size(); }
  std::vector<EventRecord> EventsSince(EventClass eventClass) {
    std::vector<EventRecord> events = rig_.Events();
    std::vector<EventRecord> kept;
    for (size_t i = seen_; i < events.size(); ++i)
      if (events[i].Class() == u8(eventClass)) kept.push_back(events[i]);
    return kept;
  }
  std::vector<EventRecord> InputEvents() { return EventsSince(EventClass::kInput); }
  // "relay 9 on 5" for each relay event since the last ForgetEvents: number, state, reason.
  std::vector<std::string> RelayEvents() {
    std::vector<std::string> out;
    for (const EventRecord& event : EventsSince(EventClass::kRelay))
      out.push_back("relay " + std::to_string(event.Source()) + ((event.Parameter() & 0x20) ? " on " : " off ") +
                    std::to_string(event.Word1()));
    return out;
  }
  // The controller thread handles what waits (the relays' drive messages among it).
  void LetTheControllerRun() {
    work_.reset();
    rig_.Harness().AwaitIdle();
    work_ = std::make_unique<CController::WorkLockGuard>(Controller());
  }
  // The devices set (or clear) both condition flags and report each with its link-only code.
  static void ReportConditions(i32 n, bool on) {
    Input(n).SetTamper(on);
    Input(n).OnLineCode(5);
    Input(n).SetTrouble(on);
    Input(n).OnLineCode(6);
  }
  void ExpireShuntTimer(u16 n) {
    ASSERT_TRUE(rig_.ExpireTimer(MakeObjectHandle(ObjectKind::kInput, n), kTimerInputShunt));
  }

  IoRig rig_;
  std::unique_ptr<CController::WorkLockGuard> work_;
  size_t seen_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Line codes: the state they leave, the input events they write (the same state again is
// written without acting; the link-only codes write none), and the tamper and trouble links
// they drive on the real relays (relay 5 for tamper, 6 for trouble; the reason is the link's
// base plus the input).

struct LineCodeCase {
  const char* name;
  bool primed;  // both flags were set and codes 5 and 6 switched both relays on
  u8 code;
  bool tamper, trouble, fault;
  u8 state;
  std::vector<u16> events;  // the parameters of the input events written
  std::vector<std::string> relays;
};

class InputLineCodes : public InputFixture, public ::testing::WithParamInterface<LineCodeCase> {};

TEST_P(InputLineCodes, LeaveTheStateAndDriveTheLinks) {
  const LineCodeCase& c = GetParam();
  InputConfig config = Supervised();
  config.tamperRelayFlag = 1, config.tamperNumber = 5;
  config.troubleRelayFlag = 1, config.troubleNumber = 6;
  Configure(3, config);
  EnableRelay(5);
  EnableRelay(6);
  if (c.primed) {
    ReportConditions(3, true);
    ASSERT_EQ(RelayAt(5).GetState() + RelayAt(6).GetState(), 2);
  }
  ForgetEvents();
  Input(3).SetTamper(c.tamper);
  Input(3).SetTrouble(c.trouble);
  Input(3).SetFault(c.fault);
  Input(3).OnLineCode(c.code);
  EXPECT_EQ(Input(3).GetState(), c.state);
  std::vector<u16> parameters;
  for (const EventRecord& event : InputEvents()) parameters.push_back(event.Parameter());
  EXPECT_EQ(parameters, c.events);
  EXPECT_EQ(RelayEvents(), c.relays);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InputLineCodes,
    ::testing::Values(
        LineCodeCase{"NormalClearsEvenWithTamper", false, 0, true, false, false, 0, {0x0228}, {}},
        LineCodeCase{"NormalLeavesTheLinks", true, 0, false, false, false, 0, {0x0220}, {}},
        LineCodeCase{"AlarmFromTheLine", false, 2, false, false, false, 2, {0x02B0}, {}},
        LineCodeCase{"TamperPutsInAlarm", false, 3, true, false, false, 2, {0x02B8}, {"relay 5 on 515"}},
        LineCodeCase{"TamperClearedReleases", true, 3, false, false, true, 0, {0x0222}, {"relay 5 off 515"}},
        LineCodeCase{"TroublePutsInAlarm", false, 4, false, true, false, 2, {0x02B4}, {"relay 6 on 771"}},
        LineCodeCase{"TroubleClearedReleases", true, 4, false, false, false, 0, {0x0220}, {"relay 6 off 771"}},
        LineCodeCase{"TamperLinkOnlyKeepsTheState", false, 5, true, false, false, 0, {}, {"relay 5 on 515"}},
        LineCodeCase{"TroubleLinkOnlyKeepsTheState", false, 6, false, true, false, 0, {}, {"relay 6 on 771"}},
        LineCodeCase{"OtherCodeFollowsTheConditions", false, 1, false, true, false, 2, {0x02B4}, {}},
        LineCodeCase{"UnknownCodeWithoutConditions", false, 9, false, false, true, 0, {0x0222}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The input links of input 3 on the monitor's relays: the alarm switches relay 0 on with
// reason 1 + 3 and the restore switches it off; tamper and trouble follow on relays 1 and 2.
TEST_F(InputFixture, TheLinksSwitchTheOnBoardRelays) {
  InputConfig config = Supervised();
  config.activateRelayFlag = 1, config.activateNumber = 0;
  config.tamperRelayFlag = 1, config.tamperNumber = 1;
  config.troubleRelayFlag = 1, config.troubleNumber = 2;
  Configure(3, config);
  for (i32 n : {0, 1, 2}) EnableRelay(n);
  LetTheControllerRun();
  const size_t before = rig_.Sim().Icm().RelayHistory().size();
  const auto driven = [&] {
    std::vector<std::string> history = rig_.Sim().Icm().RelayHistory();
    std::vector<std::string> out;
    for (size_t i = before; i < history.size(); ++i) out.push_back(history[i].substr(history[i].find("relay")));
    return out;
  };
  ForgetEvents();
  Input(3).OnLineCode(2);
  EXPECT_EQ(RelayAt(0).GetState(), 1);
  EXPECT_EQ(RelayAt(0).GetReason(), 4);
  ReportConditions(3, true);
  LetTheControllerRun();
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"relay 0 on 4", "relay 1 on 515", "relay 2 on 771"}));
  EXPECT_EQ(driven(), (std::vector<std::string>{"relay 1 value 1", "relay 2 value 1", "relay 3 value 1"}));

  ForgetEvents();
  Input(3).OnLineCode(0);
  ReportConditions(3, false);
  LetTheControllerRun();
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"relay 0 off 4", "relay 1 off 515", "relay 2 off 771"}));
  const std::vector<std::string> all = driven();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            (std::vector<std::string>{"relay 1 value 3", "relay 2 value 3", "relay 3 value 3"}));
}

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
  rig_.ResetDoors();  // input 4 is door 1's contact: no door reports this change too
  InputConfig config = Supervised();
  config.activateRelayFlag = 1, config.activateNumber = 9;
  config.followRelayFlag = 1, config.followNumber = 10, config.followMode = 2;
  Configure(4, config);
  EnableRelay(9);
  EnableRelay(10);
  ForgetEvents();
  rig_.Messages().Clear();
  Input(4).SetTamper(true);
  Input(4).OnLineCode(2);

  const std::vector<EventRecord> events = InputEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Source(), 4);
  // state kind 2, alarm, supervised, acted, tamper
  EXPECT_EQ(events[0].Parameter(), 0x0200 | 0x80 | 0x20 | 0x10 | 0x08);
  const auto forwarded = rig_.Messages().WithCode(kMsgForwardStatus);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].index, 4);
  EXPECT_EQ(forwarded[0].a, 0x02B8u);
  // The follow link first, then the activate link.
  EXPECT_EQ(RelayEvents(), (std::vector<std::string>{"relay 10 on 271", "relay 9 on 5"}));

  // The same state again: the event and message 46, no relay.
  ForgetEvents();
  Input(4).OnLineCode(2);
  EXPECT_EQ(InputEvents().size(), 1u);
  EXPECT_EQ(rig_.Messages().WithCode(kMsgForwardStatus).size(), 2u);
  EXPECT_TRUE(RelayEvents().empty());
}

TEST_F(InputFixture, AnUnsupervisedInputNeitherShuntsNorReportsAMonitoredAlarm) {
  InputConfig config = Supervised();
  config.monitoringSchedule = 0;
  config.shuntZoneFlag = 1, config.shuntNumber = 8;
  Configure(3, config);
  Configure(8, Supervised());
  DecideLocally(true);
  ForgetEvents();
  Input(3).OnLineCode(2);
  EXPECT_EQ(Input(3).GetMonitoredState(), 0);
  EXPECT_FALSE(Input(8).IsShunted());
  ASSERT_EQ(InputEvents().size(), 1u);
  EXPECT_EQ(InputEvents()[0].Parameter(), 0x0280);

  // With byte 11 the unsupervised input's state events are not written, nor forwarded.
  config.eventsOnlySupervised = 1;
  Configure(3, config);
  ForgetEvents();
  rig_.Messages().Clear();
  Input(3).OnLineCode(0);
  EXPECT_TRUE(InputEvents().empty());
  EXPECT_TRUE(rig_.Messages().WithCode(kMsgForwardStatus).empty());
}

// ---------------------------------------------------------------------------------------
// Shunts

TEST_F(InputFixture, ATimedCommandShuntIsReleasedByItsTimer) {
  Configure(7, Supervised());
  ForgetEvents();
  const u32 key = MakeObjectHandle(ObjectKind::kInput, 7);
  Input(7).Shunt(true, 30);
  EXPECT_EQ(rig_.Remaining(key, kTimerInputShunt), 30u);
  EXPECT_TRUE(Input(7).IsShuntTimed());
  EXPECT_EQ(Input(7).GetShuntSource(), CInput::kSourceCommand);
  ASSERT_EQ(InputEvents().size(), 1u);
  EXPECT_EQ(InputEvents()[0].Parameter(), 0x0400 | 0x40 | 0x20 | 0x01);
  EXPECT_EQ(InputEvents()[0].Word1(), 257u);

  ExpireShuntTimer(7);
  EXPECT_FALSE(Input(7).IsShunted());
  EXPECT_FALSE(Input(7).IsShuntTimed());
  EXPECT_EQ(rig_.Remaining(key, kTimerInputShunt), 0u);
  ASSERT_EQ(InputEvents().size(), 2u);
  EXPECT_EQ(InputEvents()[1].Parameter(), 0x0300 | 0x20);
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

// Host-written link numbers outside the inputs, relays or groups name nothing. Input group 2
// holds inputs 6 and 255, group 199 input 0.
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
  SetGroup(kTableInputGroups, 2, {6, 255});
  SetGroup(kTableInputGroups, 199, {0});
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
                                           LinkNumberCase{"Group2FromTheTable", 0, 1, 2, {6, 255}},
                                           LinkNumberCase{"Group199FromTheTable", 0, 1, 199, {0}},
                                           LinkNumberCase{"GroupMinus1IsNone", 0, 1, -1, {}},
                                           LinkNumberCase{"Group0IsNone", 0, 1, 0, {}},
                                           LinkNumberCase{"Group200IsNone", 0, 1, 200, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An input whose shunt link names a group it belongs to shunts the others, not itself: its
// alarm stays monitored and keeps its follow relay on.
TEST_F(InputFixture, AnInputDoesNotShuntItself) {
  DecideLocally(true);
  Configure(4, Supervised());
  InputConfig config = Supervised();
  config.shuntGroupFlag = 1, config.shuntNumber = 1;
  config.followRelayFlag = 1, config.followNumber = 7;
  Configure(9, config);
  EnableRelay(7);
  Input(9).OnLineCode(2);
  EXPECT_TRUE(Input(4).IsShunted());
  EXPECT_FALSE(Input(9).IsShunted());
  EXPECT_EQ(Input(9).GetMonitoredState(), CInput::kStateAlarm);
  EXPECT_EQ(RelayAt(7).GetState(), 1);
  Input(9).OnLineCode(0);
  EXPECT_FALSE(Input(4).IsShunted());
  EXPECT_EQ(RelayAt(7).GetState(), 0);
}

// Relay group 199 holds relays 7 and 8; relays 7, 8 and 255 are enabled.
TEST_F(InputFixture, RelayLinksOutsideTheRelaysOrGroupsDriveNothing) {
  struct Row {
    u8 relay, group;
    i16 number;
    std::vector<std::string> switched;
  };
  const std::vector<Row> rows = {
      {1, 0, 255, {"relay 255 on 4"}},
      {1, 0, 256, {}},
      {1, 0, -1, {}},
      {0, 1, 199, {"relay 7 on 4", "relay 8 on 4"}},
      {0, 1, 1, {"relay 7 on 4", "relay 8 on 4", "relay 255 on 4"}},
      {0, 1, 200, {}},
      {0, 1, 0, {}},
      {0, 1, -1, {}},
  };
  SetGroup(kTableRelayGroups, 199, {7, 8});
  for (i32 n : {7, 8, 255}) EnableRelay(n);
  for (const Row& row : rows) {
    InputConfig config = Supervised();
    config.activateRelayFlag = row.relay, config.activateGroupFlag = row.group, config.activateNumber = row.number;
    Configure(3, config);
    ForgetEvents();
    Input(3).OnLineCode(2);
    EXPECT_EQ(RelayEvents(), row.switched) << row.number;
    Input(3).OnLineCode(0);  // the same link lets them go
    for (i32 n : {7, 8, 255}) EXPECT_EQ(RelayAt(n).GetState(), 0) << row.number << " relay " << n;
  }
}

// Faults and shunts by input group: group 1 is every input, 2..199 the InputGroups table's
// rows, 0, 200 and anything else none. Group 2 holds inputs 4 and 250, group 199 input 7;
// input 7 alone is faulted.
TEST_F(InputFixture, GroupsFaultAndShuntTheirMembers) {
  struct Row {
    i32 group;
    std::vector<int> members;  // of inputs 4, 7 and 250
    bool faulted;
  };
  const std::vector<Row> rows = {
      {0, {}, false},         {1, {4, 7, 250}, true}, {2, {4, 250}, false}, {199, {7}, true},
      {200, {}, false},       {300, {}, false},       {-1, {}, false},
  };
  DecideLocally(true);
  SetGroup(kTableInputGroups, 2, {4, 250});
  SetGroup(kTableInputGroups, 199, {7});
  for (i32 n : {4, 7, 250}) Configure(n, Supervised());
  Input(7).SetFault(true);
  for (const Row& row : rows) {
    std::vector<int> members, shunted;
    for (i32 n : {4, 7, 250})
      if (Input(n).IsInGroup(row.group)) members.push_back(n);
    EXPECT_EQ(members, row.members) << row.group;
    EXPECT_EQ(CInput::IsInputGroupFaulted(row.group), row.faulted) << row.group;
    CInput::ShuntInputGroup(row.group, true, false, 30);
    for (i32 n : {4, 7, 250}) {
      if (!Input(n).IsShunted()) continue;
      shunted.push_back(n);
      EXPECT_EQ(Input(n).GetShuntSource(), 30) << row.group;
    }
    EXPECT_EQ(shunted, row.members) << row.group;
    CInput::ShuntInputGroup(row.group, false, false, 30);
    for (i32 n : {4, 7, 250}) EXPECT_FALSE(Input(n).IsShunted()) << row.group << " input " << n;
  }
}

// An open door freezes the input: its changes wait until the last door lets go.
TEST_F(InputFixture, TheDoorShuntMaskHoldsChangesBackUntilReleased) {
  Configure(2, Supervised());
  Input(2).SetDoorShuntBit(0, true);
  Input(2).SetDoorShuntBit(3, true);
  ForgetEvents();
  Input(2).OnLineCode(2);
  EXPECT_EQ(Input(2).GetState(), 2);
  EXPECT_EQ(Input(2).GetMonitoredState(), 0);  // the frozen state
  EXPECT_FALSE(Input(2).IsActive());
  Input(2).SetDoorShuntBit(0, false);
  EXPECT_TRUE(InputEvents().empty());
  Input(2).SetDoorShuntBit(3, false);
  ASSERT_EQ(InputEvents().size(), 1u);
  EXPECT_EQ(InputEvents()[0].Parameter() & 0x0780, 0x0280);
  EXPECT_EQ(Input(2).GetMonitoredState(), 2);
}

// ---------------------------------------------------------------------------------------
// Inputs.DAT

class InputTable : public InputFixture {
 public:
  std::string File() { return rig_.Board().ReadHostFile("vol/RamDisk/Inputs.DAT"); }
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
      {"ShortRecordBeforeTheSum", 8, 62, 10, 58, 10},  // the trailer is no part of a record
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
  CDoor& door = rig_.DoorAt(2);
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

// A refresh that is not of the input alone re-evaluates what every input and relay holds: a
// door that armed lets go of the input it shunted, and a relay that nothing holds goes off.
TEST_F(InputFixture, ARefreshNotAloneReevaluatesAllShuntsAndRelays) {
  DecideLocally(true);
  Configure(5, Supervised());
  rig_.SetDoorBytes(2, CDoor::kDisarmedInputLink, {1, 0, 5, 0});  // zone 5
  CInput::RefreshAllDoorShunts();
  ASSERT_EQ(Input(5).GetShuntSource(), CInput::kSourceDisarmedDoor);
  rig_.DoorAt(2).SetArmed(true);
  EnableRelay(7);
  RelayAt(7).Activate(1, 0, CRelay::kReasonHost, 0);
  ASSERT_EQ(RelayAt(7).GetState(), 1);

  Input(2).Refresh(1);
  EXPECT_TRUE(Input(5).IsShunted());
  EXPECT_EQ(RelayAt(7).GetState(), 1);
  Input(2).Refresh(0);
  EXPECT_FALSE(Input(5).IsShunted());
  EXPECT_EQ(RelayAt(7).GetState(), 0);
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
