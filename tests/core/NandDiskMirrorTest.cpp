/*
 * Checks the mirror that keeps copies of RAM disk files on the NAND disk: constructing it restores
 * the copies, marked tables and the event store are copied in rounds, and a shutdown or
 * destruction makes a last copy. The tests write files straight into the board's host folders, act
 * on the mirror and then compare both sides. Faults().Arm makes chosen file operations fail and
 * logs them, so that order and number of copies can be checked. The fake facts stand for the
 * controller: they hold the marker, the status and the posted messages.
 */
#include "core/NandDiskMirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/BoardModels.h"
#include "core/RamDiskBuffer.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

// A start delay long enough that the thread makes no round during a test, so the copies seen come
// from the test's own calls.
constexpr u32 kNever = 1000000000;

// data followed by its little-endian signed-byte sum.
std::string Checksummed(const std::string& data) {
  u32 sum = 0;
  // The cast through i8 makes bytes from 0x80 up count as negative: 0x80 adds -128, not 128. The
  // sum wraps in 32 bits, and "A" becomes 41 followed by 41 00 00 00 in hex.
  for (char c : data) sum += u32(i32(i8(c)));
  std::string bytes = data;
  for (int i = 0; i < 4; ++i) bytes += char(sum >> (8 * i));
  return bytes;
}

class CoreNandMirror : public ::testing::Test {
 protected:
  CoreNandMirror() {
    // The board's models are registered and the marker is set to the normal state before a test
    // builds a mirror, since construction reads and rewrites that marker.
    board::RegisterBoardModels();
    facts_.SetMarker("OK!");
  }
  ~CoreNandMirror() override { mirror_.reset(); }

