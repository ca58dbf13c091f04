// CController: the start-up between object creation and the message loop, the one-second
// tick, the minute clock's events and the reset that ends every run.
#include <memory>

#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"
#include "core/EventRecord.h"
#include "core/FileHelpers.h"
#include "core/Jumpers.h"
#include "core/ObjectHandle.h"
#include "core/RamDiskBuffer.h"
#include "core/Startup.h"
#include "core/StatusWord.h"
#include "platform/Board.h"
#include "platform/Debug.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

constexpr u8 kCausePushButton = 0x10;
constexpr u8 kCauseProgram = 0x08;

constexpr char16_t kIndexFile[] = u"\\RamDisk\\Index.DAT";

constexpr u16 kFirstMandatoryTable = 5;  // 5..10: the tables every configuration has
constexpr u16 kLastMandatoryTable = 10;
constexpr u8 kModules = 63;
constexpr u8 kDeviceResetSeconds = 2;

constexpr u32 kShowRestart = 11;
constexpr u32 kShowOff = 14;
constexpr u32 kOutputsAll = 0x1F;
constexpr u32 kOutputsKept = 0x0C;  // outputs and reader power; relays, doors and modules stay
constexpr u32 kResetWatchdogMs = 1;
constexpr u32 kResetSettleMs = 1000;
constexpr u32 kResetDelayMs = 7000;
constexpr u32 kIdleStepMs = 10;
constexpr u32 kClockLockTryMs = 50;
constexpr u8 kResetControlByte = 220;  // of the signature block

}  // namespace

void CController::StartUp() {
  // An unreadable clock is set back and reported; the configuration is kept.
  u32 report = CheckClock() ? 0u : u32(kStatusClockChip);
  const u8 cause = watchDog_ ? watchDog_->ReadStatus() : u8(platform::ResetCause() & 0xFF);

  const bool loaded = LoadTables();
  report |= loaded ? RecordRestartCause(cause) : EnterFactoryState();
  if (controllerRecord_.decisionMode == 0) report |= DropEventsLoggedOnline();
  if (CheckJumpers(kJumperJp3Fitted)) {
    SetStatusBits(kStatusNetworkForcedStatic);
    report |= kStatusNetworkForcedStatic;
  }
  platform::DebugPrintf("CController::StartUp cause 0x%02X status 0x%08X\r\n", unsigned(cause), StatusLow());
  ReportStatus(report);

  UpdateTimeOfDay();
  UpdateHolidayState();
  EvaluateAllSchedules();
  RefreshAll();
  // The input words the microcontroller kept over the reboot were read at the link's start,
  // before this controller took messages: read again, each posts its message 1.
  if (IMcuLink* mcu = g_McuLink) {
    for (u8 group = 0; group < 2; ++group) mcu->ReadInputs(group);
  }

  // The host gets every category of the status report, of the items in use, once it polls;
  // done and sent keep what they had.
  {
    StatusRequest& request = HostStatusRequest();
    request.active = 1;
    request.alarmOnly = 0;
    request.inUseOnly = 1;
    for (u8 category = 0; category < StatusRequest::kCategories; ++category) request.categories[category] = 1;
    request.categories[6] = 0;
  }
  StartSecondTimer();
  if (serialLink1_) serialLink1_->Start();
  if (serialLink3_) serialLink3_->Start();
  if (ipLink_) ipLink_->Start();
  const CEventBuffer* buffer = EventBufferObject();
  const CRamDiskBuffer* store = buffer ? buffer->Store() : nullptr;
  platform::DebugPrintf("StartUp: %s, event store %d\r\n", loaded ? "tables loaded" : "factory state",
                        store ? int(store->GetInitStatus()) : -1);
}

void CController::StartSecondTimer() {
  ITimerManager* timers = timerManager_.load();
  if (!timers) return;
  TimerRecord record{MakeObjectHandle(ObjectKind::kController, 0), kTimerController, 0, 0, 1, kTimerPeriodic};
  timers->AddTimer(&record);
}

