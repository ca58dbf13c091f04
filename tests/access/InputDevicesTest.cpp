// The inputs with the real microcontroller link on the simulated board: their settings in
// command 9, and an alarm line reported by the microcontroller written as an input event.
#include <gtest/gtest.h>

#include <vector>

#include "access/AccessObjects.h"
#include "access/Input.h"
#include "core/ControllerMessage.h"
#include "core/EventRecord.h"
#include "tests/access/IoRig.h"

TEST(InputDevices, SettingsGoToTheMicrocontrollerForTheOnBoardInputsOnly) {
  IoRig rig;
  CController::WorkLockGuard hold(rig.Controller());
  rig.Sim().Mcu().ClearLog();
  for (int n = 0; n < 20; ++n) Input(n)->Refresh(1);
  std::vector<std::vector<u8>> requests;
  for (const auto& command : rig.Sim().Mcu().CommandLog())
    if (command.code == 9) requests.push_back(command.request);
  ASSERT_EQ(requests.size(), 16u);
  for (u8 n = 0; n < 16; ++n) EXPECT_EQ(requests[n][0], n);
  EXPECT_EQ(requests[3], (std::vector<u8>{0x03, 0x01, 0x00, 0x32, 0x00, 0x32}));
}

TEST(InputDevices, AnAlarmLineBecomesAnInputEvent) {
  IoRig rig;
  {
    CController::WorkLockGuard hold(rig.Controller());
    InputConfig config = CInput::DefaultConfig();
    config.enabled = 1;
    config.monitoringSchedule = 1;
    Input(3)->SetConfig(config, true);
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
