// CController: the host links it creates, and the communication mode that chooses them.
#include "core/Controller.h"

#include "platform/Time.h"

namespace {

constexpr u32 kSerialPort1 = 1;
constexpr u32 kSerialPort3 = 3;
constexpr u32 kCommModeWaitMs = 100;

}  // namespace

void CController::CreateHostLinks() {
  WorkLockGuard work(*this);
  // Made first, because the serial and IP links below are handed its raw pointer.
  hostProtocol_.reset(MakePart<ICorvantisProtocol>(g_ControllerParts.hostProtocol));
  // The network settings hold the mode; the record follows them.
  if (networkSettings_) {
    networkSettings_->Start();
    ControllerRecord record = controllerRecord_;
    record.CommMode = networkSettings_->GetMode();
    StoreControllerRecord(record);
  }
  // Read only after the record has taken over the network settings' mode, so that mode decides
  // which links are made.
  const u8 mode = GetCommMode();
  ICorvantisProtocol* protocol = hostProtocol_.get();
  if (mode == kCommAllLinks || mode == kCommSerial1 || mode == kCommSerial1And3) {
    serialLink1_.reset(
        MakePart<IHostLink>(g_ControllerParts.serialLink, kSerialPort1, protocol, static_cast<IHostLink*>(nullptr)));
  }
  if (mode == kCommAllLinks || mode == kCommSerial1And3) {
    // Both modes also pass the test above, so the port 1 link has been set up by the time its
    // pointer is handed over here.
    serialLink3_.reset(MakePart<IHostLink>(g_ControllerParts.serialLink, kSerialPort3, protocol, serialLink1_.get()));
  }
  if (mode == kCommAllLinks || mode == kCommIpLink) {
    ipLink_.reset(MakePart<IIpLink>(g_ControllerParts.ipLink, protocol));
    ApplyCommMode();
  }
  if (mode == kCommAllLinks || mode == kCommWebHost) {
    webProtocol_.reset(MakePart<IWebProtocol>(g_ControllerParts.webProtocol));
  }
}

void CController::SetCommMode(const IHostLink* link, std::string_view name) {
  WorkLockGuard work(*this);
  u8 mode = kCommAllLinks;
  // Without a name, the link the call came through picks the mode; with one, the link is ignored.
  // A link that matches none, or a name other than the one below, leaves all links in use.
  if (name.empty()) {
    if (link && link == serialLink1_.get()) {
      mode = kCommSerial1;
    } else if (link && link == serialLink3_.get()) {
      mode = kCommSerial1And3;
    } else if (link && ipLink_ && link == ipLink_->SlaveLink()) {
      mode = kCommIpLink;
    }
  } else if (name == "RZ9Web") {
    mode = kCommWebHost;
  }

  ControllerRecord record = controllerRecord_;
  record.CommMode = mode;
  SetControllerRecord(record, false);
  platform::Sleep(kCommModeWaitMs);

  // Only removes links: the ones the new mode uses stay as they are, and none that is already gone
  // is made again here. With all links in use nothing is removed.
  switch (mode) {
    case kCommSerial1:
      DeleteMember(ipLink_);
      DeleteMember(serialLink3_);
      DeleteMember(webProtocol_);
      break;
    case kCommSerial1And3:
      DeleteMember(ipLink_);
      DeleteMember(webProtocol_);
      break;
    case kCommIpLink:
      // The port 3 link goes before the port 1 link, whose pointer it was given when made.
      DeleteMember(serialLink3_);
      DeleteMember(serialLink1_);
      DeleteMember(webProtocol_);
      break;
    case kCommWebHost:
      DeleteMember(ipLink_);
      DeleteMember(serialLink3_);
      DeleteMember(serialLink1_);
      break;
    default:
      break;
  }

  ApplyCommMode();
  // The status supervision reports the network bits that went, and the indicator follows.
  if (!ipLink_) PostStatusChange(ClearStatusBits(kStatusNetworkNotReady | kStatusHostNotResolved));
  // Loaded once, so the test and the call below use the same pointer.
  if (IEventBuffer* events = eventBuffer_.load()) {
    u8 event[IEventBuffer::kRecordBytes] = {};
    event[IEventBuffer::kClassOffset] = kCommModeEventClass;
    events->AddEvent(event);
  }
}

void CController::ApplyCommMode() {
  if (!ipLink_) return;
  const u8 mode = GetCommMode();
  ipLink_->SetReceiveEnabled(mode == kCommAllLinks || mode == kCommIpLink);
}

// Hands out a reference to the shared request, so the caller must hold the work lock before
// calling and for as long as it uses the result.
StatusRequest& CController::HostStatusRequest() {
  AssertWorkLockHeld();
  return statusRequest_;
}

CardSyncRequest& CController::HostCardSyncRequest() {
  AssertWorkLockHeld();
  return cardSyncRequest_;
}
