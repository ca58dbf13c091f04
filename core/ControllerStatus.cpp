/*
 * Turns changes of the controller's status word into logged events, conditions and indicator
 * patterns, and runs the periodic health checks that cause some of those changes. A status message
 * names the changed bits; each goes through OnStatusBit, which applies its special rules and then
 * logs from a table. The timer tick drives countdowns for reader power, power supply trouble, the
 * clock chip and the network. Their handlers mostly change status bits and post the change instead
 * of logging directly. The reader power fields are shared by the bit handler, the countdowns and
 * SetReaderPower.
 */
#include "core/ControllerStatus.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>

#include "core/ApplicationImage.h"
#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/Startup.h"
#include "core/StatusWord.h"
#include "platform/Time.h"

namespace {

// Marks a table entry without an event; LogControllerEvent does not filter it, so callers compare
// first.
constexpr u32 kNoEvent = 0xFFFF;
constexpr u32 kBatteryBit = 29;
constexpr u8 kMcuRunningApplication = 0x4;

// The events of bits 0..28: when set, when cleared.
struct BitEvents {
  u32 set;
  u32 cleared;
};
// Indexed by bit number, so the rows must stay in order. From bit 22 on both columns hold the same
// event, which is therefore logged whichever way the bit changes.
constexpr BitEvents kBitEvents[kBatteryBit] = {
    {kNoEvent, kNoEvent},                                                   // 0 buffer overflowed
    {kNoEvent, kNoEvent},                                                   // 1 by the buffer level
    {kEventTamperAlarm, kEventTamperRestored},                              // 2
    {kEventLockPowerFailure, kEventLockPowerRestored},                      // 3
    {kEventBorelaLinkFailure, kEventBorelaLinkRestored},                    // 4
    {kEventMcuLinkFailure, kEventMcuLinkRestored},                          // 5
    {kNoEvent, kNoEvent},                                                   // 6 in its boot loader
    {kEventModuleFailure, kEventModuleRestored},                            // 7
    {kEventAcPowerFailed, kEventAcPowerRestored},                           // 8
    {kEventDcPowerFailure, kEventDcPowerRestored},                          // 9
    {kEventPowerSupplyTrouble, kEventPowerSupplyRestored},                  // 10
    {kEventAuxPowerFailure, kEventAuxPowerRestored},                        // 11
    {kEventReaderPowerFailure, kEventReaderPowerRestored},                  // 12
    {kEventReaderPowerControlTrouble, kEventReaderPowerControlRestored},    // 13
    {kEventModulePowerFailure, kEventModulePowerRestored},                  // 14
    {kEventFailSoftOn, kEventFailSoftOff},                                  // 15
    {kEventSlaveLinkFailure, kEventSlaveLinkRestored},                      // 16
    {kEventModuleLinkFailure, kEventModuleLinkRestored},                    // 17
    {kEventRtcFailure, kEventRtcRestored},                                  // 18
    {kNoEvent, kNoEvent},                                                   // 19 no meaning
    {kNoEvent, kNoEvent},                                                   // 20 indicator only
    {kNoEvent, kNoEvent},                                                   // 21 indicator only
    {kEventHardReset, kEventHardReset},                                     // 22
    {kEventFactoryDefaultDhcp, kEventFactoryDefaultDhcp},                   // 23
    {kEventForcedDefaultStatic, kEventForcedDefaultStatic},                 // 24
    {kEventSoftResetByPower, kEventSoftResetByPower},                       // 25
    {kEventSoftResetByOperator, kEventSoftResetByOperator},                 // 26
    {kEventSoftResetByPushButton, kEventSoftResetByPushButton},             // 27
    {kEventWarmReset, kEventWarmReset},                                     // 28
};

// The bits whose condition simply follows them.
struct FollowingCondition {
  u32 bit;
  u32 condition;
};
// Tamper and AC power are absent because their conditions depend on a schedule, and the battery
// because its condition depends on a level.
constexpr FollowingCondition kFollowingConditions[] = {
    {3, kConditionLockPower},
    {7, kConditionModuleFailure},
    {16, kConditionSlaveLink},
    {17, kConditionModuleLink},
};

// The battery level's events; levels 6 and 7 log nothing.
constexpr u32 kBatteryEvents[8] = {kEventBatteryNormal,      kEventBatteryLow,          kEventBatteryCritical,
                                   kEventBatteryMissing,     kEventBatteryChargerFault, kEventBatteryTestStopped,
                                   kNoEvent,                 kNoEvent};

constexpr u32 Bit(u32 n) { return 1u << n; }

// The timer is added and cancelled under this one handle, so both sides must build it the same
// way.
u32 StatusHandle() { return MakeObjectHandle(ObjectKind::kControllerStatus, 0); }

// Accepts an identity whose bytes 4 to 9 form a credible date and time. A buffer left at zero
// fails on the year, 0 being below 7. The day is not matched to the month: 31 in month 2 passes.
bool IdentityPlausible(const u8* identity) {
  const u8 year = identity[4], month = identity[5], day = identity[6];
  const u8 hour = identity[7], minute = identity[8], second = identity[9];
  return year >= 7 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
         second <= 59;
}

}  // namespace

