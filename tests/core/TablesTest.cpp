// The configuration tables: their files, the save rule of message 32, saves that fail, the
// all-or-none start-up load, restarts and the factory defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/TableOwner.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// An owner that records each call as "name Call id [argument]"; SetDefaults also says whether
// the controller's holidays were still configured at the time.
class RecordingOwner : public ITableOwner {
 public:
  RecordingOwner(FakeRecorder& recorder, std::string name) : recorder_(recorder), name_(std::move(name)) {}

  // Records the call before answering, so failed attempts can be counted too.
  bool SaveTable(u16 id, u8 argument) override {
    recorder_.Record(name_ + " SaveTable " + std::to_string(id) + " " + std::to_string(argument));
    return saves;
  }
  bool LoadTable(u16 id) override {
    recorder_.Record(name_ + " LoadTable " + std::to_string(id));
    return failingLoads.count(id) == 0;
  }
  void SetDefaults(u16 id) override {
    const bool configured = g_Controller && g_Controller.load()->Holidays()[0].month != 0;
    recorder_.Record(name_ + " SetDefaults " + std::to_string(id) + (configured ? " configured" : ""));
  }

  bool saves = true;
  // Ids for which LoadTable reports failure; the attempt is still recorded.
  std::set<u16> failingLoads;

 private:
  // In the CoreTables fixture the harness is destroyed before the owners, so a destructor here
  // must not use this reference.
  FakeRecorder& recorder_;
  std::string name_;
};

std::string RamDiskFile(const char* name) { return std::string("vol/RamDisk/") + name; }

// A controller whose work lock the test holds throughout: the controller thread dispatches
// nothing, and every posted message stays in the rings for the test to take.
class CoreTables : public ::testing::Test {
 public:
  explicit CoreTables(FakeOptions options = {}) : harness_(options), controller_(harness_.Controller()) {
    controller_.LockWork();
    // Each test starts from an empty RAM disk: the factory start's files and flags go, and
    // its device refresh has run.
    for (const auto& entry : fs::directory_iterator(harness_.Board().Host("vol/RamDisk")))
      if (entry.is_regular_file()) fs::remove(entry.path());
    // The manifest in memory has to match the emptied disk; otherwise its present flags would
    // still describe the files just removed.
    controller_.ZeroIndexRecord();
    Tick(2);
    // Cleared last, so that calls made by the two ticks do not appear in a test's expectations.
    harness_.Recorder().Clear();
    harness_.Board().ClearRecords();
  }
  // The destructor body runs before the members are destroyed, so the lock is released while the
  // controller still exists.
  ~CoreTables() override { controller_.UnlockWork(); }

  // The controller is given a raw pointer and the test a reference. Holding each owner through
  // unique_ptr keeps both valid when the vector grows.
  RecordingOwner& Own(const std::string& name, std::initializer_list<u16> ids) {
    owners_.push_back(std::make_unique<RecordingOwner>(harness_.Recorder(), name));
    for (u16 id : ids) controller_.SetTableOwner(id, owners_.back().get());
    return *owners_.back();
  }

  // Dispatches directly and bypasses the rings. The low byte of a is what reaches an owner as its
  // argument: 0x103 arrives as 3.
  void Change(u16 id, u32 a = 0) { controller_.DispatchMessage(MakeMessage(kMsgTableChanged, id, a)); }
  // Drives the controller's second counter by hand, so no test waits for real time.
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) controller_.OnSecondTick();
  }
  // Takes every posted message out of the rings; dispatches the save requests. Their count.
  int RunPostedSaves() {
    int saves = 0;
    ControllerMessage message;
    std::vector<ControllerMessage> posted;
    while (controller_.GetControllerMessage(&message)) posted.push_back(message);
    // Dispatching starts only after the rings are empty. A message posted by one of these saves
    // therefore waits for the next call and is not counted in this one.
    for (const ControllerMessage& m : posted) {
      // Everything else that was taken out is dropped, including posted table changes; a test that
      // needs such a change must dispatch it itself.
      if (m.code != kMsgTableChanged || m.index != kTableSaveNow) continue;
      ++saves;
      controller_.DispatchMessage(m);
    }
    return saves;
  }

  std::string File(const char* name) { return harness_.Board().ReadHostFile(RamDiskFile(name)); }
  bool Exists(const char* name) { return fs::exists(harness_.Board().Host(RamDiskFile(name))); }
  void Write(const char* name, const std::string& bytes) { harness_.Board().WriteHostFile(RamDiskFile(name), bytes); }
  // The calls of the fakes and owners, the watchdog's and the second tick's left out.
  Calls Recorded() {
    Calls calls;
    for (const std::string& call : harness_.Recorder().Calls())
      if (call.rfind("watchdog", 0) != 0 && call != "access Tick") calls.push_back(call);
    return calls;
  }
  size_t Count(const std::string& prefix) { return harness_.Recorder().Count(prefix); }
  bool Has(const std::string& call) { return harness_.Recorder().Has(call); }
  bool Printed(const std::string& text) { return harness_.Board().HasDebugLine(text); }
  // Reads the manifest held in memory, not the Index.DAT on the disk.
  u8 Present(u16 id) const { return controller_.GetIndexRecord().present[id]; }

  // Rewrites a table file's header and data through change, with a new good sum.
  void Rewrite(const char* name, const std::function<void(std::string&)>& change) {
    std::string bytes = File(name);
    // The smallest table file is an 8-byte header plus a 4-byte sum. A failure here returns from
    // this helper only, so the calling test carries on.
    ASSERT_GE(bytes.size(), 12u);
    // Takes off the old sum; WithChecksum adds a fresh one after the change, so a later refusal
    // cannot be blamed on a bad sum.
    bytes.resize(bytes.size() - 4);
    change(bytes);
    Write(name, WithChecksum(bytes));
  }
  void RewriteIndex(const std::function<void(IndexRecord&)>& change) {
    Rewrite("Index.DAT", [&](std::string& bytes) {
      IndexRecord index;
      // Copied out and back in, because the bytes inside a string need not be aligned for the
      // record.
      std::memcpy(&index, bytes.data() + sizeof(TableFileHeader), sizeof index);
      change(index);
      std::memcpy(bytes.data() + sizeof(TableFileHeader), &index, sizeof index);
    });
  }

  std::vector<std::unique_ptr<RecordingOwner>> owners_;  // outlive the controller
  ControllerHarness harness_;
  CController& controller_;
};

