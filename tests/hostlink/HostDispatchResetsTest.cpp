// Code 62 over the serial line, a row per sub-code: the reply, what the controller was asked
// to do (its messages and table changes, in order) and the effect on the real objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/ActionDefs.h"
#include "access/CardDrivers.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "tests/hostlink/HostBench.h"

namespace {

using Posted = std::vector<std::pair<u16, u16>>;  // (code, index)

// The messages that carry a reset's requests; others come and go with the controller's work.
bool Watched(u16 code) {
  // Codes outside this list are dropped before the comparison, so a row's expected list says
  // nothing about them.
  return code == kMsgNewDate || code == kMsgNewMinute || code == kMsgReset || code == kMsgTableChanged ||
         code == kMsgIpLinkSupervision || code == kMsgFloorSchedules;
}

// Reduces the bench's messages to (code, index) pairs in the order they were posted. Rows compare
// the whole list, so a missing, extra, repeated or reordered message fails. The pair leaves out
// the message's other values; the two IP link rows therefore read `a` in their own checks.
Posted WatchedMessages(HostBench& bench) {
  // The wait comes before the read because work set off by the command may still be posting.
  bench.AwaitIdle();
  Posted posted;
  for (const ControllerMessage& message : bench.Messages().Messages())
    if (Watched(message.code)) posted.emplace_back(message.code, message.index);
  return posted;
}

// The order of the ids is the expected order of the reports, so it must follow the order in which
// the command changes its tables.
Posted Tables(std::initializer_list<u16> ids) {
  Posted posted;
  for (u16 id : ids) posted.emplace_back(kMsgTableChanged, id);
  return posted;
}

// The parentheses pick the count-and-value constructor: kDoors equal pairs, one report per door.
// Each pair carries the table's id, not the door's number.
Posted EveryDoor(u16 table) { return Posted(CController::kDoors, {kMsgTableChanged, table}); }

// Joins two expected lists in posting order. `first` is taken by value, so the caller's list stays
// as it was. For the holidays row the result is the table change followed by the new date.
Posted Then(Posted first, const Posted& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// An empty span also counts as all zero.
bool AllZero(std::span<const u8> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](u8 byte) { return byte == 0; });
}

// Runs a step with the work lock held and releases it on return. A failing ASSERT inside `run`
// leaves only that callback, so the calling test goes on to its next statement.
void Locked(HostBench& bench, const std::function<void()>& run) {
  CController::WorkLockGuard work(bench.Controller());
  run();
}

// A nonzero byte at the start and the end of a held table.
void Mark(HostBench& bench, u16 table) {
  // A clear that starts late or stops short leaves one of the two marks behind. The table must
  // hold at least one byte, since front() and back() are undefined on an empty span; with exactly
  // one byte the 9 replaces the 7 and still marks it.
  Locked(bench, [&] {
    const std::span<u8> bytes = bench.Controller().HeldTable(table);
    bytes.front() = 7;
    bytes.back() = 9;
  });
}

// Locked returns nothing, so the answer comes out through a captured variable, which starts as
// false.
bool HeldTableZero(HostBench& bench, u16 table) {
  bool zero = false;
  Locked(bench, [&] { zero = AllZero(bench.Controller().HeldTable(table)); });
  return zero;
}

// One sub-code's case. The test runs `arrange`, clears the bench's messages and board records,
// sends the frame, compares the reply and `posted`, and runs `check` last.
struct Row {
  const char* name;
  u8 subCode;
  const char* reply;
  const char* reason;  // of a refusal
  // The exact watched messages expected, in order; an empty list demands that none was posted.
  Posted posted;
  std::function<void(HostBench&)> arrange;
  std::function<void(HostBench&)> check;
};

// Stands in where a row has nothing to prepare or check. The test calls both functions without
// testing them, and an empty std::function would throw.
void Nothing(HostBench&) {}

