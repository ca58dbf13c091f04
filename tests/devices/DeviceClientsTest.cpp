// The on-board monitor, power module, clock chip and network link clients against the
// board's models, with the controller's fakes behind g_Controller.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/Controller.h"
#include "core/ControllerStatus.h"
#include "devices/DeviceRequests.h"
#include "devices/IcmDevice.h"
#include "devices/NetLinkMonitor.h"
#include "devices/PmmDevice.h"
#include "devices/RtcI2c.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/FlashFixtures.h"
#include "tests/support/SimBoard.h"

namespace {

// Harness options with the devices switched off; the tests below build the clients they check
// themselves.
FakeOptions NoDevices() {
  FakeOptions options;
  options.devices = false;
  return options;
}

// Common fixture of the device tests, also used under the names IcmDevice, RtcI2c and
// NetLinkMonitor. A test changes the simulated board through sim_, and the effect is read back
// from the client, from the controller's status word or from the messages in log_.
class DeviceClients : public ::testing::Test {
 protected:
  // Runs before the test body, so a valid signature block is in place by the time a client is
  // constructed; the power module client does not run without one.
  void SetUp() override { WriteSignature(harness_.Board(), SignatureVariant::Valid); }

  CController& Controller() { return harness_.Controller(); }
  // Polls the status word because the change comes from a client's own thread. It gives up after
  // 5000 sleeps of 1 ms, at least 5 seconds, and returns false.
  bool AwaitStatus(u32 bit, bool set) {
    for (int i = 0; i < 5000; ++i) {
      if (((Controller().StatusLow() & bit) != 0) == set) return true;
      platform::Sleep(1);
    }
    return false;
  }

  // The order of these members matters: sim_ is built on the harness's board, so harness_ must be
  // constructed first and destroyed last.
  ControllerHarness harness_{NoDevices()};
  SimBoard sim_{harness_.Board()};
  MessageLog log_;
};

// ---------------------------------------------------------------------------------------
// On-board monitor

using IcmDevice = DeviceClients;

TEST_F(IcmDevice, ALockLineFailedThenOkPostsMessage25Twice) {
  CIcmDevice icm;
  ASSERT_TRUE(icm.IsOpen());
  sim_.Icm().SetLockLine(3, devices::kIcmLineFailure);
  // Waits for the failure message before the line is restored, so that the two changes cannot
  // merge into none.
  ASSERT_TRUE(log_.Await(kMsgLockDeviceInput, 1));
  sim_.Icm().SetLockLine(3, devices::kIcmLineNormal);
  ASSERT_TRUE(log_.Await(kMsgLockDeviceInput, 2));
  const auto messages = log_.WithCode(kMsgLockDeviceInput);
  EXPECT_EQ(messages[0].index, 2);
  EXPECT_EQ(messages[0].a, 1u);
  EXPECT_EQ(messages[1].index, 2);
  EXPECT_EQ(messages[1].a, 0u);
}

TEST_F(IcmDevice, TamperAndLockPowerSetAndClearTheirBits) {
  struct Case {
    const char* name;
    std::function<void(bool)> change;
    u32 bit;
  };
  const Case cases[] = {
      {"tamper", [&](bool on) { sim_.Icm().SetTamper(on); }, kStatusTamper},
      {"lock power", [&](bool on) { sim_.Icm().SetLockPowerFault(on); }, kStatusLockPower},
  };
  CIcmDevice icm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the count afresh, so the two messages awaited below belong to this row: one for
    // setting the bit and one for clearing it.
    log_.Clear();
    c.change(true);
    EXPECT_TRUE(AwaitStatus(c.bit, true));
    c.change(false);
    EXPECT_TRUE(AwaitStatus(c.bit, false));
    ASSERT_TRUE(log_.Await(kMsgStatusChanged, 2));
    for (const auto& m : log_.WithCode(kMsgStatusChanged)) EXPECT_EQ(m.a, c.bit);
  }
}

