#pragma once
// The one controller object. It owns the configuration, every door, reader, relay, input
// and output object, the host links and the services, and runs every controller message
// and every timer expiry on its own thread, one at a time. Other threads post messages, or
// take the work lock for the length of one frame or request.
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string_view>

#include "core/ControllerMessage.h"
#include "core/ControllerParts.h"
#include "core/CountedCriticalSection.h"
#include "core/ThreadBase.h"
#include "core/RecordQueue.h"
#include "core/StatusWord.h"
#include "core/TimerRecord.h"
#include "platform/Event.h"
#include "platform/Types.h"

class CController : public CThreadBase {
 public:
  static constexpr u16 kReaders = 16;
  static constexpr u16 kOutputs = 64;
  static constexpr u16 kRelays = 256;
  static constexpr u16 kInputs = 256;
  static constexpr u16 kDoors = 16;
  static constexpr u16 kInputGroups = 32;  // 8 inputs each
  static constexpr u16 kTableIds = 34;
  static constexpr u32 kRingASlots = 500;
  static constexpr u32 kRingBSlots = 512;
  static constexpr i32 kTimerQueueSlots = 646;
  static constexpr u32 kControllerRecordBytes = 520;
  static constexpr u32 kCommModeOffset = 214;
  static constexpr u32 kInputCountOffset = 508;
  static constexpr u32 kWatchdogTimeoutMs = 120000;
  static constexpr u32 kWatchdogBit = 0x1;
  static constexpr u8 kIndicatorCountdownStart = 45;
  static constexpr u32 kSaveDelaySeconds = 10;
  static constexpr u32 kCommModeEventClass = 14;
  static constexpr u32 kStatusNetworkNotReady = 0x100000;
  static constexpr u32 kStatusHostNotResolved = 0x200000;
  static constexpr u32 kStatusMcuLinkFailed = 0x20;

  using ControllerRecord = std::array<u8, kControllerRecordBytes>;

  // Publishes itself in g_Controller before anything else, so that a member posting from its
  // constructor finds it; resumes its thread only when the members initialised.
  CController();
  // Stops and joins the thread before any member goes; the locks and events go last.
  ~CController() override;

  void Run() override;

  // Any thread. data: at most 32 bytes are kept, missing bytes are zero. The result of
  // setting the message event; false when the rings cannot be used.
  bool PostControllerMessage(u16 code, u16 index, u32 a, u32 b, std::span<const u8> data = {});
  // Controller thread: ring A first, then ring B. False with code 0 when both are empty.
  bool GetControllerMessage(ControllerMessage* message);
  // Called with the work lock held.
  void DispatchMessage(ControllerMessage message);

  // The timer service's expiry callback (context: the controller); runs on timer threads.
  static void TimerCallback(void* context, const TimerRecord* record);
  void QueueTimerEvent(const TimerRecord* record);
  // Controller thread; takes the work lock for each record. True when a record was routed.
  bool DispatchTimerEvents();
  // The minute clock's callback; runs on the clock thread and only posts.
  static void ClockCallback(u32 kind);
  void OnClockEvent(u32 kind);

  void CreateHostLinks();
  // The calling thread takes the work lock for the whole change, its 100 ms wait included.
  void SetCommMode(const IHostLink* link, std::string_view name);
  void ApplyCommMode();

  void StartUp();
  // Files the controller's periodic one-second timer; nothing without a timer service.
  void StartSecondTimer();
  void OnSecondTick();
  // Never returns: the board restarts or powers off.
  [[noreturn]] void Reset(u16 mode);
  void ReinitMcuDevices();
  // Indicator pattern n (0..14); nothing without the indicator or for other n.
  void ShowStatus(u32 n);
  void ShowLongFlashes(u32 count);
  void ShowShortFlashes(u32 count);

  // The work lock: serialises host, web and plug-in threads with the controller thread.
  // Never taken while holding an inner lock (link, event store, timer list, message ring).
  void LockWork();
  // Callers on link threads wait in steps and re-check their own stop flag in between.
  bool TryLockWork(u32 ms);
  void UnlockWork();
  bool HoldsWorkLock() const;
  // Debug builds stop the program when the calling thread does not hold the work lock.
  void AssertWorkLockHeld() const;

  class WorkLockGuard {
   public:
    explicit WorkLockGuard(CController& controller) : controller_(controller) { controller_.LockWork(); }
    ~WorkLockGuard() { controller_.UnlockWork(); }
    WorkLockGuard(const WorkLockGuard&) = delete;
    WorkLockGuard& operator=(const WorkLockGuard&) = delete;

   private:
    CController& controller_;
  };