// ---------------------------------------------------------------------------------------
// Table files

TEST_F(CoreTables, EveryControllerHeldTableIsWrittenWholeWithItsHeader) {
  struct SizeCase {
    u16 id;
    const char* name;
    // Size of the whole file: 8 bytes of header, the data and 4 bytes of sum. The controller
    // record has 520 bytes of data and so gives 532.
    u32 fileBytes;
  };
  const SizeCase cases[] = {
      {0, "Index.DAT", 52},           {1, "Controller.DAT", 532},        {20, "RuntimeVariables.DAT", 40},
      {11, "Holidays.DAT", 2208},     {12, "Schedules.DAT", 15756},      {15, "RelayGroups.DAT", 51212},
      {16, "InputGroups.DAT", 51212}, {17, "AccessLevelsGroups.DAT", 25012}, {19, "FloorGroups.DAT", 64012},
      {32, "FloorSchedules.DAT", 64262},
  };
  for (const SizeCase& c : cases) {
    // The marker lands in the last data byte, so a write that stops early would miss it. Ids for
    // which HeldTable gives an empty span are skipped, as back() needs at least one element.
    if (!controller_.HeldTable(c.id).empty()) controller_.HeldTable(c.id).back() = u8(c.id + 1);  // its own last byte
  }
  for (u16 id : {1, 11, 12, 15, 16, 17, 19, 32}) Change(id);
  Change(kTableRuntimeVariables);  // writes every dirty table at once
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(TableFileName(c.id), c.name);
    const std::string bytes = File(c.name);
    ASSERT_EQ(bytes.size(), c.fileBytes);
    // Recomputes the sum over everything before it and compares the complete file.
    EXPECT_EQ(bytes, WithChecksum(bytes.substr(0, bytes.size() - 4)));
    TableFileHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.id, c.id);
    EXPECT_EQ(header.length, c.fileBytes - 12);
    if (!controller_.HeldTable(c.id).empty()) {
      // The last data byte lies just before the 4-byte sum, hence size minus 5.
      EXPECT_EQ(u8(bytes[bytes.size() - 5]), u8(c.id + 1));
    }
    EXPECT_EQ(Present(c.id), 1);
  }
}

TEST_F(CoreTables, DefaultRecordAndTheFirstManifestMatchTheirGoldenFiles) {
  // Starts from the factory values, so the comparison does not depend on what the harness put into
  // the record.
  controller_.ResetObjects();
  Change(kTableController);
  Change(kTableRuntimeVariables);
  EXPECT_EQ(File("Controller.DAT"), TestFileBytes("core/data/Controller.DAT"));
  EXPECT_EQ(File("Index.DAT"), TestFileBytes("core/data/Index.DAT"));
  // The manifest counts itself as well: tables 0, 1 and 20.
  EXPECT_EQ(controller_.GetIndexRecord().count, 3u);
}

