// The controller settings record and the runtime variables kept over restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/Fixtures.h"

namespace {

using Calls = std::vector<std::string>;

// The tests address the record by byte offset, which ties them to its layout as well as to its
// values.
const u8* Bytes(const ControllerRecord& record) { return reinterpret_cast<const u8*>(&record); }

// Without the watchdog's reports and the relays' re-evaluation of a controller deciding locally.
Calls WithoutWatchdog(const Calls& calls) {
  Calls kept;
  // Searching with rfind from position 0 matches at the start alone, so a call that names the
  // watchdog further on is kept.
  for (const std::string& call : calls)
    if (call.rfind("watchdog", 0) != 0 && call.find(" Reevaluate") == std::string::npos) kept.push_back(call);
  return kept;
}

TEST(CoreControllerRecord, DefaultsByteByByte) {
  ControllerRecord record{};
  SetControllerRecordDefaults(&record);
  const u8* bytes = Bytes(record);
  struct ByteCase {
    u32 offset;
    u8 value;
  };
  // Values wider than a byte appear here byte by byte, low byte first: 0x80 at 218 and 0x04 at 219
  // make 0x0480, which is the 1152 expected of ModulesLoopSpeed below.
  const ByteCase cases[] = {
      {0, 0},    {2, 5},     {3, 0},     {4, 30},   {6, 5},    {7, 15},   {8, 8},    {9, '*'},  {10, '#'},
      {11, 80},  {12, 15},   {13, 5},    {14, 1},   {15, 5},   {26, 20},  {30, 0},   {36, 5},  {40, 10},  {131, 30},
      {135, 0},  {161, 5},   {162, 5},   {163, 100}, {164, 4}, {165, 1},  {196, 10}, {197, 10}, {198, 250},
      {199, 2},  {201, 10},  {203, 250}, {204, 3},  {206, 80}, {210, 5},  {211, 0},  {212, 0},  {213, 1},
      {214, 0},  {215, 20},  {218, 0x80}, {219, 0x04}, {224, 30}, {344, 1}, {345, 0}, {498, 0}, {501, 0},
      {502, 1},  {503, 1},   {504, 0},   {519, 0},
  };
  for (const ByteCase& c : cases) EXPECT_EQ(bytes[c.offset], c.value) << "offset " << c.offset;
  EXPECT_EQ(record.ModulesLoopSpeed, 1152);
  EXPECT_EQ(record.annunciation[5].seconds, 10);
  EXPECT_EQ(record.annunciation[39].a, 80);
}

TEST(CoreControllerRecord, DefaultsKeepTheInputCountAndItsSixBytes) {
  ControllerRecord record{};
  // The filler makes a byte that the defaults leave unwritten show up as 0xEE instead of passing
  // for a zero.
  std::memset(&record, 0xEE, sizeof record);
  u8* bytes = reinterpret_cast<u8*>(&record);
  // Bytes 508 to 515 get the values 8 to 15, all different, so a copy that is shifted by a byte
  // fails too. The neighbours 507 and 516 must be overwritten with 0.
  for (u32 i = 508; i < 516; ++i) bytes[i] = u8(i - 500);
  SetControllerRecordDefaults(&record);
  for (u32 i = 508; i < 516; ++i) EXPECT_EQ(bytes[i], u8(i - 500)) << i;
  EXPECT_EQ(bytes[507], 0);
  EXPECT_EQ(bytes[516], 0);
  EXPECT_EQ(bytes[1], 0);
}

TEST(CoreControllerRecord, CommModeOfTheDefaultsComesFromTheNetworkSettings) {
  struct ModeCase {
    bool networkSettings;
    u8 mode;
    u8 expected;
  };
  // Without network settings the mode 3 in the options must not come through, and the defaults
  // fall back to 0.
  const ModeCase cases[] = {{true, kCommIpLink, kCommIpLink}, {true, kCommWebHost, kCommWebHost}, {false, 3, 0}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.networkSettings) + " " + std::to_string(c.mode));
    ControllerHarness harness(FakeOptions{.networkSettings = c.networkSettings, .commMode = c.mode});
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    // A mode is stored first, so the last case shows that the defaults replace it with 0 and do
    // not keep what was there.
    record.CommMode = 2;
    controller.SetControllerRecord(record, false);
    controller.SetDefaultControllerRecord();
    EXPECT_EQ(controller.GetCommMode(), c.expected);
    EXPECT_EQ(controller.GetControllerRecord().inputCount, 16);
  }
}

