/*
 * Stands in for the controller's parts, so that tests can see which calls the controller makes and
 * on which objects. FakeParts fills g_ControllerParts with factories; the controller calls them
 * and gets fakes that write each recorded call as a line of text into one shared FakeRecorder.
 * ControllerHarness ties a board, the fakes and a controller together and waits for the
 * controller's thread to start, become idle or finish. The recorder and the factories must outlive
 * the controller, because the fakes still record their own deletion.
 */
#include "tests/support/ControllerFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/Board.h"
#include "platform/Time.h"

namespace {

// Declared apart from the definition to carry the attribute, with which the compiler checks the
// arguments of each call against its format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Text longer than 255 characters is cut off, not overrun.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The base of every fake: records its calls, and on deletion whether the controller's
// thread had already ended.
class FakeObject {
 public:
  // The name starts every line this object records, as in "relay 3 Update". Tests match on that
  // text, so changing a name or a format changes what they must look for.
  FakeObject(FakeRecorder& recorder, std::string name) : recorder_(recorder), name_(std::move(name)) {}
  virtual ~FakeObject() {
    // Early means that the controller has begun its destruction but its thread has not finished,
    // so the thread could still use this object. The longer text makes such a deletion stand out
    // in the recorded calls.
    const bool early = g_Controller && g_Controller.load()->IsDestroying() && !g_Controller.load()->IsFinished();
    recorder_.Record(name_ + (early ? " deleted while the controller thread runs" : " deleted"));
  }

 protected:
  void Call(const std::string& what) { recorder_.Record(name_ + " " + what); }
  FakeRecorder& recorder_;
  std::string name_;
};

// Records the calls and answers with the reset cause and start result chosen in FakeOptions.
// ReadStatus leaves no line.
class FakeWatchDog : public IWatchDog, FakeObject {
 public:
  FakeWatchDog(FakeRecorder& r, u32 timeout, bool reset, u8 cause, u32 startResult)
      : FakeObject(r, "watchdog"), cause_(cause), startResult_(startResult) {
    Call(Format("created %u %d", timeout, reset ? 1 : 0));
  }
  void Register(u32 bit) override { Call(Format("Register %u", bit)); }
  void Unregister(u32 bit) override { Call(Format("Unregister %u", bit)); }
  void ReportAlive(u32 bit) override { Call(Format("ReportAlive %u", bit)); }
  u32 SetTimeout(u32 ms) override {
    Call(Format("SetTimeout %u", ms));
    return 1;
  }
  // The board resets about 1 ms after a start with the shortest time-out.
  u32 Start(u32 ms) override {
    Call(Format("Start %u", ms));
    // A start result of 0 plays a watchdog that failed to start, so no reset follows. The call is
    // recorded first, so it is there even when the board reboots.
    if (ms == 1 && startResult_ != 0) platform::Reboot();
    return startResult_;
  }
  u32 Stop() override {
    Call("Stop");
    return 1;
  }
  u8 ReadStatus() override { return cause_; }

 private:
  u8 cause_;
  u32 startResult_;
};

// A closed indicator still records its calls, so a test can tell a refused pattern from one that
// was not sent.
class FakeIndicator : public IIndicatorDevice, FakeObject {
 public:
  FakeIndicator(FakeRecorder& r, bool open) : FakeObject(r, "indicator"), open_(open) {}
  bool IsOpen() const override { return open_; }
  u32 SetPattern(std::span<const u32> words) override {
    std::string text = "SetPattern";
    // Each word becomes eight hex digits: 1 and 255 give "SetPattern 00000001 000000FF".
    for (u32 w : words) text += Format(" %08X", w);
    Call(text);
    return open_ ? 1 : 0;
  }
  u32 SetValue(u32 value) override {
    Call(Format("SetValue %u", value));
    return 1;
  }

 private:
  bool open_;
};

class FakeMirror : public INandDiskMirror, FakeObject {
 public:
  FakeMirror(FakeRecorder& r, bool starts, bool postsRestart) : FakeObject(r, "mirror"), starts_(starts) {
    // Posts the reset from inside the constructor, so the message is already queued before the
    // controller gets the mirror back from the factory.
    if (postsRestart && g_Controller) g_Controller.load()->PostControllerMessage(kMsgReset, kResetSoftByController, 0, 0);
  }
  bool IsStarted() const override { return starts_; }
  void MarkTableDirty(u16 slot, u8 value) override { Call(Format("MarkTableDirty %u %u", slot, value)); }
  void Disable() override { Call("Disable"); }
  void Enable() override { Call("Enable"); }
  u32 WipeMirror() override {
    Call("WipeMirror");
    return 1;
  }
  void DeleteEventBufferCopies() override { Call("DeleteEventBufferCopies"); }
  void Shutdown() override { Call("Shutdown"); }