// The two check countdowns are loaded here because OnTick skips a countdown at 0, so those checks
// would never begin. The timer is added last, when the power state is set and the start has been
// reported. Without a timer service no countdown runs.
CControllerStatus::CControllerStatus() {
  clockCheckCountdown_ = kClockCheckSeconds;
  networkCheckCountdown_ = kNetworkCheckSeconds;
  SetReaderPower(1, 0, 0);
  readerPowerGood_ = 1;
  LogControllerEvent(g_Signature ? kEventSignatureValid : kEventSignatureInvalid);
  ReportStart();
  if (ITimerManager* timers = g_Controller ? g_Controller.load()->TimerService() : nullptr) {
    TimerRecord record{StatusHandle(), kTimerControllerStatus, 0, 0, 1, kTimerPeriodic};
    timers->AddTimer(&record);
  }
}

// Cancels the periodic timer so that it does not outlive this object.
CControllerStatus::~CControllerStatus() {
  if (ITimerManager* timers = g_Controller ? g_Controller.load()->TimerService() : nullptr) {
    timers->CancelTimer(StatusHandle(), kTimerControllerStatus);
  }
}

// The message tells which bits changed, but their state is read from the status word now. If AC
// power fails and returns before the message is handled, the handler sees the bit clear. The
// battery level spans several bits and is handled once, ahead of the others.
void CControllerStatus::OnStatusChanged(const ControllerMessage& message) {
  if (!g_Controller) return;
  if (message.a & kStatusBatteryMask) OnStatusBit(kBatteryBit, false);
  for (u32 n = 0; n < kBatteryBit; ++n) {
    if (message.a & Bit(n)) OnStatusBit(n, (g_Controller.load()->StatusLow() & Bit(n)) != 0);
  }
}

// Cases that return have done their own logging or want none; those that break go on to the
// condition and event tables. The battery's number, 29, is one past the end of kBitEvents, so its
// case must return before the lookup.
void CControllerStatus::OnStatusBit(u32 bit, bool set) {
  CController* controller = g_Controller;
  if (!controller || bit > kBatteryBit) return;
  switch (bit) {
    case 1:
      return OnEventBufferLevel();
    case 2:
      if (!FollowScheduled(kStatusTamper, set, offsetof(ControllerRecord, tamperSchedule), kConditionTamper)) return;
      break;
    case 8:
      if (!FollowScheduled(kStatusAcPower, set, offsetof(ControllerRecord, acFailureSchedule), kConditionAcPower))
        return;
      break;
    case 9:
      if (set) {
        powerSupplyCountdown_ = kPowerSupplySeconds;
      } else {
        // DC power is back: stopping the countdown prevents a late trouble report, and a trouble
        // already reported is withdrawn.
        powerSupplyCountdown_ = 0;
        controller->PostStatusChange(controller->ClearStatusBits(kStatusPowerSupplyTrouble));
      }
      break;
    case 12:
      if (!OnReaderPowerBit(set)) return;
      break;
    case 15:
      UpdateStatusIndicator();
      break;
    case 20:
    case 21:
      UpdateStatusIndicator();
      return;
    case kBatteryBit:
      return OnBatteryLevel();
    default:
      if (bit >= 22) UpdateStatusIndicator();
      break;
  }
  for (const FollowingCondition& follow : kFollowingConditions) {
    if (follow.bit == bit) controller->SetCondition(follow.condition, set);
  }
  const u32 code = set ? kBitEvents[bit].set : kBitEvents[bit].cleared;
  if (code != kNoEvent) LogControllerEvent(code);
}

