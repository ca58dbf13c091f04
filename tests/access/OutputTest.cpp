// The controller's own outputs on the board's simulated microcontroller: the command bytes of
// each activation mode, the channel map, the door conditions an evaluation finds, the timer,
// the output events in the real buffer, the module points' copy and the Outputs table file.
// The test holds the work lock as a host handler would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Output.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "tests/access/IoRig.h"
#include "tests/support/SimBoard.h"

namespace {

// Each test brings doors, settings and output records into a chosen state, makes an output act by
// a door signal, a host set, an evaluation or an expired timer, and compares the complete trace
// this leaves. The traces are command bytes, event records and module copies, and fetching one
// also uses it up. The same helpers are therefore called without looking at the result, to throw
// away what the preparation caused. Settings are stored without being applied, so an output acts
// on them at its next signal or evaluation. Tests that rebuild the rig or restart the
// microcontroller give up the work lock meanwhile and take it again.
constexpr u8 kOutputClass = 18;

// The outputs' commands (8 channel flags, 18 off, 19 on, 20 pattern) as "20: 08 00 01 05 0f 14".
std::vector<std::string> OutputCommands(const std::vector<board::SimMcu::LoggedCommand>& log) {
  std::vector<std::string> texts;
  // Dropping the other commands lets a test compare the whole list, so an extra or reordered
  // output command fails just as a missing one does.
  for (const auto& command : log)
    if (command.code == 8 || (command.code >= 18 && command.code <= 20))
      texts.push_back(std::to_string(command.code) + ": " + HexBytes(command.request.data(), command.request.size()));
  return texts;
}

// The raw bytes take in every field of the record, also those a test did not touch. The length is
// passed along, so zero bytes do not end the string.
std::string FileBytes(const OutputRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock is taken before the shared controller is changed. With the offline status cleared,
    // output events reach the buffer, and the closing Commands() discards what the start-up sent,
    // so a test begins with an empty log.
    work_.emplace(rig_.Controller());
    ASSERT_NE(Output(0), nullptr);
    ASSERT_NE(Output(63), nullptr);
    rig_.Controller().ClearStatusBits(kStatusHostOffline);
    DecideLocally(true);
    Commands();
  }
  void TearDown() override { work_.reset(); }

  static COutput& Out(u16 n) { return *Output(n); }
  CController& Controller() { return rig_.Controller(); }

  // Reads the whole controller record, alters one entry and writes it back, so settings made
  // earlier in a test survive. The code indexes the array unchecked and must lie inside it.
  void SetEntry(u8 code, AnnunciationEntry entry) {
    ControllerRecord record = Controller().GetControllerRecord();
    record.annunciation[code] = entry;
    Controller().SetControllerRecord(record, false);
  }
  // Reaches a setting by its byte position in the record. Nothing checks the offset, so it must be
  // below the size of ControllerRecord.
  void SetControllerByte(u32 offset, u8 value) {
    ControllerRecord record = Controller().GetControllerRecord();
    reinterpret_cast<u8*>(&record)[offset] = value;
    Controller().SetControllerRecord(record, false);
  }
  // With 2 an evaluation takes account of the state the host set on a door; with 1 it ignores that
  // state, as the two hostSet(23) rows of the evaluation test show.
  void DecideLocally(bool local) {
    ControllerRecord record = Controller().GetControllerRecord();
    record.decisionMode = local ? 1 : 2;
    Controller().SetControllerRecord(record, false);
  }
  // Edits a copy and stores it with apply 0, so no command goes out and the log stays usable for
  // the step under test.
  void Change(u16 n, const std::function<void(OutputRecord&)>& change) {
    OutputRecord record = Out(n).Record();
    change(record);
    Out(n).SetRecord(record, 0);
  }
  // Links the code as well, since a signal whose code is not linked leaves the output alone. The
  // links and modes of other codes stay as they were.
  void SetMode(u16 n, u8 code, u8 mode) {
    Change(n, [&](OutputRecord& r) {
      r.codeModes[code] = mode;
      r.codeLinks[code] = 1;
    });
  }
  // The outputs' commands sent since the last call.
  std::vector<std::string> Commands() {
    const auto texts = OutputCommands(rig_.Sim().Mcu().CommandLog());
    // Empties the complete log, not just the output commands picked out above.
    rig_.Sim().Mcu().ClearLog();
    return texts;
  }
  // The output events written since the last call, oldest first.
  std::vector<EventRecord> NewEvents() {
    const std::vector<EventRecord> all = rig_.EventsOfClass(kOutputClass);
    // The buffer keeps its old events, so the count from the last call marks where the new ones
    // start. The minimum keeps that start inside the vector if the buffer now holds fewer events
    // than before.
    std::vector<EventRecord> fresh(all.begin() + std::min(all.size(), seenEvents_), all.end());
    seenEvents_ = all.size();
    return fresh;
  }
  // The module points' copies sent since the last call, as "20 {2 3 12 0 5 6 13 0}".
  std::vector<std::string> ModuleCopies() {
    std::vector<std::string> copies;
    const std::string prefix = "modules SetOutputPoint ";
    for (const std::string& call : rig_.Recorder().Calls())
      if (call.rfind(prefix, 0) == 0) copies.push_back(call.substr(prefix.size()));
    // Forgets all recorded calls, including those without the prefix, so one call cannot be
    // counted in two rows.
    rig_.Recorder().Clear();
    return copies;
  }
  // Gives the runtime bytes in the same decimal form as the text inside a module copy's braces, so
  // one expected string can check both.
  static std::string RuntimeState(u16 n) {
    u8 runtime[COutput::kRuntimeBytes];
    Out(n).GetRuntimeState(runtime);
    std::string text;
    for (u8 byte : runtime) text += (text.empty() ? "" : " ") + std::to_string(byte);
    return text;
  }
  // A result of 0 has two meanings: no timer is filed, or an expired one is still kept.
  // ExpireTimer tells them apart, as it succeeds on the kept one.
  u32 TimerLeft(u16 n) { return rig_.Remaining(MakeObjectHandle(ObjectKind::kOutput, n), kTimerOutput); }
  bool ExpireTimer(u16 n) { return rig_.ExpireTimer(MakeObjectHandle(ObjectKind::kOutput, n), kTimerOutput); }