 private:
  bool starts_;
};

// Keeps the filed timers in a map instead of counting them down. Expiry happens when a test asks
// for it through ExpireFakeTimer.
class FakeTimerManager : public ITimerManager, FakeObject {
 public:
  FakeTimerManager(FakeRecorder& r, u32 period, u32 ticks) : FakeObject(r, "timers") {
    Call(Format("created %u %u", period, ticks));
  }
  bool CreateSecondList(u8 type) override {
    Call(Format("CreateSecondList %u", type));
    return true;
  }
  // Reports success but drops the callback, so no clock event comes from this fake.
  bool StartClock(ClockEventCallback) override { return true; }
  bool AddTimer(TimerRecord* record) override {
    // Recorded before mutex_ is taken, here and in CancelTimer, so this lock and the recorder's
    // are not held together.
    Call(Format("AddTimer %08X %u", record->key, record->type));
    std::lock_guard lock(mutex_);
    // Key and type together identify a timer; adding the same pair again replaces the earlier
    // record.
    filed_[{record->key, record->type}] = *record;
    return true;
  }
  void CancelTimer(u32 key, u8 type) override {
    Call(Format("CancelTimer %08X %u", key, type));
    std::lock_guard lock(mutex_);
    filed_.erase({key, type});
  }
  // Time does not run here: a filed timer keeps its whole count until a test expires it.
  u32 GetRemaining(u32 key, u8 type) override {
    std::lock_guard lock(mutex_);
    const auto it = filed_.find({key, type});
    // A timer that is not filed reads as 0, the same as a kept one that has expired.
    return it == filed_.end() ? 0 : it->second.count;
  }
  // What the service does at expiry: a one-shot timer goes, a kept one stays at 0, a periodic
  // one starts its count again; the record goes back with count 0.
  bool Expire(u32 key, u8 type, TimerRecord* handedBack) {
    std::lock_guard lock(mutex_);
    const auto it = filed_.find({key, type});
    if (it == filed_.end()) return false;
    *handedBack = it->second;
    // Clears the count in the copy only. For a periodic timer filed with count 5 the caller gets
    // 0, while the filed record keeps 5 for its next round.
    handedBack->count = 0;
    if (it->second.mode == kTimerKept)
      it->second.count = 0;
    else if (it->second.mode != kTimerPeriodic)
      filed_.erase(it);
    return true;
  }

 private:
  // Guards filed_, since a test can expire a timer from its own thread while the controller adds
  // or cancels others.
  std::mutex mutex_;
  std::map<std::pair<u32, u8>, TimerRecord> filed_;
  void SetDstDates(u16 backMonth, u16 backDay, u16 forwardMonth, u16 forwardDay) override {
    Call(Format("SetDstDates %u %u %u %u", backMonth, backDay, forwardMonth, forwardDay));
  }
};

// Stores no events: it describes what is added and hands out at most one kind of made-up record.
class FakeEventBuffer : public IEventBuffer, FakeObject {
 public:
  FakeEventBuffer(FakeRecorder& r, bool initError, int unsentOffline)
      : FakeObject(r, "events"), initError_(initError), unsentOffline_(unsentOffline) {}
  bool HasInitError() const override { return initError_; }
  i32 AddEvent(std::span<const u8, kRecordBytes> record) override {
    u32 nonzero = 0;
    // Counts the bytes that are set outside the class byte. A record of class 3 with two other
    // bytes set gives "AddEvent class 3 other 2", enough to notice stray data without listing the
    // record.
    for (u32 i = 0; i < kRecordBytes; ++i) nonzero += i != kClassOffset && record[i] != 0;
    Call(Format("AddEvent class %u other %u", record[kClassOffset], nonzero));
    return 0;
  }
  bool ReadNext(std::span<u8, kRecordBytes> buffer) override {
    Call("ReadNext");
    // A negative value means there is nothing to read. Otherwise every call returns the same
    // record, all zeros but for byte 9, and StepBack has no effect on it.
    if (unsentOffline_ < 0) return false;
    std::fill(buffer.begin(), buffer.end(), u8(0));
    buffer[9] = u8(unsentOffline_);
    return true;
  }
  void StepBack() override { Call("StepBack"); }
  void Clear() override { Call("Clear"); }
  void DeleteFiles() override { Call("DeleteFiles"); }

