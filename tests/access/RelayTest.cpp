// The relays the controller makes through the real factory, on the rig's real devices and
// event buffer: the state computation against schedules, activations and the set command, the
// drive value and message 29 down to the monitor, the timer, the holding reasons, groups and
// the Relays table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Relay.h"
#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/ObjectHandle.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "tests/access/IoRig.h"
#include "tests/support/ControllerFakes.h"

namespace {

constexpr u32 kAlways = 1;  // schedule 1 is always active, 0 never
constexpr u32 kDeviceResetSeconds = 2;  // from the start-up refresh to the device reset
constexpr u8 kRelayEvents = u8(EventClass::kRelay);
// The holding-reason test clears these bits before each row and once more at its end, so a
// condition raised by one row cannot hold the relay in the next.
constexpr u32 kConditionBits = kStatusAcPower | kStatusTamper | kStatusLockPower | kStatusBatteryMask |
                               kStatusEventsWarning | kStatusSlaveLink;

// A table file as the program writes it: the header, the records, the trailing sum.
std::string TableBytes(u32 id, u32 length, const std::string& records) {
  const TableFileHeader header{id, length};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += records;
  // The sum covers the header as well as the records, so it is taken before the sum itself is
  // appended. A row that breaks the header through this helper still carries a matching sum.
  const u32 sum = CChecksumFile::Checksum(bytes.data(), u32(bytes.size()));
  return bytes + std::string(reinterpret_cast<const char*>(&sum), sizeof sum);
}

// Copies the struct's bytes as they lie in memory, so the result is a valid record block only
// while RelayConfig has the same layout as the file's 6-byte record.
std::string Repeated(const RelayConfig& config, u32 count) {
  std::string records;
  for (u32 n = 0; n < count; ++n) records.append(reinterpret_cast<const char*>(&config), sizeof config);
  return records;
}

// Fixture that owns the rig and remembers how much of the event and monitor logs has been looked
// at, so that each test sees only what its own steps caused. Direct calls on relays are made under
// the controller's work lock; the waits for the controller to go idle are made with the lock
// released.
class RelayTest : public ::testing::Test {
 public:
  // Start-up leaves messages, events and monitor requests of its own. Settling here moves the
  // baselines past them before a test body runs.
  RelayTest() { Settle(); }

  CController& Controller() { return rig_.Controller(); }
  // Dereferences the result of Relay without a check, so n has to be a relay that the factory has
  // made.
  static CRelay& R(int n) { return *Relay(n); }
  // The rig makes every input; a missing one ends the test.
  static CInput& In(int n) {
    CInput* input = Input(n);
    if (!input) throw std::logic_error("no input " + std::to_string(n));
    return *input;
  }
  // Passes 0 as SetConfig's second argument. The test that expects a configuration change to post
  // a drive value by itself calls SetConfig directly with 1.
  static void Configure(int n, RelayConfig config) { R(n).SetConfig(config, 0); }
  // Edits a copy of the controller record and puts it back whole, so the fields the callback
  // leaves alone keep their values.
  void EditRecord(const std::function<void(ControllerRecord&)>& edit) {
    ControllerRecord record = Controller().GetControllerRecord();
    edit(record);
    Controller().SetControllerRecord(record, false);
  }
  // Decision mode 1 lets the controller decide by itself; with 2 the host decides, and then a door
  // in alarm does not keep a relay on at its timer's end.
  void DecideLocally(bool on) {
    EditRecord([on](ControllerRecord& record) { record.decisionMode = on ? 1 : 2; });
  }
  // Everything posted so far handled; what was seen until now is forgotten.
  void Settle() {
    // The wait comes first: messages still being handled could add events or monitor requests
    // after the counts were taken, and a test would then count them as its own.
    rig_.Harness().AwaitIdle();
    rig_.Messages().Clear();
    eventsSeen_ = rig_.EventsOfClass(kRelayEvents).size();
    monitorSeen_ = rig_.Sim().Icm().RelayHistory().size();
  }
  // The drive values posted with message 29 for relay n since the last call.
  std::vector<u32> Drives(int n) {
    std::vector<u32> drives;
    for (const ControllerMessage& m : rig_.Messages().WithCode(kMsgRelayDrive))
      if (m.index == n) drives.push_back(m.a);
    // The clear takes the messages of every relay, not only those of n, so a following call for
    // another relay sees just what was posted in between.
    rig_.Messages().Clear();
    return drives;
  }
  // The relay events written since the last call.
  std::vector<EventRecord> NewEvents() {
    std::vector<EventRecord> events = rig_.EventsOfClass(kRelayEvents);
    // EventsOfClass returns the whole list each time, so the part already reported is cut from the
    // front. The min keeps the erase within the list if it is shorter than the remembered count.
    events.erase(events.begin(), events.begin() + std::ptrdiff_t(std::min(eventsSeen_, events.size())));
    // After the erase only the new events are left, so adding their number gives the total seen.
    // With 5 seen and 7 in the list, 2 remain and the count becomes 7.
    eventsSeen_ += events.size();
    return events;
  }
  // The monitor's relay requests since the last call, once the controller has handled what
  // was posted: "relay R value V".
  std::vector<std::string> MonitorRequests() {
    // Drive values reach the monitor only when the controller has handled message 29, so the
    // history is read after the wait. Callers end their lock scope before they come here.
    rig_.Harness().AwaitIdle();
    const std::vector<std::string> history = rig_.Sim().Icm().RelayHistory();
    std::vector<std::string> requests;
    // Each history entry has text in front of "relay ", which is cut off so that tests can compare
    // plain strings. An entry without that word would make substr throw.
    for (size_t n = std::min(monitorSeen_, history.size()); n < history.size(); ++n)
      requests.push_back(history[n].substr(history[n].find("relay ")));
    monitorSeen_ = history.size();
    return requests;
  }
  // The controller's second ticks until its device reset, which drives every relay.
  void ResetDevicesAfterStart() {
    // The reset comes with the second tick, so both expiries are needed. A failed ASSERT_TRUE
    // leaves only this helper; the calling test goes on.
    for (u32 tick = 0; tick < kDeviceResetSeconds; ++tick)
      ASSERT_TRUE(rig_.ExpireTimer(MakeObjectHandle(ObjectKind::kController, 0), kTimerController));
  }
  // Seconds left on the relay's own timer. The tests read 0 as no timer running.
  u32 Remaining(u16 relay) { return rig_.Remaining(MakeObjectHandle(ObjectKind::kRelay, relay), kTimerRelay); }
  bool ExpireTimer(u16 relay) { return rig_.ExpireTimer(MakeObjectHandle(ObjectKind::kRelay, relay), kTimerRelay); }

