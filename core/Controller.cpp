/*
 * Runs the worker thread that builds the controller's parts and then handles posted messages and
 * timer expiries. Posters and the timer callback only store a record in a ring or queue and set an
 * event; the worker wakes, takes the records one by one under the work lock and hands each to the
 * object it names. The ring lock covers just the message rings, the work lock the owned objects.
 * InitMembers must have made locks and events before the thread is resumed, and the destructor
 * joins the thread before it deletes them.
 */
#include "core/Controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/ApplicationImage.h"
#include "core/ControllerEvents.h"
#include "core/ObjectHandle.h"
#include "core/Version.h"
#include "platform/Board.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"
#include "platform/Thread.h"
#include "platform/Time.h"

// Atomic because threads that hold none of the controller's locks read it. InitMembers publishes
// it before the parts are made, so a reader can meet a controller whose members are still empty.
std::atomic<CController*> g_Controller{nullptr};
IMcuLink* g_McuLink = nullptr;

namespace {

constexpr u32 kIndicatorId = 1;
constexpr u32 kModuleBusPort = 2;
constexpr u32 kTimerPeriodMs = 1000;
constexpr u32 kTimerTicksPerUnit = 2;
constexpr u32 kAccessStatusCardExpired = 37;
constexpr u32 kLinkDenied = 1;  // the output link code of a denial
// DispatchMessage splits the index for Process: the high byte is its first argument and the low
// byte its second, so this value arrives as 1 and 0.
constexpr u16 kActionDefsMinute = 0x0100;
constexpr u32 kInputsRefreshedAtMcuRestart = 16;
constexpr u32 kReadersWithPortDrivers = 4;
constexpr u32 kInvertedCardReaders = 4;

std::atomic<CController::MessageObserver> g_messageObserver{nullptr};
std::atomic<void*> g_messageObserverContext{nullptr};
std::atomic<bool> g_traceMessages{false};

// Keys, PIN entries and access decisions carry PIN digits, and so do the reader frames of
// keypad key types 4 and 5: the trace names them without their fields. This is the one place
// the messages are printed, so nothing else masks them.
bool CarriesPinDigits(const ControllerMessage& message) {
  switch (message.code) {
    case kMsgKeypadKey:
    case kMsgKeypadEntry:
    case kMsgAccessDecision:
      return true;
    case kMsgReaderData:
      return message.data[0] == 4 || message.data[0] == 5;
    default:
      return false;
  }
}

void TraceMessage(const ControllerMessage& message) {
  if (CarriesPinDigits(message)) {
    platform::DebugPrintf("CController::GetControllerMessage code %u index %u masked\r\n", unsigned(message.code),
                          unsigned(message.index));
    return;
  }
  // Two hex digits for each byte and one terminator. Each snprintf writes its own terminator,
  // which the next pair overwrites: 0x1F followed by 0xA0 gives 1fa0.
  char data[2 * ControllerMessage::kDataBytes + 1] = {};
  for (u32 i = 0; i < ControllerMessage::kDataBytes; ++i) std::snprintf(data + 2 * i, 3, "%02x", message.data[i]);
  platform::DebugPrintf("CController::GetControllerMessage code %u index %u a 0x%X b 0x%X data %s\r\n",
                        unsigned(message.code), unsigned(message.index), message.a, message.b, data);
}

}  // namespace

CController::CController() : CThreadBase(1, "NIL") {
  destroying_ = false;
  running_ = InitMembers();
  // A controller whose members did not initialise must not run its start-up under an
  // entry routine that is already giving up on it.
  if (running_ && HasThread()) Resume();
}