  IoRig rig_;
  // Optional, so that a test can release the lock and later take it on the controller the rig then
  // holds. It is declared after rig_ and so is destroyed before the controller it refers to.
  std::optional<CController::WorkLockGuard> work_;
  size_t seenEvents_ = 0;
};

// ---------------------------------------------------------------------------------------
// Channels and activation modes

TEST_F(OutputTest, EachOnboardOutputDrivesItsChannel) {
  struct Case {
    u16 output;
    const char* off;  // command 18: the channel's bit
    const char* on;   // command 19: the channel
  };
  // Command 18 carries a bit mask with channels 8 to 15 in its first byte and 0 to 7 in its
  // second, while command 19 carries the channel number itself. Output 6 is channel 9: bit 9 - 8 =
  // 1 of the first byte gives 02 00, and switching on sends 09.
  const Case cases[] = {
      {0, "18: 00 01 00 00", "19: 00 00 00 00"},
      {5, "18: 00 20 00 00", "19: 05 00 00 00"},
      {6, "18: 02 00 00 00", "19: 09 00 00 00"},
      {12, "18: 00 08 00 00", "19: 03 00 00 00"},
      {15, "18: 80 00 00 00", "19: 0f 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Out(c.output).SetState(0, 1);
    Out(c.output).SetState(0, 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{c.on, c.off}));
    // Switched on for a time: the controller's timer ends it.
    Out(c.output).ActivateTimed(7);
    EXPECT_EQ(Commands(), std::vector<std::string>{c.on});
    EXPECT_EQ(TimerLeft(c.output), 7u);
    ASSERT_TRUE(ExpireTimer(c.output));
    EXPECT_EQ(Commands(), std::vector<std::string>{c.off});
  }
  Out(20).SetState(0, 1);  // a module point only
  Out(20).Deactivate();
  EXPECT_TRUE(Commands().empty());
}

TEST_F(OutputTest, ARecordIsStoredAndAppliedOnlyWhenAsked) {
  // Applied: command 8 with every channel's two flags, then the evaluation's command.
  struct Case {
    const char* name;
    u16 output;
    std::function<void(OutputRecord&)> change;
    u8 apply;
    std::vector<std::string> commands;
  };
  // The rows build on each other. Command 8 holds the enabled mask and then the second-flag mask,
  // both in the byte order of command 18. Disabling output 6 (channel 9) clears bit 1 of the first
  // byte, ff to fd, while 00 20 still shows the flag that the first row set on channel 5.
  const Case cases[] = {
      {"second flag", 5, [](OutputRecord& r) { r.secondFlag = 1; }, 1, {"8: ff ff 00 20", "18: 00 20 00 00"}},
      {"disabled", 6, [](OutputRecord& r) { r.enabled = 0; }, 1, {"8: fd ff 00 20", "18: 02 00 00 00"}},
      {"stored only", 0, [](OutputRecord& r) { r.enabled = 0; }, 0, {}},
      {"a module point", 20, [](OutputRecord& r) { r.secondFlag = 1; }, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, as the check below expects exactly one message for this SetRecord.
    rig_.Messages().Clear();
    OutputRecord record = Out(c.output).Record();
    c.change(record);
    Out(c.output).SetRecord(record, c.apply);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(FileBytes(Out(c.output).Record()), FileBytes(record));
    // The table change is announced even for the row that is merely stored and for the module
    // point, neither of which sends a command.
    const auto posted = rig_.Messages().WithCode(kMsgTableChanged);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].index, kTableOutputs);
  }
}