  IoRig rig_;
  // Number of relay events already reported by NewEvents or skipped by Settle.
  size_t eventsSeen_ = 0;
  // Length of the monitor's relay history at the last Settle or MonitorRequests.
  size_t monitorSeen_ = 0;
};

TEST_F(RelayTest, TheStateFollowsSchedulesActivationsAndTheSetCommand) {
  // The braces of config hold, in order: enabled, inverted, the activation schedule, the disable
  // schedule and the activation time in seconds. So {1, 1, 0, 0, 10} is an enabled, inverted relay
  // without an active schedule.
  struct Case {
    const char* name;
    RelayConfig config;
    std::function<void(CRelay&)> run;
    u8 state;
    u8 drive;
  };
  // State is the logical on or off, drive the value sent to the output. Inversion swaps the two
  // for an enabled relay, while a disabled one gives 0 for both, even when inverted and set on.
  const Case cases[] = {
      {"inverted and off drives 1", {1, 1, 0, 0, 10}, [](CRelay& r) { r.PostState(); }, 0, 1},
      {"inverted and on drives 0", {1, 1, 0, 0, 10}, [](CRelay& r) { r.SetState(1, 257); }, 1, 0},
      {"disabled in the configuration drives 0", {0, 1, 0, 0, 10}, [](CRelay& r) { r.SetState(1, 257); }, 0, 0},
      {"the activation schedule", {1, 0, kAlways, 0, 10}, [](CRelay& r) { r.CheckSchedules(); }, 1, 1},
      {"the schedule's end takes the set command with it", {1, 0, kAlways, 0, 10},
       [](CRelay& r) {
         r.SetState(1, 257);
         r.CheckSchedules();  // the set took the schedule's part; the next check gives it back
         r.Activate(1, 0, 300, 0);
         // Schedule 0 is never active, so the next check sees the activation schedule end. That
         // takes away the set command and the activation with reason 300 together, which is why
         // the row expects 0.
         r.SetConfig({1, 0, 0, 0, 10}, 0);
         r.CheckSchedules();
       },
       0, 0},
      {"a disable schedule holds off the schedule", {1, 0, kAlways, kAlways, 10}, [](CRelay& r) { r.CheckSchedules(); },
       0, 0},
      {"a disable schedule holds off an activation", {1, 0, 0, kAlways, 10},
       [](CRelay& r) {
         // The check has to run before the activation: it is what tells the relay that its disable
         // schedule is active.
         r.CheckSchedules();
         r.Activate(1, 0, 300, 0);
       },
       0, 0},
      {"but not the set command", {1, 0, 0, kAlways, 10},
       [](CRelay& r) {
         // The same disable schedule as in the row above, but the set command outranks it and the
         // relay goes on.
         r.CheckSchedules();
         r.SetState(1, 257);
       },
       1, 1},
      {"a toggle of an off relay switches it on", {1, 0, 0, 0, 10}, [](CRelay& r) { r.SetState(2, 257); }, 1, 1},
      {"and a second toggle off", {1, 0, 0, 0, 10},
       [](CRelay& r) {
         // State 2 toggles the present state: off to on with the first call, on to off with the
         // second.
         r.SetState(2, 257);
         r.SetState(2, 257);
       },
       0, 0},
      {"the host's activation command", {1, 0, 0, 0, 10}, [](CRelay& r) { r.ExecuteHostCommand(2, 1); }, 1, 1},
      {"an unknown host command", {1, 0, 0, 0, 10}, [](CRelay& r) { r.ExecuteHostCommand(3, 1); }, 0, 0},
  };
  CController::WorkLockGuard lock(Controller());
  // Each row takes a fresh relay, 10 to 21, so that a set command, activation or schedule left by
  // one row cannot reach the next.
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(n, c.config);
    c.run(R(n));
    EXPECT_EQ(R(n).GetState(), c.state);
    EXPECT_EQ(R(n).DriveValue(), c.drive);
    const auto drives = Drives(n);
    // A row may post no drive message at all; then DriveValue alone is checked. If there are
    // several, as after two toggles, the last one counts because it is what the output ends up
    // with.
    if (!drives.empty()) {
      EXPECT_EQ(drives.back(), c.drive);
    }
    ++n;
  }
}

// An enabled inverted relay drives 1 while it is off. Disabling it has to bring the output to 0
// and not leave the inverted value standing, and the configuration change itself has to post that
// value.
TEST_F(RelayTest, DisablingAnInvertedRelayDrivesZero) {
  CController::WorkLockGuard lock(Controller());
  R(8).SetConfig({1, 1, 0, 0, 10}, 1);
  EXPECT_EQ(Drives(8), std::vector<u32>{1});
  R(8).SetConfig({0, 1, 0, 0, 10}, 1);
  EXPECT_EQ(Drives(8), std::vector<u32>{0});
}

TEST_F(RelayTest, EachChangeWritesOneEventOfItsKind) {
  CController::WorkLockGuard lock(Controller());
  // All the rows use relay 5 in turn, and each starts from what the row before it left. The order
  // is therefore part of the test: "the timer's end" needs the timed activation in front of it.
  Configure(5, {1, 0, 0, 0, 7});
  struct Case {
    const char* name;
    std::function<void(CRelay&)> run;
    u16 parameter;
    u32 reason;
  };
  // The parameter is a set of bits: 0x20 appears when the relay goes on, 0x40 with schedule
  // changes, 0x80 with activations, 0x100 with a timed one and 0x10 when the disable schedule
  // begins. In the two input rows the last argument is input number 4, which the event adds to the
  // reason: 1 + 4 = 5 and 768 + 4 = 772.
  const Case cases[] = {
      {"set on", [](CRelay& r) { r.SetState(1, 257); }, 0x20, 257},
      {"set again writes nothing", [](CRelay& r) { r.SetState(1, 257); }, 0, 0},
      {"schedule off", [](CRelay& r) { r.SetScheduleState(0); }, 0x40, 257},
      {"a timed activation", [](CRelay& r) { r.Activate(1, 1, 300, 0); }, 0x20 | 0x80 | 0x100, 300},
      {"the timer's end", [](CRelay& r) { r.OnTimer(); }, 0x80, 300},
      {"input 4 in alarm", [](CRelay& r) { r.Activate(1, 0, 1, 4); }, 0x20 | 0x80, 5},
      {"input 4 in trouble", [](CRelay& r) { r.Activate(0, 0, 768, 4); }, 0x80, 772},
      {"activated", [](CRelay& r) { r.Activate(1, 0, 300, 0); }, 0x20 | 0x80, 300},
      {"the disable schedule begins",
       [](CRelay& r) {
         // The relay is still on from the activation above, so the beginning of the disable
         // schedule switches it off. The event then carries the number of that schedule, 1, where
         // other rows have the reason.
         r.SetConfig({1, 0, 0, kAlways, 7}, 0);
         r.CheckSchedules();
       },
       0x10 | 0x40, kAlways},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(R(5));
    const auto events = NewEvents();
    // Parameter 0 marks a row that must leave the event buffer alone, as setting a relay that is
    // already set on does.
    if (!c.parameter) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    // A fatal check, because the lines below read events[0], which must not be touched in an empty
    // list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Source(), 5);
    EXPECT_EQ(events[0].Parameter(), c.parameter);
    EXPECT_EQ(events[0].Word1(), c.reason);
  }
}