TEST_F(IcmDevice, TheStartUpReadOnlySetsBits) {
  CIcmDevice icm;
  // The bit is set by hand while the simulated tamper contact is closed. ReadAll finds no tamper
  // and still leaves the bit alone; clearing is left to a line change.
  Controller().SetStatusBits(kStatusTamper);
  icm.ReadAll();  // tamper closed, lock power good
  EXPECT_TRUE(Controller().StatusLow() & kStatusTamper);
  EXPECT_TRUE(log_.WithCode(kMsgStatusChanged).empty());
  sim_.Icm().SetLockPowerFault(true);
  ASSERT_TRUE(AwaitStatus(kStatusLockPower, true));
  log_.Clear();
  icm.ReadAll();  // already reported by the line
  EXPECT_TRUE(log_.WithCode(kMsgStatusChanged).empty());
  // Clears the bit while the fault is still present, so the next ReadAll finds a fault not yet in
  // the status word, sets the bit again and posts exactly one message.
  Controller().ClearStatusBits(kStatusLockPower);
  icm.ReadAll();
  ASSERT_EQ(log_.WithCode(kMsgStatusChanged).size(), 1u);
  EXPECT_EQ(log_.WithCode(kMsgStatusChanged)[0].a, kStatusLockPower);
}

TEST_F(IcmDevice, OutputsRelaysAndJumpers) {
  CIcmDevice icm;
  struct Case {
    bool alternate;
    u8 output, mode;
    int sentAs;
  };
  // With paired reader ports, outputs 6 and 8 are sent as 2 and 4, four lower, in modes 1 and 3.
  // Mode 6 keeps output 6 where it is, and output 2 is unaffected. Without pairing, output 6 stays
  // 6.
  for (const Case& c :
       {Case{false, 6, 1, 6}, Case{true, 6, 1, 2}, Case{true, 6, 6, 6}, Case{true, 8, 3, 4}, Case{true, 2, 1, 2}}) {
    SCOPED_TRACE(std::to_string(c.output) + "/" + std::to_string(c.mode) + (c.alternate ? " alternate" : ""));
    ControllerRecord record = Controller().GetControllerRecord();
    record.pairedReaderPorts = c.alternate;
    {
      // The record is changed under the work lock, and the inner block releases that lock before
      // SetOutput is called.
      CController::WorkLockGuard work(Controller());
      Controller().SetControllerRecord(record, false);
    }
    EXPECT_EQ(icm.SetOutput(c.output, c.mode), 1);
    // Outputs count from 1 and the model's array from 0, hence the - 1.
    EXPECT_EQ(sim_.Icm().Locks()[c.sentAs - 1].mode, c.mode);
    sim_.Icm().OutputHistory();
  }
  EXPECT_EQ(icm.SetOutput(9, 1), 0);
  EXPECT_EQ(icm.SetRelay(2, devices::kIcmRelayOn), 1);
  EXPECT_EQ(icm.SetRelay(4, devices::kIcmRelayOff), 1);
  // Relays 2 and 4 are accepted and 5 is refused with 0, as output 9 is above.
  EXPECT_EQ(icm.SetRelay(5, devices::kIcmRelayOn), 0);
  // Index 1 is relay 2 and index 3 is relay 4.
  const auto relays = sim_.Icm().Relays();
  EXPECT_EQ(relays[1], devices::kIcmRelayOn);
  EXPECT_EQ(relays[3], devices::kIcmRelayOff);
  EXPECT_EQ(icm.ReadJumpers(), 0);
  sim_.Icm().SetJumper(devices::kIcmJumperJp3, true);
  EXPECT_EQ(icm.ReadJumpers(), devices::kIcmJumperJp3);
  sim_.Icm().SetJumper(devices::kIcmJumperJp2, true);
  // Jumpers are reported as a bit mask, so JP2 joins JP3 and does not replace it.
  EXPECT_EQ(icm.ReadJumpers(), devices::kIcmJumperJp2 | devices::kIcmJumperJp3);
}

