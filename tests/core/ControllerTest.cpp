/*
 * Checks how CController queues messages and timer expiries, hands them to the objects they are
 * meant for, and starts, switches links, resets and is torn down. A ControllerHarness supplies the
 * controller with a fake board and fake objects, whose calls are recorded as text for comparison
 * with the expected strings. Tests that post, take or dispatch messages themselves first take the
 * work lock and then act in place of the controller thread. Tests about the running loop leave the
 * lock free and wait for the thread. Records pile up during a harness's life, so tests that reuse
 * one clear the recorder or the board between steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/ControllerFacts.h"
#include "core/ObjectHandle.h"
#include "platform/Board.h"
#include "platform/Time.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/McuLinkStub.h"

namespace {

using Calls = std::vector<std::string>;

// Both numbers are expected in decimal, so a message with index 0xFFFF must be reported as index
// 65535.
std::string OutOfRangeLine(u16 code, u16 index) {
  return "CController::DispatchMessage code " + std::to_string(code) + " index " + std::to_string(index) +
         " out of range";
}

// Every message taken from the rings, in order, with the work lock held so that the
// controller thread cannot take any.
std::vector<ControllerMessage> TakeAll(CController& controller) {
  // The loop ends on the first take that returns false, which happens once both rings are empty,
  // so the rings are left empty for whatever the caller does next.
  std::vector<ControllerMessage> taken;
  ControllerMessage message;
  while (controller.GetControllerMessage(&message)) taken.push_back(message);
  return taken;
}

// ---------------------------------------------------------------------------------------
// Rings

struct RingCase {
  const char* name;
  std::vector<std::pair<u16, u32>> posts;  // code, a (expanded by the row's count)
  u32 repeat;                              // the posts are repeated, a counting from 1
  // Compared with the number of messages taken from both rings together, so it is the posts minus
  // the drops.
  u32 expectedCount;
  // Only the front of the taken list is compared. It may be shorter than expectedCount but not
  // longer, because the test indexes the taken messages by it.
  std::vector<std::pair<u16, u32>> expectedFirst;
  const char* dropLine;  // null: no drop line
};

// Counts a upwards from 1, so the first a that survives shows how many messages were lost before
// it: if the first one taken has a equal to 502, messages 1 to 501 are gone.
std::vector<std::pair<u16, u32>> Repeat(u16 code, u32 count) {
  std::vector<std::pair<u16, u32>> posts;
  for (u32 i = 1; i <= count; ++i) posts.emplace_back(code, i);
  return posts;
}

// An overfull ring gives up its oldest message and keeps the new one. Ring A holds 499, so 1000
// posts lose 501 and the first message left has a equal to 502; ring B holds 511, so 512 posts
// lose one. Ring A is emptied before ring B is looked at, which is why code 29 comes out last even
// when it was posted first.
TEST(ControllerRings, TableOfEdgeCases) {
  const RingCase cases[] = {
      {"500 posts keep 499, the oldest dropped",
       Repeat(kMsgInputLine, 500),
       1,
       499,
       {{2, 2}, {2, 3}},
       "CController::GetControllerMessage ring A dropped 1"},
      {"1000 posts report every drop",
       Repeat(kMsgInputLine, 1000),
       1,
       499,
       {{2, 502}},
       "CController::GetControllerMessage ring A dropped 501"},
      {"ring B keeps 511",
       Repeat(kMsgRelayDrive, 512),
       1,
       511,
       {{29, 2}},
       "CController::GetControllerMessage ring B dropped 1"},
      {"code 29 waits until ring A is empty", {{29, 1}, {2, 2}, {5, 3}}, 1, 3, {{2, 2}, {5, 3}, {29, 1}}, nullptr},
      {"each ring keeps its order",
       {{29, 1}, {2, 2}, {29, 3}, {2, 4}},
       1,
       4,
       {{2, 2}, {2, 4}, {29, 1}, {29, 3}},
       nullptr},
      {"two empty rings", {}, 1, 0, {}, nullptr},
  };
  // One controller serves all rows, so each row relies on the one before it having emptied both
  // rings.
  ControllerHarness harness;
  CController& controller = harness.Controller();
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    harness.Board().ClearRecords();
    // The guard lives for one row only. It must cover both the posting and the taking, or the
    // controller thread could take some of the messages and the counts would be wrong.
    CController::WorkLockGuard work(controller);
    // Posting reports success even when the ring is full, because it is the oldest message that is
    // lost and not the new one.
    for (const auto& [code, a] : c.posts) EXPECT_TRUE(controller.PostControllerMessage(code, 0, a, 0));
    const auto taken = TakeAll(controller);
    // Has to stop the test on a mismatch, since the loop below reads taken by index and would run
    // past the end of a shorter list.
    ASSERT_EQ(taken.size(), c.expectedCount);
    for (size_t i = 0; i < c.expectedFirst.size(); ++i) {
      EXPECT_EQ(taken[i].code, c.expectedFirst[i].first) << i;
      EXPECT_EQ(taken[i].a, c.expectedFirst[i].second) << i;
    }
    // The drops are reported as one total, so the row with 1000 posts expects a single line with
    // 501. Rows that never fill a ring must print nothing about drops.
    if (c.dropLine) {
      EXPECT_TRUE(harness.Board().HasDebugLine(c.dropLine));
    } else {
      EXPECT_FALSE(harness.Board().HasDebugLine("dropped"));
    }
  }
}

// Taking a message copies it out and wipes its slot. A take from empty rings returns false and
// still writes the caller's message, setting its code to kMsgNone.
TEST(ControllerRings, TakenSlotIsZeroAndEmptyTakeGivesCodeZero) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  // Declared after the harness, so it is destroyed first and the lock is free again before the
  // harness takes the controller down. Keep this order in new tests.
  CController::WorkLockGuard work(controller);
  const u8 data[3] = {7, 8, 9};
  controller.PostControllerMessage(kMsgCardDecoded, 2, 3, 4, data);
  // Goes to ring B, so it is still waiting after ring A's message has been taken and has to come
  // out second.
  controller.PostControllerMessage(kMsgRelayDrive, 1, 1, 0, data);
  // Find where ring A's message went: the slot holding it must be cleared once taken.
  u32 slotA = 0;
  while (slotA < CController::kRingASlots && controller.RingSlot(false, slotA).code != kMsgCardDecoded) ++slotA;
  // The search stops at kRingASlots when no slot holds the code, and that value must not be used
  // as a slot number further down.
  ASSERT_LT(slotA, CController::kRingASlots);

  ControllerMessage message;
  ASSERT_TRUE(controller.GetControllerMessage(&message));
  EXPECT_EQ(message.code, kMsgCardDecoded);
  EXPECT_EQ(message.index, 2);
  EXPECT_EQ(message.b, 4u);
  EXPECT_EQ(message.data[0], 7);
  EXPECT_EQ(message.data[2], 9);
  // Only three bytes were posted, so the fourth must read as zero and not as something left over
  // from an earlier message.
  EXPECT_EQ(message.data[3], 0);
  const ControllerMessage left = controller.RingSlot(false, slotA);
  const ControllerMessage zero{};
  // Compares the whole struct, so a slot where only the code was reset would fail here.
  EXPECT_EQ(std::memcmp(&left, &zero, sizeof zero), 0);

  ASSERT_TRUE(controller.GetControllerMessage(&message));
  EXPECT_EQ(message.code, kMsgRelayDrive);
  // Puts in a value that no take would leave, so the check below proves that the failed take wrote
  // the code itself.
  message.code = 99;
  EXPECT_FALSE(controller.GetControllerMessage(&message));
  EXPECT_EQ(message.code, kMsgNone);
}

// The message trace prints PIN digits nowhere: keys, PIN entries, decisions and keypad
// reader frames are named without their fields; every other message is printed whole.
TEST(ControllerRings, TraceMasksMessagesThatCarryPinDigits) {
  struct TraceCase {
    u16 code;
    // Becomes the first data byte. It decides the masking for kMsgReaderData only: 4 and 5 are
    // masked and 1 is printed, while kMsgCardDecoded with the same 4 is printed whole.
    u8 byte0;
    const char* line;
  };
  const TraceCase cases[] = {
      {kMsgKeypadKey, 0, "CController::GetControllerMessage code 10 index 2 masked"},
      {kMsgKeypadEntry, 0, "CController::GetControllerMessage code 11 index 2 masked"},
      {kMsgAccessDecision, 0, "CController::GetControllerMessage code 12 index 2 masked"},
      {kMsgReaderData, 4, "CController::GetControllerMessage code 4 index 2 masked"},
      {kMsgReaderData, 5, "CController::GetControllerMessage code 4 index 2 masked"},
      {kMsgReaderData, 1, "CController::GetControllerMessage code 4 index 2 a 0x1234 b 0x5678 data 01"},
      {kMsgCardDecoded, 4, "CController::GetControllerMessage code 5 index 2 a 0x1234 b 0x5678 data 04"},
  };
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  // The switch is static and so shared by every controller in the process. It is turned off again
  // at the end of the test, or later tests would print trace lines too.
  CController::SetTraceMessages(true);
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.line);
    harness.Board().ClearRecords();
    const u8 data[2] = {c.byte0, 0x37};
    ASSERT_TRUE(controller.PostControllerMessage(c.code, 2, 0x1234, 0x5678, data));
    // The trace line is written when a message is taken, so the message has to be drained before
    // the debug lines are searched.
    TakeAll(controller);
    bool found = false;
    for (const std::string& line : harness.Board().DebugLines()) {
      // Other debug lines may be present and are skipped, so the checks for hidden values apply to
      // trace lines alone.
      if (line.find("GetControllerMessage code") == std::string::npos) continue;
      // Matches the start of the line only, because a printed message can go on with further data
      // bytes after the ones listed in the row.
      found = found || line.rfind(c.line, 0) == 0;
      // The second data byte stands for a digit: a masked line never shows it, nor a or b.
      if (std::string(c.line).ends_with("masked")) {
        EXPECT_EQ(line.find("37"), std::string::npos) << line;
        EXPECT_EQ(line.find("0x1234"), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(found);
  }
  CController::SetTraceMessages(false);
}

// Posts 40 bytes where 32 fit. The first 32 must arrive, and the other 8 must be cut off without
// spilling into the reserved bytes.
TEST(ControllerRings, DataBeyondThirtyTwoBytesIsNotKept) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  std::vector<u8> data(40, 0x5A);
  controller.PostControllerMessage(kMsgForwardStatus, 0, 0, 0, data);
  ControllerMessage message;
  ASSERT_TRUE(controller.GetControllerMessage(&message));
  for (u8 byte : message.data) EXPECT_EQ(byte, 0x5A);
  for (u8 byte : message.reserved) EXPECT_EQ(byte, 0);
}

// ---------------------------------------------------------------------------------------
// Dispatch

struct DispatchCase {
  ControllerMessage message;
  // The complete list in order, so an extra call fails the row as well. An empty list means that
  // the message must reach no fake at all.
  Calls calls;
  std::string line;  // a debug line the dispatch must print, empty for none
};

// The format must contain exactly one %d, which takes the values 0 to 15 in rising order. Text
// beyond 63 characters would be cut off by snprintf.
Calls Each16(const char* format) {
  Calls calls;
  char text[64];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(text, sizeof text, format, i);
    calls.emplace_back(text);
  }
  return calls;
}

// Covers the routing of each kind of message, including messages that must do nothing: unused
// codes, 0, 48 and 0xFFFF, and valid indexes whose object does not exist. Doing nothing here also
// means staying silent, in contrast to an index that is out of range.
TEST(ControllerDispatch, MessageReachesItsObject) {
  // Several rows set bits above the low byte of a to show that only that byte is used: 0x1207
  // arrives as line code 7, 0x135 as key 53 (0x35) and 0x109 as value 9. For kMsgActionDefs the
  // index is split into its two bytes, so 0x0203 arrives as 2 and 3. For kMsgIpLinkSupervision
  // with index 0, a nonzero a or b is enough to report the link as lost, and only two zeros report
  // it as back.
  const DispatchCase cases[] = {
      {MakeMessage(kMsgInputLine, 3, 0x1207), {"input 3 OnLineCode 7"}, ""},
      {MakeMessage(kMsgInputWord, 5), {}, ""},  // no microcontroller link
      {MakeMessage(kMsgReaderData, 2, 9), {"reader 2 OnReaderData 9"}, ""},
      {MakeMessage(kMsgReaderData, 9, 9), {}, ""},  // reader 9 is not defined
      {MakeMessage(kMsgCardDecoded, 1, 3), {"access OnMessage 5 1 3"}, ""},
      {MakeMessage(kMsgAccessDecision, 15, 4), {"access OnMessage 12 15 4"}, ""},
      {MakeMessage(kMsgKeypadLockReleased, 0, 1), {"access OnMessage 15 0 1"}, ""},
      {MakeMessage(kMsgCardExpired, 2, 11, 22),
       {"access LogAccessEvent 2 11 22 9472 1", "access EndDeniedAccess 2 5 0"},
       ""},
      {MakeMessage(kMsgKeypadKey, 1, 0x135), {"keypad 1 OnKey 53"}, ""},
      {MakeMessage(kMsgKeypadKey, 9, 5), {}, ""},
      {MakeMessage(kMsgKeypadDoorEvent, 4), {"door 4 ReportEvent 46 1 0", "door 4 TriggerAction 6 1 0 0"}, ""},
      {MakeMessage(kMsgReaderStatusFirst, 2, 0x105), {"door 2 OnReaderStatus 19 5"}, ""},
      {MakeMessage(kMsgReaderStatusLast, 15, 1), {"door 15 OnReaderStatus 24 1"}, ""},
      {MakeMessage(kMsgLockDeviceInput, 3), {"door 3 OnLockDeviceInput 0"}, ""},
      {MakeMessage(kMsgLockDeviceInput, 4, 0x101), {"door 4 OnLockDeviceInput 1"}, ""},
      {MakeMessage(kMsgRelayDrive, 2, 0x101),
       {"DriveOnboardRelay 2 1", "expansion BuildOutputBytes", "modules SetOutputPoint 2 {1 1 0 0 0 0 0 0}"},
       ""},
      {MakeMessage(kMsgRelayDrive, 255, 3),
       {"DriveOnboardRelay 255 3", "expansion BuildOutputBytes", "modules SetOutputPoint 255 {1 3 0 0 0 0 0 0}"},
       ""},
      {MakeMessage(kMsgStatusChanged, 0, 0x20, 0x8), {"status OnStatusChanged 20 8"}, ""},
      {MakeMessage(kMsgCardsRemoved), {"cards FreeRemoved"}, ""},
      {MakeMessage(kMsgDoorPointsChanged, 5), {"expansion Refresh", "modules SyncDoorPoints 5"}, ""},
      {MakeMessage(kMsgFloorInput, 1, 0x203), {"floors 1 RefreshFloorRelay 3"}, ""},
      {MakeMessage(kMsgOutputPoint, 7, 0x109), {"modules SetOutputPoint 7 {4 9 0 0 0 0 0 0}"}, ""},
      {MakeMessage(kMsgActionDefs, 0x0203, 4, 5), {"actions Process 2 3 4 5"}, ""},
      {MakeMessage(kMsgFloorSchedules), Each16("door %d UpdateScheduleUnlock 0 0"), ""},
      {MakeMessage(kMsgInvertedCard, 2, 8), {"access OnMessage 45 6 8"}, ""},
      {MakeMessage(kMsgInvertedCard, 4, 8), {}, ""},
      {MakeMessage(kMsgFirmwareEnd, 25), {"protocol DecompressFirmwareReceiveBuffer", "protocol FlashApplication"}, ""},
      {MakeMessage(kMsgFirmwareEnd, 30), {"protocol DecompressFirmwareReceiveBuffer", "protocol FlashOsImage"}, ""},
      {MakeMessage(kMsgFirmwareEnd, 27), {"protocol DecompressFirmwareReceiveBuffer"}, ""},
      {MakeMessage(kMsgIpLinkSupervision, 0, 1), {}, "CController::SetHostLinkLost 1"},
      {MakeMessage(kMsgIpLinkSupervision, 0, 0, 2), {}, "CController::SetHostLinkLost 1"},
      {MakeMessage(kMsgIpLinkSupervision, 0, 0, 0), {}, "CController::SetHostLinkLost 0"},
      {MakeMessage(kMsgIpLinkSupervision, 1), {}, "CController::ResetIpLinkSupervision 0"},
      {MakeMessage(kMsgIntegrationCommand, 3, 4, 5), {}, "CController::OnIntegrationCommand 3 4 5"},
      {MakeMessage(kMsgTableChanged, kTableSaveNow), {"mirror MarkTableDirty 0 0"}, ""},
      {MakeMessage(kMsgUnused16), {}, ""},
      {MakeMessage(kMsgUnused17), {}, ""},
      {MakeMessage(kMsgUnused33), {}, ""},
      {MakeMessage(kMsgUnused41), {}, ""},
      {MakeMessage(0), {}, ""},
      {MakeMessage(48), {}, ""},
      {MakeMessage(0xFFFF, 0xFFFF), {}, ""},
  };
  // With 8 readers defined, index 9 is within the allowed range but has no reader or keypad behind
  // it. Those rows must be ignored without an out of range line.
  ControllerHarness harness(FakeOptions{.definedReaders = 8});
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.message.code) + " index " + std::to_string(c.message.index));
    harness.Recorder().Clear();
    // Some rows look for the same debug line, such as SetHostLinkLost 1, so lines of earlier rows
    // have to go first.
    harness.Board().ClearRecords();
    controller.DispatchMessage(c.message);
    EXPECT_EQ(harness.Recorder().Calls(), c.calls);
    if (!c.line.empty()) {
      EXPECT_TRUE(harness.Board().HasDebugLine(c.line));
    }
    // Applies to every row, so an ignored message cannot pass by having been refused for its
    // index.
    EXPECT_FALSE(harness.Board().HasDebugLine("out of range"));
    // Every call that reached a fake must have been made with the work lock held.
    EXPECT_EQ(harness.Recorder().CallsWithoutWorkLock(), 0u);
  }
  // None of the rows may post a follow-up message. The lock was held throughout, so anything
  // posted would still be in the rings.
  EXPECT_TRUE(TakeAll(controller).empty());
}

// Rows mostly use the first index past the end, which pins down the limits: 32 input words, 256
// input lines and relays, 35 tables, and 16 for messages about readers, keypads and doors. The
// highest accepted values appear in other rows and tests, such as relay 255 and input word 31.
TEST(ControllerDispatch, IndexOutOfRangeIsRefusedWithALine) {
  const ControllerMessage cases[] = {
      MakeMessage(kMsgInputWord, 32),       MakeMessage(kMsgInputLine, 256),
      MakeMessage(kMsgReaderData, 16),      MakeMessage(kMsgCardDecoded, 16),
      MakeMessage(kMsgCardExpired, 16),     MakeMessage(kMsgDoorArm, 0xFFFF),
      MakeMessage(kMsgKeypadKey, 16),       MakeMessage(kMsgKeypadLockReleased, 16),
      MakeMessage(kMsgKeypadDoorEvent, 16), MakeMessage(21, 16),
      MakeMessage(kMsgLockDeviceInput, 16), MakeMessage(kMsgRelayDrive, 256),
      MakeMessage(kMsgTableChanged, 35),    MakeMessage(kMsgDoorPointsChanged, 16),
      MakeMessage(kMsgFloorInput, 16),
  };
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  for (const ControllerMessage& m : cases) {
    SCOPED_TRACE("code " + std::to_string(m.code));
    harness.Recorder().Clear();
    harness.Board().ClearRecords();
    controller.DispatchMessage(m);
    // The refusal has to come before any object is called, not after part of the work is done.
    EXPECT_EQ(harness.Recorder().Calls(), Calls{});
    EXPECT_TRUE(harness.Board().HasDebugLine(OutOfRangeLine(m.code, m.index)));
  }
}

// The minute message does not run the actions itself but posts a kMsgActionDefs message. That
// message has index 0x0100, which dispatch splits into 1 and 0, and it does not carry on the 7 and
// 8 of the minute message.
TEST(ControllerDispatch, NewMinuteEvaluatesThenPostsOneActionMessage) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  controller.DispatchMessage(MakeMessage(kMsgNewMinute, 0, 7, 8));
  const auto posted = TakeAll(controller);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kMsgActionDefs);
  EXPECT_EQ(posted[0].index, 0x0100);
  EXPECT_EQ(posted[0].a, 0u);
  // The posted message was taken by the test, so the test must dispatch it for the action call to
  // happen.
  controller.DispatchMessage(posted[0]);
  EXPECT_TRUE(harness.Recorder().Has("actions Process 1 0 0 0"));
}

TEST(ControllerDispatch, TableChangesMarkDirtyAndRestartTheSaveCountdown) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  // Removes what the start-up recorded, so that the checks below speak only of the two messages
  // dispatched here.
  harness.Recorder().Clear();
  controller.DispatchMessage(MakeMessage(kMsgTableChanged, 5));
  EXPECT_EQ(controller.TableDirty(5), 1);
  // An ordinary table only gets its dirty flag and a countdown of 10. Nothing is passed to the
  // mirror yet.
  EXPECT_EQ(controller.SaveCountdown(), 10u);
  EXPECT_FALSE(harness.Recorder().Has("mirror MarkTableDirty 0 0"));
  // Table 20 is written at once, and every other dirty table with it.
  controller.DispatchMessage(MakeMessage(kMsgTableChanged, 20, 0x107));
  // A countdown of 0 means that no delayed save is left to run, because the immediate one took
  // table 5 along with table 20.
  EXPECT_EQ(controller.SaveCountdown(), 0u);
  EXPECT_EQ(controller.TableDirty(5), 0);
  EXPECT_EQ(controller.TableDirty(20), 0);
  // The low byte of a is handed on, so 0x107 arrives as 7.
  EXPECT_TRUE(harness.Recorder().Has("mirror MarkTableDirty 20 7"));
  // The same call is expected when a message asks for kTableSaveNow, so table 20 goes through the
  // same save step.
  EXPECT_TRUE(harness.Recorder().Has("mirror MarkTableDirty 0 0"));
}

// Sends the two supervision messages that print a line in the default mode. In web host mode
// neither may have an effect.
TEST(ControllerDispatch, IpLinkSupervisionIsIgnoredInWebMode) {
  ControllerHarness harness(FakeOptions{.commMode = kCommWebHost});
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  controller.DispatchMessage(MakeMessage(kMsgIpLinkSupervision, 0, 1));
  controller.DispatchMessage(MakeMessage(kMsgIpLinkSupervision, 1));
  EXPECT_FALSE(harness.Board().HasDebugLine("SetHostLinkLost"));
  EXPECT_FALSE(harness.Board().HasDebugLine("ResetIpLinkSupervision"));
}

// Runs through every message code with all optional objects left out, to show that each handler
// checks for its object before using it. A missing check would most likely crash the test and not
// just fail it.
TEST(ControllerDispatch, AbsentObjectsMakeEveryMessageANoOp) {
  ControllerHarness harness(FakeOptions{.watchDog = false,
                                        .mirror = false,
                                        .timerManager = false,
                                        .eventBuffer = false,
                                        .networkSettings = false,
                                        .devices = false,
                                        .modules = false,
                                        .links = false,
                                        .services = false});
  CController& controller = harness.Controller();
  EXPECT_TRUE(controller.IsRunning());
  CController::WorkLockGuard work(controller);
  for (u16 code = 1; code <= kMsgLast; ++code) {
    // A reset leaves by throwing BoardHalted, which would end the loop at this code. It has a test
    // of its own.
    if (code == kMsgReset) continue;
    // 0 and 1 are valid for messages about doors and readers, 25 and 29 are past their limit of
    // 16, and 25 also reaches the application branch of kMsgFirmwareEnd.
    for (u16 index : {0, 1, 25, 29}) controller.DispatchMessage(MakeMessage(code, index, 1, 1));
  }
  // find returning 0 means that the call starts with this word. Only such calls may still turn up,
  // since every other owner is absent.
  for (const std::string& call : harness.Recorder().Calls()) EXPECT_EQ(call.find("integration"), 0u) << call;
}

TEST(ControllerDispatch, ResetRequestRestartsOrPowersOff) {
  const std::pair<u16, const char*> cases[] = {{kResetSoftByController, "reboot"}, {kResetPowerOff, "poweroff"}};
  for (const auto& [mode, request] : cases) {
    // Each mode needs a fresh controller, because a reset clears the running flag for good.
    ControllerHarness harness;
    CController& controller = harness.Controller();
    {
      CController::WorkLockGuard work(controller);
      // The reset does not return to dispatch but leaves by an exception. The guard's own block
      // makes sure that the lock is released before the results are read.
      EXPECT_THROW(controller.DispatchMessage(MakeMessage(kMsgReset, mode)), platform::BoardHalted);
    }
    // The flag must already be clear when the exception leaves, since no code after it gets the
    // chance to clear it.
    EXPECT_FALSE(controller.IsRunning());
    EXPECT_TRUE(harness.Board().HasDebugLine("CController::Reset mode " + std::to_string(mode)));
    // Compares the whole list, so exactly one request may reach the board, and it has to be the
    // one that fits the mode.
    EXPECT_EQ(harness.Board().Messages(), std::vector<std::string>{request});
  }
}

// ---------------------------------------------------------------------------------------
// Microcontroller restart

class FakeMcuLink : public McuLinkStub {
 public:
  // ready is the answer WaitReady will give. failsAgain makes the link report a failure even after
  // the controller has cleared it.
  FakeMcuLink(FakeRecorder& recorder, bool ready, bool failsAgain)
      : recorder_(recorder), ready_(ready), failsAgain_(failsAgain) {}
  void DecodeInputWord(const ControllerMessage& m) override { Call("DecodeInputWord " + std::to_string(m.index)); }
  void SetPresent(u8 v) override { Call("SetPresent " + std::to_string(v)); }
  bool WaitReady() override {
    Call("WaitReady");
    return ready_;
  }
  // Keeps the value for HasFailed, so the controller sees the effect of its own call as it would
  // with a real link.
  void SetFailed(u8 v) override {
    Call("SetFailed " + std::to_string(v));
    failed_ = v != 0;
  }
  // failsAgain_ wins over SetFailed(0), which is how a link that breaks again straight after its
  // restart is imitated.
  bool HasFailed() const override { return failed_ || failsAgain_; }
  void SetResetNotified(u8 v) override { Call("SetResetNotified " + std::to_string(v)); }
  bool ResetMcu() override {
    Call("ResetMcu");
    return true;
  }
  bool WriteReaderConfig() override {
    Call("WriteReaderConfig");
    return true;
  }

 private:
  // The prefix lets the test pick the link's calls out of everything else that was recorded.
  void Call(const std::string& what) { recorder_.Record("mcu " + what); }
  // Held by reference, so the recorder must outlive every call made to this link.
  FakeRecorder& recorder_;
  bool ready_;
  bool failsAgain_;
  bool failed_ = false;
};

// Walks through the restart of the microcontroller. If it never becomes ready, the link is marked
// failed and reset, and no device is set up. If it does, the reader configuration is written
// before the failure mark is cleared, and the inputs, outputs and drivers are set up again.
TEST(ControllerDispatch, MicrocontrollerRestartReinitialisesTheDevices) {
  struct Case {
    const char* name;
    bool ready;
    // Sets kStatusMcuLink before the restart. This decides how a good restart is announced: with
    // the bit set a status change is posted, without it event 70 is logged.
    bool linkFailedBit;
    bool failsAgain;
    Calls expectedMcu;
    bool statusPosted;
    bool event70;
  };
  const Calls ready = {"mcu SetPresent 1", "mcu WaitReady", "mcu WriteReaderConfig", "mcu SetResetNotified 0",
                       "mcu SetFailed 0"};
  // The same steps with one more reset at the end, because HasFailed is still true after SetFailed
  // 0.
  Calls readyFailsAgain = ready;
  readyFailsAgain.push_back("mcu ResetMcu");
  const Case cases[] = {
      {"never ready",
       false,
       false,
       false,
       {"mcu SetPresent 1", "mcu WaitReady", "mcu SetFailed 1", "mcu ResetMcu", "mcu SetResetNotified 0"},
       false,
       false},
      {"ready after a link failure", true, true, false, ready, true, false},
      {"ready", true, false, false, ready, false, true},
      {"ready, then failed again", true, false, true, readyFailsAgain, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness harness;
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    // Set only after the harness has been built, so none of the start-up goes through this fake
    // and the restart message is the first to use it.
    g_McuLink = new FakeMcuLink(harness.Recorder(), c.ready, c.failsAgain);
    if (c.linkFailedBit) controller.SetStatusBits(kStatusMcuLink);
    // Must come after the setup above, so that the recorded list starts with the restart message.
    harness.Recorder().Clear();
    controller.DispatchMessage(MakeMessage(kMsgMcuRestarted));
    Calls mcu;
    for (const auto& call : harness.Recorder().Calls())
      if (call.rfind("mcu ", 0) == 0) mcu.push_back(call);
    EXPECT_EQ(mcu, c.expectedMcu);
    // True in all four cases: the bit was either never set or has been cleared by the successful
    // restart.
    EXPECT_EQ(controller.StatusLow() & kStatusMcuLink, 0u);
    const auto posted = TakeAll(controller);
    EXPECT_EQ(posted.size(), c.statusPosted ? 1u : 0u);
    if (c.statusPosted) {
      EXPECT_EQ(posted[0].code, kMsgStatusChanged);
      // The posted message carries in a the status bit that changed.
      EXPECT_EQ(posted[0].a, kStatusMcuLink);
    }
    EXPECT_EQ(harness.Recorder().Has("status LogControllerEvent 70"), c.event70);
    // A successful restart touches 16 inputs, 64 outputs and 4 drivers, one call each. An
    // unsuccessful one must not touch any of them.
    EXPECT_EQ(harness.Recorder().Count("input "), c.ready ? 16u : 0u);
    EXPECT_EQ(harness.Recorder().Count("output "), c.ready ? 64u : 0u);
    EXPECT_EQ(harness.Recorder().Count("drivers "), c.ready ? 4u : 0u);
    // 31 is the highest input word accepted. The word is decoded even in the case that was never
    // ready, so what counts here is that a link exists, not whether it is marked as failed.
    controller.DispatchMessage(MakeMessage(kMsgInputWord, 31));
    EXPECT_TRUE(harness.Recorder().Has("mcu DecodeInputWord 31"));
  }
}

// ---------------------------------------------------------------------------------------
// Timer drain

struct TimerCase {
  const char* name;
  // Names the owner by kind and number in a single value. The kind has to fit the timer type, and
  // the number has to belong to an existing object.
  u32 key;
  u8 type;
  const char* call;  // null: nothing reaches a fake
  // Separates two ways of doing nothing: a type that has no owner is ignored silently, while a key
  // that does not lead to the right object is reported as dropped.
  bool dropLine;
};

// A timer record holds a handle and not a pointer, and the handle is checked when the record is
// drained. A door handle with an input timer type, input 256, door 16 or an arbitrary number must
// therefore end in a debug line and never in a call.
TEST(ControllerTimerDrain, EachTypeReachesItsOwnerByHandle) {
  const TimerCase cases[] = {
      {"IP link", MakeObjectHandle(ObjectKind::kIpLink, 0), kTimerIpLink, "iplink TickCounters", false},
      {"status", MakeObjectHandle(ObjectKind::kControllerStatus, 0), kTimerControllerStatus, "status OnTick 77", false},
      {"input shunt", MakeObjectHandle(ObjectKind::kInput, 200), kTimerInputShunt, "input 200 OnShuntTimer", false},
      {"controller", MakeObjectHandle(ObjectKind::kController, 0), kTimerController, "watchdog ReportAlive 1", false},
      {"card wait", MakeObjectHandle(ObjectKind::kDoor, 3), kTimerDoorCardWait, "door 3 OnCardWaitTimeout", false},
      {"door countdowns", MakeObjectHandle(ObjectKind::kDoor, 15), kTimerDoorCountdowns, "door 15 TickTimers", false},
      {"relay", MakeObjectHandle(ObjectKind::kRelay, 255), kTimerRelay, "relay 255 OnTimer", false},
      {"keypad", MakeObjectHandle(ObjectKind::kReader, 2), kTimerKeypad, "keypad 2 OnSecond", false},
      {"reader", MakeObjectHandle(ObjectKind::kReader, 4), kTimerReader, "reader 4 Supervise", false},
      {"module bus", MakeObjectHandle(ObjectKind::kModuleBus, 0), kTimerModuleBus, "modules OnSecondTick", false},
      {"output", MakeObjectHandle(ObjectKind::kOutput, 63), kTimerOutput, "output 63 Evaluate", false},
      {"type 13", MakeObjectHandle(ObjectKind::kInput, 1), kTimerUnrouted, nullptr, false},
      {"type 1", MakeObjectHandle(ObjectKind::kInput, 1), 1, nullptr, false},
      {"key 0", 0, kTimerInputShunt, nullptr, true},
      {"wrong kind", MakeObjectHandle(ObjectKind::kDoor, 1), kTimerInputShunt, nullptr, true},
      {"unknown input", MakeObjectHandle(ObjectKind::kInput, 256), kTimerInputShunt, nullptr, true},
      {"unknown door", MakeObjectHandle(ObjectKind::kDoor, 16), kTimerDoorCountdowns, nullptr, true},
      {"second module bus", MakeObjectHandle(ObjectKind::kModuleBus, 1), kTimerModuleBus, nullptr, true},
      {"a pointer's low half", 0x5612A0F0, kTimerRelay, nullptr, true},
  };
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.name);
    harness.Recorder().Clear();
    harness.Board().ClearRecords();
    // The 77 has to come through the queue unchanged, as the status row expects OnTick with that
    // value.
    TimerRecord record{c.key, c.type, 0, 77, 0, kTimerPeriodic};
    CController::TimerCallback(&controller, &record);
    // The result tells whether an owner was called. Ignored and dropped records give false
    // although they too leave the queue.
    EXPECT_EQ(controller.DispatchTimerEvents(), c.call != nullptr);
    // The controller's own tick goes on past its first call.
    const Calls calls = harness.Recorder().Calls();
    // Only the first call is compared when one is expected. The min keeps the range valid when
    // nothing was recorded, so such a row fails the comparison without reading past the end.
    EXPECT_EQ(c.call ? Calls(calls.begin(), calls.begin() + std::min<size_t>(calls.size(), 1)) : calls,
              c.call ? Calls{c.call} : Calls{});
    char line[96];
    // The line names the type and the whole key in eight hex digits, so key 0 is expected as
    // 0x00000000.
    std::snprintf(line, sizeof line, "CController::DispatchTimerEvents type %u key 0x%08X dropped", c.type, c.key);
    EXPECT_EQ(harness.Board().HasDebugLine(line), c.dropLine);
    EXPECT_FALSE(controller.DispatchTimerEvents());  // the record was taken out
  }
}

// The queue holds 645 records. Of 647 expiries 2 are lost, and a single drain delivers all the
// others, each as its own call even though they have the same key.
TEST(ControllerTimerDrain, FullQueueLosesExpiriesAndSaysHowMany) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  TimerRecord record{MakeObjectHandle(ObjectKind::kRelay, 7), kTimerRelay, 0, 0, 0, kTimerOneShot};
  for (int i = 0; i < 647; ++i) controller.QueueTimerEvent(&record);
  EXPECT_TRUE(controller.DispatchTimerEvents());
  EXPECT_TRUE(harness.Board().HasDebugLine("CController::QueueTimerEvent 2 expiries lost"));
  EXPECT_EQ(harness.Recorder().Count("relay 7 OnTimer"), 645u);
  harness.Board().ClearRecords();
  // One more expiry after the drain must not bring the loss line back, which shows that the count
  // starts again at zero once it has been reported.
  controller.QueueTimerEvent(&record);
  EXPECT_TRUE(controller.DispatchTimerEvents());
  EXPECT_FALSE(harness.Board().HasDebugLine("expiries lost"));
}

TEST(ControllerTimerDrain, RecordsStayQueuedWhileTheRunningFlagIsClear) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  CController::WorkLockGuard work(controller);
  // Used here to clear the running flag. It leaves by exception, and the controller object stays
  // usable for the rest of the test.
  EXPECT_THROW(controller.Reset(kResetSoftByOperator), platform::BoardHalted);
  TimerRecord record{MakeObjectHandle(ObjectKind::kOutput, 1), kTimerOutput, 0, 0, 0, kTimerOneShot};
  controller.QueueTimerEvent(&record);
  // The reset may have recorded calls of its own, which must not be mistaken for timer calls.
  harness.Recorder().Clear();
  EXPECT_FALSE(controller.DispatchTimerEvents());
  // Asked twice, because the answer must stay the same for as long as the flag is clear.
  EXPECT_FALSE(controller.DispatchTimerEvents());
  EXPECT_EQ(harness.Recorder().Calls(), Calls{});
}

// ---------------------------------------------------------------------------------------
// Start and teardown

TEST(ControllerStart, MembersAreMadeInOrderAndTheWatchdogRegistered) {
  // The harness returns with the start-up already done, so the recorded list covers the whole
  // creation.
  ControllerHarness harness;
  CController& controller = harness.Controller();
  EXPECT_TRUE(controller.IsRunning());
  EXPECT_EQ(g_Controller, &controller);
  const Calls calls = harness.Recorder().Calls();
  const Calls first(calls.begin(), calls.begin() + 6);
  // The watchdog comes first and has the controller's bit registered and reported before the
  // timers and modules are made.
  EXPECT_EQ(first, (Calls{"watchdog created 120000 1", "watchdog Register 1", "watchdog ReportAlive 1",
                          "timers created 1000 2", "timers CreateSecondList 8", "modules created 2"}));
  // The host links come last among the members; the start-up then files the second timer.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("iplink SetReceiveEnabled 1"), at("door 0 ApplyConfig"));
  EXPECT_LT(at("door 0 ApplyConfig"), at("timers AddTimer 01000000 5"));
  // This call stands only on the right above, so its presence has to be checked separately.
  EXPECT_NE(at("timers AddTimer 01000000 5"), ptrdiff_t(calls.size()));
  CController::WorkLockGuard work(controller);
  EXPECT_NE(controller.NandMirror(), nullptr);
  EXPECT_NE(controller.EventBuffer(), nullptr);
  EXPECT_NE(controller.Reader(15), nullptr);
  EXPECT_NE(controller.Relay(255), nullptr);
  // 255 is the last relay, and a number past it gives null instead of reading beyond the table.
  EXPECT_EQ(controller.Relay(256), nullptr);
  EXPECT_NE(controller.PowerMonitor(), nullptr);
  EXPECT_EQ(controller.GetControllerRecord().inputCount, 16);
  EXPECT_TRUE(harness.Recorder().Has("modules created 2"));
  // Holds for the start-up as well: every recorded call up to here was made under the work lock.
  EXPECT_EQ(harness.Recorder().CallsWithoutWorkLock(), 0u);
}

// A worker thread (the NAND mirror's) registers, reports and unregisters its bit through the
// facts; each reaches the controller's watchdog, so a thread that ends stops being waited for.
TEST(ControllerStart, AWorkerThreadsWatchdogBitReachesTheWatchdog) {
  ControllerHarness harness;
  IControllerFacts& facts = CControllerFacts::Instance();
  struct Case {
    // A pointer to a member function, so that one loop can drive all three calls through the
    // interface.
    void (IControllerFacts::*call)(u32);
    const char* recorded;
  };
  // The calls pass bit 0x40, which the recorder shows in decimal as 64.
  const Case cases[] = {{&IControllerFacts::RegisterWatchdogBit, "watchdog Register 64"},
                        {&IControllerFacts::ReportAlive, "watchdog ReportAlive 64"},
                        {&IControllerFacts::UnregisterWatchdogBit, "watchdog Unregister 64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    (facts.*c.call)(0x40);
    EXPECT_TRUE(harness.Recorder().Has(c.recorded));
  }
}

// When the indicator cannot be opened, the controller's thread stays suspended. Members made by
// the start-up are then missing, and destruction has to cope with that.
TEST(ControllerStart, IndicatorThatDidNotOpenKeepsTheThreadFromRunning) {
  ControllerHarness harness(FakeOptions{.indicatorOpen = false}, false);
  CController& controller = harness.Controller();
  EXPECT_FALSE(controller.IsRunning());
  EXPECT_TRUE(controller.IsSuspended());
  EXPECT_EQ(controller.NandMirror(), nullptr);
  // Destroyed by hand so that the recorder can still be read afterwards.
  harness.DestroyController();
  EXPECT_FALSE(harness.Recorder().Has("timers created 1000 2"));  // its start-up never ran
  // Exactly one deletion: the indicator must be freed even though it did not open, and not twice.
  EXPECT_EQ(harness.Recorder().Count("indicator deleted"), 1u);
}

TEST(ControllerStart, OptionalMembersMayBeMissing) {
  {
    ControllerHarness harness(FakeOptions{.watchDog = false});
    EXPECT_TRUE(harness.Controller().IsRunning());
    EXPECT_EQ(harness.Controller().Indicator(), nullptr);  // made only with a watchdog
    EXPECT_NE(harness.Controller().NandMirror(), nullptr);
  }
  {
    ControllerHarness harness(FakeOptions{.mirrorStarts = false});
    EXPECT_TRUE(harness.Controller().IsRunning());
    // A mirror that does not start is deleted and its pointer reads as null, so no caller can
    // reach the dead object.
    EXPECT_EQ(harness.Controller().NandMirror(), nullptr);
    EXPECT_TRUE(harness.Recorder().Has("mirror deleted"));
  }
}

// The message is posted while the members are still being made. It has to wait in its ring until
// the loop runs, so the restart cannot cut the construction short.
TEST(ControllerStart, RestartPostedDuringConstructionRunsOnceTheLoopRuns) {
  ControllerHarness harness(FakeOptions{.mirrorPostsRestart = true}, false);
  EXPECT_TRUE(AwaitDebugLine(harness.Board(), "CController::Reset mode 4"));
  EXPECT_TRUE(harness.Recorder().Has("network Start"));  // the creation steps ran first
  // Waits for the thread to end before the running flag and the board's requests are read, as they
  // could still change until then.
  ASSERT_TRUE(harness.AwaitFinished());
  EXPECT_FALSE(harness.Controller().IsRunning());
  EXPECT_EQ(harness.Board().Messages(), std::vector<std::string>{"reboot"});
}

// A failing event buffer is deleted and leads to a reset with mode 2, and the start-up stops
// before the network is started.
TEST(ControllerStart, EventBufferThatFailsLeadsToFactoryReset) {
  ControllerHarness harness(FakeOptions{.eventBufferFails = true}, false);
  EXPECT_TRUE(AwaitDebugLine(harness.Board(), "CController::Reset mode 2"));
  ASSERT_TRUE(harness.AwaitFinished());
  EXPECT_EQ(harness.Board().Messages(), std::vector<std::string>{"reboot"});
  EXPECT_TRUE(harness.Recorder().Has("events deleted"));
  EXPECT_FALSE(harness.Recorder().Has("network Start"));
}

// The factory state's tables are written by the messages of its start-up: once those are
// handled, the next run on the same board loads them.
TEST(ControllerStart, TheNextRunOnTheSameBoardLoadsWhatTheFactoryStateWrote) {
  ControllerHarness harness;
  EXPECT_TRUE(harness.Board().HasDebugLine("StartUp: factory state"));
  // Posted without the lock, so it is the controller thread that has to handle it. The recorded
  // call proves that the loop is at work.
  harness.Controller().PostControllerMessage(kMsgInputLine, 3, 2, 0);
  harness.AwaitIdle();
  EXPECT_TRUE(harness.Recorder().Has("input 3 OnLineCode 2"));
  // The first run printed the factory state line, which would make the check for its absence below
  // fail.
  harness.Board().ClearRecords();
  harness.Rebuild();
  EXPECT_TRUE(harness.Board().HasDebugLine("StartUp: tables loaded"));
  EXPECT_FALSE(harness.Board().HasDebugLine("StartUp: factory state"));
  EXPECT_TRUE(harness.Controller().IsRunning());
}

TEST(ControllerStart, DestroyingARunningControllerJoinsItsThreadFirst) {
  ControllerHarness harness;
  CController& controller = harness.Controller();
  // 400 messages stay below the 499 that ring A holds, and the indexes stay below 256, so every
  // post is valid work that may still be waiting when the controller is destroyed.
  for (u32 i = 0; i < 400; ++i) controller.PostControllerMessage(kMsgInputLine, u16(i % 256), i, 0);
  harness.DestroyController();
  EXPECT_EQ(g_Controller, nullptr);
  const Calls calls = harness.Recorder().Calls();
  size_t deletions = 0;
  for (const auto& call : calls) {
    // This text in a recorded call marks a deletion that came too early, before the thread had
    // been joined.
    EXPECT_EQ(call.find("while the controller thread runs"), std::string::npos) << call;
    deletions += call.find(" deleted") != std::string::npos;
  }
  EXPECT_GT(deletions, 600u);
  // The indicator shows pattern 0 before it goes; the timer of type 5 is cancelled; the
  // mirror goes after the links and before the event buffer and the watchdog, which its
  // thread and its final copy use.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("indicator SetPattern 800001F4 00000000"), at("indicator deleted"));
  EXPECT_LT(at("timers CancelTimer 01000000 5"), at("timers deleted"));
  EXPECT_LT(at("serial1 protocol deleted"), at("mirror deleted"));
  EXPECT_LT(at("mirror deleted"), at("events deleted"));
  EXPECT_LT(at("mirror deleted"), at("watchdog deleted"));
  EXPECT_NE(at("mirror deleted"), ptrdiff_t(calls.size()));
}

// ---------------------------------------------------------------------------------------
// Indicator patterns

TEST(ControllerIndicator, StatusPatterns) {
  // Each status must give exactly one SetPattern call with precisely these words in this order.
  // The number of words differs from one status to the next.
  const std::pair<u32, const char*> cases[] = {
      {0, "indicator SetPattern 800001F4 00000000"},
      {1, "indicator SetPattern 0000006E 800003DE"},
      {3, "indicator SetPattern 000005DC 800003DE 0000006E 800003DE 0000006E 800003DE"},
      {5, "indicator SetPattern 80000032 000003B6"},
      {6, "indicator SetPattern 000005DC 80000032 000000FA 80000032"},
      {12, "indicator SetPattern 800000FA 000006D6"},
      {13, "indicator SetPattern 000005DC 800003DE"},
      {14, "indicator SetPattern 00000064"},
  };
  ControllerHarness harness;
  CController::WorkLockGuard work(harness.Controller());
  for (const auto& [n, call] : cases) {
    harness.Recorder().Clear();
    harness.Controller().ShowStatus(n);
    EXPECT_EQ(harness.Recorder().Calls(), Calls{call}) << n;
  }
  // A status without a pattern must leave the indicator as it is, so no call at all is expected.
  harness.Recorder().Clear();
  harness.Controller().ShowStatus(15);
  EXPECT_EQ(harness.Recorder().Calls(), Calls{});
}

// ---------------------------------------------------------------------------------------
// Communication modes

struct LinkSet {
  bool serial1, serial3, ip, web;
};

// Only looks at which links exist. A link that was made but is not receiving still counts as
// present.
LinkSet LinksOf(CController& controller) {
  return {controller.SerialLink1() != nullptr, controller.SerialLink3() != nullptr, controller.IpLink() != nullptr,
          controller.WebProtocol() != nullptr};
}

// Checks the four links one by one, so a failure shows which of them is wrong.
void ExpectLinks(CController& controller, LinkSet expected) {
  const LinkSet links = LinksOf(controller);
  EXPECT_EQ(links.serial1, expected.serial1);
  EXPECT_EQ(links.serial3, expected.serial3);
  EXPECT_EQ(links.ip, expected.ip);
  EXPECT_EQ(links.web, expected.web);
}

TEST(ControllerCommModes, HostLinksFollowTheNetworkSettingsMode) {
  struct Case {
    u8 mode;
    LinkSet links;
    bool receiveEnabled;
  };
  // Receiving is expected in exactly those rows that have an IP link.
  const Case cases[] = {
      {kCommAllLinks, {true, true, true, true}, true},       {kCommSerial1, {true, false, false, false}, false},
      {kCommSerial1And3, {true, true, false, false}, false}, {kCommIpLink, {false, false, true, false}, true},
      {kCommWebHost, {false, false, false, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // The links are made during construction, so each mode needs a controller of its own.
    ControllerHarness harness(FakeOptions{.commMode = c.mode});
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    EXPECT_EQ(controller.GetCommMode(), c.mode);
    ExpectLinks(controller, c.links);
    EXPECT_EQ(harness.Recorder().Has("iplink SetReceiveEnabled 1"), c.receiveEnabled);
    // Receiving is never switched off explicitly. Without an IP link there is simply no call.
    EXPECT_FALSE(harness.Recorder().Has("iplink SetReceiveEnabled 0"));
  }
}

// The partner can only be seen in the text recorded when the link is deleted, so the controller is
// destroyed before the checks.
TEST(ControllerCommModes, SerialLinkThreeHasLinkOneAsPartner) {
  ControllerHarness harness(FakeOptions{.commMode = kCommSerial1And3});
  harness.DestroyController();
  EXPECT_TRUE(harness.Recorder().Has("serial3 protocol partner deleted"));
  EXPECT_TRUE(harness.Recorder().Has("serial1 protocol deleted"));
}

// Without network settings the mode is read from the controller record, which here gives all four
// links.
TEST(ControllerCommModes, ModeComesFromTheRecordWithoutNetworkSettings) {
  ControllerHarness harness(FakeOptions{.networkSettings = false});
  CController::WorkLockGuard work(harness.Controller());
  EXPECT_EQ(harness.Controller().GetCommMode(), kCommAllLinks);
  ExpectLinks(harness.Controller(), {true, true, true, true});
}

TEST(ControllerCommModes, SetCommModeKeepsOnlyTheAdoptedLinks) {
  // The values are used as indexes into the links array below, so both must keep the same order.
  enum Link { kNone, kSerial1, kSerial3, kSlave };
  struct Case {
    Link link;
    const char* name;
    u8 mode;
    LinkSet links;
  };
  // The link passed in decides the mode when the name is empty. Without a link, the name in the
  // fourth row selects the web host. In the fifth row a different name overrides the serial link
  // and keeps all links, as does giving neither link nor name.
  const Case cases[] = {
      {kSerial1, "", kCommSerial1, {true, false, false, false}},
      {kSerial3, "", kCommSerial1And3, {true, true, false, false}},
      {kSlave, "", kCommIpLink, {false, false, true, false}},
      {kNone, "RZ9Web", kCommWebHost, {false, false, false, true}},
      {kSerial1, "Other", kCommAllLinks, {true, true, true, true}},
      {kNone, "", kCommAllLinks, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.link) + " '" + c.name + "'");
    ControllerHarness harness;
    CController& controller = harness.Controller();
    CController::WorkLockGuard work(controller);
    // Collected before the switch, because SetCommMode deletes the links it does not keep. The IP
    // link exists at this point, so its slave link can be asked for.
    const IHostLink* links[] = {nullptr, controller.SerialLink1(), controller.SerialLink3(),
                                controller.IpLink()->SlaveLink()};
    // 0x4 is a bit that has nothing to do with the network. It is set to show that the switch
    // clears the two network bits and nothing else.
    controller.SetStatusBits(kStatusNetworkNotReady | kStatusHostNotResolved | 0x4);
    // The start-up had already enabled receiving on the IP link, and that old call would satisfy
    // the check further down.
    harness.Recorder().Clear();

    controller.SetCommMode(links[c.link], c.name);

    EXPECT_EQ(controller.GetCommMode(), c.mode);
    ExpectLinks(controller, c.links);
    // The settings record's change, then the network bits that went with the IP link.
    const auto posted = TakeAll(controller);
    const u32 networkBits = kStatusNetworkNotReady | kStatusHostNotResolved;
    // Checked before indexing. Keeping the IP link leaves one message; dropping it adds a second
    // one for the status bits.
    ASSERT_EQ(posted.size(), c.links.ip ? 1u : 2u);
    EXPECT_EQ(posted[0].code, kMsgTableChanged);
    EXPECT_EQ(posted[0].index, 1);
    if (!c.links.ip) {
      EXPECT_EQ(posted[1].code, kMsgStatusChanged);
      // Both network bits are reported in a single message.
      EXPECT_EQ(posted[1].a, networkBits);
    }
    EXPECT_TRUE(harness.Recorder().Has("events AddEvent class 14 other 0"));
    // The bits describe the state of the IP link, so they stay as they were while that link exists
    // and are cleared when it goes.
    EXPECT_EQ(controller.StatusLow() & networkBits, c.links.ip ? networkBits : 0u);
    EXPECT_EQ(controller.StatusLow() & 0x4, 0x4u);
    EXPECT_EQ(harness.Recorder().Has("iplink SetReceiveEnabled 1"), c.links.ip);
    EXPECT_EQ(harness.Recorder().Has("iplink deleted"), !c.links.ip);
    EXPECT_EQ(harness.Recorder().Has("web deleted"), !c.links.web);
  }
}

}  // namespace
