// The controller's updates on the in-process board with the fake members: the image checks,
// the application and OS updates with their fall-back, and the handles of the OS image views.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/BoardModels.h"
#include "core/ApplicationImage.h"
#include "core/Controller.h"
#include "core/HandleRegistry.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "tests/support/ApplicationBlocks.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/McuLinkStub.h"
#include "tests/support/OsImages.h"
#include "tests/support/TestBoard.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// How much of the start of the SPI flash is saved as 1stBOOT.BIN and written back by a restore.
constexpr u32 kFirstBoot = 12288;
// The length of a saved EBOOT.ICE, whatever the length of the loader inside: 262,656 bytes.
constexpr u32 kEBoot = 0x40200;

// ---------------------------------------------------------------------------------------
// The handles of OS image views

TEST(UpdateHandleRegistry, NamesLiveObjectsOfTheirKindOnly) {
  CHandleRegistry registry;
  int object = 0;
  // A handle carries its kind and a serial number. Resolving needs both to match a live entry, and
  // the caller also names the kind it expects, so a handle of one kind cannot be used as another.
  const u32 handle = registry.Register(ObjectKind::kOsImageView, &object);
  EXPECT_EQ(HandleKind(handle), ObjectKind::kOsImageView);
  EXPECT_NE(HandleIndex(handle), 0u);
  EXPECT_EQ(registry.Resolve(handle, ObjectKind::kOsImageView), &object);
  EXPECT_EQ(registry.Resolve(handle, ObjectKind::kDoor), nullptr);
  EXPECT_EQ(registry.Resolve(MakeObjectHandle(ObjectKind::kDoor, HandleIndex(handle)), ObjectKind::kDoor), nullptr);
  EXPECT_EQ(registry.Resolve(0, ObjectKind::kNone), nullptr);
  // A release under the wrong kind is refused and leaves the entry live, which is why the next
  // release still succeeds. Releasing twice is refused as well.
  EXPECT_FALSE(registry.Release(handle, ObjectKind::kDoor));
  EXPECT_TRUE(registry.Release(handle, ObjectKind::kOsImageView));
  EXPECT_FALSE(registry.Release(handle, ObjectKind::kOsImageView));
  EXPECT_EQ(registry.Resolve(handle, ObjectKind::kOsImageView), nullptr) << "a released handle is stale";
  EXPECT_NE(registry.Register(ObjectKind::kOsImageView, &object), handle) << "a new handle for the same object";
  // 0 stands for no handle: a null object and kind none both get it, and it resolves to nothing.
  EXPECT_EQ(registry.Register(ObjectKind::kOsImageView, nullptr), 0u);
  EXPECT_EQ(registry.Register(ObjectKind::kNone, &object), 0u);
}

// One object more than there are slots. When the registry is full, registering gives 0 and
// disturbs no entry; one release makes room for exactly the object that was refused.
TEST(UpdateHandleRegistry, FullRegistryRefusesUntilAHandleIsReleased) {
  CHandleRegistry registry;
  int objects[CHandleRegistry::kSlots + 1] = {};
  std::vector<u32> handles;
  for (u32 i = 0; i < CHandleRegistry::kSlots; ++i) handles.push_back(registry.Register(ObjectKind::kOsImageView, &objects[i]));
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);
  EXPECT_EQ(registry.Register(ObjectKind::kOsImageView, &objects[CHandleRegistry::kSlots]), 0u);
  ASSERT_TRUE(registry.Release(handles[3], ObjectKind::kOsImageView));
  const u32 again = registry.Register(ObjectKind::kOsImageView, &objects[CHandleRegistry::kSlots]);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(registry.Resolve(again, ObjectKind::kOsImageView), &objects[CHandleRegistry::kSlots]);
  // The neighbour of the reused slot still resolves to its own object.
  EXPECT_EQ(registry.Resolve(handles[4], ObjectKind::kOsImageView), &objects[4]);
}

// Serials have 24 bits, and the constructor takes the last one used, so the first handle gets
// 0xFFFFFF. The next step would be 0, which is skipped, and the second handle gets 1.
TEST(UpdateHandleRegistry, CounterWrapsPastZeroAndLiveSerials) {
  CHandleRegistry registry(0xFFFFFE);
  int a = 0, b = 0, c = 0;
  const u32 first = registry.Register(ObjectKind::kOsImageView, &a);
  EXPECT_EQ(HandleIndex(first), 0xFFFFFFu);
  const u32 second = registry.Register(ObjectKind::kDoor, &b);
  EXPECT_EQ(HandleIndex(second), 1u) << "0 is never a serial";
  // Come round again with serials 1 and 0xFFFFFF still live: both are passed over.
  registry.RestartSerialsAt(0xFFFFFE);
  // Counting on from 0xFFFFFE meets 0xFFFFFF (live), 0 (skipped) and 1 (live), so 2 is the first
  // free one. Serial 1 belongs to a door and is passed over for an image view too: serials are
  // unique across kinds.
  const u32 third = registry.Register(ObjectKind::kOsImageView, &c);
  EXPECT_EQ(HandleIndex(third), 2u);
  EXPECT_EQ(registry.Resolve(first, ObjectKind::kOsImageView), &a);
  EXPECT_EQ(registry.Resolve(second, ObjectKind::kDoor), &b);
  EXPECT_EQ(registry.Resolve(third, ObjectKind::kOsImageView), &c);
}