// Stores the event if there is an event buffer and posts it for forwarding in either case. The
// result tells whether the post was accepted, not whether the event was stored.
bool CControllerStatus::LogControllerEvent(u32 code) {
  CController* controller = g_Controller;
  if (!controller) return false;
  EventRecord event;
  event.SetClass(EventClass::kController);
  event.SetWord1(code);
  if (IEventBuffer* events = controller->EventBuffer()) events->AddEvent(event.bytes);
  return controller->PostControllerMessage(kMsgForwardStatus, kReportToIntegration, code, 0);
}

// A countdown at 0 is stopped, and its handler runs on the tick that takes it from 1 to 0: loaded
// with 3, it fires on the third tick. The clock and network countdowns are reloaded at once and so
// repeat; the others run once unless started again.
void CControllerStatus::OnTick(const TimerRecord&) {
  if (readerPowerCountdown_ != 0 && --readerPowerCountdown_ == 0) OnReaderPowerCountdown();
  if (readerPowerControlCountdown_ != 0 && --readerPowerControlCountdown_ == 0) OnReaderPowerControlCountdown();
  if (powerSupplyCountdown_ != 0 && --powerSupplyCountdown_ == 0) OnPowerSupplyCountdown();
  if (clockCheckCountdown_ != 0 && --clockCheckCountdown_ == 0) {
    clockCheckCountdown_ = kClockCheckSeconds;
    CheckRtc();
  }
  if (networkCheckCountdown_ != 0 && --networkCheckCountdown_ == 0) {
    networkCheckCountdown_ = kNetworkCheckSeconds;
    if (IIpLink* link = g_Controller ? g_Controller.load()->IpLink() : nullptr) link->CheckNetworkNotReady();
  }
}

// A delay of 0 leaves a running countdown untouched. A nonzero flag marks a switch-off whose
// effect is to be verified: it starts the control countdown and keeps the later return of power
// out of the log. The result only tells whether a power monitor exists.
bool CControllerStatus::SetReaderPower(u8 on, u16 delay, u8 flag) {
  if (delay != 0) readerPowerCountdown_ = i16(delay);
  readerPowerFlag_ = flag;
  if (flag && !on) readerPowerControlCountdown_ = kReaderPowerControlSeconds;
  previousReaderPower_ = readerPowerOn_;
  readerPowerOn_ = on ? 1 : 0;

  CController* controller = g_Controller;
  IPowerMonitor* monitor = controller ? controller->PowerMonitor() : nullptr;
  if (on) {
    if (monitor) monitor->ReaderPowerOn();
    if (g_McuLink) g_McuLink->SetReaderPower(true);
    // Readers are configured after the power is on, as an unpowered reader could not take its
    // settings.
    for (u16 i = 0; controller && i < CController::kReaders; ++i) {
      if (ICardReader* reader = controller->Reader(i)) reader->ApplyConfig();
    }
  } else {
    // Reader timers are stopped before the power goes, so that none is left running for a dead
    // reader.
    for (u16 i = 0; controller && i < CController::kReaders; ++i) {
      if (ICardReader* reader = controller->Reader(i)) reader->StopTimers();
    }
    if (g_McuLink) g_McuLink->SetReaderPower(false);
    if (monitor) monitor->ReaderPowerOff();
  }
  return monitor != nullptr;
}