// A sub-code that zeroes one held table and reports only its change.
Row HeldTableRow(const char* name, u8 subCode, u16 table) {
  // The table id is captured by value because both lambdas run long after this function has
  // returned.
  return {name, subCode, "06", "", Tables({table}), [table](HostBench& bench) { Mark(bench, table); },
          [table](HostBench& bench) { EXPECT_TRUE(HeldTableZero(bench, table)); }};
}

// Of the sub-codes 0 to 33, this table leaves out 1, 2 and 20. The two resets and the wrong-PIN
// release have tests of their own below, with other setups and waits.
std::vector<Row> Rows() {
  const Posted none;
  return {
      {"start-up acknowledged: a new minute, the start-up bits cleared without a report", 0, "06", "",
       {{kMsgNewMinute, 0}, {kMsgTableChanged, kTableRuntimeVariables}},
       [](HostBench& bench) {
         bench.Controller().SetStatusBits(kStatusAcknowledgedStartUpBits);
         // Cleared after the bits are set, so the indicator update that the check finds cannot be
         // a record left from setting them.
         bench.Rig().Recorder().Clear();
       },
       [](HostBench& bench) {
         EXPECT_EQ(bench.Controller().StatusLow() & kStatusAcknowledgedStartUpBits, 0u);
         EXPECT_TRUE(bench.Rig().Recorder().Has("status UpdateStatusIndicator"));
         // Watched does not pass this code, so the row's list could not show a report; the check
         // looks for it by name.
         EXPECT_TRUE(bench.Messages().WithCode(kMsgStatusChanged).empty());
       }},
      {"reader ports formatted again, the card-sync request remembers it", 3, "06", "", none,
       [](HostBench& bench) { Locked(bench, [&] { bench.Controller().HostCardSyncRequest().readerPortFlag = 0; }); },
       [](HostBench& bench) {
         // The flag was put to 0 before the command, so a 1 here comes from the command.
         Locked(bench, [&] { EXPECT_EQ(bench.Controller().HostCardSyncRequest().readerPortFlag, 1); });
       }},
      {"every card deleted", 4, "06", "", Tables({kTableCards, kTableCardSyncs}),
       [](HostBench& bench) {
         // Storing 1001 and 1002 gives the count in the "2 cards deleted" line. The bench is
         // shared by all rows, so that count also relies on no other card being stored when this
         // row starts.
         Locked(bench, [] {
           CardRecord card{};
           for (u64 number : {1001u, 1002u}) {
             card.number = number;
             ASSERT_EQ(Cards()->Store(card, 0, false, false), 1);
           }
         });
       },
       [](HostBench& bench) {
         Locked(bench, [] { EXPECT_EQ(Cards()->GetCount(), 0u); });
         EXPECT_TRUE(bench.Rig().Board().HasDebugLine(
             "CCorvantisProtocol::ReceiveResetCommand - 2 cards deleted by the host"));
       }},
      {"schedules cleared, their states renewed by a new date", 5, "06", "",
       {{kMsgTableChanged, kTableSchedules}, {kMsgNewDate, 0}},
       [](HostBench& bench) {
         // One interval of schedule 127 is filled, while the check walks every schedule, so a
         // clear that stops before the high numbers is noticed.
         Locked(bench, [&] {
           ScheduleRecord record{};
           record.intervals[3] = {8, 0, 9, 0, 0x7F, 0};
           bench.Controller().SetSchedule(127, record);
         });
       },
       [](HostBench& bench) {
         Locked(bench, [&] {
           // Only the bytes of the intervals are compared, not the rest of the record.
           for (const ScheduleRecord& record : bench.Controller().Schedules())
             EXPECT_TRUE(AllZero({reinterpret_cast<const u8*>(record.intervals), sizeof record.intervals}));
         });
       }},
      {"level schedules A of every door", 6, "06", "", EveryDoor(kTableDoorLevelSchedules1),
       [](HostBench& bench) { Locked(bench, [] { ASSERT_TRUE(Door(15)->SetLevelScheduleA(5, 200)); }); },
       [](HostBench& bench) { Locked(bench, [] { EXPECT_EQ(Door(15)->Fields().levelSchedules[200], 0); }); }},
      {"level schedules B of every door", 7, "06", "", EveryDoor(kTableDoorLevelSchedules2),
       [](HostBench& bench) { Locked(bench, [] { ASSERT_TRUE(Door(0)->SetLevelScheduleB(9, 3)); }); },
       [](HostBench& bench) { Locked(bench, [] { EXPECT_EQ(Door(0)->Fields().floorGroups[3], 0); }); }},
      {"floor groups and floor schedules, the doors' schedule floors renewed", 8, "06", "",
       Then(Tables({kTableFloorGroups, kTableFloorSchedules}), {{kMsgFloorSchedules, 0}}),
       [](HostBench& bench) {
         Mark(bench, kTableFloorGroups);
         Mark(bench, kTableFloorSchedules);
       },
       [](HostBench& bench) {
         EXPECT_TRUE(HeldTableZero(bench, kTableFloorGroups));
         EXPECT_TRUE(HeldTableZero(bench, kTableFloorSchedules));
       }},
      {"holidays, today's holiday state renewed by a new date", 9, "06", "",
       Then(Tables({kTableHolidays}), {{kMsgNewDate, 0}}), [](HostBench& bench) { Mark(bench, kTableHolidays); },
       [](HostBench& bench) { EXPECT_TRUE(HeldTableZero(bench, kTableHolidays)); }},
      HeldTableRow("relay groups", 10, kTableRelayGroups),
      HeldTableRow("input groups", 11, kTableInputGroups),
      HeldTableRow("access-level groups", 12, kTableAccessLevelsGroups),
      {"modules removed: nothing to remove", 13, "06", "", none, Nothing, Nothing},
      {"expansion table: nothing to clear", 14, "06", "", none, Nothing, Nothing},
      {"nothing", 15, "06", "", none, Nothing, Nothing},
      {"input defaults", 16, "06", "", Tables({kTableInputs}),
       [](HostBench& bench) {
         Locked(bench, [] {
           InputConfig config = Input(255)->GetConfig();
           // The value must differ from the default response time, or the check would pass without
           // any reset.
           config.responseTime = 4321;
           Input(255)->SetConfig(config, false);
         });
       },
       [](HostBench& bench) {
         Locked(bench, [] { EXPECT_EQ(Input(255)->GetConfig().responseTime, CInput::DefaultConfig().responseTime); });
       }},
      {"relay defaults", 17, "06", "", Tables({kTableRelays}),
       [](HostBench& bench) {
         Locked(bench, [] { Relay(0)->SetConfig({1, 1, 2, 3, 60}, 0); });
       },
       [](HostBench& bench) {
         Locked(bench, [] { EXPECT_EQ(Relay(0)->GetConfig().activationSeconds, CRelay::DefaultConfig().activationSeconds); });
       }},
      {"output defaults", 18, "06", "", Tables({kTableOutputs}),
       [](HostBench& bench) {
         Locked(bench, [] {
           OutputRecord record = Output(63)->Record();
           // Disabled beforehand because the check expects the defaults to enable the output
           // again.
           record.enabled = 0;
           Output(63)->SetRecord(record, 0);
         });
       },
       [](HostBench& bench) { Locked(bench, [] { EXPECT_EQ(Output(63)->Record().enabled, 1); }); }},
      // The bench's board has no default driver file: each reader's load says so.
      {"default card drivers at every reader", 19, "06", "", Tables({kTableCardDrivers}), Nothing,
       [](HostBench& bench) {
         for (int n = 0; n < AccessObjects::kReaders; ++n) {
           // The words after the number keep reader 1's line from being satisfied by that of
           // reader 10.
           EXPECT_TRUE(bench.Rig().Board().HasDebugLine("CRD_W26.DRV missing or invalid, reader " +
                                                        std::to_string(n) + " decodes nothing"));
         }
       }},
      {"reader power off, commanded, back after four seconds", 21, "06", "", none,
       [](HostBench& bench) { bench.Rig().Recorder().Clear(); },
       [](HostBench& bench) { EXPECT_TRUE(bench.Rig().Recorder().Has("status SetReaderPower 0 4 1")); }},
      {"nothing", 22, "06", "", none, Nothing, Nothing},
      {"nothing", 23, "06", "", none, Nothing, Nothing},
      {"module discovery: the bus has no such operation", 24, "05", "not built", none, Nothing, Nothing},
      {"action definitions cleared", 25, "06", "", Tables({kTableActionDefs}),
       [](HostBench& bench) {
         Locked(bench, [] {
           ActionRecord record{};
           record.kind = CActionDefs::kKindEvent;
           ASSERT_TRUE(ActionDefs()->SetRecord(record, 1499, false));
         });
       },
       [](HostBench& bench) { Locked(bench, [] { EXPECT_FALSE(ActionDefs()->IsDefined(1499)); }); }},
      {"IP link lost", 26, "06", "", {{kMsgIpLinkSupervision, 0}}, Nothing,
       [](HostBench& bench) { EXPECT_EQ(bench.Messages().WithCode(kMsgIpLinkSupervision).at(0).a, 1u); }},
      {"IP link supervision reset", 27, "06", "", {{kMsgIpLinkSupervision, 1}}, Nothing,
       [](HostBench& bench) { EXPECT_EQ(bench.Messages().WithCode(kMsgIpLinkSupervision).at(0).a, 0u); }},
      {"events and link statistics cleared", 28, "06", "", none, Nothing,
       [](HostBench& bench) { Locked(bench, [] { EXPECT_EQ(EventBufferObject()->GetCount(), 0u); }); }},
      {"link report requested: the next poll carries it", 29, "06", "", none, Nothing,
       [](HostBench& bench) { EXPECT_EQ(HostBench::Messages(bench.Poll()).substr(0, 2), "5D"); }},
      {"refused", 30, "05", "index", none, Nothing, Nothing},
      {"nothing", 31, "06", "", none, Nothing, Nothing},
      {"module links: the bus has no such operation", 32, "05", "not built", none, Nothing, Nothing},
      {"above 32", 33, "05", "index", none, Nothing, Nothing},
      {"the last sub-code", 255, "05", "index", none, Nothing, Nothing},
  };
}