TEST(CoreControllerRecord, ReplacingPostsTheChangeRefreshesOnRequestAndRetimesTheModuleBus) {
  struct ReplaceCase {
    const char* name;
    bool apply;
    u16 speed;  // the new ModulesLoopSpeed; the record holds 1152
    bool busy;
    Calls calls;
  };
  // Two independent decisions are crossed here. The apply flag brings the area recount and the
  // clock change dates, and a speed other than 1152 brings the request to the module bus, unless
  // the bus is busy. The date call lists the back month and day, then the forward month and day,
  // hence 10 27 3 30.
  const ReplaceCase cases[] = {
      {"same rate", false, 1152, false, {}},
      {"same rate, applied", true, 1152, false, {"access RecountAreas", "timers SetDstDates 10 27 3 30"}},
      {"new rate", false, 384, false, {"modules RequestSpeedChange"}},
      {"new rate, applied",
       true,
       1153,
       false,
       {"access RecountAreas", "timers SetDstDates 10 27 3 30", "modules RequestSpeedChange"}},
      {"new rate, bus busy", false, 384, true, {}},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness harness(FakeOptions{.modulesBusy = c.busy});
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    controller.SetDefaultControllerRecord();
    ControllerRecord record = controller.GetControllerRecord();
    record.ModulesLoopSpeed = c.speed;
    record.clockForwardDay = 30;
    record.clockForwardMonth = 3;
    record.clockBackDay = 27;
    record.clockBackMonth = 10;
    // Calls made by the start-up and by loading the defaults are dropped, so the list below
    // belongs to this one replacement.
    harness.Recorder().Clear();
    controller.SetControllerRecord(record, c.apply);
    EXPECT_EQ(WithoutWatchdog(harness.Recorder().Calls()), c.calls);
    // The record is taken over whole in every case, also when the busy bus keeps the speed request
    // from being made.
    EXPECT_EQ(std::memcmp(&controller.GetControllerRecord(), &record, sizeof record), 0);
    ControllerMessage message;
    // The work lock is still held, so the controller thread cannot take the message first. Exactly
    // one must be waiting, whatever the apply flag and the speed were.
    ASSERT_TRUE(controller.GetControllerMessage(&message));
    EXPECT_EQ(message.code, kMsgTableChanged);
    EXPECT_EQ(message.index, kTableController);
    EXPECT_FALSE(controller.GetControllerMessage(&message));
  }
}

TEST(CoreControllerRecord, SingleBytesForThreadsWithoutTheWorkLock) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  {
    // The guard ends with this block, so the reads below run without the work lock.
    CController::WorkLockGuard work(controller);
    controller.SetDefaultControllerRecord();
  }
  EXPECT_EQ(controller.GetControllerByte(offsetof(ControllerRecord, SystemPINlength)), 5);
  EXPECT_EQ(controller.GetControllerByte(218), 0x80);
  EXPECT_EQ(controller.GetControllerByte(219), 0x04);
  // An offset outside the record reads as 0. The largest u32 is tried as well, because a bounds
  // check that adds to the offset could wrap around to a small number.
  EXPECT_EQ(controller.GetControllerByte(520), 0);
  EXPECT_EQ(controller.GetControllerByte(0xFFFFFFFF), 0);
}

TEST(CoreControllerRecord, DecisionIsLocalInModeOneAndInModeZeroWhileOffline) {
  struct DecisionCase {
    u8 mode;
    bool offline;
    bool local;
  };
  // Mode 1 is local whatever the connection does, mode 0 follows the offline bit, and the other
  // values tried, 2 and 255, are not local even while offline.
  const DecisionCase cases[] = {{1, false, true}, {1, true, true},  {0, false, false},
                                {0, true, true},  {2, true, false}, {255, false, false}};
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.offline ? " offline" : " online"));
    ControllerRecord record = controller.GetControllerRecord();
    record.decisionMode = c.mode;
    controller.SetControllerRecord(record, false);
    // The controller is shared by the cases and its status bits last from one to the next, so both
    // directions are set explicitly.
    if (c.offline) {
      controller.SetStatusBits(kStatusHostOffline);
    } else {
      controller.ClearStatusBits(kStatusHostOffline);
    }
    EXPECT_EQ(controller.DecidesLocally(), c.local);
  }
}

#ifndef NDEBUG
// Debug and test builds stop a replacement by a thread that does not hold the work lock.
TEST(CoreControllerRecordDeathTest, ReplacingWithoutTheWorkLockStops) {
  // The controller has a thread of its own, and a plain fork of a process with threads can hang.
  // This style runs the test program anew for the child instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The harness is built inside the statement, so it exists in the child process alone. The empty
  // pattern accepts whatever the child prints as it dies.
  EXPECT_DEATH(
      {
        ControllerHarness harness;
        const ControllerRecord record = harness.Controller().GetControllerRecord();
        std::filesystem::remove_all(harness.Board().Folder());  // no destructor will
        harness.Controller().SetControllerRecord(record, false);
      },
      "");
}
#endif