TEST_F(CoreTables, LoadTableRefusesEveryFileThatIsNotExactlyItsTable) {
  std::string good;
  {
    ControllerRecord record = controller_.GetControllerRecord();
    // Set so that a successful load at the end can be recognised by this byte.
    record.SystemPINlength = 9;
    ASSERT_TRUE(controller_.SaveTable(&record, sizeof record, kTableController));
    good = File("Controller.DAT");
    ASSERT_EQ(good.size(), 532u);
  }
  // The 8-byte header and the 520 data bytes, without the sum.
  const std::string body = good.substr(0, 528);
  // Builds a file whose sum is right whatever its header says. These cases can therefore be
  // refused only for their id, their length or missing data.
  auto withHeader = [&](u32 id, u32 length, size_t dataBytes) {
    std::string bytes = body.substr(0, 8 + dataBytes);
    std::memcpy(bytes.data(), &id, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    return WithChecksum(bytes);
  };
  std::string badSum = good;
  // One flipped data bit with the old sum left in place.
  badSum[100] ^= 0x01;
  struct RefusalCase {
    const char* name;
    const char* file;  // null: no file at all
    std::string bytes;
  };
  const RefusalCase cases[] = {
      {"missing", nullptr, ""},
      {"empty", "Controller.DAT", ""},
      {"only a sum", "Controller.DAT", WithChecksum("")},
      {"bad sum", "Controller.DAT", badSum},
      {"right length, another id", "Controller.DAT", withHeader(11, 520, 520)},
      {"right id, another length", "Controller.DAT", withHeader(1, 519, 519)},
      {"short data", "Controller.DAT", withHeader(1, 520, 516)},
      {"header only", "Controller.DAT", withHeader(1, 520, 0)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the row before, so that "missing" really runs without one.
    fs::remove(harness_.Board().Host(RamDiskFile("Controller.DAT")));
    if (c.file) Write(c.file, c.bytes);
    // The fill shows that a refused load leaves the caller's memory as it was, not half
    // overwritten.
    std::vector<u8> memory(520, 0xAB);
    EXPECT_FALSE(controller_.LoadTable(memory.data(), 520, kTableController));
    EXPECT_EQ(memory, std::vector<u8>(520, 0xAB));
  }
  Write("Controller.DAT", good);
  std::vector<u8> memory(520, 0xAB);
  EXPECT_TRUE(controller_.LoadTable(memory.data(), 520, kTableController));
  // SystemPINlength is at offset 6 of the record.
  EXPECT_EQ(memory[6], 9);
}

TEST_F(CoreTables, TablesOutsideTheControllerAreNeitherWrittenNorRead) {
  u8 data[8] = {};
  // A mix of ids kept by other owners and ids the controller has no file for. Calling SaveTable or
  // LoadTable directly must refuse them all, and the check after the loop shows that no file was
  // created.
  for (u16 id : {2, 7, 13, 21, 28, 29, 33, 34, 0xFFFF}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(controller_.SaveTable(data, sizeof data, id));
    EXPECT_FALSE(controller_.LoadTable(data, sizeof data, id));
  }
  EXPECT_TRUE(fs::is_empty(harness_.Board().Host("vol/RamDisk")));
}

// ---------------------------------------------------------------------------------------
// Message 32

TEST_F(CoreTables, ChangesFiveSecondsApartGiveOneWriteTenSecondsAfterTheLast) {
  Own("doors", {7, 13, 14, 18});
  Change(kTableDoors);
  Tick(5);
  // The second change starts the ten seconds again. It comes at second 5, so nine more ticks reach
  // second 14 without a save, and the tenth posts it at second 15.
  Change(kTableDoors);
  Tick(9);
  EXPECT_EQ(RunPostedSaves(), 0);
  EXPECT_EQ(Count("doors SaveTable"), 0u);
  Tick(1);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_EQ(Count("doors SaveTable"), 1u);
  EXPECT_EQ(controller_.SaveCountdown(), 0u);
  // Once the save has run, the countdown stays at rest until something changes again.
  Tick(20);
  EXPECT_EQ(RunPostedSaves(), 0);
}

TEST_F(CoreTables, RuntimeVariablesWriteEveryDirtyTableAtOnce) {
  RecordingOwner& doors = Own("doors", {7, 13, 14, 18});
  (void)doors;
  controller_.HeldTable(kTableHolidays)[2] = 12;
  Change(kTableHolidays);
  Change(kTableDoors);
  // A change to this table saves everything that is dirty without waiting for the countdown. The
  // low byte 3 of its argument goes to the owner and to each table's mirror mark, while the
  // manifest is marked with 0.
  Change(kTableRuntimeVariables, 0x103);
  EXPECT_EQ(controller_.SaveCountdown(), 0u);
  EXPECT_TRUE(Exists("Holidays.DAT"));
  EXPECT_TRUE(Exists("RuntimeVariables.DAT"));
  EXPECT_TRUE(Has("doors SaveTable 7 3"));
  for (u16 id = 0; id < kTableIds; ++id) EXPECT_EQ(controller_.TableDirty(id), 0) << id;
  // Tables go out in ascending id and the manifest comes last, after the flags it holds have been
  // updated.
  EXPECT_EQ(Recorded(), (Calls{"doors SaveTable 7 3", "mirror MarkTableDirty 7 3",
                                                 "mirror MarkTableDirty 11 3", "mirror MarkTableDirty 20 3",
                                                 "mirror MarkTableDirty 0 0"}));
}

TEST_F(CoreTables, DoorTablesShareOneWriteAndThreePresentFlags) {
  Own("doors", {7, 13, 14, 18});
  // Tables 7, 13 and 14 are written together, so a change to 13 alone sets all three present
  // flags. Table 18 gets no flag from this write. The count of 4 is these three plus the manifest.
  Change(kTableDoorLevelSchedules1);
  Change(kTableSaveNow);
  EXPECT_EQ(Recorded(), (Calls{"doors SaveTable 13 0", "mirror MarkTableDirty 13 0",
                                                 "mirror MarkTableDirty 0 0"}));
  EXPECT_EQ(Present(7), 1);
  EXPECT_EQ(Present(13), 1);
  EXPECT_EQ(Present(14), 1);
  EXPECT_EQ(Present(18), 0);
  EXPECT_EQ(controller_.GetIndexRecord().count, 4u);

  harness_.Recorder().Clear();
  // With 7 and 18 both dirty the owner is still called only once, and that call clears the mark of
  // 18 as well.
  Change(kTableDoors);
  Change(kTableDoorHostBlocks);
  Change(kTableSaveNow);
  EXPECT_EQ(Count("doors SaveTable"), 1u);
  EXPECT_EQ(controller_.TableDirty(18), 0);
}

TEST_F(CoreTables, TableTwentyNineIsOnlyMarked) {
  // This id starts the countdown like any other, but the save only drops its dirty mark: no file,
  // no present flag and no mirror mark for it. Only the manifest is written.
  Change(kTableLcdKeypads);
  EXPECT_EQ(controller_.TableDirty(kTableLcdKeypads), 1);
  EXPECT_EQ(controller_.SaveCountdown(), 10u);
  Change(kTableSaveNow);
  EXPECT_EQ(controller_.TableDirty(kTableLcdKeypads), 0);
  EXPECT_EQ(Present(kTableLcdKeypads), 0);
  EXPECT_FALSE(Exists("LcdKeypads.DAT"));
  EXPECT_EQ(Recorded(), (Calls{"mirror MarkTableDirty 0 0"}));
}

TEST_F(CoreTables, AnIdWithoutAnOwnerWritesNothingAndIsNotKept) {
  for (u16 id : {2, 5, 21, 26, 30, 33}) Change(id);
  // Changes without an owner are dropped, not held for a retry, so the countdown stays at 0. The
  // one counted table is the manifest itself.
  Change(kTableSaveNow);
  for (u16 id = 0; id < kTableIds; ++id) EXPECT_EQ(controller_.TableDirty(id), 0) << id;
  EXPECT_EQ(controller_.GetIndexRecord().count, 1u);
  EXPECT_EQ(Recorded(), (Calls{"mirror MarkTableDirty 0 0"}));
  EXPECT_EQ(controller_.SaveCountdown(), 0u);
}

TEST_F(CoreTables, IndexesBeyondTheTablesAreIgnored) {
  // An index out of range is reported on the debug output and changes nothing: no dirty mark, no
  // countdown, no manifest write.
  for (u16 index : {35, 36, 0xFFFF}) {
    Change(index);
    EXPECT_TRUE(Printed("CController::DispatchMessage code 32 index " + std::to_string(index) + " out of range"));
  }
  for (u16 id = 0; id < kTableIds; ++id) EXPECT_EQ(controller_.TableDirty(id), 0) << id;
  EXPECT_EQ(controller_.SaveCountdown(), 0u);
  EXPECT_FALSE(Exists("Index.DAT"));
}

TEST_F(CoreTables, ACountdownOfOnePostsTheSaveInThatTick) {
  Change(kTableHolidays);
  Tick(9);
  EXPECT_EQ(controller_.SaveCountdown(), 1u);
  // The tick that takes the countdown from 1 to 0 posts the save itself; it does not wait for
  // another tick.
  Tick(1);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_TRUE(Exists("Holidays.DAT"));
}

TEST(CoreTablesFirmware, ModuleFirmwareIsWrittenAtOnceWithItsKind) {
  struct FirmwareCase {
    u8 commMode;
    Calls calls;
  };
  // Firmware is saved at once, without the countdown. In the web host mode the owner is also asked
  // to load the table straight after the save, before the mirror is marked.
  const FirmwareCase cases[] = {
      {kCommAllLinks, {"modules SaveTable 28 5", "mirror MarkTableDirty 28 5", "mirror MarkTableDirty 0 0"}},
      {kCommWebHost,
       {"modules SaveTable 28 5", "modules LoadTable 28", "mirror MarkTableDirty 28 5", "mirror MarkTableDirty 0 0"}},
  };
  for (const FirmwareCase& c : cases) {
    SCOPED_TRACE(int(c.commMode));
    ControllerHarness harness(FakeOptions{.commMode = c.commMode});
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    RecordingOwner modules(harness.Recorder(), "modules");
    controller.SetTableOwner(kTableModulesPoll, &modules);
    controller.SetTableOwner(kTableModuleFirmware, &modules);
    harness.Recorder().Clear();
    // The low byte of 0x305 is the kind 5 that the owner receives.
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableModuleFirmware, 0x305));
    EXPECT_EQ(harness.Recorder().Calls(), c.calls);
    // Firmware gets no present flag even after a good save, so the manifest does not count it.
    EXPECT_EQ(controller.GetIndexRecord().present[kTableModuleFirmware], 0);
    EXPECT_EQ(controller.SaveCountdown(), 0u);
    // The owner is a local declared after the harness and is destroyed first. Emptying the slots
    // keeps the controller from holding a pointer to it.
    controller.SetTableOwner(kTableModulesPoll, nullptr);
    controller.SetTableOwner(kTableModuleFirmware, nullptr);
  }
}

