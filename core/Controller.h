#pragma once
// The one controller object. It owns the configuration, every door, reader, relay, input
// and output object, the host links and the services, and runs every controller message
// and every timer expiry on its own thread, one at a time. Other threads post messages, or
// take the work lock for the length of one frame or request.
#include <array>
#include <cstddef>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/ControllerMessage.h"
#include "core/ControllerParts.h"
#include "core/ControllerRecord.h"
#include "core/CountedCriticalSection.h"
#include "core/HoldLock.h"
#include "core/HostRequests.h"
#include "core/OsImage.h"
#include "core/StringEx.h"
#include "core/ThreadBase.h"
#include "core/RecordQueue.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "core/TableOwner.h"
#include "core/TimerRecord.h"
#include "platform/Event.h"
#include "platform/Time.h"
#include "platform/Types.h"

class CController : public CThreadBase {
 public:
  static constexpr u16 kReaders = 16;
  static constexpr u16 kOutputs = 64;
  static constexpr u16 kRelays = 256;
  static constexpr u16 kInputs = 256;
  static constexpr u16 kDoors = 16;
  static constexpr u16 kInputGroups = 32;  // 8 inputs each
  static constexpr u16 kTableIds = ::kTableIds;
  static constexpr u32 kRingASlots = 500;
  static constexpr u32 kRingBSlots = 512;
  static constexpr i32 kTimerQueueSlots = 646;
  static constexpr u32 kControllerRecordBytes = sizeof(ControllerRecord);
  static constexpr u32 kCommModeOffset = offsetof(ControllerRecord, CommMode);
  static constexpr u32 kInputCountOffset = offsetof(ControllerRecord, inputCount);
  static constexpr u32 kWatchdogTimeoutMs = 120000;
  static constexpr u32 kWatchdogBit = 0x1;
  static constexpr u8 kIndicatorCountdownStart = 45;
  static constexpr u32 kSaveDelaySeconds = 10;
  static constexpr u32 kCommModeEventClass = 14;
  static constexpr u8 kDayHoliday = 0x80;  // day bit: today is a holiday

  // Publishes itself in g_Controller once its locks, rings and events exist and before any
  // member is made, so that a member posting from its constructor finds it; resumes its
  // thread only when the members initialised.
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

  // The start: tables loaded or the factory state, the restart cause reported, every
  // object refreshed, the one-second timer filed and the host links started.
  void StartUp();
  // Files the controller's periodic one-second timer; nothing without a timer service.
  void StartSecondTimer();
  void OnSecondTick();
  // Does not return on a running board: it restarts or powers off. It returns only when the
  // controller thread is asked to stop while it waits for the board (the in-process board).
  void Reset(u16 mode);
  void RefreshAll();
  // After a change of the settings record.
  void RefreshStatus();
  void ResetDevices();
  // 0x1 relays 0..3, 0x2 manual unlock of doors 0..3, 0x4 all outputs, 0x8 reader power,
  // 0x10 the expansion chain's outputs.
  void ResetOutputs(u32 mask);
  // Every file of the RAM disk and its NAND copies; the event store stays.
  void WipeRamDisk();
  // The clock to 2005-01-01 00:00:00 and the clock chip's control register from the
  // signature block.
  void ResetClock();
  // The jumpers read now (JP2 0x20, JP3 0x10 when fitted) equal expected.
  static bool CheckJumpers(u32 expected);
  // Any thread (the host links): the countdown to the offline state from the settings record.
  void ReloadHostOfflineCountdown();
  u8 HostOfflineCountdown() const { return hostOfflineCountdown_.load(); }
  u8 DeviceResetCountdown() const { return deviceResetCountdown_.load(); }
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

