// The controller's start-up on a real board folder with fake members: the restart cause
// decoded from the watchdog's cause byte and the runtime variables, the factory state, the
// second tick's order, and the reset in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "platform/Board.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"
#include "tests/support/TestBoard.h"

namespace {

using Calls = std::vector<std::string>;

// The status bits are written out as numbers, so the reports below are compared with fixed values.
// Several can be combined in one report, such as 0x8000000 and 0x8000 giving 8008000.
constexpr u32 kDefaultsLoaded = 0x400000;
constexpr u32 kNetworkFactory = 0x800000;
constexpr u32 kResetByPower = 0x2000000;
constexpr u32 kResetByOperator = 0x4000000;
constexpr u32 kPushButton = 0x8000000;
constexpr u32 kWarmReset = 0x10000000;
constexpr u32 kClockInvalid = 0x40000;
constexpr u32 kForcedStatic = 0x1000000;
constexpr u32 kOffline = 0x8000;

// One run of the program on a board folder that outlives it: the fakes and a controller
// whose thread has finished its start-up.
class ProgramRun {
 public:
  // The fakes are complete before the controller is made in the body, because its thread starts
  // using them at once.
  explicit ProgramRun(FakeOptions options) : parts_(options), recorder_(parts_.Recorder()) {
    controller_ = std::make_unique<CController>();
    // The integration is the sign that the thread has come far enough. The wait is bounded at
    // 20000 sleeps, after which the check below fails instead of the test hanging.
    for (int i = 0; i < 20000 && !parts_.IntegrationCreated(); ++i) platform::Sleep(1);
    EXPECT_TRUE(parts_.IntegrationCreated());
    // Taking the lock once waits for the thread to let go of it, so a test does not look at a
    // half-finished start-up.
    controller_->LockWork();
    controller_->UnlockWork();
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  CController& Controller() { return *controller_; }
  FakeRecorder& Recorder() { return parts_.Recorder(); }
  // The bits the start-up handed to the status supervision.
  std::string Report() const {
    // The prefix is 23 characters long with its final space, so what is returned is just the
    // numbers, in the form Hex produces. The first report counts, and "none" cannot equal a Hex
    // text.
    for (const std::string& call : recorder_.Calls())
      if (call.rfind("status OnStatusChanged ", 0) == 0) return call.substr(23);
    return "none";
  }

 private:
  // The order of the members matters. recorder_ refers into parts_, and controller_ comes last so
  // that it is destroyed first, while the fakes it uses still exist.
  FakeParts parts_;
  FakeRecorder& recorder_;
  std::unique_ptr<CController> controller_;
};

// Board time 200 times faster: the reset's waits pass quickly.
TestBoardOptions FastBoard() {
  TestBoardOptions options;
  options.speed = 200;
  return options;
}

std::string Hex(u32 low) {
  char text[24];
  // The report holds two words in hexadecimal without leading zeros, and the tests expect the
  // second to be 0. Hex(0x8040000) gives "8040000 0".
  std::snprintf(text, sizeof text, "%X 0", low);
  return text;
}

// Waits (bounded) until the controller thread has written every dirty table.
void AwaitSaved(CController& controller) {
  for (int i = 0; i < 20000; ++i) {
    {
      // The lock is taken anew on each pass and released before the sleep. Holding it throughout
      // would keep the controller thread from doing the very save that is awaited.
      CController::WorkLockGuard work(controller);
      bool dirty = false;
      for (u16 id = 0; id < kTableIds; ++id) dirty = dirty || controller.TableDirty(id);
      // No dirty table is not enough. A running countdown or a message still in the rings can lead
      // to another save, and the index must itself be marked present before the next start can
      // load the tables.
      if (!dirty && controller.SaveCountdown() == 0 && controller.GetIndexRecord().present[kTableIndex] &&
          controller.RingsEmpty())
        return;
    }
    platform::Sleep(1);
  }
  // This records a failure without ending the test, so the checks after it still run.
  ADD_FAILURE() << "the tables were not saved";
}

// Reads the stored table and not the controller's live values, so it shows what a later start
// would find.
RuntimeVariablesRecord ReadVariables(CController& controller) {
  RuntimeVariablesRecord variables{};
  CController::WorkLockGuard work(controller);
  EXPECT_TRUE(controller.LoadTable(&variables, sizeof variables, kTableRuntimeVariables));
  return variables;
}

void WriteVariables(CController& controller, const RuntimeVariablesRecord& variables) {
  // SaveTable is called with the work lock held, as the controller thread may be saving tables at
  // the same time.
  CController::WorkLockGuard work(controller);
  ASSERT_TRUE(controller.SaveTable(&variables, sizeof variables, kTableRuntimeVariables));
}

platform::SystemTime Date(u16 year, u16 month, u16 day) {
  platform::SystemTime time{};
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = 12;
  return time;
}

// A board whose first run entered the factory state and saved what the next load needs.
class ControllerStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run ends with SetUp, so the test's own run has the folder to itself. Leaving before the
    // tables are saved would send the next start into the factory state again.
    ProgramRun first(FakeOptions{});
    AwaitSaved(first.Controller());
  }
  // Runtime variables with the given restart bits and 500 running seconds.
  void StoreRestartBits(u8 resetByPower, u8 resetByOperator, u8 offline = 0) {
    ProgramRun run(FakeOptions{});
    // The record starts at zero and replaces the stored one whole, so fields that are not set
    // below are stored as 0.
    RuntimeVariablesRecord variables{};
    variables.resetByPower = resetByPower;
    variables.resetByOperator = resetByOperator;
    variables.offline = offline;
    variables.runningSeconds = 500;
    WriteVariables(run.Controller(), variables);
  }
  void SetJumpers(u32 jp2, u32 jp3) {
    // The jumpers are read from the registry, so they have to be set before the run whose start-up
    // should see them.
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryCreateKey(u"\\SOFTWARE\\Halvion\\RZ500", &key), 0u);
    ASSERT_EQ(key.SetDword(u"JumperJP2", jp2), 0u);
    ASSERT_EQ(key.SetDword(u"JumperJP3", jp3), 0u);
  }

  // Lives as long as the test, while each ProgramRun is a local object. This is how files written
  // by one run reach the next.
  TestBoard board_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The restart cause

