/*
 * Collects keys into a PIN, posts it to the controller at full length, and acts on special keys
 * along the way. OnKey gathers digits and passes the first key of an entry to OnSpecialKey, since
 * a lone digit may also be a command. OnSecond counts down two separate timers, one for the entry
 * or wait and one for wrong PINs and the lock-out. The waits themselves are flags on the door with
 * the reader's index; this class holds the digits and times.
 */
#include "access/Keypad.h"

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ObjectHandle.h"
#include "core/TimerRecord.h"

namespace {

// The keypad's timer is keyed by its reader.
u32 KeypadHandle(u16 reader) { return MakeObjectHandle(ObjectKind::kReader, reader); }

ITimerManager* Timers() {
  CController* controller = g_Controller;
  return controller ? controller->TimerService() : nullptr;
}

bool IsDigit(u8 ch) { return ch >= '0' && ch <= '9'; }

// What the keypad tells the access decision and the door.
constexpr u16 kMsgPinTimeout = kMsgKeypadCode;

// The output link code that annunciates the PIN wait.
constexpr u8 kLinkPinWait = 3;

}  // namespace

CKeypad::CKeypad(CCardReader* reader) : reader_(reader) {
  // Without a timer service no periodic timer is set up. The reader must already be stored, as the
  // handle is made from its index.
  if (ITimerManager* timers = Timers()) {
    TimerRecord record{KeypadHandle(DoorIndex()), kTimerKeypad, 0, 0, 1, kTimerPeriodic};
    timers->AddTimer(&record);
  }
}

CKeypad::~CKeypad() {
  // A PIN wait cannot end by itself once the keypad is gone, so its time-out is posted now.
  if (CDoor* door = Door(); door && door->IsPinWait()) Post(kMsgPinTimeout);
  if (ITimerManager* timers = Timers()) timers->CancelTimer(KeypadHandle(DoorIndex()), kTimerKeypad);
}

u8 CKeypad::MapPairedKey(u8 ch) {
  switch (ch) {
    case '1': return '2';
    case '3': return '4';
    case '5': return '6';
    case '7': return '8';
    case '9': return '0';
    case 1: case 3: case 5: case 7: return u8(ch + 1);
    case 9: return 0;
    // Keys 2, 4, 6, 8 and 0 have no partner. The 0 cannot match by accident, because a key code of
    // 0 counts as not set.
    default: return 0;
  }
}

void CKeypad::OnKey(u8 ch) {
  CController* controller = g_Controller;
  if (!controller) return;
  const ControllerRecord& settings = controller->GetControllerRecord();
  // A keypad of kind 0 has two digits on a key, so a setting may name either of them; other kinds
  // compare the key with itself.
  const u8 alt = reader_->KeypadKind() == 0 ? MapPairedKey(ch) : ch;
  const bool clear = settings.clearKey != 0 && (ch == settings.clearKey || alt == settings.clearKey);
  if (!clear) {
    // Digits fill nibbles with 0 to 9, so a lowest nibble of 15 can only be the time-out mark. A
    // key pressed now is swallowed and restarts the time; the clear key alone gets past.
    if ((accumulator_ & 15) == kTimedOutMark) {
      entryTimer_ = settings.interKeySeconds;
      return;
    }
    if (IsDigit(ch)) {
      // One nibble a digit: 1, 2, 3, 4 give 0x1234.
      accumulator_ = accumulator_ << 4 | u64(ch - '0');
      ++digits_;
      if (digits_ >= settings.SystemPINlength) {
        // Sent as low and high halves, and before ClearEntry wipes the accumulator.
        Post(kMsgKeypadEntry, u32(accumulator_), u32(accumulator_ >> 32));
        ClearEntry();
        entryTimer_ = 0;
        return;
      }
      entryTimer_ = settings.interKeySeconds;
      if (digits_ >= 2) return;
    } else if (digits_ >= 2) {
      // Once two digits are in, a special key no longer interrupts the PIN.
      return;
    }
  }
  OnSpecialKey(ch, alt, clear);
}

void CKeypad::OnSpecialKey(u8 ch, u8 alt, bool clear) {
  // OnKey has returned already if there is no controller, so the pointer is used without a check.
  const ControllerRecord& settings = g_Controller.load()->GetControllerRecord();
  auto matches = [ch, alt](u8 code) { return code != 0 && (ch == code || alt == code); };
  CDoor* door = Door();
  bool acted = false;
  if (door && door->IsKeypadWait()) {
    // The key ends the keypad wait whatever it is, but the duress key counts only when it came
    // during that wait.
    CancelWaits();
    if (matches(settings.duressKey)) {
      Post(kMsgKeypadDoorEvent);
      acted = true;
    }
  }
  if (door && matches(door->RecordByte(CDoor::kArmKey))) {
    door->RequestArm();
    acted = true;
  } else if (door && matches(door->RecordByte(CDoor::kPostponeKey))) {
    door->ProcessPostponeRequest();
    acted = true;
  }
  for (u32 i = 0; i < ReaderConfig::kCommands; ++i) {
    if (matches(reader_->GetKeypadCommandCode(i))) {
      reader_->ExecuteKeypadCommand(i);
      acted = true;
      break;
    }
  }
  if (clear) {
    ClearEntry();
    if (door && door->IsPinWait()) {
      // The holder starts the PIN again: the wait and its annunciation get their whole time.
      entryTimer_ = settings.pinWaitSeconds;
      COutput::SignalDoorEvent(u8(DoorIndex()), kLinkPinWait, 1);
    } else {
      entryTimer_ = settings.interKeySeconds;
    }
    return;
  }
  if (acted) {
    // The key was a command, so it must not stay behind as the first digit of a PIN. A digit that
    // matched nothing does stay, with the inter-key time running.
    ClearEntry();
    entryTimer_ = 0;
  } else {
    entryTimer_ = settings.interKeySeconds;
  }
}