TEST_F(RelayTest, TheActivationTimeComesFromTheReasonOrTheConfiguration) {
  struct Case {
    const char* name;
    u16 configured;
    u16 reason;
    u8 timed;
    u32 duration;
    u32 seconds;  // 0: no timer
  };
  // Reasons 313 and 258 bring their own duration, and 258 starts a timer even with timed at 0.
  // Reason 300 ignores the 20 passed in and uses the configured 10 seconds, and only when timed. A
  // configured time of 0 starts no timer, so that activation stays until something else ends it.
  const Case cases[] = {
      {"an action's own time", 10, 313, 1, 20, 20}, {"the host's timed activation", 10, 258, 0, 45, 45},
      {"another reason, the configured time", 10, 300, 1, 20, 10}, {"untimed", 10, 300, 0, 20, 0},
      {"a configured time of 0", 0, 300, 1, 20, 0},
  };
  CController::WorkLockGuard lock(Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(20, {1, 0, 0, 0, c.configured});
    // The same relay serves every row. Switching it off first ends the timer of the row before,
    // and the assertion below makes sure that a leftover time cannot pass for a new one.
    R(20).Activate(0, 0, 257, 0);
    ASSERT_EQ(Remaining(20), 0u);
    R(20).Activate(1, c.timed, c.reason, c.duration);
    EXPECT_EQ(Remaining(20), c.seconds);
    u8 runtime[sizeof(RelayRuntime)];
    R(20).GetRuntimeState(runtime);
    // The runtime state has to agree with the controller's timer: its flag is 1 exactly in the
    // rows where seconds are left.
    EXPECT_EQ(reinterpret_cast<const RelayRuntime*>(runtime)->timer, c.seconds ? 1 : 0);
  }
}

// The timer's end reaches the relay through the controller's timer dispatch.
TEST_F(RelayTest, AtTheTimersEndADoorInAlarmKeepsTheRelayWhileDecidingLocally) {
  struct Case {
    const char* name;
    u8 decisionMode;
    u8 byte301;
    u8 doorState;
    u8 disableSchedule;
    u8 state;
  };
  const Case cases[] = {
      {"held by the door while deciding locally", 1, 0, 17, 0, 1},
      {"the door in another state", 1, 0, 19, 0, 0},
      {"the host decides", 2, 0, 17, 0, 0},
      {"byte 301 is not the decision setting", 2, 1, 17, 0, 0},
      {"the disable schedule active at the end", 1, 0, 17, kAlways, 0},
  };
  // A door entry is four bytes: the second says that it names a relay, the third that it names a
  // group, and the last is the number. This one, at offset 67, names relay 30 and is the entry
  // that looks at door alarm state 17.
  rig_.SetDoorBytes(0, 67, {0, 1, 0, 30});
  CController::WorkLockGuard lock(Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditRecord([&](ControllerRecord& record) {
      record.decisionMode = c.decisionMode;
      // Sets byte 301 of the record directly. In the row where it is 1 and the host decides, the
      // relay must still go off, which shows that this byte is not read as the decision mode.
      reinterpret_cast<u8*>(&record)[301] = c.byte301;
    });
    rig_.DoorAt(0).SetDoorAlarmState(c.doorState);
    Configure(30, {1, 0, 0, c.disableSchedule, 10});
    // Ends the activation of the previous row, which may still be on because the door held it.
    R(30).Activate(0, 0, 257, 0);
    R(30).Activate(1, 1, 300, 0);
    // Holds in the disable-schedule row too: configuring alone does not apply that schedule, so
    // the relay is on until the timer's end evaluates it.
    ASSERT_EQ(R(30).GetState(), 1);
    ASSERT_TRUE(ExpireTimer(30));
    EXPECT_EQ(R(30).GetState(), c.state);
    EXPECT_EQ(R(30).GetReason(), 300);  // the timer's end is never stored as the reason
    EXPECT_EQ(Remaining(30), 0u);
  }
}