TEST_F(ControllerStartUp, CauseByteAndRestoredBitsDecideTheReport) {
  struct Case {
    u8 cause;
    u8 resetByPower;
    u8 resetByOperator;
    u32 reported;
    u32 uptime;
    u32 setAfter;
    u32 clearAfter;
  };
  // Bit 0x10 is the push button and wins over 0x08, as the 0x18 case shows. With 0x08 alone the
  // stored bits decide: power, operator, or a warm reset if neither is set. A cause of 0 is a
  // power reset. The 500 stored seconds continue after the button and the operator's reset, and
  // the count starts at 0 otherwise.
  const Case cases[] = {
      {0x10, 0, 0, kPushButton, 500, kPushButton, kWarmReset},
      {0x08, 1, 0, kResetByPower, 0, kResetByPower, kWarmReset},
      {0x08, 0, 1, kResetByOperator, 500, 0, kResetByOperator | kWarmReset},
      {0x08, 0, 0, kWarmReset, 0, kWarmReset, kResetByPower},
      {0x00, 0, 0, kResetByPower, 0, kResetByPower, kWarmReset},
      {0x18, 0, 0, kPushButton, 500, kPushButton, kWarmReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cause " << int(c.cause) << " power " << int(c.resetByPower) << " operator "
                                    << int(c.resetByOperator));
    // The variables are stored again for each case, because a start changes them: the operator's
    // bit, for one, is cleared and saved.
    StoreRestartBits(c.resetByPower, c.resetByOperator);
    ProgramRun run(FakeOptions{.resetCause = c.cause, .networkConfigured = false});
    CController& controller = run.Controller();
    EXPECT_EQ(run.Report(), Hex(c.reported));
    EXPECT_EQ(controller.Uptime(), c.uptime);
    EXPECT_EQ(controller.StatusLow() & c.setAfter, c.setAfter);
    EXPECT_EQ(controller.StatusLow() & c.clearAfter, 0u);
    // The network is not configured in this run, yet its factory bit stays clear, because the
    // stored tables loaded and the factory state was not entered.
    EXPECT_EQ(controller.StatusLow() & (kDefaultsLoaded | kNetworkFactory), 0u);
    if (c.resetByOperator) {
      // The cleared bit is written at once, so a later restart is not the operator's again.
      AwaitSaved(controller);
      EXPECT_EQ(ReadVariables(controller).resetByOperator, 0);
      EXPECT_EQ(ReadVariables(controller).runningSeconds, 500u);
    }
  }
}