// ---------------------------------------------------------------------------------------
// Saves that fail

TEST_F(CoreTables, AFailedControllerWriteKeepsTheOldFileAndIsRetried) {
  Change(kTableController);
  Change(kTableSaveNow);
  const std::string old = File("Controller.DAT");
  ASSERT_EQ(old.size(), 532u);
  ASSERT_EQ(Present(kTableController), 1);

  ControllerRecord record = controller_.GetControllerRecord();
  record.SystemPINlength = 7;
  controller_.SetControllerRecord(record, false);
  // Takes out the change that SetControllerRecord posted and drops it, since it is not a save
  // request. The next line dispatches that change by hand.
  ASSERT_EQ(RunPostedSaves(), 0);
  Change(kTableController);  // the change SetControllerRecord posted
  harness_.Recorder().Clear();
  // The single fault hits the controller table, which is written before the manifest. The manifest
  // write then succeeds, which is why its mirror mark is expected below.
  ASSERT_TRUE(harness_.Board().ArmFaults("fail:1"));
  Change(kTableSaveNow);

  // A failed write must leave the earlier file complete. The table stays dirty, keeps its present
  // flag because the old file is still valid, and the countdown starts again at 10.
  EXPECT_EQ(File("Controller.DAT"), old);
  EXPECT_EQ(controller_.TableDirty(kTableController), 1);
  EXPECT_EQ(Present(kTableController), 1);
  EXPECT_TRUE(Printed("CController::SaveDirtyTables table 1 (Controller.DAT) not saved"));
  EXPECT_FALSE(Has("mirror MarkTableDirty 1 0"));
  EXPECT_TRUE(Has("mirror MarkTableDirty 0 0"));
  EXPECT_EQ(controller_.SaveCountdown(), 10u);

  Tick(10);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_NE(File("Controller.DAT"), old);
  // Offset 6 of the record, after the 8-byte file header.
  EXPECT_EQ(u8(File("Controller.DAT")[8 + 6]), 7);
  EXPECT_EQ(controller_.TableDirty(kTableController), 0);
  EXPECT_TRUE(Has("mirror MarkTableDirty 1 0"));
}