// Opens the chip for this one check; the unique_ptr releases the client on return. A missing
// factory, a failed open or read, and implausible registers all give false, which CheckRtc reports
// as a clock chip failure.
bool CControllerStatus::CheckRtcChip() {
  if (!g_ControllerParts.rtcChip) return false;
  std::unique_ptr<IRtcChip> chip(g_ControllerParts.rtcChip());
  u8 registers[IRtcChip::kRegisters] = {};
  if (!chip || !chip->IsOpen() || !chip->ReadRegisters(registers)) return false;
  return RegistersValid(registers);
}

// Checks the clock chip, then the microcontroller link. Both branches for the chip pass on just
// the bits that changed, so a lasting failure is not a new change at each check.
void CControllerStatus::CheckRtc() {
  CController* controller = g_Controller;
  if (!controller) return;
  const bool valid = CheckRtcChip();
  controller->PostStatusChange(valid ? controller->ClearStatusBits(kStatusClockChip)
                                     : controller->SetStatusBits(kStatusClockChip));

  IMcuLink* mcu = g_McuLink;
  if (!mcu) return;
  // A link already marked failed skips the identity reads. When the link answers but its failure
  // bit is still set, the restart message is posted and the bit is left alone here.
  if (!mcu->HasFailed() && CheckMcuIdentity() && mcu->IsPresent()) {
    if (controller->StatusLow() & kStatusMcuLink) controller->PostControllerMessage(kMsgMcuRestarted, 0, 0, 0);
    return;
  }
  controller->PostStatusChange(controller->SetStatusBits(kStatusMcuLink));
  // Both marks are reset before waiting, so that the next check tries the link again instead of
  // stopping at the old failure.
  mcu->SetPresent(0);
  mcu->SetFailed(0);
  mcu->WaitReady();
}

// Makes up to kMcuIdentityTries attempts, with a pause after each failure. Success after at least
// one failure is taken as a restart and posted as such: a bad first read and a good second one
// give true and one message. Success at the first attempt posts nothing.
bool CControllerStatus::CheckMcuIdentity() {
  IMcuLink* mcu = g_McuLink;
  if (!mcu) return false;
  bool accepted = false;
  bool failedBefore = false;
  for (u32 attempt = 0; attempt < kMcuIdentityTries && !accepted; ++attempt) {
    // Cleared for each attempt, so that bytes of an earlier reply cannot make a short one look
    // plausible.
    u8 identity[kMcuIdentityBytes] = {};
    const bool read = mcu->ReadInfo(identity, 1) != 0;
    accepted = read && IdentityPlausible(identity);
    if (accepted) break;
    if (read) mcu->WaitReady();
    failedBefore = true;
    platform::Sleep(1);
  }
  if (accepted && failedBefore && g_Controller) g_Controller.load()->PostControllerMessage(kMsgMcuRestarted, 0, 0, 0);
  return accepted;
}

// The first matching test wins, so the order is the priority. With the host offline and
// decisionMode 1 the pattern is 9, not 7. A network that is not ready shows 4 only once the
// indicator countdown is 0; until then the lower tests decide. An unknown decisionMode leaves the
// indicator as it was.
void CControllerStatus::UpdateStatusIndicator() {
  CController* controller = g_Controller;
  if (!controller) return;
  const u32 low = controller->StatusLow();
  u32 pattern = 0;
  if (controller->GetLinkRecoveryState() != 0 && !(controller->StatusHigh() & kStatusHighIpLinkLost)) {
    pattern = 12;
  } else if (low & kStatusNetworkForcedStatic) {
    pattern = 3;
  } else if (low & kStatusHostNotResolved) {
    pattern = 2;
  } else if ((low & kStatusNetworkNotReady) && controller->IndicatorCountdown() == 0) {
    pattern = 4;
  } else if (low & kStatusNetworkFactory) {
    pattern = 1;
  } else if (low & kStatusDefaultsLoaded) {
    pattern = 8;
  } else if (low & kStatusHostOffline) {
    pattern = 9;
  } else {
    switch (controller->GetControllerByte(offsetof(ControllerRecord, decisionMode))) {
      case 0:
        pattern = 5;
        break;
      case 1:
        pattern = 7;
        break;
      case 2:
        pattern = 6;
        break;
      default:
        return;
    }
  }
  controller->ShowStatus(pattern);
}