  using WorkLockGuard = HoldLock<CController, &CController::LockWork, &CController::UnlockWork>;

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
  // Offline from the host: status bit 0x8000 and its report; the link that carries the host
  // hunts for a new frame. Controller thread.
  void SetHostOffline();
  // Back online: the host acknowledged an answer and no unread event is left. Work lock held
  // (the link frame layer calls it on a link thread).
  void SetHostOnline();
  u8 IndicatorCountdown() const { return indicatorCountdown_.load(); }
  // What the host asked to be reported over the next polls. Work lock held.
  StatusRequest& HostStatusRequest();
  CardSyncRequest& HostCardSyncRequest();
  // 0 while no IP-link recovery runs.
  u8 GetLinkRecoveryState() const { return linkRecoveryState_.load(); }
  // The host asks for a reader's raw data: the next frame is taken whole, whatever the
  // drivers' formats; the reader clears it again. Called with the work lock held.
  void SetRawDataRequest(bool on);
  bool RawDataRequested() const;

  // Test and trace hook: sees every record PostControllerMessage files, on the poster's
  // thread. Set it before posting starts; null removes it.
  using MessageObserver = void (*)(void* context, const ControllerMessage& message);
  static void SetMessageObserver(MessageObserver observer, void* context);
  // One debug line per message taken from a ring (code, index, a, b, data in hex).
  static void SetTraceMessages(bool on);
  u32 Uptime() const { return uptime_.load(); }

  // The settings record. Replaced only under the work lock; code on the controller thread
  // or under the work lock reads it in place. Other threads read single bytes through
  // GetControllerByte and take the work lock for wider fields.
  const ControllerRecord& GetControllerRecord() const { return controllerRecord_; }
  u8 GetControllerByte(u32 offset) const;
  u8 GetCommMode() const { return GetControllerByte(kCommModeOffset); }
  // Work lock held. Posts the change of table 1; apply also refreshes the status.
  void SetControllerRecord(const ControllerRecord& record, bool apply);
  // Factory settings, keeping bytes 508..515; CommMode from the network settings.
  void SetDefaultControllerRecord();
  // Mode 1, or mode 0 while the host is offline.
  bool DecidesLocally() const;
  // No module of type 8 is supported yet: an elevator door's area move never waits for one.
  bool HasModuleType8() const { return false; }

  // The configuration tables: the controller's own (ids 0, 1, 11, 12, 15, 16, 17, 19, 20 and
  // 32) and, through their owners, the others. Work lock held for all of these.
  enum class TableSave { kWritten, kFailed, kNothing };
  // A table file of a controller-held id, written whole: header, data, sum. True only when
  // the new file is complete and in place; a failure leaves the previous file.
  bool SaveTable(const void* data, u32 length, u16 id);
  // True only when the file's sum is good, its header holds this id and length and all of
  // its data was read; otherwise data is left as it was.
  bool LoadTable(void* data, u32 length, u16 id);
  // One table through its owner; sets its present flag when it was written.
  TableSave SaveTableById(u16 id, u8 argument);
  // Every dirty table, then the manifest; the result of writing the manifest. A table that
  // failed stays dirty and the save countdown starts again.
  bool SaveDirtyTables(u8 argument);
  // The start-up load, all or none.
  bool LoadTables();
  bool SaveRuntimeVariables();
  bool LoadRuntimeVariables();
  // Zeroes Holidays, Schedules and the four group tables (FloorSchedules stays).
  void ClearConfiguration();
  // The factory state of every table in memory; writes nothing.
  void ResetObjects();
  // Marks dirty what the next start-up load needs: tables 1 and 20 and each mandatory table
  // (5, 6, 7, 8, 9, 10) whose owner exists.
  void MarkRequiredTablesDirty();
  // The manifest of a factory state: no table present.
  void ZeroIndexRecord();
  // id 2..33 outside the controller's own; null empties the slot.
  void SetTableOwner(u16 id, ITableOwner* owner);
  ITableOwner* TableOwner(u16 id) const { return id < kTableIds ? tableOwners_[id] : nullptr; }
  const IndexRecord& GetIndexRecord() const { return indexRecord_; }
  // The data of a controller-held table 11, 12, 15, 16, 17, 19 or 32; empty for other ids.
  // Other threads read the schedules' active bytes: those are written by SetScheduleActive.
  std::span<u8> HeldTable(u16 id);
  std::span<const HolidayRecord> Holidays() const { return holidays_; }
  std::span<const ScheduleRecord> Schedules() const { return schedules_; }