TEST_F(CoreTables, AFailingOwnerKeepsItsTableDirtyUntilItSucceeds) {
  RecordingOwner& readers = Own("readers", {kTableCardReaders});
  readers.saves = false;
  Change(kTableCardReaders);
  Change(kTableSaveNow);
  EXPECT_EQ(controller_.TableDirty(kTableCardReaders), 1);
  EXPECT_EQ(Present(kTableCardReaders), 0);
  EXPECT_FALSE(Has("mirror MarkTableDirty 6 0"));
  EXPECT_TRUE(Printed("CController::SaveDirtyTables table 6 (CardReaders.DAT) not saved"));

  readers.saves = true;
  Tick(10);
  EXPECT_EQ(RunPostedSaves(), 1);
  // One failed attempt and one retry.
  EXPECT_EQ(Count("readers SaveTable 6"), 2u);
  EXPECT_EQ(controller_.TableDirty(kTableCardReaders), 0);
  EXPECT_EQ(Present(kTableCardReaders), 1);
  EXPECT_TRUE(Has("mirror MarkTableDirty 6 0"));
}

TEST_F(CoreTables, AFirmwareRetryKeepsItsModuleKind) {
  RecordingOwner& modules = Own("modules", {kTableModulesPoll, kTableModuleFirmware});
  modules.saves = false;
  // The kind 7 comes only with this message, and the first save fails. The later save request does
  // not carry it, so the controller has to remember it; otherwise the retry would pass 0.
  Change(kTableModuleFirmware, 0x107);
  EXPECT_EQ(controller_.TableDirty(kTableModuleFirmware), 1);
  modules.saves = true;
  Tick(10);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_EQ(Recorded(), (Calls{"modules SaveTable 28 7", "mirror MarkTableDirty 0 0",
                                                 "modules SaveTable 28 7", "mirror MarkTableDirty 28 7",
                                                 "mirror MarkTableDirty 0 0"}));
}

TEST_F(CoreTables, AFailedManifestWriteIsRetried) {
  // No table is dirty here, so the armed fault falls on the manifest.
  ASSERT_TRUE(harness_.Board().ArmFaults("fail:1"));
  Change(kTableSaveNow);
  EXPECT_FALSE(Exists("Index.DAT"));
  EXPECT_TRUE(Printed("CController::SaveDirtyTables table 0 (Index.DAT) not saved"));
  EXPECT_FALSE(Has("mirror MarkTableDirty 0 0"));
  // The manifest alone is enough to start the countdown again, even with no other table waiting.
  EXPECT_EQ(controller_.SaveCountdown(), 10u);
  Tick(10);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_EQ(File("Index.DAT").size(), 52u);
  EXPECT_TRUE(Has("mirror MarkTableDirty 0 0"));
}

// ---------------------------------------------------------------------------------------
// The start-up load

// A configuration written by the save rule: the record, the runtime variables, holidays, the
// mandatory tables and the cards, every owner present.
class CoreTablesLoad : public CoreTables {
 public:
  // The changes only mark their tables; the runtime variables then write them all at once. The
  // recorder is cleared afterwards, so that tests see just the calls of the load.
  CoreTablesLoad() {
    doors_ = &Own("doors", {7, 13, 14, 18});
    devices_ = &Own("devices", {5, 6, 8, 9, 10});
    cards_ = &Own("cards", {21, 22});
    HolidayRecord holiday{24, 12, 25, 1, 1};
    std::memcpy(controller_.HeldTable(kTableHolidays).data(), &holiday, sizeof holiday);
    for (u16 id : {1, 5, 6, 7, 8, 9, 10, 11, 21, 22}) Change(id);
    Change(kTableRuntimeVariables);
    harness_.Recorder().Clear();
  }

  RecordingOwner* doors_ = nullptr;
  RecordingOwner* devices_ = nullptr;
  RecordingOwner* cards_ = nullptr;
};

