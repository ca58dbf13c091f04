// The card, relay, output, input, area, time and query commands as a host sends them over serial link 1: a
// row per command and refusal, with the reply and what the real objects show afterwards. A refused row leaves
// everything as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/ControllerMessage.h"
#include "core/ObjectHandle.h"
#include "core/TimerRecord.h"
#include "platform/Time.h"
#include "tests/hostlink/HostBench.h"
#include "tests/hostlink/HostCommandsTesting.h"
#include "tests/support/TestLink.h"

namespace {

using namespace HostCommandsTesting;

// RunRows and OutputText both filter by this class, and the two counts are comparable only while
// they use the same one.
constexpr u8 kOutputEventClass = 18;

// What the arrangement wrote and posted, not counted below.
size_t g_outputEventsBefore = 0;
// Both baselines are set by RunRows after a row's arrangement and subtracted by the text functions
// below. The counts are unsigned, so a baseline left over from a longer log would wrap round to a
// huge number instead of going negative.
size_t g_relayPostsBefore = 0;

// Work lock held, as every reading below. Message 29 drives the relay's hardware.
std::string RelayText(HostBench& bench, u16 n) {
  // The relay is dereferenced without a check, so it must exist again by now: RunRows drops a
  // row's AbsentObject before it calls the effect. The posts counted at the end are those for all
  // relays, not only for n.
  const CRelay& relay = *Relay(n);
  return "relay " + std::to_string(n) + " state " + std::to_string(relay.GetState()) + " reason " +
         std::to_string(relay.GetReason()) + " source " + std::to_string(relay.GetControlSource()) + " timer " +
         std::to_string(bench.Rig().Remaining(MakeObjectHandle(ObjectKind::kRelay, n), kTimerRelay)) + " posts 29: " +
         std::to_string(bench.Messages().WithCode(kMsgRelayDrive).size() - g_relayPostsBefore);
}

std::string OutputText(HostBench& bench, u16 n) {
  // Indexed by the numeric value of the channel state, so the order of the names must follow that
  // enumeration, and a state above 2 would read past the array.
  static const char* const kStates[] = {"off", "on", "pattern"};
  // The state comes from the simulated hardware channel and not from the COutput object, so a row
  // passes only if the command reached the channel. This also works for an output whose object was
  // absent during the frame. The event count below covers the whole class, whichever output caused
  // the event.
  const auto channel = bench.Rig().Sim().Mcu().Channels()[COutput::Channel(n)];
  return "output " + std::to_string(n) + " " + kStates[int(channel.state)] + " timer " +
         std::to_string(bench.Rig().Remaining(MakeObjectHandle(ObjectKind::kOutput, n), kTimerOutput)) + " events " +
         std::to_string(bench.Rig().EventsOfClass(kOutputEventClass).size() - g_outputEventsBefore);
}

std::string InputText(HostBench& bench, u16 n) {
  // Needs the input to be present again, as for the relay. The timed flag and the timer tell the
  // two shunts apart: command 38 leaves both at 0, while 39 with 30 s gives timed 1 and timer 30.
  const CInput& input = *Input(n);
  return "input " + std::to_string(n) + " shunted " + std::to_string(input.IsShunted()) + " timed " +
         std::to_string(input.IsShuntTimed()) + " timer " +
         std::to_string(bench.Rig().Remaining(MakeObjectHandle(ObjectKind::kInput, n), kTimerInputShunt));
}

// Dumps the structure's raw memory, so the expected strings depend on its field order, padding and
// byte order. A changed field in CardSyncRequest means new strings in every row that compares this
// text, including the 16 zero bytes of noCardSync.
std::string CardSyncText(HostBench& bench) {
  const CardSyncRequest& request = bench.Controller().HostCardSyncRequest();
  return Hex(std::span(reinterpret_cast<const u8*>(&request), sizeof request));
}

// Seconds are left out, so a clock that runs on between the command and the reading seldom changes
// the text: a time set to 10:20:30 still reads 10:20 for the next 29 seconds.
std::string TimeText() {
  const platform::SystemTime now = platform::LocalTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(now.year), unsigned(now.month),
                unsigned(now.day), unsigned(now.hour), unsigned(now.minute));
  return text;
}