// Registers are binary-coded decimal, one digit per half byte, each with its own range. In the
// first, 0x59 is 59 and passes, 0x5A fails on the digit 10, and 0x80 is 80, above the limit of 59.
bool CControllerStatus::RegistersValid(std::span<const u8, IRtcChip::kRegisters> registers) {
  static constexpr u8 kLow[IRtcChip::kRegisters] = {0, 0, 0, 1, 1, 1, 5, 0};
  static constexpr u8 kHigh[IRtcChip::kRegisters] = {59, 59, 23, 7, 31, 12, 99, 63};
  for (u32 i = 0; i < IRtcChip::kRegisters; ++i) {
    const u8 high = registers[i] >> 4, low = registers[i] & 0xF;
    if (high > 9 || low > 9) return false;
    const u32 value = high * 10u + low;
    if (value < kLow[i] || value > kHigh[i]) return false;
  }
  return true;
}

// Controller thread, once, when the status supervision is made: what the microcontroller's
// firmware check found, whether it runs its application, and how the application started.
void CControllerStatus::ReportStart() {
  CController* controller = g_Controller;
  if (!controller) return;
  IMcuLink* mcu = g_McuLink;
  static constexpr u32 kUpdateEvents[] = {kEventMcuFirmwareUpdateFailed, kEventMcuFirmwareUpdated,
                                          kEventMcuFirmwareCurrent, kEventMcuInvalidImage};
  const u8 update = mcu ? mcu->GetUpdateResult() : 0;
  // The result indexes the table, so the events must keep the order of the result codes; 4 and
  // above log nothing.
  if (update < std::size(kUpdateEvents)) LogControllerEvent(kUpdateEvents[update]);

  controller->ClearStatusBits(kStatusMcuInBootLoader);
  u8 status[2] = {};
  if (mcu && mcu->ReadStatus(status) && (status[0] & kMcuRunningApplication)) {
    LogControllerEvent(kEventMcuRunning);
  } else if (mcu && mcu->IsPresent()) {
    // The change is not posted: bit 6 has no event in kBitEvents, so the event is logged directly
    // below.
    controller->SetStatusBits(kStatusMcuInBootLoader);
    LogControllerEvent(kEventMcuInBootLoader);
  } else {
    // Here the change is posted, and the link failure event follows from bit 5 when the message is
    // handled.
    controller->PostStatusChange(controller->SetStatusBits(kStatusMcuLink));
  }

  if (g_ApplicationInfo.blockState == kImageValid) {
    LogControllerEvent(kEventApplicationNormal);
  } else if (g_ApplicationInfo.blockState == kImageInvalid) {
    LogControllerEvent(kEventApplicationFromImage);
  }
}

// Reads the level itself, since one bit cannot tell a warning from an overflow. Level 2 leaves the
// warning condition as it stands. The controller must exist, which OnStatusBit has tested.
void CControllerStatus::OnEventBufferLevel() {
  CController* controller = g_Controller;
  switch (controller->GetEventBufferLevel()) {
    case 1:
      controller->SetCondition(kConditionEventsWarning, true);
      LogControllerEvent(kEventBufferAt70Percent);
      return;
    case 2:
      LogControllerEvent(kEventBufferOverflow);
      return;
    default:
      controller->SetCondition(kConditionEventsWarning, false);
      LogControllerEvent(kEventBufferNormal);
      return;
  }
}