TEST_F(IcmDevice, AfterAFailedOpenEveryRequestReturnsZero) {
  // A single failed open is enough here: the monitor client does not try again, unlike the clock
  // chip client further down.
  sim_.Icm().FailNextOpens(1);
  CIcmDevice icm;
  EXPECT_FALSE(icm.IsOpen());
  // The tamper is really present, so the 0 from ReadTamper comes from the missing device and not
  // from a closed contact.
  sim_.Icm().SetTamper(true);
  EXPECT_EQ(icm.ReadTamper(), 0);
  EXPECT_EQ(icm.SetRelay(1, 1), 0);
  EXPECT_EQ(icm.SetOutput(1, 1), 0);
  EXPECT_EQ(icm.ReadJumpers(), 0);
  EXPECT_EQ(icm.ReadInput(1), 0);
}

TEST_F(IcmDevice, TheDestructorPostsNothing) {
  auto icm = std::make_unique<CIcmDevice>();
  // Cleared before the destruction, so a message posted by the destructor itself would be caught
  // too.
  log_.Clear();
  icm.reset();
  sim_.Icm().SetTamper(true);
  // Gives a thread that had outlived its client time to post.
  platform::Sleep(20);
  EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(IcmDevice, TheMonitorOpensExclusively) {
  CIcmDevice first;
  CIcmDevice second;
  EXPECT_TRUE(first.IsOpen());
  EXPECT_FALSE(second.IsOpen());
}

// ---------------------------------------------------------------------------------------
// Power module

class PmmDevice : public DeviceClients {
 protected:
  // The thread's start-up read has run; the test drives the steps itself.
  std::unique_ptr<CPmmDevice> Stopped() {
    // Waiting for the start-up message before stopping makes sure that the initial read is over.
    // After StopAndJoin no thread competes with the steps a test calls, and both logs are emptied
    // so that checks see the test's own effects. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    auto pmm = std::make_unique<CPmmDevice>();
    EXPECT_TRUE(pmm->IsOpen());
    EXPECT_TRUE(log_.Await(kMsgStatusChanged));
    pmm->StopAndJoin();
    log_.Clear();
    harness_.Recorder().Clear();
    return pmm;
  }
  // One tick advances both debounces, mains first.
  void Ticks(CPmmDevice& pmm, int count) {
    for (int i = 0; i < count; ++i) {
      pmm.AcDebounce();
      pmm.DcDebounce();
    }
  }
  // One battery test from state 0: reading A_TEST while it samples (the test set-point),
  // then A and B for the measurement; ends in state 3.
  void BatteryTest(CPmmDevice& pmm, u32 aTest, u32 a, u32 b) {
    sim_.Pmm().SetReadings(a, b, aTest);
    // Twelve steps make one full test: one from state 0 to 1, ten samples to reach state 2, and
    // one more to state 3.
    for (int i = 0; i < 12; ++i) pmm.BatteryStep();
    EXPECT_EQ(pmm.BatteryState(), 3);
  }
  // Mains lost: state 5, where every step tracks reading A.
  void OnBattery(CPmmDevice& pmm) {
    // The battery steps go by the controller's status bit, so setting it is enough; the line and
    // its debounce are not involved.
    Controller().SetStatusBits(kStatusAcPower);
    pmm.BatteryStep();
    ASSERT_EQ(pmm.BatteryState(), 5);
  }
};

// Thresholds of the test signature: level 0 from 125, level 2 below 115, low reading B
// below 120 - 5.
TEST_F(PmmDevice, PublishedLevelsAndTheMirrorFreezeAtMainsLoss) {
  struct Case {
    const char* name;
    std::function<void(CPmmDevice&)> drive;
    // The row is the level of the test reading and the column comes from the later measurement of
    // A and B; the level published is derived from the pair. Row 1 with column 3, for example,
    // publishes 3.
    u8 row, column, level;
    // Whether a mains loss at this level disables the mirror: levels 0 and 1 do not, 2 to 4 do.
    bool freezes;
  };
  // In the rows with A at level 0 after a test at level 1, the gap between B and A decides: 140 -
  // 130 = 10 gives column 0, while 139 - 130 = 9 gives column 3. A test reading of 110 is below
  // 115 and gives row 2, published as 3 on mains but as 2 on battery.
  const Case cases[] = {
      {"row 0, column 0", [&](CPmmDevice& p) { BatteryTest(p, 130, 130, 130); }, 0, 0, 0, false},
      {"row 1, column 1", [&](CPmmDevice& p) { BatteryTest(p, 120, 120, 140); }, 1, 1, 1, false},
      {"row 1, A at level 0, B 10 above A: column 0", [&](CPmmDevice& p) { BatteryTest(p, 120, 130, 140); }, 1, 0, 1,
       false},
      {"row 1, A at level 0, B 9 above A: column 3", [&](CPmmDevice& p) { BatteryTest(p, 120, 130, 139); }, 1, 3, 3,
       true},
      {"row 0, A at level 0, B at A: column 0", [&](CPmmDevice& p) { BatteryTest(p, 130, 130, 130); }, 0, 0, 0, false},
      {"row 2 on mains: 2 becomes 3", [&](CPmmDevice& p) { BatteryTest(p, 110, 130, 140); }, 2, 0, 3, true},
      {"row 2 on battery stays 2",
       [&](CPmmDevice& p) {
         OnBattery(p);
         sim_.Pmm().SetReadings(110, 148, 110);
         for (int i = 0; i < 30; ++i) p.BatteryStep();
       },
       2, 2, 2, true},
      {"low reading B: column 4",
       [&](CPmmDevice& p) {
         BatteryTest(p, 130, 130, 100);
         // A low reading B must be seen in five checks before it takes over the column.
         for (int i = 0; i < 5; ++i) p.BatteryStep();
       },
       0, 4, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The harness is shared by the rows, and each row ends with the mains line failed; both the
    // bit and the line must be reset before the next client does its start-up read.
    Controller().ClearStatusBits(kStatusAcPower);
    sim_.Pmm().SetLineFailed(devices::kPmmLineAc, false);
    auto pmm = Stopped();
    c.drive(*pmm);
    EXPECT_EQ(pmm->Row(), c.row);
    EXPECT_EQ(pmm->Column(), c.column);
    EXPECT_EQ(pmm->PublishedLevel(), c.level);
    // The battery level occupies the top of the status word, so the shift alone isolates it,
    // without a mask.
    EXPECT_EQ(Controller().StatusLow() >> kStatusBatteryShift, c.level);
    // Drops what the drive step recorded, so that a "mirror Disable" found below comes from the
    // line event.
    harness_.Recorder().Clear();
    sim_.Pmm().SetLineFailed(devices::kPmmLineAc, true);
    // Event 0 is the mains line. OnBattery and the mirror react to it at once, with no debounce
    // tick run.
    pmm->OnLineEvent(0);
    EXPECT_TRUE(pmm->OnBattery());
    EXPECT_EQ(harness_.Recorder().Has("mirror Disable"), c.freezes);
  }
}

// On battery the tracked reading follows A only beyond 6 either way; the column is its level.
TEST_F(PmmDevice, TheTrackedReadingKeepsADeadBandOfSix) {
  struct Step {
    u32 a;
    u8 column;  // tracked reading after the step
  };
  // A rise leaves the tracked reading 6 below A and a fall leaves it 6 above: 120 gives 114 on the
  // way up, 114 gives 120 on the way down. So A at 120 shows level 2 while the lower 114 later
  // shows level 1, which keeps small swings from changing the level.
  const Step steps[] = {
      {120, 2},  // 114
      {125, 1},  // 119
      {131, 0},  // 125
      {121, 0},  // within 6: 125
      {114, 1},  // 120
      {110, 1},  // 116
      {108, 2},  // 114
  };
  auto pmm = Stopped();
  OnBattery(*pmm);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.a);
    sim_.Pmm().SetReadings(s.a, 148, s.a);
    pmm->BatteryStep();
    EXPECT_EQ(pmm->Column(), s.column);
  }
}