void CController::RefreshAll() {
  RefreshStatus();
  for (auto& reader : readers_)
    if (reader) reader->ApplyConfig();
  for (auto& output : outputs_)
    if (output) output->ApplySettings();
  for (auto& relay : relays_)
    if (relay) relay->CheckSchedules();
  for (auto& input : inputs_)
    if (input) input->Refresh(1);
  if (DecidesLocally()) {
    for (auto& input : inputs_)
      if (input) input->RefreshDoorShunt();
    for (auto& relay : relays_)
      if (relay) relay->Reevaluate();
  }
  deviceResetCountdown_ = kDeviceResetSeconds;
  for (auto& door : doors_)
    if (door) door->ApplyConfig();
  if (onboardMonitor_) onboardMonitor_->ReadAll();
  if (integration_) integration_->Start();
  if (actionDefs_) actionDefs_->CatchUpAll();
  if (modulesPoll_) modulesPoll_->Start();
  if (webProtocol_) webProtocol_->StartServices();
}

void CController::RefreshStatus() {
  if (!(StatusLow() & kStatusDefaultsLoaded)) ReloadHostOfflineCountdown();
  if (access_) access_->RecountAreas();
  if (ITimerManager* timers = timerManager_.load()) {
    const ControllerRecord& record = controllerRecord_;
    timers->SetDstDates(record.clockBackMonth, record.clockBackDay, record.clockForwardMonth, record.clockForwardDay);
  }
  if (DecidesLocally()) {
    for (auto& relay : relays_)
      if (relay) relay->Reevaluate();
  }
}

void CController::ResetDevices() {
  for (auto& door : doors_)
    if (door) door->RefreshArmState();
  for (auto& relay : relays_)
    if (relay) relay->Update();
  if (expansionModules_) expansionModules_->Refresh();
  if (modulesPoll_) {
    for (u8 module = 1; module <= kModules; ++module) modulesPoll_->BuildModuleOutputs(module);
  }
}

void CController::ReloadHostOfflineCountdown() {
  hostOfflineCountdown_ = GetControllerByte(offsetof(ControllerRecord, hostOfflineDelay));
}

void CController::OnSecondTick() {
  if (watchDog_) watchDog_->ReportAlive(kWatchdogBit);
  if (saveCountdown_.load() != 0 && saveCountdown_.fetch_sub(1) == 1) {
    PostControllerMessage(kMsgTableChanged, kTableSaveNow, 0, 0);
  }
  if (access_) access_->Tick();
  // The link threads reload this countdown at any moment: only a decrement from 1 goes offline.
  u8 offline = hostOfflineCountdown_.load();
  while (offline != 0 && !hostOfflineCountdown_.compare_exchange_weak(offline, u8(offline - 1))) {
  }
  if (offline == 1) SetHostOffline();
  if (deviceResetCountdown_.load() != 0 && deviceResetCountdown_.fetch_sub(1) == 1) ResetDevices();
  if (indicatorCountdown_.load() != 0 && indicatorCountdown_.fetch_sub(1) == 1 &&
      (StatusLow() & kStatusNetworkNotReady) && controllerStatus_) {
    controllerStatus_->UpdateStatusIndicator();
  }
  ++uptime_;
}

// The clock thread must not wait for the work lock while the controller stops its clock.
void CController::ClockCallback(u32 kind) {
  CController* controller = g_Controller;
  if (!controller) return;
  while (!controller->TryLockWork(kClockLockTryMs)) {
    if (!controller->IsRunning() || controller->IsDestroying()) return;
  }
  controller->OnClockEvent(kind);
  controller->UnlockWork();
}