// All rows share one bench and run in table order, so each row's `arrange` has to set up what its
// check depends on, whatever earlier rows left.
TEST(HostDispatchResets, EachSubCodeDoesItsOwnWork) {
  HostBench bench;
  bench.TakeFirstReport();
  {
    CController::WorkLockGuard work(bench.Controller());
    // The whole record is read and written back, so only the decision mode changes. The enclosing
    // block gives up the work lock before the loop, whose helpers take it themselves.
    ControllerRecord record = bench.Controller().GetControllerRecord();
    record.decisionMode = 1;
    bench.Controller().SetControllerRecord(record, false);
  }
  for (const Row& row : Rows()) {
    // Several rows are named "nothing", so the sub-code tells them apart. Without the cast a u8
    // would print as a character.
    SCOPED_TRACE(testing::Message() << "62/" << unsigned(row.subCode) << ": " << row.name);
    row.arrange(bench);
    // Arranging can post messages of its own. They are waited for and then cleared, so that what
    // is read after the send belongs to the command.
    bench.AwaitIdle();
    bench.Messages().Clear();
    bench.Rig().Board().ClearRecords();
    EXPECT_EQ(bench.Send({62, row.subCode}), row.reply);
    EXPECT_EQ(WatchedMessages(bench), row.posted);
    const std::string refusal = "ProcessMessage code 62 sub " + std::to_string(row.subCode) + " refused: ";
    // Checks both directions: a "05" needs the refusal line and a "06" must not have one. The
    // std::string makes == compare text instead of pointers. The " refused" after the number keeps
    // sub 3 from matching sub 30.
    EXPECT_EQ(bench.Rig().Board().HasDebugLine(refusal), std::string(row.reply) == "05");
    if (*row.reason) {
      EXPECT_TRUE(bench.Rig().Board().HasDebugLine(refusal + row.reason));
    }
    // Runs after the messages are compared because a check may drive the bench further, as the
    // link-report row does by polling.
    row.check(bench);
  }
}