TEST_F(CoreTablesLoad, EveryPresentTableLoadsInItsOrder) {
  // Twelve tables come from the constructor: the manifest, the ten changed ids and the runtime
  // variables. The door write adds the flags of 13 and 14, which makes 14.
  EXPECT_EQ(controller_.GetIndexRecord().count, 14u);
  // Wipes the holiday from memory, so the day 25 checked below can only come from the file.
  std::memset(controller_.HeldTable(kTableHolidays).data(), 0, 6);
  EXPECT_TRUE(controller_.LoadTables());
  // The order is not by id: 6 loads before 5, and 8 follows 9 and 10. Tables 13 and 14 are present
  // but get no call of their own, as the doors are asked only for 7.
  EXPECT_EQ(harness_.Recorder().Calls(),
            (Calls{"iplink SetReceiveEnabled 1", "devices LoadTable 6", "devices LoadTable 5", "devices LoadTable 9", "devices LoadTable 10",
                   "devices LoadTable 8", "doors LoadTable 7", "cards LoadTable 21", "cards LoadTable 22"}));
  EXPECT_EQ(controller_.Holidays()[0].day, 25);
  for (u16 id = 0; id < kTableIds; ++id) EXPECT_EQ(controller_.TableDirty(id), 0) << id;
}

TEST_F(CoreTablesLoad, CaseTable) {
  struct LoadCase {
    const char* name;
    std::function<void(CoreTablesLoad&)> alter;
    bool loads;
  };
  // The changed manifests carry a good sum, so it is the count that no longer fits their flags. A
  // failure of the cards (21) fails the whole load, while one of the card syncs (22) is tolerated.
  const LoadCase cases[] = {
      {"a manifest that counts one more", [](CoreTablesLoad& t) { t.RewriteIndex([](IndexRecord& i) { ++i.count; }); },
       false},
      {"a manifest that counts one less", [](CoreTablesLoad& t) { t.RewriteIndex([](IndexRecord& i) { --i.count; }); },
       false},
      {"a present table with a bad sum",
       [](CoreTablesLoad& t) {
         std::string bytes = t.File("Holidays.DAT");
         // Flips one bit and leaves the sum as it was.
         bytes[20] ^= 0x40;
         t.Write("Holidays.DAT", bytes);
       },
       false},
      {"no runtime variables", [](CoreTablesLoad& t) { fs::remove(t.harness_.Board().Host(RamDiskFile("RuntimeVariables.DAT"))); },
       false},
      {"a present mandatory table that does not load", [](CoreTablesLoad& t) { t.devices_->failingLoads = {9}; }, false},
      {"present cards that do not load", [](CoreTablesLoad& t) { t.cards_->failingLoads = {21}; }, false},
      {"card syncs that cannot be applied", [](CoreTablesLoad& t) { t.cards_->failingLoads = {22}; }, true},
      {"no manifest", [](CoreTablesLoad& t) { fs::remove(t.harness_.Board().Host(RamDiskFile("Index.DAT"))); }, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that each row can be undone; the rows share one controller and one disk.
    const std::string index = File("Index.DAT");
    const std::string runtime = File("RuntimeVariables.DAT");
    const std::string holidays = File("Holidays.DAT");
    c.alter(*this);
    EXPECT_EQ(controller_.LoadTables(), c.loads);
    devices_->failingLoads.clear();
    cards_->failingLoads.clear();
    Write("Index.DAT", index);
    Write("RuntimeVariables.DAT", runtime);
    Write("Holidays.DAT", holidays);
    // Loading again proves that the row was fully undone, so its damage cannot decide the next
    // one.
    ASSERT_TRUE(controller_.LoadTables());
  }
}

TEST_F(CoreTablesLoad, ATableOfAnAbsentOwnerIsCountedAndItsFileLeftAlone) {
  // Flag and count are raised together; the count alone would already make the load fail.
  RewriteIndex([](IndexRecord& index) {
    index.present[kTableExpansionModules] = 1;
    ++index.count;
  });
  // The length is given because the header contains zero bytes, at which a plain literal would
  // end.
  const std::string content = WithChecksum(std::string("\x17\0\0\0\x04\0\0\0later", 13));
  Write("ExpansionModules.DAT", content);
  const fs::path path = harness_.Board().Host(RamDiskFile("ExpansionModules.DAT"));
  const fs::file_time_type written = fs::last_write_time(path);
  controller_.SetTableOwner(kTableCards, nullptr);  // the cards, too, are not built
  controller_.SetTableOwner(kTableCardSyncs, nullptr);

  EXPECT_TRUE(controller_.LoadTables());
  EXPECT_EQ(File("ExpansionModules.DAT"), content);
  // The time of the last write would also reveal a rewrite with the same bytes.
  EXPECT_EQ(fs::last_write_time(path), written);
  EXPECT_FALSE(Has("cards LoadTable 21"));
  EXPECT_FALSE(Printed("did not load"));
}

TEST_F(CoreTablesLoad, AMandatoryTableNeverWrittenKeepsItsDefaultsAndIsWrittenNext) {
  RewriteIndex([](IndexRecord& index) {
    // The outputs now count as not yet written. The load still asks the owner for them, but a
    // failure no longer stops it; the defaults stay and the table is marked dirty. With the
    // present flag set, the same failure would make the load fail.
    index.present[kTableOutputs] = 0;
    --index.count;
  });
  devices_->failingLoads = {kTableOutputs};
  EXPECT_TRUE(controller_.LoadTables());
  EXPECT_TRUE(Has("devices LoadTable 9"));
  EXPECT_EQ(controller_.TableDirty(kTableOutputs), 1);
  EXPECT_EQ(controller_.SaveCountdown(), 10u);
  Tick(10);
  EXPECT_EQ(RunPostedSaves(), 1);
  EXPECT_EQ(Present(kTableOutputs), 1);
}

TEST_F(CoreTablesLoad, SerialLinksAndTheIpLinkLoadWhenPresent) {
  RecordingOwner& links = Own("links", {2, 3, 4, 30});
  // Only 2 and 4 are written. Table 3 has an owner but no present flag, so the load does not ask
  // for it.
  Change(2);
  Change(4);
  Change(kTableSaveNow);
  harness_.Recorder().Clear();
  EXPECT_TRUE(controller_.LoadTables());
  EXPECT_TRUE(Has("links LoadTable 2"));
  EXPECT_FALSE(Has("links LoadTable 3"));
  EXPECT_TRUE(Has("links LoadTable 4"));
  links.failingLoads = {4};
  EXPECT_FALSE(controller_.LoadTables());
  EXPECT_TRUE(Printed("CController::LoadTables table 4 (IpLink.DAT) did not load"));
  // After a change of mode the link is gone: its table is skipped, not a failure.
  controller_.SetTableOwner(4, nullptr);
  EXPECT_TRUE(controller_.LoadTables());
}

TEST_F(CoreTables, RequiredTablesAreThoseTheNextLoadNeeds) {
  Own("devices", {5, 6, 8});
  controller_.MarkRequiredTablesDirty();
  std::vector<u16> dirty;
  for (u16 id = 0; id < kTableIds; ++id)
    if (controller_.TableDirty(id)) dirty.push_back(id);
  // The controller's own tables 1 and 20 are needed in any case. Of the devices only the ids with
  // an owner are marked, so 7, 9 and 10 are absent here.
  EXPECT_EQ(dirty, (std::vector<u16>{1, 5, 6, 8, 20}));
  Change(kTableSaveNow);
  EXPECT_TRUE(controller_.LoadTables());
}

// A saved configuration read back by a new controller: from its own RAM disk, and from the
// NAND copy put back by hand.
TEST(CoreTablesRestart, ANewControllerLoadsTheSameBytes) {
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path keep = fs::temp_directory_path() / ("tables-restart-" + std::to_string(::getpid()));
  fs::remove_all(keep);
  fs::create_directories(keep);
  std::vector<std::vector<u8>> held;
  ControllerRecord record{};
  const u16 heldIds[] = {11, 12, 15, 16, 17, 19, 32};
  {
    ControllerHarness harness;
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    controller.ResetObjects();
    record = controller.GetControllerRecord();
    // Values written into the record before saving, so that a load can be told from a fresh
    // default record.
    record.SystemPINlength = 6;
    record.ModulesLoopSpeed = 384;
    record.hostSetting228 = 0xA1B2C3D4;
    controller.SetControllerRecord(record, false);
    for (u16 id : heldIds) {
      std::span<u8> table = controller.HeldTable(id);
      // The pattern depends on the id as well as the position, so swapped or shifted tables would
      // not match. Table 11 begins 11, 18, 25.
      for (size_t i = 0; i < table.size(); ++i) table[i] = u8((i * 7 + id) % 251);
      held.emplace_back(table.begin(), table.end());
      controller.DispatchMessage(MakeMessage(kMsgTableChanged, id));
    }
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableController));
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableRuntimeVariables));
    // Copied while the first harness still exists, after the runtime variables have written
    // everything that was dirty.
    fs::copy(harness.Board().Host("vol/RamDisk"), keep, fs::copy_options::recursive);
  }
  // Each route gets a fresh harness, so nothing can carry over in memory from the controller that
  // saved.
  for (const char* route : {"vol/RamDisk", "vol/NandDisk"}) {
    SCOPED_TRACE(route);
    ControllerHarness harness;
    fs::copy(keep, harness.Board().Host(route), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (std::string(route) == "vol/NandDisk") {
      ASSERT_TRUE(harness.Board().SimulateBoot());  // the RAM disk is empty again
      fs::copy(harness.Board().Host(route), harness.Board().Host("vol/RamDisk"), fs::copy_options::recursive);
    }
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    EXPECT_TRUE(controller.LoadTables());
    EXPECT_EQ(std::memcmp(&controller.GetControllerRecord(), &record, sizeof record), 0);
    for (size_t i = 0; i < std::size(heldIds); ++i) {
      const std::span<u8> table = controller.HeldTable(heldIds[i]);
      EXPECT_EQ(std::vector<u8>(table.begin(), table.end()), held[i]) << heldIds[i];
    }
  }
  fs::remove_all(keep);
}