 private:
  bool initError_;
  int unsentOffline_;
};

class FakeCards : public ICards, FakeObject {
 public:
  explicit FakeCards(FakeRecorder& r) : FakeObject(r, "cards") {}
  void FreeRemoved() override { Call("FreeRemoved"); }
};

// Start is recorded; the two getters just return the mode and state chosen in FakeOptions.
class FakeNetworkSettings : public INetworkSettings, FakeObject {
 public:
  FakeNetworkSettings(FakeRecorder& r, u8 mode, bool configured)
      : FakeObject(r, "network"), mode_(mode), configured_(configured) {}
  void Start() override { Call("Start"); }
  u8 GetMode() const override { return mode_; }
  bool IsConfigured() const override { return configured_; }

 private:
  u8 mode_;
  bool configured_;
};

// The reader's number is part of the name, so key 5 on reader 2 appears as "keypad 2 OnKey 5".
class FakeKeypad : public IKeypad, FakeObject {
 public:
  FakeKeypad(FakeRecorder& r, u16 reader) : FakeObject(r, Format("keypad %u", reader)) {}
  void OnKey(u8 key) override { Call(Format("OnKey %u", key)); }
  void OnSecond() override { Call("OnSecond"); }
};

// Answers as drivers with no port configured, whatever ConfigureReaderPort was asked to do.
class FakeCardDrivers : public ICardDrivers, FakeObject {
 public:
  FakeCardDrivers(FakeRecorder& r, u16 reader) : FakeObject(r, Format("drivers %u", reader)) {}
  void ConfigureReaderPort(u8 slot) override { Call(Format("ConfigureReaderPort %u", slot)); }
  bool IsPortConfigured() const override { return false; }
  u8 GetFirstSlotKind() const override { return 0; }
  u32 GetMaxBits() const override { return 0; }
  u32 GetMaxDigits() const override { return 0; }
};

// Keypad and card drivers exist only when the options ask for them; otherwise their getters return
// null, and the controller has to cope with that.
class FakeReader : public ICardReader, FakeObject {
 public:
  FakeReader(FakeRecorder& r, u16 index, bool defined, bool keypad, bool drivers)
      : FakeObject(r, Format("reader %u", index)), defined_(defined) {
    if (keypad) keypad_ = std::make_unique<FakeKeypad>(r, index);
    if (drivers) drivers_ = std::make_unique<FakeCardDrivers>(r, index);
  }
  bool IsDefined() const override { return defined_; }
  IKeypad* Keypad() override { return keypad_.get(); }
  ICardDrivers* CardDrivers() override { return drivers_.get(); }
  // Keeps just the first parameter of the message; the index is already in the reader's name.
  void OnReaderData(const ControllerMessage& m) override { Call(Format("OnReaderData %u", m.a)); }
  void Supervise() override { Call("Supervise"); }
  void ApplyConfig() override { Call("ApplyConfig"); }
  void StopTimers() override { Call("StopTimers"); }
  bool IsInUse() const override { return false; }
  void ExpectStatusReply() override { Call("ExpectStatusReply"); }

