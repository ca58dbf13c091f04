// The inputs with the real microcontroller link on the simulated board: their settings in
// command 9, an alarm line reported by the microcontroller written as an input event, the
// table kept over the next start, and a restart of the microcontroller.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardDriverFile.h"
#include "access/CardDrivers.h"
#include "access/CardReader.h"
#include "access/Input.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "core/TableFiles.h"
#include "board/DefaultDrivers.h"
#include "tests/access/IoRig.h"

namespace {

// The requests of every command 9 in the microcontroller's log, oldest first.
std::vector<std::vector<u8>> InputSettingsSent(IoRig& rig) {
  std::vector<std::vector<u8>> requests;
  for (const auto& command : rig.Sim().Mcu().CommandLog())
    if (command.code == 9) requests.push_back(command.request);
  return requests;
}

InputConfig Enabled(u8 schedule = 0, u16 responseTime = 50) {
  InputConfig config = CInput::DefaultConfig();
  config.enabled = 1;
  config.monitoringSchedule = schedule;
  config.responseTime = responseTime;
  return config;
}

}  // namespace

TEST(InputDevices, SettingsGoToTheMicrocontrollerForTheOnBoardInputsOnly) {
  IoRig rig;
  CController::WorkLockGuard hold(rig.Controller());
  rig.Sim().Mcu().ClearLog();
  for (int n = 0; n < 20; ++n) Input(n)->Refresh(1);
  const std::vector<std::vector<u8>> requests = InputSettingsSent(rig);
  ASSERT_EQ(requests.size(), 16u);
  for (u8 n = 0; n < 16; ++n) EXPECT_EQ(requests[n][0], n);
  EXPECT_EQ(requests[3], (std::vector<u8>{0x03, 0x01, 0x00, 0x32, 0x00, 0x32}));
}

TEST(InputDevices, AnAlarmLineBecomesAnInputEvent) {
  IoRig rig;
  {
    CController::WorkLockGuard hold(rig.Controller());
    Input(3)->SetConfig(Enabled(1), true);
  }
  const size_t before = rig.Messages().WithCode(kMsgForwardStatus).size();
  rig.Sim().Mcu().SetInputWord(0, rig.Sim().Mcu().InputWord(0) | 1u << 3);
  ASSERT_TRUE(rig.Messages().Await(kMsgForwardStatus, before + 1));
  bool found = false;
  for (const EventRecord& event : rig.EventsOfClass(u8(EventClass::kInput)))
    found = found || (event.Source() == 3 && (event.Parameter() & 0x0780) == 0x0280);
  EXPECT_TRUE(found);
  CController::WorkLockGuard hold(rig.Controller());
  EXPECT_EQ(Input(3)->GetMonitoredState(), CInput::kStateAlarm);
}