// The mains line back before its debounce ended: no change, so nothing to report.
TEST_F(PmmDevice, AGlitchShorterThanTheDebounceReportsNothing) {
  auto pmm = Stopped();
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, true);
  pmm->OnLineEvent(0);
  // Five ticks are too few for the debounce, so the line is good again before a failure could be
  // accepted.
  Ticks(*pmm, 5);
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, false);
  Ticks(*pmm, 20);
  EXPECT_FALSE(Controller().StatusLow() & kStatusAcPower);
  EXPECT_TRUE(log_.WithCode(kMsgStatusChanged).empty());
}

TEST_F(PmmDevice, AFlickeringMainsLineRestartsTheDebounce) {
  auto pmm = Stopped();
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, true);
  pmm->OnLineEvent(0);
  // The client itself switches to battery at the first event; the status bit follows only after
  // the debounce.
  EXPECT_TRUE(pmm->OnBattery());
  Ticks(*pmm, 10);
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, false);
  // One tick that sees the line good discards the ten counted so far. Otherwise the 15 ticks that
  // follow would bring the total well past the limit and the bit would already be set at the next
  // check.
  Ticks(*pmm, 1);
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, true);
  Ticks(*pmm, 15);
  EXPECT_FALSE(Controller().StatusLow() & kStatusAcPower);
  // The sixteenth tick after the flicker is the one that sets the bit.
  Ticks(*pmm, 1);
  EXPECT_TRUE(Controller().StatusLow() & kStatusAcPower);
  // Guards the call to back() on the next line, which is undefined for an empty list.
  ASSERT_FALSE(log_.WithCode(kMsgStatusChanged).empty());
  EXPECT_EQ(log_.WithCode(kMsgStatusChanged).back().a, kStatusAcPower);
  // Mains back: the bit clears after 15 stable ticks, the mirror resumes.
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, false);
  pmm->OnLineEvent(0);
  Ticks(*pmm, 16);
  EXPECT_FALSE(Controller().StatusLow() & kStatusAcPower);
  EXPECT_FALSE(pmm->OnBattery());
  EXPECT_TRUE(harness_.Recorder().Has("mirror Enable"));
}