TEST_F(OutputTest, ASignalSwitchesInTheModeOfItsCode) {
  // Output 2 (channel 8) follows door 0 and code 0 by default.
  struct Case {
    const char* name;
    u8 mode;
    AnnunciationEntry entry;
    std::vector<std::string> commands;
    u32 timerSeconds;  // 0: no output timer runs
  };
  // A pattern command holds the channel, a seconds byte, then the entry's fourth, first and second
  // fields and the sum of the second and third. {5, 15, 5, 1, 5} gives 01 05 0f and 15 + 5 = 20 =
  // 14 hex. The sum stops at 255: 200 + 100 is sent as ff. In mode 3, a fourth field of 1 leaves
  // the seconds byte 0 and starts the controller's timer; with 4 the seconds go into the command
  // and no timer runs here.
  const Case cases[] = {
      {"steady", 0, {5, 15, 5, 1, 5}, {"19: 08 00 00 00"}, 0},
      {"timed", 1, {5, 15, 5, 1, 5}, {"19: 08 00 00 00"}, 5},
      {"pattern", 2, {5, 15, 5, 1, 5}, {"20: 08 00 01 05 0f 14"}, 0},
      {"pattern timed here", 3, {5, 15, 5, 1, 20}, {"20: 08 00 01 05 0f 14"}, 20},
      {"pattern timed by the microcontroller", 3, {5, 5, 100, 4, 1}, {"20: 08 01 04 05 05 69"}, 0},
      {"count capped", 3, {5, 200, 100, 4, 1}, {"20: 08 01 04 05 c8 ff"}, 0},
      {"unknown mode", 7, {5, 15, 5, 1, 5}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out(2).SetState(0, 0);  // no timer left from the row before
    SetEntry(0, c.entry);
    SetMode(2, 0, c.mode);
    Commands();
    NewEvents();
    COutput::SignalDoorEvent(0, 0, 1);
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(TimerLeft(2), c.timerSeconds);
    const auto events = NewEvents();
    // A mode the output does not know switches nothing, and so there is no event to examine
    // either.
    if (c.commands.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Source(), 2);
    // Value 4 says the output is on and value 8 that the controller's output timer runs. A pattern
    // the microcontroller times itself therefore reports 1 | 4, without the 8.
    EXPECT_EQ(events[0].Parameter(), c.timerSeconds ? 1 | 4 | 8 : 1 | 4);
    EXPECT_EQ(events[0].Word1(), 0u);
    EXPECT_EQ(events[0].Word2(), 0u);
  }
}

TEST_F(OutputTest, TheWaitsTakeTheirTimesFromTheirOwnSettings) {
  // Code 3 (waiting for a PIN) and code 24 (waiting for a second card) on output 2.
  struct Case {
    u8 code;
    u32 offset;
  };
  for (const Case c : {Case{3, 7}, Case{24, 224}}) {
    SCOPED_TRACE(int(c.code));
    // The entry's own 9 seconds are there to be ignored: a timer showing 9 instead of 40 would
    // mean that the time came from the entry.
    SetEntry(c.code, {0, 0, 0, 0, 9});
    SetControllerByte(c.offset, 40);
    SetMode(2, c.code, 1);
    COutput::SignalDoorEvent(0, c.code, 1);
    EXPECT_EQ(TimerLeft(2), 40u);
    Out(2).SetState(0, 0);
  }
}

// ---------------------------------------------------------------------------------------
// Evaluation: the lasting door conditions

TEST_F(OutputTest, AnEvaluationFindsTheFirstLastingConditionOfItsDoors) {
  // Output 2 follows door 0; each row links the codes it names in the mode given and sets the
  // door's states. The event names the code that switched the output on, 40 when none did.
  struct Case {
    const char* name;
    std::vector<std::pair<u8, u8>> links;  // code, mode
    std::function<void(CDoor&)> door;
    bool local;
    u8 code;
    const char* command;
  };
  const auto unlocked = [](CDoor& d) { d.SetUnlocked(true); };
  const auto hostSet = [](u8 state) { return [state](CDoor& d) { d.SetHostSetState(state); }; };
  const auto alarm = [](u8 state) { return [state](CDoor& d) { d.SetDoorAlarmState(state); }; };
  // Modes 0 and 2 can hold an output on for a lasting condition; the rows in modes 1 and 3 end
  // with code 40 although their condition is true. Where two linked conditions hold, a fixed order
  // decides: armed (23) goes before unlocked (21), and alarm state 16 before the entry delay (29).
  const Case cases[] = {
      {"nothing holds", {{21, 0}, {23, 0}}, [](CDoor&) {}, true, 40, "18: 01 00 00 00"},
      {"unlocked", {{21, 0}}, unlocked, true, 21, "19: 08 00 00 00"},
      {"unlocked, not linked", {{23, 0}}, unlocked, true, 40, "18: 01 00 00 00"},
      {"unlocked, a timed mode", {{21, 1}}, unlocked, true, 40, "18: 01 00 00 00"},
      {"the host set 21 counts for nothing", {{21, 0}}, hostSet(21), false, 40, "18: 01 00 00 00"},
      {"armed", {{23, 0}}, [](CDoor& d) { d.SetArmed(true); }, true, 23, "19: 08 00 00 00"},
      {"armed before unlocked", {{21, 0}, {23, 0}},
       [](CDoor& d) {
         d.SetArmed(true);
         d.SetUnlocked(true);
       },
       true, 23, "19: 08 00 00 00"},
      {"armed by the host", {{23, 0}}, hostSet(23), false, 23, "19: 08 00 00 00"},
      {"the host's state while deciding here", {{23, 0}}, hostSet(23), true, 40, "18: 01 00 00 00"},
      {"exit delay", {{28, 0}}, [](CDoor& d) { d.SetExitDelayRunning(true); }, true, 28, "19: 08 00 00 00"},
      {"exit delay by the host", {{28, 0}}, hostSet(28), false, 28, "19: 08 00 00 00"},
      {"entry delay", {{29, 0}}, [](CDoor& d) { d.SetEntryDelayRunning(true); }, true, 29, "19: 08 00 00 00"},
      {"entry delay by the host", {{29, 0}}, hostSet(29), false, 29, "19: 08 00 00 00"},
      {"forced", {{17, 0}}, alarm(17), true, 17, "19: 08 00 00 00"},
      {"pre-alarm, a pattern", {{18, 2}}, alarm(18), true, 18, "20: 08 00 00 00 00 00"},
      {"open too long, a timed pattern", {{19, 3}}, alarm(19), true, 40, "18: 01 00 00 00"},
      {"the alarm state before the delays", {{29, 0}, {16, 0}},
       [](CDoor& d) {
         d.SetEntryDelayRunning(true);
         d.SetDoorAlarmState(16);
       },
       true, 16, "19: 08 00 00 00"},
      {"reader lock by the host", {{22, 0}}, hostSet(22), false, 22, "19: 08 00 00 00"},
      {"an alarm state by the host while deciding here", {{20, 0}}, hostSet(20), true, 40, "18: 01 00 00 00"},
  };
  // With an all-zero entry the pattern row expects zeros after the channel byte 08, independent of
  // the controller's default entry for code 18.
  SetEntry(18, {0, 0, 0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Door states outlast an evaluation, so without this a door armed in one row would still count
    // in the next.
    rig_.ResetDoors();
    DecideLocally(c.local);
    Change(2, [&](OutputRecord& r) {
      // Clearing the links is enough. Modes left by earlier rows have no effect, because an
      // evaluation passes over a code that is not linked.
      std::fill(std::begin(r.codeLinks), std::end(r.codeLinks), u8(0));
      for (const auto& [code, mode] : c.links) {
        r.codeLinks[code] = 1;
        r.codeModes[code] = mode;
      }
    });
    c.door(rig_.DoorAt(0));
    // If the evaluation looked beyond the linked doors, this one would turn the row "nothing
    // holds" into code 21.
    rig_.DoorAt(1).SetUnlocked(true);  // a door the output does not follow
    Commands();
    NewEvents();
    Out(2).Evaluate();
    EXPECT_EQ(Commands(), std::vector<std::string>{c.command});
    const auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Word1(), c.code);
    EXPECT_EQ(events[0].Parameter(), c.code == 40 ? 1 : 1 | 4);
  }
}

TEST_F(OutputTest, TheEndOfAnActivationReevaluates) {
  // Output 6 follows door 1: code 0 (granted) in mode 1 for 5 s, code 1 (denied) in mode 0 and
  // code 21 (unlocked) in mode 0. When the time runs out or the off signal comes, the output
  // stays on only while the door is unlocked.
  struct Case {
    const char* name;
    u8 code;  // 0 ends with its timer, 1 with its off signal
    bool unlocked;
    const char* atEnd;
    u32 eventCode;
  };
  const Case cases[] = {
      {"time out, locked", 0, false, "18: 02 00 00 00", 40},
      {"time out, unlocked", 0, true, "19: 09 00 00 00", 21},
      {"off signal, locked", 1, false, "18: 02 00 00 00", 40},
      {"off signal, unlocked", 1, true, "19: 09 00 00 00", 21},
  };
  SetEntry(0, {0, 0, 0, 0, 5});
  SetMode(6, 0, 1);
  // By default code 1 is in mode 3, which would send a pattern. Mode 0 gives the plain command 19
  // expected below and runs no timer, so the activation lasts until the off signal.
  SetMode(6, 1, 0);
  SetMode(6, 21, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.DoorAt(1).SetUnlocked(c.unlocked);
    COutput::SignalDoorEvent(1, c.code, 1);
    EXPECT_EQ(Commands(), std::vector<std::string>{"19: 09 00 00 00"});
    EXPECT_EQ(TimerLeft(6), c.code == 0 ? 5u : 0u);
    NewEvents();
    if (c.code == 0)
      ASSERT_TRUE(ExpireTimer(6));
    else
      COutput::SignalDoorEvent(1, c.code, 0);
    EXPECT_EQ(Commands(), std::vector<std::string>{c.atEnd});
    const auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Word1(), c.eventCode);
    // A timer kept at 0 after its expiry does not count as running: in the row "time out, locked"
    // this value is clear although ExpireTimer still succeeds afterwards.
    EXPECT_EQ(events[0].Parameter() & 8, 0) << "no output timer runs";
    // An expired timer is kept at 0 until an activation cancels it or files it again.
    EXPECT_EQ(ExpireTimer(6), c.code == 0 && !c.unlocked);
    // Expiring the kept timer once more can evaluate the output again, and a command from that
    // must not reach the next row's comparison.
    Commands();
  }
}