void CController::OnClockEvent(u32 kind) {
  switch (kind) {
    case 0:
      UpdateTimeOfDay();
      PostControllerMessage(kMsgNewMinute, 0, 0, 0);
      return;
    case 3:
      UpdateTimeOfDay();
      PostControllerMessage(kMsgNewDate, 0, 0, 0);
      PostControllerMessage(kMsgNewMinute, 0, 0, 0);
      return;
    case 5:
    case 6: {
      if (GetCommMode() == kCommWebHost && webProtocol_) {
        webProtocol_->ApplyDstSchedule(1);
        return;
      }
      // The switch date was used: it is not applied again next year unless the host sets it.
      ControllerRecord record = controllerRecord_;
      if (kind == 5) {
        record.clockBackDay = 0;
        record.clockBackMonth = 0;
      } else {
        record.clockForwardDay = 0;
        record.clockForwardMonth = 0;
      }
      SetControllerRecord(record, false);
      return;
    }
    default:
      return;
  }
}

void CController::Reset(u16 mode) {
  platform::DebugPrintf("CController::Reset mode %d\r\n", int(mode));
  running_ = false;
  platform::Sleep(1);
  if (watchDog_) watchDog_->ReportAlive(kWatchdogBit);
  ShowStatus(mode == kResetPowerOff ? kShowOff : kShowRestart);
  platform::Sleep(1);
  if (mode != kResetWithoutSave) SaveDirtyTables(0);
  if (mode == kResetAfterDelay) platform::Sleep(kResetDelayMs);
  DestroyObjects();
  ResetOutputs(mode == kResetFactory || mode == kResetPowerOff ? kOutputsAll : kOutputsKept);
  if (mode == kResetFactory) {
    WipeRamDisk();
    if (IEventBuffer* events = eventBuffer_.load()) events->DeleteFiles();
    // Nothing may copy the RAM disk back before the board resets.
    if (INandDiskMirror* mirror = nandMirror_.load()) mirror->Disable();
  } else {
    if (mode == kResetSoftByController || mode == kResetSoftByOperator) {
      ClearStatusBits(kStatusResetByOperator | kStatusResetByPower);
      SetStatusBits(mode == kResetSoftByOperator ? kStatusResetByOperator : kStatusResetByPower);
      MarkDirty(kTableRuntimeVariables);
      SaveDirtyTables(0);
    }
    // The RAM disk does not survive the board's reset: the mirror's final copy puts what was
    // saved, the event store with it, on the NAND disk first.
    DeleteShared(nandMirror_);
  }
  DeleteServices();
  DeleteShared(timerManager_);
  hostProtocol_.reset();

  if (mode == kResetPowerOff) {
    platform::SetSystemPowerState(nullptr, platform::kPowerStateOff);
    AwaitBoardReset();
    return;
  }
  // A watchdog whose device never opened starts nothing: the board is asked directly.
  if (!watchDog_) platform::Reboot();
  platform::Sleep(kResetSettleMs);
  if (watchDog_->Start(kResetWatchdogMs) == 0) platform::Reboot();
  AwaitBoardReset();
}

void CController::ResetOutputs(u32 mask) {
  if (mask & 0x1) {
    for (u16 i = 0; i < 4; ++i)
      if (IRelay* relay = Relay(i)) relay->SetState(0, 257);
  }
  if ((mask & 0x10) && expansionModules_) expansionModules_->ResetOutputs();
  if (mask & 0x2) {
    for (u16 i = 0; i < 4; ++i)
      if (IDoor* door = Door(i)) door->SetManualUnlock(0, 0);
  }
  if (mask & 0x4) {
    for (auto& output : outputs_)
      if (output) output->Deactivate();
  }
  if ((mask & 0x8) && controllerStatus_) controllerStatus_->SetReaderPower(0, 0, 0);
}

void CController::WipeRamDisk() {
  ::DeleteFiles(u"\\RamDisk\\", u"*.*", false);
  if (INandDiskMirror* mirror = nandMirror_.load()) mirror->WipeMirror();
}

