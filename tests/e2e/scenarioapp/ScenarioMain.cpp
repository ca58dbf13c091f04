// The board's own application with one scenario thread beside the controller, for the
// end-to-end tests of what nothing outside the program can request yet. At each boot the
// thread takes the lines of \NandDisk\scenario.txt up to the first line "---", writes the
// file back with what follows (deletes it when nothing follows), and runs the lines in
// order, each under the controller's work lock as a host handler would. So each boot takes
// its own section. A line is a verb and its arguments:
//   mark                 one input event with data word 1 = 0xC0FFEE after the start-up
//   reset MODE SECONDS   the mark; one board second before SECONDS have passed a change of
//                        table 11 that is not yet saved when, SECONDS board seconds after the
//                        start-up, controller message 31 with MODE follows
//   persist              31 s after the start-up: fixed contents into tables 11, 12, 15 and 32
//                        as a host would write them; 15 s later 300 input events with the
//                        sequence number in data word 1; 2 s later message 31 with mode 6
//   cards store NUMBER [area A]   the card stored as a host stores it (posted, the lowest
//                        card evicted when full), in area A (default 0)
//   cards report NUMBER  the debug line "cards: N found, area A of card NUMBER" (or "...,
//                        card NUMBER unknown")
//   io input N schedule S relay R    input N enabled, monitored by schedule S, its alarm
//                        switching relay R (not temporary)
//   io relay N enable    relay N enabled
//   io reader N keypad supervise SECONDS auto   reader N with a ten-key keypad, supervised
//                        every SECONDS, changing its driver by itself
//   io signal EVENT D C ON   a thread of its own signals door D's code C (ON) to the outputs
//                        each time the console's "event EVENT" sets that named event (door
//                        0..15, code 0..39, ON 0 or 1); each signal given leaves the debug line
//                        "scenario: signalled EVENT", and the thread ends when the controller
//                        stops, with "scenario: signal EVENT ended"
// The other io lines set the object's configuration through its SetConfig. An io line is
// refused while its object is not part of the program.
//   doors D OFFSET VALUE   one byte of door D's record set (D 0..15, OFFSET 0..799, VALUE
//                        0..255), the record stored and applied as a host would set it
//   seed card NUMBER level L [flags F] [pin P] [area A]   a card stored as "cards store"
//                        does, with its access level, flags byte and PIN (up to 8 decimal
//                        digits, kept as BCD); the options in this order
//   seed reader N BYTE VALUE   one byte of reader N's configuration set and applied
//   seed record OFFSET VALUE   one byte of the controller's settings record set and applied
//   alarm D I DELAY SHUNT R   door D armed while its status input I is in alarm, with an exit
//                        delay of DELAY seconds that shunts input SHUNT (enabled), and its
//                        armed relay action on relay R (enabled); the record applied
//   actions R            relay R enabled, and one timed action at the next minute: a timed
//                        relay action on relay R for 5 s
//   actions loop         one repeating timed record without a recurrence bit, dated a year
//                        back, stored without its catch-up one board second after the next
//                        minute's timed pass
// Each line run or refused leaves a debug line "scenario: ran LINE" or "scenario: refused
// LINE", the word after "pin" shown as "masked". Without the file the program runs as the board's own.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/AccessParts.h"
#include "access/ActionDefs.h"
#include "access/Bcd.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "board/BoardModels.h"
#include "core/Controller.h"
#include "core/ControllerRecord.h"
#include "core/CoreParts.h"
#include "core/EventRecord.h"
#include "core/Startup.h"
#include "devices/DeviceParts.h"
#include "hostlink/LinkParts.h"
#include "platform/BoardEnvironment.h"
#include "platform/ChannelBoard.h"
#include "platform/Debug.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "web/WebParts.h"