TEST_F(OutputTest, SignalsThatNameNothingChangeNothing) {
  COutput::SignalDoorEvent(16, 0, 1);  // no door 16
  COutput::SignalDoorEvent(0, 40, 1);  // no code 40
  COutput::SignalDoorEvent(0, 2, 1);   // code 2 is linked by no output of door 0
  EXPECT_TRUE(Commands().empty());
  // Of door 1's outputs only output 6 (remainder 2) follows code 0 by default.
  COutput::SignalDoorEvent(1, 0, 1);
  // The command also shows that the silence above came from the arguments and not from signals
  // being without effect altogether.
  EXPECT_EQ(Commands(), std::vector<std::string>{"19: 09 00 00 00"});
}

// ---------------------------------------------------------------------------------------
// The host's set and the events

TEST_F(OutputTest, ADisabledOutputIgnoresSignalsButObeysTheHostSet) {
  Change(2, [](OutputRecord& r) { r.enabled = 0; });
  COutput::SignalDoorEvent(0, 0, 1);
  EXPECT_TRUE(Commands().empty());
  NewEvents();
  Out(2).SetState(0, 1);
  EXPECT_EQ(Commands(), std::vector<std::string>{"19: 08 00 00 00"});
  Out(2).SetState(2, 0);
  EXPECT_EQ(Commands(), std::vector<std::string>{"18: 01 00 00 00"});
  // Host set modes 0 and 2 switch the output without writing an event, unlike mode 1 below.
  EXPECT_TRUE(NewEvents().empty());
  // Mode 1 writes the code-31 event, then one without a code.
  Out(2).SetState(1, 1);
  EXPECT_EQ(Commands(), std::vector<std::string>{"19: 08 00 00 00"});
  auto events = NewEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Word1(), 31u);
  EXPECT_EQ(events[1].Word1(), COutput::kNoCode);
  EXPECT_EQ(events[1].Parameter(), 1 | 4);
  Out(2).SetState(1, 0);
  EXPECT_EQ(Commands(), std::vector<std::string>{"18: 01 00 00 00"});
  events = NewEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Parameter(), 1);
  // Mode 9 is none of the three used above, and the call is dropped before anything is switched.
  Out(2).SetState(9, 1);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(OutputTest, OutputEventsAreSuppressedOfflineAndByTheSetting) {
  struct Case {
    const char* name;
    bool offline;
    u8 byte516;
    size_t events;
  };
  const Case cases[] = {{"written", false, 0, 1}, {"offline", true, 0, 0}, {"switched off", false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offline)
      Controller().SetStatusBits(kStatusHostOffline);
    else
      Controller().ClearStatusBits(kStatusHostOffline);
    // Each row sets both the offline status and this byte, so the offline row cannot be what
    // silences the last one.
    SetControllerByte(516, c.byte516);
    NewEvents();
    // Mode 1 is needed here, as modes 0 and 2 would write no event even in the row that expects
    // one.
    Out(2).SetState(1, 0);
    EXPECT_EQ(NewEvents().size(), c.events);
    EXPECT_EQ(Commands(), std::vector<std::string>{"18: 01 00 00 00"}) << "the output switches all the same";
  }
}