// A frame of three resets whose last is refused: the first two stay done.
TEST(HostDispatchResets, ARefusalInTheThirdMessageKeepsTheFirstTwo) {
  HostBench bench;
  bench.TakeFirstReport();
  Mark(bench, kTableRelayGroups);
  Mark(bench, kTableInputGroups);
  bench.AwaitIdle();
  bench.Messages().Clear();
  // Each message is two bytes, the code and its sub-code, so these six bytes are 62/10, 62/11 and
  // 62/30. The refusal of 30 decides the single reply for the whole frame.
  EXPECT_EQ(bench.Send({62, 10, 62, 11, 62, 30}), "05");
  EXPECT_EQ(WatchedMessages(bench), Tables({kTableRelayGroups, kTableInputGroups}));
  EXPECT_TRUE(HeldTableZero(bench, kTableRelayGroups));
  EXPECT_TRUE(HeldTableZero(bench, kTableInputGroups));
}

// Only a reader with a keypad counts: without one the host hears a refusal.
TEST(HostDispatchResets, WrongPinsAreResetAtEveryKeypad) {
  HostBench bench;
  bench.TakeFirstReport();
  Locked(bench, [] {
    // The refusal below depends on this starting point: no reader may have a keypad yet.
    for (int n = 0; n < AccessObjects::kReaders; ++n) ASSERT_EQ(Reader(n)->Keypad(), nullptr);
  });
  EXPECT_EQ(bench.Send({62, 20}), "05");
  EXPECT_TRUE(bench.Rig().Board().HasDebugLine("ProcessMessage code 62 sub 20 refused: object"));
  Locked(bench, [] {
    ReaderConfig config{};
    // Reads the present configuration first, so that only the keypad setting differs when it is
    // written back.
    Reader(5)->GetConfig(&config);
    config.keypadPresent = 1;
    Reader(5)->SetConfig(config, true);
  });
  bench.AwaitIdle();
  bench.Messages().Clear();
  EXPECT_EQ(bench.Send({62, 20}), "06");
  bench.AwaitIdle();
  const std::vector<ControllerMessage> released = bench.Messages().WithCode(kMsgKeypadLockReleased);
  // An ASSERT, because the next line reads element 0. Exactly one release is expected, from reader
  // 5, the only one given a keypad.
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].index, 5);
}