CController::~CController() {
  // The thread goes first: no dispatch may run while the members are deleted. The loop
  // sees the destroying flag once woken; a thread never resumed is cancelled at its gate
  // without running its start-up.
  destroying_ = true;
  if (events_[0].IsValid()) events_[0].Set();
  StopAndJoin();
  tableOwners_.fill(nullptr);  // the owners go below; nothing saves or loads any more

  ShowStatus(0);
  running_ = false;
  // The timer service goes before the queue its callback fills and before the objects its records
  // name. The cancelled key is the same controller handle that RouteTimerRecord expects for
  // kTimerController.
  if (ITimerManager* timers = timerManager_.load())
    timers->CancelTimer(MakeObjectHandle(ObjectKind::kController, 0), kTimerController);
  DeleteShared(timerManager_);
  integration_.reset();
  DestroyObjects();
  hostProtocol_.reset();
  DeleteShared(timerEvents_);
  // The mirror's final copy includes the event store, and its thread posts: it goes before
  // the event buffer, while the rings and their lock still exist.
  DeleteShared(nandMirror_);
  DeleteShared(eventBuffer_);
  DeleteServices();
  controllerStatus_.reset();  // kept by DeleteServices once the timer service is gone
  watchDog_.reset();
  for (auto& input : inputs_) input.reset();
  for (auto& output : outputs_) output.reset();
  for (auto& relay : relays_) relay.reset();
  for (auto& reader : readers_) reader.reset();
  for (auto& door : doors_) door.reset();
  access_.reset();
  cards_.reset();
  actionDefs_.reset();
  // The locks go after the members: DestroyObjects and DeleteServices take the work lock, and a
  // member that posts while it is deleted takes the ring lock.
  workLock_.reset();
  ringLock_.reset();
  for (auto& event : events_) event.Close();
  // The global is cleared only if it still names this object, so a controller published later
  // stays. A failed exchange overwrites its expected value, hence the local copy.
  CController* self = this;
  g_Controller.compare_exchange_strong(self, nullptr);
}

void CController::Run() {
  {
    // The whole start-up is one hold of the work lock, so a link thread that takes the lock cannot
    // enter a half-built controller. It is released before the loop, where each message and expiry
    // takes it afresh.
    WorkLockGuard work(*this);
    // Reset returns only when the thread is asked to stop (the in-process test board).
    if (!CreateQueueAndCards() || !StartTimer()) {
      Reset(kResetFactory);
      return;
    }
    networkSettings_.reset(MakePart<INetworkSettings>(g_ControllerParts.networkSettings));
    ControllerRecord record = controllerRecord_;
    record.inputCount = 16;
    StoreControllerRecord(record);
    CreateDevices();
    CreateAccessObjects();
    CreateHostLinks();
    CreateIntegration();
    StartUp();
  }
  while (!ShouldStop()) {
    const u32 woken = platform::WaitForAny(events_.data(), u32(events_.size()), platform::kInfinite);
    // The destructor sets event 0 just to end this wait, so the stop request is tested before the
    // wake counts as work.
    if (ShouldStop()) break;
    // Event 0 announces messages and event 1 expiries; any other result of the wait is no wake.
    if (woken != 0 && woken != 1) continue;
    // Messages first, then the expiries: a steady stream of messages must not starve the
    // timers, so every wake looks at both.
    DrainMessages();
    DispatchTimerEvents();
  }
}

// Copies the message into a ring and wakes the worker, taking no lock but the ring lock. Data
// beyond kDataBytes is cut, and shorter data leaves zeros behind it. False means that the lock or
// the event is missing or the event could not be set; a full ring does not show in the result, it
// loses its oldest message.
bool CController::PostControllerMessage(u16 code, u16 index, u32 a, u32 b, std::span<const u8> data) {
  if (!ringLock_ || !events_[0].IsValid()) return false;
  ControllerMessage message{};
  message.code = code;
  message.index = index;
  message.a = a;
  message.b = b;
  if (!data.empty()) {
    std::memcpy(message.data, data.data(), std::min<size_t>(data.size(), ControllerMessage::kDataBytes));
  }
  // The observer runs on the posting thread before the ring lock is taken, so it does not hold up
  // other posters, and it also sees messages that a full ring drops later.
  if (MessageObserver observer = g_messageObserver.load()) observer(g_messageObserverContext.load(), message);
  ringLock_->Lock();
  // Relay drives have a ring of their own, so a burst of other messages cannot push them out.
  // GetControllerMessage empties ring A first, so they wait until it has nothing left.
  if (code == kMsgRelayDrive) {
    PushToRing(ringB_, message);
  } else {
    PushToRing(ringA_, message);
  }
  ringLock_->Unlock();
  return events_[0].Set();
}

// True says only that nothing waits in the rings: a message already taken may still be in
// dispatch.
bool CController::RingsEmpty() const {
  if (!ringLock_) return true;
  ringLock_->Lock();
  const bool empty = ringA_.readIndex == ringA_.writeIndex && ringB_.readIndex == ringB_.writeIndex;
  ringLock_->Unlock();
  return empty;
}

// DispatchTimerEvents pops a record only after routing it, so this stays false while the last
// expiry is still being handled.
bool CController::TimerEventsEmpty() const {
  CRecordQueue* queue = timerEvents_.load();
  u32 length = 0;
  const void* bytes = nullptr;
  return !queue || queue->PeekBuffer(&length, &bytes) != 1;
}

