// The door's status: reader supervision, status records and host-set state.
#include "access/Door.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "core/ControllerMessage.h"

namespace {

CController* Controller() { return g_Controller.load(); }

// What the reader's supervision reports (message code, value) and the door event it logs.
struct ReaderStatusEntry {
  u16 message;
  i16 value;  // -1: any value
  u8 event;
};

constexpr ReaderStatusEntry kReaderStatusTable[] = {
    {19, -1, kDoorEventReaderPresent},     {20, -1, kDoorEventReaderAbsent},
    {21, -1, kDoorEventReaderReset},       {22, 0, kDoorEventReaderAntennaOk},
    {22, 1, kDoorEventReaderAntennaLow},   {22, 3, kDoorEventReaderAntennaDefect},
    {23, 0, kDoorEventReaderPowerOk},      {23, 1, kDoorEventReaderPowerLow},
    {24, 0, kDoorEventDriverToQbm},        {24, 1, kDoorEventDriverToWnr},
    {24, 2, kDoorEventDriverToW26},
};
static_assert(kMsgReaderStatusFirst == 19 && kMsgReaderStatusLast == 24);

// The parts of a status record and their bits.
constexpr u16 kStatusDisable = 0x10;
constexpr u16 kStatusDisabled = 0x40;
constexpr u16 kStatusFloors = 0x20;
constexpr u16 kStatusFloorLocked = 0x80;
constexpr u16 kStatusShunt = 0x02;
constexpr u16 kStatusShuntByHost = 0x01;
constexpr u32 kShuntByHost = 1;

// Codes a host-set state never signals: none, closed, and what is no output link code.
bool SignalsHostState(u32 state) { return state != 0 && state != CDoor::kClosedState && state < CDoor::kLinkNone; }

void AssertEntered() {
  if (const CController* controller = Controller()) controller->AssertWorkLockHeld();
}

}  // namespace

// Presence, reset and absence carry no value that matters; the other reports log nothing for
// a value they do not know.
void CDoor::OnReaderStatus(u16 code, u8 value) {
  for (const ReaderStatusEntry& entry : kReaderStatusTable) {
    if (entry.message != code || (entry.value >= 0 && entry.value != value)) continue;
    LogEvent(entry.event, 0);
    return;
  }
}

// One record with every part asked for; none asked, none written.
void CDoor::LogStatus(u8 disable, u8 floors, u8 shunt) {
  AssertEntered();
  u16 parameter = 0;
  if (disable) parameter |= kStatusDisable | (IsManualDisabled() ? kStatusDisabled : 0);
  if (floors) parameter |= kStatusFloors | (HasFloors() && floors_->AnyFloorLocked() ? kStatusFloorLocked : 0);
  if (shunt) parameter |= kStatusShunt | (shuntCause_ == kShuntByHost ? kStatusShuntByHost : 0);
  if (parameter != 0) AddDoorRecord(EventClass::kDoorStatus, parameter, 0);
}

// While the host decides, the outputs follow the state it set: the old code's signal goes off
// after the new state is stored, so that the outputs re-evaluate against it.
void CDoor::SetHostSetState(u32 state) {
  AssertEntered();
  const u32 old = hostSetState_;
  hostSetState_ = state;
  CController* controller = Controller();
  if (!controller || controller->DecidesLocally() || state == old) return;
  if (SignalsHostState(old)) COutput::SignalDoorEvent(u8(index_), u8(old), 0);
  if (SignalsHostState(state)) COutput::SignalDoorEvent(u8(index_), u8(state), 1);
}
