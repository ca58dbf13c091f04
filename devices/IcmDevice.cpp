/*
 * Follows the on-board monitor's lock lines, tamper switch and lock power, and passes lock-output
 * and relay requests to its driver. Open ties one event per source to the driver, Run waits on
 * them, and a wake is followed by a fresh read of that source, because the event itself carries no
 * value. The result goes to the door, the status bits or a controller message; without a
 * controller it is discarded. Every request runs through Request, which refuses while the device
 * handle is closed.
 */
#include "devices/IcmDevice.h"

#include "core/Controller.h"
#include "core/StopWaking.h"
#include "devices/DeviceObjects.h"
#include "devices/DeviceRequests.h"
#include "platform/Debug.h"
#include "platform/EventIds.h"
#include "platform/Time.h"

namespace {

constexpr u8 kUnusedLine = 4;
constexpr u32 kTamperEvent = 4;
constexpr u32 kLockPowerEvent = 5;

}  // namespace

// Resume is called only after a full Open. When Open stops half way, Close gives back the handle,
// events and ids it had already made.
CIcmDevice::CIcmDevice() : CThreadBase(1, "NIL") {
  DeviceObjects::monitor.Enter(this);
  open_ = Open();
  if (open_)
    Resume();
  else
    Close();
}

CIcmDevice::~CIcmDevice() {
  DeviceObjects::monitor.Leave(this);
  // The thread waits on events_, so it is stopped, with event 0 as its wake-up, before Close takes
  // them away. Run looks at StopRequested before it acts on a wake, so no line is read for this
  // one.
  StopWaking(*this, events_[0]);
  Close();
}

void CIcmDevice::Run() {
  while (!StopRequested()) {
    const u32 woken = platform::WaitForAny(events_, kEvents, platform::kInfinite);
    if (StopRequested() || woken >= kEvents) break;
    if (woken < 4)
      OnLockLine(u8(woken + 1));
    else if (woken == kTamperEvent)
      OnStatusLine(kStatusTamper, ReadTamper() != 0);
    else
      OnStatusLine(kStatusLockPower, ReadLockPower() != 0);
  }
}

u8 CIcmDevice::Open() {
  device_ =
      platform::Driver::Open(devices::kIcmName, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  if (device_ == platform::Driver::kInvalidHandle) return 0;
  for (u32 i = 0; i < kEvents; ++i) {
    events_[i] = platform::Event::Create(false, false);
    if (!events_[i].IsValid()) return 0;
    eventIds_[i] = platform::RegisterEventId(events_[i]);
  }
  const devices::IcmRegistration registrations[kEvents] = {
      {devices::kIcmKindLockLine, 1, {}, eventIds_[0]},
      {devices::kIcmKindLockLine, 2, {}, eventIds_[1]},
      {devices::kIcmKindLockLine, 3, {}, eventIds_[2]},
      {devices::kIcmKindLockLine, 4, {}, eventIds_[3]},
      {devices::kIcmKindLockPower, kUnusedLine, {}, eventIds_[kLockPowerEvent]},
      {devices::kIcmKindTamper, kUnusedLine, {}, eventIds_[kTamperEvent]},
  };
  // A registration the driver turns down is only logged: Open still succeeds and the remaining
  // sources are still registered.
  for (const auto& registration : registrations) {
    if (!Request(devices::kIcmRegister, &registration, sizeof registration, nullptr, 0))
      platform::DebugPrintf("CIcmDevice::Open kind %u line %u not registered\r\n", unsigned(registration.kind),
                            unsigned(registration.line));
  }
  return 1;
}

void CIcmDevice::Close() {
  open_ = 0;
  if (device_ != platform::Driver::kInvalidHandle) {
    platform::Driver::Close(device_);
    device_ = platform::Driver::kInvalidHandle;
  }
  // An id of 0 was never registered or is already given back, so Close can follow a half-finished
  // Open.
  for (u32 i = 0; i < kEvents; ++i) {
    if (eventIds_[i]) platform::UnregisterEventId(eventIds_[i]);
    eventIds_[i] = 0;
    events_[i].Close();
  }
}

u8 CIcmDevice::SetOutput(u8 output, u8 mode) {
  CController* controller = g_Controller;
  const bool alternate = controller && controller->GetControllerRecord().pairedReaderPorts != 0;
  // With paired reader ports, output 6 in mode 3 becomes 2, while output 6 in mode 2 stays 6.
  if (alternate && output >= 5 && output <= 8 && (mode == 1 || mode == 3)) output -= 4;
  const u8 request[8] = {0, output, mode};
  return Request(devices::kIcmSetOutput, request, sizeof request, nullptr, 0) ? 1 : 0;
}

u8 CIcmDevice::SetRelay(u8 relay, u8 value) {
  const u8 request[8] = {0, relay, value};
  return Request(devices::kIcmSetRelay, request, sizeof request, nullptr, 0) ? 1 : 0;
}

// A failed request gives 0, which differs from kIcmLineFailure, so the callers here take the line
// as not failed.
u8 CIcmDevice::ReadInput(u8 line) {
  u8 reply[5] = {};
  return Request(devices::kIcmReadLine, &line, 1, reply, sizeof reply) ? reply[2] : 0;
}

u8 CIcmDevice::ReadTamper() {
  const u8 request[8] = {2, 0, 0};
  u8 reply[3] = {};
  return Request(devices::kIcmReadTamper, request, sizeof request, reply, sizeof reply) ? reply[2] : 0;
}

u8 CIcmDevice::ReadLockPower() {
  const u8 request = 0;
  u8 reply[5] = {};
  return Request(devices::kIcmReadLockPower, &request, 1, reply, sizeof reply) ? reply[1] : 0;
}

u8 CIcmDevice::ReadJumpers() {
  u8 jumpers = 0;
  return Request(devices::kIcmReadJumpers, nullptr, 0, &jumpers, 1) ? jumpers : 0;
}

void CIcmDevice::ReadAll() {
  CController* controller = g_Controller;
  if (!controller) return;
  if (ReadLockPower()) controller->PostStatusChange(controller->SetStatusBits(kStatusLockPower));
  for (u8 line = 1; line <= 4; ++line) {
    const bool failed = ReadInput(line) == devices::kIcmLineFailure;
    if (IDoor* door = controller->Door(line - 1)) door->SetLockDeviceFailure(failed);
  }
  if (ReadTamper()) controller->PostStatusChange(controller->SetStatusBits(kStatusTamper));
}

bool CIcmDevice::Request(u32 code, const void* in, u32 inSize, void* out, u32 outSize) {
  if (device_ == platform::Driver::kInvalidHandle) return false;
  return platform::Driver::IoControl(device_, code, in, inSize, out, outSize, nullptr);
}

void CIcmDevice::OnLockLine(u8 line) {
  const bool failed = ReadInput(line) == devices::kIcmLineFailure;
  CController* controller = g_Controller;
  if (!controller) return;
  if (IDoor* door = controller->Door(line - 1)) door->SetLockDeviceFailure(failed);
  controller->PostControllerMessage(kMsgLockDeviceInput, u16(line - 1), failed ? 1 : 0, 0);
}

void CIcmDevice::OnStatusLine(u32 bit, bool on) {
  CController* controller = g_Controller;
  if (!controller) return;
  controller->PostStatusChange(on ? controller->SetStatusBits(bit) : controller->ClearStatusBits(bit));
}