TEST_F(PmmDevice, AnActiveDcLineDuringTestSamplingEndsItsDebounceUnchanged) {
  auto pmm = Stopped();
  pmm->BatteryStep();  // state 0 -> 1 (word 40 = 10,000: ten samples)
  ASSERT_EQ(pmm->BatteryState(), 1);
  sim_.Pmm().SetLineFailed(devices::kPmmLineDc, true);
  pmm->OnLineEvent(1);
  // Twenty ticks would be enough for a debounce to finish, yet the DC bit stays clear because the
  // battery test is still sampling in state 1.
  Ticks(*pmm, 20);
  EXPECT_FALSE(Controller().StatusLow() & kStatusDcPower);
}

TEST_F(PmmDevice, SetPointsFollowTheTest) {
  auto pmm = Stopped();
  // Word 31 of the signature is 50, the set-point outside the test. It drops to 0 while sampling,
  // is 50 - 6 = 44 in state 2 and returns to 50 in state 3.
  EXPECT_EQ(pmm->CurrentSetPoint(), 50u);
  pmm->BatteryStep();
  EXPECT_EQ(pmm->CurrentSetPoint(), 0u);  // word 32
  for (int i = 0; i < 10; ++i) pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 2);
  EXPECT_EQ(pmm->CurrentSetPoint(), 44u);  // word 31 - 6
  pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 3);
  EXPECT_EQ(pmm->CurrentSetPoint(), 50u);
  // 101 is refused with 0 and the set-point in force stays as it was.
  EXPECT_EQ(pmm->SetValue(101), 0);
  EXPECT_EQ(pmm->CurrentSetPoint(), 50u);
}