 private:
  bool defined_;
  // Members are destroyed in reverse order and before the base, so a deleted reader records its
  // drivers first, then its keypad, then itself.
  std::unique_ptr<FakeKeypad> keypad_;
  std::unique_ptr<FakeCardDrivers> drivers_;
};

class FakeOutput : public IOutput, FakeObject {
 public:
  FakeOutput(FakeRecorder& r, u16 index) : FakeObject(r, Format("output %u", index)) {}
  void ApplySettings() override { Call("ApplySettings"); }
  void Evaluate() override { Call("Evaluate"); }
  void Deactivate() override { Call("Deactivate"); }
};

// Records what the controller asks of a relay and keeps no state, so SetState has no effect on
// later calls.
class FakeRelay : public IRelay, FakeObject {
 public:
  FakeRelay(FakeRecorder& r, u16 index) : FakeObject(r, Format("relay %u", index)) {}
  void OnTimer() override { Call("OnTimer"); }
  void Reevaluate() override { Call("Reevaluate"); }
  void CheckSchedules() override { Call("CheckSchedules"); }
  void Update() override { Call("Update"); }
  void SetState(u8 state, u16 reason) override { Call(Format("SetState %u %u", state, reason)); }
  void PostState() override { Call("PostState"); }
  void OnAction(u32 target, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled,
                u8 cancelTimer) override {
    // The numbers follow the order of the parameters, with cancelTimer last.
    Call(Format("OnAction %u %u %u %u %u %u %u %u", target, on, timed, reason, duration, word, enabled, cancelTimer));
  }
  void OnScheduleChange(u32 schedule, bool valid) override { Call(Format("OnScheduleChange %u %d", schedule, valid)); }
};

// Condition flags are recorded when set but not stored: ConditionFlag stays false afterwards, and
// Configuration returns null.
class FakeInput : public IInput, FakeObject {
 public:
  FakeInput(FakeRecorder& r, u16 index) : FakeObject(r, Format("input %u", index)) {}
  void OnLineCode(u8 code) override { Call(Format("OnLineCode %u", code)); }
  void OnShuntTimer() override { Call("OnShuntTimer"); }
  void Refresh(u8 mode) override { Call(Format("Refresh %u", mode)); }
  void RefreshDoorShunt() override { Call("RefreshDoorShunt"); }
  void OnScheduleChanged(u32 schedule, bool active) override {
    Call(Format("OnScheduleChanged %u %d", schedule, active));
  }
  bool ConditionFlag(u8) const override { return false; }
  void SetConditionFlag(u8 condition, bool on) override { Call(Format("SetConditionFlag %u %d", condition, on)); }
  const u8* Configuration() const override { return nullptr; }
};

class FakeFloors : public IDoorFloors, FakeObject {
 public:
  FakeFloors(FakeRecorder& r, u16 door) : FakeObject(r, Format("floors %u", door)) {}
  void RefreshFloorRelay(u8 input) override { Call(Format("RefreshFloorRelay %u", input)); }
};

// Records the calls to a door. Just the lock failure and the armed state are kept as values, and
// neither leaves a line.
class FakeDoor : public IDoor, FakeObject {
 public:
  FakeDoor(FakeRecorder& r, u16 index, bool floors) : FakeObject(r, Format("door %u", index)) {
    // Without floors HasFloors is false and Floors returns null, so the two answers agree.
    if (floors) floors_ = std::make_unique<FakeFloors>(r, index);
  }
  bool HasFloors() const override { return floors_ != nullptr; }
  IDoorFloors* Floors() override { return floors_.get(); }
  void ReportEvent(u32 e, u32 a, u32 b) override { Call(Format("ReportEvent %u %u %u", e, a, b)); }
  void TriggerAction(u32 t, u32 a, u32 b, u32 c) override { Call(Format("TriggerAction %u %u %u %u", t, a, b, c)); }
  void OnReaderStatus(u16 code, u8 value) override { Call(Format("OnReaderStatus %u %u", code, value)); }
  void OnLockDeviceInput(u8 state) override { Call(Format("OnLockDeviceInput %u", state)); }
  void UpdateScheduleUnlock(u8 schedule, bool force) override {
    Call(Format("UpdateScheduleUnlock %u %u", schedule, force ? 1 : 0));
  }
  void OnCardWaitTimeout() override { Call("OnCardWaitTimeout"); }
  void TickTimers() override { Call("TickTimers"); }
  void ApplyConfig() override { Call("ApplyConfig"); }
  void RefreshArmState() override { Call("RefreshArmState"); }
  void SetManualUnlock(u8 on, u8 floorGroup) override { Call(Format("SetManualUnlock %u %u", on, floorGroup)); }
  // From the monitor's thread: kept, not recorded.
  void SetLockDeviceFailure(bool failed) override { lockFailure_ = failed; }
  std::atomic<bool> lockFailure_{false};
  void RefreshContactShunt() override { Call("RefreshContactShunt"); }
  void ResetLockOutput() override { Call("ResetLockOutput"); }
  u8 ArmedState() const override { return armed_; }
  // Stores the state silently; ArmedState then returns it, and 0 before the first restore.
  void RestoreArmedState(u8 state) override { armed_ = state; }
  std::atomic<u8> armed_{0};

 private:
  std::unique_ptr<FakeFloors> floors_;
};

class FakeExpansion : public IExpansionModules, FakeObject {
 public:
  explicit FakeExpansion(FakeRecorder& r) : FakeObject(r, "expansion") {}
  void BuildOutputBytes() override { Call("BuildOutputBytes"); }
  void Refresh() override { Call("Refresh"); }
  void ResetOutputs() override { Call("ResetOutputs"); }
};

// Records the calls to the module poll, while IsBusy returns a flag that its factory in FakeParts
// sets.
class FakeModulesPoll : public IModulesPoll, FakeObject {
 public:
  FakeModulesPoll(FakeRecorder& r, u32 port) : FakeObject(r, "modules") { Call(Format("created %u", port)); }
  void SetOutputPoint(u8 point, std::span<const u8, kCommandBytes> c) override {
    // Writes out command bytes 0 to 7, as in "SetOutputPoint 3 {1 0 0 0 0 0 0 0}", so a test can
    // compare the whole command as one string.
    Call(Format("SetOutputPoint %u {%u %u %u %u %u %u %u %u}", point, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]));
  }
  void SyncDoorPoints(u8 door) override { Call(Format("SyncDoorPoints %u", door)); }
  void OnSecondTick() override { Call("OnSecondTick"); }
  bool IsBusy() const override { return busy_; }
  void RequestSpeedChange() override { Call("RequestSpeedChange"); }
  void BuildModuleOutputs(u8 module) override { Call(Format("BuildModuleOutputs %u", module)); }
  // Atomic because the thread that sets it need not be the one that asks IsBusy.
  std::atomic<bool> busy_{false};
};