  // Time of day and holiday state, written on the controller thread (or the minute clock),
  // read by any thread.
  void UpdateTimeOfDay();
  void UpdateHolidayState();
  u8 GetTomorrowHolidayType() const;
  u8 Hour() const { return hour_.load(); }
  u8 Minute() const { return minute_.load(); }
  u8 DayBits() const { return dayBits_.load(); }
  u8 HolidayTypes() const { return holidayTypes_.load(); }
  // Any thread: 0 never, 1 always, 2..127 the schedule's active byte, 128 and above never.
  bool IsScheduleActive(u32 number) const;
  bool IntervalApplies(u32 schedule, u32 interval, u8 dayBits, u8 holidayTypes) const;
  // Seconds until the end of the running interval, counting the current second; 0 when none runs.
  u32 GetScheduleSecondsLeft(u32 schedule) const;
  // Controller thread: the state of the last evaluation.
  void SetScheduleActive(u32 schedule, u8 active);
  // Controller thread or work lock held. lookAhead 0: the record's active and changed bytes
  // updated for minute m of the day, the changed byte given back. lookAhead > 0: whether an
  // interval starts after m and within lookAhead minutes, today or after midnight; the record
  // stays as it was. Numbers 0, 1 and 128 and above are not evaluated: false.
  bool EvaluateSchedule(u32 number, u32 minuteOfDay, u32 lookAhead);
  // Schedules 2..127 at the current minute; message 28 when any changed.
  void EvaluateAllSchedules();
  // Message 28: each changed schedule handed to its users, in number order.
  void ApplyScheduleChanges();
  // Work lock held. The intervals of record stored for numbers 0..127 (its runtime bytes are
  // ignored, the stored ones kept) and evaluated now; false for other numbers. The caller
  // posts the change of table 12.
  bool SetSchedule(u32 number, const ScheduleRecord& record);

  // Diagnostics: no message waits in either ring.
  bool RingsEmpty() const;
  // Diagnostics: no timer expiry waits in the timer-event queue.
  bool TimerEventsEmpty() const;
  // Diagnostics: the slot of ring A (ringB false) or ring B.
  ControllerMessage RingSlot(bool ringB, u32 slot) const {
    return ringB ? ringB_.slots[slot % kRingBSlots] : ringA_.slots[slot % kRingASlots];
  }
  // The tables changed in memory and not yet written; cleared when the write succeeded.
  u8 TableDirty(u16 id) const { return id < kTableIds ? tableDirty_[id] : 0; }
  // After table id was saved: the one place that tells the NAND mirror (value: the module
  // kind for the firmware file).
  void OnTableSaved(u16 id, u8 value = 0);
  // The access objects exist (the NAND mirror's thread waits for them).
  bool AccessObjectsCreated() const { return accessObjectsCreated_.load(); }
  u32 SaveCountdown() const { return saveCountdown_.load(); }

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
  IOnboardMonitor* OnboardMonitor() const { return onboardMonitor_.get(); }
  IPowerMonitor* PowerMonitor() const { return powerMonitor_.load(); }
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

  // The updates (core/Controller.Update.cpp), on the controller thread. Once started, each
  // ends in a restart request (message 31, mode 4).
  // The host protocol's receive buffer as the application block.
  bool UpdateApplication();
  // image: the handle (ObjectKind::kOsImageView in g_HandleRegistry) of the view that
  // CheckOsImage gave; the poster registers it and this releases it. An unknown handle is
  // refused (event 44) before anything is stopped.
  bool UpdateOsImage(u32 image);
  // Any thread. The view after the payload's first word when image passes for expectedTag,
  // or for a boot set ("N588", which sets the host protocol's boot-set flag).
  static std::optional<OsImageView> CheckOsImage(std::span<const u8> image, std::string_view expectedTag);
  // Writes back each saved boot part that exists, deleting each file once written back.
  static bool RestoreBootFiles(const CStringEx& firstBootFile, const CStringEx& eBootFile,
                               const CStringEx& imageFile);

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
  void OnScheduleOutputs(u32 number);
  bool SetHostLinkLost(bool lost);
  void ResetIpLinkSupervision(u8 keepSlave);
  void OnIntegrationCommand(u16 index, u32 a, u32 b);
  void ForwardStatus(const ControllerMessage& message);
  // Start-up: the restart cause (valid configuration) or the factory state; the bits to report.
  u32 RecordRestartCause(u8 cause);
  u32 EnterFactoryState();
  u32 DropEventsLoggedOnline();
  bool CheckClock();
  void ReportStatus(u32 low);
  // Waits for the board to reset or power off; ends when the thread is asked to stop.
  void AwaitBoardReset();