bool CController::GetControllerMessage(ControllerMessage* message) {
  bool taken = false;
  if (ringLock_) {
    ringLock_->Lock();
    taken = TakeFromRing(ringA_, message) || TakeFromRing(ringB_, message);
    ringLock_->Unlock();
  }
  // With both rings empty only the code is written; the other fields keep what the caller had in
  // them.
  if (!taken) message->code = kMsgNone;
  if (taken && g_traceMessages.load()) TraceMessage(*message);
  ReportDrops();
  return taken;
}

// Handles one message to its end under the work lock the caller already holds. Where the index
// picks an array slot it is checked against the array first, and since a slot or part may be
// empty, the pointer is tested as well; a message that finds no object has no effect. The message
// is taken by value because kMsgInvertedCard changes its index.
void CController::DispatchMessage(ControllerMessage message) {
  AssertWorkLockHeld();
  const u8 low = u8(message.a & 0xFF);
  switch (message.code) {
    case kMsgInputWord:
      if (OutOfRange(message, kInputGroups)) return;
      if (g_McuLink) g_McuLink->DecodeInputWord(message);
      return;
    case kMsgInputLine:
      if (OutOfRange(message, kInputs)) return;
      if (IInput* input = Input(message.index)) input->OnLineCode(low);
      return;
    case kMsgMcuRestarted:
      ReinitMcuDevices();
      return;
    case kMsgReaderData:
      if (OutOfRange(message, kReaders)) return;
      if (ICardReader* reader = Reader(message.index); reader && reader->IsDefined()) reader->OnReaderData(message);
      return;
    case kMsgCardDecoded:
    case kMsgDoorArm:
    case kMsgDoorPostpone:
    case kMsgDoorPassage:
    case kMsgKeypadEntry:
    case kMsgAccessDecision:
    case kMsgKeypadCode:
    case kMsgKeypadLockedOut:
    case kMsgKeypadLockReleased:
      if (OutOfRange(message, kReaders)) return;
      if (access_) access_->OnMessage(message);
      return;
    case kMsgCardExpired:
      if (OutOfRange(message, kReaders)) return;
      if (access_) {
        // The status code sits in the high byte: 37 << 8 is 0x2500.
        access_->LogAccessEvent(message.index, message.a, message.b, kAccessStatusCardExpired << 8, kLinkDenied);
        access_->EndDeniedAccess(message.index, 5, 0);
      }
      return;
    case kMsgKeypadKey:
      if (OutOfRange(message, kReaders)) return;
      if (ICardReader* reader = Reader(message.index); reader && reader->IsDefined()) {
        if (IKeypad* keypad = reader->Keypad()) keypad->OnKey(low);
      }
      return;
    case kMsgKeypadDoorEvent:
      if (OutOfRange(message, kDoors)) return;
      if (IDoor* door = Door(message.index)) {
        door->ReportEvent(46, 1, 0);
        door->TriggerAction(6, 1, 0, 0);
      }
      return;
    case kMsgLockDeviceInput:
      if (OutOfRange(message, kDoors)) return;
      if (IDoor* door = Door(message.index)) door->OnLockDeviceInput(low);
      return;
    case kMsgNewDate:
      // The holiday state is refreshed first, so that the schedules are evaluated with the new
      // date's types and not with those of the day before.
      UpdateHolidayState();
      EvaluateAllSchedules();
      return;
    case kMsgNewMinute:
      EvaluateAllSchedules();
      // Posted and not called: the action definitions run as a message of their own, after those
      // already waiting in ring A.
      PostControllerMessage(kMsgActionDefs, kActionDefsMinute, 0, 0);
      return;
    case kMsgSchedulesChanged:
      ApplyScheduleChanges();
      return;
    case kMsgRelayDrive:
      DriveRelay(message);
      return;
    case kMsgStatusChanged:
      if (controllerStatus_) controllerStatus_->OnStatusChanged(message);
      return;
    case kMsgReset:
      Reset(message.index);
      return;
    case kMsgTableChanged:
      OnTableChanged(message);
      return;
    case kMsgCardsRemoved:
      if (cards_) cards_->FreeRemoved();
      return;
    case kMsgApplicationReceived:
      UpdateApplication();
      return;
    case kMsgOsImageReceived:
      UpdateOsImage(message.a);
      return;
    case kMsgDoorPointsChanged:
      if (OutOfRange(message, kDoors)) return;
      if (expansionModules_) expansionModules_->Refresh();
      if (modulesPoll_) modulesPoll_->SyncDoorPoints(u8(message.index & 0xFF));
      return;
    case kMsgFloorInput:
      if (OutOfRange(message, kDoors)) return;
      if (IDoor* door = Door(message.index); door && door->HasFloors()) {
        if (IDoorFloors* floors = door->Floors()) floors->RefreshFloorRelay(low);
      }
      return;
    case kMsgIntegrationCommand:
      OnIntegrationCommand(message.index, message.a, message.b);
      return;
    case kMsgOutputPoint:
      if (modulesPoll_) {
        const u8 command[IModulesPoll::kCommandBytes] = {4, low, 0, 0, 0, 0, 0, 0};
        modulesPoll_->SetOutputPoint(u8(message.index & 0xFF), command);
      }
      return;
    case kMsgIpLinkSupervision:
      if (GetCommMode() == kCommWebHost) return;
      if (message.index == 0) {
        SetHostLinkLost(message.a != 0 || message.b != 0);
      } else if (message.index == 1) {
        ResetIpLinkSupervision(0);
      }
      return;
    case kMsgActionDefs:
      if (actionDefs_) actionDefs_->Process(u8(message.index >> 8), u8(message.index & 0xFF), message.a, message.b);
      return;
    case kMsgFloorSchedules:
      for (auto& door : doors_) {
        if (door && door->HasFloors()) door->UpdateScheduleUnlock(0, false);
      }
      return;
    case kMsgInvertedCard:
      // Indexes 0 to 3 become 4 to 7, so 2 reaches access_ as 6. Higher ones are dropped without a
      // trace line.
      if (message.index >= kInvertedCardReaders) return;
      message.index = u16(message.index + kInvertedCardReaders);
      if (access_) access_->OnMessage(message);
      return;
    case kMsgForwardStatus:
      ForwardStatus(message);
      return;
    case kMsgFirmwareEnd:
      OnFirmwareEnd(message);
      return;
    default:
      if (message.code >= kMsgReaderStatusFirst && message.code <= kMsgReaderStatusLast) {
        if (OutOfRange(message, kDoors)) return;
        if (IDoor* door = Door(message.index)) door->OnReaderStatus(message.code, low);
      }
      // 16, 17, 33, 41 and every code outside 1..47 are ignored.
      return;
  }
}

