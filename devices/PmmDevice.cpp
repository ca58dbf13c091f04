/*
 * Turns signals from the power lines and periodic battery readings into status bits and a battery
 * level for the controller. One thread does the work: line events start debounce counts or act at
 * once, 100 ms ticks run the counts down, and every tenth tick advances the battery state machine.
 * That machine keeps row_ and column_, which a table joins into the level. A set AC bit in the
 * status word means that the mains has failed.
 */
#include "devices/PmmDevice.h"

#include "core/Controller.h"
#include "core/SignatureBlock.h"
#include "core/StopWaking.h"
#include "devices/DeviceObjects.h"
#include "devices/DeviceRequests.h"
#include "platform/Debug.h"
#include "platform/EventIds.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace {

// Ten ticks make one battery step a second, so kLevelWait is 900 seconds, or 15 minutes.
constexpr u32 kTicksPerStep = 10;
constexpr u32 kMeasurementPairs = 5;
constexpr u32 kMeasurementGapMs = 10;
constexpr u32 kLevelWait = 900;
constexpr u8 kLowCount = 5;
constexpr i64 kLowHysteresis = 5;
constexpr i64 kTrackingBand = 6;
constexpr u32 kTrackingSteps = 5;
constexpr i64 kBelowNormal = 6;
constexpr i64 kMeasurementMargin = 10;
// The order matters: index i here is also index i in events_ and eventIds_, the case number in
// OnLineEvent and, for the first four, the place in InitialRead's bits.
constexpr u8 kLines[5] = {devices::kPmmLineAc, devices::kPmmLineDc, devices::kPmmLineAux, devices::kPmmLineReader,
                          devices::kPmmLineWarning};
// Indexed [row_][column_]. Column 4, the low reading, gives level 4 whatever the row; column 3
// differs from its neighbours only in row 1, the one row for which Measurement returns it.
constexpr u8 kLevelTable[4][5] = {{0, 0, 0, 0, 4}, {1, 1, 1, 3, 4}, {2, 2, 2, 2, 4}, {0, 0, 0, 0, 4}};

}  // namespace

CPmmDevice::CPmmDevice() : CThreadBase(1, "NIL") {
  DeviceObjects::powerMonitor.Enter(this);
  open_ = Open();
  // The thread starts only after a complete Open. A failed Open returns midway without releasing
  // what it holds, so Close does that here.
  if (open_)
    Resume();
  else
    Close();
}

CPmmDevice::~CPmmDevice() {
  DeviceObjects::powerMonitor.Leave(this);
  StopWaking(*this, events_[0]);
  Close();
}

// A line signalling faster than the tick must not starve the ticks: after every wake, one
// tick runs for each full 100 ms since the last, and the wait lasts only to the next one.
void CPmmDevice::Run() {
  CController* controller = g_Controller;
  IWatchDog* watchDog = controller ? controller->WatchDog() : nullptr;
  if (watchDog) watchDog->Register(kWatchdogBit);
  InitialRead();
  u32 lastTick = platform::TickCount();
  while (!StopRequested()) {
    // Unsigned subtraction stays right when the tick count wraps. With lastTick 1000 and a wake at
    // 1250, two ticks run, lastTick becomes 1200 and the next wait is 50 ms.
    const u32 elapsed = platform::TickCount() - lastTick;
    const u32 woken = platform::WaitForAny(events_, kEvents, elapsed >= kTickMs ? 0 : kTickMs - elapsed);
    // The destructor stops the thread through events_[0], which is also the AC line's event;
    // testing for the stop first keeps that wake from being handled as a line signal.
    if (StopRequested()) break;
    if (woken < kEvents) OnLineEvent(woken);
    while (platform::TickCount() - lastTick >= kTickMs) {
      lastTick += kTickMs;
      Tick();
      if (ticks_ % kTicksPerStep == 0 && watchDog) watchDog->ReportAlive(kWatchdogBit);
    }
  }
  if (watchDog) watchDog->Unregister(kWatchdogBit);
}

