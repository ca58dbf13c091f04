// The state a host sets at a door, which the door's outputs follow while the host decides,
// and the reader-lock indication the host sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Output.h"
#include "core/EventRecord.h"
#include "tests/access/DoorRig.h"

namespace {

constexpr u16 kOutput = 2;  // follows door 0

class DoorHostSetStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CController::WorkLockGuard work(rig_.Controller());
    // Steady on for the codes the rows use, so that the output switches at the signal.
    OutputRecord record = Output(kOutput)->Record();
    for (u8 code : {22, 23, 28}) {
      record.codeLinks[code] = 1;
      record.codeModes[code] = 0;
    }
    Output(kOutput)->SetRecord(record, 0);
  }
  // The output's events since the last call: "on 23", "off 23".
  std::vector<std::string> OutputEvents() {
    std::vector<std::string> texts;
    const std::vector<EventRecord> all = rig_.Io().EventsOfClass(u8(EventClass::kOutput));
    for (size_t n = std::min(seen_, all.size()); n < all.size(); ++n)
      if (all[n].Source() == kOutput)
        texts.push_back(std::string((all[n].Parameter() & 4) ? "on " : "off ") + std::to_string(all[n].Word1()));
    seen_ = all.size();
    return texts;
  }
  void SetHostSetState(u32 state) {
    CController::WorkLockGuard work(rig_.Controller());
    rig_.DoorAt(0).SetHostSetState(state);
  }

  DoorRig rig_;
  size_t seen_ = 0;
};

TEST_F(DoorHostSetStateTest, WhileTheHostDecidesTheOutputsFollowTheStateItSets) {
  using S = DoorRig::Signal;
  // last: the output's last event after the change ("off 40": off, by no code), "" for none.
  struct Case {
    const char* name;
    bool local;
    u32 from, to;
    std::vector<S> signals;
    std::string last;
  };
  const Case cases[] = {
      {"a state set", false, 15, 23, {{0, 23, 1}}, "on 23"},
      {"back to closed", false, 23, 15, {{0, 23, 0}}, "off 40"},
      {"from one state to another", false, 23, 28, {{0, 23, 0}, {0, 28, 1}}, "on 28"},
      {"to none", false, 22, 0, {{0, 22, 0}}, "off 40"},
      {"from none", false, 0, 22, {{0, 22, 1}}, "on 22"},
      {"the same state again", false, 23, 23, {}, ""},
      {"a state that is no link code", false, 15, 300, {}, ""},
      {"while the controller decides: stored only", true, 15, 23, {}, ""},
      {"  ... and back", true, 23, 15, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.DecideLocally(c.local);
    SetHostSetState(c.from);
    rig_.Forget();
    OutputEvents();
    SetHostSetState(c.to);
    EXPECT_EQ(rig_.DoorAt(0).HostSetState(), c.to);
    EXPECT_EQ(rig_.Signals(), c.signals);
    const std::vector<std::string> events = OutputEvents();
    EXPECT_EQ(events.empty() ? "" : events.back(), c.last);
    rig_.DecideLocally(false);
    SetHostSetState(CDoor::kClosedState);
  }
}

// The doors start closed and with the reader unlocked, whatever the host set before.
TEST_F(DoorHostSetStateTest, ADoorStartsClosedWithTheReaderUnlocked) {
  rig_.DecideLocally(false);
  SetHostSetState(23);
  {
    CController::WorkLockGuard work(rig_.Controller());
    rig_.DoorAt(0).SetReaderLockIndication(1);
    EXPECT_EQ(rig_.DoorAt(0).ReaderLockIndication(), 1);
  }
  rig_.Io().Rebuild();
  EXPECT_EQ(rig_.DoorAt(0).HostSetState(), CDoor::kClosedState);
  EXPECT_EQ(rig_.DoorAt(0).ReaderLockIndication(), 0);
}

}  // namespace