class FakeAccess : public IAccess, FakeObject {
 public:
  explicit FakeAccess(FakeRecorder& r) : FakeObject(r, "access") {}
  // Keeps code, index and the first parameter, in decimal; the second parameter is left out.
  void OnMessage(const ControllerMessage& m) override { Call(Format("OnMessage %u %u %u", m.code, m.index, m.a)); }
  void LogAccessEvent(u16 door, u32 lo, u32 hi, u32 reason, u32 link) override {
    Call(Format("LogAccessEvent %u %u %u %u %u", door, lo, hi, reason, link));
  }
  void EndDeniedAccess(u16 door, u32 relayAction, u32 paired) override {
    Call(Format("EndDeniedAccess %u %u %u", door, relayAction, paired));
  }
  void Tick() override { Call("Tick"); }
  void RecountAreas() override { Call("RecountAreas"); }
  void ResetAreasBySchedule(u32 schedule, bool on) override {
    Call(Format("ResetAreasBySchedule %u %d", schedule, on));
  }
};

// Events and power changes are reported as successful, while the clock check gives the answer
// chosen in FakeOptions.
class FakeStatus : public IControllerStatus, FakeObject {
 public:
  FakeStatus(FakeRecorder& r, bool clockValid) : FakeObject(r, "status"), clockValid_(clockValid) {}
  // Both parameters are in hex without leading zeros: 16 and 255 give "OnStatusChanged 10 FF".
  void OnStatusChanged(const ControllerMessage& m) override { Call(Format("OnStatusChanged %X %X", m.a, m.b)); }
  void OnTick(const TimerRecord& record) override { Call(Format("OnTick %u", record.parameter)); }
  bool LogControllerEvent(u32 code) override {
    Call(Format("LogControllerEvent %u", code));
    return true;
  }
  void UpdateStatusIndicator() override { Call("UpdateStatusIndicator"); }
  bool SetReaderPower(u8 on, u16 delay, u8 flag) override {
    Call(Format("SetReaderPower %u %u %u", on, delay, flag));
    return true;
  }
  bool CheckRtcChip() override {
    Call("CheckRtcChip");
    return clockValid_;
  }
  u32 MaskWord() const override { return mask_.load(); }
  // Reached through SetFakeStatusMask. The mask is atomic so that a test can change it while the
  // controller's thread reads it.
  void SetMaskWord(u32 mask) { mask_.store(mask); }

 private:
  bool clockValid_;
  std::atomic<u32> mask_{0};
};

// ReadAll does nothing and leaves no line, so this fake shows up in the record just by its
// deletion.
class FakeOnboardMonitor : public IOnboardMonitor, FakeObject {
 public:
  explicit FakeOnboardMonitor(FakeRecorder& r) : FakeObject(r, "onboard") {}
  void ReadAll() override {}
};

// Both switches report 1 whatever was asked before; the power state itself is not kept.
class FakePowerMonitor : public IPowerMonitor, FakeObject {
 public:
  explicit FakePowerMonitor(FakeRecorder& r) : FakeObject(r, "power") {}
  u8 ReaderPowerOn() override {
    Call("ReaderPowerOn");
    return 1;
  }
  u8 ReaderPowerOff() override {
    Call("ReaderPowerOff");
    return 1;
  }
};

class FakeActionDefs : public IActionDefs, FakeObject {
 public:
  explicit FakeActionDefs(FakeRecorder& r) : FakeObject(r, "actions") {}
  void Process(u8 kind, u8 sub, u32 a, u32 b) override { Call(Format("Process %u %u %u %u", kind, sub, a, b)); }
  void CatchUpAll() override { Call("CatchUpAll"); }
};

class FakeIntegration : public IIntegration, FakeObject {
 public:
  explicit FakeIntegration(FakeRecorder& r) : FakeObject(r, "integration") {}
  void NotifyPanels(u32 id, u32 kind, std::uintptr_t parameter) override {
    // Cast to uintmax_t so that %ju fits whatever width uintptr_t has on the host.
    Call(Format("NotifyPanels %u %u %ju", id, kind, uintmax_t(parameter)));
  }
};