void CController::ResetClock() {
  platform::SystemTime time{};
  time.year = 2005;
  time.month = 1;
  time.day = 1;
  time.dayOfWeek = 6;  // a Saturday
  platform::SetLocalTime(time);
  if (!g_ControllerParts.rtcChip) return;
  const std::unique_ptr<IRtcChip> chip(g_ControllerParts.rtcChip());
  if (chip && chip->IsOpen()) chip->WriteControl(g_Signature ? g_Signature[kResetControlByte] : 0);
}

bool CController::CheckJumpers(u32 expected) { return FittedJumpers() == expected; }

// The restart bits that came back in the runtime variables say what the last run asked for.
u32 CController::RecordRestartCause(u8 cause) {
  if (cause & kCausePushButton) {
    SetStatusBits(kStatusResetByPushButton);
    return kStatusResetByPushButton;
  }
  if (cause & kCauseProgram) {
    if (StatusLow() & kStatusResetByPower) {
      uptime_ = 0;
      return kStatusResetByPower;
    }
    if (StatusLow() & kStatusResetByOperator) {
      ClearStatusBits(kStatusResetByOperator);
      // Saved now, so that a later restart is not taken for the operator's again.
      PostControllerMessage(kMsgTableChanged, kTableRuntimeVariables, 0, 0);
      return kStatusResetByOperator;
    }
    SetStatusBits(kStatusWarmReset);
    uptime_ = 0;
    return kStatusWarmReset;
  }
  SetStatusBits(kStatusResetByPower);
  uptime_ = 0;
  return kStatusResetByPower;
}

u32 CController::EnterFactoryState() {
  // What a load that failed half-way restored from the runtime variables is not this state's.
  ClearStatusBits(kStatusResetByPower | kStatusResetByOperator | kStatusHostOffline);
  uptime_ = 0;
  SetStatusBits(kStatusDefaultsLoaded);
  u32 report = kStatusDefaultsLoaded;
  const bool indexExisted = FileExists(kIndexFile);
  WipeRamDisk();
  ZeroIndexRecord();
  ResetObjects();
  if (!indexExisted) ResetClock();
  if (networkSettings_ && !networkSettings_->IsConfigured()) {
    SetStatusBits(kStatusNetworkFactory);
    report = kStatusNetworkFactory;
  }
  // Written at once: the next start must find every table its load needs.
  PostControllerMessage(kMsgTableChanged, kTableController, 0, 0);
  for (u16 id = kFirstMandatoryTable; id <= kLastMandatoryTable; ++id) {
    if (tableOwners_[id]) PostControllerMessage(kMsgTableChanged, id, 0, 0);
  }
  PostControllerMessage(kMsgTableChanged, kTableRuntimeVariables, 0, 0);
  PostControllerMessage(kMsgTableChanged, kTableSaveNow, 0, 0);
  return report;
}

// The host decides: an unsent event of a time the host was reachable would reach it late
// and out of order, so the unit starts offline with an empty buffer.
u32 CController::DropEventsLoggedOnline() {
  IEventBuffer* events = eventBuffer_.load();
  if (!events) return 0;
  u8 record[IEventBuffer::kRecordBytes] = {};
  if (!events->ReadNext(record)) return 0;
  events->StepBack();
  if (record[EventRecord::kHostOfflineOffset] != 0) return 0;
  events->Clear();
  SetStatusBits(kStatusHostOffline);
  return kStatusHostOffline;
}

bool CController::CheckClock() {
  if (!controllerStatus_ || controllerStatus_->CheckRtcChip()) return true;
  ResetClock();
  SetStatusBits(kStatusClockChip);
  return false;
}

// Handed over directly: the supervision logs an event for each reported bit.
void CController::ReportStatus(u32 low) {
  if (!controllerStatus_) return;
  ControllerMessage message{};
  message.code = kMsgStatusChanged;
  message.a = low;
  controllerStatus_->OnStatusChanged(message);
}

void CController::AwaitBoardReset() {
  while (!StopRequested()) platform::Sleep(kIdleStepMs);
}
