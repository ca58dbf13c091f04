// The outputs against the board's simulated microcontroller: the command bytes of each
// activation mode, the channel map, the timer, the output events, the module points' copy
// and the Outputs table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/Output.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "devices/McuLink.h"
#include "tests/access/KeptServices.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// Command 18 for one channel, as the log shows it.
std::string OffCommand(u8 channel) {
  const u32 bit = CMcuLink::OutputBit(channel);
  const u8 bytes[4] = {u8(bit), u8(bit >> 8), u8(bit >> 16), u8(bit >> 24)};
  return "18: " + HexBytes(bytes, sizeof bytes);
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.AwaitMcuUp();
    link_ = std::make_unique<CMcuLink>();
    ASSERT_TRUE(log_.Await(kMsgInputWord, 2));
    harness_.AwaitIdle();
    CController::WorkLockGuard lock(harness_.Controller());
    for (u16 n = 0; n < COutput::kOutputs; ++n) {
      outputs_[n] = std::make_unique<COutput>(n);
      outputs_[n]->SetDefaults();
    }
  }
  void TearDown() override {
    CController::WorkLockGuard lock(harness_.Controller());
    for (auto& output : outputs_) output.reset();
  }

  // The annunciation entry of a code in the controller record.
  void SetEntry(u8 code, AnnunciationEntry entry) {
    ControllerRecord record = harness_.Controller().GetControllerRecord();
    record.annunciation[code] = entry;
    harness_.Controller().SetControllerRecord(record, false);
  }
  void SetControllerByte(u32 offset, u8 value) {
    ControllerRecord record = harness_.Controller().GetControllerRecord();
    reinterpret_cast<u8*>(&record)[offset] = value;
    harness_.Controller().SetControllerRecord(record, false);
  }
  COutput& Out(u16 n) { return *outputs_[n]; }
  void SetMode(u16 n, u8 code, u8 mode, bool linked = true) {
    OutputRecord record = Out(n).Record();
    record.codeModes[code] = mode;
    record.codeLinks[code] = linked;
    Out(n).SetRecord(record, 0);
  }
  // The commands 18, 19 and 20 sent since the last call, as "20: cc 00 01 05 0f 14".
  std::vector<std::string> OutputCommands() {
    std::vector<std::string> texts;
    for (const auto& command : sim_.Mcu().CommandLog())
      if (command.code >= 18 && command.code <= 20)
        texts.push_back(std::to_string(command.code) + ": " + HexBytes(command.request.data(), command.request.size()));
    sim_.Mcu().ClearLog();
    return texts;
  }
  std::vector<EventRecord> TakeEvents() { return filed_.TakeEvents(); }
  std::vector<TimerRecord> TakeTimers() { return filed_.TakeTimers(); }

  KeptServices::Filed filed_;
  ControllerHarness harness_{KeptServices::Options(), true,
                             [this](ControllerParts& parts) { KeptServices::Install(parts, filed_); }};
  SimBoard sim_{harness_.Board()};
  MessageLog log_;
  std::unique_ptr<CMcuLink> link_;
  std::array<std::unique_ptr<COutput>, COutput::kOutputs> outputs_;
};

TEST_F(OutputTest, EachOnboardOutputDrivesItsChannel) {
  struct Case {
    u16 output;
    u8 channel;
    const char* off;
  };
  const Case cases[] = {
      {0, 0, "18: 00 01 00 00"}, {5, 5, "18: 00 20 00 00"}, {6, 9, "18: 02 00 00 00"},
      {12, 3, nullptr},          {15, 15, nullptr},
  };
  CController::WorkLockGuard lock(harness_.Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(COutput::Channel(c.output), c.channel);
    OutputCommands();
    Out(c.output).Deactivate();
    EXPECT_EQ(OutputCommands(), std::vector<std::string>{c.off ? c.off : OffCommand(c.channel)});
  }
  OutputCommands();
  Out(20).Deactivate();  // a module point only
  EXPECT_TRUE(OutputCommands().empty());
}