namespace {

constexpr char16_t kScenarioFile[] = u"\\NandDisk\\scenario.txt";
constexpr u32 kPersistStartMs = 31000;
constexpr u32 kPersistEventsMs = 15000;
constexpr u32 kPersistResetMs = 2000;
constexpr u32 kPersistEvents = 300;
constexpr u32 kMark = 0xC0FFEE;
constexpr u32 kSignalWaitMs = 100;

constexpr char kSectionEnd[] = "---";

// This boot's lines; the file keeps the later sections, or goes when none is left.
std::vector<std::string> TakeSection() {
  platform::File file;
  if (!file.Open(kScenarioFile, platform::FileAccess::Read, platform::FileOpen::OpenExisting)) return {};
  std::string text;
  char buffer[4096];
  for (u32 got = 0; file.Read(buffer, sizeof buffer, &got) && got > 0;) text.append(buffer, got);
  file.Close();
  std::vector<std::string> lines;
  std::string rest;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kSectionEnd) {
      std::getline(in, rest, '\0');
      break;
    }
    if (!line.empty()) lines.push_back(line);
  }
  if (rest.empty()) {
    platform::DeleteFile(kScenarioFile);
  } else if (!file.Open(kScenarioFile, platform::FileAccess::Write, platform::FileOpen::Replace) ||
             !file.Write(rest.data(), u32(rest.size())) || !file.Close()) {
    platform::DebugPrintf("scenario: the later sections could not be written back\r\n");
  }
  return lines;
}

// The controller once its start-up has run (its work lock was free after the thread ran).
CController* AwaitController() {
  for (;;) {
    CController* controller = g_Controller;
    if (controller && controller->IsRunning() && controller->TimerService()) {
      controller->LockWork();
      controller->UnlockWork();
      return controller;
    }
    platform::Sleep(10);
  }
}

// Recognisable contents a host could have written, each change posted as a host handler does.
void WriteTables(CController& controller) {
  CController::WorkLockGuard work(controller);
  const HolidayRecord holiday{26, 12, 25, 1, 1};
  std::memcpy(controller.HeldTable(kTableHolidays).data(), &holiday, sizeof holiday);
  for (u16 id : {kTableSchedules, kTableRelayGroups, kTableFloorSchedules}) {
    const std::span<u8> table = controller.HeldTable(id);
    for (u32 i = 0; i < 16 && i < table.size(); ++i) table[i] = u8(id + i);
  }
  for (u16 id : {kTableHolidays, kTableSchedules, kTableRelayGroups, kTableFloorSchedules})
    controller.PostControllerMessage(kMsgTableChanged, id, 0, 0);
}

void LogEvent(CController& controller, u32 word1) {
  IEventBuffer* events = controller.EventBuffer();
  if (!events) return;
  EventRecord event;
  event.SetClass(EventClass::kInput);
  event.SetWord1(word1);
  events->AddEvent(event.bytes);
}

// A holiday the host changed: saved only when the save countdown runs out.
void ChangeHoliday(CController& controller) {
  CController::WorkLockGuard work(controller);
  const HolidayRecord holiday{26, 7, 14, 2, 0};
  std::memcpy(controller.HeldTable(kTableHolidays).data(), &holiday, sizeof holiday);
  controller.PostControllerMessage(kMsgTableChanged, kTableHolidays, 0, 0);
}

// Called with the work lock held: the controller runs for ms board milliseconds meanwhile.
void Pause(CController& controller, u32 ms) {
  controller.UnlockWork();
  platform::Sleep(ms);
  controller.LockWork();
}

// Each verb is called with the work lock held and its arguments after the verb; false when
// they are refused.
bool Mark(CController& controller, std::istringstream&) {
  LogEvent(controller, kMark);
  return true;
}

bool Reset(CController& controller, std::istringstream& in) {
  u32 mode = 0, seconds = 0;
  if (!(in >> mode >> seconds) || seconds < 1) return false;
  LogEvent(controller, kMark);
  Pause(controller, (seconds - 1) * 1000);
  ChangeHoliday(controller);
  Pause(controller, 1000);
  platform::DebugPrintf("scenario: reset %u\r\n", mode);
  controller.PostControllerMessage(kMsgReset, u16(mode), 0, 0);
  return true;
}

