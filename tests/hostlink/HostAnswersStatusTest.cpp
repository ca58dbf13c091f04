// The status snapshot a host's status request brings over the next polls, and the controller
// status and information messages, on the program's real objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Keypad.h"
#include "access/Cards.h"
#include "access/Input.h"
#include "access/Relay.h"
#include "core/SignatureBlock.h"
#include "core/Startup.h"
#include "core/StatusWord.h"
#include "devices/DeviceObjects.h"
#include "devices/McuLink.h"
#include "platform/LittleEndian.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "tests/access/AccessRig.h"
#include "tests/hostlink/HostBench.h"
#include "tests/support/TestBoard.h"
#include "tests/support/TestLink.h"

namespace {

using Bytes = std::vector<u8>;

// The values are indexes into StatusRequest::categories, so the order of the enumerators matters.
// The tests also expect the polls to bring the requested categories in this order, inputs first
// and controller information last.
enum Category : u8 { kInputs, kStatus, kDoorStates, kDoorLocks, kDoorReaders, kRelays, kNoMessage, kAreas, kInformation };

// Filled by position: {{kInputs}, false, true} asks for the inputs in use, since alarmOnly comes
// before inUseOnly. An initializer_list does not own its elements, so a Request must not outlive
// the braces it was built from.
struct Request {
  std::initializer_list<u8> categories;
  bool alarmOnly = false;
  bool inUseOnly = false;
  bool extended = false;
};

// Work lock held.
void SetRequest(CController& controller, const Request& r) {
  // A reference, not a copy: the writes below change the controller's own request, which the next
  // snapshot reads.
  StatusRequest& request = controller.HostStatusRequest();
  // The reset also returns cursor, sent and done to their defaults. Without it a second request on
  // the same bench would go on from where the previous one stopped.
  request = StatusRequest{};
  request.active = 1;
  request.alarmOnly = r.alarmOnly;
  request.inUseOnly = r.inUseOnly;
  request.extended = r.extended;
  for (u8 category : r.categories) request.categories[category] = 1;
}

// The result of one poll: the bytes it produced and the request as the poll left it. When added is
// false, frame and messages stay empty but after is still filled.
struct Snapshot {
  bool added = false;
  Bytes frame;                 // N and the messages
  std::vector<Bytes> messages;  // after the time message
  StatusRequest after{};
};

// Cuts a run of messages at their length bytes. Byte 0 of a message is its code and byte 1 is L,
// which counts itself and what follows it, so a message takes L + 1 bytes: "04 06 05 00 61 01 01"
// has L 6 and 7 bytes.
std::vector<Bytes> SplitMessages(const u8* at, u32 bytes) {
  std::vector<Bytes> out;
  // The bound keeps the length byte readable, so a single byte left at the end is dropped. A last
  // message whose L runs past the end is cut to the bytes present, which then shows up in the size
  // checks.
  for (u32 i = 0; i + 1 < bytes;) {
    const u32 length = at[i + 1] + 1u;
    out.emplace_back(at + i, at + std::min(i + length, bytes));
    i += length;
  }
  return out;
}

// One poll's snapshot, taken as the frame layer takes it: into an empty answer.
Snapshot TakeSnapshot(HostBench& bench, u32 room = CCorvantisProtocol::kAnswerRoom) {
  // The lock is taken here, so the tests close their own lock scope before calling. It covers both
  // the build and the copy of the request, which therefore belong to the same poll.
  CController::WorkLockGuard work(bench.Controller());
  std::array<u8, CLinkFrame::kBufferBytes> answer{};
  Snapshot snapshot;
  snapshot.added = bench.Protocol().BuildStatusSnapshot(answer, room);
  // Copied before the early return, because the tests also check done and the category flags after
  // a poll that adds nothing.
  snapshot.after = bench.Controller().HostStatusRequest();
  if (!snapshot.added) return snapshot;
  // answer[1] is N, which counts itself. The frame therefore starts at index 1 and is N bytes
  // long, while the messages start at index 2 and take N - 1 bytes.
  snapshot.frame.assign(answer.begin() + 1, answer.begin() + 1 + answer[1]);
  std::vector<Bytes> all = SplitMessages(answer.data() + 2, answer[1] - 1u);
  EXPECT_FALSE(all.empty());
  // EXPECT_FALSE above does not end the function, so this test is what keeps all[0] from being
  // read in an empty vector.
  if (!all.empty()) {
    EXPECT_EQ(all[0][0], 13);
    EXPECT_EQ(all[0].size(), 9u);
    // The time message is checked here once for all the tests and then left out, so that they
    // count only the messages of the requested category.
    snapshot.messages.assign(all.begin() + 1, all.end());
  }
  return snapshot;
}

// Each message's code and byte 2 (its item).
std::vector<std::pair<u8, u8>> Items(const Snapshot& snapshot) {
  // Messages too short to have a byte 2 get item 0. Only the low byte of a 16-bit item number is
  // taken, so the tests use item numbers below 256.
  std::vector<std::pair<u8, u8>> items;
  for (const Bytes& message : snapshot.messages) items.emplace_back(message[0], message.size() > 2 ? message[2] : 0);
  return items;
}

void EnableInput(u16 n) {
  InputConfig config = CInput::DefaultConfig();
  config.enabled = 1;
  Input(n)->SetConfig(config, false);
}

void EnableRelay(u16 n) { Relay(n)->SetConfig(RelayConfig{1, 0, 0, 0, 10}, 0); }

bool AnyCategory(const StatusRequest& request) {
  for (u8 flag : request.categories)
    if (flag) return true;
  return false;
}

// An interrupted category must keep its flag and remember its place. Gaps of three between the
// inputs make an item number differ from a count of messages, so a cursor that counted messages
// would fail here.
TEST(HostAnswersStatus, InputsDueOverTwoFramesResumeAtTheInputWhereTheFirstStopped) {
  HostBench bench;
  {
    CController::WorkLockGuard work(bench.Controller());
    // 43 inputs in use, every third one from 20: 301 bytes of input messages.
    for (u16 k = 0; k < 43; ++k) EnableInput(static_cast<u16>(20 + 3 * k));
    SetRequest(bench.Controller(), {{kInputs}, false, true});
  }
  const Snapshot first = TakeSnapshot(bench);
  ASSERT_TRUE(first.added);
  // 34 messages of 7 bytes after the 9-byte time message and N: 10 + 238.
  ASSERT_EQ(first.messages.size(), 34u);
  // 248 = 1 for N + 9 for the time message + 34 * 7. A 35th input would bring the total to 255,
  // which no longer fits the default room.
  EXPECT_EQ(first.frame[0], 248);
  for (u16 k = 0; k < 34; ++k) EXPECT_EQ(first.messages[k][2], 20 + 3 * k) << k;
  EXPECT_EQ(first.after.categories[kInputs], 1);
  // The cursor is the number of the first input that was not sent: 20 + 3 * 34 = 122. The
  // category's flag stays set, and done stays 0, until the rest has gone out.
  EXPECT_EQ(first.after.cursor, 20 + 3 * 34);
  EXPECT_EQ(first.after.done, 0);
  EXPECT_EQ(first.after.sent, 1);

  const Snapshot second = TakeSnapshot(bench);
  ASSERT_TRUE(second.added);
  // 43 - 34 = 9 inputs remain, from 122 to 146. With the last of them the flag and the cursor
  // return to 0 and done is set in the same poll.
  ASSERT_EQ(second.messages.size(), 9u);
  for (u16 k = 0; k < 9; ++k) EXPECT_EQ(second.messages[k][2], 20 + 3 * (34 + k)) << k;
  EXPECT_EQ(second.after.categories[kInputs], 0);
  EXPECT_EQ(second.after.cursor, 0);
  EXPECT_EQ(second.after.done, 1);

  // A further poll on a finished request adds no frame and leaves done as it was.
  const Snapshot third = TakeSnapshot(bench);
  EXPECT_FALSE(third.added);
  EXPECT_EQ(third.after.done, 1);
}

TEST(HostAnswersStatus, AFrameWithLessRoomStopsBeforeTheMessageThatWouldNotFit) {
  HostBench bench;
  {
    CController::WorkLockGuard work(bench.Controller());
    SetRequest(bench.Controller(), {{kInputs}});
  }
  // A message needs its position plus its bytes below the room: room 38 takes the inputs
  // at positions 10, 17 and 24, not the one at 31 (31 + 7 = 38).
  const Snapshot snapshot = TakeSnapshot(bench, 38);
  ASSERT_TRUE(snapshot.added);
  EXPECT_EQ(Items(snapshot), (std::vector<std::pair<u8, u8>>{{4, 0}, {4, 1}, {4, 2}}));
  // 31 = 1 + 9 + 3 * 7, the position at which the refused fourth input would have begun.
  EXPECT_EQ(snapshot.frame[0], 31);
  EXPECT_EQ(snapshot.after.cursor, 3);
  // Room 39 takes it.
  const Snapshot next = TakeSnapshot(bench, 39);
  // Starts at input 3, the cursor left by the first poll. The fourth message ends at 31 + 7 = 38,
  // which is below 39.
  EXPECT_EQ(Items(next), (std::vector<std::pair<u8, u8>>{{4, 3}, {4, 4}, {4, 5}, {4, 6}}));
  EXPECT_EQ(next.frame[0], 38);
  // Too little room for the time message itself: nothing, and the request waits.
  EXPECT_FALSE(TakeSnapshot(bench, 10).added);
  // Input 7 follows 3 to 6 directly, so the poll with room 10 neither moved the cursor nor lost an
  // input. There the time message would have ended at 1 + 9 = 10, which is not below 10.
  EXPECT_EQ(TakeSnapshot(bench, 39).messages.front()[2], 7);
}

// A row: the request, what the real objects are made to show, and the first snapshot's
// messages by code and item.
struct FilterCase {
  const char* name;
  Request request;
  // Runs with the work lock held, on a fresh bench, before the request is set.
  std::function<void(IoRig&)> setup;
  std::vector<std::pair<u8, u8>> items;
};

// Gives the pairs item by item, with the repeats side by side: Repeat(3, {4, 6}, 4) is four times
// (3, 4), then four times (3, 6). Door states need this, as a door sends four messages.
std::vector<std::pair<u8, u8>> Repeat(u8 code, std::initializer_list<u8> items, u32 times = 1) {
  std::vector<std::pair<u8, u8>> out;
  for (u8 item : items)
    for (u32 k = 0; k < times; ++k) out.emplace_back(code, item);
  return out;
}

// The end is not included: Range(3, 0, 15, 4) covers doors 0 to 14 and gives 60 pairs.
std::vector<std::pair<u8, u8>> Range(u8 code, u8 first, u8 end, u32 times = 1) {
  std::vector<std::pair<u8, u8>> out;
  for (u32 item = first; item < end; ++item)
    for (u32 k = 0; k < times; ++k) out.emplace_back(code, static_cast<u8>(item));
  return out;
}

TEST(HostAnswersStatus, TheFiltersChooseTheItemsOfEachCategory) {
  const auto nothing = [](IoRig&) {};
  // Some rows also set up items that must stay out. For inputs in use and in alarm, 7 is only in
  // alarm, 8 only in use and 9 both, so only 9 is expected. The row for the areas sets both
  // filters and still expects all nine. The unfiltered inputs and relays end where the frame is
  // full: 34 inputs of 7 bytes, 40 relays of 6.
  const FilterCase cases[] = {
      {"inputs, all", {{kInputs}}, nothing, Range(4, 0, 34)},
      {"inputs in use", {{kInputs}, false, true}, [](IoRig&) { EnableInput(3); EnableInput(200); },
       Repeat(4, {3, 200})},
      {"inputs in alarm", {{kInputs}, true}, [](IoRig&) { EnableInput(7); Input(7)->OnLineCode(2); }, Repeat(4, {7})},
      {"inputs in use and in alarm", {{kInputs}, true, true},
       [](IoRig&) { EnableInput(8); EnableInput(9); Input(7)->OnLineCode(2); Input(9)->OnLineCode(2); },
       Repeat(4, {9})},
      {"door states, all", {{kDoorStates}}, nothing, Range(3, 0, 15, 4)},  // 15 doors of 16 bytes fit
      // The bench's doors 0 to 3 are in use.
      {"door states in use", {{kDoorStates}, false, true},
       [](IoRig& rig) { rig.SetDoorBytes(5, 0, {1}); rig.SetDoorBytes(9, 0, {1}); }, Repeat(3, {0, 1, 2, 3, 5, 9}, 4)},
      {"door states in alarm", {{kDoorStates}, true},
       [](IoRig& rig) {
         // Three different conditions on three doors: a forced door, an armed one and a failed
         // lock device. One of them is enough to put a door among those in alarm.
         rig.DoorAt(4).SetDoorAlarmState(kDoorForcedOpen);
         rig.DoorAt(6).SetArmed(true);
         rig.DoorAt(9).SetLockDeviceFailure(true);
       },
       Repeat(3, {4, 6, 9}, 4)},
      {"door locks, all", {{kDoorLocks}}, nothing, Range(15, 0, 16)},
      {"door locks unlocked", {{kDoorLocks}, true}, [](IoRig& rig) { rig.DoorAt(6).OperatorUnlock(20, 1, 257, 1); },
       Repeat(15, {6})},
      {"door readers, all", {{kDoorReaders}}, nothing, Range(16, 0, 16)},
      {"door readers locked", {{kDoorReaders}, true}, [](IoRig& rig) { rig.DoorAt(11).SetReaderLockIndication(1); },
       Repeat(16, {11})},
      {"relays, all", {{kRelays}}, nothing, Range(17, 0, 40)},
      {"relays in use", {{kRelays}, false, true}, [](IoRig&) { EnableRelay(3); EnableRelay(130); },
       Repeat(17, {3, 130})},
      {"relays on", {{kRelays}, true},
       [](IoRig&) { EnableRelay(3); EnableRelay(4); Relay(4)->SetState(1, 257); }, Repeat(17, {4})},
      {"areas", {{kAreas}, true, true}, nothing, Range(19, 0, 9)},
      {"controller status", {{kStatus}}, nothing, Repeat(14, {1})},
      {"controller information", {{kInformation}}, nothing, Repeat(12, {0})},
      // A category with nothing to report hands the poll to the next one.
      {"inputs in use, none, then the status", {{kInputs, kStatus}, false, true}, nothing, Repeat(14, {1})},
      // One category per poll.
      {"status, then information later", {{kStatus, kInformation}}, nothing, Repeat(14, {1})},
      {"door locks, then door readers later", {{kDoorLocks, kDoorReaders}}, nothing, Range(15, 0, 16)},
  };
  for (const FilterCase& c : cases) {
    // A new bench for each row, so that inputs, doors or relays changed by one row cannot appear
    // in the next.
    HostBench bench;
    {
      CController::WorkLockGuard work(bench.Controller());
      c.setup(bench.Rig());
      SetRequest(bench.Controller(), c.request);
    }
    const Snapshot snapshot = TakeSnapshot(bench);
    ASSERT_TRUE(snapshot.added) << c.name;
    // Byte 2 of messages 14 and 12 holds content of their own, not an item number. It is
    // overwritten with the fixed value the rows use, 1 for code 14 and 0 for code 12, before the
    // whole list is compared.
    auto items = Items(snapshot);
    // Messages 14 and 12 carry no item: compare their code only.
    for (auto& item : items)
      if (item.first == 14 || item.first == 12) item.second = item.first == 14;
    EXPECT_EQ(items, c.items) << c.name;
  }
}

TEST(HostAnswersStatus, EachCategoryEndsItsFlagAndTheLastOneSetsDone) {
  HostBench bench;
  {
    CController::WorkLockGuard work(bench.Controller());
    SetRequest(bench.Controller(), {{kStatus, kNoMessage, kAreas, kInformation}});
  }
  // The status is a single message, so its flag clears in the poll that sends it. Done stays 0
  // because other categories are still waiting.
  const Snapshot status = TakeSnapshot(bench);
  EXPECT_EQ(Items(status).front().first, 14);
  EXPECT_EQ(status.after.categories[kStatus], 0);
  EXPECT_EQ(status.after.done, 0);
  // Category 6 only clears its flag; the areas come in the same poll.
  const Snapshot areas = TakeSnapshot(bench);
  EXPECT_EQ(Items(areas), Range(19, 0, 9));
  EXPECT_EQ(areas.after.categories[kNoMessage], 0);
  const Snapshot information = TakeSnapshot(bench);
  // An ASSERT, since the next lines index messages[0].
  ASSERT_EQ(information.messages.size(), 1u);
  EXPECT_EQ(information.messages[0][0], 12);
  EXPECT_EQ(information.messages[0].size(), 196u);
  EXPECT_FALSE(AnyCategory(information.after));
  // Done is set together with the last message, so the host needs no extra empty poll to finish
  // the request.
  EXPECT_EQ(information.after.done, 1);
  EXPECT_EQ(information.after.sent, 1);
  // Category 6 alone adds nothing: done, and no frame.
  {
    CController::WorkLockGuard work(bench.Controller());
    SetRequest(bench.Controller(), {{kNoMessage}});
  }
  const Snapshot none = TakeSnapshot(bench);
  EXPECT_FALSE(none.added);
  EXPECT_EQ(none.after.done, 1);
  EXPECT_FALSE(AnyCategory(none.after));
}

// Puts known states on a few objects, asks for five categories at once and compares the messages
// byte by byte. Input 5 and input 6 get different states, so their flag bytes 0x61 and 0x8E share
// no bit and a swapped flag would show.
TEST(HostAnswersStatus, ItemMessagesCarryTheObjectsStates) {
  HostBench bench;
  {
    CController::WorkLockGuard work(bench.Controller());
    IoRig& rig = bench.Rig();
    EnableInput(5);
    Input(5)->Shunt(true, 30);
    Input(5)->SetSupervised(true);
    EnableInput(6);
    Input(6)->SetTamper(true);
    Input(6)->SetTrouble(true);
    Input(6)->SetFault(true);
    Input(6)->OnLineCode(2);
    rig.SetDoorBytes(1, 0, {1});
    rig.DoorAt(1).SetDoorAlarmState(kDoorOpenTooLong);
    rig.DoorAt(1).SetContactShunt(1);
    rig.DoorAt(1).SetArmed(true);
    rig.DoorAt(1).SetLockDeviceFailure(true);
    rig.DoorAt(1).OperatorUnlock(0, 1, 257, 1);
    rig.DoorAt(1).SetReaderLockIndication(1);
    rig.SetDoorBytes(2, 0, {1});
    rig.DoorAt(2).SetDoorAlarmState(kDoorOpenAfterAccess);
    EnableRelay(7);
    Relay(7)->SetState(1, 257);
    EnableRelay(8);
    // In use only: this keeps inputs other than 5 and 6, and relays other than 7 and 8, out of the
    // answer. Door locks and door readers ignore the filter and come for all 16 doors.
    SetRequest(bench.Controller(), {{kInputs, kDoorStates, kDoorLocks, kDoorReaders, kRelays}, false, true});
  }
  // Each call is one poll and brings the next category, so the calls below must stay in the order
  // of the Category values. An extra call would shift the ones after it.
  auto messages = [&bench] {
    std::vector<std::string> out;
    for (const Bytes& message : TakeSnapshot(bench).messages) out.push_back(Hex(message));
    return out;
  };
  // Shunt timer, supervised, shunted, by command (257); fault, tamper, trouble, line alarm.
  EXPECT_EQ(messages(), (std::vector<std::string>{"04 06 05 00 61 01 01", "04 06 06 00 8E 01 01"}));
  // The bench's doors 0 to 3 are in use. Door 1: open too long (3) with the contact shunted,
  // lock failure (16), armed (22), no keypad (29); door 2: opened (5), lock normal (17),
  // disarmed (23); doors 0 and 3 closed (0).
  EXPECT_EQ(messages(), (std::vector<std::string>{"03 03 00 00", "03 03 00 11", "03 03 00 17", "03 03 00 1D",
                                                  "03 03 41 03", "03 03 01 10", "03 03 01 16", "03 03 01 1D",
                                                  "03 03 02 05", "03 03 02 11", "03 03 02 17", "03 03 02 1D",
                                                  "03 03 03 00", "03 03 03 11", "03 03 03 17", "03 03 03 1D"}));
  u16 unlockTime = 0;
  {
    CController::WorkLockGuard work(bench.Controller());
    // The expected time is read from the door's record instead of being written as a number, so
    // the check holds whatever unlock time the bench's doors have.
    unlockTime = platform::LoadU16(bench.Rig().DoorAt(1).Record() + offsetof(DoorRecord, unlockTime));
  }
  const auto locks = messages();
  ASSERT_EQ(locks.size(), 16u);
  // Door 1 unlocked by the operator (source 0) with its unlock time; the others locked.
  const std::string time = Hex(Bytes{static_cast<u8>(unlockTime), static_cast<u8>(unlockTime >> 8)});
  // Byte 3 is 0x20 for the unlocked door and 0 for a locked one. The time follows in bytes 4 and
  // 5, low byte first, and is 0 for a locked door.
  EXPECT_EQ(locks[1], "0F 05 01 20 " + time);
  EXPECT_EQ(locks[0], "0F 05 00 00 00 00");
  const auto readers = messages();
  ASSERT_EQ(readers.size(), 16u);
  // Byte 3 is 0x40 when the reader is locked and 0 otherwise.
  EXPECT_EQ(readers[1], "10 03 01 40");
  EXPECT_EQ(readers[2], "10 03 02 00");
  // Relay 7 on by the set command (source 0, reason 257); relay 8 off: bits 6-7 = 3.
  EXPECT_EQ(messages(), (std::vector<std::string>{"11 05 07 20 01 01", "11 05 08 C0 00 00"}));
}

// Takes one door through the three keypad codes: 29 without a keypad, 0 with a working one, 28
// when it is locked out.
TEST(HostAnswersStatus, TheFourthDoorStateTellsTheKeypad) {
  HostBench bench;
  // Door 1's state messages, the fourth one's code.
  const auto keypadCode = [&bench](bool alarmOnly) -> int {
    {
      CController::WorkLockGuard work(bench.Controller());
      // A new request for each call, so the poll starts again from door 0 and includes what the
      // test has changed since.
      SetRequest(bench.Controller(), {{kDoorStates}, alarmOnly, true});
    }
    const Snapshot snapshot = TakeSnapshot(bench);
    // Steps over whole doors, four messages at a time, and reads the code of the fourth. Byte 2 of
    // the first is compared whole, which works because door 1's contact is not shunted here; a
    // shunted one would show 0x41.
    for (size_t k = 0; k + 3 < snapshot.messages.size(); k += 4)
      if (snapshot.messages[k][2] == 1) return snapshot.messages[k + 3][3];
    // Door 1 was not reported at all, which is what the alarm filter does to it while nothing is
    // wrong. No real code can be -1.
    return -1;
  };
  EXPECT_EQ(keypadCode(false), 29);  // no keypad at the reader
  EXPECT_EQ(keypadCode(true), -1);   // and nothing in alarm
  {
    CController::WorkLockGuard work(bench.Controller());
    ReaderConfig config{};
    // The present settings are read first, so that only keypadPresent changes when they are
    // written back.
    Reader(1)->GetConfig(&config);
    config.keypadPresent = 1;
    Reader(1)->SetConfig(config, true);
    ControllerRecord record = bench.Controller().GetControllerRecord();
    // With a limit of 1, the single CountWrongPin below is enough to lock the keypad out.
    record.wrongPinLimit = 1;
    bench.Controller().SetControllerRecord(record, false);
  }
  EXPECT_EQ(keypadCode(false), 0);
  {
    CController::WorkLockGuard work(bench.Controller());
    ASSERT_NE(Reader(1)->Keypad(), nullptr);
    Reader(1)->Keypad()->CountWrongPin();
  }
  EXPECT_EQ(keypadCode(false), 28);
  // A locked-out keypad puts its door among those in alarm.
  EXPECT_EQ(keypadCode(true), 28);
}

TEST(HostAnswersStatus, TheStatusMessageHasItsLongFormOnlyWhenExtendedWasAsked) {
  HostBench bench;
  for (bool extended : {false, true}) {
    {
      CController::WorkLockGuard work(bench.Controller());
      SetRequest(bench.Controller(), {{kStatus}, false, false, extended});
    }
    const Snapshot snapshot = TakeSnapshot(bench);
    ASSERT_EQ(snapshot.messages.size(), 1u);
    const Bytes& status = snapshot.messages[0];
    // The long form adds 13 bytes to the 56: one byte with the value 7, four of uptime and eight
    // zeros, 69 in all. L is one less than the size, 68 or 55.
    ASSERT_EQ(status.size(), extended ? 69u : 56u) << extended;
    EXPECT_EQ(status[1], extended ? 68 : 55);
    EXPECT_EQ(static_cast<size_t>(snapshot.frame[0]), 10 + status.size());
    if (!extended) continue;
    EXPECT_EQ(status[56], 7);
    u32 uptime = 0;
    {
      CController::WorkLockGuard work(bench.Controller());
      uptime = bench.Controller().Uptime();
    }
    // The message was built before the uptime was read, so its value can be equal or smaller but
    // not larger.
    EXPECT_LE(platform::LoadU32(&status[57]), uptime);
    EXPECT_EQ(Bytes(status.begin() + 61, status.end()), Bytes(8, 0));
  }
}

TEST(HostAnswersStatus, TheHostGetsTheLongStatusOnlyAfterModeSevenOrEightOrTheExtendedBit) {
  struct Case {
    u8 mode;
    u8 b9;
    const char* status;  // the status message's code and L
  };
  // 0x37 is 55, the L of the short form, and 0x44 is 68, that of the long one. The last row sets
  // all the bits of byte 9 except bit 0 and still expects the short form, so only bit 0 counts.
  const Case cases[] = {{0, 0, "0E 37"}, {1, 0, "0E 37"}, {7, 0, "0E 44"}, {8, 0, "0E 44"}, {0, 1, "0E 44"},
                        {1, 0xFE, "0E 37"}};
  for (const Case& c : cases) {
    HostBench bench;
    EXPECT_EQ(bench.Send({62, 28}), "06");
    // L is 9, so the command is 10 bytes long, with the mode in byte 3 and c.b9 in byte 9.
    EXPECT_EQ(bench.Send({30, 9, 0x02, c.mode, 0, 0, 0, 0, 0, c.b9}), "06");
    // The link status comes first; then the time message and the status.
    const std::string messages = HostBench::Messages(bench.TakeFirstReport());
    ASSERT_GE(messages.size(), 9u * 3 + 5) << messages;
    EXPECT_EQ(messages.substr(0, 5), "0D 08");
    // The text has three characters per byte, two digits and a space, so the message after the
    // 9-byte time message starts at character 27.
    EXPECT_EQ(messages.substr(9 * 3, 5), c.status) << "mode " << int(c.mode) << " byte 9 " << int(c.b9);
    // The last byte has no space after it: n bytes make 3n - 1 characters. The sum below therefore
    // also proves that nothing follows the status message.
    const size_t bytes = (messages.size() + 1) / 3;
    EXPECT_EQ(bytes, 9u + (std::string(c.status) == "0E 44" ? 69u : 56u));
  }
}

// The controller status message as built now (work lock taken).
Bytes Status(HostBench& bench) {
  CController::WorkLockGuard work(bench.Controller());
  // Sized for the long form, so either form fits, and filled with 0xEE so that a byte the builder
  // leaves unwritten does not pass for a zero.
  Bytes out(69, 0xEE);
  const u32 length = bench.Protocol().SendControllerStatus(out.data());
  out.resize(length);
  return out;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HostAnswersStatus, StatusBitsLandInTheirBytes) {
  struct Case {
    u32 low;
    u32 index;
    u8 mask;
  };
  const Case cases[] = {
      {kStatusTamper, 7, 0x01},           {kStatusBorelaLink, 7, 0x02},       {kStatusClockChip, 7, 0x04},
      {kStatusMcuLink, 7, 0x08},          {kStatusMcuInBootLoader, 7, 0x10},  {kStatusModuleFailure, 7, 0x20},
      {kStatusDcPower, 8, 0x01},          {kStatusPowerSupplyTrouble, 8, 0x02}, {kStatusAuxPower, 8, 0x04},
      {kStatusReaderPower, 8, 0x08},      {kStatusReaderPowerControl, 8, 0x10}, {kStatusModulePower, 8, 0x20},
      {kStatusLockPower, 8, 0x40},        {kStatusHostOffline, 9, 0x01},      {kStatusSlaveLink, 9, 0x02},
      {kStatusModuleLink, 9, 0x04},       {kStatusUnused19, 9, 0x08},         {kStatusAcPower, 6, 0x02},
  };
  HostBench bench;
  // What one bit changes of bytes 6 to 9, and the code byte.
  const auto changes = [&bench](u32 low) {
    // Cleared first, as the bench may start with the bit set and the comparison needs a true off
    // state. The clear at the end gives the next case the same starting point.
    bench.Controller().ClearStatusBits(low);
    const Bytes off = Status(bench);
    bench.Controller().SetStatusBits(low);
    const Bytes on = Status(bench);
    bench.Controller().ClearStatusBits(low);
    std::vector<std::pair<u32, u8>> changed;
    // Compared by XOR, so bits that other conditions hold in these bytes cancel out. The indexes
    // rise, which is why the expected change of byte 0 is inserted at the front.
    for (u32 i : {0u, 6u, 7u, 8u, 9u})
      if (on[i] != off[i]) changed.emplace_back(i, static_cast<u8>(on[i] ^ off[i]));
    return changed;
  };
  for (const Case& c : cases) {
    std::vector<std::pair<u32, u8>> expected{{c.index, c.mask}};
    // The host-lost bit also marks the code: 0x8E.
    if (c.low == kStatusHostOffline) expected.insert(expected.begin(), {0u, u8{0x80}});
    EXPECT_EQ(changes(c.low), expected) << "bit " << std::hex << c.low;
  }
  // The battery level is a field of several bits, not a flag: 5 placed at its shift must come out
  // in byte 5 as plain 5.
  bench.Controller().SetStatusField(kStatusBatteryMask, 5u << kStatusBatteryShift);
  EXPECT_EQ(Status(bench)[5], 5);
  bench.Controller().SetStatusField(kStatusBatteryMask, 0);
  EXPECT_EQ(Status(bench)[5], 0);
}

TEST(HostAnswersStatus, TheStatusMessageReportsTheControllerAndTheBoard) {
  HostBench bench;
  TestBoard& board = bench.Rig().Board();
  Bytes status = Status(bench);
  {
    CController::WorkLockGuard work(bench.Controller());
    EXPECT_EQ(status[2], g_ApplicationInfo.blockState);
    EXPECT_EQ(status[3], bench.Controller().GetOperatingState() & 0x7F);
    EXPECT_EQ(status[4], bench.Controller().GetEventBufferLevel());
    ASSERT_NE(McuLink(), nullptr);
    EXPECT_EQ(status[15], McuLink()->GetUpdateResult());
  }
  EXPECT_EQ(status[10], 1);  // the bench's communication mode
  EXPECT_EQ(platform::LoadU32(&status[11]), 0u);
  // Bit 4 of byte 9 is set when there is no signature block. The expectation follows the global,
  // so the check holds on a bench with or without one.
  EXPECT_EQ(status[9] & 0x10, g_Signature ? 0 : 0x10);
  // No NAND mirror in the bench: bit 6 of byte 7.
  EXPECT_EQ(status[7] & 0x40, bench.Controller().NandMirror() ? 0 : 0x40);
  // Adapter 1 the board's own address, adapter 2 absent.
  EXPECT_EQ(Hex(Bytes(status.begin() + 16, status.begin() + 32)),
            "7F 00 00 01 FF 00 00 00 00 00 00 00 00 00 00 00");
  // The RAM disk's size is the board's.
  EXPECT_EQ(platform::LoadU32(&status[47]), 33554432u);
  EXPECT_LE(platform::LoadU32(&status[51]), 33554432u);
  EXPECT_EQ(platform::LoadU32(&status[39]), 134217728u);
  EXPECT_LT(platform::LoadU32(&status[43]), 134217728u);
  // Both jumpers open, no pending image: bits 0, 1, 4 and 7.
  EXPECT_EQ(status[55], 0x93);
  EXPECT_TRUE(board.HasDebugLine("CCorvantisProtocol::SendControllerStatus  App, OS 0, 0"));

  // The whole text is kept, so that lines can be added for the second half and the file put back
  // at the end.
  const std::string conf = ReadText(board.Host("board.conf"));
  board.WriteHostFile("board.conf", conf + "adapter1 = 10.0.3.4/255.255.0.0\nadapter2 = 192.168.1.20/255.255.255.0\n"
                                           "memory_total = 67108864\n");
  bench.Rig().Sim().Icm().SetJumper(board::SimIcm::kJumperJp2, true);
  {
    CController::WorkLockGuard work(bench.Controller());
    for (u64 n = 1; n <= 3; ++n) Cards()->Store(AccessRig::Card(1000 + n), 1, false, false);
    ControllerRecord record = bench.Controller().GetControllerRecord();
    // 0x06 has a bit outside the two that are reported: 6 & 3 = 2, and 2 shifted by 5 is 0x40. A
    // builder that did not mask would also disturb bit 7 of byte 9.
    reinterpret_cast<u8*>(&record)[233] = 0x06;
    bench.Controller().SetControllerRecord(record, false);
    platform::SetLocalTime(platform::SystemTime{2031, 5, 0, 17, 10, 20, 30, 0});
  }
  const ApplicationInfo saved = g_ApplicationInfo;
  // The application's block is a global shared with the other tests, so it is changed only for
  // this one build and restored before the checks.
  g_ApplicationInfo.blockState = 0x5A;
  status = Status(bench);
  g_ApplicationInfo = saved;
  EXPECT_EQ(status[2], 0x5A);
  // Two adapters of eight bytes, the address and then the mask, both with the first octet first.
  EXPECT_EQ(Hex(Bytes(status.begin() + 16, status.begin() + 32)),
            "0A 00 03 04 FF FF 00 00 C0 A8 01 14 FF FF FF 00");
  EXPECT_EQ(platform::LoadU32(&status[11]), 3u);
  EXPECT_EQ(status[9] & 0x60, 0x40);  // byte 233 & 3 in bits 5-6
  EXPECT_EQ(platform::LoadU32(&status[39]), 67108864u);
  // JP2 fitted: only JP3's bit 1 of the two.
  EXPECT_EQ(status[55], 0x92);
  // Century, year, month, day, hour and minute, a byte each in binary: 0x14 0x1F is 20 and 31 for
  // 2031, then 5, 17, 10 and 20.
  EXPECT_EQ(Hex(Bytes(status.begin() + 32, status.begin() + 38)), "14 1F 05 11 0A 14");
  // The clock was set to second 30 and runs on while the message is built, so a small range is
  // accepted.
  EXPECT_GE(status[38], 30);
  EXPECT_LE(status[38], 32);
  board.WriteHostFile("board.conf", conf);
}

// The signature block of a board, a pattern of its own.
struct SignatureSwap {
  // Points g_Signature at this object's own block, or at nothing, until the destructor puts the
  // earlier pointer back. The object must stay in place meanwhile, since the global points into
  // it.
  explicit SignatureSwap(bool present) : saved(g_Signature) {
    if (present) {
      // Neighbouring bytes differ, so a field copied from the wrong offset shows. The values wrap
      // at 256: byte 36 is 255 and byte 37 is 6.
      for (u32 i = 0; i < kSignatureSize; ++i) block[i] = static_cast<u8>(i * 7 + 3);
      const u8 mac1[] = {0x02, 0x00, 0xAB, 0x01, 0x86, 0xA1};
      const u8 mac2[] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
      std::memcpy(block + 100, mac1, 6);
      std::memcpy(block + 108, mac2, 6);
    }
    g_Signature = present ? block : nullptr;
  }
  ~SignatureSwap() { g_Signature = saved; }
  u8* saved;
  u8 block[kSignatureSize]{};
};

struct ApplicationSwap {
  // Fixes the build identity for the life of the object, with the fields not named here zero, so
  // that the expected text of date and time can be written out. The destructor restores the real
  // one.
  ApplicationSwap() : saved(g_ApplicationInfo) {
    g_ApplicationInfo = ApplicationInfo{};
    g_ApplicationInfo.checksum = 0x11223344;
    g_ApplicationInfo.year = 2026;
    g_ApplicationInfo.month = 12;
    g_ApplicationInfo.day = 27;
    g_ApplicationInfo.hour = 9;
    g_ApplicationInfo.minute = 5;
    g_ApplicationInfo.second = 7;
  }
  ~ApplicationSwap() { g_ApplicationInfo = saved; }
  ApplicationInfo saved;
};

void SetImageVersion(const std::u16string& version) {
  platform::RegistryKey key;
  // An ASSERT in a helper ends only the helper; the test goes on and its message comparison fails
  // as well. The tests call this after their board exists and before the message is built.
  ASSERT_EQ(platform::RegistryCreateKey(u"\\SOFTWARE\\Halvion\\RZ500", &key), 0u);
  ASSERT_EQ(key.SetString(u"ImageVersion", version), 0u);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The information message from the fields' own values, as the host reads them.
Bytes ExpectedInformation(const u8* signature) {
  Bytes expected(196, 0);
  expected[0] = 12;
  expected[1] = 195;
  // Copies without a bounds check, so at plus the size must stay within the 196 bytes.
  auto put = [&expected](u32 at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), expected.begin() + at); };
  // Without a signature, bytes 2 to 135 stay zero. With one, its first 96 bytes come first, then
  // the two hardware addresses as text of 17 characters, at 98 and 115 with no terminator between,
  // then its bytes 244 to 247 at 132.
  if (signature) {
    put(2, Bytes(signature, signature + 96));
    put(98, Text("02-00-AB-01-86-A1"));
    put(115, Text("0A-1B-2C-3D-4E-5F"));
    put(132, Bytes(signature + 244, signature + 248));
  }
  // The checksum 0x11223344, low byte first.
  put(136, {0x44, 0x33, 0x22, 0x11});
  // Year in four digits, then month, day, hour, minute and second in two each, then "00": 16
  // characters that end just before the version at 156.
  put(140, Text("2026122709050700"));
  put(156, Text("021001"));  // application 2.10.01
  put(166, Text("051307"));  // base image 5.13.7
  return expected;
}

