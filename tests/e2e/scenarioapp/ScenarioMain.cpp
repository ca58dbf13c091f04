// The board's own application with one scenario thread beside the controller, for the
// end-to-end tests of what nothing outside the program can request yet. At each boot the
// thread takes the first line of \NandDisk\scenario.txt and deletes the file, so that the
// scenario runs once:
//   mark                 one input event with data word 1 = 0xC0FFEE after the start-up
//   reset MODE SECONDS   the mark; one board second before SECONDS have passed a change of
//                        table 11 that is not yet saved when, SECONDS board seconds after the
//                        start-up, controller message 31 with MODE follows
//   persist              31 s after the start-up: fixed contents into tables 11, 12, 15 and 32
//                        as a host would write them; 15 s later 300 input events with the
//                        sequence number in data word 1; 2 s later message 31 with mode 6
// Without the file the program runs as the board's own.
#include <cstring>
#include <sstream>
#include <string>

#include "access/AccessParts.h"
#include "board/BoardModels.h"
#include "core/Controller.h"
#include "core/CoreParts.h"
#include "core/EventRecord.h"
#include "core/Startup.h"
#include "devices/DeviceParts.h"
#include "hostlink/LinkParts.h"
#include "platform/ChannelBoard.h"
#include "platform/Debug.h"
#include "platform/File.h"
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

std::string TakeScenario() {
  platform::File file;
  if (!file.Open(kScenarioFile, platform::FileAccess::Read, platform::FileOpen::OpenExisting)) return {};
  char buffer[256] = {};
  u32 got = 0;
  file.Read(buffer, sizeof buffer - 1, &got);
  file.Close();
  platform::DeleteFile(kScenarioFile);
  std::string text(buffer, got);
  return text.substr(0, text.find('\n'));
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

void RunScenario(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  CController& controller = *AwaitController();
  if (verb == "mark") {
    LogEvent(controller, kMark);
  } else if (verb == "reset") {
    u32 mode = 0, seconds = 0;
    if (!(in >> mode >> seconds) || seconds < 1) return;
    LogEvent(controller, kMark);
    platform::Sleep((seconds - 1) * 1000);
    ChangeHoliday(controller);
    platform::Sleep(1000);
    platform::DebugPrintf("scenario: reset %u\r\n", mode);
    controller.PostControllerMessage(kMsgReset, u16(mode), 0, 0);
  } else if (verb == "persist") {
    platform::Sleep(kPersistStartMs);
    platform::DebugPrintf("scenario: tables\r\n");
    WriteTables(controller);
    platform::Sleep(kPersistEventsMs);
    for (u32 sequence = 0; sequence < kPersistEvents; ++sequence) LogEvent(controller, sequence);
    platform::DebugPrintf("scenario: %u events\r\n", kPersistEvents);
    platform::Sleep(kPersistResetMs);
    controller.PostControllerMessage(kMsgReset, kResetSoftByOperator, 0, 0);
  }
}

int ScenarioEntry(const char16_t* commandLine) {
  board::RegisterBoardModels();
  RegisterCoreParts(g_ControllerParts);
  RegisterDeviceParts(g_ControllerParts);
  RegisterAccessParts(g_ControllerParts);
  RegisterLinkParts(g_ControllerParts);
  RegisterWebParts(g_ControllerParts);
  static platform::Thread scenario;
  const std::string line = TakeScenario();
  if (!line.empty() && scenario.Create([line] { RunScenario(line); }, "Scenario")) scenario.Release();
  return WinMain(nullptr, nullptr, commandLine, 0);
}

}  // namespace

int main(int argc, char** argv) { platform::RunBoardApplication(argc, argv, &ScenarioEntry); }