TEST_F(ControllerStartUp, InvalidClockIsSetBackAndReportedWithTheCauseAndTheTablesKept) {
  StoreRestartBits(0, 0);
  // The year is set to 2026 first, so finding 2005 afterwards proves that the start-up moved the
  // clock.
  platform::SetLocalTime(Date(2026, 6, 1));
  ProgramRun run(FakeOptions{.resetCause = 0x10, .clockValid = false});
  EXPECT_EQ(run.Report(), Hex(kClockInvalid | kPushButton));
  EXPECT_EQ(run.Controller().StatusLow() & kDefaultsLoaded, 0u);
  EXPECT_EQ(platform::LocalTime().year, 2005);
  EXPECT_EQ(platform::LocalTime().month, 1);
  EXPECT_EQ(platform::LocalTime().day, 1);
}

TEST_F(ControllerStartUp, HostDecidingWithAnEventLoggedOnlineStartsOfflineWithAnEmptyBuffer) {
  struct Case {
    int unsentOffline;
    bool cleared;
  };
  // 0 is an unsent event logged online, the one case that starts offline with a cleared buffer. 1
  // is an event logged offline. With -1 no reading of an event is expected.
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.unsentOffline);
    {
      ProgramRun setup(FakeOptions{});
      CController::WorkLockGuard work(setup.Controller());
      ControllerRecord record = setup.Controller().GetControllerRecord();
      // Mode 0 leaves the decision to the host while it is online, which is the setting this test
      // needs.
      record.decisionMode = 0;
      setup.Controller().SetControllerRecord(record, false);
      // The change is dispatched by hand and the save called directly, because the lock is held
      // and the controller thread cannot do either. The block then ends this run before the one
      // under test begins.
      setup.Controller().DispatchMessage(MakeMessage(kMsgTableChanged, kTableController));
      setup.Controller().SaveDirtyTables(0);
    }
    ProgramRun run(FakeOptions{.resetCause = 0x10, .unsentEventOffline = c.unsentOffline});
    EXPECT_EQ(run.Recorder().Has("events Clear"), c.cleared);
    EXPECT_EQ((run.Controller().StatusLow() & kOffline) != 0, c.cleared);
    EXPECT_EQ(run.Report(), Hex(kPushButton | (c.cleared ? kOffline : 0)));
    if (c.unsentOffline >= 0) {
      // The cursor is left where it was.
      const Calls calls = run.Recorder().Calls();
      // The step back has to be the very next call after the read. Otherwise the unsent event
      // would be skipped when events are sent later.
      const auto read = std::find(calls.begin(), calls.end(), "events ReadNext");
      ASSERT_NE(read, calls.end());
      EXPECT_EQ(*(read + 1), "events StepBack");
    }
  }
}