void CController::TimerCallback(void* context, const TimerRecord* record) {
  if (context) static_cast<CController*>(context)->QueueTimerEvent(record);
}

// Called through TimerCallback and does not take the work lock: it only queues the record and
// wakes the worker. A loss is counted here and printed by DispatchTimerEvents, and the event is
// set even then, so that the worker empties the queue.
void CController::QueueTimerEvent(const TimerRecord* record) {
  CRecordQueue* queue = timerEvents_.load();
  if (!queue || !record) return;
  if (queue->PushBuffer(sizeof(TimerRecord), record) == CRecordQueue::kDropped) ++lostExpiries_;
  if (events_[1].IsValid()) events_[1].Set();
}

// Routes the queued expiries one at a time, each under its own hold of the work lock, so that
// other threads get in between. True means that at least one record reached its object.
bool CController::DispatchTimerEvents() {
  if (const u32 lost = lostExpiries_.exchange(0)) {
    platform::DebugPrintf("CController::QueueTimerEvent %u expiries lost\r\n", lost);
  }
  CRecordQueue* queue = timerEvents_.load();
  if (!queue) return false;
  bool routed = false;
  for (;;) {
    WorkLockGuard work(*this);
    if (!running_) break;
    u32 length = 0;
    const void* bytes = nullptr;
    if (queue->PeekBuffer(&length, &bytes) != 1) break;
    // A record of another length is not routed but still popped below; left at the front it would
    // be peeked again without end. The copy avoids reading a TimerRecord through a pointer that
    // may not be aligned for it.
    if (length == sizeof(TimerRecord) && bytes) {
      TimerRecord record;
      std::memcpy(&record, bytes, sizeof record);
      if (RouteTimerRecord(record)) routed = true;
    }
    queue->PopFront();
  }
  return routed;
}