// The reset is the controller thread's, after the answer went out: the reply comes first.
TEST(HostDispatchResets, ResetsArePostedForTheControllerThread) {
  struct Case {
    u8 subCode;
    u16 mode;
    const char* before;  // printed ahead of the reset, or empty
  };
  const Case cases[] = {
      {1, kResetSoftByOperator, ""},
      {2, kResetFactory, "CCorvantisProtocol::ReceiveHardReset - factory reset requested by the host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "62/" << unsigned(c.subCode));
    // A new bench for each case, so the second reset does not start from a controller that the
    // first has already reset.
    HostBench bench;
    bench.TakeFirstReport();
    bench.Rig().Board().ClearRecords();
    EXPECT_EQ(bench.Send({62, c.subCode}), "06");
    // The reply does not mean that the reset has been posted or carried out, so the message and
    // then the controller's line are waited for.
    ASSERT_TRUE(bench.Messages().Await(kMsgReset));
    EXPECT_EQ(bench.Messages().WithCode(kMsgReset).at(0).index, c.mode);
    EXPECT_TRUE(AwaitDebugLine(bench.Rig().Board(), "CController::Reset mode " + std::to_string(c.mode)));
    // No wait is needed here: this line is printed ahead of the reset, whose own line has already
    // been seen.
    if (*c.before) {
      EXPECT_TRUE(bench.Rig().Board().HasDebugLine(c.before));
    }
  }
}

}  // namespace
