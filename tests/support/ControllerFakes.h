#pragma once
// Fakes of every object the controller owns, installed in g_ControllerParts. Each call a
// fake receives is recorded as one line ("input 3 OnLineCode 7"), together with whether the
// calling thread held the controller's work lock. ControllerHarness builds a controller on
// a test board with these fakes and waits until its thread has finished its start-up.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/ControllerParts.h"
#include "tests/support/TestBoard.h"

struct FakeOptions {
  // Board time against host time: below 1 gives time-outs of the board's own code room on a
  // loaded machine.
  double boardSpeed = 1.0;
  bool watchDog = true;
  u8 resetCause = 0;             // the watchdog's status byte
  u32 watchDogStartResult = 1;   // a start with the 1 ms time-out then restarts the board
  bool indicator = true;
  bool indicatorOpen = true;
  bool mirror = true;
  bool mirrorStarts = true;
  bool mirrorPostsRestart = false;  // posts message 31 with mode 4 from its constructor
  bool timerManager = true;
  bool eventBuffer = true;
  bool eventBufferFails = false;  // reports an initialisation error
  bool networkSettings = true;
  bool networkConfigured = true;
  bool clockValid = true;  // the status supervision's clock-chip check
  // The event at the buffer's read cursor: -1 none, else its host-offline byte.
  int unsentEventOffline = -1;
  u8 commMode = 0;  // the network settings' mode
  u16 definedReaders = 16;
  bool keypads = true;
  bool cardDrivers = true;
  bool doorsHaveFloors = true;
  bool devices = true;  // readers, outputs, relays, inputs, doors
  bool modules = true;  // expansion chain and module bus
  bool modulesBusy = false;
  bool links = true;    // host protocol, serial links, IP link, web object
  bool slaveLink = true;
  bool services = true;  // access, status supervision, monitors, cards, action definitions
};

class FakeRecorder {
 public:
  void Record(std::string call);
  std::vector<std::string> Calls() const;
  bool Has(const std::string& call) const;
  size_t Count(const std::string& prefix) const;
  void Clear();
  // Waits (bounded, then fails) until a call equal to call was recorded.
  bool AwaitCall(const std::string& call) const;
  // Calls recorded from a thread that did not hold the work lock.
  u32 CallsWithoutWorkLock() const { return withoutLock_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::atomic<u32> withoutLock_{0};
};

// Fills g_ControllerParts with the fakes; empties it again on destruction.
class FakeParts {
 public:
  explicit FakeParts(FakeOptions options = {});
  ~FakeParts();
  FakeParts(const FakeParts&) = delete;
  FakeParts& operator=(const FakeParts&) = delete;

  FakeRecorder& Recorder() { return recorder_; }
  const FakeOptions& Options() const { return options_; }
  bool IntegrationCreated() const { return integrationCreated_.load(); }
  // Before another controller is made with the same factories.
  void ForgetIntegration() { integrationCreated_ = false; }

 private:
  FakeOptions options_;
  FakeRecorder recorder_;
  std::atomic<bool> integrationCreated_{false};
};

// A test board, the fakes and a controller whose thread has run its start-up.
class ControllerHarness {
 public:
  // adjust changes the factories after the fakes were installed, before the controller is made.
  explicit ControllerHarness(FakeOptions options = {}, bool awaitStart = true,
                             const std::function<void(ControllerParts&)>& adjust = {});
  ~ControllerHarness();

  CController& Controller() { return *controller_; }
  FakeRecorder& Recorder() { return parts_.Recorder(); }
  TestBoard& Board() { return board_; }
  // Waits until the controller thread has left its start-up (its work lock was released).
  void AwaitStarted();
  // Waits (bounded, then fails) until no message waits in the rings, no expiry in the
  // timer-event queue, and nothing is being handled: seen together under the work lock. A
  // controller that stopped handles nothing more and counts as idle.
  void AwaitIdle();
  // Waits (bounded) until the controller's thread has ended; false when it has not.
  bool AwaitFinished();
  // Deletes the controller now (its destructor's order is what a test looks at).
  void DestroyController();
  // The next run of the program: the controller deleted and a new one made on the same
  // board with the same factories, its start-up awaited.
  void Rebuild();

 private:
  TestBoard board_;
  FakeParts parts_;
  std::unique_ptr<CController> controller_;
};

// The fake timer service's expiry of the timer filed under (key, type): its record is queued
// for the controller as the service would hand it back; false when no such timer is filed.
// DispatchTimerEvents, or the controller thread, then routes it.
bool ExpireFakeTimer(CController& controller, u32 key, u8 type);

// The fake status supervision's mask word; false when the controller has another.
bool SetFakeStatusMask(CController& controller, u32 mask);

// Waits (bounded) until the board printed the debug line text.
bool AwaitDebugLine(const TestBoard& board, const std::string& text);

// The controller's holiday table holding records from its start, the rest zero; and schedule
// record n in place. Work lock held.
void SetHolidayRecords(CController& controller, const std::vector<HolidayRecord>& records);
ScheduleRecord& ScheduleAt(CController& controller, u32 n);

// A message with the given fields.
ControllerMessage MakeMessage(u16 code, u16 index = 0, u32 a = 0, u32 b = 0);