// The order in which FindHoldingReason looks: inputs 0..255 (alarm, trouble, tamper), the
// controller conditions, then doors 0..15 entry by entry. Relay 40 is in group 2.
TEST_F(RelayTest, TheHoldingReasonsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(RelayTest&)> setup;
    u16 reason;
  };
  // Brings input n into alarm through its real path. Schedule 1 keeps monitoring active,
  // supervision is switched on, and line code 2 comes last so that it is judged with both already
  // in place.
  const auto alarm = [](int n, std::function<void(InputConfig&)> link) {
    InputConfig config = CInput::DefaultConfig();
    config.enabled = 1;
    config.monitoringSchedule = 1;
    link(config);
    In(n).SetConfig(config, false);
    In(n).SetSupervised(true);
    In(n).OnLineCode(2);
  };
  // Sets only the links and leaves the input otherwise at its defaults; the rows then raise
  // trouble or tamper directly on the input.
  const auto links = [](int n, std::function<void(InputConfig&)> link) {
    InputConfig config = CInput::DefaultConfig();
    link(config);
    In(n).SetConfig(config, false);
  };
  const auto activate = [](InputConfig& c) { c.activateRelayFlag = 1, c.activateNumber = 40; };
  const auto status = [](u32 bits) { return [bits](RelayTest& t) { t.Controller().SetStatusBits(bits); }; };
  // Makes the door's entry at the given offset name relay 40. Both values are captured by copy,
  // since the returned function runs long after this call has ended.
  const auto entry = [](u16 d, u32 offset) {
    return [d, offset](RelayTest& t) { t.rig_.SetDoorBytes(d, offset, {0, 1, 0, 40}); };
  };
  const auto all = [](std::initializer_list<std::function<void(RelayTest&)>> steps) {
    // The steps are copied into a vector because the array behind an initializer_list does not
    // outlive the call, while the returned function is kept in the table.
    std::vector<std::function<void(RelayTest&)>> kept(steps);
    return [kept](RelayTest& t) {
      for (const auto& step : kept) step(t);
    };
  };
  const auto door = [](u16 d, std::function<void(CDoor&)> set) {
    return [d, set](RelayTest& t) { set(t.rig_.DoorAt(d)); };
  };
  const auto armed = door(0, [](CDoor& d) { d.SetArmed(true); });
  const auto alarmB = door(0, [](CDoor& d) { d.SetAlarmSystemStatusB(true); });
  // The panel reports the door's area 1 in alarm; the door's own alarm flag stays off.
  const auto panelInAlarm = door(0, [](CDoor& d) { d.SetPanelInAlarm(1, 1, 0), d.SetAlarmSystemStatusB(false); });

  // Input reasons are built from the input number n: 271 + 256 * n for alarm, 256 * (n + 3) for
  // trouble and 256 * (n + 2) for tamper, so input 3 gives 1039, 1536 and 1280. They are cut to 16
  // bits: input 255 in alarm gives 65551, which becomes 15.
  const Case cases[] = {
      {"nothing", [](RelayTest&) {}, 0},
      // Inputs.
      {"input 3 in alarm, its activate link", [&](RelayTest&) { alarm(3, activate); }, 271 + 256 * 3},
      {"input 3 in alarm, its follow link", [&](RelayTest&) { alarm(3, [](InputConfig& c) { c.followRelayFlag = 1, c.followNumber = 40; }); },
       271 + 256 * 3},
      {"input 255 in alarm wraps", [&](RelayTest&) { alarm(255, activate); }, u16(271 + 256 * 255)},
      {"an activate link that names another relay", [&](RelayTest&) { alarm(3, [](InputConfig& c) { c.activateRelayFlag = 1, c.activateNumber = 41; }); }, 0},
      {"an activate link to group 2", [&](RelayTest&) { alarm(3, [](InputConfig& c) { c.activateGroupFlag = 1, c.activateNumber = 2; }); },
       271 + 256 * 3},
      {"a temporary activate link while the relay has an activation time",
       [&](RelayTest&) { alarm(3, [&](InputConfig& c) {
         // Mode 1 makes the activate link temporary. Relay 40 has a time of 10 seconds, so its
         // timer is to end the activation and the lasting alarm does not hold it.
         activate(c);
         c.activateMode = 1;
       }); }, 0},
      {"a temporary activate link without an activation time",
       [&](RelayTest&) {
         // With 0 seconds there is no timer to end the activation, so the same temporary link does
         // hold the relay.
         Configure(40, {1, 0, 0, 0, 0});
         alarm(3, [&](InputConfig& c) {
         activate(c);
         c.activateMode = 1;
       });
       },
       271 + 256 * 3},
      {"the follow link holds even when the activate link is temporary",
       [&](RelayTest&) {
         alarm(3, [&](InputConfig& c) {
           activate(c);
           // A follow link holds whatever its mode; unlike the activate link, it is not set aside
           // because the relay has an activation time.
           c.activateMode = 1, c.followRelayFlag = 1, c.followNumber = 40, c.followMode = 1;
         });
       },
       271 + 256 * 3},
      {"an input in alarm that is not supervised",
       [&](RelayTest&) {
         alarm(3, activate);
         // Supervision is withdrawn after the alarm was raised, so the input's link no longer
         // counts although the line code has not changed.
         In(3).SetSupervised(false);
       },
       0},
      {"input 3 in trouble",
       [&](RelayTest&) {
         links(3, [](InputConfig& c) { c.troubleRelayFlag = 1, c.troubleNumber = 40; });
         In(3).SetTrouble(true);
       },
       256 * 6},
      {"input 3 tampered",
       [&](RelayTest&) {
         links(3, [](InputConfig& c) { c.tamperRelayFlag = 1, c.tamperNumber = 40; });
         In(3).SetTamper(true);
       },
       256 * 5},
      {"trouble before tamper",
       [&](RelayTest&) {
         // Both links name relay 40 and both states are raised, tamper first, so the expected 1536
         // shows that the result follows the search order and not the order of the events.
         links(3, [](InputConfig& c) { c.tamperRelayFlag = 1, c.tamperNumber = 40, c.troubleRelayFlag = 1, c.troubleNumber = 40; });
         In(3).SetTamper(true);
         In(3).SetTrouble(true);
       },
       256 * 6},
      {"a temporary trouble link while the relay has an activation time",
       [&](RelayTest&) {
         // The latched flag does for trouble links what activateMode 1 does for activate links: a
         // relay with an activation time is not held.
         links(3, [](InputConfig& c) { c.troubleRelayFlag = 1, c.troubleNumber = 40, c.troubleLatched = 1; });
         In(3).SetTrouble(true);
       },
       0},
      {"a temporary tamper link while the relay has an activation time",
       [&](RelayTest&) {
         links(3, [](InputConfig& c) { c.tamperRelayFlag = 1, c.tamperNumber = 40, c.tamperLatched = 1; });
         In(3).SetTamper(true);
       },
       0},
      {"a lower input's tamper before a higher input's alarm",
       [&](RelayTest&) {
         // The search finishes one input before it goes on to the next. Input 2's tamper, 256 * 4,
         // is therefore found before input 3's alarm, although alarm comes first within a single
         // input.
         alarm(3, activate);
         links(2, [](InputConfig& c) { c.tamperRelayFlag = 1, c.tamperNumber = 40; });
         In(2).SetTamper(true);
       },
       256 * 4},
      {"a link number of -1 names nothing",
       [&](RelayTest&) {
         // Both the relay flag and the group flag are set, so -1 has to be refused as a relay
         // number and as a group number.
         links(3, [](InputConfig& c) { c.troubleRelayFlag = 1, c.troubleGroupFlag = 1, c.troubleNumber = -1; });
         In(3).SetTrouble(true);
       },
       0},
      {"an input before the controller conditions",
       [&](RelayTest& t) {
         alarm(3, activate);
         status(kStatusAcPower)(t);
       },
       271 + 256 * 3},
      // Controller conditions, with the entries of conditions 0, 4, 5, 6, 8 and 9 naming relay 40.
      {"AC power", status(kStatusAcPower), 260},
      {"tamper", status(kStatusTamper), 259},
      {"lock power", status(kStatusLockPower), 291},
      {"battery level 1", status(1u << kStatusBatteryShift), 285},
      {"battery level 3", status(3u << kStatusBatteryShift), 285},
      {"battery level 2", status(2u << kStatusBatteryShift), 0},
      {"event buffer warning", status(kStatusEventsWarning), 283},
      {"slave link", status(kStatusSlaveLink), 284},
      {"AC power before tamper", status(kStatusAcPower | kStatusTamper), 260},
      {"masked AC power holds nothing",
       all({status(kStatusAcPower | kStatusLockPower), [](RelayTest& t) { SetFakeStatusMask(t.Controller(), kStatusAcPower); }}),
       291},
      {"masked tamper holds nothing",
       all({status(kStatusTamper), [](RelayTest& t) { SetFakeStatusMask(t.Controller(), kStatusTamper); }}), 0},
      {"the mask leaves lock power",
       all({status(kStatusLockPower), [](RelayTest& t) { SetFakeStatusMask(t.Controller(), kStatusLockPower); }}), 291},
      {"a condition before the doors", all({status(kStatusSlaveLink), entry(0, 111), door(0, [](CDoor& d) { d.SetUnlocked(true); })}),
       284},
      // Doors, each entry with the state it looks at.
      {"door alarm state 17", all({entry(0, 67), door(0, [](CDoor& d) { d.SetDoorAlarmState(17); })}), 262},
      {"state 17 at another entry", all({entry(0, 71), door(0, [](CDoor& d) { d.SetDoorAlarmState(17); })}), 0},
      {"door alarm state 19", all({entry(0, 71), door(0, [](CDoor& d) { d.SetDoorAlarmState(19); })}), 263},
      {"door alarm state 20", all({entry(0, 75), door(0, [](CDoor& d) { d.SetDoorAlarmState(20); })}), 264},
      {"unlocked", all({entry(0, 111), door(0, [](CDoor& d) { d.SetUnlocked(true); })}), 290},
      {"lock-device failure", all({entry(0, 107), door(0, [](CDoor& d) { d.SetLockDeviceFailure(true); })}), 292},
      {"unlocked before the lock-device failure",
       all({entry(0, 107), entry(0, 111), door(0, [](CDoor& d) { d.SetLockDeviceFailure(true), d.SetUnlocked(true); })}), 290},
      {"armed", all({entry(0, 115), armed}), 274},
      {"disarmed with the first alarm-system flag",
       all({entry(0, 119), door(0, [](CDoor& d) { d.SetAlarmSystemStatusA(true); })}), 275},
      {"disarmed with only the second flag", all({entry(0, 119), alarmB}), 0},
      {"armed with byte 750 and the second flag", all({entry(0, 119), armed, alarmB, [](RelayTest& t) { t.rig_.SetDoorBytes(0, 750, {1}); }}),
       275},
      {"armed with the second flag but not byte 750", all({entry(0, 119), armed, alarmB}), 0},
      {"armed with byte 750 and the panel in alarm with byte 769",
       all({entry(0, 119), [](RelayTest& t) { t.rig_.SetDoorBytes(0, 750, {1}), t.rig_.SetDoorBytes(0, 760, {1}), t.rig_.SetDoorBytes(0, 769, {1}); },
            armed, panelInAlarm}),
       275},
      {"armed with byte 750 and the panel in alarm with byte 768 only",
       all({entry(0, 119), [](RelayTest& t) { t.rig_.SetDoorBytes(0, 750, {1}), t.rig_.SetDoorBytes(0, 760, {1}), t.rig_.SetDoorBytes(0, 768, {1}); },
            armed, panelInAlarm}),
       0},
      {"armed with the second flag", all({entry(0, 123), armed, alarmB}), 276},
      {"byte 751 without the relay's timer", all({entry(0, 123), armed, alarmB, [](RelayTest& t) { t.rig_.SetDoorBytes(0, 751, {1}); }}), 0},
      {"byte 751 while the relay's timer runs",
       all({entry(0, 123), armed, alarmB, [](RelayTest& t) { t.rig_.SetDoorBytes(0, 751, {1}); },
            [](RelayTest&) { R(40).Activate(1, 1, 300, 0); }}),
       276},
      {"the second flag disarmed", all({entry(0, 123), alarmB}), 0},
      {"an entry's order within the door",
       all({entry(0, 67), entry(0, 111), door(0, [](CDoor& d) { d.SetDoorAlarmState(17), d.SetUnlocked(true); })}), 262},
      {"a lower door first",
       all({entry(2, 115), door(2, [](CDoor& d) { d.SetArmed(true); }), entry(5, 67),
            door(5, [](CDoor& d) { d.SetDoorAlarmState(17); })}),
       274},
      {"a door entry for group 2",
       all({[](RelayTest& t) { t.rig_.SetDoorBytes(9, 111, {0, 0, 1, 2}); }, door(9, [](CDoor& d) { d.SetUnlocked(true); })}), 290},
      {"a door entry for group 200",
       all({[](RelayTest& t) { t.rig_.SetDoorBytes(9, 111, {0, 0, 1, 200}); }, door(9, [](CDoor& d) { d.SetUnlocked(true); })}), 0},
  };

  CController::WorkLockGuard lock(Controller());
  const std::span<u8> groups = Controller().HeldTable(kTableRelayGroups);
  // Guards the direct write that follows. The table has one row of kGroupBytes per group and one
  // byte per relay, so relay 40 in group 2 sits at 2 * kGroupBytes + 40.
  ASSERT_GT(groups.size(), 2 * kGroupBytes + 40);
  groups[2 * kGroupBytes + 40] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.ResetDoors();
    // These are the only inputs the rows touch. A row that uses another input has to add it here,
    // or its alarm or trouble would carry over into later rows.
    for (int n : {2, 3, 255}) {
      In(n).SetTamper(false);
      In(n).SetTrouble(false);
      In(n).OnLineCode(0);
      In(n).SetConfig(CInput::DefaultConfig(), false);
      In(n).SetSupervised(false);
    }
    Controller().ClearStatusBits(kConditionBits);
    SetFakeStatusMask(Controller(), 0);
    EditRecord([](ControllerRecord& record) {
      // Each condition entry is emptied first, so that only the six entries below can name relay
      // 40 and earlier contents of the record have no influence.
      for (auto& condition : record.conditions) condition = {};
      for (u32 k : {0u, 4u, 5u, 6u, 8u, 9u}) {
        record.conditions[k].relayFlag = 1;
        record.conditions[k].relay = 40;
      }
    });
    // Restores the 10 seconds that one row sets to 0. Switching the relay off then ends the timer
    // that the row for byte 751 starts.
    Configure(40, {1, 0, 0, 0, 10});
    R(40).Activate(0, 0, 257, 0);
    // Runs after the whole reset, because some rows change relay 40 or the status mask themselves
    // and would otherwise lose that change.
    c.setup(*this);
    EXPECT_EQ(R(40).FindHoldingReason(), c.reason);
  }
  Controller().ClearStatusBits(kConditionBits);
  groups[2 * kGroupBytes + 40] = 0;
}