  bool IsRunning() const { return running_.load(); }
  bool IsDestroying() const { return destroying_.load(); }
  // The status word. Any thread: each change gives back the bits it changed, which the
  // writer posts (PostStatusChange) so that the status supervision reports each change once.
  u32 StatusLow() const { return statusWord_.Low(); }
  u32 StatusHigh() const { return statusWord_.High(); }
  StatusBits SetStatusBits(u32 low, u32 high = 0);
  StatusBits ClearStatusBits(u32 low, u32 high = 0);
  // The bits of mask in the low half take value's (the battery level field).
  StatusBits SetStatusField(u32 mask, u32 value);
  // Message 30 with exactly the changed bits; nothing when none changed.
  bool PostStatusChange(StatusBits changed);
  // The host's start-up acknowledge and the switch to web mode: no message 30.
  void ClearStartUpBits();
  // 2 overflowed, 1 at the warning level, 0 normal.
  u8 GetEventBufferLevel() const;
  bool GetReservedStatus() const { return false; }
  // The restart cause or factory state as the host is told it.
  u8 GetOperatingState() const;
  // Drives the relay or relay group of condition's entry in the controller record.
  void SetCondition(u32 condition, bool on);
  // Offline from the host: status bit 0x8000 and its report.
  void SetHostOffline();
  u8 IndicatorCountdown() const { return indicatorCountdown_.load(); }
  // 0 while no IP-link recovery runs.
  u8 GetLinkRecoveryState() const { return linkRecoveryState_.load(); }
  u32 Uptime() const { return uptime_.load(); }

  // Read without a lock; replaced only under the work lock.
  const ControllerRecord& GetControllerRecord() const { return controllerRecord_; }
  u8 GetCommMode() const { return controllerRecord_[kCommModeOffset]; }
  void SetControllerRecord(const ControllerRecord& record, bool apply);

  // Diagnostics: the slot of ring A (ringB false) or ring B.
  ControllerMessage RingSlot(bool ringB, u32 slot) const {
    return ringB ? ringB_.slots[slot % kRingBSlots] : ringA_.slots[slot % kRingASlots];
  }
  u8 TableDirty(u16 id) const { return id < kTableIds ? tableDirty_[id] : 0; }
  // After table id was saved: the one place that tells the NAND mirror (value: the module
  // kind for the firmware file).
  void OnTableSaved(u16 id, u8 value = 0);
  // The access objects exist (the NAND mirror's thread waits for them).
  bool AccessObjectsCreated() const { return accessObjectsCreated_.load(); }
  u32 SaveCountdown() const { return saveCountdown_; }

  // The members; null while absent.
  ICardReader* Reader(u16 index) const { return index < kReaders ? readers_[index].get() : nullptr; }
  IOutput* Output(u16 index) const { return index < kOutputs ? outputs_[index].get() : nullptr; }
  IRelay* Relay(u16 index) const { return index < kRelays ? relays_[index].get() : nullptr; }
  IInput* Input(u16 index) const { return index < kInputs ? inputs_[index].get() : nullptr; }
  IDoor* Door(u16 index) const { return index < kDoors ? doors_[index].get() : nullptr; }
  IWatchDog* WatchDog() const { return watchDog_.get(); }
  IIndicatorDevice* Indicator() const { return indicator_.get(); }
  INandDiskMirror* NandMirror() const { return nandMirror_.load(); }
  ITimerManager* TimerService() const { return timerManager_.load(); }
  IEventBuffer* EventBuffer() const { return eventBuffer_.load(); }
  ICards* Cards() const { return cards_.get(); }
  INetworkSettings* NetworkSettings() const { return networkSettings_.get(); }
  IAccess* Access() const { return access_.get(); }
  IControllerStatus* ControllerStatus() const { return controllerStatus_.get(); }
  IDeviceClient* OnboardMonitor() const { return onboardMonitor_.get(); }
  IDeviceClient* PowerMonitor() const { return powerMonitor_.load(); }
  IActionDefs* ActionDefs() const { return actionDefs_.get(); }
  IExpansionModules* ExpansionModules() const { return expansionModules_.get(); }
  IModulesPoll* ModulesPoll() const { return modulesPoll_.get(); }
  ICorvantisProtocol* HostProtocol() const { return hostProtocol_.get(); }
  IHostLink* SerialLink1() const { return serialLink1_.get(); }
  IHostLink* SerialLink3() const { return serialLink3_.get(); }
  IIpLink* IpLink() const { return ipLink_.get(); }
  IWebProtocol* WebProtocol() const { return webProtocol_.get(); }
  IIntegration* Integration() const { return integration_.get(); }

  // Application image checks, for the start-up and the firmware download.
  static bool TheSameVersion(u32 bcd);
  static bool IsVersionAllowedOnBoard(std::string_view version);
  // 0 valid, 1 invalid, 2 not an application image.
  static u8 CheckApplicationImage(std::span<const u8> image);

 private:
  template <u32 Slots>
  struct MessageRing {
    std::array<ControllerMessage, Slots> slots{};
    u32 readIndex = 0;   // under ringLock_
    u32 writeIndex = 0;  // under ringLock_
    std::atomic<u32> dropped{0};
  };