// A restart of the microcontroller (message 3) gives it everything again: the reader block,
// command 9 for inputs 0..15 in order, the output channel flags (command 8) and each reader
// port's format (command 7 once more, readers 0..3 with a Wiegand driver in slot 0).
TEST(InputDevices, AMicrocontrollerRestartSendsTheSettingsAgain) {
  IoRig rig;
  {
    CController::WorkLockGuard hold(rig.Controller());
    Input(3)->SetConfig(Enabled(0, 0x0123), false);
    CardDriverFile driver{};
    const std::span<const u8> bytes = board::DefaultDrivers()[0].bytes;
    ASSERT_EQ(bytes.size(), sizeof driver.bytes);
    std::copy(bytes.begin(), bytes.end(), driver.bytes);
    for (int r = 0; r < 4; ++r) ASSERT_NE(Reader(r)->CardDrivers()->LoadDriver(driver, 0, false), 0) << r;
  }
  rig.Harness().AwaitIdle();
  const size_t restarts = rig.Messages().WithCode(kMsgMcuRestarted).size();
  rig.Sim().Mcu().ClearLog();
  rig.Sim().Mcu().Restart();
  ASSERT_TRUE(rig.Messages().Await(kMsgMcuRestarted, restarts + 1));

  // Runs of the same command among 7, 8 and 9, with the requests of each. A restart that the
  // link finds not yet ready is handled again after the link's own reset, so the test waits
  // for the last reader port's command.
  using Runs = std::vector<std::pair<u8, std::vector<std::vector<u8>>>>;
  const auto commandRuns = [&rig] {
    Runs runs;
    for (const auto& command : rig.Sim().Mcu().CommandLog()) {
      if (command.code < 7 || command.code > 9) continue;
      if (runs.empty() || runs.back().first != command.code) runs.push_back({command.code, {}});
      runs.back().second.push_back(command.request);
    }
    return runs;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Runs runs = commandRuns();
        return runs.size() >= 2 && runs.back().first == 7 && runs.back().second.size() == 4 && runs[runs.size() - 2].first == 8;
      },
      30000));
  rig.Harness().AwaitIdle();
  const Runs runs = commandRuns();
  std::vector<u8> codes;
  for (const auto& run : runs) codes.push_back(run.first);
  ASSERT_EQ(codes, (std::vector<u8>{7, 9, 8, 7}));
  EXPECT_EQ(runs[0].second.size(), 1u);
  ASSERT_EQ(runs[1].second.size(), 16u);
  for (u8 n = 0; n < 16; ++n) EXPECT_EQ(runs[1].second[n][0], n);
  EXPECT_EQ(runs[1].second[3], (std::vector<u8>{0x03, 0x81, 0x01, 0x23, 0x00, 0x32}));
  EXPECT_EQ(runs[2].second.back(), (std::vector<u8>{0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(runs[3].second.size(), 4u);
  const std::array<u8, 20> block = rig.Sim().Mcu().ReaderBlock();
  EXPECT_EQ(runs[3].second.back(), std::vector<u8>(block.begin(), block.end()));
  EXPECT_EQ(block[0] & 0xF0, 0xF0);  // all four ports given a format
}

// Inputs.DAT saved, then the next start: the same records in memory, the same table bytes
// saved again, and the start-up refresh sends the same command 9 for the on-board inputs.
TEST(InputDevices, TheTableAndItsSettingsSurviveTheNextStart) {
  IoRig rig;
  std::string saved;
  std::vector<std::vector<u8>> sent;
  {
    CController::WorkLockGuard hold(rig.Controller());
    for (u16 n : {2, 15, 200}) {
      InputConfig config = Enabled(1, u16(300 + n));
      config.contact[0] = 1;
      config.wiringMode = u8(n % 3);
      config.deviceWord = 1;
      config.restoreTime = u16(700 + n);
      config.shuntNumber = i16(-2 - n);
      Input(n)->SetConfig(config, false);
    }
    ASSERT_TRUE(CInput::SaveTable());
    saved = rig.Board().ReadHostFile("vol/RamDisk/Inputs.DAT");
    rig.Sim().Mcu().ClearLog();
    rig.Controller().RefreshAll();
    sent = InputSettingsSent(rig);
  }
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(sent[2], (std::vector<u8>{0x02, 0xD2, 0x01, 0x2E, 0x02, 0xBE}));

  rig.Harness().AwaitIdle();
  rig.Sim().Mcu().ClearLog();
  rig.Rebuild();
  ASSERT_TRUE(AwaitDebugLine(rig.Board(), "StartUp: tables loaded"));
  EXPECT_EQ(InputSettingsSent(rig), sent);
  CController::WorkLockGuard hold(rig.Controller());
  EXPECT_EQ(Input(200)->GetConfig().shuntNumber, -202);
  EXPECT_EQ(Input(15)->GetConfig().responseTime, 315);
  ASSERT_TRUE(CInput::SaveTable());
  EXPECT_EQ(rig.Board().ReadHostFile("vol/RamDisk/Inputs.DAT"), saved);
}

// A stored configuration posts message 32 for table 8; only with apply does the input send its
// settings and read its schedule again.
TEST(InputDevices, SetConfigPostsTheTableChangeAndAppliesOnlyWhenAsked) {
  IoRig rig;
  CController::WorkLockGuard hold(rig.Controller());
  for (bool apply : {false, true}) {
    rig.Sim().Mcu().ClearLog();
    rig.Messages().Clear();
    Input(3)->SetConfig(Enabled(1, u16(0x0100 + apply)), apply);
    size_t changes = 0;
    for (const ControllerMessage& m : rig.Messages().WithCode(kMsgTableChanged)) changes += m.index == kTableInputs;
    EXPECT_EQ(changes, 1u) << apply;
    std::vector<std::vector<u8>> expected;
    if (apply) expected.push_back({0x03, 0x81, 0x01, 0x01, 0x00, 0x32});
    EXPECT_EQ(InputSettingsSent(rig), expected) << apply;
    EXPECT_EQ(Input(3)->IsSupervised(), apply);
  }
}