// Unlike the relay and output counts this one has no baseline. It counts everything the row's
// bench has seen, so an arrangement that posts this message would have to be allowed for in the
// expected number.
std::string CardMessageCount(HostBench& bench) {
  return "posts 5: " + std::to_string(bench.Messages().WithCode(kMsgCardDecoded).size());
}

// Relay rows start from here with state 0, reason 0 and source 2, as the refused rows show.
// Anything this call posts falls into the baseline, because it runs inside the arrangement.
void EnableRelay(u16 n) { Relay(n)->SetConfig(RelayConfig{1, 0, 0, 0, 0}, 1); }

// Puts the messages back to back with no separator or padding. The receiver can find the next one
// only by the length each message carries, which is what the short-record row relies on.
std::vector<u8> Join(std::initializer_list<std::vector<u8>> messages) {
  std::vector<u8> frame;
  for (const auto& message : messages) frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

// Filled by position, so a new field belongs at the end, with a default, or every row shifts.
// RunRows uses the fields in the order arrange, absent, frame, reply, effect.
struct Row {
  const char* name;
  std::function<void(HostBench&)> arrange;  // work lock held
  // May hold several messages, which then share the single reply.
  std::vector<u8> frame;
  // "05" or "06", or the answer frame's messages.
  std::string reply;
  // Called after the absent object is back, so even a row about a missing object can read that
  // object's state.
  std::function<std::string(HostBench&)> effect;  // work lock held
  std::string expected;
  // The object the program lacks while the frame is handled.
  std::function<std::unique_ptr<AbsentObject>()> absent = {};
};

// All three members have the same type, so exchanging two blocks in AllRows still compiles and
// only makes the rows run under the wrong test name.
struct Tables {
  std::vector<Row> cards, switches, timeAndQueries;
};

// The tables are built on the first call and live until the program ends. The lambdas below are
// copied into them, so one that captured a local by reference would dangle as soon as this
// function returned.
const Tables& AllRows() {
  const auto none = [](HostBench&) {};
  // A factory and not an object, because the arrangement still needs the database, for example to
  // store two cards, and it may go missing only while the frame is handled.
  const auto cardsAbsent = [] { return std::make_unique<AbsentObject>(AccessObjects::cards); };
  const auto card1234 = [](HostBench& bench) { return CardText(1234) + " " + CardMessageCount(bench); };
  const auto relay0 = [](HostBench& bench) { return RelayText(bench, 0); };
  const auto relay0Enabled = [](HostBench&) { EnableRelay(0); };
  const auto output0 = [](HostBench& bench) { return OutputText(bench, 0); };
  const auto input5 = [](HostBench& bench) { return InputText(bench, 5); };
  // The cards lie in different areas, 100 in area 0 and 200 in area 1, so a move limited to one
  // area must change exactly one of them.
  const auto twoCards = [](HostBench&) {
    StoreCards(100, 1, 0);
    StoreCards(200, 1, 1);
  };
  // Shows both cards, so the one that must stay is checked too. With argument 2 the source is area
  // 2 - 1 = 1: card 200 goes to area 3 and card 100 keeps area 0.
  const auto twoCardAreas = [](HostBench&) { return CardText(100) + ", " + CardText(200); };
  const auto cardSync = [](HostBench& bench) { return CardSyncText(bench); };
  const auto time = [](HostBench&) { return TimeText(); };
  // Card 1234 is 0x04D2, which the 60/7 frames carry low byte first as D2 04. The frame with D3 04
  // asks for 1235, which is not stored.
  const auto knownCard = [](HostBench&) {
    CardRecord record{};
    record.number = 1234;
    // 0x25 has bits 0, 2 and 5 set and appears as 37 in the card text. In the 60/7 answer bits 0
    // to 4 give 0x05 and bit 5 moves to bit 7, 0x80, so the last byte is 85.
    record.flags = 0x25;  // date hold, needs PIN, extended
    Cards()->Store(record, 3, false, false);
  };
  const std::string noCardSync = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // The answer is code 60 (3C), function 8 and 245 data bytes. Each zero brings its own leading
  // space, so the text joins up without a separator.
  const std::string readBack = "3C 08" + [] {
    std::string zeros;
    for (int i = 0; i < 245; ++i) zeros += " 00";
    return zeros;
  }();

  // In the notes below bN counts from the message code as b0. Except in the 60 messages, the
  // second byte is a length that includes itself: {33, 3, 0, 0x20} is code 33, length 3, relay 0
  // and b3. There 0x20 is kind 0 with value 1, 0x60 kind 1, 0xA0 kind 2, and 0xE0 or 0xC0 the
  // refused kind 3.
  static const Tables tables = {
      {
          // 26: add (b3.0), present at the door unless b3.7, the record from byte 4.
          {"26 adds a card without presenting it", none, CardMessage(0, 0x81, 1234, 2), "06", card1234,
           "card 1234 area 2 flags 0 posts 5: 0"},
          {"26 adds a card and presents it at door 0", none, CardMessage(0, 0x01, 1234, 2), "06", card1234,
           "card 1234 area 2 flags 0 posts 5: 1"},
          {"26 deletes a card", [](HostBench&) { StoreCards(1234, 1, 0); }, CardMessage(0, 0x80, 1234, 0), "06",
           card1234, "no card 1234 posts 5: 0"},
          {"26 at door 16 is refused", none, CardMessage(16, 0x81, 1234, 2), "05", card1234, "no card 1234 posts 5: 0"},
          {"26 without a card database is refused", none, CardMessage(0, 0x81, 1234, 2), "05",
           [](HostBench& bench) { return CardMessageCount(bench); }, "posts 5: 0", cardsAbsent},
          // A short record ends at its own length: the next message is no part of it.
          {"26 with a short record reads no byte of the next message", none,
           Join({CardMessage(0, 0x81, 1234, 2, 15), {35, 3, 0, 0x20}}), "06",
           [](HostBench& bench) {
             // Stays null if the card is not found. The text then shows start 65535, so the row
             // fails with a readable difference and no null pointer is followed.
             CardEntry* entry = nullptr;
             Cards()->Find(1234, 0, &entry);
             // Output 0 being on shows that the second message was still found and executed right
             // behind the shortened first one, so both sides of the boundary are checked.
             return CardText(1234) + " start " + std::to_string(entry ? entry->record->startDate : 0xFFFF) + ", " +
                    OutputText(bench, 0);
           },
           "card 1234 area 2 flags 0 start 0, output 0 on timer 0 events 0"},

          // 40: area moves 0 to 8 (from argument - 1, 0 every card), 9 and 10 the card-sync list.
          {"40 moves every card to area 3",
           twoCards,
           {40, 3, 3, 0},
           "06",
           twoCardAreas,
           "card 100 area 3 flags 0, card 200 area 3 flags 0"},
          {"40 moves the cards of area 1 to area 3",
           twoCards,
           {40, 3, 3, 2},
           "06",
           twoCardAreas,
           "card 100 area 0 flags 0, card 200 area 3 flags 0"},
          {"40 area move without a card database is refused",
           twoCards,
           {40, 3, 3, 0},
           "05",
           twoCardAreas,
           "card 100 area 0 flags 0, card 200 area 1 flags 0",
           cardsAbsent},
          {"40/9 starts the card-sync list for area 1",
           twoCards,
           {40, 3, 9, 2},
           "06",
           cardSync,
           "01 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00"},
          {"40/9 without cards is accepted and leaves nothing pending",
           none,
           {40, 3, 9, 0},
           "06",
           cardSync,
           noCardSync},
          {"40/9 without a card database is accepted", none, {40, 3, 9, 0}, "06", cardSync, noCardSync, cardsAbsent},
          {"40/10 ends the list and keeps the reader-port flag",
           [](HostBench& bench) {
             StoreCards(100, 1, 0);
             // Must be a reference: the assignment below has to change the controller's own
             // request and not a copy.
             CardSyncRequest& request = bench.Controller().HostCardSyncRequest();
             // Several fields besides the reader-port flag are nonzero, so the expected bytes,
             // with only the fourth one left at 1, prove that the others were cleared. Starting
             // from an empty request would not show that.
             request = CardSyncRequest{1, 0, 1, 1, 0, 1, 0};
           },
           {40, 3, 10, 0},
           "06",
           cardSync,
           "00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00"},
          {"40/11 is refused", twoCards, {40, 3, 11, 0}, "05", cardSync, noCardSync},

      },
      {
          // 33: kind by b3.6-7, value b3.5.
          {"33 sets relay 0 on",
           relay0Enabled,
           {33, 3, 0, 0x20},
           "06",
           relay0,
           "relay 0 state 1 reason 257 source 0 timer 0 posts 29: 2"},
          {"33 sets relay 0 off",
           [](HostBench&) {
             // An enabled relay starts at state 0, so it is switched on first; otherwise state 0
             // after the frame would prove nothing. The posts of this preparation lie before the
             // baseline, and the 2 expected come from the frame alone.
             EnableRelay(0);
             Relay(0)->ExecuteHostCommand(0, 1);
           },
           {33, 3, 0, 0x00},
           "06",
           relay0,
           "relay 0 state 0 reason 257 source 2 timer 0 posts 29: 2"},
          {"33 puts relay 0 in its schedule state",
           relay0Enabled,
           {33, 3, 0, 0x60},
           "06",
           relay0,
           "relay 0 state 1 reason 0 source 1 timer 0 posts 29: 2"},
          {"33 activates relay 0",
           relay0Enabled,
           {33, 3, 0, 0xA0},
           "06",
           relay0,
           "relay 0 state 1 reason 257 source 2 timer 0 posts 29: 2"},
          {"33 with kind 3 is refused",
           relay0Enabled,
           {33, 3, 0, 0xE0},
           "05",
           relay0,
           "relay 0 state 0 reason 0 source 2 timer 0 posts 29: 0"},
          {"33 to a missing relay is refused",
           relay0Enabled,
           {33, 3, 0, 0x20},
           "05",
           relay0,
           "relay 0 state 0 reason 0 source 2 timer 0 posts 29: 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::relays, 0); }},
          // 34: a signed 16-bit time, reason 258.
          {"34 switches relay 0 on for 5 s",
           relay0Enabled,
           {34, 4, 0, 5, 0},
           "06",
           relay0,
           "relay 0 state 1 reason 258 source 2 timer 5 posts 29: 1"},
          {"34 to a missing relay is refused",
           relay0Enabled,
           {34, 4, 0, 5, 0},
           "05",
           relay0,
           "relay 0 state 0 reason 0 source 2 timer 0 posts 29: 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::relays, 0); }},

          // 35: host modes 0, 1, 2, 3 as set modes 0, 2, 1, 1; only mode 1 writes an event.
          {"35 mode 0 switches output 0 on", none, {35, 3, 0, 0x20}, "06", output0, "output 0 on timer 0 events 0"},
          {"35 mode 1 switches output 0 on", none, {35, 3, 0, 0x60}, "06", output0, "output 0 on timer 0 events 0"},
          {"35 mode 2 switches output 0 on with an event",
           none,
           {35, 3, 0, 0xA0},
           "06",
           output0,
           "output 0 on timer 0 events 2"},
          {"35 mode 3 is mode 2's", none, {35, 3, 0, 0xE0}, "06", output0, "output 0 on timer 0 events 2"},
          {"35 switches output 0 off",
           [](HostBench&) { Output(0)->SetState(0, 1); },
           {35, 3, 0, 0x00},
           "06",
           output0,
           "output 0 off timer 0 events 0"},
          {"35 to output 64 is refused", none, {35, 3, 64, 0x20}, "05", output0, "output 0 off timer 0 events 0"},
          {"35 to a missing output is refused",
           none,
           {35, 3, 0, 0x20},
           "05",
           output0,
           "output 0 off timer 0 events 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::outputs, 0); }},
          // 36: u16 seconds; an output the controller lacks is accepted and nothing happens.
          {"36 switches output 0 on for 10 s", none, {36, 4, 0, 10, 0}, "06", output0, "output 0 on timer 10 events 0"},
          {"36 to output 70 is accepted without effect",
           none,
           {36, 4, 70, 10, 0},
           "06",
           output0,
           "output 0 off timer 0 events 0"},
          {"36 to a missing output is accepted without effect",
           none,
           {36, 4, 0, 10, 0},
           "06",
           output0,
           "output 0 off timer 0 events 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::outputs, 0); }},

          // 38 and 39: the command shunt.
          {"38 shunts input 5", none, {38, 3, 5, 1}, "06", input5, "input 5 shunted 1 timed 0 timer 0"},
          {"38 ends the shunt of input 5",
           [](HostBench&) { Input(5)->Shunt(true, 0); },
           {38, 3, 5, 0},
           "06",
           input5,
           "input 5 shunted 0 timed 0 timer 0"},
          {"38 to a missing input is refused",
           none,
           {38, 3, 5, 1},
           "05",
           input5,
           "input 5 shunted 0 timed 0 timer 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::inputs, 5); }},
          {"39 shunts input 5 for 30 s", none, {39, 4, 5, 30, 0}, "06", input5, "input 5 shunted 1 timed 1 timer 30"},
          {"39 to a missing input is refused",
           none,
           {39, 4, 5, 30, 0},
           "05",
           input5,
           "input 5 shunted 0 timed 0 timer 0",
           [] { return std::make_unique<AbsentObject>(AccessObjects::inputs, 5); }},

          // A refusal in the third message: the first two stay executed.
          {"a refusal in the third message leaves the first two executed",
           relay0Enabled,
           {35, 3, 1, 0x20, 36, 4, 2, 9, 0, 33, 3, 0, 0xC0, 35, 3, 3, 0x20},
           "05",
           [](HostBench& bench) {
             // Outputs 1 and 2 belong to the executed messages. The third message has b3 0xC0,
             // kind 3, and leaves the relay untouched; output 3 staying off shows that the fourth
             // message is not carried out after the refusal.
             return OutputText(bench, 1) + ", " + OutputText(bench, 2) + ", " + OutputText(bench, 3) + ", " +
                    RelayText(bench, 0);
           },
           "output 1 on timer 0 events 0, output 2 on timer 9 events 0, output "
           "3 off timer 0 events 0, "
           "relay 0 state 0 reason 0 source 2 timer 0 posts 29: 0"},
      },
      {
          // 61: century, year, month, day, hour, minute, second.
          {"61 sets the local time", none, {61, 8, 20, 31, 5, 17, 10, 20, 30}, "06", time, "2031-05-17 10:20"},
          {"61 with century 20 and year 26 sets 2026",
           none,
           {61, 8, 20, 26, 12, 1, 8, 0, 0},
           "06",
           time,
           "2026-12-01 08:00"},
          {"61 with month 13 is refused",
           none,
           {61, 8, 20, 31, 13, 17, 10, 20, 30},
           "05",
           [](HostBench&) { return TimeText().substr(0, 4) == "2031" ? "set" : "unchanged"; },
           "unchanged"},

          // 60/7: the two halves as received, the area and the flags (bits 0-4, bit 7 = bit 5).
          {"60/7 answers a known card",
           knownCard,
           {60, 7, 0xD2, 0x04, 0, 0, 0, 0, 0, 0},
           "3C 07 D2 04 00 00 00 00 00 00 03 85",
           card1234,
           "card 1234 area 3 flags 37 posts 5: 0"},
          {"60/7 answers area 255 for an unknown card",
           knownCard,
           {60, 7, 0xD3, 0x04, 0, 0, 0, 0, 0, 1},
           "3C 07 D3 04 00 00 00 00 00 01 FF 00",
           card1234,
           "card 1234 area 3 flags 37 posts 5: 0"},
          {"60/7 without a card database answers area 255",
           none,
           {60, 7, 0xD2, 0x04, 0, 0, 0, 0, 0, 0},
           "3C 07 D2 04 00 00 00 00 00 00 FF 00",
           cardSync,
           noCardSync,
           cardsAbsent},
          // 60/8: no download is open, so every data byte is 0.
          {"60/8 reads back an empty block", none, {60, 8}, readBack, cardSync, noCardSync},
          // 60/40 to 42 outside the IP link's recovery: accepted, no answer.
          {"60/40 outside recovery gives no answer", none, {60, 40}, "06", cardSync, noCardSync},
          {"60/41 outside recovery changes nothing",
           none,
           {60, 41, 0xA1, 0x86, 0x01, 0x00},
           "06",
           cardSync,
           noCardSync},
          {"60/42 outside recovery changes nothing", none, {60, 42}, "06", cardSync, noCardSync},

      },
  };
  return tables;
}

// Every row gets its own bench and its own baselines. The checks are EXPECT and not ASSERT, so a
// failing row is reported and the remaining rows still run.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // All rows fail at the same two source lines, so only this trace tells which row it was.
    SCOPED_TRACE(row.name);
    HostBench bench;
    bench.TakeFirstReport();
    bench.Sync();  // the acknowledgement of the events that answer took is handled
    {
      // The guard lives in its own block, so this thread no longer holds the work lock when it
      // sends the frame.
      CController::WorkLockGuard work(bench.Controller());
      row.arrange(bench);
      // Taken after the arrangement and under the same lock, so nothing the arrangement wrote is
      // counted as an effect of the frame.
      g_outputEventsBefore = bench.Rig().EventsOfClass(kOutputEventClass).size();
      g_relayPostsBefore = bench.Messages().WithCode(kMsgRelayDrive).size();
    }
    std::string reply;
    {
      // Created after the arrangement and destroyed at the end of this block, before the effect
      // dereferences the real objects. For a row without a factory the pointer stays null and
      // nothing is taken away.
      std::unique_ptr<AbsentObject> absent = row.absent ? row.absent() : nullptr;
      reply = bench.Send(row.frame);
    }
    // The length of the expected text picks the comparison: two characters are a bare 05 or 06 and
    // match the whole reply, anything longer matches the messages taken out of the answer frame.
    // An answer message of a single byte could therefore not be expected here.
    EXPECT_EQ(row.reply.size() == 2 ? reply : HostBench::Messages(reply), row.reply);
    // Declared after the bench, so at the end of the iteration the lock is released before the
    // bench is destroyed.
    CController::WorkLockGuard work(bench.Controller());
    EXPECT_EQ(row.effect(bench), row.expected);
  }
}

TEST(HostDispatchCommands, CardAndAreaCommands) { RunRows(AllRows().cards); }

TEST(HostDispatchCommands, RelayOutputAndInputCommands) { RunRows(AllRows().switches); }

// The month 13 row looks only for the year 2031, which the first row sets. The row between them
// sets 2026, so keep that order in case the clock outlives a bench.
TEST(HostDispatchCommands, TimeAndQueries) { RunRows(AllRows().timeAndQueries); }

}  // namespace