// ---------------------------------------------------------------------------------------
// Factory defaults

TEST_F(CoreTables, ResetObjectsRunsTheOwnersInOrderAndSkipsEmptySlots) {
  // A month other than 0 in the first holiday is what makes the owners record "configured".
  HolidayRecord holiday{0, 1, 1, 1, 1};
  std::memcpy(controller_.HeldTable(kTableHolidays).data(), &holiday, sizeof holiday);
  RecordingOwner& owner = Own("owner", {2, 4, 5, 6, 7, 8, 9, 10, 13, 14, 18, 21, 22, 23, 24, 28, 30, 31, 33});
  (void)owner;
  controller_.ResetObjects();
  // The word "configured" disappears after table 30: the held tables are cleared between that call
  // and the one for table 21. Tables 18, 22 and 28 have an owner but get no call, and id 3 has
  // none and is skipped.
  EXPECT_EQ(harness_.Recorder().Calls(),
            (Calls{"iplink SetReceiveEnabled 1", "owner SetDefaults 2 configured", "owner SetDefaults 4 configured",
                   "owner SetDefaults 6 configured", "owner SetDefaults 5 configured",
                   "owner SetDefaults 9 configured", "owner SetDefaults 10 configured",
                   "owner SetDefaults 8 configured", "owner SetDefaults 7 configured",
                   "owner SetDefaults 13 configured", "owner SetDefaults 14 configured",
                   "owner SetDefaults 30 configured", "owner SetDefaults 21", "owner SetDefaults 31",
                   "owner SetDefaults 23", "owner SetDefaults 24", "owner SetDefaults 33"}));
  EXPECT_EQ(controller_.GetControllerRecord().decisionMode, 1);
  // The reset changes memory only. Nothing is written or marked dirty, so saving the defaults
  // takes separate changes.
  EXPECT_TRUE(fs::is_empty(harness_.Board().Host("vol/RamDisk")));
  for (u16 id = 0; id < kTableIds; ++id) EXPECT_EQ(controller_.TableDirty(id), 0) << id;
}