TEST_F(OutputTest, TheObserverSeesEverySignalFirst) {
  struct Seen {
    std::vector<std::string> signals;
    size_t commandsBefore = 0;
    board::SimMcu* mcu;
  } seen{{}, 0, &rig_.Sim().Mcu()};
  // The context pointer carries the test's state, so the lambda needs no capture.
  COutput::SetSignalObserver(
      [](void* context, u8 door, u8 code, u8 on) {
        auto* s = static_cast<Seen*>(context);
        s->signals.push_back(std::to_string(door) + " " + std::to_string(code) + " " + std::to_string(on));
        // The log was emptied in SetUp, so a count of 0 at the first signal shows that the
        // observer ran before output 2 was switched. Called afterwards, it would count 1.
        if (s->signals.size() == 1) s->commandsBefore = OutputCommands(s->mcu->CommandLog()).size();
      },
      &seen);
  COutput::SignalDoorEvent(0, 0, 1);
  COutput::SignalDoorEvent(3, 39, 0);
  // The observer holds a pointer to the local seen and must be removed before that goes out of
  // scope. The signal that follows checks that removal ends the reports.
  COutput::SetSignalObserver(nullptr, nullptr);
  COutput::SignalDoorEvent(0, 0, 1);
  EXPECT_EQ(seen.signals, (std::vector<std::string>{"0 0 1", "3 39 0"}));
  EXPECT_EQ(seen.commandsBefore, 0u);
}