// Keeps the boot flag and the two pending values so that the controller reads back what was set,
// and records the download steps without carrying them out.
class FakeProtocol : public ICorvantisProtocol, FakeObject {
 public:
  explicit FakeProtocol(FakeRecorder& r) : FakeObject(r, "protocol") {}
  void DecompressFirmwareReceiveBuffer() override { Call("DecompressFirmwareReceiveBuffer"); }
  void FlashApplication() override { Call("FlashApplication"); }
  void FlashOsImage() override { Call("FlashOsImage"); }
  // An empty span: there is no received firmware behind this fake.
  std::span<const u8> FirmwareReceiveBuffer() override { return {}; }
  bool IsBootSet() const override { return bootSet_; }
  void SetBootSet() override {
    Call("SetBootSet");
    bootSet_ = true;
  }
  void ResetFirmwareDownload() override {
    Call("ResetFirmwareDownload");
    // Clears the boot flag alone; the pending values stay until RestorePending changes them.
    bootSet_ = false;
  }

  u8 ApplicationPending() const override { return applicationPending_; }
  u8 ImagePending() const override { return imagePending_; }
  // Leaves no line, so tests check the result through ApplicationPending and ImagePending.
  void RestorePending(u8 application, u8 image) override {
    applicationPending_ = application;
    imagePending_ = image;
  }
  void SetRawReaderData(std::span<const u8> bytes) override {
    std::string hex;
    // Two hex digits for each byte with no separator: the bytes 10, 255 and 1 give
    // "SetRawReaderData 3 0AFF01".
    for (u8 b : bytes) hex += Format("%02X", b);
    Call(Format("SetRawReaderData %zu %s", bytes.size(), hex.c_str()));
  }

 private:
  bool bootSet_ = false;
  std::atomic<u8> applicationPending_{0};
  std::atomic<u8> imagePending_{0};
};

// Serves as the serial link and as the IP link's slave link; the name given by the creator tells
// them apart in the record.
class FakeHostLink : public IHostLink, FakeObject {
 public:
  FakeHostLink(FakeRecorder& r, std::string name) : FakeObject(r, std::move(name)) {}
  void Start() override { Call("Start"); }
  void ResetLink() override { Call("ResetLink"); }
  void OnHostOffline() override { Call("OnHostOffline"); }
};

class FakeIpLink : public IIpLink, FakeObject {
 public:
  FakeIpLink(FakeRecorder& r, bool slave) : FakeObject(r, "iplink") {
    // Without the option SlaveLink returns null.
    if (slave) slave_ = std::make_unique<FakeHostLink>(r, "slavelink");
  }
  IHostLink* SlaveLink() override { return slave_.get(); }
  void SetReceiveEnabled(bool enabled) override { Call(Format("SetReceiveEnabled %d", enabled ? 1 : 0)); }
  void TickCounters() override { Call("TickCounters"); }
  void Start() override { Call("Start"); }
  void CheckNetworkNotReady() override { Call("CheckNetworkNotReady"); }

 private:
  std::unique_ptr<FakeHostLink> slave_;
};

class FakeWeb : public IWebProtocol, FakeObject {
 public:
  explicit FakeWeb(FakeRecorder& r) : FakeObject(r, "web") {}
};

}  // namespace

// Called by the fakes on whichever thread uses them. It notes whether the work lock was held,
// stores the line and wakes the waiters in AwaitCall.
void FakeRecorder::Record(std::string call) {
  // Counts calls made without the controller's work lock, and also those made while there is no
  // controller at all.
  if (!g_Controller || !g_Controller.load()->HoldsWorkLock()) ++withoutLock_;
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

// Returns a copy, so a test can walk through it while the controller goes on recording.
std::vector<std::string> FakeRecorder::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Compares the whole line, arguments included; Count takes a prefix instead.
bool FakeRecorder::Has(const std::string& call) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : calls_)
    if (c == call) return true;
  return false;
}

size_t FakeRecorder::Count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // rfind from position 0 is a test for the beginning of the line. "reader 1" also counts the
  // lines of reader 10, so a prefix should end with the space after the number.
  for (const auto& c : calls_) n += c.rfind(prefix, 0) == 0;
  return n;
}

// Resets the count of calls without the lock along with the lines, so both cover the same stretch
// of the test.
void FakeRecorder::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  withoutLock_ = 0;
}

bool FakeRecorder::AwaitCall(const std::string& call) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so a call recorded earlier returns true at once. The
  // 20 seconds are host time, whatever the board's speed; after them the result is false.
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
    for (const auto& c : calls_)
      if (c == call) return true;
    return false;
  });
}

