/*
 * Dispatches messages from the host to their handlers and builds several of the answers.
 * ProcessMessage picks a handler by the code in byte 0; the query and reset handlers then pick a
 * second one by the sub-code in byte 1. A handler returns 0 to refuse. The state of status and
 * card sync requests lives in the controller, and the small accessors here only read or clear it.
 * ProcessMessage and the builders that append an answer call AssertWorkLock, so their callers must
 * hold the work lock.
 */
#include "hostlink/CorvantisProtocol.h"

#include <algorithm>
#include <cstddef>

#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"
#include "core/SignatureBlock.h"
#include "hostlink/HostController.h"
#include "hostlink/HostMessage.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "platform/Debug.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

constexpr u8 kFirstCode = 24;
constexpr u8 kLastCode = 92;
constexpr u8 kIntegrationHeader = 6;  // L counts itself, the panel id and the reply length
constexpr u32 kHostLost = 0x8000;
constexpr u8 kLinkStatusData = 50;  // bytes after the code and length of message 93

// Host message 60/6, given to the serial link that faces the host; 0 without one.
u8 GiveSerialSettings(u8 port, const u8* record) {
  CSerialLink* link = SerialLink(port);
  return link ? link->SetSettingsFromHost(record) : 0;
}

void StoreU16(u8* out, u16 value) {
  // Low byte first: 0x1234 is stored as 0x34, 0x12.
  out[0] = static_cast<u8>(value);
  out[1] = static_cast<u8>(value >> 8);
}

}  // namespace

CCorvantisProtocol::CCorvantisProtocol() { LinkObjects::hostProtocol.Enter(this); }

CCorvantisProtocol::~CCorvantisProtocol() { LinkObjects::hostProtocol.Leave(this); }

u8 CCorvantisProtocol::ProcessMessage(const u8* record, u8 address, Answer answer, CLinkFrame& frame) {
  AssertWorkLock();
  const u8 code = record[0] & HostMessage::kCodeMask;
  // The range is checked before the lookup, so a code such as 23 never reaches the table. A code
  // within the range may still have an empty entry, which is refused in the same way.
  const Handler handler = code < kFirstCode || code > kLastCode ? nullptr : CodeHandlers()[code];
  // Set before the call so that a code or sub-code without a handler is logged with this reason.
  // If refusal_ is null after a refusal, kObject is logged instead.
  refusal_ = kNotBuilt;
  const u8 result = handler ? (this->*handler)(record, address, answer, frame) : 0;
  if (result == 0) {
    // Only these two codes carry a sub-code in byte 1; for the others the log shows 0.
    const bool subCoded = code == HostMessage::kQuery || code == HostMessage::kReset;
    platform::DebugPrintf("CCorvantisProtocol::ProcessMessage code %u sub %u refused: %s\r\n", unsigned(code),
                          subCoded ? unsigned(record[1]) : 0u, refusal_ ? refusal_ : kObject);
  }
  refusal_ = nullptr;
  return result;
}

u8 CCorvantisProtocol::GetMessageLength(u8 code, const EventRecord* record) const {
  code &= HostMessage::kCodeMask;
  if (code == kStatusCode) {
    CController* controller = Controller();
    return controller && controller->HostStatusRequest().extended ? kExtendedStatusLength : kStatusLength;
  }
  if (code == kIntegrationCode) {
    // The reply length sits in bits 8 to 15 of the event's parameter: 0x0500 gives n = 5 and, if
    // kIntegrationReplyMax allows it, a message length of 5 + 6 = 11. Without a record n is 0 and
    // only the header is counted.
    const u8 n = record ? static_cast<u8>(record->Parameter() >> 8) : 0;
    return static_cast<u8>(std::min<u8>(n, kIntegrationReplyMax) + kIntegrationHeader);
  }
  return HostMessage::TableLength(code);
}

u32 CCorvantisProtocol::BuildMessageHeader(u8 code, u8* out) const {
  CController* controller = Controller();
  const bool lost = controller && (controller->StatusLow() & kHostLost);
  // Without a controller the host does not count as lost, and the plain masked code goes out.
  out[0] = static_cast<u8>(lost ? code | HostMessage::kHostLost : code & HostMessage::kCodeMask);
  // The length of this message depends on its event record, which is not passed in here, so only
  // the code is written. The return value tells the caller where to continue.
  if ((code & HostMessage::kCodeMask) == kIntegrationCode) return 1;
  out[1] = GetMessageLength(code);
  return 2;
}