// ---------------------------------------------------------------------------------------
// The application image's lengths

class ControllerUpdateCheck : public ::testing::Test {
 protected:
  // The parts are global and outlast a test, so they are set to defaults before and after. The
  // version comes from a fixed text because no controller is built here.
  void SetUp() override {
    g_ControllerParts = ControllerParts{};
    g_ControllerParts.imageVersion = [] { return std::string("2.10.01"); };
  }
  void TearDown() override { g_ControllerParts = ControllerParts{}; }
};

TEST_F(ControllerUpdateCheck, ApplicationImageLengthsMustLieInsideItsTotalAndTheBuffer) {
  struct Case {
    const char* name;
    std::vector<u8> image;
    size_t size;  // of the buffer handed over, 0: the image's own
    u8 expected;
  };
  // Changes one length and then makes the checksum right again, so that a refusal is due to the
  // length and not to the sum.
  auto withField = [](size_t offset, u32 value) {
    std::vector<u8> block = MakeApplicationBlock();
    PutBlockU32(block, offset, value);
    ResumApplicationBlock(block);
    return block;
  };
  // The header takes 512 bytes, so this block comes to exactly the largest total allowed, and the
  // next one is a single byte above it.
  std::vector<u8> largest = MakeApplicationBlock({.mcuLength = 0, .executableLength = kImageMaxTotal - 512});
  std::vector<u8> tooLarge = MakeApplicationBlock({.mcuLength = 1, .executableLength = kImageMaxTotal - 512});
  const std::vector<u8> plain = MakeApplicationBlock();
  // The plain block has a microcontroller part of 40 bytes and an executable of 100, so 41 and 101
  // each reach one byte too far. With 0xFFFFFFF0 the sum 512 + 0xFFFFFFF0 + 100 would wrap to 596
  // in 32 bits and seem to fit, so the check must not add in 32 bits.
  const Case cases[] = {
      {"valid", plain, 0, kImageValid},
      {"microcontroller length one too many", withField(kImageMcuLengthOffset, 41), 0, kImageInvalid},
      {"executable length one too many", withField(kImageExecutableLengthOffset, 101), 0, kImageInvalid},
      {"lengths summing past 32 bits", withField(kImageMcuLengthOffset, 0xFFFFFFF0), 0, kImageInvalid},
      {"total shorter than the parts", withField(kImageTotalOffset, u32(plain.size() - 1)), 0, kImageInvalid},
      {"buffer shorter than the total", plain, plain.size() - 1, kImageInvalid},
      {"total of exactly 8 MiB", largest, 0, kImageValid},
      {"total above 8 MiB", tooLarge, 0, kImageInvalid},
  };
  for (const Case& c : cases) {
    const size_t size = c.size ? c.size : c.image.size();
    EXPECT_EQ(CController::CheckApplicationImage(std::span<const u8>(c.image.data(), size)), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// The controller with a firmware download of the test's own

// The host protocol's side of a download, as the updates reach it.
class TestDownload : public ICorvantisProtocol {
 public:
  // The call list is borrowed and must outlive the download; the fixture owns it.
  explicit TestDownload(Calls* calls) : calls_(calls) {}
  void DecompressFirmwareReceiveBuffer() override {}
  void FlashApplication() override {}
  void FlashOsImage() override {}
  u8 ApplicationPending() const override { return 0; }
  u8 ImagePending() const override { return 0; }
  void RestorePending(u8, u8) override {}
  // A view of the test's own vector. It ends when the vector is resized or cleared, and
  // ResetFirmwareDownload clears it, so an update has to be done with the data before it resets
  // the download.
  std::span<const u8> FirmwareReceiveBuffer() override { return buffer; }
  bool IsBootSet() const override { return bootSet; }
  void SetBootSet() override {
    calls_->push_back("SetBootSet");
    bootSet = true;
  }
  void ResetFirmwareDownload() override {
    calls_->push_back("ResetFirmwareDownload");
    buffer.clear();
    bootSet = false;
  }
  void SetRawReaderData(std::span<const u8>) override {}

  // Open to the tests, which fill it in place of a real download.
  std::vector<u8> buffer;
  bool bootSet = false;

 private:
  Calls* calls_;
};

// Reports its own deletion through a flag outside the object, since the object cannot be asked
// once it is gone.
class CountedMcuLink : public McuLinkStub {
 public:
  explicit CountedMcuLink(bool* deleted) : deleted_(deleted) {}
  ~CountedMcuLink() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

class ControllerUpdate : public ::testing::Test {
 protected:
  // The board models are registered before the harness builds the controller. The controller asks
  // for its host protocol while being built, which is how download_ gets its value. Start-up
  // leaves calls of its own in the recorder, so everything is cleared last and the tests see what
  // the update did.
  void SetUp() override {
    board::RegisterBoardModels();
    harness_ = std::make_unique<ControllerHarness>(FakeOptions{}, true, [this](ControllerParts& parts) {
      parts.hostProtocol = [this] { return download_ = new TestDownload(&downloadCalls_); };
    });
    ASSERT_NE(download_, nullptr);
    Recorder().Clear();
    downloadCalls_.clear();
    posted_.clear();
  }
  // The controller goes first, while the call list and the link it may use still exist. The link
  // is deleted after it; if an update has already deleted it, the pointer is null and delete does
  // nothing. One test calls this itself between its cases.
  void TearDown() override {
    harness_.reset();
    download_ = nullptr;
    delete g_McuLink;
    g_McuLink = nullptr;
  }

  CController& Controller() { return harness_->Controller(); }
  FakeRecorder& Recorder() { return harness_->Recorder(); }
  TestBoard& Board() { return harness_->Board(); }
  std::string Host(const std::string& relative) { return Board().ReadHostFile(relative); }
  bool Exists(const std::string& relative) { return fs::exists(Board().Host(relative)); }

  // Runs an update as the controller thread would, under the work lock, and takes the
  // messages it posted before the thread can dispatch them.
  bool RunUpdate(const std::function<bool()>& update) {
    // The controller thread cannot work while this is held, so a restart message posted by the
    // update is still in the queue when the loop below empties it.
    CController::WorkLockGuard work(Controller());
    const bool result = update();
    ControllerMessage message;
    while (Controller().GetControllerMessage(&message)) posted_.push_back(message);
    return result;
  }
  // Code and index must both match, so a reset posted for another reason does not count. The
  // messages of several RunUpdate calls add up until a test clears posted_.
  bool RestartPosted() const {
    return std::any_of(posted_.begin(), posted_.end(), [](const ControllerMessage& m) {
      return m.code == kMsgReset && m.index == kResetSoftByController;
    });
  }
  // Keeps the text after the 26 characters of the prefix, so "status LogControllerEvent 44" gives
  // "44". In these tests 39 is a finished application update, 43 a finished OS update and 44 a
  // refused or failed OS image.
  Calls Events() const {
    Calls events;
    for (const std::string& call : harness_->Recorder().Calls()) {
      if (call.rfind("status LogControllerEvent ", 0) == 0) events.push_back(call.substr(26));
    }
    return events;
  }
  // The same with the 9 characters of "watchdog ", leaving the call and its arguments.
  Calls WatchdogCalls() const {
    Calls calls;
    for (const std::string& call : harness_->Recorder().Calls()) {
      if (call.rfind("watchdog ", 0) == 0) calls.push_back(call.substr(9));
    }
    return calls;
  }
  // One serial protocol stands for the links here: its deletion tells whether an update got as far
  // as taking them down.
  bool LinksDeleted() const { return harness_->Recorder().Has("serial1 protocol deleted"); }

  // The view CheckOsImage gives for image, registered as the host protocol would.
  u32 RegisterImage(const std::vector<u8>& image) {
    // The view points into the image's bytes and the registry holds the address of the view, so
    // both are kept in the fixture for as long as the handle is used. A second call overwrites
    // them, and the earlier handle would then name the new view.
    image_ = image;
    std::optional<OsImageView> view = CController::CheckOsImage(image_, "R588");
    EXPECT_TRUE(view.has_value());
    // The failed expectation above does not leave the function, so an empty view has to stop here.
    // 0 is the handle no object has.
    if (!view) return 0;
    view_ = *view;
    return g_HandleRegistry.Register(ObjectKind::kOsImageView, &view_);
  }

  // Reset by hand in TearDown. Left to the order of the members, downloadCalls_ would be destroyed
  // before the controller and its download.
  std::unique_ptr<ControllerHarness> harness_;
  // Owned by the controller; valid while harness_ is.
  TestDownload* download_ = nullptr;
  Calls downloadCalls_;
  std::vector<ControllerMessage> posted_;
  std::vector<u8> image_;
  OsImageView view_;
};

// The OS image check

struct OsCheckCase {
  const char* name;
  // A function, so that each case builds its image only when its turn comes.
  std::function<std::vector<u8>()> image;
  const char* expectedTag;
  bool accepted;
  u32 offset;  // of the view, when accepted
  // Not every refusal logs event 44: an image that is too old is turned down in silence.
  bool event44;
  bool bootSet;
};

// Works on a copy. Without the new sum the image is wrong in its checksum too, which is what the
// bad sum case wants; the other cases need a right sum so that the changed byte alone decides.
std::vector<u8> Changed(std::vector<u8> image, size_t offset, u8 value, bool resum = true) {
  image[offset] = value;
  if (resum) ResumOsImage(image);
  return image;
}

// An accepted image gives a view that starts just after the first word of the payload: at 44, or
// at 76 when the 32 bytes of block B come in between. An N588 image passes where R588 is expected,
// and the check marks the download as a boot set. The version counts for R588 but not for BOOT.
TEST_F(ControllerUpdate, CheckOsImageTable) {
  const std::vector<u8> payload = MakePattern(300, 4);
  const OsImageFields plain{.payload = payload};
  const OsCheckCase cases[] = {
      {"own image", [&] { return MakeOsImage(plain); }, "R588", true, 44, false, false},
      {"with block B", [&] { return MakeOsImage({.blockB = true, .payload = payload}); }, "R588", true, 76, false, false},
      {"version 1.13.09", [&] { return MakeOsImage({.version = "1.13.09", .payload = payload}); }, "R588", false, 0,
       false, false},
      {"bad sum", [&] { return Changed(MakeOsImage(plain), 100, 0x77, false); }, "R588", false, 0, true, false},
      {"first word not 32", [&] { return Changed(MakeOsImage(plain), 0, 33); }, "R588", false, 0, true, false},
      {"block B of 16 bytes", [&] { return Changed(MakeOsImage(plain), 36, 16); }, "R588", false, 0, true, false},
      {"block B without its mark",
       [&] { return MakeOsImage({.blockB = true, .blockBMark = 'X', .payload = payload}); }, "R588", false, 0, true,
       false},
      {"payload word 0", [&] { return MakeOsImage({.firstWord = 0, .payload = payload}); }, "R588", false, 0, true,
       false},
      {"other tag", [&] { return MakeOsImage({.tag = "BOOT", .payload = payload}); }, "R588", false, 0, true, false},
      {"boot set where R588 is expected", [&] { return MakeOsImage({.tag = "N588", .payload = payload}); }, "R588",
       true, 44, false, true},
      {"shorter than its first word", [&] {
         std::vector<u8> image = MakeOsImage({});
         // The first word ends at byte 44, so 43 bytes lack its last one. The sum is made again
         // afterwards, so the length is what fails. With block B the limits are 76 and 75.
         image.resize(43);
         ResumOsImage(image);
         return image;
       },
       "R588", false, 0, true, false},
      {"block B but shorter than its first word",
       [&] {
         std::vector<u8> image = MakeOsImage({.blockB = true});
         image.resize(75);
         ResumOsImage(image);
         return image;
       },
       "R588", false, 0, true, false},
      {"just its first word", [&] { return MakeOsImage({}); }, "R588", true, 44, false, false},
      {"boot loader of any version", [&] { return MakeOsImage({.tag = "BOOT", .version = "1.00", .payload = payload}); },
       "BOOT", true, 44, false, false},
  };
  for (const OsCheckCase& c : cases) {
    Recorder().Clear();
    downloadCalls_.clear();
    // The check sets the mark and does not clear it, so a boot set in one case would show in the
    // next.
    download_->bootSet = false;
    // Has to live through the checks below, because the view refers to this buffer and holds no
    // copy, as the pointer comparison confirms.
    const std::vector<u8> image = c.image();
    const std::optional<OsImageView> view = CController::CheckOsImage(image, c.expectedTag);
    ASSERT_EQ(view.has_value(), c.accepted) << c.name;
    if (view) {
      EXPECT_EQ(view->buffer, image.data()) << c.name;
      EXPECT_EQ(view->offset, c.offset) << c.name;
      EXPECT_EQ(view->left, image.size() - c.offset) << c.name;
    }
    EXPECT_EQ(Events(), c.event44 ? Calls{"44"} : Calls{}) << c.name;
    EXPECT_EQ(download_->bootSet, c.bootSet) << c.name;
  }
}

// On a new board revision 1.14.01 is too old and 2.0.5 is enough. The hook is replaced after the
// controller was built, so the check asks it at the time of each call.
TEST_F(ControllerUpdate, CheckOsImageWantsANewerBaseImageOnANewBoardRevision) {
  g_ControllerParts.isNewBoardRevision = [] { return true; };
  EXPECT_FALSE(CController::CheckOsImage(MakeOsImage({.version = "1.14.01"}), "R588"));
  EXPECT_TRUE(CController::CheckOsImage(MakeOsImage({.version = "2.0.5"}), "R588"));
  EXPECT_EQ(Events(), Calls{}) << "refused without an event";
}

// The application update

TEST_F(ControllerUpdate, ApplicationIsWrittenAsTheReadOnlyBlockAndRestartsTheUnit) {
  const std::vector<u8> block = MakeApplicationBlock();
  download_->buffer = block;
  download_->buffer.resize(block.size() + 200, 0xEE);  // the receive buffer may be larger than the block
  EXPECT_TRUE(RunUpdate([&] { return Controller().UpdateApplication(); }));
  // The file is as long as the block's own total: the 200 filler bytes after it are not written.
  EXPECT_EQ(Host("vol/NandDisk/App/Bloc.BIN"), AsString(block));
  const u32 attributes = platform::GetFileAttributes(std::string_view("\\NandDisk\\App\\Bloc.BIN"));
  // The invalid value is ruled out first, so that a missing file cannot pass for a read-only one.
  EXPECT_TRUE(attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeReadOnly));
  EXPECT_EQ(Events(), Calls{"39"});
  EXPECT_TRUE(RestartPosted());
  EXPECT_EQ(downloadCalls_, Calls{"ResetFirmwareDownload"});
  EXPECT_TRUE(LinksDeleted());
  EXPECT_TRUE(Board().HasDebugLine("CController::UpdateApplication from current version : 21001"));
  const Calls calls = Recorder().Calls();
  const auto pattern = std::find(calls.begin(), calls.end(), "indicator SetPattern 00000064 80000064");
  const auto link = std::find(calls.begin(), calls.end(), "serial1 protocol deleted");
  // A pattern that was never shown would be found at the end and fail here. A missing link
  // deletion has already failed in LinksDeleted above.
  EXPECT_TRUE(pattern < link) << "the update pattern shows before the links go";
}

// A failed application update differs from a refused OS image handle: it logs no event, but it
// still resets the download and restarts the unit.
TEST_F(ControllerUpdate, ApplicationThatCannotBeWrittenStillRestartsAndKeepsTheOldBlock) {
  struct Case {
    const char* name;
    std::vector<u8> buffer;
  };
  std::vector<u8> cut = MakeApplicationBlock();
  cut.resize(cut.size() - 1);  // its total names one byte more than was received
  const Case cases[] = {{"no image", {}}, {"total beyond the buffer", cut}};
  for (const Case& c : cases) {
    // An older version than the block in the buffer, so the comparison below can tell the old file
    // from a new one. It is written again for each case.
    WriteApplicationBlock(Board(), MakeApplicationBlock({.version = 0x021000}));
    const std::string old = Host("vol/NandDisk/App/Bloc.BIN");
    Recorder().Clear();
    downloadCalls_.clear();
    posted_.clear();
    download_->buffer = c.buffer;
    EXPECT_FALSE(RunUpdate([&] { return Controller().UpdateApplication(); })) << c.name;
    EXPECT_EQ(Host("vol/NandDisk/App/Bloc.BIN"), old) << c.name;
    EXPECT_EQ(Events(), Calls{}) << c.name;
    EXPECT_TRUE(RestartPosted()) << c.name;
    EXPECT_EQ(downloadCalls_, Calls{"ResetFirmwareDownload"}) << c.name;
    EXPECT_TRUE(Board().HasDebugLine("CController::UpdateApplication failed, the unit restarts")) << c.name;
  }
}

// The OS image update

TEST_F(ControllerUpdate, OwnOsImageReplacesTheImageAndRemovesTheApplicationBlock) {
  WriteApplicationBlock(Board(), MakeApplicationBlock());
  const std::vector<u8> flashImage = MakeFlashImage(3000, 5);
  // The flash image is wrapped as a download and registered. What reaches the flash must be the
  // inner image alone, without the header in front.
  const u32 handle = RegisterImage(MakeOsImage({.payload = flashImage}));
  ASSERT_NE(handle, 0u);
  EXPECT_TRUE(RunUpdate([&] { return Controller().UpdateOsImage(handle); }));
  EXPECT_EQ(Host("flash/CEIM.bin"), AsString(flashImage));
  EXPECT_FALSE(Exists("vol/NandDisk/App/Bloc.BIN"));
  // The whole area of 2 MiB is written over, so the old application is gone from the flash as well
  // as from the disk.
  EXPECT_EQ(Host("flash/LPPA.bin").size(), 0x200000u) << "the application area is erased";
  EXPECT_EQ(Events(), Calls{"43"});
  EXPECT_TRUE(RestartPosted());
  EXPECT_EQ(downloadCalls_, Calls{"ResetFirmwareDownload"});
  EXPECT_TRUE(LinksDeleted());
  // The watchdog is stopped and started again with a timeout of 120000, which has to cover the
  // long flash writes; these come after a last sign of life.
  EXPECT_EQ(WatchdogCalls(), (Calls{"ReportAlive 1", "Stop", "SetTimeout 120000", "Start 0"}));
  EXPECT_TRUE(Board().HasDebugLine("CController::UpdateOsImage from current version : 21001, "));
  EXPECT_EQ(g_HandleRegistry.Resolve(handle, ObjectKind::kOsImageView), nullptr) << "the handle is released";
}

// The application area that cannot be erased is a debug line; the image is still written.
TEST_F(ControllerUpdate, OwnOsImageIsWrittenWhenTheApplicationAreaCannotBeErased) {
  WriteApplicationBlock(Board(), MakeApplicationBlock());
  const std::vector<u8> flashImage = MakeFlashImage(3000, 5);
  const u32 handle = RegisterImage(MakeOsImage({.payload = flashImage}));
  ASSERT_NE(handle, 0u);
  // The first flash write fails. That the image still arrives shows the erase comes before it; in
  // the other order the fault would hit the image.
  ASSERT_TRUE(Board().ArmFaults("fail:1@flash"));  // the erase's area write
  EXPECT_TRUE(RunUpdate([&] { return Controller().UpdateOsImage(handle); }));
  EXPECT_EQ(Host("flash/CEIM.bin"), AsString(flashImage));
  EXPECT_TRUE(Board().HasDebugLine("CController::UpdateOsImage: application block not erased"));
  EXPECT_EQ(Events(), Calls{"43"});
  EXPECT_TRUE(RestartPosted());
}

// The handle is resolved before anything is taken down. A refusal therefore leaves the links and
// the watchdog alone and needs no restart; it logs 44 and drops the download.
TEST_F(ControllerUpdate, UnknownImageHandleIsRefusedAndTheUnitStaysUp) {
  const u32 handle = RegisterImage(MakeOsImage({.payload = MakeFlashImage(100, 5)}));
  // No handle at all, a serial not given out, and a live serial under the wrong kind.
  const u32 unknown[] = {0, MakeObjectHandle(ObjectKind::kOsImageView, HandleIndex(handle) + 1),
                         MakeObjectHandle(ObjectKind::kDoor, HandleIndex(handle))};
  for (u32 image : unknown) {
    Recorder().Clear();
    downloadCalls_.clear();
    EXPECT_FALSE(RunUpdate([&] { return Controller().UpdateOsImage(image); })) << image;
    EXPECT_EQ(Events(), Calls{"44"}) << image;
    EXPECT_EQ(downloadCalls_, Calls{"ResetFirmwareDownload"}) << image;
    EXPECT_FALSE(LinksDeleted()) << image;
    EXPECT_EQ(WatchdogCalls(), Calls{}) << image;
  }
  // Checked once after the loop, because posted_ is not cleared between the handles and holds the
  // messages of all three runs.
  EXPECT_FALSE(RestartPosted());
  EXPECT_FALSE(Exists("flash/CEIM.bin"));
  // Still registered: a refused update releases no handle but the one it was given.
  EXPECT_TRUE(g_HandleRegistry.Release(handle, ObjectKind::kOsImageView));
}

// The other operating system's boot set: the current parts saved on the NAND disk, then the
// set's two boot loaders and its image.
class ControllerUpdateBootSet : public ControllerUpdate {
 protected:
  void SetUp() override {
    // First, because the files below go to the board that the harness makes.
    ControllerUpdate::SetUp();
    // Every part has its own seed and length, so a part written to the wrong place, or cut short,
    // cannot compare equal.
    spiFlash_ = MakePattern(65536, 7);
    eBoot_ = MakeFlashImage(1000, 8, "EBOT");
    osImage_ = MakeFlashImage(4000, 9);
    Board().WriteHostFile("spiflash.bin", AsString(spiFlash_));
    Board().WriteHostFile("flash/BOOT.bin", AsString(eBoot_));
    Board().WriteHostFile("flash/CEIM.bin", AsString(osImage_));
    // Shorter than the 12,288 bytes that are saved, so the tests can see what happens to the bytes
    // behind it.
    linuxFirstBoot_ = MakePattern(5000, 10);
    linuxUBoot_ = MakeFlashImage(2000, 11, "UBOT");
    Board().WriteHostFile("vol/Windows/Linux1stBoot.BIN", AsString(linuxFirstBoot_));
    Board().WriteHostFile("vol/Windows/LinuxUBoot.ICE", AsString(linuxUBoot_));
    linuxImage_ = MakeFlashImage(3000, 12, "LNXI");
    // Set after the controller is built. From here on either the update deletes it or TearDown
    // does.
    g_McuLink = new CountedMcuLink(&mcuLinkDeleted_);
  }

  u32 RegisterBootSet() {
    // The tag N588 makes this a boot set. RegisterImage checks against R588, so the mark on the
    // download comes from the check itself, as it would for a received file.
    const u32 handle = RegisterImage(MakeOsImage({.tag = "N588", .payload = linuxImage_}));
    EXPECT_TRUE(download_->bootSet) << "the check marks a boot set";
    return handle;
  }
  std::string SavedEBoot() const {
    std::string saved = AsString(eBoot_);
    saved.resize(kEBoot, '\xFF');  // the loader as read, the erased rest included
    return saved;
  }

  std::vector<u8> spiFlash_, eBoot_, osImage_, linuxFirstBoot_, linuxUBoot_, linuxImage_;
  bool mcuLinkDeleted_ = false;
};

// Each current part is copied to the NAND disk before the flash is touched, so there is something
// to go back to. The set's second loader and image have flash areas of their own, which is why
// CEIM.bin is unchanged; the first loader shares the SPI flash with the old one.
TEST_F(ControllerUpdateBootSet, WritesTheSetAfterSavingTheCurrentParts) {
  const u32 handle = RegisterBootSet();
  EXPECT_TRUE(RunUpdate([&] { return Controller().UpdateOsImage(handle); }));
  EXPECT_EQ(Events(), Calls{"43"});
  EXPECT_TRUE(mcuLinkDeleted_);
  EXPECT_EQ(g_McuLink, nullptr);
  EXPECT_EQ(Host("vol/NandDisk/1stBOOT.BIN"), AsString(spiFlash_).substr(0, kFirstBoot));
  EXPECT_EQ(Host("vol/NandDisk/EBOOT.ICE"), SavedEBoot());
  EXPECT_EQ(Host("vol/NandDisk/Image.ICE"), AsString(osImage_));
  std::string spi = AsString(spiFlash_);
  // Only the first 5,000 bytes change. The rest of the old start, up to 12,288, and everything
  // after it stay as they were.
  spi.replace(0, linuxFirstBoot_.size(), AsString(linuxFirstBoot_));
  EXPECT_EQ(Host("spiflash.bin"), spi);
  EXPECT_EQ(Host("flash/UBOO.bin"), AsString(linuxUBoot_));
  EXPECT_EQ(Host("flash/LXIM.bin"), AsString(linuxImage_));
  EXPECT_EQ(Host("flash/CEIM.bin"), AsString(osImage_)) << "this system's image stays";
  EXPECT_TRUE(RestartPosted());
  // The first call comes from the check in RegisterBootSet, the second from the update.
  EXPECT_EQ(downloadCalls_, (Calls{"SetBootSet", "ResetFirmwareDownload"}));
  EXPECT_EQ(WatchdogCalls(), (Calls{"ReportAlive 1", "Stop", "SetTimeout 120000", "Start 0"}));
}

TEST_F(ControllerUpdateBootSet, FailedWriteRestoresTheSavedPartsAndKeepsTheFileThatFailed) {
  std::vector<u8> badUBoot = linuxUBoot_;
  // The length at offset 8 is now that of the whole file, more than is left after the header. The
  // first loader is already written when this is found, so the update has to go back.
  platform::StoreU32(badUBoot.data() + 8, u32(badUBoot.size()));  // names more than the file holds
  Board().WriteHostFile("vol/Windows/LinuxUBoot.ICE", AsString(badUBoot));
  const u32 handle = RegisterBootSet();
  // Flash writes: the set's first boot loader, then the write-backs; the image's fails.
  ASSERT_TRUE(Board().ArmFaults("fail:4@flash"));
  EXPECT_FALSE(RunUpdate([&] { return Controller().UpdateOsImage(handle); }));
  EXPECT_EQ(Events(), Calls{"44"});
  EXPECT_EQ(Host("spiflash.bin"), AsString(spiFlash_)) << "the first boot loader is back";
  EXPECT_FALSE(Exists("flash/UBOO.bin"));
  EXPECT_FALSE(Exists("flash/LXIM.bin"));
  // A saved copy is removed once it is back in the flash. The image's write-back failed, so its
  // copy stays.
  EXPECT_FALSE(Exists("vol/NandDisk/1stBOOT.BIN"));
  EXPECT_FALSE(Exists("vol/NandDisk/EBOOT.ICE"));
  EXPECT_EQ(Host("vol/NandDisk/Image.ICE"), AsString(osImage_)) << "kept for another try";
  // The failure came after the links were taken down, so the unit restarts here too.
  EXPECT_TRUE(RestartPosted());
  EXPECT_EQ(WatchdogCalls(), (Calls{"ReportAlive 1", "Stop", "SetTimeout 120000", "Start 0"}));
}

// These failures are all found before the set's first write, so the SPI flash is unchanged and
// neither of the set's own flash areas exists.
TEST_F(ControllerUpdateBootSet, SetFilesThatCannotBeTakenWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(TestBoard&)> change;
  };
  const Case cases[] = {
      {"first boot loader of 65,536 bytes",
       [](TestBoard& b) { b.WriteHostFile("vol/Windows/Linux1stBoot.BIN", std::string(65536, 'L')); }},
      {"empty first boot loader", [](TestBoard& b) { b.WriteHostFile("vol/Windows/Linux1stBoot.BIN", ""); }},
      {"no boot loader", [](TestBoard& b) { fs::remove(b.Host("vol/Windows/LinuxUBoot.ICE")); }},
      {"current image unreadable", [](TestBoard& b) { fs::remove(b.Host("flash/CEIM.bin")); }},
  };
  for (const Case& c : cases) {
    // An update takes the controller's links down, so the same controller cannot serve the next
    // case. SetUp also writes all the files again, which undoes the previous case's change.
    TearDown();  // a fresh controller and board for each
    SetUp();
    // After SetUp, which would overwrite it, and before the update reads the files.
    c.change(Board());
    const u32 handle = RegisterBootSet();
    EXPECT_FALSE(RunUpdate([&] { return Controller().UpdateOsImage(handle); })) << c.name;
    EXPECT_EQ(Events(), Calls{"44"}) << c.name;
    EXPECT_EQ(Host("spiflash.bin"), AsString(spiFlash_)) << c.name;
    EXPECT_FALSE(Exists("flash/UBOO.bin")) << c.name;
    EXPECT_FALSE(Exists("flash/LXIM.bin")) << c.name;
    // What was saved went back and its file with it; an image never saved is not made up.
    EXPECT_FALSE(Exists("vol/NandDisk/1stBOOT.BIN")) << c.name;
    EXPECT_FALSE(Exists("vol/NandDisk/EBOOT.ICE")) << c.name;
  }
}

// A missing file makes the result false but does not stop the others: the first loader and the
// image are written back and their files removed, while the flash loader, having no file, keeps
// its contents.
TEST_F(ControllerUpdateBootSet, RestoreWritesBackEachFileThatExists) {
  Board().WriteHostFile("vol/NandDisk/1stBOOT.BIN", AsString(MakePattern(kFirstBoot, 20)));
  Board().WriteHostFile("vol/NandDisk/Image.ICE", AsString(MakeFlashImage(700, 21)));
  EXPECT_FALSE(CController::RestoreBootFiles(u"\\NandDisk\\1stBOOT.BIN", u"\\NandDisk\\EBOOT.ICE",
                                             u"\\NandDisk\\Image.ICE"))
      << "one of the three is missing";
  EXPECT_EQ(Host("spiflash.bin").substr(0, kFirstBoot), AsString(MakePattern(kFirstBoot, 20)));
  // Past the saved length the SPI flash is not touched.
  EXPECT_EQ(Host("spiflash.bin").substr(kFirstBoot), AsString(spiFlash_).substr(kFirstBoot));
  EXPECT_EQ(Host("flash/CEIM.bin"), AsString(MakeFlashImage(700, 21)));
  EXPECT_EQ(Host("flash/BOOT.bin"), AsString(eBoot_));
  EXPECT_FALSE(Exists("vol/NandDisk/1stBOOT.BIN"));
  EXPECT_FALSE(Exists("vol/NandDisk/Image.ICE"));

  // Now all three files are there, and the result is true.
  Board().WriteHostFile("vol/NandDisk/1stBOOT.BIN", AsString(MakePattern(kFirstBoot, 22)));
  Board().WriteHostFile("vol/NandDisk/EBOOT.ICE", SavedEBoot());
  Board().WriteHostFile("vol/NandDisk/Image.ICE", AsString(osImage_));
  EXPECT_TRUE(CController::RestoreBootFiles(u"\\NandDisk\\1stBOOT.BIN", u"\\NandDisk\\EBOOT.ICE",
                                            u"\\NandDisk\\Image.ICE"));
  // The saved file is padded with 0xFF to 262,656 bytes, yet the flash holds just the 1,000 bytes
  // of the loader: the padding is not written back.
  EXPECT_EQ(Host("flash/BOOT.bin"), AsString(eBoot_));
  EXPECT_EQ(Host("flash/CEIM.bin"), AsString(osImage_));
}

}  // namespace