// ---------------------------------------------------------------------------------------
// Module points

TEST_F(OutputTest, TheModuleCopyCarriesTheStateOfEveryOutput) {
  // Output 20 exists only on module points; it follows door 4 for these rows.
  Change(20, [](OutputRecord& r) { r.doorLinks[4] = 1; });
  // The two entries differ in the fourth field alone, so the two pattern rows show its effect.
  // Door 4 has no on-board output linked by default, which leaves output 20 as the one that
  // answers its signals.
  SetEntry(30, {5, 6, 7, 0, 12});
  SetEntry(31, {5, 6, 7, 1, 12});
  // Builds the action for a row. The inner lambda copies code and mode, because it runs in the
  // loop below, long after this call has returned.
  const auto signal = [this](u8 code, u8 mode) {
    return [this, code, mode] {
      SetMode(20, code, mode);
      COutput::SignalDoorEvent(4, code, 1);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* copy;
    u32 timerSeconds;
  };
  // The second byte is 0 for off, 1 for on and 3 for a pattern. In a pattern the third byte holds
  // the 12 seconds if the entry's fourth field is 0 and becomes 0 if it is 1, which then appears
  // as the last byte; 13 is 6 + 7. The row order matters too: "pattern" follows "timed" and
  // expects 0 seconds left, so the new activation must cancel the running timer.
  const Case cases[] = {
      {"steady", signal(30, 0), "2 1 0 0 0 0 0 0", 0},
      {"timed", signal(30, 1), "2 1 0 0 0 0 0 0", 12},
      {"pattern", signal(30, 2), "2 3 12 0 5 6 13 0", 0},
      {"pattern, flag 1", signal(31, 2), "2 3 0 0 5 6 13 1", 0},
      {"timed pattern", signal(30, 3), "2 3 12 0 5 6 13 0", 0},
      {"host set on", [] { Out(20).SetState(0, 1); }, "2 1 0 0 0 0 0 0", 0},
      {"host set off", [] { Out(20).SetState(2, 0); }, "2 0 0 0 0 0 0 0", 0},
      {"off", [] { Out(20).Deactivate(); }, "2 0 0 0 0 0 0 0", 0},
      {"switched on for a time", [] { Out(20).ActivateTimed(30); }, "2 1 0 0 0 0 0 0", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleCopies();
    c.act();
    EXPECT_EQ(ModuleCopies(), std::vector<std::string>{"20 {" + std::string(c.copy) + "}"});
    EXPECT_EQ(RuntimeState(20), c.copy);
    EXPECT_EQ(TimerLeft(20), c.timerSeconds);
  }
  // The time runs out on the controller: nothing holds the output, and its copy goes off.
  ASSERT_TRUE(ExpireTimer(20));
  EXPECT_EQ(RuntimeState(20), "2 0 0 0 0 0 0 0");
}

// ---------------------------------------------------------------------------------------
// Start-up and the table

// The default record of output n, built from the table of defaults rather than the code's.
OutputRecord DefaultRecord(u16 n) {
  OutputRecord r{};
  r.enabled = 1;
  // Stays for remainders 0 and 1 and for outputs from 16 up. The other two lists replace it, so
  // code 30 is not linked for remainder 2 but is named again for remainder 3.
  std::vector<u8> links = {30};
  if (n < 16) {
    r.doorLinks[n / 4] = 1;
    if (n % 4 == 2) links = {0, 1, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 21, 23, 24, 25, 26, 27};
    if (n % 4 == 3) links = {4, 5, 17, 18, 19, 20, 27, 28, 29, 30, 37, 38, 39};
  }
  for (u8 code : links) r.codeLinks[code] = 1;
  // Modes are the same for all outputs, whether or not the code is linked. A code in none of the
  // lists, such as 21, keeps mode 0.
  const std::vector<std::pair<std::vector<u8>, u8>> modes = {
      {{0, 6, 11, 13, 39}, 1},
      {{1, 2, 3, 4, 5, 7, 8, 10, 12, 14, 24, 25, 26, 27, 30, 37, 38}, 3},
      {{18, 22, 23, 28, 29}, 2},
  };
  for (const auto& [codes, mode] : modes)
    for (u8 code : codes) r.codeModes[code] = mode;
  return r;
}

TEST_F(OutputTest, AFactoryStartWritesTheDefaultTable) {
  const std::string bytes = rig_.Board().ReadHostFile("vol/RamDisk/Outputs.DAT");
  // The 8 header bytes and 64 records of 98 bytes make 8 + 6272 = 6280, and 4 more bytes follow
  // them. The header is two little-endian words, the table id 9 and the record size 62 hex = 98.
  ASSERT_EQ(bytes.size(), 6284u);
  EXPECT_EQ(HexBytes(reinterpret_cast<const u8*>(bytes.data()), 8), "09 00 00 00 62 00 00 00");
  for (u16 n = 0; n < COutput::kOutputs; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bytes.substr(8 + 98 * n, 98), FileBytes(DefaultRecord(n)));
  }
  // One output object answers for the whole table, which is why the load and save tests go through
  // Out(0) whichever record they look at.
  EXPECT_EQ(Controller().TableOwner(kTableOutputs), Output(0));
}

TEST_F(OutputTest, AtStartEveryOnboardOutputIsOff) {
  // The start-up's commands 18, in output order, with output 0, 5 and 6 as the board shows them.
  work_.reset();
  // The guard was released first because it belongs to the controller of the run that ends here;
  // the next line locks the one Controller() returns afterwards.
  rig_.Rebuild();
  work_.emplace(Controller());
  std::vector<std::string> offs;
  for (const std::string& command : Commands())
    if (command.rfind("18: ", 0) == 0) offs.push_back(command);
  ASSERT_GE(offs.size(), 16u);
  // Start-up may send further off commands earlier, so the last 16 are compared. The size check
  // above is required, since end() - 16 would otherwise lie before the beginning.
  offs.erase(offs.begin(), offs.end() - 16);
  EXPECT_EQ(offs[0], "18: 00 01 00 00");
  EXPECT_EQ(offs[5], "18: 00 20 00 00");
  EXPECT_EQ(offs[6], "18: 02 00 00 00");
}

TEST_F(OutputTest, AMicrocontrollerRestartDrivesEveryOutputAgain) {
  // Output 5 with its second flag, and output 2 held on by door 0 unlocked (code 21, mode 0).
  Change(5, [](OutputRecord& r) { r.secondFlag = 1; });
  // Change stores without sending, so this call is what gives the microcontroller the second flag
  // before it restarts.
  Out(5).ApplySettings();
  rig_.DoorAt(0).SetUnlocked(true);
  Out(2).Evaluate();
  Commands();
  // The lock is released because the controller has to answer the restart while this test merely
  // waits; keeping it would hold up the commands awaited below.
  work_.reset();
  // An older restart message would satisfy the wait at once, so the log is emptied before the
  // restart.
  rig_.Messages().Clear();
  rig_.Sim().Mcu().Restart();
  ASSERT_TRUE(rig_.Messages().Await(kMsgMcuRestarted));
  // Each on-board output sends the channel flags, then its evaluation's command.
  for (int i = 0; i < 20000 && OutputCommands(rig_.Sim().Mcu().CommandLog()).size() < 32; ++i) platform::Sleep(1);
  // Waiting for idle after the 32nd command lets any surplus one arrive and spoil the count below.
  // The loop above gives up after 20000 sleeps of 1 ms, so missing commands fail the test instead
  // of hanging it.
  rig_.Harness().AwaitIdle();
  work_.emplace(Controller());
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "8: ff ff 00 20"), 16);
  const auto on = std::find(commands.begin(), commands.end(), "19: 08 00 00 00");
  EXPECT_NE(on, commands.end());
  // This is the off command of output 2. It must not appear even briefly, because the evaluation
  // after the restart finds the door still unlocked.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "18: 01 00 00 00"), 0);
  EXPECT_EQ(commands.size(), 32u);
}