  // Tables.
  void StoreControllerRecord(const ControllerRecord& record);
  bool SaveHeldTable(u16 id);
  bool LoadHeldTable(u16 id);
  TableSave SaveOwnedTable(u16 id, u8 argument);
  bool LoadOwnedTable(u16 id, u32 counted, u32* count);
  bool LoadMandatoryTable(u16 id, u32 counted, u32* count);
  void MarkDirty(u16 id);
  u8 HolidayTypesOn(const platform::SystemTime& date) const;

  template <typename T>
  static void DeleteShared(std::atomic<T*>& member) {
    delete member.exchange(nullptr);
  }
  // A member that may also own tables: its owner slots are emptied before it goes.
  template <typename T>
  void DeleteMember(std::unique_ptr<T>& member) {
    ForgetTableOwner(dynamic_cast<const ITableOwner*>(member.get()));
    member.reset();
  }
  void ForgetTableOwner(const ITableOwner* owner);

  // Tested by the entry thread and the timer drain; cleared by Reset and the destructor.
  std::atomic<bool> running_{false};
  CStatusWord statusWord_;
  std::atomic<u32> uptime_{0};
  StatusRequest statusRequest_{};      // under the work lock
  CardSyncRequest cardSyncRequest_{};  // under the work lock
  ControllerRecord controllerRecord_{};  // stored through StoreControllerRecord only

  std::unique_ptr<IIndicatorDevice> indicator_;
  std::unique_ptr<IWatchDog> watchDog_;
  std::unique_ptr<IOnboardMonitor> onboardMonitor_;
  std::atomic<IPowerMonitor*> powerMonitor_{nullptr};  // polled by the NAND mirror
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

  // The save rule: one dirty flag per table id, the countdown to the next save, the manifest,
  // the module kind of the last firmware change (for a retry of table 28), the owners.
  std::array<u8, kTableIds> tableDirty_{};
  std::atomic<u32> saveCountdown_{0};
  IndexRecord indexRecord_{};
  u8 firmwareKind_ = 0;
  std::array<ITableOwner*, kTableIds> tableOwners_{};

  // The controller-held tables.
  std::array<HolidayRecord, kHolidayRecords> holidays_{};
  std::array<ScheduleRecord, kScheduleRecords> schedules_{};  // active bytes: relaxed atomic
  std::array<std::array<u8, kGroupBytes>, kRelayGroupRecords> relayGroups_{};
  std::array<std::array<u8, kGroupBytes>, kInputGroupRecords> inputGroups_{};
  std::array<std::array<u8, kAccessLevelsGroupBytes>, kAccessLevelsGroupRecords> accessLevelsGroups_{};
  std::array<std::array<u8, kGroupBytes>, kFloorGroupRecords> floorGroups_{};
  struct FloorSchedulesTable {
    u8 present[kFloorScheduleRecords];
    u8 records[kFloorScheduleRecords][kFloorScheduleBytes];
  };
  FloorSchedulesTable floorSchedules_{};

  std::atomic<u8> hour_{0};
  std::atomic<u8> minute_{0};
  std::atomic<u8> dayBits_{0};
  std::atomic<u8> holidayTypes_{0};
  std::atomic<u8> hostOfflineCountdown_{0};  // written by the link threads
  std::atomic<u8> linkRecoveryState_{0};
  u8 rawDataRequested_ = 0;  // under the work lock
};

// The controller, from its construction to the end of its destructor. Threads that run
// before it exists (the microcontroller link's) read it: published with release, read with
// acquire.
extern std::atomic<CController*> g_Controller;
// The on-board microcontroller link; null when the board has none or it did not start.
extern IMcuLink* g_McuLink;