// Input 253's trouble gives 256 * 256, which wraps to 0: the relay is still held.
TEST_F(RelayTest, AReasonThatWrapsToZeroStillHoldsTheRelay) {
  CController::WorkLockGuard lock(Controller());
  // Links hold a relay only while the controller decides locally, so the mode is set before the
  // first Reevaluate.
  DecideLocally(true);
  InputConfig config = CInput::DefaultConfig();
  config.troubleRelayFlag = 1, config.troubleNumber = 40;
  In(253).SetConfig(config, false);
  In(253).SetTrouble(true);
  Configure(40, {1, 0, 0, 0, 10});
  // The value 0 is the same as for a relay that nothing holds. The state checks below are what
  // tell the two apart, so code that needs to know whether a relay is held must not test the
  // reason against 0.
  EXPECT_EQ(R(40).FindHoldingReason(), 0);
  R(40).Reevaluate();
  EXPECT_EQ(R(40).GetState(), 1);
  R(40).ActivateFromAction(0, 0, 257, 0, 0);  // an action's off leaves a held relay on
  EXPECT_EQ(R(40).GetState(), 1);
  // With the trouble gone nothing holds the relay, and the next Reevaluate switches it off. Until
  // that call it stays on.
  In(253).SetTrouble(false);
  R(40).Reevaluate();
  EXPECT_EQ(R(40).GetState(), 0);
}