TEST_F(OutputTest, ALoadRefusesAFileTheOutputsDidNotWrite) {
  enum class Damage { kNone, kMissing, kBadSum };
  struct Case {
    const char* name;
    TableFileHeader header;
    u32 records;
    Damage damage;
    u8 outputTwoAfter;  // the second flag of output 2 after the load: 5 untouched
  };
  // The file's records carry second flag 7 and output 2 is set to 5 before the load, so the number
  // tells whose record is in place. The short file has whole records for outputs 0 to 2, so output
  // 2 ends at 7 although the load fails.
  const Case cases[] = {
      {"wrong id", {10, 98}, 64, Damage::kNone, 5},
      {"wrong record size", {9, 97}, 64, Damage::kNone, 5},
      {"short", {9, 98}, 3, Damage::kNone, 7},  // the records before the short one stay
      {"missing", {9, 98}, 64, Damage::kMissing, 5},
      {"bad sum", {9, 98}, 64, Damage::kBadSum, 5},
  };
  const std::string path = "vol/RamDisk/Outputs.DAT";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CChecksumFile file(CStringEx(TableFilePath(kTableOutputs)), CChecksumFile::kModeCreate, false);
      ASSERT_TRUE(file.IsOpen());
      file.Write(&c.header, sizeof c.header);
      OutputRecord record{};
      record.secondFlag = 7;
      for (u32 i = 0; i < c.records; ++i) file.Write(&record, sizeof record);
      // These 5 bytes are the start of a further record. After 3 whole records they make the
      // fourth one incomplete, which is where the short load stops.
      file.Write(&record, 5);
      ASSERT_TRUE(file.Close());
    }
    if (c.damage == Damage::kMissing) {
      ASSERT_TRUE(platform::DeleteFile(TableFilePath(kTableOutputs)));
    }
    if (c.damage == Damage::kBadSum) {
      std::string bytes = rig_.Board().ReadHostFile(path);
      // Byte 20 lies in the first record, after the 8 header bytes, so the content no longer
      // matches the sum. Output 2 keeping its 5 shows that no record was taken over.
      bytes[20] ^= 1;
      rig_.Board().WriteHostFile(path, bytes);
    }
    // Set again in each row, as the short file leaves a 7 behind. It comes after the file is
    // written and damaged and right before the load.
    Change(2, [](OutputRecord& r) { r.secondFlag = 5; });
    EXPECT_FALSE(Out(0).LoadTable(kTableOutputs));
    EXPECT_EQ(Out(2).Record().secondFlag, c.outputTwoAfter);
    EXPECT_EQ(Out(3).Record().secondFlag, 0);
  }
}