TEST_F(PmmDevice, LevelsFromTheReadings) {
  auto pmm = Stopped();
  struct Case {
    u32 reading;
    u8 level;
  };
  // The values sit on both sides of each threshold: 125 is still level 0 and 124 is 1, 115 is
  // still 1 and 114 is 2.
  for (const Case& c : {Case{125, 0}, Case{200, 0}, Case{124, 1}, Case{115, 1}, Case{114, 2}, Case{0, 2}})
    EXPECT_EQ(pmm->GetLevel(c.reading), c.level) << c.reading;
}

TEST_F(PmmDevice, MainsLossTracksTheLevelAndMainsReturnStartsANewTest) {
  auto pmm = Stopped();
  Controller().SetStatusBits(kStatusAcPower);
  pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 5);  // 4, then the step of state 4
  EXPECT_EQ(pmm->CurrentSetPoint(), 50u);
  sim_.Pmm().SetReadings(110, 148, 110);  // level 2 once tracked
  for (int i = 0; i < 30; ++i) pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 5);
  EXPECT_EQ(pmm->Column(), 2);
  EXPECT_EQ(pmm->Row(), 2);
  EXPECT_EQ(pmm->PublishedLevel(), 2);  // bit 0x100 set: 2 stays 2
  EXPECT_EQ(Controller().StatusLow() >> kStatusBatteryShift, 2u);
  // Once the bit is clear, one step leaves state 5 for state 0, from where a new test begins.
  Controller().ClearStatusBits(kStatusAcPower);
  pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 0);
}

TEST_F(PmmDevice, WithoutATestTimeStateZeroGoesStraightToThree) {
  board::SignatureImage image = MakeSignature(SignatureVariant::Valid);
  platform::StoreU32(image.data() + kSignatureBatteryTestOffset, 0);
  // The block is sealed again after the word has changed, and the file is written before Stopped
  // builds the client that uses it.
  SealSignature(image.data());
  harness_.Board().WriteHostFile("flash/PCBD.bin", std::string(image.begin(), image.end()));
  auto pmm = Stopped();
  pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 3);
  // With nothing to sample, state 3 goes straight back to 0 as long as the level does not hold it.
  pmm->BatteryStep();
  EXPECT_EQ(pmm->BatteryState(), 0);
  // A low reading B decides the column after five checks.
  sim_.Pmm().SetReadings(135, 100, 135);
  for (int i = 0; i < 12; ++i) pmm->BatteryStep();
  EXPECT_EQ(pmm->LowReadingFlag(), 1);
  EXPECT_EQ(pmm->Column(), 4);
  EXPECT_EQ(pmm->PublishedLevel(), 4);
  // Level 4 holds the machine in state 3.
  for (int i = 0; i < 5; ++i) {
    pmm->BatteryStep();
    EXPECT_EQ(pmm->BatteryState(), 3);
  }
  // Hysteresis: 116 is not above 120 + 5; 126 is.
  sim_.Pmm().SetReadings(135, 116, 135);
  // The flag is raised by a B below 115 and dropped by one above 125, so 116 leaves it as it was.
  pmm->BatteryStep();
  EXPECT_EQ(pmm->LowReadingFlag(), 1);
  sim_.Pmm().SetReadings(135, 126, 135);
  pmm->BatteryStep();
  EXPECT_EQ(pmm->LowReadingFlag(), 0);
}