TEST_F(ControllerStartUp, JumperThreeFittedAloneForcesTheStaticNetwork) {
  struct Case {
    u32 jp2, jp3;
    bool forced;
  };
  // A value of 0 means fitted, so JP2 at 1 with JP3 at 0 is the one combination that forces the
  // static network. Both jumpers fitted does not.
  for (const Case& c : {Case{1, 0, true}, Case{0, 0, false}, Case{1, 1, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "JP2 " << c.jp2 << " JP3 " << c.jp3);
    SetJumpers(c.jp2, c.jp3);
    // The decision is checked on its own first, then through a whole start-up, where it must reach
    // both the report and the status.
    EXPECT_EQ(CController::CheckJumpers(0x10), c.forced);
    ProgramRun run(FakeOptions{.resetCause = 0x10});
    EXPECT_EQ(run.Report(), Hex(kPushButton | (c.forced ? kForcedStatic : 0)));
    EXPECT_EQ((run.Controller().StatusLow() & kForcedStatic) != 0, c.forced);
  }
}

TEST(ControllerStartUpEnd, EveryHostReportCategoryIsDueThenTheTimerAndTheLinksStart) {
  ControllerHarness harness;
  const Calls calls = harness.Recorder().Calls();
  // Gives the position of the first matching call, or the size of the list if there is none.
  // Comparing two positions therefore compares the order in which the calls first happened.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const ptrdiff_t end = ptrdiff_t(calls.size());
  {
    CController::WorkLockGuard work(harness.Controller());
    // The request is compared as raw bytes, so the order and the width of its fields count as well
    // as their values.
    const StatusRequest& request = harness.Controller().HostStatusRequest();
    const auto* bytes = reinterpret_cast<const u8*>(&request);
    EXPECT_EQ(HexBytes(bytes, sizeof(request)), "01 00 00 00 01 01 01 01 01 01 01 00 01 01 00 00 00 00");
  }
  // The refresh, the timer, then links 1 and 3 and the IP link.
  EXPECT_LT(at("door 15 ApplyConfig"), at("timers AddTimer 01000000 5"));
  EXPECT_LT(at("timers AddTimer 01000000 5"), at("serial1 protocol Start"));
  EXPECT_LT(at("serial1 protocol Start"), at("serial3 protocol partner Start"));
  EXPECT_LT(at("serial3 protocol partner Start"), at("iplink Start"));
  // An absent call would have the position end. The link is last in the chain of comparisons
  // above, so this check proves that every call in the chain was recorded.
  EXPECT_NE(at("iplink Start"), end);
  // The action definitions catch up once, all records in one call, within the refresh.
  EXPECT_EQ(harness.Recorder().Count("actions CatchUp"), 1u);
  EXPECT_LT(at("door 15 ApplyConfig"), at("actions CatchUpAll"));
  EXPECT_LT(at("actions CatchUpAll"), at("timers AddTimer 01000000 5"));
}

// ---------------------------------------------------------------------------------------
// The factory state

TEST(ControllerStartUpFactory, FreshBoardWritesWhatTheNextLoadNeedsAndSetsTheClock) {
  TestBoard board;
  platform::SetLocalTime(Date(2026, 6, 1));
  {
    ProgramRun run(FakeOptions{});
    EXPECT_EQ(run.Report(), Hex(kDefaultsLoaded));
    EXPECT_NE(run.Controller().StatusLow() & kDefaultsLoaded, 0u);
    EXPECT_TRUE(board.HasDebugLine("StartUp: factory state"));
    // This must come before the guard below, since the controller thread needs the lock to save.
    AwaitSaved(run.Controller());
    CController::WorkLockGuard work(run.Controller());
    const IndexRecord& index = run.Controller().GetIndexRecord();
    for (u16 id = 0; id < kTableIds; ++id) {
      // The factory state stores three tables. The others stay unmarked in the index, so the next
      // start does not look for files that were not written.
      const bool expected = id == kTableIndex || id == kTableController || id == kTableRuntimeVariables;
      EXPECT_EQ(index.present[id] != 0, expected) << id;
    }
  }
  EXPECT_EQ(std::filesystem::file_size(board.Host("vol/RamDisk/Index.DAT")), 52u);
  EXPECT_EQ(std::filesystem::file_size(board.Host("vol/RamDisk/Controller.DAT")), 532u);
  EXPECT_EQ(std::filesystem::file_size(board.Host("vol/RamDisk/RuntimeVariables.DAT")), 40u);
  EXPECT_EQ(platform::LocalTime().year, 2005);

  // The second start loads what the first wrote.
  board.ClearRecords();
  // The clock is moved forward again. It has to stay in 2026 this time, because a start that loads
  // its tables leaves it alone.
  platform::SetLocalTime(Date(2026, 6, 1));
  ProgramRun second(FakeOptions{});
  EXPECT_TRUE(board.HasDebugLine("StartUp: tables loaded"));
  EXPECT_EQ(second.Controller().StatusLow() & kDefaultsLoaded, 0u);
  EXPECT_EQ(second.Report(), Hex(kResetByPower));
  EXPECT_EQ(platform::LocalTime().year, 2026);
}

TEST(ControllerStartUpFactory, DamagedConfigurationKeepsTheClockAndUnconfiguredNetworkReportsItsOwnBit) {
  struct Case {
    bool networkConfigured;
    u32 reported;
  };
  // Both cases load the defaults and set that status bit. The report differs: without a configured
  // network it carries the network's bit instead of the defaults' bit, not both.
  for (const Case& c : {Case{true, kDefaultsLoaded}, Case{false, kNetworkFactory}}) {
    TestBoard board;
    // The index exists but cannot be loaded. That leads to the factory state as an absent one
    // does, except that the clock is kept.
    board.WriteHostFile("vol/RamDisk/Index.DAT", "not a table");
    // A file that belongs to no table shows that the whole folder is wiped and not just the known
    // tables.
    board.WriteHostFile("vol/RamDisk/Other.txt", "wiped");
    platform::SetLocalTime(Date(2026, 6, 1));
    ProgramRun run(FakeOptions{.networkConfigured = c.networkConfigured});
    EXPECT_EQ(run.Report(), Hex(c.reported));
    EXPECT_NE(run.Controller().StatusLow() & kDefaultsLoaded, 0u);
    EXPECT_EQ((run.Controller().StatusLow() & kNetworkFactory) != 0, !c.networkConfigured);
    EXPECT_TRUE(run.Recorder().Has("mirror WipeMirror"));
    EXPECT_FALSE(std::filesystem::exists(board.Host("vol/RamDisk/Other.txt")));
    EXPECT_EQ(platform::LocalTime().year, 2026);  // the manifest existed
    AwaitSaved(run.Controller());
    EXPECT_EQ(std::filesystem::file_size(board.Host("vol/RamDisk/Index.DAT")), 52u);
  }
}

TEST_F(ControllerStartUp, ConfigurationLostAfterTheRuntimeVariablesLoadedKeepsNoneOfTheirRestartBits) {
  // All three bits are stored as 1, so any of them that survives the fall back to the defaults is
  // seen below.
  StoreRestartBits(1, 1, 1);
  {
    // The manifest names a table that no longer loads, past the runtime variables.
    ProgramRun run(FakeOptions{});
    CController::WorkLockGuard work(run.Controller());
    // This marks the table as changed, and the save enters it in the index, so the next start has
    // to load it.
    run.Controller().DispatchMessage(MakeMessage(kMsgTableChanged, kTableHolidays));
    run.Controller().SaveDirtyTables(0);
  }
  board_.WriteHostFile("vol/RamDisk/Holidays.DAT", "not a table");
  // Cause 0x08 with loaded tables would report one of the restart bits. Here the defaults alone
  // are reported, and the uptime is 0 instead of the stored 500.
  ProgramRun run(FakeOptions{.resetCause = 0x08});
  EXPECT_EQ(run.Report(), Hex(kDefaultsLoaded));
  EXPECT_EQ(run.Controller().StatusLow() & (kResetByPower | kResetByOperator | kOffline | kWarmReset), 0u);
  EXPECT_EQ(run.Controller().Uptime(), 0u);
}

namespace {

// Stands in for the clock chip and notes each value written to the control register. The notes go
// to a vector owned by the test, since the test keeps no pointer to the chip.
class FakeClockChip : public IRtcChip {
 public:
  explicit FakeClockChip(std::vector<int>* written) : written_(written) {}
  u8 IsOpen() const override { return 1; }
  // Returns 0 and leaves the buffer untouched, so the caller gets no register contents from this
  // chip.
  u8 ReadRegisters(u8*) override { return 0; }
  u8 WriteControl(u8 value) override {
    written_->push_back(value);
    return 1;
  }

 private:
  std::vector<int>* written_;
};

}  // namespace

TEST(ControllerStartUpClock, ResetClockWritesTheControlRegisterWithoutASignatureAsZero) {
  // Declared before the harness so that it is destroyed after it, because the chip writes through
  // a pointer to it.
  std::vector<int> written;
  // The chip is put in place by the callback and not after construction, as the write under test
  // happens during the start-up.
  ControllerHarness harness(FakeOptions{}, true,
                            [&](ControllerParts& parts) { parts.rtcChip = [&] { return new FakeClockChip(&written); }; });
  // The fresh board's factory start set the clock: the manifest was missing.
  EXPECT_EQ(written, std::vector<int>{0});
  EXPECT_EQ(platform::LocalTime().year, 2005);
  EXPECT_EQ(platform::LocalTime().hour, 0);
}

// ---------------------------------------------------------------------------------------
// The second tick

namespace {

// The messages posted since the last call, taken from the rings (work lock held, so the
// controller thread cannot take them first).
Calls TakeMessages(CController& controller) {
  Calls messages;
  ControllerMessage message;
  while (controller.GetControllerMessage(&message))
    messages.push_back(std::to_string(message.code) + "/" + std::to_string(message.index) + " " +
                       std::to_string(message.a));
  return messages;
}

}  // namespace

TEST(ControllerSecondTick, WatchdogFirstThenTheCountdownsInOrder) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  // Messages left over from the start-up are removed here, and those from the preparation below
  // once more before the ticks begin.
  TakeMessages(controller);
  ControllerRecord record = controller.GetControllerRecord();
  record.hostOfflineDelay = 2;
  controller.ClearStatusBits(kDefaultsLoaded);
  controller.SetControllerRecord(record, true);
  // The changed table starts the save countdown at 10, while the offline delay of 2 gives the
  // second countdown checked below.
  controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableHolidays));
  TakeMessages(controller);
  // These are the starting values that the tick counts below depend on, so the test stops here if
  // they differ.
  ASSERT_EQ(controller.SaveCountdown(), 10u);
  ASSERT_EQ(controller.HostOfflineCountdown(), 2);
  ASSERT_EQ(controller.DeviceResetCountdown(), 2);
  const u32 uptime = controller.Uptime();

  harness.Recorder().Clear();
  controller.OnSecondTick();
  Calls calls = harness.Recorder().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "watchdog ReportAlive 1");
  EXPECT_EQ(calls.at(1), "access Tick");
  // The device countdown goes from 2 to 1 in this tick, so nothing is refreshed yet.
  EXPECT_EQ(harness.Recorder().Count("door 0 RefreshArmState"), 0u);
  EXPECT_EQ(TakeMessages(controller), Calls{});
  EXPECT_EQ(controller.Uptime(), uptime + 1);

  // The second tick: the offline state and the devices' refresh, each once.
  harness.Recorder().Clear();
  controller.OnSecondTick();
  // The controller decides: the runtime variables are saved as it goes offline.
  EXPECT_EQ(TakeMessages(controller), (Calls{"30/0 32768", "32/20 0"}));
  // The first message above carries 32768, which is 0x8000, this same bit.
  EXPECT_NE(controller.StatusLow() & kOffline, 0u);
  EXPECT_EQ(harness.Recorder().Count("door 15 RefreshArmState"), 1u);
  EXPECT_EQ(harness.Recorder().Count("relay 255 Update"), 1u);
  EXPECT_TRUE(harness.Recorder().Has("expansion Refresh"));
  EXPECT_TRUE(harness.Recorder().Has("modules BuildModuleOutputs 63"));
  calls = harness.Recorder().Calls();
  EXPECT_LT(std::find(calls.begin(), calls.end(), "access Tick"),
            std::find(calls.begin(), calls.end(), "door 0 RefreshArmState"));

  harness.Recorder().Clear();
  // Two ticks have brought the save countdown from 10 to 8, and seven more leave 1. The devices'
  // countdown has run out and must not refresh them again.
  for (int i = 0; i < 7; ++i) controller.OnSecondTick();
  EXPECT_EQ(harness.Recorder().Count("door 0 RefreshArmState"), 0u);
  EXPECT_EQ(controller.SaveCountdown(), 1u);
  EXPECT_EQ(TakeMessages(controller), Calls{});
  // A countdown of 1 posts the save in the same tick.
  controller.OnSecondTick();
  EXPECT_EQ(controller.SaveCountdown(), 0u);
  EXPECT_EQ(TakeMessages(controller), Calls{"32/34 0"});
  // The ticks add up to 1 + 1 + 7 + 1 = 10, one second of uptime for each.
  EXPECT_EQ(controller.Uptime(), uptime + 10);
}