bool CCorvantisProtocol::BuildPollReply(const LinkFrameFlags& outcome, Answer answer) {
  AssertWorkLock();
  // A check error takes precedence when both flags are set.
  const u8 result = outcome.checkError ? kPollCheckError : outcome.refused ? kPollRefused : kPollDone;
  const u8 message[] = {1, result};
  return Append(answer, message);
}

bool CCorvantisProtocol::BuildAddressReply(Answer answer) {
  AssertWorkLock();
  u8 block[kSignatureSize];
  // A signature block that cannot be loaded does not suppress the answer; it goes out with serial
  // 0.
  const u32 serial = LoadSignatureBlock(block) ? platform::LoadU32(block + kSignatureSerialOffset) : 0;
  // The serial goes out high byte first, unlike the values written by StoreU16: 0x01020304 is sent
  // as 01 02 03 04.
  const u8 message[] = {HostMessage::kQuery, 29, static_cast<u8>(serial >> 24), static_cast<u8>(serial >> 16),
                        static_cast<u8>(serial >> 8), static_cast<u8>(serial)};
  return Append(answer, message);
}

bool CCorvantisProtocol::BuildLinkStatusMessage(Answer answer, u16 flags, std::span<const u16, kLinkStatistics> counts,
                                                std::span<const u16, kLinkStatistics> peaks) {
  AssertWorkLock();
  // The array starts as zeros, and that matters at the end: the flags, the event count and 16
  // values fill bytes 2 to 37, so bytes 38 to 51 stay 0.
  std::array<u8, 2 + kLinkStatusData> message{};
  BuildMessageHeader(kLinkStatusCode, message.data());
  StoreU16(&message[2], flags);
  const CEventBuffer* events = EventBufferObject();
  StoreU16(&message[4], static_cast<u16>(events ? events->GetCount() : 0));
  // The host's order of the values: current, then peak counts, by kind.
  struct Value {
    bool peak;
    LinkStatistic kind;
  };
  using S = LinkStatistic;
  static constexpr Value kOrder[] = {
      {false, S::kEventsDropped}, {false, S::kCardSyncDropped}, {false, S::kStatusDropped},
      {false, S::kUnexpectedByte}, {false, S::kNak4}, {false, S::kNak5},
      {false, S::kCheckError}, {false, S::kLengthError}, {true, S::kUnexpectedByte},
      {true, S::kNak4}, {true, S::kNak5}, {true, S::kCheckError},
      {true, S::kLengthError}, {false, S::kReceiverReset}, {false, S::kLinkUp},
      {false, S::kProbeFailed},
  };
  u32 offset = 6;
  for (const Value& value : kOrder) {
    // The kind is the index into both spans, so a kind listed in kOrder must have a value below
    // kLinkStatistics.
    const u8 kind = static_cast<u8>(value.kind);
    StoreU16(&message[offset], value.peak ? peaks[kind] : counts[kind]);
    offset += 2;
  }
  return Append(answer, message);
}

namespace {

// The pointer leads to the controller's own request, so a change made through it takes effect
// there. It is null without a controller, and callers must test for that.
StatusRequest* Status() {
  CController* controller = Controller();
  return controller ? &controller->HostStatusRequest() : nullptr;
}

CardSyncRequest* CardSync() {
  CController* controller = Controller();
  return controller ? &controller->HostCardSyncRequest() : nullptr;
}

}  // namespace

// This and the five queries after it answer false when there is no controller, so a caller sees
// nothing pending, sent or complete.
bool CCorvantisProtocol::StatusRequestPending() const {
  const StatusRequest* request = Status();
  return request && request->active;
}

bool CCorvantisProtocol::StatusAnswerAwaitingAck() const {
  const StatusRequest* request = Status();
  return request && request->sent;
}

bool CCorvantisProtocol::StatusComplete() const {
  const StatusRequest* request = Status();
  return request && request->done;
}

bool CCorvantisProtocol::CardSyncRequested() const {
  const CardSyncRequest* request = CardSync();
  return request && request->pending;
}

bool CCorvantisProtocol::CardSyncAnswerAwaitingAck() const {
  const CardSyncRequest* request = CardSync();
  return request && request->sent;
}