// Sets up the devices behind the microcontroller again after it restarted. If it does not become
// ready, the link is marked failed, the microcontroller is reset and nothing is configured;
// clearing the notified flag on both paths ends the handling of this restart.
void CController::ReinitMcuDevices() {
  IMcuLink* mcu = g_McuLink;
  if (!mcu) return;
  mcu->SetPresent(1);
  if (!mcu->WaitReady()) {
    mcu->SetFailed(1);
    mcu->ResetMcu();
    mcu->SetResetNotified(0);
    return;
  }
  // A restart that clears a link fault is posted as a status change. Only one with no fault to
  // clear is logged as a plain reset, so the same restart is not reported twice.
  if (const StatusBits changed = ClearStatusBits(kStatusMcuLink); changed.Any()) {
    PostStatusChange(changed);
  } else if (controllerStatus_) {
    controllerStatus_->LogControllerEvent(kEventMcuHasReset);
  }
  mcu->WriteReaderConfig();
  mcu->SetResetNotified(0);
  // Cleared before the inputs, outputs and reader ports are set up, so that the test at the end
  // sees only a failure from those steps.
  mcu->SetFailed(0);
  for (u16 i = 0; i < kInputsRefreshedAtMcuRestart; ++i) {
    if (IInput* input = Input(i)) input->Refresh(0);
  }
  for (auto& output : outputs_) {
    if (output) output->ApplySettings();
  }
  for (u16 i = 0; i < kReadersWithPortDrivers; ++i) {
    ICardReader* reader = Reader(i);
    if (ICardDrivers* drivers = reader ? reader->CardDrivers() : nullptr) drivers->ConfigureReaderPort(0);
  }
  if (mcu->HasFailed()) mcu->ResetMcu();
}

void CController::LockWork() {
  if (!workLock_) return;
  workLock_->Lock();
  // The lock nests, and the owner is stored only at the outermost hold. Two nested calls count 1
  // and 2; the first UnlockWork finds 2 and keeps the owner, the second finds 1 and clears it.
  if (workLock_->HolderCount() == 1) workOwner_ = platform::CurrentThreadId();
}

bool CController::TryLockWork(u32 ms) {
  if (!workLock_ || !workLock_->TryLockFor(ms)) return false;
  if (workLock_->HolderCount() == 1) workOwner_ = platform::CurrentThreadId();
  return true;
}

void CController::UnlockWork() {
  if (!workLock_) return;
  // Cleared while the lock is still held: after Unlock another thread may have stored its own id,
  // which this line would wipe out.
  if (workLock_->HolderCount() == 1) workOwner_ = 0;
  workLock_->Unlock();
}

// Needs no lock: a thread's id is stored only by that thread, so a value that changes meanwhile
// may name another thread or none, but not the caller by mistake.
bool CController::HoldsWorkLock() const { return workOwner_.load() == platform::CurrentThreadId(); }

void CController::AssertWorkLockHeld() const {
#ifndef NDEBUG
  // Compiled only without NDEBUG, where a call from a thread that does not hold the lock ends the
  // process at once.
  if (!HoldsWorkLock()) {
    platform::DebugPrintf("CController: controller-owned object entered without the work lock\r\n");
    std::abort();
  }
#endif
}

void CController::SetRawDataRequest(bool on) {
  AssertWorkLockHeld();
  rawDataRequested_ = on ? 1 : 0;
}

bool CController::RawDataRequested() const {
  AssertWorkLockHeld();
  return rawDataRequested_ != 0;
}


void CController::SetMessageObserver(MessageObserver observer, void* context) {
  // The context goes first because PostControllerMessage loads the observer and then the context:
  // once it sees a newly installed observer, the context is there too.
  g_messageObserverContext = context;
  g_messageObserver = observer;
}

void CController::SetTraceMessages(bool on) { g_traceMessages = on; }

// In the order of the steps: the rings' lock and the events come first, so that a member
// that posts while it starts (the NAND mirror asking for a restart) finds them.
bool CController::InitMembers() {
  statusRequest_ = StatusRequest{};
  cardSyncRequest_ = CardSyncRequest{};
  StoreControllerRecord(ControllerRecord{});
  tableDirty_.fill(0);
  saveCountdown_ = 0;
  indexRecord_ = IndexRecord{};
  tableOwners_.fill(nullptr);
  ClearConfiguration();
  indicatorCountdown_ = kIndicatorCountdownStart;

  ringLock_.reset(new (std::nothrow) CCountedCriticalSection(LockRank::kMessageRing, "message rings"));
  workLock_.reset(new (std::nothrow) CCountedCriticalSection(LockRank::kWork, "work"));
  events_[0] = platform::Event::Create(false, false);
  events_[1] = platform::Event::Create(false, false);
  // Published once a poster can use it: threads that run already (the microcontroller
  // link's) take its locks and rings as soon as they see it.
  g_Controller.store(this, std::memory_order_release);
  // The members made here are controller-owned like every other: entered under the lock.
  WorkLockGuard work(*this);

  bool result = true;
  watchDog_.reset(MakePart<IWatchDog>(g_ControllerParts.watchDog, kWatchdogTimeoutMs, true));
  if (watchDog_) {
    watchDog_->Register(kWatchdogBit);
    watchDog_->ReportAlive(kWatchdogBit);
    // The indicator is tried only when there is a watchdog. Where its factory is set, an indicator
    // that is missing or not open makes the start fail, while a missing watchdog or mirror does
    // not.
    if (g_ControllerParts.indicator) {
      indicator_.reset(MakePart<IIndicatorDevice>(g_ControllerParts.indicator, kIndicatorId));
      result = indicator_ && indicator_->IsOpen();
    }
  }
  if (result) {
    INandDiskMirror* mirror = MakePart<INandDiskMirror>(g_ControllerParts.nandMirror);
    // A mirror that did not start is deleted at once, so a non-null nandMirror_ stands for one
    // that reported itself started.
    if (mirror && !mirror->IsStarted()) {
      delete mirror;
      mirror = nullptr;
    }
    nandMirror_ = mirror;
  }
  if (!ringLock_ || !workLock_) result = false;
  if (!events_[0].IsValid() || !events_[1].IsValid()) result = false;
  return result;
}