// Message 28's path: each relay uses schedule 5 to switch on and schedule 6 to disable.
TEST_F(RelayTest, AScheduleChangeSwitchesOnlyTheRelaysThatUseIt) {
  struct Case {
    const char* name;
    std::function<void(CRelay&)> run;
    u8 state;
    u16 reason;
    u16 scheduleNumber;
    u8 activated;
    u16 lastParameter;  // of the last relay event; 0 none
  };
  // After a schedule switches the relay on, reason holds that schedule's number; scheduleNumber
  // names the schedule that last took it off, and is 0 otherwise. The activated flag is kept apart
  // from the state, so an activation can outlast a disable schedule.
  const Case cases[] = {
      {"the activation schedule starts", [](CRelay& r) { r.OnScheduleChange(5, true); }, 1, 5, 0, 0, 0x20 | 0x40},
      {"its end takes an activation with it",
       [](CRelay& r) {
         // Schedule 5 puts the relay on and the activation joins it. When 5 ends, both are
         // dropped: state, reason and activated are 0, and scheduleNumber is 5.
         r.OnScheduleChange(5, true);
         r.Activate(1, 0, 300, 0);
         r.OnScheduleChange(5, false);
       },
       0, 0, 5, 0, 0x40},
      {"the disable schedule holds an activation off",
       [](CRelay& r) {
         // The relay goes off, but reason 300 and the activated flag stay. That is what the next
         // row relies on to bring the activation back.
         r.Activate(1, 0, 300, 0);
         r.OnScheduleChange(6, true);
       },
       0, 300, 6, 1, 0x10 | 0x40},
      {"and its end gives the activation back",
       [](CRelay& r) {
         r.Activate(1, 0, 300, 0);
         r.OnScheduleChange(6, true);
         r.OnScheduleChange(6, false);
       },
       1, 300, 0, 1, 0x20 | 0x80},
      {"or the activation schedule",
       [](CRelay& r) {
         // Here no activation is pending, so the end of schedule 6 falls back on schedule 5, which
         // is still active, and reason 5 returns with it.
         r.OnScheduleChange(5, true);
         r.OnScheduleChange(6, true);
         r.OnScheduleChange(6, false);
       },
       1, 5, 0, 0, 0x20 | 0x40},
      {"another schedule changes nothing", [](CRelay& r) { r.OnScheduleChange(7, true); }, 0, 0, 0, 0, 0},
      {"the host's schedule command", [](CRelay& r) { r.ExecuteHostCommand(1, 1); }, 1, 0, 0, 0, 0x20 | 0x40},
      {"a restore drops the set command for the schedule's state",
       [](CRelay& r) {
         // The set command switches the relay on; the restore then puts the schedule's own state,
         // off, in its place and leaves 5 as both the reason and the schedule number.
         r.SetState(1, 257);
         r.RestoreScheduleState();
       },
       0, 5, 5, 0, 0x40},
  };
  CController::WorkLockGuard lock(Controller());
  int n = 60;  // a relay as made for each row
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(n, {1, 0, 5, 6, 10});
    c.run(R(n));
    EXPECT_EQ(R(n).GetState(), c.state);
    EXPECT_EQ(R(n).GetReason(), c.reason);
    u8 bytes[sizeof(RelayRuntime)];
    R(n).GetRuntimeState(bytes);
    const auto* runtime = reinterpret_cast<const RelayRuntime*>(bytes);
    EXPECT_EQ(runtime->scheduleNumber, c.scheduleNumber);
    EXPECT_EQ(runtime->activated, c.activated);
    const auto events = NewEvents();
    // Only the last event of a row is compared, since several rows cause two or three. 0 stands
    // for a row that wrote none.
    EXPECT_EQ(events.empty() ? 0 : events.back().Parameter(), c.lastParameter);
    ++n;
  }
}