// ---------------------------------------------------------------------------------------
// Runtime variables

constexpr u32 kRestoredBits = kStatusHostOffline | kStatusResetByOperator |
                               kStatusResetByPower | kStatusEventsOverflowed |
                               kStatusEventsWarning;

// Holds the work lock from construction to destruction, so the controller thread cannot change the
// status or save the variables between two steps of a test.
class CoreRuntimeVariables : public ::testing::Test {
 public:
  CoreRuntimeVariables() : controller_(harness_.Controller()) { controller_.LockWork(); }
  ~CoreRuntimeVariables() override { controller_.UnlockWork(); }

  std::string File() { return harness_.Board().ReadHostFile("vol/RamDisk/RuntimeVariables.DAT"); }

  // Must stay declared before controller_, which is a reference obtained from it in the
  // constructor.
  ControllerHarness harness_;
  CController& controller_;
};

TEST_F(CoreRuntimeVariables, GoldenFileRestoresEveryFieldAndIsWrittenAgainAlike) {
  const std::string golden = TestFileBytes("core/data/RuntimeVariables.DAT");
  ASSERT_EQ(golden.size(), 40u);
  harness_.Board().WriteHostFile("vol/RamDisk/RuntimeVariables.DAT", golden);
  ASSERT_TRUE(controller_.LoadRuntimeVariables());
  // The golden file has all five restart bits set. Together with the alternating door states and
  // the uptime below, this shows that each value is read from its own place.
  EXPECT_EQ(controller_.StatusLow() & kRestoredBits, kRestoredBits);
  for (u16 i = 0; i < CController::kDoors; ++i) EXPECT_EQ(controller_.Door(i)->ArmedState(), i % 2) << i;
  EXPECT_EQ(controller_.HostProtocol()->ApplicationPending(), 1);
  EXPECT_EQ(controller_.HostProtocol()->ImagePending(), 1);
  EXPECT_EQ(controller_.Uptime(), 0x12345678u);

  // The golden file is removed first, so the comparison below sees what the save wrote and not the
  // bytes the test put there.
  std::remove(harness_.Board().Host("vol/RamDisk/RuntimeVariables.DAT").c_str());
  ASSERT_TRUE(controller_.SaveRuntimeVariables());
  EXPECT_EQ(File(), golden);
}

TEST_F(CoreRuntimeVariables, EachFlagTravelsInItsOwnByte) {
  struct FlagCase {
    const char* name;
    u32 status;
    u32 offset;  // the one byte that is 1
  };
  const FlagCase cases[] = {
      {"offline", kStatusHostOffline, 0},
      {"events overflowed", kStatusEventsOverflowed, 1},
      {"events above the warning level", kStatusEventsWarning, 2},
      {"reset by an operator", kStatusResetByOperator, 3},
      {"reset by power", kStatusResetByPower, 4},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.ClearStatusBits(kRestoredBits);
    controller_.SetStatusBits(c.status | 0x100);  // a bit the runtime variables do not keep
    ASSERT_TRUE(controller_.SaveRuntimeVariables());
    const std::string bytes = File();
    ASSERT_EQ(bytes.size(), 40u);
    // The flags start at byte 8 of the file, so the operator's reset, at offset 3, is file byte
    // 11. The other four flag bytes must be 0.
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(bytes[8 + i], i == c.offset ? 1 : 0) << i;

    // All five bits are raised before the load, so it has to clear the four that are 0 in the file
    // and not just set the one that is 1.
    controller_.SetStatusBits(kRestoredBits);
    ASSERT_TRUE(controller_.LoadRuntimeVariables());
    EXPECT_EQ(controller_.StatusLow() & kRestoredBits, c.status);
    // The load changes the restored bits and must leave other status bits as they are.
    EXPECT_NE(controller_.StatusLow() & 0x100, 0u);
  }
}

TEST_F(CoreRuntimeVariables, AMissingFileLoadsNothing) {
  std::remove(harness_.Board().Host("vol/RamDisk/RuntimeVariables.DAT").c_str());
  // A bit is set beforehand to show that a failed load leaves the status as it was.
  controller_.SetStatusBits(kStatusHostOffline);
  EXPECT_FALSE(controller_.LoadRuntimeVariables());
  EXPECT_NE(controller_.StatusLow() & kStatusHostOffline, 0u);
}

}  // namespace