// While the schedule is inactive the change is recorded in mask_ and the caller neither sets the
// condition nor logs. With tamperSchedule at its default 0, reported never, a tamper change ends
// here. An active schedule applies the condition and removes the bit from mask_.
bool CControllerStatus::FollowScheduled(u32 bit, bool set, u32 scheduleOffset, u32 condition) {
  CController* controller = g_Controller;
  if (!controller->IsScheduleActive(controller->GetControllerByte(scheduleOffset))) {
    mask_.fetch_or(bit);
    return false;
  }
  controller->SetCondition(condition, set);
  mask_.fetch_and(~bit);
  return true;
}

// A critical battery takes the unit offline first, so that the events of its last minutes
// are kept for the host, then powers it off.
void CControllerStatus::OnBatteryLevel() {
  CController* controller = g_Controller;
  // Levels 1 to 3 raise the condition and 0 clears it; higher levels leave it unchanged. For level
  // 2 the event is logged before the power-off is posted.
  const u8 level = u8(controller->StatusLow() >> kStatusBatteryShift);
  if (level == 0) controller->SetCondition(kConditionBattery, false);
  if (level >= 1 && level <= 3) controller->SetCondition(kConditionBattery, true);
  if (level == 2) controller->SetHostOffline();
  if (kBatteryEvents[level] != kNoEvent) LogControllerEvent(kBatteryEvents[level]);
  if (level == 2) controller->PostControllerMessage(kMsgReset, kResetPowerOff, 0, 0);
}

// True when the change is to be logged.
bool CControllerStatus::OnReaderPowerBit(bool set) {
  if (set) {
    readerPowerGood_ = 0;
    // Losing power after a commanded switch-off is expected and is not logged. Otherwise the
    // readers are switched off and the failure latched, which starts the retry cycle.
    if (!readerPowerOn_) return false;
    SetReaderPower(0, kReaderPowerOffSeconds, 0);
    readerPowerLatched_ = 1;
    return true;
  }
  readerPowerGood_ = 1;
  // The flag is used up by the first restoration after a commanded switch-off; a later one is
  // logged again.
  if (readerPowerFlag_) {
    readerPowerFlag_ = 0;
    return false;
  }
  readerPowerLatched_ = 0;
  return true;
}

// A latched failure cycles the readers' power 3 s off, 2 s on, until it is restored.
void CControllerStatus::OnReaderPowerCountdown() {
  if (!readerPowerLatched_) {
    // Passing the flag on keeps it set until bit 12 clears, so that the return of power after a
    // commanded switch-off stays out of the log.
    SetReaderPower(1, 0, readerPowerFlag_);
  } else if (!readerPowerOn_) {
    SetReaderPower(1, kReaderPowerOnSeconds, 0);
  } else if (!readerPowerGood_) {
    SetReaderPower(0, kReaderPowerOffSeconds, 0);
  }
}

// Power measured good although the last command switched it off: the control does not work.
void CControllerStatus::OnReaderPowerControlCountdown() {
  CController* controller = g_Controller;
  if (!controller) return;
  // If the power is good and switched on, neither branch applies and the trouble bit keeps its
  // value.
  if (readerPowerGood_ && !readerPowerOn_ && readerPowerFlag_) {
    controller->PostStatusChange(controller->SetStatusBits(kStatusReaderPowerControl));
  } else if (!readerPowerGood_) {
    controller->PostStatusChange(controller->ClearStatusBits(kStatusReaderPowerControl));
  }
}

// DC power failed 5 s ago and AC is not failing: the supply itself is in trouble.
void CControllerStatus::OnPowerSupplyCountdown() {
  CController* controller = g_Controller;
  // A return of DC power would have stopped the countdown, so DC is still failing here. With AC
  // failing too, the outage explains it and no supply trouble is set.
  if (!controller || (controller->StatusLow() & kStatusAcPower)) return;
  controller->PostStatusChange(controller->SetStatusBits(kStatusPowerSupplyTrouble));
}