TEST_F(PmmDevice, TheMirrorFreezesOnlyAtLowLevelsAndResumes) {
  auto pmm = Stopped();
  sim_.Pmm().SetLineFailed(devices::kPmmLineAc, true);
  // The mirror keeps running on battery while the level is good; the warning line below shuts it
  // down whatever the level.
  pmm->OnLineEvent(0);  // published level 0: no freeze
  EXPECT_FALSE(harness_.Recorder().Has("mirror Disable"));
  sim_.Pmm().SetLineFailed(devices::kPmmLineWarning, true);
  pmm->OnLineEvent(4);
  EXPECT_TRUE(harness_.Recorder().Has("mirror Shutdown"));
  sim_.Pmm().SetLineFailed(devices::kPmmLineWarning, false);
  // The mirror resumes when the warning ends, although the mains line is still failed.
  pmm->OnLineEvent(4);
  EXPECT_TRUE(harness_.Recorder().Has("mirror Enable"));
}

TEST_F(PmmDevice, AuxAndReaderPowerLinesFollowAtOnce) {
  auto pmm = Stopped();
  sim_.Pmm().SetLineFailed(devices::kPmmLineAux, true);
  pmm->OnLineEvent(2);
  EXPECT_TRUE(Controller().StatusLow() & kStatusAuxPower);
  // Switching reader power changes the model's line, but the status bit waits for event 3, which
  // the test delivers itself because the thread is stopped.
  EXPECT_EQ(pmm->ReaderPowerOff(), 1);
  pmm->OnLineEvent(3);
  EXPECT_TRUE(Controller().StatusLow() & kStatusReaderPower);
  EXPECT_EQ(pmm->ReaderPowerOn(), 1);
  pmm->OnLineEvent(3);
  EXPECT_FALSE(Controller().StatusLow() & kStatusReaderPower);
  const auto messages = log_.WithCode(kMsgStatusChanged);
  // Auxiliary power lost, reader power off and reader power on again: one message each, with no
  // debounce ticks needed.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].a, kStatusAuxPower);
  EXPECT_EQ(messages[1].a, kStatusReaderPower);
}

TEST_F(PmmDevice, WithoutASignatureBlockItDoesNotRun) {
  WriteSignature(harness_.Board(), SignatureVariant::Erased);
  CPmmDevice pmm;
  EXPECT_FALSE(pmm.IsOpen());
  // Without the thresholds the answer is 0, whereas with a valid block a reading of 0 is level 2.
  EXPECT_EQ(pmm.GetLevel(0), 0);
}

TEST_F(PmmDevice, AChatteringLineStillReportsTheWatchdogEverySecond) {
  // Built directly and not through Stopped, because this test needs the client's own thread
  // running.
  CPmmDevice pmm;
  ASSERT_TRUE(pmm.IsOpen());
  harness_.Recorder().Clear();
  for (int i = 0; i < 120; ++i) {
    // Toggles the line every 20 ms, far more often than once a second, so reports that waited for
    // a quiet second would not come.
    sim_.Pmm().SetLineFailed(devices::kPmmLineAux, i % 2);
    platform::Sleep(20);
  }
  // 2.4 s of chatter: at least two reports.
  EXPECT_GE(harness_.Recorder().Count("watchdog ReportAlive 128"), 2u);
}

// ---------------------------------------------------------------------------------------
// Clock chip and network link

using RtcI2c = DeviceClients;

TEST_F(RtcI2c, RegistersFollowTheBoardClock) {
  platform::SystemTime time{2031, 7, 0, 14, 23, 59, 58, 0};
  ASSERT_TRUE(platform::SetLocalTime(time));
  CRtcI2c rtc;
  ASSERT_TRUE(rtc.IsOpen());
  u8 registers[8] = {};
  ASSERT_EQ(rtc.ReadRegisters(registers), 1);
  // Registers hold two decimal digits in BCD: hour 23 reads as 0x23, day 14 as 0x14, July as 0x07,
  // and 2031 keeps its last two digits as 0x31.
  EXPECT_EQ(registers[2], 0x23);
  EXPECT_EQ(registers[4], 0x14);
  EXPECT_EQ(registers[5], 0x07);
  EXPECT_EQ(registers[6], 0x31);
  EXPECT_EQ(rtc.WriteControl(0x10), 1);
  ASSERT_EQ(rtc.ReadRegisters(registers), 1);
  // The control value lands in register 7, and the set still passes the range check.
  EXPECT_EQ(registers[7], 0x10);
  EXPECT_TRUE(CControllerStatus::RegistersValid(registers));
}