TEST_F(OutputTest, ASavedTableComesBackInTheNextRun) {
  Change(5, [](OutputRecord& r) { r.secondFlag = 1; });
  Change(6, [](OutputRecord& r) { r.enabled = 0; });
  // Output 40 exists on module points alone, so its change shows that the saved table covers more
  // than the 16 on-board outputs.
  Change(40, [](OutputRecord& r) { r.codeModes[30] = 2, r.doorLinks[9] = 1; });
  std::array<std::string, COutput::kOutputs> before;
  for (u16 n = 0; n < COutput::kOutputs; ++n) before[n] = FileBytes(Out(n).Record());
  ASSERT_TRUE(Out(0).SaveTable(kTableOutputs, 0));
  Controller().RefreshAll();  // the changed records reach the device
  // The first refresh may also carry the change itself, so its commands are dropped and those of a
  // second, settled refresh serve as the reference for the next run.
  Commands();
  Controller().RefreshAll();
  const std::vector<std::string> refreshed = Commands();
  ASSERT_FALSE(refreshed.empty());

  work_.reset();
  rig_.Rebuild();
  work_.emplace(Controller());
  // Without this line in the debug output, the records could not be said to come from the saved
  // table.
  ASSERT_TRUE(rig_.Board().HasDebugLine("StartUp: tables loaded"));
  for (u16 n = 0; n < COutput::kOutputs; ++n) EXPECT_EQ(FileBytes(Out(n).Record()), before[n]) << n;
  // Discards the commands of the new start-up, so that just the refresh is compared with the one
  // before.
  Commands();
  Controller().RefreshAll();
  EXPECT_EQ(Commands(), refreshed);
}

}  // namespace