bool CCorvantisProtocol::CardSyncComplete() const {
  const CardSyncRequest* request = CardSync();
  return request && request->finished;
}

void CCorvantisProtocol::ClearStatusRequest() {
  if (StatusRequest* request = Status()) *request = StatusRequest{};
}

void CCorvantisProtocol::ClearStatusAnswer() {
  if (StatusRequest* request = Status()) request->sent = 0;
}

void CCorvantisProtocol::ClearCardSyncRequest() {
  if (CardSyncRequest* request = CardSync()) {
    // The flag is saved across the reset because it must outlive the request; every other member
    // returns to its default.
    const u8 readerPortFlag = request->readerPortFlag;
    *request = CardSyncRequest{};
    request->readerPortFlag = readerPortFlag;
  }
}

void CCorvantisProtocol::ClearCardSyncAnswer() {
  if (CardSyncRequest* request = CardSync()) request->sent = 0;
}

void CCorvantisProtocol::ClearAnswerMarks() {
  // Only the marks of the answers go; active and pending keep their values, so an open request
  // stays open.
  if (StatusRequest* request = Status()) request->sent = request->done = 0;
  if (CardSyncRequest* request = CardSync()) request->sent = request->finished = 0;
}

void CCorvantisProtocol::DecompressFirmwareReceiveBuffer() {
  platform::DebugPrintf("CCorvantisProtocol::DecompressFirmwareReceiveBuffer: no firmware download\r\n");
}

void CCorvantisProtocol::FlashApplication() {
  platform::DebugPrintf("CCorvantisProtocol::FlashApplication: no firmware download\r\n");
}

void CCorvantisProtocol::FlashOsImage() { platform::DebugPrintf("CCorvantisProtocol::FlashOsImage: no firmware download\r\n"); }

void CCorvantisProtocol::RestorePending(u8 application, u8 image) {
  platform::DebugPrintf("CCorvantisProtocol::RestorePending %u %u: no firmware download\r\n", unsigned(application),
                        unsigned(image));
}

void CCorvantisProtocol::SetBootSet() { platform::DebugPrintf("CCorvantisProtocol::SetBootSet: no firmware download\r\n"); }

void CCorvantisProtocol::ResetFirmwareDownload() {
  platform::DebugPrintf("CCorvantisProtocol::ResetFirmwareDownload: no firmware download\r\n");
}

void CCorvantisProtocol::SetRawReaderData(std::span<const u8> bytes) {
  // Clearing first keeps old bytes from showing behind a shorter input. Input longer than the
  // buffer is cut off.
  rawReaderData_.fill(0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), rawReaderData_.size()), rawReaderData_.begin());
}

u8 CCorvantisProtocol::ProcessQuery(const u8* record, u8 address, Answer answer, CLinkFrame& frame) {
  const u8 subCode = record[1];
  // The bound protects the lookup below, so kQuerySubCodes must not exceed the 43 entries of the
  // query table.
  if (subCode >= HostMessage::kQuerySubCodes) return 0;
  const Handler handler = QueryHandlers()[subCode];
  return handler ? (this->*handler)(record, address, answer, frame) : 0;
}

u8 CCorvantisProtocol::ReceiveResetCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame) {
  const Handler handler = ResetHandlers()[record[1]];
  return handler ? (this->*handler)(record, address, answer, frame) : 0;
}

u8 CCorvantisProtocol::ReceiveSerialSettings(const u8* record, u8, Answer, CLinkFrame&) {
  CController* controller = Controller();
  // Port 1 is used only in communication mode 1; any other mode, or no controller, means port 3.
  const u8 port = controller && controller->GetCommMode() == 1 ? 1 : 3;
  return GiveSerialSettings(port, record);
}

u8 CCorvantisProtocol::ReceiveLoopAddress(const u8*, u8 address, Answer, CLinkFrame&) {
  CController* controller = Controller();
  if (!controller) return 0;
  // The record is copied, changed in one member and handed back whole, so the other settings are
  // kept. The new address is the one passed in with the message, not a byte of its body.
  ControllerRecord record = controller->GetControllerRecord();
  record.loopAddress = address;
  controller->SetControllerRecord(record, false);
  return 1;
}

u8 CCorvantisProtocol::ClearEventsAndStatistics(const u8*, u8, Answer, CLinkFrame& frame) {
  // A missing event buffer is no reason to refuse: the frame is still told and the result is 1.
  if (CEventBuffer* events = EventBufferObject()) events->Clear();
  frame.CountEvent(0, 1);
  return 1;
}