// Installs a factory for each part the options ask for. A part that is switched off keeps an empty
// factory, which is how a test builds a controller without it.
FakeParts::FakeParts(FakeOptions options) : options_(options) {
  ControllerParts& p = g_ControllerParts;
  // Starts from empty factories, so nothing set earlier stays in place.
  p = ControllerParts{};
  // The factories hold a reference to this object's recorder, so they must not be called once it
  // is gone.
  FakeRecorder& r = recorder_;
  // A copy that the factories capture by value, so they do not depend on options_ later.
  const FakeOptions o = options_;
  // The factories return plain new objects; the caller takes ownership, and its delete is what the
  // fakes record.
  if (o.watchDog) p.watchDog = [&r, o](u32 timeout, bool reset) {
      return new FakeWatchDog(r, timeout, reset, o.resetCause, o.watchDogStartResult);
    };
  if (o.indicator) p.indicator = [&r, o](u32) { return new FakeIndicator(r, o.indicatorOpen); };
  if (o.mirror) p.nandMirror = [&r, o] { return new FakeMirror(r, o.mirrorStarts, o.mirrorPostsRestart); };
  if (o.timerManager) {
    // The expiry callback is ignored, as this fake does not let time run; period and ticks go into
    // its "created" line.
    p.timerManager = [&r](void*, TimerExpiryCallback, u32 period, u32 ticks) {
      return new FakeTimerManager(r, period, ticks);
    };
  }
  if (o.eventBuffer) p.eventBuffer = [&r, o] { return new FakeEventBuffer(r, o.eventBufferFails, o.unsentEventOffline); };
  if (o.networkSettings) p.networkSettings = [&r, o] { return new FakeNetworkSettings(r, o.commMode, o.networkConfigured); };
  if (o.devices) {
    // Every reader gets an object, but with definedReaders at 2 just readers 0 and 1 say they are
    // defined.
    p.reader = [&r, o](u16 i) { return new FakeReader(r, i, i < o.definedReaders, o.keypads, o.cardDrivers); };
    p.output = [&r](u16 i) { return new FakeOutput(r, i); };
    p.relay = [&r](u16 i) { return new FakeRelay(r, i); };
    p.input = [&r](u16 i) { return new FakeInput(r, i); };
    p.door = [&r, o](u16 i) { return new FakeDoor(r, i, o.doorsHaveFloors); };
    // A plain function and not a part, so its line has no object name in front: "DriveOnboardRelay
    // 3 1".
    p.driveOnboardRelay = [&r](u16 relay, u8 value) { r.Record(Format("DriveOnboardRelay %u %u", relay, value)); };
  }
  if (o.modules) {
    p.expansionModules = [&r] { return new FakeExpansion(r); };
    p.modulesPoll = [&r, o](u32 port) {
      auto* modules = new FakeModulesPoll(r, port);
      // Set before the object is handed over, so the controller's first look at IsBusy already
      // sees it.
      modules->busy_ = o.modulesBusy;
      return modules;
    };
  }
  if (o.services) {
    p.cards = [&r] { return new FakeCards(r); };
    p.access = [&r] { return new FakeAccess(r); };
    p.controllerStatus = [&r, o] { return new FakeStatus(r, o.clockValid); };
    p.onboardMonitor = [&r] { return new FakeOnboardMonitor(r); };
    p.powerMonitor = [&r] { return new FakePowerMonitor(r); };
    p.actionDefs = [&r] { return new FakeActionDefs(r); };
  }
  if (o.links) {
    p.hostProtocol = [&r] { return new FakeProtocol(r); };
    p.serialLink = [&r](u32 port, ICorvantisProtocol* protocol, IHostLink* partner) {
      // The name shows which pointers the controller passed: port 1 with both gives "serial1
      // protocol partner".
      return new FakeHostLink(r, Format("serial%u%s%s", port, protocol ? " protocol" : "", partner ? " partner" : ""));
    };
    p.ipLink = [&r, o](ICorvantisProtocol*) { return new FakeIpLink(r, o.slaveLink); };
    p.webProtocol = [&r] { return new FakeWeb(r); };
  }
  // Installed whatever the options say, because AwaitStarted takes the creation of this part as
  // the sign that the start-up has come this far.
  p.integration = [&r, this] {
    integrationCreated_ = true;
    return new FakeIntegration(r);
  };
}

// Empties the factories, which would otherwise keep references to a recorder that no longer
// exists.
FakeParts::~FakeParts() { g_ControllerParts = ControllerParts{}; }

namespace {

// The speed is the one option that concerns the board; the rest of its settings keep their
// defaults.
TestBoardOptions BoardOptionsFor(const FakeOptions& options) {
  TestBoardOptions board;
  board.speed = options.boardSpeed;
  return board;
}

}  // namespace

ControllerHarness::ControllerHarness(FakeOptions options, bool awaitStart,
                                     const std::function<void(ControllerParts&)>& adjust)
    : board_(BoardOptionsFor(options)), parts_(options) {
  // Runs after the fakes are installed and before the controller exists, so a test can replace or
  // remove a factory in time for it to count.
  if (adjust) adjust(g_ControllerParts);
  controller_ = std::make_unique<CController>();
  // A test that wants to watch the start itself, or expects it not to complete, passes false and
  // waits on its own.
  if (awaitStart) AwaitStarted();
}