TEST(HostAnswersStatus, TheInformationMessageWithTheSignatureAndTheMicrocontrollerLink) {
  HostBench bench;
  SetImageVersion(u"5.13.7");
  ApplicationSwap application;
  // Both cases run on the same bench. The swap lives inside the loop, so the first block is gone
  // from the global before the second is set.
  for (bool present : {true, false}) {
    SignatureSwap signature(present);
    // The 0xEE fill makes the builder responsible for the zeros: a gap or an unused field it
    // skipped would fail the comparison.
    Bytes message(196, 0xEE);
    std::string date, time, version;
    u16 checksum = 0;
    u8 high = 0, low = 0;
    {
      CController::WorkLockGuard work(bench.Controller());
      EXPECT_EQ(bench.Protocol().BuildControllerInformation(message.data()), 196u);
      const CMcuLink* mcu = McuLink();
      ASSERT_NE(mcu, nullptr);
      date = mcu->BuildDate();
      time = mcu->BuildTime();
      version = mcu->Version();
      checksum = mcu->ImageChecksum();
      high = mcu->VariantHigh();
      low = mcu->VariantLow();
    }
    Bytes expected = ExpectedInformation(present ? signature.block : nullptr);
    // The microcontroller's identity as its link read it at start, each text cut to its field.
    ASSERT_FALSE(date.empty() || time.empty() || version.empty());
    // Low byte first. The fields then run without gaps to the end: 174 and 182 with 8 bytes, 190
    // with 4, and the variant bytes at 194 and 195. A text shorter than its field leaves zeros
    // behind it, a longer one is cut with no terminator.
    platform::StoreU16(&expected[172], checksum);
    std::copy_n(date.begin(), std::min<size_t>(date.size(), 8), expected.begin() + 174);
    std::copy_n(time.begin(), std::min<size_t>(time.size(), 8), expected.begin() + 182);
    std::copy_n(version.begin(), std::min<size_t>(version.size(), 4), expected.begin() + 190);
    expected[194] = high;
    expected[195] = low;
    EXPECT_EQ(Hex(message), Hex(expected)) << "signature " << present;
  }
}

