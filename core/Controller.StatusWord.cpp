// CController: the status word, the queries on it, and the controller conditions.
#include "core/ControllerEvents.h"
#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"

// Keeps the controller's condition in one status word and acts on its changes. The set and clear
// methods change bits silently; PostStatusChange announces their result, so a caller chains the
// two when others must hear of it. The two level queries reduce the word to small numbers.
// SetHostOffline and SetHostOnline are counterparts that move the offline bit, switch the event
// buffer's offline mode and ask for the runtime variables to be saved.
StatusBits CController::SetStatusBits(u32 low, u32 high) { return statusWord_.Set(low, high); }

StatusBits CController::ClearStatusBits(u32 low, u32 high) { return statusWord_.Clear(low, high); }

StatusBits CController::SetStatusField(u32 mask, u32 value) { return statusWord_.ReplaceLow(mask, value); }

// An empty set of changes posts nothing and returns false, so setting a bit that is already set
// need not cause a message.
bool CController::PostStatusChange(StatusBits changed) {
  if (!changed.Any()) return false;
  return PostControllerMessage(kMsgStatusChanged, 0, changed.low, changed.high);
}

void CController::ClearStartUpBits() { statusWord_.Clear(kStatusAcknowledgedStartUpBits); }

u8 CController::GetEventBufferLevel() const {
  const u32 low = StatusLow();
  if (low & kStatusEventsOverflowed) return 2;
  return (low & kStatusEventsWarning) ? 1 : 0;
}

// The word is read once, so all tests see the same moment. The order is the priority: loaded
// defaults hide any reset cause, and a power reset hides the push button and the operator.
u8 CController::GetOperatingState() const {
  const u32 low = StatusLow();
  if (low & kStatusDefaultsLoaded) {
    const INetworkSettings* settings = networkSettings_.get();
    return settings && !settings->IsConfigured() ? 0 : 2;
  }
  if (low & kStatusResetByPower) return 4;
  if (low & kStatusResetByPushButton) return 5;
  if (low & kStatusResetByOperator) return 6;
  return 3;
}

// The mode travels as the action's timed argument; the action is enabled and cancels no
// timer. Controller thread.
void CController::SetCondition(u32 condition, bool on) {
  static_assert(ControllerRecord::kConditions == kControllerConditionCount);
  if (condition >= kControllerConditionCount) return;
  const ConditionSettings& entry = controllerRecord_.conditions[condition];
  // The number is signed: a negative one fails the range test for a single relay below, while the
  // group action receives its 16-bit pattern, so -1 arrives as 65535.
  const i16 number = entry.relay;
  const u16 reason = ConditionReason(condition);
  const u8 active = on ? 1 : 0;
  if (entry.groupFlag && g_ControllerParts.relayGroupAction) {
    g_ControllerParts.relayGroupAction(u32(u16(number)), active, entry.mode, reason, 0, 0, 1, 0);
  }
  if (entry.relayFlag && number >= 0 && number < kRelays) {
    if (IRelay* relay = Relay(u16(number))) relay->OnAction(u32(number), active, entry.mode, reason, 0, 0, 1, 0);
  }
}

void CController::SetHostOffline() {
  // Zeroed so that the one-second tick does not count down to this call a second time.
  hostOfflineCountdown_ = 0;
  const u8 mode = GetCommMode();
  IHostLink* carrier = mode == kCommSerial1 ? serialLink1_.get() : serialLink3_.get();
  if (carrier) carrier->ResetLink();
  PostStatusChange(SetStatusBits(kStatusHostOffline));
  IHostLink* facing = mode == kCommSerial1 ? serialLink1_.get() : mode == kCommSerial1And3 ? serialLink3_.get() : nullptr;
  if (facing) facing->OnHostOffline();
  // The controller goes on deciding: what it logs from now on is kept for the host's return.
  // Mode 0 is left as it is until the offline clean-up of the doors exists.
  if (controllerRecord_.decisionMode != 0) {
    if (CEventBuffer* events = EventBufferObject()) events->SetOfflineMode(true);
    // The runtime variables hold the offline bit; saving them lets the next start come up offline
    // too.
    PostControllerMessage(kMsgTableChanged, kTableRuntimeVariables, 0, 0);
  }
}

void CController::SetHostOnline() {
  AssertWorkLockHeld();
  ClearStatusBits(kStatusHostOffline);
  if (CEventBuffer* events = EventBufferObject()) events->SetOfflineMode(false);
  if (INandDiskMirror* mirror = NandMirror()) mirror->DeleteEventBufferCopies();
  // Posted whether or not the bit was set before, unlike a change sent through PostStatusChange.
  PostControllerMessage(kMsgStatusChanged, 0, kStatusHostOffline, 0);
  if (GetEventBufferLevel() != 0) {
    ClearStatusBits(kStatusEventsOverflowed | kStatusEventsWarning);
    PostControllerMessage(kMsgStatusChanged, 0, kStatusEventsOverflowed | kStatusEventsWarning, 0);
  }
  for (auto& door : doors_)
    if (door) door->ResetLockOutput();
  if (controllerRecord_.decisionMode == 0) {
    for (auto& relay : relays_)
      if (relay) relay->PostState();
  }
  PostControllerMessage(kMsgTableChanged, kTableRuntimeVariables, 0, 0);
}