// Ends the controller explicitly, while the board and the recorder that its parts still use are
// alive.
ControllerHarness::~ControllerHarness() { DestroyController(); }

void ControllerHarness::AwaitStarted() {
  // Gives up after 20000 sleeps of 1 ms on the board's clock, so a faster board also shortens the
  // wait.
  for (int i = 0; i < 20000 && !parts_.IntegrationCreated(); ++i) platform::Sleep(1);
  ASSERT_TRUE(parts_.IntegrationCreated());
  // The flag is set inside the factory, before the controller has the object back. Taking the work
  // lock once waits for whoever holds it at that moment.
  controller_->LockWork();
  controller_->UnlockWork();
  // The start-up's own messages (the factory state's saves) are handled before a test looks.
  AwaitIdle();
}

// Idle means that the message rings and the timer events are both empty. A controller that no
// longer runs counts as idle too, since nothing would empty its queues.
void ControllerHarness::AwaitIdle() {
  for (int i = 0; i < 20000; ++i) {
    {
      // Both queues are looked at under one hold of the lock, so no work done under it falls
      // between the two checks. The block ends before the sleep, so that the controller can get
      // the lock and go on.
      CController::WorkLockGuard work(*controller_);
      if (!controller_->IsRunning() || (controller_->RingsEmpty() && controller_->TimerEventsEmpty())) return;
    }
    platform::Sleep(1);
  }
  ADD_FAILURE() << "the controller did not become idle";
}

bool ControllerHarness::AwaitFinished() {
  for (int i = 0; i < 20000 && !controller_->IsFinished(); ++i) platform::Sleep(1);
  // Asks again after the loop, so the result is right whether the loop ended by success or by
  // running out.
  return controller_->IsFinished();
}

// May be called more than once; the destructor calls it again after a test has done so.
void ControllerHarness::DestroyController() { controller_.reset(); }

// Starts a second controller on the same board, as after a restart. Files, recorded calls and the
// factories, including what adjust changed, carry over.
void ControllerHarness::Rebuild() {
  DestroyController();
  // Without this the flag left by the first controller would let AwaitStarted go on before the new
  // one has started.
  parts_.ForgetIntegration();
  controller_ = std::make_unique<CController>();
  AwaitStarted();
}

// Polls for up to 20000 sleeps of 1 ms and returns false if the text has not appeared by then.
bool AwaitDebugLine(const TestBoard& board, const std::string& text) {
  for (int i = 0; i < 20000; ++i) {
    if (board.HasDebugLine(text)) return true;
    platform::Sleep(1);
  }
  return false;
}

// Replaces the whole table: entries beyond the given records become zero. The records must fit the
// table, as their number is not checked.
void SetHolidayRecords(CController& controller, const std::vector<HolidayRecord>& records) {
  std::span<u8> table = controller.HeldTable(kTableHolidays);
  std::fill(table.begin(), table.end(), u8(0));
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!records.empty()) std::memcpy(table.data(), records.data(), records.size() * sizeof(HolidayRecord));
}

// Returns a reference into the controller's own table, so an assignment changes it directly. The
// index is not checked.
ScheduleRecord& ScheduleAt(CController& controller, u32 n) {
  return reinterpret_cast<ScheduleRecord*>(controller.HeldTable(kTableSchedules).data())[n];
}

ControllerMessage MakeMessage(u16 code, u16 index, u32 a, u32 b) {
  // Zeroes the fields that the parameters do not cover, so two messages made alike are equal in
  // every field.
  ControllerMessage message{};
  message.code = code;
  message.index = index;
  message.a = a;
  message.b = b;
  return message;
}

bool SetFakeStatusMask(CController& controller, u32 mask) {
  // The cast gives null when there is no status part or when adjust put another class in its
  // place; the caller learns this from the false result.
  auto* status = dynamic_cast<FakeStatus*>(controller.ControllerStatus());
  if (status) status->SetMaskWord(mask);
  return status != nullptr;
}

// Plays the expiry of a filed timer and queues the resulting event for the controller; AwaitIdle
// then waits until it has been taken. It returns false, with nothing queued, when the timer is not
// filed or the timer service is not the fake.
bool ExpireFakeTimer(CController& controller, u32 key, u8 type) {
  auto* timers = dynamic_cast<FakeTimerManager*>(controller.TimerService());
  TimerRecord record{};
  if (!timers || !timers->Expire(key, type, &record)) return false;
  controller.QueueTimerEvent(&record);
  return true;
}