TEST_F(RelayTest, GroupsComeFromTheTableUpTo199) {
  CController::WorkLockGuard lock(Controller());
  const std::span<u8> groups = Controller().HeldTable(kTableRelayGroups);
  ASSERT_EQ(groups.size(), size_t(kRelayGroupRecords) * kGroupBytes);
  // Relay 7 is entered in groups 2 and 199, the latter being the last row of the table.
  groups[2 * kGroupBytes + 7] = 1;
  groups[199 * kGroupBytes + 7] = 1;
  struct Case {
    u32 group;
    bool member;
  };
  // Group 0 has no members, and group 1 includes relay 7 without any entry in the table. 200 and
  // 65535 lie past the last row and must be answered with false, not looked up.
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {199, true}, {200, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(R(7).IsInGroup(c.group), c.member);
    // MatchesEntry takes the relay flag, the group flag and the number. With only the group flag
    // set it has to agree with IsInGroup.
    EXPECT_EQ(R(7).MatchesEntry(0, 1, c.group), c.member);
  }
  EXPECT_TRUE(R(7).MatchesEntry(1, 0, 7));
  // With neither flag set the entry names nothing, even though the number is that of the relay.
  EXPECT_FALSE(R(7).MatchesEntry(0, 0, 7));
  EXPECT_FALSE(R(8).IsInGroup(2));

  // A controller condition with a group entry reaches the group's enabled relays through the
  // hook the access parts register.
  Configure(7, {1, 0, 0, 0, 10});
  // Relay 9 is enabled but in no group, so it shows that the condition does not reach beyond group
  // 2.
  Configure(9, {1, 0, 0, 0, 10});
  EditRecord([](ControllerRecord& record) {
    record.conditions[3] = {};
    record.conditions[3].groupFlag = 1;
    // With groupFlag set, the relay field holds a group number, here group 2.
    record.conditions[3].relay = 2;
  });
  Controller().SetCondition(3, true);
  EXPECT_EQ(R(7).GetState(), 1);
  EXPECT_EQ(R(9).GetState(), 0);
  groups[2 * kGroupBytes + 7] = 0;
  groups[199 * kGroupBytes + 7] = 0;
}

// Group 3 holds relays 70, 71 (disabled) and 72; relay 73 is outside it.
TEST_F(RelayTest, GroupFormsActOnEnabledMembersAndActionsRespectTheTimer) {
  struct Case {
    const char* name;
    std::function<void(RelayTest&)> run;
    std::vector<u8> states;  // of relays 70..73
    u32 seconds;             // left on relay 70's timer
  };
  // The 313 row runs for the 20 seconds it is given, while reason 300 falls back on the configured
  // 10. Relay 71 stays 0 even where its group is addressed, because it is disabled. In the two
  // relay adapter rows only the second-to-last argument differs, and it decides whether the action
  // is carried out.
  const Case cases[] = {
      {"a timed group activation with its own time", [](RelayTest&) { CRelay::ActivateRelayGroupTimed(3, 20, 313); },
       {1, 0, 1, 0}, 20},
      {"a group set", [](RelayTest&) { CRelay::SetRelayGroupState(1, 3, 257); }, {1, 0, 1, 0}, 0},
      {"a group action with the configured time",
       [](RelayTest&) { CRelay::ActivateRelayGroupFromAction(3, 1, 1, 300, 0, 0); }, {1, 0, 1, 0}, 10},
      {"group 1 is every relay", [](RelayTest&) { CRelay::SetRelayGroupState(1, 1, 257); }, {1, 0, 1, 1}, 0},
      {"group 200 is none", [](RelayTest&) { CRelay::SetRelayGroupState(1, 200, 257); }, {0, 0, 0, 0}, 0},
      {"the group adapter", [](RelayTest&) { OnRelayGroupAction(3, 1, 0, 300, 0, 0, 0, 0); }, {1, 0, 1, 0}, 0},
      {"the relay adapter", [](RelayTest&) { R(70).OnAction(70, 1, 0, 300, 0, 0, 1, 0); }, {1, 0, 0, 0}, 0},
      {"the relay adapter not enabled", [](RelayTest&) { R(70).OnAction(70, 1, 0, 300, 0, 0, 0, 0); }, {0, 0, 0, 0}, 0},
      {"an action waits while the timer runs",
       [](RelayTest&) {
         R(70).ActivateTimed(20, 313);
         // The last argument is 0, so an off action that arrives during a timed activation is
         // ignored and the 20 seconds stay.
         R(70).ActivateFromAction(0, 0, 300, 0, 0);
       },
       {1, 0, 0, 0}, 20},
      {"unless it cancels the timer",
       [](RelayTest&) {
         R(70).ActivateTimed(20, 313);
         // With 1 as the last argument the same action ends the timer and switches the relay off
         // at once.
         R(70).ActivateFromAction(0, 0, 300, 0, 1);
       },
       {0, 0, 0, 0}, 0},
      {"a timed activation takes over from the set command",
       [](RelayTest& t) {
         // If the set command survived the timed activation, the relay would go back on at the
         // timer's end. The expected 0 shows that it was replaced.
         R(70).SetState(1, 257);
         R(70).ActivateTimed(20, 258);
         ASSERT_TRUE(t.ExpireTimer(70));
       },
       {0, 0, 0, 0}, 0},
  };
  CController::WorkLockGuard lock(Controller());
  const std::span<u8> groups = Controller().HeldTable(kTableRelayGroups);
  for (int n : {70, 71, 72}) groups[3 * kGroupBytes + u32(n)] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 70; n <= 73; ++n) {
      // The expression gives 0 for relay 71 and 1 for the others, so 71 is the one disabled
      // member.
      Configure(n, {u8(n != 71), 0, 0, 0, 10});
      R(n).SetState(0, 257);
    }
    c.run(*this);
    std::vector<u8> states;
    for (int n = 70; n <= 73; ++n) states.push_back(R(n).GetState());
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(Remaining(70), c.seconds);
  }
  for (int n : {70, 71, 72}) groups[3 * kGroupBytes + u32(n)] = 0;
}

TEST_F(RelayTest, TheOnboardRelaysStartOffAndAreDrivenAgainWhenNothingChanged) {
  // At the device reset each relay is driven, but only the four on-board ones show up at the
  // monitor. Its numbers are one higher than the controller's, and value 3 is off, 1 is on.
  ResetDevicesAfterStart();
  EXPECT_EQ(MonitorRequests(),
            (std::vector<std::string>{"relay 1 value 3", "relay 2 value 3", "relay 3 value 3", "relay 4 value 3"}));
  Settle();
  {
    CController::WorkLockGuard lock(Controller());
    Configure(2, {1, 0, 0, 0, 10});
    Configure(4, {1, 0, 0, 0, 10});
    R(2).SetState(1, 257);
    // Relay 4 is the first one past the on-board four (0 to 3), so its change must not appear in
    // the monitor's requests.
    R(4).SetState(1, 257);
    EXPECT_EQ(Drives(2), std::vector<u32>{1});
  }
  EXPECT_EQ(MonitorRequests(), std::vector<std::string>{"relay 3 value 1"});
  {
    CController::WorkLockGuard lock(Controller());
    // Setting an on-board relay to the state it already has still posts its drive value, which
    // makes the monitor receive "relay 3 value 1" a second time.
    R(2).SetState(1, 257);
    R(4).SetState(1, 257);
    EXPECT_EQ(Drives(2), std::vector<u32>{1});
    EXPECT_TRUE(Drives(4).empty());
    R(2).SetState(0, 257);
  }
  EXPECT_EQ(MonitorRequests(), (std::vector<std::string>{"relay 3 value 1", "relay 3 value 3"}));
}