  // A mirror whose thread never copies by itself, unless loop turns are given.
  CNandDiskMirror& Make(u32 startDelay = kNever, u32 loopMs = 1000) {
    // The waits are cut to milliseconds so that a missing volume is noticed quickly. The facts get
    // a plain pointer; ownership stays with mirror_.
    NandDiskMirrorTiming timing;
    timing.volumeWaitMs = 50;
    timing.pollMs = 1;
    timing.loopMs = loopMs;
    timing.startDelay = startDelay;
    mirror_ = std::make_unique<CNandDiskMirror>(facts_, timing);
    facts_.mirror = mirror_.get();
    return *mirror_;
  }
  void Ram(const std::string& name, const std::string& bytes) { board_.WriteHostFile("vol/RamDisk/" + name, bytes); }
  void Nand(const std::string& name, const std::string& bytes) {
    board_.WriteHostFile("vol/NandDisk/RamDisk/" + name, bytes);
  }
  std::string NandFile(const std::string& name) const { return board_.ReadHostFile("vol/NandDisk/RamDisk/" + name); }
  bool NandHas(const std::string& name) const {
    return std::filesystem::exists(board_.Host("vol/NandDisk/RamDisk/" + name));
  }
  bool RamHas(const std::string& name) const { return std::filesystem::exists(board_.Host("vol/RamDisk/" + name)); }
  // Replaces the fault plan and switches the logging on. An empty plan makes nothing fail, so a
  // second call also ends an earlier plan.
  void LogOperations(const std::string& plan = "") { ASSERT_TRUE(board_.Faults().Arm(plan, true, LogPath())); }
  std::filesystem::path LogPath() const { return board_.Host("log/fileops.log"); }
  // The logged operations "kind path" on the NAND disk, in order.
  std::vector<std::string> NandOperations() const {
    std::vector<std::string> lines;
    std::ifstream in(LogPath());
    std::string number, kind, path;
    // getline keeps the blank before the path, so kind + path gives "copy \..." without adding a
    // separator.
    while (in >> number >> kind && std::getline(in, path)) {
      if (path.find("NandDisk") != std::string::npos) lines.push_back(kind + path);
    }
    return lines;
  }
  size_t CopiesOf(const std::string& name) const {
    size_t n = 0;
    // Adds the condition itself as 0 or 1; commits and other operations on the same file are not
    // counted.
    for (const auto& line : NandOperations()) n += line.find("copy") == 0 && line.find(name) != std::string::npos;
    return n;
  }
  bool AwaitDebugLine(const std::string& text) const {
    // At most 10,000 waits of 2 ms, about 20 seconds, but it returns as soon as the line appears,
    // so a slow host does not fail the test.
    for (int i = 0; i < 10000; ++i) {
      if (board_.HasDebugLine(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  TestBoard board_;
  FakeControllerFacts facts_;
  // Declared after the board and the facts, so it is destroyed before them; its final copy still
  // needs both.
  std::unique_ptr<CNandDiskMirror> mirror_;
};

// ---------------------------------------------------------------------------------------
// Construction

TEST_F(CoreNandMirror, BothVolumesRestoreTheCopies) {
  Nand("Holidays.DAT", Checksummed("holidays"));
  Nand("index.dat", Checksummed("index"));
  Nand("Image.lzm", "image");
  Nand("Module.MFW", "firmware");
  Nand("Plugin.DLL", "library");
  Nand("Notes.txt", "not mirrored");
  Nand("EventBuffer/RamDiskBuffer.pro", "header");
  Nand("EventBuffer/RamDiskBuffer.dat", "ring");
  // With the folder gone from the RAM disk, the restore has to create it before the event store's
  // files can be copied.
  std::filesystem::remove_all(board_.Host("vol/RamDisk/EventBuffer"));
  CNandDiskMirror& mirror = Make();
  EXPECT_TRUE(mirror.IsStarted());
  for (const char* name : {"Holidays.DAT", "index.dat", "Image.lzm", "Module.MFW", "Plugin.DLL"})
    EXPECT_EQ(board_.ReadHostFile(std::string("vol/RamDisk/") + name), NandFile(name)) << name;
  EXPECT_FALSE(RamHas("Notes.txt"));
  EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/EventBuffer/RamDiskBuffer.pro"), "header");
  EXPECT_FALSE(RamHas("EventBuffer/RamDiskBuffer.old"));
  EXPECT_EQ(facts_.Marker(), "OK!");
  EXPECT_TRUE(board_.HasDebugLine("[board] hal disks-ready"));
  EXPECT_TRUE(facts_.Posted().empty());
}

// A restore copy that fails is tried again; only one that keeps failing is given up.
TEST_F(CoreNandMirror, AFailedRestoreCopyIsTriedAgain) {
  struct Case {
    const char* fault;
    bool restored;
    std::vector<std::string> lines;
  };
  // The case that recovers comes first because both turns share one board: a "try 2" line logged
  // by the other case could still be found and spoil the check.
  const Case cases[] = {
      {"fail:1@RamDisk", true, {"CNandDiskMirror: Holidays.DAT not restored (try 1 of 3)"}},
      {"crash:1@RamDisk",  // in process: every copy fails
       false,
       {"CNandDiskMirror: Holidays.DAT not restored (try 1 of 3)",
        "CNandDiskMirror: Holidays.DAT not restored (try 2 of 3)",
        "CNandDiskMirror: Holidays.DAT not restored (try 3 of 3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The old mirror must be gone before the file is removed and the next one is built. Assigning
    // in Make would destroy it only after the new one had been constructed.
    mirror_.reset();
    std::filesystem::remove(board_.Host("vol/RamDisk/Holidays.DAT"));
    Nand("Holidays.DAT", Checksummed("holidays"));
    LogOperations(c.fault);
    Make();
    // Ends the fault plan, so that the following steps and the next turn run without failures.
    LogOperations();
    EXPECT_EQ(RamHas("Holidays.DAT"), c.restored);
    if (c.restored) {
      EXPECT_EQ(board_.ReadHostFile("vol/RamDisk/Holidays.DAT"), NandFile("Holidays.DAT"));
    }
    for (const std::string& line : c.lines) EXPECT_TRUE(board_.HasDebugLine(line)) << line;
    EXPECT_EQ(board_.HasDebugLine("CNandDiskMirror: Holidays.DAT not restored (try 2 of 3)"), !c.restored);
  }
}

TEST_F(CoreNandMirror, AFreshNandDiskGetsItsFolders) {
  std::filesystem::remove_all(board_.Host("vol/NandDisk/RamDisk"));
  // An empty marker and no folders together stand for a disk used for the first time: it is set up
  // rather than reported as failed.
  facts_.SetMarker("");
  EXPECT_TRUE(Make().IsStarted());
  EXPECT_TRUE(std::filesystem::is_directory(board_.Host("vol/NandDisk/RamDisk/EventBuffer")));
  EXPECT_EQ(facts_.Marker(), "OK!");
}

TEST_F(CoreNandMirror, WithJumperJp2NothingIsRestoredAndTheCopiesGo) {
  // Written to the board's registry before construction, because the mirror decides there whether
  // to restore.
  ASSERT_TRUE(platform::RegistrySetBoardDword(board_.Folder(), u"\\SOFTWARE\\Halvion\\RZ500", u"JumperJP2", 0));
  Nand("Holidays.DAT", Checksummed("holidays"));
  Make();
  EXPECT_FALSE(RamHas("Holidays.DAT"));
  // The copies may still be there when Make returns, so their removal is awaited.
  for (int i = 0; i < 10000 && NandHas("Holidays.DAT"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(NandHas("Holidays.DAT"));
}

struct MissingCase {
  const char* name;
  const char* marker;  // before; "" with reachable false: no link
  bool reachable;
  bool restart;
  bool notice;
};

class CoreNandMirrorMissing : public CoreNandMirror, public ::testing::WithParamInterface<MissingCase> {};

// The marker is what stops an endless restart: the first failure changes it to "NOK" and asks for
// a reset, and a mirror that finds "NOK" asks for no other. If the marker cannot be read, no reset
// is posted either, since nothing could record it.
TEST_P(CoreNandMirrorMissing, AMissingNandDiskRestartsOnce) {
  const MissingCase& c = GetParam();
  std::filesystem::remove_all(board_.Host("vol/NandDisk"));
  facts_.SetMarker(c.marker);
  facts_.mcuReachable = c.reachable;
  CNandDiskMirror& mirror = Make();
  EXPECT_FALSE(mirror.IsStarted());
  // The link is back before the marker is read, so the comparison shows what was really stored:
  // without a link the old text is still there.
  facts_.mcuReachable = true;
  EXPECT_EQ(facts_.Marker(), c.reachable ? "NOK" : c.marker);
  const std::vector<PostedMessage> restart{{kMsgReset, kResetSoftByController, 0, 0}};
  EXPECT_EQ(facts_.Posted(), c.restart ? restart : std::vector<PostedMessage>{});
  EXPECT_EQ(board_.HasDebugLine("[board] hal nand-failure"), c.notice);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreNandMirrorMissing,
                         ::testing::Values(MissingCase{"MarkerOk", "OK!", true, true, true},
                                           MissingCase{"NoMarker", "", true, true, true},
                                           MissingCase{"MarkerNok", "NOK", true, false, false},
                                           MissingCase{"Unreadable", "OK!", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreNandMirror, TheMarkerRegistersReadBackTheOldMarker) {
  CNandDiskMirror& mirror = Make();
  // Setting a marker returns the one it replaces, so each call also checks the one before it.
  // kMarkerNone is stored as three zero bytes, not as an empty text.
  EXPECT_EQ(mirror.SetMcuMarker(CNandDiskMirror::kMarkerNok), CNandDiskMirror::kMarkerOk);
  EXPECT_EQ(mirror.SetMcuMarker(CNandDiskMirror::kMarkerNone), CNandDiskMirror::kMarkerNok);
  EXPECT_EQ(facts_.Marker(), std::string(3, '\0'));
  EXPECT_EQ(mirror.SetMcuMarker(CNandDiskMirror::kMarkerOk), CNandDiskMirror::kMarkerNone);
}

// ---------------------------------------------------------------------------------------
// Table copies

TEST_F(CoreNandMirror, ATableSavedTwiceIsCopiedOnceAndNotAgainWhenEqual) {
  CNandDiskMirror& mirror = Make();
  Ram("Holidays.DAT", Checksummed("holidays v2"));
  LogOperations();
  mirror.MarkTableDirty(11, 0);
  mirror.MarkTableDirty(11, 0);
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  EXPECT_EQ(NandFile("Holidays.DAT"), Checksummed("holidays v2"));
  // The third mark still starts a comparison, but the files are equal by then; the mark is cleared
  // without a second copy.
  mirror.MarkTableDirty(11, 0);
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  EXPECT_EQ(CopiesOf("Holidays.DAT"), 1u);
  EXPECT_FALSE(mirror.IsTableDirty(11));
}

struct RawCase {
  u16 slot;
  const char* file;
};

class CoreNandMirrorRaw : public CoreNandMirror, public ::testing::WithParamInterface<RawCase> {};

// Files without a trailer are compared byte for byte: a differing one is copied.
TEST_P(CoreNandMirrorRaw, ADifferingRawFileIsCopied) {
  CNandDiskMirror& mirror = Make();
  Nand(GetParam().file, "old contents");
  Ram(GetParam().file, "new contents");
  mirror.MarkTableDirty(GetParam().slot, 0);
  // The argument true is needed for slot 22, whose file is left out of the ordinary rounds.
  EXPECT_TRUE(mirror.SyncChangedTables(true));
  EXPECT_EQ(NandFile(GetParam().file), "new contents");
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreNandMirrorRaw,
                         ::testing::Values(RawCase{22, "CardSyncs.DAT"}, RawCase{26, "Application.LZM"},
                                           RawCase{27, "Image.LZM"}));

TEST_F(CoreNandMirror, ARamTableWithABadTrailerIsNotCopied) {
  CNandDiskMirror& mirror = Make();
  Nand("Schedules.DAT", Checksummed("good"));
  std::string bad = Checksummed("damaged");
  // Flips one bit of the stored sum and leaves the data alone, so the trailer no longer matches.
  // The good NAND copy must not be replaced by such a table.
  bad.back() = char(bad.back() ^ 1);
  Ram("Schedules.DAT", bad);
  mirror.MarkTableDirty(12, 0);
  mirror.SyncChangedTables(false);
  EXPECT_EQ(NandFile("Schedules.DAT"), Checksummed("good"));
  EXPECT_TRUE(board_.HasDebugLine("CNandDiskMirror: \\RamDisk\\Schedules.DAT fails its checksum, not copied"));
}

TEST_F(CoreNandMirror, TheIndexIsCopiedAfterEveryOtherTable) {
  CNandDiskMirror& mirror = Make();
  for (const char* name : {"Index.DAT", "Holidays.DAT", "RelayGroups.DAT", "FloorSchedules.DAT"})
    Ram(name, Checksummed(name));
  LogOperations();
  // Slot 0, the index, is marked first, yet its file has to arrive last: an index on the NAND disk
  // must not name tables that are not there yet.
  for (u16 slot : {0, 11, 15, 32}) mirror.MarkTableDirty(slot, 0);
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  std::vector<std::string> copies;  // the index is written from the bytes the round began with
  // Ordinary tables show up in the log as copies and the index as a commit, so both kinds are
  // collected and cut down to the file name.
  for (const auto& line : NandOperations())
    if (line.find("copy") == 0 || line.find("commit") == 0) copies.push_back(line.substr(line.rfind('\\') + 1));
  EXPECT_EQ(copies, (std::vector<std::string>{"Holidays.DAT", "RelayGroups.DAT", "FloorSchedules.DAT", "Index.DAT"}));
}

// The controller saves a table and then the index while the mirror is copying a large table
// whose slot comes after the new one's. The NAND index may name a table present only once the
// NAND disk has its file: a power loss between the rounds must leave a loadable NAND copy.
TEST_F(CoreNandMirror, ATableSavedDuringARoundIsNotNamedByTheNandIndexBeforeItsFile) {
  CNandDiskMirror& mirror = Make();
  const std::string oldIndex = Checksummed("index without holidays");
  const std::string newIndex = Checksummed("index with holidays");
  Ram("Index.DAT", oldIndex);
  // Four MiB, so that the copy is likely to last long enough for the other thread to save its
  // files during the round.
  Ram("Cards.DAT", Checksummed(std::string(4 << 20, 'c')));
  mirror.MarkTableDirty(0, 0);
  mirror.MarkTableDirty(21, 0);
  LogOperations();
  std::atomic<bool> saved{false};
  std::thread controller([&] {
    // Waits until the log mentions the large table, which means the round is under way. After
    // about 2 seconds it goes on regardless, and the checks below hold in that case too.
    for (int i = 0; i < 20000 && board_.ReadHostFile("log/fileops.log").find("Cards.DAT") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    Ram("Holidays.DAT", Checksummed("holidays"));
    mirror.MarkTableDirty(11, 0);
    Ram("Index.DAT", newIndex);
    mirror.MarkTableDirty(0, 0);
    saved = true;
  });
  mirror.SyncChangedTables(false);
  controller.join();
  ASSERT_TRUE(saved);
  // Threads may interleave either way. If the new table missed this round, the NAND index must
  // still be the old one; if it made it, either index is consistent. The next round then brings
  // both up to date.
  if (!NandHas("Holidays.DAT")) {
    EXPECT_EQ(NandFile("Index.DAT"), oldIndex);
  }
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  EXPECT_EQ(NandFile("Holidays.DAT"), Checksummed("holidays"));
  EXPECT_EQ(NandFile("Index.DAT"), newIndex);
}

TEST_F(CoreNandMirror, AFailedTableCopyHoldsBackTheIndexUntilTheRetry) {
  CNandDiskMirror& mirror = Make();
  Ram("Index.DAT", Checksummed("index v2"));
  Ram("Holidays.DAT", Checksummed("holidays v2"));
  Nand("Index.DAT", Checksummed("index v1"));
  mirror.MarkTableDirty(0, 0);
  mirror.MarkTableDirty(11, 0);
  // The first operation on the NAND disk belongs to the table, since the index comes last. Its
  // failure must keep both marks and leave the old index in place.
  LogOperations("fail:1@NandDisk");
  EXPECT_FALSE(mirror.SyncChangedTables(false));
  EXPECT_EQ(NandFile("Index.DAT"), Checksummed("index v1"));
  EXPECT_TRUE(mirror.IsTableDirty(0));
  EXPECT_TRUE(mirror.IsTableDirty(11));
  EXPECT_TRUE(board_.HasDebugLine("CNandDiskMirror: copy of Holidays.DAT failed, retried"));
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  EXPECT_EQ(NandFile("Holidays.DAT"), Checksummed("holidays v2"));
  EXPECT_EQ(NandFile("Index.DAT"), Checksummed("index v2"));
  EXPECT_FALSE(mirror.IsTableDirty(0));
}

TEST_F(CoreNandMirror, TheThreadRetriesAFailedCopyTheNextSecond) {
  Ram("Holidays.DAT", Checksummed("holidays v2"));
  // The thread itself makes the rounds here: a start delay of 1 and loop turns of 5 ms. The fault
  // is armed before the mark is set, so that the first attempt meets it.
  CNandDiskMirror& mirror = Make(1, 5);
  LogOperations("fail:1@NandDisk");
  mirror.MarkTableDirty(11, 0);
  for (int i = 0; i < 10000 && NandFile("Holidays.DAT").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(NandFile("Holidays.DAT"), Checksummed("holidays v2"));
  EXPECT_TRUE(board_.HasDebugLine("CNandDiskMirror: copy of Holidays.DAT failed, retried"));
}

TEST_F(CoreNandMirror, CardSyncsMovesOnlyInTheFinalAndPowerDownCopies) {
  CNandDiskMirror& mirror = Make();
  Ram("CardSyncs.DAT", "syncs");
  mirror.MarkTableDirty(22, 0);
  mirror.SyncChangedTables(false);
  EXPECT_FALSE(NandHas("CardSyncs.DAT"));
  // The skipped table keeps its mark, which is how the copy in Shutdown knows that it is still
  // due.
  EXPECT_TRUE(mirror.IsTableDirty(22));
  mirror.Shutdown();
  EXPECT_EQ(NandFile("CardSyncs.DAT"), "syncs");
  EXPECT_TRUE(mirror.IsDisabled());
}

TEST_F(CoreNandMirror, TheFinalCopyTakesCardSyncsAndEveryMark) {
  CNandDiskMirror& mirror = Make();
  Ram("CardSyncs.DAT", "syncs");
  Ram("Cards.DAT", Checksummed("cards"));
  mirror.MarkTableDirty(22, 0);
  mirror.MarkTableDirty(21, 0);
  // Destroying the mirror makes the final copy, with no round called by the test before it.
  mirror_.reset();
  EXPECT_EQ(NandFile("CardSyncs.DAT"), "syncs");
  EXPECT_EQ(NandFile("Cards.DAT"), Checksummed("cards"));
}

TEST_F(CoreNandMirror, ASecondFileRequestBeforeTheFirstIsDropped) {
  CNandDiskMirror& mirror = Make();
  Ram("First.dll", "first");
  Ram("Second.dll", "second");
  // There is room for one pending request. The second is dropped and logged, not queued, so a
  // caller has to ask again after the next round.
  mirror.RequestFileCopy(u"First.dll");
  mirror.RequestFileCopy(u"Second.dll");
  EXPECT_TRUE(board_.HasDebugLine("CNandDiskMirror::RequestFileCopy Second.dll dropped: First.dll still pending"));
  mirror.SyncChangedTables(false);
  EXPECT_EQ(NandFile("First.dll"), "first");
  EXPECT_FALSE(NandHas("Second.dll"));
}

TEST_F(CoreNandMirror, AReadOnlyCopyIsReplaced) {
  CNandDiskMirror& mirror = Make();
  Nand("Image.LZM", "old");
  // The attribute would block an ordinary overwrite, so the copy has to deal with it before
  // replacing the file.
  ASSERT_TRUE(platform::SetFileAttributes(u"\\NandDisk\\RamDisk\\Image.LZM", platform::kAttributeReadOnly));
  Ram("Image.LZM", "new");
  EXPECT_EQ(mirror.CopyIfChanged(u"\\RamDisk\\Image.LZM", u"\\NandDisk\\RamDisk\\Image.LZM"),
            CNandDiskMirror::CopyResult::kCopied);
  EXPECT_EQ(NandFile("Image.LZM"), "new");
}

TEST_F(CoreNandMirror, WhileDisabledNothingIsCopiedOrDeletedAndTheMarksWait) {
  CNandDiskMirror& mirror = Make();
  Ram("Holidays.DAT", Checksummed("holidays"));
  Nand("Image.LZM", "image");
  Nand("EventBuffer/RamDiskBuffer.pro", "header");
  mirror.Disable();
  mirror.MarkTableDirty(11, 0);
  // A disabled mirror reports failure and leaves the marks as they are. After Enable the same mark
  // leads to the copy without the table being saved again.
  EXPECT_FALSE(mirror.SyncChangedTables(false));
  EXPECT_EQ(mirror.DeleteImageFiles(), 0u);
  mirror.DeleteEventBufferCopies();
  mirror.WipeMirror();
  EXPECT_FALSE(NandHas("Holidays.DAT"));
  EXPECT_TRUE(NandHas("Image.LZM"));
  EXPECT_TRUE(NandHas("EventBuffer/RamDiskBuffer.pro"));
  EXPECT_TRUE(mirror.IsTableDirty(11));
  mirror.Enable();
  EXPECT_TRUE(mirror.ChangesPending());
  EXPECT_TRUE(mirror.SyncChangedTables(false));
  EXPECT_TRUE(NandHas("Holidays.DAT"));
  // Returns the number of files removed, which was 0 while the mirror was disabled.
  EXPECT_EQ(mirror.DeleteImageFiles(), 1u);
  EXPECT_FALSE(NandHas("Image.LZM"));
}

// ---------------------------------------------------------------------------------------
// The event store

class CoreNandMirrorStore : public CoreNandMirror {
 protected:
  // The mirror first, as at start-up: it restores the store's files before the store opens them.
  CNandDiskMirror& MakeBoth() {
    CNandDiskMirror& mirror = Make();
    store_ = std::make_unique<CRamDiskBuffer>(10, 70, 3, u"\\RamDisk\\EventBuffer\\", CStringEx(), 3600000);
    facts_.store = store_.get();
    return mirror;
  }
  // The mirror goes first because its final copy reads the store. The facts' pointer is cleared
  // next, so that nothing can reach the store once it is destroyed.
  void TearDown() override {
    mirror_.reset();
    facts_.store = nullptr;
    store_.reset();
  }
  void Append(u32 count) {
    for (u32 i = 0; i < count; ++i) {
      // The number keeps counting across calls, so records appended later in a test differ from
      // the earlier ones.
      EventRecord record = SequenceRecord(next_++);
      store_->Append(record.bytes);
    }
  }
  std::string StoreFile(const std::string& ext) const {
    return board_.ReadHostFile("vol/RamDisk/EventBuffer/RamDiskBuffer" + ext);
  }

  std::unique_ptr<CRamDiskBuffer> store_;
  u32 next_ = 0;
};

TEST_F(CoreNandMirrorStore, ThePeriodicCopyNeedsTheHostLostABatteryBitAndTheMirrorFlag) {
  CNandDiskMirror& mirror = MakeBoth();
  Append(3);
  ASSERT_TRUE(store_->Flush());
  EXPECT_FALSE(mirror.SyncEventBuffer(false));  // online
  // The conditions are added one by one, so each refusal has a single cause left: first the host
  // is online, then the battery bit is missing. After the copy the cleared mirror flag is what
  // refuses.
  facts_.status = kStatusHostOffline;
  EXPECT_FALSE(mirror.SyncEventBuffer(false));  // no battery bit
  facts_.status = kStatusHostOffline | 0x20000000;
  LogOperations();
  EXPECT_TRUE(mirror.SyncEventBuffer(false));
  EXPECT_FALSE(store_->MirrorFlag());
  EXPECT_FALSE(mirror.SyncEventBuffer(false));  // nothing flushed since
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.dat"), StoreFile(".dat"));
}

TEST_F(CoreNandMirrorStore, TheCopyWritesTheHeaderFirstAndCommitsItLast) {
  CNandDiskMirror& mirror = MakeBoth();
  Append(11);  // overflow: ".old" exists
  Append(2);   // not yet in the header on disk
  LogOperations();
  EXPECT_TRUE(mirror.SyncEventBuffer(true));
  std::vector<std::string> commits;
  for (const auto& line : NandOperations())
    if (line.find("commit") == 0) commits.push_back(line.substr(line.rfind('.')));
  // The header is committed last, so a copy cut short leaves the old header in place rather than a
  // new one describing data that never arrived.
  EXPECT_EQ(commits, (std::vector<std::string>{".dat", ".old", ".pro"}));
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.old"), StoreFile(".old"));
}

TEST_F(CoreNandMirrorStore, AFailedStoreCopyLeavesTheOldHeaderAndKeepsTheFlag) {
  CNandDiskMirror& mirror = MakeBoth();
  Append(3);
  ASSERT_TRUE(mirror.SyncEventBuffer(true));
  const std::string before = NandFile("EventBuffer/RamDiskBuffer.pro");
  Append(3);
  LogOperations("fail:1@NandDisk");
  EXPECT_FALSE(mirror.SyncEventBuffer(true));
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), before);
  // The flag stays set after a failure, so the store still counts as not mirrored and a later copy
  // can make up for it.
  EXPECT_TRUE(store_->MirrorFlag());
}

// The power client disables the mirror on the mains loss, then asks for the power-down copy.
TEST_F(CoreNandMirrorStore, ThePowerDownCopyAfterADisableTakesCardSyncsAndTheStore) {
  CNandDiskMirror& mirror = MakeBoth();
  Ram("CardSyncs.DAT", "syncs");
  mirror.MarkTableDirty(22, 0);
  Append(3);
  mirror.Disable();
  // Shutdown copies even though the mirror is disabled; the ordinary rounds would refuse here. It
  // leaves the mirror disabled.
  mirror.Shutdown();
  EXPECT_EQ(NandFile("CardSyncs.DAT"), "syncs");
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.dat"), StoreFile(".dat"));
  EXPECT_TRUE(mirror.IsDisabled());
}

TEST_F(CoreNandMirrorStore, ShutdownAndTheFinalCopyAlwaysTakeTheStore) {
  {
    CNandDiskMirror& mirror = MakeBoth();
    Append(3);
    mirror.Shutdown();
    EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
    // Appended after the power-down copy, so these two records exist on the RAM disk side alone
    // and the NAND header falls behind.
    Append(2);
    mirror_.reset();  // disabled by the power-down copy: nothing more
    EXPECT_NE(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
  }
  facts_.store = nullptr;
  store_.reset();
  MakeBoth();
  // Three and not five: the new mirror restores the NAND copy to the RAM disk before the store
  // opens its files.
  EXPECT_EQ(store_->GetCount(), 3);  // as the power-down copy left it
  Append(2);
  mirror_.reset();
  EXPECT_EQ(NandFile("EventBuffer/RamDiskBuffer.pro"), StoreFiles::HeaderBytes(store_->GetHeader()));
}

TEST_F(CoreNandMirrorStore, DeleteEventBufferCopiesRemovesTheThreeFiles) {
  CNandDiskMirror& mirror = MakeBoth();
  // One record more than fits before the overflow, which makes the store create the ".old" file,
  // so that all three files exist to be removed.
  Append(11);
  ASSERT_TRUE(mirror.SyncEventBuffer(true));
  ASSERT_TRUE(NandHas("EventBuffer/RamDiskBuffer.old"));
  mirror.DeleteEventBufferCopies();
  for (const char* ext : {".pro", ".dat", ".old"}) EXPECT_FALSE(NandHas(std::string("EventBuffer/RamDiskBuffer") + ext));
}

TEST_F(CoreNandMirror, TheNandErrorSignalDisablesAndRestarts) {
  CNandDiskMirror& mirror = Make(kNever, 5);
  // Opened by name after construction, as another part of the system would do it, and set once to
  // report the failure. The short loop time lets the thread notice it soon.
  platform::Event signal = platform::Event::Open(u"NANDDISK_ERROR");
  ASSERT_TRUE(signal.IsValid());
  signal.Set();
  ASSERT_TRUE(AwaitDebugLine("CNandDiskMirror: NAND disk failure"));
  // The debug line alone does not prove that the reset has been posted, so the message is awaited
  // as well.
  for (int i = 0; i < 10000 && facts_.Posted().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(mirror.IsDisabled());
  EXPECT_EQ(facts_.Marker(), "NOK");
  EXPECT_TRUE(board_.HasDebugLine("[board] hal nand-failure"));
  EXPECT_EQ(facts_.Posted(), (std::vector<PostedMessage>{{kMsgReset, kResetSoftByController, 0, 0}}));
}

TEST_F(CoreNandMirror, TheThreadWaitsForTheAccessObjectsAndReportsAlive) {
  facts_.accessObjects = false;
  Make(kNever, 5);
  // While the access objects are missing the thread has to keep reporting alive; three reports
  // show that it repeats this during the wait and does not just do it once.
  for (int i = 0; i < 10000 && facts_.alive.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(facts_.alive.load(), 3u);
  // The objects are made available before the mirror is destroyed, so the thread's wait can end in
  // the normal way.
  facts_.accessObjects = true;
  mirror_.reset();
  const auto notes = facts_.Notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), "Register 64");
}

}  // namespace