  bool ShouldStop() const { return StopRequested() || destroying_.load(); }
  bool InitMembers();
  bool CreateQueueAndCards();
  bool StartTimer();
  void CreateDevices();
  void CreateAccessObjects();
  void CreateIntegration();
  void DrainMessages();
  void DestroyObjects();
  void DeleteServices();

  template <u32 Slots>
  static void PushToRing(MessageRing<Slots>& ring, const ControllerMessage& message);
  template <u32 Slots>
  static bool TakeFromRing(MessageRing<Slots>& ring, ControllerMessage* message);
  void ReportDrops();
  bool RouteTimerRecord(const TimerRecord& record);
  bool OutOfRange(const ControllerMessage& message, u32 limit) const;
  void OnTableChanged(const ControllerMessage& message);
  void DriveRelay(const ControllerMessage& message);
  void OnFirmwareEnd(const ControllerMessage& message);

  // Work of the schedules, tables, link supervision, updates and integration, each run on
  // the controller thread.
  void UpdateHolidayState();
  void EvaluateAllSchedules();
  void ApplyScheduleChanges();
  bool SaveDirtyTables(u8 argument);
  bool UpdateApplication();
  bool UpdateOsImage(u32 image);
  bool SetHostLinkLost(bool lost);
  void ResetIpLinkSupervision(u8 keepSlave);
  void OnIntegrationCommand(u16 index, u32 a, u32 b);
  void ForwardStatus(const ControllerMessage& message);
  void RefreshStatus();

  template <typename T>
  static void DeleteShared(std::atomic<T*>& member) {
    delete member.exchange(nullptr);
  }

  // Tested by the entry thread and the timer drain; cleared by Reset and the destructor.
  std::atomic<bool> running_{false};
  CStatusWord statusWord_;
  std::atomic<u32> uptime_{0};
  std::array<u8, 16> linkScratch16_{};
  std::array<u8, 18> linkScratch18_{};
  ControllerRecord controllerRecord_{};

  std::unique_ptr<IIndicatorDevice> indicator_;
  std::unique_ptr<IWatchDog> watchDog_;
  std::unique_ptr<IDeviceClient> onboardMonitor_;
  std::atomic<IDeviceClient*> powerMonitor_{nullptr};  // polled by the NAND mirror
  std::atomic<ITimerManager*> timerManager_{nullptr};  // any thread files timers
  std::unique_ptr<ICorvantisProtocol> hostProtocol_;
  std::unique_ptr<IHostLink> serialLink1_;
  std::unique_ptr<IHostLink> serialLink3_;
  std::unique_ptr<IIpLink> ipLink_;
  std::unique_ptr<IWebProtocol> webProtocol_;
  std::array<std::unique_ptr<ICardReader>, kReaders> readers_;
  std::array<std::unique_ptr<IOutput>, kOutputs> outputs_;
  std::array<std::unique_ptr<IRelay>, kRelays> relays_;
  std::array<std::unique_ptr<IInput>, kInputs> inputs_;
  std::array<std::unique_ptr<IDoor>, kDoors> doors_;
  std::atomic<IEventBuffer*> eventBuffer_{nullptr};  // any thread logs events
  std::unique_ptr<ICards> cards_;
  std::unique_ptr<IControllerStatus> controllerStatus_;
  std::unique_ptr<IIntegration> integration_;
  std::unique_ptr<IAccess> access_;
  std::unique_ptr<IExpansionModules> expansionModules_;
  std::unique_ptr<IModulesPoll> modulesPoll_;
  std::unique_ptr<INetworkSettings> networkSettings_;
  std::atomic<INandDiskMirror*> nandMirror_{nullptr};
  std::unique_ptr<IActionDefs> actionDefs_;
  std::atomic<u8> deviceResetCountdown_{0};
  std::atomic<u8> indicatorCountdown_{0};
  std::atomic<bool> destroying_{false};
  std::atomic<bool> accessObjectsCreated_{false};

  // Index 0 the message event, 1 the timer event: one wait serves both.
  std::array<platform::Event, 2> events_;
  std::unique_ptr<CCountedCriticalSection> ringLock_;
  std::unique_ptr<CCountedCriticalSection> workLock_;
  std::atomic<u32> workOwner_{0};  // thread id of the work lock's holder, 0 when free
  std::atomic<CRecordQueue*> timerEvents_{nullptr};
  std::atomic<u32> lostExpiries_{0};
  MessageRing<kRingASlots> ringA_;
  MessageRing<kRingBSlots> ringB_;

  std::array<u8, kTableIds> tableDirty_{};
  u32 saveCountdown_ = 0;
  std::atomic<u8> hostOfflineCountdown_{0};  // written by the link threads
  std::atomic<u8> linkRecoveryState_{0};
};

// The controller, from its construction to the end of its destructor.
extern CController* g_Controller;
// The on-board microcontroller link; null when the board has none or it did not start.
extern IMcuLink* g_McuLink;