// Message 29 goes to the second ring, which the controller empties after the first.
TEST_F(RelayTest, TheDriveWaitsBehindTheOtherMessages) {
  CController::WorkLockGuard lock(Controller());
  Configure(6, {1, 0, 0, 0, 10});
  // The queues are emptied by hand first, so that the codes collected later come only from the two
  // calls below.
  ControllerMessage message;
  while (Controller().GetControllerMessage(&message)) Controller().DispatchMessage(message);
  // The drive is posted before the table change, yet the expected order has the table change
  // first. Posting them the other way round would prove nothing about the rings.
  R(6).SetState(1, 257);
  Configure(6, {1, 0, 0, 0, 10});  // message 32
  std::vector<u16> codes;
  while (Controller().GetControllerMessage(&message)) {
    codes.push_back(message.code);
    Controller().DispatchMessage(message);
  }
  EXPECT_EQ(codes, (std::vector<u16>{kMsgTableChanged, kMsgRelayDrive}));
}

// ---------------------------------------------------------------------------------------
// Relays.DAT

TEST_F(RelayTest, TheFactoryStartSavesTheDefaultTable) {
  const std::string expected = TableBytes(10, 6, Repeated(CRelay::DefaultConfig(), 256));
  // An 8-byte header, 256 records of 6 bytes and a 4-byte sum: 8 + 1536 + 4 = 1548.
  ASSERT_EQ(expected.size(), 1548u);
  EXPECT_EQ(rig_.Board().ReadHostFile("vol/RamDisk/Relays.DAT"), expected);
  CController::WorkLockGuard lock(Controller());
  // Relay 0 owns the table for all the relays, which is why the saves, loads and defaults in these
  // tests go through R(0).
  ASSERT_EQ(Controller().TableOwner(kTableRelays), Relay(0));
  ASSERT_TRUE(R(0).SaveTable(kTableRelays, 0));
  EXPECT_EQ(rig_.Board().ReadHostFile("vol/RamDisk/Relays.DAT"), expected);
}

// A refused file leaves the configurations in memory; a short one keeps the whole records
// before its end.
TEST_F(RelayTest, TheLoadRefusesABadHeaderOrAShortRecord) {
  // 77 seconds differs from the default of 10, so the time alone tells whether a relay's
  // configuration came from the file.
  const RelayConfig loaded{1, 0, 0, 0, 77};
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
    int takenUpTo;  // relays below this number hold the file's records
  };
  // Every row but the empty one has a correct sum, so the refusals come from the header or the
  // missing bytes. The short row has three whole records and 3 of the 6 bytes of a fourth: the
  // load reports failure, but relays 0 to 2 keep what was read.
  const Case cases[] = {
      {"empty", "", false, 0},
      {"wrong id", TableBytes(9, 6, Repeated(loaded, 256)), false, 0},
      {"wrong record size", TableBytes(10, 7, Repeated(loaded, 256)), false, 0},
      {"short record", TableBytes(10, 6, Repeated(loaded, 3) + std::string("\x01\x00\x00", 3)), false, 3},
      {"whole", TableBytes(10, 6, Repeated(loaded, 256)), true, 256},
  };
  CController::WorkLockGuard lock(Controller());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Board().WriteHostFile("vol/RamDisk/Relays.DAT", c.bytes);
    // Puts the 10 seconds back before each load; otherwise the 77 taken in by one row would look
    // like the result of the next.
    R(0).SetDefaults(kTableRelays);
    EXPECT_EQ(R(0).LoadTable(kTableRelays), c.accepted);
    // Relays 2 and 3 lie on either side of the short row's limit, and 0 and 255 are the ends of
    // the table.
    for (int n : {0, 2, 3, 255})
      EXPECT_EQ(R(n).GetConfig().activationSeconds, n < c.takenUpTo ? 77 : 10) << "relay " << n;
  }
  R(0).SetDefaults(kTableRelays);
}

// The next run loads what was saved, and its start-up drives the on-board relays from it.
TEST_F(RelayTest, ASavedTableComesBackOnTheNextRun) {
  std::vector<RelayConfig> saved;
  {
    CController::WorkLockGuard lock(Controller());
    Configure(1, {1, 1, 0, 0, 10});  // inverted: off drives 1
    // Sets each field to something other than 0, and 300 seconds needs both bytes of the time, so
    // a field lost or cut in saving would show.
    Configure(200, {1, 1, 5, 6, 300});
    ASSERT_TRUE(R(0).SaveTable(kTableRelays, 0));
    for (int n = 0; n < CRelay::kRelays; ++n) saved.push_back(R(n).GetConfig());
  }
  const std::string bytes = rig_.Board().ReadHostFile("vol/RamDisk/Relays.DAT");
  rig_.Rebuild();
  // Takes new baselines after the rebuild. It has to come before the device reset, whose monitor
  // requests are checked at the end.
  Settle();
  ResetDevicesAfterStart();
  {
    CController::WorkLockGuard lock(Controller());
    for (int n = 0; n < CRelay::kRelays; ++n) {
      const RelayConfig config = R(n).GetConfig();
      // Compares the raw bytes of the record, so a field added to RelayConfig later is covered
      // without a change here.
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(&config), sizeof config),
                std::string(reinterpret_cast<const char*>(&saved[size_t(n)]), sizeof config))
          << "relay " << n;
    }
    // Saving what was just loaded must give back the same bytes, which shows that loading and
    // saving lose nothing between them.
    ASSERT_TRUE(R(0).SaveTable(kTableRelays, 0));
  }
  EXPECT_EQ(rig_.Board().ReadHostFile("vol/RamDisk/Relays.DAT"), bytes);
  // Relay 1 (the monitor's relay 2) is inverted: off drives 1.
  EXPECT_EQ(MonitorRequests(),
            (std::vector<std::string>{"relay 1 value 3", "relay 2 value 1", "relay 3 value 3", "relay 4 value 3"}));
}

}  // namespace