u8 CPmmDevice::Open() {
  device_ =
      platform::Driver::Open(devices::kPmmName, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  if (device_ == platform::Driver::kInvalidHandle) return 0;
  for (u32 i = 0; i < kEvents; ++i) {
    events_[i] = platform::Event::Create(false, false);
    if (!events_[i].IsValid()) return 0;
    // The id must exist before the registration, which hands it to the driver.
    eventIds_[i] = platform::RegisterEventId(events_[i]);
    const devices::PmmRegistration registration{kLines[i], {}, eventIds_[i]};
    if (!Request(devices::kPmmRegister, &registration, sizeof registration, nullptr, 0))
      platform::DebugPrintf("CPmmDevice::Open line %u not registered\r\n", unsigned(kLines[i]));
  }
  u8 signature[kSignatureSize];
  if (!LoadSignatureBlock(signature)) return 0;
  hasSignature_ = true;
  normalSetPoint_ = platform::LoadU32(signature + kSignatureNormalSetPointOffset);
  testSetPoint_ = platform::LoadU32(signature + kSignatureTestSetPointOffset);
  lowThreshold_ = platform::LoadU32(signature + kSignatureLowReadingOffset);
  level0Threshold_ = platform::LoadU32(signature + kSignatureLevel0Offset);
  level2Threshold_ = platform::LoadU32(signature + kSignatureLevel2Offset);
  testSamplingMs_ = platform::LoadU32(signature + kSignatureBatteryTestOffset);
  setPoint_ = normalSetPoint_;
  return 1;
}

void CPmmDevice::Close() {
  open_ = 0;
  if (device_ != platform::Driver::kInvalidHandle) platform::Driver::Close(device_);
  device_ = platform::Driver::kInvalidHandle;
  for (u32 i = 0; i < kEvents; ++i) {
    if (eventIds_[i]) platform::UnregisterEventId(eventIds_[i]);
    eventIds_[i] = 0;
    events_[i].Close();
  }
}

u8 CPmmDevice::ReaderPowerOff() { return Request(devices::kPmmReaderPowerOff, nullptr, 0, nullptr, 0) ? 1 : 0; }

u8 CPmmDevice::ReaderPowerOn() { return Request(devices::kPmmReaderPowerOn, nullptr, 0, nullptr, 0) ? 1 : 0; }

u8 CPmmDevice::ReadLine(u8 line) {
  u8 reply[3] = {};
  return Request(devices::kPmmReadLine, &line, 1, reply, sizeof reply) ? reply[2] : 0;
}

u8 CPmmDevice::SetValue(u32 value) {
  if (value > 100) return 0;
  if (!Request(devices::kPmmSetValue, &value, sizeof value, nullptr, 0)) return 0;
  setPoint_ = value;
  return 1;
}

// A failed request yields 0, which the averages and threshold tests then take as a reading.
u32 CPmmDevice::ReadValueA() {
  u32 value = 0;
  return Request(devices::kPmmReadValueA, nullptr, 0, &value, sizeof value) ? value : 0;
}

u32 CPmmDevice::ReadValueB() {
  u32 value = 0;
  return Request(devices::kPmmReadValueB, nullptr, 0, &value, sizeof value) ? value : 0;
}

// Lower readings give higher levels: with thresholds 800 and 700, a reading of 800 is level 0, 799
// and 700 are level 1, and 699 is level 2.
u8 CPmmDevice::GetLevel(u32 reading) const {
  if (!hasSignature_) return 0;
  if (reading >= level0Threshold_) return 0;
  if (reading < level2Threshold_) return 2;
  return 1;
}

// ---------------------------------------------------------------------------------------
// The thread's steps

void CPmmDevice::InitialRead() {
  const u32 bits[4] = {kStatusAcPower, kStatusDcPower, kStatusAuxPower, kStatusReaderPower};
  u32 set = 0;
  for (u32 i = 0; i < 4; ++i) {
    const u8 active = ReadLine(kLines[i]) != 0;
    if (i == 0) acLast_ = active;
    if (i == 1) dcLast_ = active;
    if (active) set |= bits[i];
  }
  // The start-up read reports every line that is active, so the supervision logs each.
  if (CController* controller = g_Controller) {
    controller->SetStatusBits(set);
    controller->PostControllerMessage(kMsgStatusChanged, 0, set, 0);
  }
  row_ = 0;
  column_ = 0;
  UpdateLevel();
}

void CPmmDevice::OnLineEvent(u32 index) {
  switch (index) {
    case 0:
      // The status bit waits for the debounce, but the mirror is disabled at once when the level
      // is already 2 to 4. AcDebounce enables it again once the mains has settled.
      acCount_ = kDebounceTicks;
      if (ReadLine(devices::kPmmLineAc)) {
        onBattery_ = true;
        if (level_ >= 2 && level_ <= 4) {
          if (INandDiskMirror* mirror = Mirror()) mirror->Disable();
        }
      }
      return;
    case 1:
      dcCount_ = kDebounceTicks;
      return;
    case 2:
      Post(SetBit(kStatusAuxPower, ReadLine(devices::kPmmLineAux) != 0));
      return;
    case 3:
      Post(SetBit(kStatusReaderPower, ReadLine(devices::kPmmLineReader) != 0));
      return;
    case 4:
      // The final copy freezes the mirror; a warning that clears without a mains failure
      // must not leave it frozen.
      if (INandDiskMirror* mirror = Mirror()) {
        if (ReadLine(devices::kPmmLineWarning)) {
          mirror->Shutdown();
        } else if (!(Status() & kStatusAcPower)) {
          platform::DebugPrint("CPmmDevice: power-down warning cleared, mirror enabled");
          mirror->Enable();
        }
      }
      return;
    default:
      return;
  }
}

void CPmmDevice::Tick() {
  AcDebounce();
  DcDebounce();
  if (++ticks_ % kTicksPerStep == 0) BatteryStep();
}

// Settles the line after an event: each tick reads it, a changed reading restarts the count, and
// the status changes only after kDebounceTicks ticks in a row without a change.
void CPmmDevice::AcDebounce() {
  if (acCount_ == 0) return;
  --acCount_;
  const u8 value = ReadLine(devices::kPmmLineAc) != 0;
  if (value != acLast_) {
    acLast_ = value;
    acCount_ = kDebounceTicks;
  }
  if (acCount_ != 0) return;
  const u32 changed = SetBit(kStatusAcPower, acLast_);
  if (!acLast_) {
    onBattery_ = false;
    if (INandDiskMirror* mirror = Mirror()) mirror->Enable();
  }
  Post(changed);
}

void CPmmDevice::DcDebounce() {
  if (dcCount_ == 0) return;
  --dcCount_;
  const u8 value = ReadLine(devices::kPmmLineDc) != 0;
  // Test sampling loads the battery: the DC line then reads active and means nothing.
  if (batteryState_ == 1 && value) {
    dcCount_ = 0;
    return;
  }
  if (value != dcLast_) {
    dcLast_ = value;
    dcCount_ = kDebounceTicks;
  }
  if (dcCount_ != 0) return;
  Post(SetBit(kStatusDcPower, dcLast_));
}

// State 0 begins a test, 1 samples, 2 measures, 3 waits, 4 breaks off for a mains failure and 5
// follows the reading on battery. With 5000 ms of test sampling, one step sets up, five sample,
// one measures and 900 wait before the next test.
void CPmmDevice::BatteryStep() {
  const bool mainsFailed = Status() & kStatusAcPower;
  if (mainsFailed && batteryState_ != 5) batteryState_ = 4;
  if (batteryState_ != 4 && batteryState_ != 5 && level_ == 4) batteryState_ = 3;
  // Whole seconds, cut to a byte: 5500 ms gives 5 samples, while 999 ms or 256000 ms gives 0 and
  // skips the test.
  const u32 samples = (testSamplingMs_ / 1000) & 0xFF;
  switch (batteryState_) {
    case 0:
      if (samples == 0) {
        batteryState_ = 3;
        return;
      }
      batteryState_ = 1;
      SetValue(testSetPoint_);
      sampleCount_ = samples;
      sampleSum_ = 0;
      return;
    case 1:
      sampleSum_ += ReadValueA();
      if (sampleCount_ > 0) --sampleCount_;
      if (sampleCount_ == 0) {
        row_ = GetLevel(samples ? sampleSum_ / samples : 0);
        // The next step measures at six below the normal set point. Signed arithmetic lets a
        // normal value under 6 end at 0 instead of wrapping.
        const i64 lowered = i64(normalSetPoint_) - kBelowNormal;
        SetValue(lowered < 0 ? 0 : u32(lowered));
        batteryState_ = 2;
      }
      return;
    case 2:
      column_ = Measurement();
      SetValue(normalSetPoint_);
      if (!mainsFailed) UpdateLevel();
      sampleCount_ = 1;
      waitCount_ = kLevelWait;
      batteryState_ = 3;
      return;
    case 3:
      if (waitCount_ > 0) --waitCount_;
      if (waitCount_ == 0) {
        if (level_ == 4)
          waitCount_ = kLevelWait;
        else
          batteryState_ = 0;
      }
      LowReadingCheck();
      return;
    case 4:
      // A mains failure in the middle of a test finds the test or lowered set point in force, so
      // the normal one is restored before tracking.
      if (setPoint_ != normalSetPoint_) SetValue(normalSetPoint_);
      waitCount_ = 1;
      batteryState_ = 5;
      return;
    case 5:
      if (!mainsFailed) batteryState_ = 0;
      if (waitCount_ > 0) --waitCount_;
      if (waitCount_ == 0) {
        waitCount_ = 1;
        TrackingStep();
      }
      return;
    default:
      batteryState_ = 0;
      return;
  }
}

// Grades the average of five A readings. Level 0 becomes 3 when the last test gave row 1 and B
// averages less than 10 above A: with level 0 from 800 up, A 805 and B 812 give 3, while B 815
// gives 0.
u8 CPmmDevice::Measurement() {
  u64 sumA = 0, sumB = 0;
  for (u32 i = 0; i < kMeasurementPairs; ++i) {
    if (i > 0) platform::Sleep(kMeasurementGapMs);
    sumA += ReadValueA();
    sumB += ReadValueB();
  }
  const i64 averageA = i64(sumA / kMeasurementPairs);
  const i64 averageB = i64(sumB / kMeasurementPairs);
  const u8 level = GetLevel(u32(averageA));
  if (level == 0 && row_ == 1 && averageB - averageA < kMeasurementMargin) return 3;
  return level;
}

// A gap around the threshold keeps a reading near it from flipping the flag: for 700 it sets below
// 695 and clears above 705. A flip starts a count of five that includes its own step, and a flip
// back restarts it, so column_ changes only after the flag has held that long.
void CPmmDevice::LowReadingCheck() {
  const i64 reading = ReadValueB();
  if (!lowFlag_ && reading < i64(lowThreshold_) - kLowHysteresis) {
    lowFlag_ = 1;
    lowCount_ = kLowCount;
  } else if (lowFlag_ && reading > i64(lowThreshold_) + kLowHysteresis) {
    lowFlag_ = 0;
    lowCount_ = kLowCount;
  }
  if (lowCount_ == 0) return;
  if (--lowCount_ != 0) return;
  column_ = lowFlag_ ? 4 : Measurement();
  UpdateLevel();
}

// tracked_ follows the reading with a slack of 6: from 700, a reading of 710 moves it to 704 and
// 695 leaves it. A new level enters column_ at once but reaches row_ and the reported level only
// after five further steps on that same level.
void CPmmDevice::TrackingStep() {
  const i64 reading = ReadValueA();
  const i64 tracked = i64(tracked_);
  if (reading - kTrackingBand > tracked) tracked_ = u32(reading - kTrackingBand);
  if (reading + kTrackingBand < tracked) tracked_ = u32(reading + kTrackingBand);
  const u8 level = GetLevel(tracked_);
  if (level != column_) {
    column_ = level;
    columnChangeCount_ = kTrackingSteps;
    return;
  }
  if (columnChangeCount_ > 0 && --columnChangeCount_ == 0) {
    row_ = column_;
    UpdateLevel();
  }
}

void CPmmDevice::UpdateLevel() {
  if (row_ > 3 || column_ > 4) return;
  u8 level = kLevelTable[row_][column_];
  // Level 2 is kept for a mains failure; with the mains present the same table entry is reported
  // as 3.
  if (level == 2 && !(Status() & kStatusAcPower)) level = 3;
  if (level == level_) return;
  level_ = level;
  if (CController* controller = g_Controller)
    Post(controller->SetStatusField(kStatusBatteryMask, u32(level) << kStatusBatteryShift).low);
}

// ---------------------------------------------------------------------------------------
// Private

bool CPmmDevice::Request(u32 code, const void* in, u32 inSize, void* out, u32 outSize) {
  if (device_ == platform::Driver::kInvalidHandle) return false;
  return platform::Driver::IoControl(device_, code, in, inSize, out, outSize, nullptr);
}

// Without a controller this reads 0, which callers take as mains present.
u32 CPmmDevice::Status() const {
  CController* controller = g_Controller;
  return controller ? controller->StatusLow() : 0;
}

u32 CPmmDevice::SetBit(u32 bit, bool on) {
  CController* controller = g_Controller;
  if (!controller) return 0;
  return (on ? controller->SetStatusBits(bit) : controller->ClearStatusBits(bit)).low;
}

// Only what changed is reported: a glitch shorter than the debounce reports nothing.
void CPmmDevice::Post(u32 bits) {
  if (CController* controller = g_Controller) controller->PostStatusChange(StatusBits{bits, 0});
}

// Null without a controller or when it has no mirror, so callers test the result before use.
INandDiskMirror* CPmmDevice::Mirror() const {
  CController* controller = g_Controller;
  return controller ? controller->NandMirror() : nullptr;
}