// The timer queue is required, and so is the event buffer where a factory for it is set; without
// them Run asks for a factory reset. Missing cards do not change the result.
bool CController::CreateQueueAndCards() {
  auto* queue = new (std::nothrow) CRecordQueue(kTimerQueueSlots);
  if (queue && !queue->IsReady()) {
    delete queue;
    queue = nullptr;
  }
  timerEvents_ = queue;

  bool eventBufferMissing = false;
  if (g_ControllerParts.eventBuffer) {
    IEventBuffer* buffer = g_ControllerParts.eventBuffer();
    if (buffer && buffer->HasInitError()) {
      delete buffer;
      buffer = nullptr;
    }
    eventBuffer_ = buffer;
    eventBufferMissing = buffer == nullptr;
  }
  cards_.reset(MakePart<ICards>(g_ControllerParts.cards));
  return queue && !eventBufferMissing;
}

bool CController::StartTimer() {
  // Without a timer factory the controller runs on messages alone, and that counts as success.
  if (!g_ControllerParts.timerManager) return true;
  ITimerManager* timers =
      g_ControllerParts.timerManager(this, &CController::TimerCallback, kTimerPeriodMs, kTimerTicksPerUnit);
  timerManager_ = timers;
  // The steps stop at the first failure; the service then stays in timerManager_ for the
  // destructor to delete.
  return timers && timers->CreateSecondList(kTimerRelay) && timers->StartClock(&CController::ClockCallback);
}

void CController::CreateDevices() {
  for (u16 i = 0; i < kReaders; ++i) readers_[i].reset(MakePart<ICardReader>(g_ControllerParts.reader, i));
  for (u16 i = 0; i < kOutputs; ++i) outputs_[i].reset(MakePart<IOutput>(g_ControllerParts.output, i));
  for (u16 i = 0; i < kRelays; ++i) relays_[i].reset(MakePart<IRelay>(g_ControllerParts.relay, i));
  for (u16 i = 0; i < kInputs; ++i) inputs_[i].reset(MakePart<IInput>(g_ControllerParts.input, i));
  for (u16 i = 0; i < kDoors; ++i) doors_[i].reset(MakePart<IDoor>(g_ControllerParts.door, i));
  expansionModules_.reset(MakePart<IExpansionModules>(g_ControllerParts.expansionModules));
  modulesPoll_.reset(MakePart<IModulesPoll>(g_ControllerParts.modulesPoll, kModuleBusPort));
}

void CController::CreateAccessObjects() {
  access_.reset(MakePart<IAccess>(g_ControllerParts.access));
  controllerStatus_.reset(MakePart<IControllerStatus>(g_ControllerParts.controllerStatus));
  onboardMonitor_.reset(MakePart<IOnboardMonitor>(g_ControllerParts.onboardMonitor));
  powerMonitor_ = MakePart<IPowerMonitor>(g_ControllerParts.powerMonitor);
  actionDefs_.reset(MakePart<IActionDefs>(g_ControllerParts.actionDefs));
  accessObjectsCreated_ = true;
}

void CController::CreateIntegration() { integration_.reset(MakePart<IIntegration>(g_ControllerParts.integration)); }

// One message per hold of the work lock, so that a link thread waiting for it gets in
// between messages.
void CController::DrainMessages() {
  while (!ShouldStop()) {
    WorkLockGuard work(*this);
    ControllerMessage message;
    if (!GetControllerMessage(&message)) break;
    DispatchMessage(message);
  }
}