u8 CCorvantisProtocol::RequestLinkReport(const u8*, u8, Answer, CLinkFrame& frame) {
  // No answer is built here; the request is only noted in the frame.
  frame.CountEvent(static_cast<u8>(LinkStatistic::kReportRequested), 0);
  return 1;
}

// Returning 1 keeps ProcessMessage from logging the message as refused.
u8 CCorvantisProtocol::AcceptWithoutEffect(const u8*, u8, Answer, CLinkFrame&) { return 1; }

const std::array<CCorvantisProtocol::Handler, 128>& CCorvantisProtocol::CodeHandlers() {
  using P = CCorvantisProtocol;
  // The table is built once, on the first call, and shared by all objects. Entries not set below
  // stay null, which ProcessMessage treats as a refusal, so supporting a further code takes an
  // entry here.
  static const std::array<Handler, 128> handlers = [] {
    std::array<Handler, 128> table{};
    table[24] = &P::ReceiveAccessDecision;
    table[25] = &P::ReceiveElevatorCommand;
    table[26] = &P::ReceiveCardCommand;
    table[27] = &P::ReceiveDoorUnlockCommand;
    table[28] = &P::ReceiveDoorTimedUnlock;
    table[29] = &P::ReceiveReaderLockCommand;
    table[30] = &P::ReceiveStatusRequest;
    table[31] = &P::ReceiveDoorAccessCommand;
    table[32] = &P::ReceiveFloorCommand;
    table[33] = &P::ReceiveRelayCommand;
    table[34] = &P::ReceiveRelayTimedCommand;
    table[35] = &P::ReceiveOutputCommand;
    table[36] = &P::ReceiveOutputTimedCommand;
    table[37] = &P::ReceiveDoorEventSignal;
    table[38] = &P::ReceiveInputShunt;
    table[39] = &P::ReceiveInputTimedShunt;
    table[40] = &P::ReceiveCardAreaCommand;
    table[41] = &P::ReceiveReportConfig;
    table[42] = &P::ReceiveControllerConfig;
    table[43] = &P::ReceiveDoorBlock;
    table[44] = &P::ReceiveDoorConfig;
    table[45] = &P::ReceiveRelayConfig;
    table[46] = &P::ReceiveInputConfig;
    table[47] = &P::ReceiveOutputConfig;
    table[HostMessage::kQuery] = &P::ProcessQuery;
    table[61] = &P::ReceiveSetTime;
    table[HostMessage::kReset] = &P::ReceiveResetCommand;
    table[66] = &P::ReceiveArmCommand;
    return table;
  }();
  return handlers;
}

const std::array<CCorvantisProtocol::Handler, 43>& CCorvantisProtocol::QueryHandlers() {
  using P = CCorvantisProtocol;
  // The highest sub-code set below is 42, the last index of the array; a higher one needs a larger
  // array and a matching kQuerySubCodes.
  static const std::array<Handler, 43> handlers = [] {
    std::array<Handler, 43> table{};
    table[6] = &P::ReceiveSerialSettings;
    table[7] = &P::ReceiveCardQuery;
    table[8] = &P::ReceiveFirmwareReadBack;
    table[30] = &P::ReceiveLoopAddress;
    table[40] = &P::ReceiveInformationRequest;
    table[41] = &P::ReceiveLinkRecoveryEnd;
    table[42] = &P::ReceiveLinkRecoveryReset;
    return table;
  }();
  return handlers;
}

bool CCorvantisProtocol::Append(Answer answer, std::span<const u8> bytes) {
  // answer[1] is a length that counts itself, so an empty answer counts as 1 and the first byte
  // goes to answer[2]. Two bytes added to an empty answer fill places 2 and 3 and set the length
  // to 3; six more then fill 4 to 9 and make it 9.
  const u32 length = std::max<u32>(answer[1], 1);
  // Either all bytes fit or none are written, so a false result leaves the earlier answers intact.
  // The last place written can be kMaxLength itself, so the answer needs kMaxLength + 1 bytes of
  // room.
  if (length + bytes.size() > CLinkFrame::kMaxLength) return false;
  std::copy(bytes.begin(), bytes.end(), answer.begin() + length + 1);
  answer[1] = static_cast<u8>(length + bytes.size());
  return true;
}