TEST_F(RtcI2c, TheRangeCheck) {
  struct Case {
    u8 reg, value;
    bool valid;
  };
  // A set that passes as a whole; each row replaces one register, so that register alone decides
  // the result. The pairs 0x04 and 0x05 for register 6, and 0x63 and 0x64 for register 7, mark
  // where the accepted range begins or ends.
  const u8 good[8] = {0x30, 0x15, 0x12, 0x02, 0x21, 0x12, 0x26, 0x10};
  for (const Case& c : {Case{0, 0x80, false}, Case{6, 0x04, false}, Case{6, 0x05, true}, Case{2, 0x24, false},
                        Case{7, 0x64, false}, Case{7, 0x63, true}, Case{3, 0x00, false}, Case{4, 0x32, false}}) {
    u8 registers[8];
    std::memcpy(registers, good, 8);
    registers[c.reg] = c.value;
    EXPECT_EQ(CControllerStatus::RegistersValid(registers), c.valid) << int(c.reg) << " " << int(c.value);
  }
}

TEST_F(RtcI2c, OverridesAndFailures) {
  CRtcI2c rtc;
  sim_.Rtc().SetOverride(0, 0x80);
  u8 registers[8] = {};
  // The read itself succeeds; a return of 1 says nothing about the contents, which RegistersValid
  // has to judge.
  ASSERT_EQ(rtc.ReadRegisters(registers), 1);
  EXPECT_EQ(registers[0], 0x80);
  EXPECT_FALSE(CControllerStatus::RegistersValid(registers));
  sim_.Rtc().SetFailingReads(true);
  EXPECT_EQ(rtc.ReadRegisters(registers), 0);
}

TEST_F(RtcI2c, FourFailedOpensStillOpenFiveDoNot) {
  // The constructor makes up to five attempts: after four failures the fifth opens the chip, and
  // five failures use them all up.
  sim_.Rtc().FailNextOpens(4);
  CRtcI2c opened;
  EXPECT_TRUE(opened.IsOpen());
  sim_.Rtc().FailNextOpens(5);
  CRtcI2c failed;
  EXPECT_FALSE(failed.IsOpen());
  u8 registers[8];
  EXPECT_EQ(failed.ReadRegisters(registers), 0);
  EXPECT_EQ(failed.WriteControl(0), 0);
}

using NetLinkMonitor = DeviceClients;

TEST_F(NetLinkMonitor, TheLinkFollowsTheAdapter) {
  CNetLinkMonitor first(1), second(2), third(3);
  EXPECT_EQ(first.IsBound(), 1);
  EXPECT_EQ(second.IsBound(), 1);
  EXPECT_EQ(third.IsBound(), 0);
  // The model starts with link 1 up and link 2 down. The monitors are kept while the links are
  // swapped, so IsLinkUp must ask again on each call and not keep its first answer.
  EXPECT_EQ(first.IsLinkUp(), 1);
  EXPECT_EQ(second.IsLinkUp(), 0);
  sim_.Uio().SetLink(1, false);
  sim_.Uio().SetLink(2, true);
  EXPECT_EQ(first.IsLinkUp(), 0);
  EXPECT_EQ(second.IsLinkUp(), 1);
  // An unbound handle's request fails: it reads as up.
  sim_.Uio().SetLink(1, false);
  // Since an unbound monitor reads as up, a caller needs IsBound to tell a real link from a
  // missing adapter.
  EXPECT_EQ(third.IsLinkUp(), 1);
}

}  // namespace