// Deletes the links and the parts that go with them, both before an update and at the end.
// hostProtocol_ is left alone because UpdateApplication and UpdateOsImage still use it after this
// call.
void CController::DestroyObjects() {
  WorkLockGuard work(*this);
  DeleteMember(serialLink1_);
  DeleteMember(serialLink3_);
  DeleteMember(modulesPoll_);
  DeleteMember(ipLink_);
  DeleteMember(webProtocol_);
  DeleteMember(networkSettings_);
}

void CController::DeleteServices() {
  WorkLockGuard work(*this);
  indicator_.reset();
  onboardMonitor_.reset();
  DeleteShared(powerMonitor_);
  expansionModules_.reset();
  // Its destructor cancels its timer, which needs the timer service.
  if (timerManager_.load()) controllerStatus_.reset();
  delete g_McuLink;
  g_McuLink = nullptr;
}

// The caller holds the ring lock. Equal indexes mean empty, so one slot stays unused: 4 slots hold
// 3 messages. With read at 0 and write at 3, a push moves write to 0; it meets read, which moves
// to 1, and the oldest message is lost and counted.
template <u32 Slots>
void CController::PushToRing(MessageRing<Slots>& ring, const ControllerMessage& message) {
  ring.slots[ring.writeIndex] = message;
  ring.writeIndex = (ring.writeIndex + 1) % Slots;
  if (ring.writeIndex == ring.readIndex) {
    ring.readIndex = (ring.readIndex + 1) % Slots;
    ++ring.dropped;
  }
}

template <u32 Slots>
bool CController::TakeFromRing(MessageRing<Slots>& ring, ControllerMessage* message) {
  if (ring.readIndex == ring.writeIndex) return false;
  *message = ring.slots[ring.readIndex];
  // Cleared so that a taken message, which may carry PIN digits, does not stay behind in the ring.
  ring.slots[ring.readIndex] = ControllerMessage{};
  ring.readIndex = (ring.readIndex + 1) % Slots;
  return true;
}

// Called after the ring lock is released, so printing does not hold up posters. The exchange reads
// and zeroes in one step: a drop counted in between shows up at the next call.
void CController::ReportDrops() {
  if (const u32 dropped = ringA_.dropped.exchange(0)) {
    platform::DebugPrintf("CController::GetControllerMessage ring %c dropped %u\r\n", 'A', dropped);
  }
  if (const u32 dropped = ringB_.dropped.exchange(0)) {
    platform::DebugPrintf("CController::GetControllerMessage ring %c dropped %u\r\n", 'B', dropped);
  }
}

// The key names the owner by handle; one that does not name a present object of the
// timer's kind is dropped, so a timer that outlived its owner finds nothing.
bool CController::RouteTimerRecord(const TimerRecord& record) {
  if (record.type < kTimerIpLink || record.type > kTimerOutput) return false;
  const ObjectKind kind = HandleKind(record.key);
  const u32 index = HandleIndex(record.key);
  // Kind and index must both match: a door handle in a relay record is dropped even when its index
  // would fit relays_. The slot is looked at only after this test, so a bad index does not reach
  // the array.
  auto fits = [&](ObjectKind expected, u32 count) { return kind == expected && index < count; };
  auto drop = [&] {
    platform::DebugPrintf("CController::DispatchTimerEvents type %u key 0x%08X dropped\r\n", unsigned(record.type),
                          record.key);
    return false;
  };
  switch (record.type) {
    case kTimerIpLink:
      if (!fits(ObjectKind::kIpLink, 1) || !ipLink_) return drop();
      ipLink_->TickCounters();
      return true;
    case kTimerControllerStatus:
      if (!fits(ObjectKind::kControllerStatus, 1) || !controllerStatus_) return drop();
      controllerStatus_->OnTick(record);
      return true;
    case kTimerInputShunt:
      if (!fits(ObjectKind::kInput, kInputs) || !inputs_[index]) return drop();
      inputs_[index]->OnShuntTimer();
      return true;
    case kTimerController:
      if (!fits(ObjectKind::kController, 1)) return drop();
      OnSecondTick();
      return true;
    case kTimerDoorCardWait:
      if (!fits(ObjectKind::kDoor, kDoors) || !doors_[index]) return drop();
      doors_[index]->OnCardWaitTimeout();
      return true;
    case kTimerDoorCountdowns:
      if (!fits(ObjectKind::kDoor, kDoors) || !doors_[index]) return drop();
      doors_[index]->TickTimers();
      return true;
    case kTimerRelay:
      if (!fits(ObjectKind::kRelay, kRelays) || !relays_[index]) return drop();
      relays_[index]->OnTimer();
      return true;
    case kTimerKeypad: {
      // The key names the reader that holds the keypad, so a missing reader and a reader without a
      // keypad are dropped alike.
      IKeypad* keypad = fits(ObjectKind::kReader, kReaders) && readers_[index] ? readers_[index]->Keypad() : nullptr;
      if (!keypad) return drop();
      keypad->OnSecond();
      return true;
    }
    case kTimerReader:
      if (!fits(ObjectKind::kReader, kReaders) || !readers_[index]) return drop();
      readers_[index]->Supervise();
      return true;
    case kTimerModuleBus:
      if (!fits(ObjectKind::kModuleBus, 1) || !modulesPoll_) return drop();
      modulesPoll_->OnSecondTick();
      return true;
    case kTimerOutput:
      if (!fits(ObjectKind::kOutput, kOutputs) || !outputs_[index]) return drop();
      outputs_[index]->Evaluate();
      return true;
    default:
      return false;
  }
}