TEST_F(OutputTest, ASignalSwitchesInTheModeOfItsCode) {
  // Output 2 follows door 0 and code 0 by default.
  const u8 cc = COutput::Channel(2);
  const std::string ch = HexBytes(&cc, 1);
  struct Case {
    const char* name;
    u8 mode;
    AnnunciationEntry entry;
    std::vector<std::string> commands;
    u32 timerSeconds;  // 0: no timer filed
  };
  const Case cases[] = {
      {"steady", 0, {5, 15, 5, 1, 5}, {"19: " + ch + " 00 00 00"}, 0},
      {"timed", 1, {5, 15, 5, 1, 5}, {"19: " + ch + " 00 00 00"}, 5},
      {"pattern", 2, {5, 15, 5, 1, 5}, {"20: " + ch + " 00 01 05 0f 14"}, 0},
      {"pattern timed here", 3, {5, 15, 5, 1, 20}, {"20: " + ch + " 00 01 05 0f 14"}, 20},
      {"pattern timed by the microcontroller", 3, {5, 5, 100, 4, 1}, {"20: " + ch + " 01 04 05 05 69"}, 0},
      {"count capped", 3, {5, 200, 100, 4, 1}, {"20: " + ch + " 01 04 05 c8 ff"}, 0},
      {"unknown mode", 7, {5, 15, 5, 1, 5}, {}, 0},
  };
  CController::WorkLockGuard lock(harness_.Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEntry(0, c.entry);
    SetMode(2, 0, c.mode);
    OutputCommands();
    TakeTimers();
    TakeEvents();
    COutput::SignalDoorEvent(0, 0, 1);
    EXPECT_EQ(OutputCommands(), c.commands);
    const auto timers = TakeTimers();
    if (c.timerSeconds) {
      ASSERT_EQ(timers.size(), 1u);
      EXPECT_EQ(u32(timers[0].key), MakeObjectHandle(ObjectKind::kOutput, 2));
      EXPECT_EQ(u8(timers[0].type), kTimerOutput);
      EXPECT_EQ(u32(timers[0].count), c.timerSeconds);
      EXPECT_EQ(u32(timers[0].mode), u32(kTimerKept));
    } else {
      EXPECT_TRUE(timers.empty());
    }
    const auto events = TakeEvents();
    if (c.commands.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Class(), u8(EventClass::kOutput));
    EXPECT_EQ(events[0].Source(), 2);
    EXPECT_EQ(events[0].Parameter(), c.timerSeconds ? 1 | 4 | 8 : 1 | 4);
    EXPECT_EQ(events[0].Word1(), 0u);
  }
}

TEST_F(OutputTest, AnOffSignalOrTheTimerEndReevaluatesAndSwitchesOff) {
  CController::WorkLockGuard lock(harness_.Controller());
  SetEntry(0, {0, 0, 0, 0, 5});
  SetMode(2, 0, 1);
  COutput::SignalDoorEvent(0, 0, 1);
  OutputCommands();
  TakeEvents();
  Out(2).Evaluate();  // as an off signal does while the 5 s still run
  const std::string off = OffCommand(COutput::Channel(2));
  EXPECT_EQ(OutputCommands(), std::vector<std::string>{off});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Parameter(), 1 | 8);
  EXPECT_EQ(events[0].Word1(), COutput::kNoCode);

  SetMode(2, 1, 0);
  COutput::SignalDoorEvent(0, 1, 1);
  OutputCommands();
  COutput::SignalDoorEvent(0, 1, 0);
  EXPECT_EQ(OutputCommands(), std::vector<std::string>{off});
}

TEST_F(OutputTest, SignalsThatNameNothingChangeNothing) {
  CController::WorkLockGuard lock(harness_.Controller());
  OutputCommands();
  COutput::SignalDoorEvent(1, 0, 1);   // output 2 follows door 0 only; outputs 4..7 ignore code 0...
  COutput::SignalDoorEvent(16, 0, 1);  // no door 16
  COutput::SignalDoorEvent(0, 40, 1);  // no code 40
  COutput::SignalDoorEvent(0, 2, 1);   // code 2 is linked by no output of door 0
  const auto commands = OutputCommands();
  const u8 cc = COutput::Channel(6);
  // ...but output 6 (door 1, remainder 2) follows code 0.
  EXPECT_EQ(commands, std::vector<std::string>{"19: " + HexBytes(&cc, 1) + " 00 00 00"});
}

TEST_F(OutputTest, ADisabledOutputIgnoresSignalsButObeysTheHostSet) {
  CController::WorkLockGuard lock(harness_.Controller());
  OutputRecord record = Out(2).Record();
  record.enabled = 0;
  Out(2).SetRecord(record, 0);
  OutputCommands();
  COutput::SignalDoorEvent(0, 0, 1);
  EXPECT_TRUE(OutputCommands().empty());
  const u8 cc = COutput::Channel(2);
  Out(2).SetState(0, 1);
  EXPECT_EQ(OutputCommands(), std::vector<std::string>{"19: " + HexBytes(&cc, 1) + " 00 00 00"});
  EXPECT_TRUE(TakeEvents().empty());
  // Mode 1 writes the code-31 event and one without a code.
  Out(2).SetState(1, 1);
  const auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Word1(), 31u);
  EXPECT_EQ(events[1].Word1(), COutput::kNoCode);
  Out(2).SetState(9, 1);
  EXPECT_EQ(OutputCommands().size(), 1u);  // the mode-1 command only
}

TEST_F(OutputTest, OutputEventsAreSuppressedOfflineAndByTheSetting) {
  CController::WorkLockGuard lock(harness_.Controller());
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
      harness_.Controller().SetStatusBits(0x8000);
    else
      harness_.Controller().ClearStatusBits(0x8000);
    SetControllerByte(516, c.byte516);
    TakeEvents();
    Out(2).SetState(1, 0);
    EXPECT_EQ(TakeEvents().size(), c.events);
  }
}