TEST_F(CoreTables, ClearConfigurationLeavesTheFloorSchedules) {
  for (u16 id : {11, 12, 15, 16, 17, 19, 32}) {
    std::span<u8> table = controller_.HeldTable(id);
    std::fill(table.begin(), table.end(), u8(0x5A));
  }
  controller_.ClearConfiguration();
  for (u16 id : {11, 12, 15, 16, 17, 19, 32}) {
    SCOPED_TRACE(id);
    const std::span<u8> table = controller_.HeldTable(id);
    // Every held table in the list must be zero throughout except the floor schedules, which keep
    // the fill.
    const u8 expected = id == kTableFloorSchedules ? 0x5A : 0;
    EXPECT_EQ(std::count(table.begin(), table.end(), expected), std::ptrdiff_t(table.size()));
  }
}

// An IP link that keeps its own tables.
class OwningIpLink : public IIpLink, public ITableOwner {
 public:
  IHostLink* SlaveLink() override { return nullptr; }
  void SetReceiveEnabled(bool) override {}
  void TickCounters() override {}
  bool SaveTable(u16, u8) override { return true; }
  bool LoadTable(u16) override { return true; }
  void SetDefaults(u16) override {}
};

TEST(CoreTablesOwners, SlotsEmptyWhenTheirObjectIsDeleted) {
  ControllerHarness harness(FakeOptions{}, true, [](ControllerParts& parts) {
    parts.ipLink = [](ICorvantisProtocol*) -> IIpLink* { return new OwningIpLink; };
  });
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  // A cast across to the second base class; it gives null if the link does not keep tables.
  auto* owner = dynamic_cast<ITableOwner*>(controller.IpLink());
  ASSERT_NE(owner, nullptr);
  controller.SetTableOwner(kTableIpLink, owner);
  controller.SetTableOwner(kTableIpSlavesDefs, owner);
  controller.SetTableOwner(kTableController, owner);  // the controller's own: refused
  EXPECT_EQ(controller.TableOwner(kTableController), nullptr);
  // Changing the mode to a serial link deletes the IP link. Both slots that pointed to it must be
  // emptied, or the next save would call a destroyed object.
  controller.SetCommMode(controller.SerialLink1(), "");
  EXPECT_EQ(controller.IpLink(), nullptr);
  EXPECT_EQ(controller.TableOwner(kTableIpLink), nullptr);
  EXPECT_EQ(controller.TableOwner(kTableIpSlavesDefs), nullptr);
}

}  // namespace

namespace {

TEST(CoreTablesCommMode, TheLoadTakesTheModeOfTheNetworkSettingsOrKeepsTheRecords) {
  struct ModeCase {
    bool networkSettings;
    u8 settingsMode;
    u8 expected;
  };
  // The saved record holds mode 2. With network settings their mode wins over it; without them the
  // 2 from the file stands.
  const ModeCase cases[] = {{true, kCommIpLink, kCommIpLink}, {true, kCommAllLinks, kCommAllLinks}, {false, 0, 2}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.networkSettings) + " " + std::to_string(c.settingsMode));
    ControllerHarness harness(FakeOptions{.networkSettings = c.networkSettings, .commMode = c.settingsMode});
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    record.CommMode = 2;
    controller.SetControllerRecord(record, false);
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableController));
    controller.DispatchMessage(MakeMessage(kMsgTableChanged, kTableRuntimeVariables));
    // Memory gets a different mode after the save, so the 2 expected in the last row can come only
    // from the load.
    record.CommMode = 4;
    controller.SetControllerRecord(record, false);
    ASSERT_TRUE(controller.LoadTables());
    EXPECT_EQ(controller.GetCommMode(), c.expected);
  }
}

}  // namespace
