// Going offline from the host and coming back, as the controller drives its links, doors
// and relays (the fakes record the calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

namespace {

// The fake links' names: port 3 has port 1 as its partner.
constexpr const char* kLink1 = "serial1 protocol";
constexpr const char* kLink3 = "serial3 protocol partner";

// Builds the text under which the fakes record a call, the link's name and the method with a space
// between them.
std::string Call(const char* link, const char* what) { return std::string(link) + " " + what; }

TEST(HostOnlineOffline, GoingOfflineResetsTheCarrierAndTellsTheHostFacingLink) {
  struct Case {
    u8 mode;
    const char* reset;    // null: no link is reset
    const char* offline;  // null: no link alternates its rate
  };
  // The link that is reset need not be told that the host is offline: with all links in use port 3
  // is reset, yet no link changes over. On the IP link neither serial port is touched.
  const Case cases[] = {
      {kCommAllLinks, kLink3, nullptr},
      {kCommSerial1, kLink1, kLink1},
      {kCommSerial1And3, kLink3, kLink3},
      {kCommIpLink, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    ControllerHarness harness(FakeOptions{.commMode = c.mode});
    CController& controller = harness.Controller();
    FakeRecorder& recorder = harness.Recorder();
    // Drops the calls made while the controller started, so the counts below belong to going
    // offline.
    recorder.Clear();
    {
      // The state is changed under the work lock, and the inner block releases it before the
      // checks.
      CController::WorkLockGuard work(controller);
      controller.SetHostOffline();
    }
    EXPECT_TRUE(controller.StatusLow() & kStatusHostOffline);
    // This compares pointers, not texts. It works because the rows hold the constants themselves,
    // and a null row matches neither link.
    EXPECT_EQ(recorder.Count(Call(kLink1, "ResetLink")), c.reset == kLink1 ? 1u : 0u);
    EXPECT_EQ(recorder.Count(Call(kLink3, "ResetLink")), c.reset == kLink3 ? 1u : 0u);
    EXPECT_EQ(recorder.Count(Call(kLink1, "OnHostOffline")), c.offline == kLink1 ? 1u : 0u);
    EXPECT_EQ(recorder.Count(Call(kLink3, "OnHostOffline")), c.offline == kLink3 ? 1u : 0u);
    EXPECT_EQ(recorder.Count("slavelink"), 0u);
  }
}

// Only while the controller decides is the offline state saved with the runtime variables.
TEST(HostOnlineOffline, GoingOfflineSavesTheRuntimeVariablesWhileTheControllerDecides) {
  const std::pair<u8, bool> cases[] = {{0, false}, {1, true}, {2, true}};
  for (const auto& [mode, saved] : cases) {
    SCOPED_TRACE("decision " + std::to_string(mode));
    ControllerHarness harness;
    CController& controller = harness.Controller();
    harness.AwaitIdle();
    MessageLog log;
    {
      CController::WorkLockGuard work(controller);
      // The record is read, altered and stored whole, so its other fields keep their values.
      ControllerRecord record = controller.GetControllerRecord();
      record.decisionMode = mode;
      controller.SetControllerRecord(record, false);
      // Storing the record may post messages of its own; they are dropped so that only those of
      // going offline are counted.
      log.Clear();
      controller.SetHostOffline();
    }
    size_t saves = 0;
    // The comparison adds 1 or 0, so changes of other tables are not counted.
    for (const ControllerMessage& m : log.WithCode(kMsgTableChanged)) saves += m.index == kTableRuntimeVariables;
    EXPECT_EQ(saves, saved ? 1u : 0u);
  }
}

TEST(HostOnlineOffline, ComingBackReportsTheStatusAndRestoresDoorsAndRelays) {
  struct Case {
    u32 levelBits;  // event-buffer level bits set while offline
    u8 decisionMode;
    size_t relayPosts;
  };
  // Decision mode 0 expects a state from each relay and mode 1 from none, whatever the level bits
  // are. The doors are reset in both.
  const Case cases[] = {
      {0, 0, CController::kRelays},
      {0, 1, 0},
      {kStatusEventsWarning, 0, CController::kRelays},
      {kStatusEventsOverflowed | kStatusEventsWarning, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.levelBits) + " decision " + std::to_string(c.decisionMode));
    ControllerHarness harness;
    CController& controller = harness.Controller();
    {
      CController::WorkLockGuard work(controller);
      ControllerRecord record = controller.GetControllerRecord();
      record.decisionMode = c.decisionMode;
      controller.SetControllerRecord(record, false);
      controller.SetHostOffline();
      controller.SetStatusBits(c.levelBits);
    }
    // Messages from going offline must be worked off before the records are cleared, or they would
    // mix with those of coming back.
    harness.AwaitIdle();
    harness.Recorder().Clear();
    MessageLog log;
    {
      CController::WorkLockGuard work(controller);
      controller.SetHostOnline();
    }
    // All three bits have to be clear, including the level bits that were set by hand above.
    EXPECT_EQ(controller.StatusLow() & (kStatusHostOffline | kStatusEventsOverflowed | kStatusEventsWarning), 0u);
    std::vector<std::string> posted;
    for (const ControllerMessage& m : log.Messages()) {
      // A message becomes code/index and its first value, so one comparison covers both content
      // and order.
      posted.push_back(std::to_string(m.code) + "/" + std::to_string(m.index) + " " + std::to_string(m.a));
    }
    std::vector<std::string> expected = {"30/0 32768"};
    // One extra message covers the level bits: it is expected once whether one bit was set or
    // both.
    if (c.levelBits) expected.push_back("30/0 3");
    expected.push_back("32/20 0");
    EXPECT_EQ(posted, expected);
    FakeRecorder& recorder = harness.Recorder();
    EXPECT_TRUE(recorder.Has("mirror DeleteEventBufferCopies"));
    for (u16 door = 0; door < CController::kDoors; ++door) {
      EXPECT_TRUE(recorder.Has("door " + std::to_string(door) + " ResetLockOutput"));
    }
    size_t relayPosts = 0;
    for (const std::string& call : recorder.Calls()) {
      // Counts the recorded calls that start with the relay prefix and end in PostState, whatever
      // number stands between.
      relayPosts += call.rfind("relay ", 0) == 0 && call.ends_with(" PostState");
    }
    EXPECT_EQ(relayPosts, c.relayPosts);
  }
}

TEST(HostOnlineOffline, ComingBackWithoutDoorsOrRelaysStillReportsTheStatus) {
  // Without mirror and devices, coming back has no door or relay to address and must still get
  // through to its messages.
  ControllerHarness harness(FakeOptions{.mirror = false, .devices = false});
  CController& controller = harness.Controller();
  {
    CController::WorkLockGuard work(controller);
    controller.SetHostOffline();
  }
  harness.AwaitIdle();
  MessageLog log;
  {
    CController::WorkLockGuard work(controller);
    controller.SetHostOnline();
  }
  EXPECT_EQ(controller.StatusLow() & kStatusHostOffline, 0u);
  // One status message and one table message, as in the full board's case without level bits.
  ASSERT_EQ(log.WithCode(kMsgStatusChanged).size(), 1u);
  EXPECT_EQ(log.WithCode(kMsgTableChanged).size(), 1u);
}

}  // namespace