TEST_F(OutputTest, TheObserverSeesEverySignalFirst) {
  struct Seen {
    std::vector<std::string> signals;
    size_t commandsBefore = 0;
    board::SimMcu* mcu;
  } seen{{}, 0, &sim_.Mcu()};
  COutput::SetSignalObserver(
      [](void* context, u8 door, u8 code, u8 on) {
        auto* s = static_cast<Seen*>(context);
        s->signals.push_back(std::to_string(door) + " " + std::to_string(code) + " " + std::to_string(on));
        if (s->signals.size() > 1) return;
        const auto log = s->mcu->CommandLog();
        s->commandsBefore += std::count_if(log.begin(), log.end(), [](const auto& c) { return c.code >= 18 && c.code <= 20; });
      },
      &seen);
  {
    CController::WorkLockGuard lock(harness_.Controller());
    OutputCommands();
    COutput::SignalDoorEvent(0, 0, 1);
    COutput::SignalDoorEvent(3, 39, 0);
  }
  COutput::SetSignalObserver(nullptr, nullptr);
  {
    CController::WorkLockGuard lock(harness_.Controller());
    COutput::SignalDoorEvent(0, 0, 1);
  }
  EXPECT_EQ(seen.signals, (std::vector<std::string>{"0 0 1", "3 39 0"}));
  EXPECT_EQ(seen.commandsBefore, 0u);
}

TEST_F(OutputTest, TheDefaultRecordAndTheModuleCopy) {
  CController::WorkLockGuard lock(harness_.Controller());
  u8 bytes[sizeof(OutputRecord)];
  Out(7).GetRecord(bytes);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2 + 1], 1);  // door 1
  EXPECT_EQ(bytes[18 + 4] + bytes[18 + 17] + bytes[18 + 39], 3);
  EXPECT_EQ(bytes[18 + 0], 0);
  EXPECT_EQ(bytes[58 + 0], 1);
  EXPECT_EQ(bytes[58 + 18], 2);
  EXPECT_EQ(bytes[58 + 39], 1);
  Out(20).GetRecord(bytes);
  EXPECT_EQ(std::count(bytes + 2, bytes + 18, 1), 0);
  EXPECT_EQ(bytes[18 + 30], 1);

  u8 runtime[COutput::kRuntimeBytes];
  Out(20).ActivateTimed(30);
  Out(20).GetRuntimeState(runtime);
  EXPECT_EQ(HexBytes(runtime, sizeof runtime), "02 01 00 00 00 00 00 00");
  SetEntry(30, {5, 6, 7, 0, 12});
  SetMode(20, 30, 3);
  OutputRecord record = Out(20).Record();
  record.doorLinks[4] = 1;
  Out(20).SetRecord(record, 0);
  COutput::SignalDoorEvent(4, 30, 1);
  Out(20).GetRuntimeState(runtime);
  EXPECT_EQ(HexBytes(runtime, sizeof runtime), "02 03 0c 00 05 06 0d 00");
  Out(20).Deactivate();
  Out(20).GetRuntimeState(runtime);
  EXPECT_EQ(HexBytes(runtime, sizeof runtime), "02 00 00 00 00 00 00 00");
}

TEST_F(OutputTest, TheTableIsSavedAndLoadedWhole) {
  CController::WorkLockGuard lock(harness_.Controller());
  ASSERT_EQ(harness_.Controller().TableOwner(kTableOutputs), &Out(0));
  OutputRecord changed = Out(9).Record();
  changed.codeModes[5] = 2;
  changed.secondFlag = 1;
  Out(9).SetRecord(changed, 0);
  ASSERT_TRUE(Out(0).SaveTable(kTableOutputs, 0));
  {
    CChecksumFile file(CStringEx(TableFilePath(kTableOutputs)), CChecksumFile::kModeRead, false);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 6284u);
  }
  Out(0).SetDefaults(kTableOutputs);
  EXPECT_EQ(Out(9).Record().secondFlag, 0);
  ASSERT_TRUE(Out(0).LoadTable(kTableOutputs));
  EXPECT_EQ(Out(9).Record().secondFlag, 1);
  EXPECT_EQ(Out(9).Record().codeModes[5], 2);

  struct Case {
    const char* name;
    TableFileHeader header;
    u32 records;
  };
  const Case cases[] = {
      {"wrong id", {10, 98}, 64}, {"wrong size", {9, 97}, 64}, {"short", {9, 98}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputRecord record{};
    record.secondFlag = 7;
    ASSERT_TRUE(KeptServices::WriteTableFile(kTableOutputs, c.header, c.records, record));
    Out(0).SetDefaults(kTableOutputs);
    EXPECT_FALSE(Out(0).LoadTable(kTableOutputs));
    // The records read before the short one stay.
    EXPECT_EQ(Out(2).Record().secondFlag, c.records == 3 ? 7 : 0);
    EXPECT_EQ(Out(3).Record().secondFlag, 0);
  }
}

}  // namespace
