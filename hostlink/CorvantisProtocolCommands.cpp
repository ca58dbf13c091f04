// CCorvantisProtocol: the host's card, relay, output, input, status-request and time commands, the queries
// that answer with data, and the card-sync list.
#include "hostlink/CorvantisProtocol.h"

#include <algorithm>

#include "access/AccessObjects.h"
#include "access/Cards.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "hostlink/HostController.h"
#include "hostlink/HostMessage.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

constexpr u8 kCardMessageLength = 79;
constexpr u8 kCardHeader = 3;  // L, door and flags ahead of the host card record
constexpr u8 kStatusModeClear = 2;
constexpr u8 kAreaMoveLast = 8;
constexpr u8 kCardSyncStart = 9;
constexpr u8 kCardSyncEnd = 10;
constexpr u8 kCardSyncCode = 20;
constexpr u32 kCardSyncNumbers = 31;
constexpr u32 kCardNumberBytes = 8;
constexpr u8 kCardQueryNotFound = 255;
constexpr u8 kReadBackData = 245;  // type, u32 offset, the last block's 240 bytes
constexpr u32 kReadBackBlock = 240;

bool Bit(u8 byte, u8 bit) { return (byte >> bit) & 1; }

CCards* ReadyCards() {
  CCards* cards = Cards();
  return cards && cards->IsReady() ? cards : nullptr;
}

}  // namespace

// Code 26: a card added, deleted or presented at a door. The host's record is the message's own length past
// its header, so a short record reads no byte of a later message.
u8 CCorvantisProtocol::ReceiveCardCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CCards* cards = ReadyCards();
  if (!cards) return Refuse(kObject);
  const u8 door = record[2], flags = record[3];
  if (door >= AccessObjects::kDoors) return Refuse(kIndex);
  const u8 length = std::min(record[1], kCardMessageLength);
  const u32 hostBytes = length > kCardHeader ? length - kCardHeader : 0;
  cards->StoreFromHost(Bit(flags, 0), record + 4, !Bit(flags, 7), door, hostBytes);
  return 1;
}

// Code 30: a new status request, or mode 2 ending the current one. A pending controller status or information
// report of the request it replaces is kept.
u8 CCorvantisProtocol::ReceiveStatusRequest(const u8* record, u8 address, Answer answer, CLinkFrame& frame) {
  AssertWorkLock();
  CController* controller = Controller();
  if (!controller) return Refuse(kObject);
  const u8 categories = record[2], mode = record[3];
  StatusRequest& current = controller->HostStatusRequest();
  if (mode == kStatusModeClear) {
    current = StatusRequest{};
    return 1;
  }
  if (mode != 0 && mode != 1 && mode != 7 && mode != 8) return Refuse(kMode);
  StatusRequest request{};
  request.active = 1;
  request.alarmOnly = record[4] != 0;
  request.inUseOnly = mode == 1 || mode == 8;
  request.extended = mode == 7 || mode == 8 || Bit(record[9], 0);
  // Category bits 0 to 6; bit 2 selects all three door categories.
  static constexpr u8 kCategoryBit[StatusRequest::kCategories] = {0, 1, 2, 2, 2, 3, 4, 5, 6};
  for (u8 c = 0; c < StatusRequest::kCategories; ++c) request.categories[c] = Bit(categories, kCategoryBit[c]);
  request.categories[1] |= current.categories[1];
  request.categories[8] |= current.categories[8];
  current = request;
  // The controller status goes with the link status, which the next poll then carries.
  if (Bit(categories, 1)) RequestLinkReport(record, address, answer, frame);
  return 1;
}

u8 CCorvantisProtocol::ReceiveRelayCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CRelay* relay = Relay(record[2]);
  if (!relay) return Refuse(kObject);
  const u8 kind = record[3] >> 6;
  if (kind == 3) return Refuse(kMode);
  relay->ExecuteHostCommand(kind, Bit(record[3], 5));
  return 1;
}

u8 CCorvantisProtocol::ReceiveRelayTimedCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CRelay* relay = Relay(record[2]);
  if (!relay) return Refuse(kObject);
  const i16 seconds = static_cast<i16>(platform::LoadU16(record + 3));
  relay->ActivateTimed(static_cast<u32>(seconds), CRelay::kReasonHostTimed);
  return 1;
}

u8 CCorvantisProtocol::ReceiveOutputCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[2] >= COutput::kOutputs) return Refuse(kIndex);
  COutput* output = Output(record[2]);
  if (!output) return Refuse(kObject);
  // Host modes 0, 1, 2, 3 as the output's set modes.
  static constexpr u8 kSetMode[4] = {0, 2, 1, 1};
  output->SetState(kSetMode[record[3] >> 6], Bit(record[3], 5));
  return 1;
}

// An output the controller does not have is accepted, so that the rest of the frame runs.
u8 CCorvantisProtocol::ReceiveOutputTimedCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (COutput* output = Output(record[2])) output->ActivateTimed(platform::LoadU16(record + 3));
  return 1;
}

u8 CCorvantisProtocol::ReceiveInputShunt(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CInput* input = Input(record[2]);
  if (!input) return Refuse(kObject);
  input->Shunt(Bit(record[3], 0), 0);
  return 1;
}

u8 CCorvantisProtocol::ReceiveInputTimedShunt(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  CInput* input = Input(record[2]);
  if (!input) return Refuse(kObject);
  input->Shunt(true, platform::LoadU16(record + 3));
  return 1;
}