TEST(HostAnswersStatus, TheInformationMessageWithoutTheMicrocontrollerLinkLeavesItsFieldsZero) {
  // Only a board and a protocol object, no HostBench, so no microcontroller link exists and the
  // builder must cope with McuLink() being null.
  TestBoard board;
  SetImageVersion(u"5.13.7");
  ApplicationSwap application;
  SignatureSwap signature(true);
  CCorvantisProtocol protocol;
  ASSERT_EQ(McuLink(), nullptr);
  Bytes message(196, 0xEE);
  EXPECT_EQ(protocol.BuildControllerInformation(message.data()), 196u);
  // ExpectedInformation leaves bytes 172 to 195 at zero, and the message was filled with 0xEE, so
  // the builder has to clear them itself.
  EXPECT_EQ(Hex(message), Hex(ExpectedInformation(signature.block)));
}

// Here the test sets no request: the one that runs is the program's own from start-up. The test
// polls until the plain answer "06" and records which message codes came in which poll.
TEST(HostAnswersStatus, TheStartUpSelectionReportsEveryCategoryOfTheItemsInUseOverThePolls) {
  HostBench bench;
  // The start-up events are another builder's: dropped, so that the polls bring the snapshot.
  EXPECT_EQ(bench.Send({62, 28}), "06");
  std::vector<std::vector<u8>> codes;
  std::string reply = bench.TakeFirstReport();
  // The limit of 20 ends the loop if the snapshot never finishes; the check of the reply after the
  // loop then fails.
  for (int poll = 0; poll < 20 && reply != "06"; ++poll) {
    const std::string messages = HostBench::Messages(reply);
    ASSERT_FALSE(messages.empty()) << reply;
    Bytes bytes;
    for (size_t i = 0; i + 1 < messages.size(); i += 3) bytes.push_back(static_cast<u8>(std::stoi(messages.substr(i, 2), nullptr, 16)));
    // Runs of the same code are reduced to one entry, so a poll with the time message and sixteen
    // door states is recorded as {13, 3}.
    std::vector<u8> poll_codes;
    for (const Bytes& message : SplitMessages(bytes.data(), static_cast<u32>(bytes.size())))
      if (poll_codes.empty() || poll_codes.back() != message[0]) poll_codes.push_back(message[0]);
    codes.push_back(poll_codes);
    reply = bench.Poll();
  }
  EXPECT_EQ(reply, "06");
  // No input or relay is in use on the bench, doors 0 to 3 are: the status, their door
  // states, the door locks and readers (reported whatever their use), the area counts, the
  // information.
  EXPECT_EQ(codes, (std::vector<std::vector<u8>>{{13, 14}, {13, 3}, {13, 15}, {13, 16}, {13, 19}, {13, 12}}));
  CController::WorkLockGuard work(bench.Controller());
  // Once everything has been sent, the request is no longer active, so later polls do not start
  // the snapshot again.
  EXPECT_EQ(bench.Controller().HostStatusRequest().active, 0);
}

}  // namespace