TEST(ControllerSecondTick, IndicatorCountdownUpdatesOnlyWhileTheNetworkIsNotReady) {
  for (bool notReady : {true, false}) {
    ControllerHarness harness;
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    // Bit 0x100000 marks the network as not ready.
    if (notReady) controller.SetStatusBits(0x100000);
    // Fifty ticks are enough for the countdown to run out, and the expected count of 1 shows that
    // it does not start over within them.
    for (int i = 0; i < 50; ++i) controller.OnSecondTick();
    EXPECT_EQ(harness.Recorder().Count("status UpdateStatusIndicator"), notReady ? 1u : 0u);
  }
}

TEST(ControllerSecondTick, ClockSetBackOrForwardClearsItsDateOnce) {
  // Kind 5 is the clock going back and kind 6 going forward. Each clears its own day and month and
  // leaves the other pair alone, so that change can still come.
  for (u32 kind : {5u, 6u}) {
    ControllerHarness harness;
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    record.clockBackDay = 28;
    record.clockBackMonth = 10;
    record.clockForwardDay = 25;
    record.clockForwardMonth = 3;
    controller.SetControllerRecord(record, false);
    // Replacing the record posts a change of its own, which would otherwise be counted with the
    // one from the clock event.
    TakeMessages(controller);
    controller.OnClockEvent(kind);
    const ControllerRecord& now = controller.GetControllerRecord();
    EXPECT_EQ(now.clockBackDay, kind == 5 ? 0 : 28);
    EXPECT_EQ(now.clockBackMonth, kind == 5 ? 0 : 10);
    EXPECT_EQ(now.clockForwardDay, kind == 6 ? 0 : 25);
    EXPECT_EQ(now.clockForwardMonth, kind == 6 ? 0 : 3);
    EXPECT_EQ(TakeMessages(controller), Calls{"32/1 0"});
  }
}