// Code 40: 0 to 8 move cards into that area (from argument - 1, or every card for 0); 9 starts the card-sync
// list, 10 ends it.
u8 CCorvantisProtocol::ReceiveCardAreaCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const u8 command = record[2], argument = record[3];
  if (command > kCardSyncEnd) return Refuse(kMode);
  CCards* cards = ReadyCards();
  if (command <= kAreaMoveLast) {
    if (!cards) return Refuse(kObject);
    cards->SetAreaOfAll(command, argument == 0 ? CCards::kEveryArea : static_cast<u8>(argument - 1));
    return 1;
  }
  CController* controller = Controller();
  if (command == kCardSyncEnd) {
    ClearCardSyncRequest();
  } else if (command == kCardSyncStart && cards && controller) {
    ClearCardSyncRequest();
    CardSyncRequest& request = controller->HostCardSyncRequest();
    request.end = cards->GetCount();
    if (request.end != 0) {
      request.pending = 1;
      request.filter = argument;
    }
  }
  return 1;
}

// Code 61: nothing is posted; the minute clock's next pass sees the new minute or date.
u8 CCorvantisProtocol::ReceiveSetTime(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  platform::SystemTime time{};
  time.year = static_cast<u16>(100 * record[2] + record[3]);
  time.month = record[4];
  time.day = record[5];
  time.hour = record[6];
  time.minute = record[7];
  time.second = record[8];
  return platform::SetLocalTime(time) ? 1 : Refuse(kIndex);
}

// 60/7: the card's area and flags, area 255 for a card the controller does not know.
u8 CCorvantisProtocol::ReceiveCardQuery(const u8* record, u8, Answer answer, CLinkFrame&) {
  AssertWorkLock();
  std::array<u8, 2 + kCardNumberBytes + 2> message{HostMessage::kQuery, 7};
  std::copy_n(record + 2, kCardNumberBytes, message.begin() + 2);
  u8 area = kCardQueryNotFound, flags = 0;
  CardEntry* entry = nullptr;
  if (CCards* cards = ReadyCards();
      cards && cards->Find(platform::LoadU32(record + 2), platform::LoadU32(record + 6), &entry) && entry->record) {
    const u8 cardFlags = entry->record->flags;
    area = entry->area;
    flags = static_cast<u8>((cardFlags & 0x1F) | (Bit(cardFlags, 5) << 7));
  }
  message[10] = area;
  message[11] = flags;
  Append(answer, message);
  return 1;
}

// 60/8: the last firmware block read back. Only bytes inside the receive buffer are copied: the received
// count comes from the host's blocks and may claim more than was allocated.
u8 CCorvantisProtocol::ReceiveFirmwareReadBack(const u8*, u8, Answer answer, CLinkFrame&) {
  AssertWorkLock();
  std::array<u8, 2 + kReadBackData> message{HostMessage::kQuery, 8};
  if (open_ && receiveBuffer_ && received_ != 0) {
    const u32 block = std::min<u32>(lastBlockLength_, kReadBackBlock);
    const u32 offset = received_ >= block ? received_ - block : 0;
    message[2] = static_cast<u8>(downloadType_);
    platform::StoreU32(&message[3], offset);
    const u32 inside = offset < receiveCapacity_ ? std::min(block, receiveCapacity_ - offset) : 0;
    std::copy_n(receiveBuffer_ + offset, inside, message.begin() + 7);
  }
  Append(answer, message);
  return 1;
}

// 60/40 to 42 act only while the IP link recovers (recovery state 2), which nothing enters yet: they are
// accepted without effect.
u8 CCorvantisProtocol::ReceiveInformationRequest(const u8*, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  return 1;
}

u8 CCorvantisProtocol::ReceiveLinkRecoveryEnd(const u8*, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  return 1;
}

u8 CCorvantisProtocol::ReceiveLinkRecoveryReset(const u8*, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  return 1;
}

// Message 20: up to 31 card numbers from the request's cursor on, 0xFF after the last. The walk stops at the
// index's end when cards were deleted since the request was made.
bool CCorvantisProtocol::BuildCardSyncUpload(Answer answer) {
  AssertWorkLock();
  CController* controller = Controller();
  if (!controller) return false;
  CardSyncRequest& request = controller->HostCardSyncRequest();
  std::array<u8, 2 + kCardSyncNumbers * kCardNumberBytes> message;
  message.fill(0xFF);
  BuildMessageHeader(kCardSyncCode, message.data());
  u32 added = 0;
  CCards* cards = ReadyCards();
  const u32 counted = request.end;  // the packed field is read by value
  const u32 end = cards ? std::min(counted, cards->GetCount()) : 0;
  while (request.cursor < end && added < kCardSyncNumbers) {
    const CardEntry* entry = cards->GetAt(request.cursor++);
    if (!entry || !entry->record || (request.filter != 0 && entry->area != request.filter - 1)) continue;
    const u64 number = entry->record->number;
    u8* at = &message[2 + added * kCardNumberBytes];
    platform::StoreU32(at, static_cast<u32>(number));
    platform::StoreU32(at + 4, static_cast<u32>(number >> 32));
    ++added;
  }
  request.finished = !(added == kCardSyncNumbers && request.cursor < end);
  request.sent = 1;
  return Append(answer, message);
}