// Indexes come from devices, modules, plug-ins and hosts: one past an array is refused.
bool CController::OutOfRange(const ControllerMessage& message, u32 limit) const {
  if (message.index < limit) return false;
  platform::DebugPrintf("CController::DispatchMessage code %u index %u out of range\r\n", unsigned(message.code),
                        unsigned(message.index));
  return true;
}

// Every change restarts the countdown, so a burst of changes is written once, 10 to 11 s
// after the last; the runtime variables and module firmware are written at once.
void CController::OnTableChanged(const ControllerMessage& message) {
  if (message.index > kTableSaveNow) {
    // Called for its trace line only. kTableSaveNow itself is a request to save and not a table,
    // so it must not reach tableDirty_.
    OutOfRange(message, kTableSaveNow + 1);
    return;
  }
  if (message.index == kTableSaveNow) {
    SaveDirtyTables(0);
    return;
  }
  const u8 argument = u8(message.a & 0xFF);
  tableDirty_[message.index] = 1;
  saveCountdown_ = kSaveDelaySeconds;
  if (message.index == kTableModuleFirmware) firmwareKind_ = argument;
  if (message.index == kTableRuntimeVariables || message.index == kTableModuleFirmware) {
    saveCountdown_ = 0;
    SaveDirtyTables(argument);
  }
}

void CController::OnTableSaved(u16 id, u8 value) {
  // Ids from kTableIds up are ignored, and so are saves made while there is no mirror.
  if (INandDiskMirror* mirror = nandMirror_.load(); mirror && id < kTableIds) mirror->MarkTableDirty(id, value);
}

// The low byte of a is the value for the relay. It goes to the on-board driver if one is set, then
// the expansion output bytes are rebuilt, and last the module gets command 1 with the value as
// second byte; kMsgOutputPoint sends command 4 through the same call.
void CController::DriveRelay(const ControllerMessage& message) {
  if (OutOfRange(message, kRelays)) return;
  const u8 value = u8(message.a & 0xFF);
  if (g_ControllerParts.driveOnboardRelay) g_ControllerParts.driveOnboardRelay(message.index, value);
  if (expansionModules_) expansionModules_->BuildOutputBytes();
  if (modulesPoll_) {
    const u8 command[IModulesPoll::kCommandBytes] = {1, value, 0, 0, 0, 0, 0, 0};
    modulesPoll_->SetOutputPoint(u8(message.index & 0xFF), command);
  }
}

void CController::OnFirmwareEnd(const ControllerMessage& message) {
  if (!hostProtocol_) return;
  hostProtocol_->DecompressFirmwareReceiveBuffer();
  // The receive buffer is decompressed for every index. After that 25 and 29 lead to the
  // application and 26 and 30 to the operating-system image; other indexes end here.
  if (message.index == 25 || message.index == 29) {
    hostProtocol_->FlashApplication();
  } else if (message.index == 26 || message.index == 30) {
    hostProtocol_->FlashOsImage();
  }
}

// The work below belongs to the updates, link supervision and integration; until each
// exists its entry only says that it was asked for.

bool CController::SetHostLinkLost(bool lost) {
  platform::DebugPrintf("CController::SetHostLinkLost %d\r\n", lost ? 1 : 0);
  return false;
}

void CController::ResetIpLinkSupervision(u8 keepSlave) {
  platform::DebugPrintf("CController::ResetIpLinkSupervision %u\r\n", unsigned(keepSlave));
}

void CController::OnIntegrationCommand(u16 index, u32 a, u32 b) {
  platform::DebugPrintf("CController::OnIntegrationCommand %u %u %u\r\n", unsigned(index), a, b);
}

void CController::ForwardStatus(const ControllerMessage&) {}