// ---------------------------------------------------------------------------------------
// The reset

TEST(ControllerReset, EveryModeSavesShowsResetsAndEndsTheBoardAsItShould) {
  struct Case {
    u16 mode;
    const char* pattern;
    bool saved;
    u32 outputMask;  // 0x1F or 0x0C
    bool wiped;
    u8 resetByPower;
    u8 resetByOperator;
    bool mirrorDeleted;
    const char* request;
  };
  // Mode 0 is the one that saves nothing, 2 wipes the folder, and 7 powers off with its own
  // indicator pattern. Modes 4 and 6 store who caused the restart, power or the operator, and the
  // next start reads that.
  const Case cases[] = {
      {0, "00000032 80000032", false, 0x0C, false, 0, 0, true, "reboot"},
      {2, "00000032 80000032", true, 0x1F, true, 0, 0, false, "reboot"},
      {3, "00000032 80000032", true, 0x0C, false, 0, 0, true, "reboot"},
      {4, "00000032 80000032", true, 0x0C, false, 1, 0, true, "reboot"},
      {6, "00000032 80000032", true, 0x0C, false, 0, 1, true, "reboot"},
      {7, "00000064", true, 0x1F, false, 0, 0, true, "poweroff"},
      {8, "00000032 80000032", true, 0x0C, false, 0, 0, true, "reboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ControllerHarness harness(FakeOptions{.boardSpeed = 200});
    CController& controller = harness.Controller();
    // Everything else is saved first, so the table changed below is the one thing left for the
    // reset to write.
    AwaitSaved(controller);
    CController::WorkLockGuard work(controller);
    // The table now awaits saving and has no file yet. Whether Holidays.DAT exists afterwards
    // tells if the reset saved it.
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableHolidays));
    harness.Board().WriteHostFile("vol/RamDisk/Other.txt", "kept unless wiped");
    harness.Board().ClearRecords();
    harness.Recorder().Clear();
    const u32 before = platform::TickCount();

    // The test board ends a reboot or a power-off by throwing, so the state can be examined after
    // a call that would not come back on a real board.
    EXPECT_THROW(controller.Reset(c.mode), platform::BoardHalted);
    EXPECT_FALSE(controller.IsRunning());
    EXPECT_TRUE(harness.Board().HasDebugLine("CController::Reset mode " + std::to_string(c.mode)));
    EXPECT_EQ(harness.Board().Messages(), Calls{c.request});
    const Calls calls = harness.Recorder().Calls();
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    const ptrdiff_t end = ptrdiff_t(calls.size());
    EXPECT_LT(at("watchdog ReportAlive 1"), at(std::string("indicator SetPattern ") + c.pattern));
    EXPECT_NE(at(std::string("indicator SetPattern ") + c.pattern), end);
    // In mode 2 the table is saved and then lost with the wiped folder, so no file is expected
    // there.
    EXPECT_EQ(std::filesystem::exists(harness.Board().Host("vol/RamDisk/Holidays.DAT")), c.saved && !c.wiped);
    EXPECT_EQ(harness.Recorder().Count("output 63 Deactivate"), 1u);
    EXPECT_TRUE(harness.Recorder().Has("status SetReaderPower 0 0 0"));
    // The full mask also switches relay 3, the doors and the expansion outputs. With 0x0C those
    // are left as they are, while output 63 and the reader power are switched off in every mode.
    const bool all = c.outputMask == 0x1F;
    EXPECT_EQ(harness.Recorder().Has("relay 3 SetState 0 257"), all);
    EXPECT_EQ(harness.Recorder().Has("relay 4 SetState 0 257"), false);
    EXPECT_EQ(harness.Recorder().Has("door 3 SetManualUnlock 0 0"), all);
    EXPECT_EQ(harness.Recorder().Has("expansion ResetOutputs"), all);
    EXPECT_EQ(harness.Recorder().Has("events DeleteFiles"), c.wiped);
    EXPECT_EQ(harness.Recorder().Has("mirror WipeMirror"), c.wiped);
    EXPECT_EQ(std::filesystem::exists(harness.Board().Host("vol/RamDisk/Other.txt")), !c.wiped);
    EXPECT_EQ(harness.Recorder().Has("mirror deleted"), c.mirrorDeleted);
    if (c.mirrorDeleted) {
      // The final copy follows every save.
      EXPECT_LT(at("serial1 protocol deleted"), at("mirror deleted"));
    }
    // The watchdog is started as part of a restart. A power-off leaves it alone.
    EXPECT_EQ(at("watchdog Start 1") != end, c.mode != 7);
    if (c.mode == 8) {
      // Mode 8 waits at least 7000 ms of board time, which passes 200 times faster here.
      EXPECT_GE(platform::TickCount() - before, 7000u);
    }
    if (!c.wiped) {
      // ReadVariables takes the work lock again while this test holds it, so it relies on a lock
      // that its owner can take more than once.
      const RuntimeVariablesRecord variables = ReadVariables(controller);
      EXPECT_EQ(variables.resetByPower, c.resetByPower);
      EXPECT_EQ(variables.resetByOperator, c.resetByOperator);
    }
    // The reset has destroyed these members and cleared the pointers, so code that runs after it
    // must expect null.
    EXPECT_EQ(controller.TimerService(), nullptr);
    EXPECT_EQ(controller.HostProtocol(), nullptr);
  }
}