void CKeypad::OnSecond() {
  if (entryTimer_ > 0 && --entryTimer_ == 0) {
    // While a second card or a deferred passage is pending, the card state is kept, as the passage
    // still needs it.
    if (CDoor* door = Door(); door && !door->IsSecondCardWait() && !door->IsDeferredPassage()) {
      // Clearing the card state ends the PIN wait too: whether it was waiting is read first.
      const bool pinWait = door->IsPinWait();
      door->ClearCardState();
      if (pinWait) Post(kMsgPinTimeout);
    }
    if ((accumulator_ & 15) == kTimedOutMark) {
      ClearEntry();
    } else if (digits_ > 0) {
      // Keys in the next seconds are swallowed, so that the rest of a slow PIN is not taken
      // for a new one.
      accumulator_ = accumulator_ << 4 | kTimedOutMark;
      entryTimer_ = kSwallowSeconds;
    }
  }
  // The same timer serves both uses: while locked out its end releases the keypad, otherwise it
  // just forgets the count.
  if (wrongPinTimer_ > 0 && --wrongPinTimer_ == 0) {
    wrongPins_ = 0;
    if (lockedOut_) {
      lockedOut_ = 0;
      Post(kMsgKeypadLockReleased);
    }
  }
}

void CKeypad::StartPinWait() {
  CController* controller = g_Controller;
  if (!controller) return;
  // Digits or a time-out mark left from earlier keys would otherwise spoil the new PIN.
  ClearEntry();
  CDoor* door = Door();
  if (door) door->SetPinWait(true);
  entryTimer_ = controller->GetControllerRecord().pinWaitSeconds;
  if (IIntegration* integration = door && door->IsIntegrated() ? controller->Integration() : nullptr)
    integration->NotifyPanels(0, 13, DoorIndex() + 1u);
}

void CKeypad::StartKeypadWait() {
  CController* controller = g_Controller;
  if (!controller || !reader_->KeypadWaitAllowed()) return;
  if (CDoor* door = Door()) door->SetKeypadWait(true);
  entryTimer_ = controller->GetControllerRecord().interKeySeconds;
}

void CKeypad::CancelWaits() {
  if (CDoor* door = Door()) {
    door->SetKeypadWait(false);
    door->SetPairedPort(false);
  }
}

void CKeypad::Reset() {
  if (CDoor* door = Door()) door->SetPinWait(false);
  ClearEntry();
  entryTimer_ = 0;
}

void CKeypad::CountWrongPin() {
  CController* controller = g_Controller;
  if (!controller) return;
  const ControllerRecord& settings = controller->GetControllerRecord();
  // A limit of 0 turns the lock-out off. Wrong PINs during a lock-out do not lengthen it.
  if (lockedOut_ || settings.wrongPinLimit == 0) return;
  ++wrongPins_;
  if (wrongPins_ >= settings.wrongPinLimit) {
    lockedOut_ = 1;
    // With a limit of 3 and 5 minutes, the third wrong PIN sets 300 seconds. A setting of 0
    // minutes starts no countdown, and the lock then lasts until ResetWrongPins.
    wrongPinTimer_ = u32(settings.keypadLockoutMinutes) * 60;
    Post(kMsgKeypadLockedOut);
  } else {
    // Each further wrong PIN starts the memory time again.
    wrongPinTimer_ = settings.wrongPinMemorySeconds;
  }
}

void CKeypad::ResetWrongPins() {
  wrongPinTimer_ = 0;
  wrongPins_ = 0;
  lockedOut_ = 0;
  // Posted whether or not the keypad was locked.
  Post(kMsgKeypadLockReleased);
}

// The global qualifier is needed: inside the class, Door names this member and would hide the
// lookup function.
CDoor* CKeypad::Door() const { return ::Door(int(DoorIndex())); }

u16 CKeypad::DoorIndex() const { return reader_->Index(); }

void CKeypad::ClearEntry() {
  accumulator_ = 0;
  digits_ = 0;
}

void CKeypad::Post(u16 code, u32 a, u32 b) const {
  if (CController* controller = g_Controller) controller->PostControllerMessage(code, DoorIndex(), a, b);
}