bool Persist(CController& controller, std::istringstream&) {
  Pause(controller, kPersistStartMs);
  platform::DebugPrintf("scenario: tables\r\n");
  WriteTables(controller);
  Pause(controller, kPersistEventsMs);
  for (u32 sequence = 0; sequence < kPersistEvents; ++sequence) LogEvent(controller, sequence);
  platform::DebugPrintf("scenario: %u events\r\n", kPersistEvents);
  Pause(controller, kPersistResetMs);
  controller.PostControllerMessage(kMsgReset, kResetSoftByOperator, 0, 0);
  return true;
}

// NUMBER, then the options each once at most and in this order: level L (required when
// withLevel), flags F, pin P (decimal, stored as BCD) and area A; only area without withLevel.
// The card stored as a host stores it: posted, the lowest card evicted when full.
bool StoreCard(CCards& cards, std::istringstream& in, bool withLevel) {
  struct Option {
    const char* name;
    u64 limit;
    bool allowed;
    bool given = false;
    u64 value = 0;
  };
  Option options[] = {
      {"level", 0xFF, withLevel}, {"flags", 0xFF, withLevel}, {"pin", 99999999, withLevel},
      {"area", CCards::kAreaUnchanged, true}};
  u64 number = 0;
  if (!(in >> number) || number == 0) return false;
  size_t next = 0;
  for (std::string word; in >> word;) {
    while (next < std::size(options) && word != options[next].name) ++next;
    if (next == std::size(options) || !options[next].allowed) return false;
    Option& option = options[next++];
    std::string digits;
    if (!(in >> digits) || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
      return false;
    option.value = std::stoull(digits);
    if (option.value > option.limit) return false;
    option.given = true;
  }
  if (withLevel && !options[0].given) return false;
  CardRecord record{};
  record.number = number;
  record.level = u8(options[0].value);
  record.flags = u8(options[1].value);
  record.pin = BinaryToBcd(u32(options[2].value));
  return cards.Store(record, u8(options[3].value), true, true) == 1;
}

bool ReportCard(CCards& cards, std::istringstream& in) {
  u64 number = 0;
  if (!(in >> number)) return false;
  CardEntry* entry = nullptr;
  if (cards.Find(u32(number), u32(number >> 32), &entry)) {
    platform::DebugPrintf("cards: %u found, area %u of card %llu\r\n", cards.GetCount(), unsigned(entry->area),
                          static_cast<unsigned long long>(number));
  } else {
    platform::DebugPrintf("cards: %u found, card %llu unknown\r\n", cards.GetCount(),
                          static_cast<unsigned long long>(number));
  }
  return true;
}

bool CardsVerb(CController&, std::istringstream& in) {
  CCards* cards = Cards();
  std::string what;
  if (!cards || !(in >> what)) return false;
  if (what == "store") return StoreCard(*cards, in, false);
  if (what == "report" && ReportCard(*cards, in)) return true;
  return false;
}

struct Verb {
  const char* name;
  bool (*run)(CController&, std::istringstream&);
};

// The io lines, one function per kind of object; a kind whose object is not made yet
// refuses its lines.

// The next word is the keyword.
bool Keyword(std::istringstream& in, const char* keyword) {
  std::string word;
  return in >> word && word == keyword;
}

// Nothing follows.
bool AtEnd(std::istringstream& in) {
  std::string rest;
  return !(in >> rest);
}

bool IoInput(CController&, std::istringstream& in) {
  int n = -1, schedule = -1, relay = -1;
  if (!(in >> n) || !Keyword(in, "schedule") || !(in >> schedule) || !Keyword(in, "relay") || !(in >> relay) ||
      !AtEnd(in))
    return false;
  CInput* input = Input(n);
  if (!input || schedule < 0 || schedule >= int(kScheduleRecords) || relay < 0 || relay >= int(CRelay::kRelays))
    return false;
  InputConfig config = input->GetConfig();
  config.enabled = 1;
  config.monitoringSchedule = u8(schedule);
  config.activateRelayFlag = 1;
  config.activateGroupFlag = 0;
  config.activateMode = 0;
  config.activateNumber = i16(relay);
  input->SetConfig(config, true);
  return true;
}

bool IoRelay(CController&, std::istringstream& in) {
  int n = -1;
  if (!(in >> n) || !Keyword(in, "enable") || !AtEnd(in)) return false;
  CRelay* relay = Relay(n);
  if (!relay) return false;
  RelayConfig config = relay->GetConfig();
  config.enabled = 1;
  relay->SetConfig(config, 1);
  return true;
}

bool IoReader(CController&, std::istringstream& in) {
  int n = -1;
  u32 seconds = 0;
  if (!(in >> n) || !Keyword(in, "keypad") || !Keyword(in, "supervise") || !(in >> seconds) ||
      !Keyword(in, "auto") || !AtEnd(in))
    return false;
  CCardReader* reader = Reader(n);
  if (!reader || seconds == 0 || seconds > 0xFFFF) return false;
  ReaderConfig config{};
  reader->GetConfig(&config);
  config.keypadPresent = 1;
  config.keypadKind = 1;
  config.supervision = 1;
  config.supervisionSeconds = u16(seconds);
  config.automaticDriverChange = 1;
  reader->SetConfig(config, true);
  return true;
}

// One io signal line: the named event it waits on and the door signal it gives.
struct DoorSignal {
  std::string event;
  u8 door = 0;
  u8 code = 0;
  u8 on = 0;
};

// The wait is bounded so that the thread sees the controller stop (its reset deletes the
// outputs) and ends; a signal is given only while the controller runs.
void RunDoorSignal(CController& controller, const DoorSignal& signal) {
  platform::Event event = platform::Event::Create(false, false, platform::Utf8ToUtf16(signal.event));
  while (controller.IsRunning()) {
    if (event.Wait(kSignalWaitMs) != 0) continue;
    CController::WorkLockGuard work(controller);
    if (!controller.IsRunning()) break;
    COutput::SignalDoorEvent(signal.door, signal.code, signal.on);
    platform::DebugPrintf("scenario: signalled %s\r\n", signal.event.c_str());
  }
  platform::DebugPrintf("scenario: signal %s ended\r\n", signal.event.c_str());
}

bool IoSignal(CController& controller, std::istringstream& in) {
  DoorSignal signal;
  int door = -1, code = -1, on = -1;
  if (!(in >> signal.event >> door >> code >> on) || !AtEnd(in)) return false;
  if (!controller.Output(0) || door < 0 || door >= int(OutputRecord::kDoors) || code < 0 ||
      code >= int(OutputRecord::kCodes) || on < 0 || on > 1)
    return false;
  signal.door = u8(door);
  signal.code = u8(code);
  signal.on = u8(on);
  // Never joined: the signal threads live as long as the program, which ends by _exit.
  static std::list<platform::Thread> threads;
  platform::Thread& thread = threads.emplace_back();
  if (!thread.Create([&controller, signal] { RunDoorSignal(controller, signal); }, "ScenarioSignal")) {
    threads.pop_back();
    return false;
  }
  thread.Release();
  return true;
}

constexpr Verb kIoVerbs[] = {
    {"input", &IoInput},
    {"relay", &IoRelay},
    {"reader", &IoReader},
    {"signal", &IoSignal},
};

bool IoVerb(CController& controller, std::istringstream& in) {
  std::string what;
  if (!(in >> what)) return false;
  for (const Verb& v : kIoVerbs)
    if (what == v.name) return v.run(controller, in);
  return false;
}

bool DoorsVerb(CController&, std::istringstream& in) {
  int door = -1, offset = -1, value = -1;
  if (!(in >> door >> offset >> value) || !AtEnd(in)) return false;
  CDoor* target = Door(door);
  if (!target || offset < 0 || offset >= int(CDoor::kRecordBytes) || value < 0 || value > 0xFF) return false;
  u8 record[CDoor::kRecordBytes];
  target->GetRecord(record);
  record[offset] = u8(value);
  target->SetRecord(record, true);
  return true;
}

// The seed lines: cards, reader and controller settings set as a host would, before a host
// link exists.
bool SeedCard(CController&, std::istringstream& in) {
  CCards* cards = Cards();
  return cards && StoreCard(*cards, in, true);
}

// One byte of the reader's configuration, applied.
bool SeedReader(CController&, std::istringstream& in) {
  int n = -1, offset = -1, value = -1;
  if (!(in >> n >> offset >> value) || !AtEnd(in)) return false;
  CCardReader* reader = Reader(n);
  if (!reader || offset < 0 || offset >= int(sizeof(ReaderConfig)) || value < 0 || value > 0xFF) return false;
  ReaderConfig config{};
  reader->GetConfig(&config);
  reinterpret_cast<u8*>(&config)[offset] = u8(value);
  reader->SetConfig(config, true);
  return true;
}

// One byte of the controller's settings record, applied.
bool SeedRecord(CController& controller, std::istringstream& in) {
  int offset = -1, value = -1;
  if (!(in >> offset >> value) || !AtEnd(in)) return false;
  if (offset < 0 || offset >= int(sizeof(ControllerRecord)) || value < 0 || value > 0xFF) return false;
  ControllerRecord record = controller.GetControllerRecord();
  reinterpret_cast<u8*>(&record)[offset] = u8(value);
  controller.SetControllerRecord(record, true);
  return true;
}

constexpr Verb kSeedVerbs[] = {
    {"card", &SeedCard},
    {"reader", &SeedReader},
    {"record", &SeedRecord},
};

bool SeedVerb(CController& controller, std::istringstream& in) {
  std::string what;
  if (!(in >> what)) return false;
  for (const Verb& v : kSeedVerbs)
    if (what == v.name) return v.run(controller, in);
  return false;
}

// The alarm interface of one door, set as a host would set its record.
bool AlarmVerb(CController&, std::istringstream& in) {
  int door = -1, status = -1, delay = -1, shunt = -1, relayNumber = -1;
  if (!(in >> door >> status >> delay >> shunt >> relayNumber) || !AtEnd(in)) return false;
  CDoor* target = Door(door);
  CInput* shunted = Input(shunt);
  CRelay* relay = Relay(relayNumber);
  if (!target || !Input(status) || !shunted || !relay || status > 0xFF || shunt > 0xFF || relayNumber > 0xFF ||
      delay < 0 || delay > 0xFFFF)
    return false;
  RelayConfig relayConfig = relay->GetConfig();
  relayConfig.enabled = 1;
  relay->SetConfig(relayConfig, 1);
  InputConfig inputConfig = shunted->GetConfig();
  inputConfig.enabled = 1;
  shunted->SetConfig(inputConfig, true);
  DoorRecord record = target->Fields();
  record.alarmStatusFlag = 1;
  record.alarmStatusNumber = u8(status);
  record.exitDelay = u16(delay);
  record.exitDelayInputLink[0] = 1;
  record.exitDelayInputLink[1] = 0;
  record.exitDelayInputLink[2] = u8(shunt);
  record.exitDelayInputLink[3] = 0;
  record.relayActions[kDoorRelayArmed] = {0, 1, 0, u8(relayNumber)};
  target->SetRecord(record, true);
  return true;
}

constexpr u16 kTimedRelaySeconds = 5;
constexpr u32 kLoopPauseSeconds = 61;

// The record's date and minute packed as the table keeps them, with its flags.
u32 PackWhen(const platform::SystemTime& at, u32 flags) {
  return flags | u32(at.year - CActionDefs::kFirstYear) | u32(at.month) << 6 | u32(at.day) << 10 |
         u32(at.hour) << 16 | u32(at.minute) << 21;
}

// One timed record in the first free place, as a host would store it.
bool StoreTimedAction(CActionDefs& actions, const ActionRecord& record, bool catchUp) {
  const u16 index = actions.FindFree();
  return index < CActionDefs::kRecords && actions.SetRecord(record, index, catchUp);
}

// The loop record is earlier than every minute, so a timed pass stops its repeating (the
// start-up runs one): it is stored one second after the next minute's pass, which leaves the
// table most of a minute to be saved as stored.
bool ActionLoop(CController& controller, CActionDefs& actions) {
  platform::SystemTime now = platform::LocalTime();
  Pause(controller, (kLoopPauseSeconds - now.second) * 1000 - now.milliseconds);
  now = platform::LocalTime();
  ActionRecord record{};
  platform::SystemTime yearBack = now;
  yearBack.year = u16(now.year - 1);
  yearBack.day = std::min<u16>(now.day, 28);
  record.when = PackWhen(yearBack, ActionRecord::kRepeating);
  record.action = CActionDefs::kRelayOff;
  record.kind = CActionDefs::kKindTimed;
  return StoreTimedAction(actions, record, false);
}

bool ActionsVerb(CController& controller, std::istringstream& in) {
  CActionDefs* actions = ActionDefs();
  std::string what;
  if (!actions || !(in >> what) || !AtEnd(in)) return false;
  if (what == "loop") return ActionLoop(controller, *actions);
  if (what.empty() || what.size() > 3 || what.find_first_not_of("0123456789") != std::string::npos) return false;
  const int relayNumber = std::stoi(what);
  CRelay* relay = Relay(relayNumber);
  if (!relay || relayNumber > 0xFF) return false;
  RelayConfig config = relay->GetConfig();
  config.enabled = 1;
  relay->SetConfig(config, 1);
  ActionRecord record{};
  record.when = PackWhen(platform::MsToSystemTime(platform::SystemTimeToMs(platform::LocalTime()) + 60000), 0);
  record.action = CActionDefs::kTimedRelay;
  record.target = u8(relayNumber);
  record.duration = kTimedRelaySeconds;
  record.kind = CActionDefs::kKindTimed;
  return StoreTimedAction(*actions, record, true);
}

constexpr Verb kVerbs[] = {
    {"mark", &Mark},
    {"reset", &Reset},
    {"persist", &Persist},
    {"cards", &CardsVerb},
    {"io", &IoVerb},
    {"doors", &DoorsVerb},
    {"seed", &SeedVerb},
    {"alarm", &AlarmVerb},
    {"actions", &ActionsVerb},
};

// The line as logged: the word after "pin" is a PIN and stays out of the log.
std::string Masked(const std::string& line) {
  std::istringstream in(line);
  std::string masked, word;
  bool pin = false;
  while (in >> word) {
    masked += (masked.empty() ? "" : " ") + (pin ? std::string("masked") : word);
    pin = word == "pin";
  }
  return masked;
}

void RunSection(const std::vector<std::string>& lines) {
  CController& controller = *AwaitController();
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs)
      if (name == v.name) verb = &v;
    bool ran = false;
    if (verb) {
      CController::WorkLockGuard work(controller);
      ran = verb->run(controller, in);
    }
    platform::DebugPrintf("scenario: %s %s\r\n", ran ? "ran" : "refused", Masked(line).c_str());
  }
}

int ScenarioEntry(const char16_t* commandLine) {
  board::RegisterBoardModels();
  RegisterCoreParts(g_ControllerParts);
  RegisterDeviceParts(g_ControllerParts);
  RegisterAccessParts(g_ControllerParts);
  RegisterLinkParts(g_ControllerParts);
  RegisterWebParts(g_ControllerParts);
  CController::SetTraceMessages(platform::TraceMessagesRequested());
  static platform::Thread scenario;
  const std::vector<std::string> lines = TakeSection();
  if (!lines.empty() && scenario.Create([lines] { RunSection(lines); }, "Scenario")) scenario.Release();
  return WinMain(nullptr, nullptr, commandLine, 0);
}

}  // namespace

int main(int argc, char** argv) { platform::RunBoardApplication(argc, argv, &ScenarioEntry); }