TEST(ControllerReset, WithoutAWorkingWatchdogTheBoardIsAskedToReboot) {
  // Two ways to have no working watchdog: it is absent, or it is there and its start returns 0.
  for (const FakeOptions& options : {FakeOptions{.boardSpeed = 200, .watchDog = false},
                                     FakeOptions{.boardSpeed = 200, .watchDogStartResult = 0}}) {
    ControllerHarness harness(options);
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    harness.Board().ClearRecords();
    // The reset is asked for by message here, so the exception has to pass through the dispatch as
    // well.
    EXPECT_THROW(controller.DispatchMessage(MakeMessage(kMsgReset, kResetSoftByOperator)), platform::BoardHalted);
    EXPECT_EQ(harness.Board().Messages(), Calls{"reboot"});
  }
}

TEST(ControllerReset, ChangeNotYetSavedIsLostWithoutSaveAndWrittenOtherwise) {
  for (u16 mode : {u16(0), u16(3)}) {
    // The board outlives both runs, so the second one loads what the first left in the folder.
    TestBoard board(FastBoard());
    u8 original = 0;
    {
      ProgramRun run(FakeOptions{});
      // The original value has to be on file before the change. Otherwise the next start after
      // mode 0 would have nothing to go back to.
      AwaitSaved(run.Controller());
      CController::WorkLockGuard work(run.Controller());
      ControllerRecord record = run.Controller().GetControllerRecord();
      original = record.wrongPinLimit;
      record.wrongPinLimit = u8(original + 9);
      run.Controller().SetControllerRecord(record, false);
      // Dispatching the message marks the table for saving. The lock is held from here on, so the
      // reset itself is the one that can still write it.
      run.Controller().DispatchMessage(MakeMessage(kMsgTableChanged, kTableController));
      EXPECT_THROW(run.Controller().Reset(mode), platform::BoardHalted);
    }
    ProgramRun next(FakeOptions{.resetCause = 0x08});
    CController::WorkLockGuard work(next.Controller());
    EXPECT_EQ(next.Controller().GetControllerRecord().wrongPinLimit, mode == 0 ? original : original + 9) << mode;
  }
}
