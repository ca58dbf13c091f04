#pragma once
// The host protocol: the dispatch of every message a host sends to its handler, the builders
// of the messages the controller sends back, and the protocol's own state (the answer marks
// the frame layer reads, the firmware download). Handlers run on the receiving link's thread
// with the work lock held, one at a time with the controller thread's work.
#include <array>
#include <span>

#include "core/EventRecord.h"
#include "core/parts/LinkParts.h"
#include "hostlink/LinkFrame.h"
#include "platform/Types.h"

class CCorvantisProtocol : public ICorvantisProtocol {
 public:
  using Answer = std::span<u8, CLinkFrame::kBufferBytes>;

  // Message 1's results in a poll reply after a control broadcast.
  static constexpr u8 kPollDone = 0x01;
  static constexpr u8 kPollCheckError = 0x02;
  static constexpr u8 kPollRefused = 0x04;
  static constexpr u8 kLinkStatusCode = 93;
  static constexpr u8 kInformationCode = 12;
  static constexpr u8 kTimeCode = 13;
  static constexpr u8 kStatusCode = 14;
  static constexpr u8 kIntegrationCode = 88;
  static constexpr u8 kIntegrationReplyMax = 240;  // the reply bytes that fit a frame after message 88's header
  static constexpr u8 kStatusLength = 55;
  static constexpr u8 kExtendedStatusLength = 68;
  static constexpr u32 kAnswerRoom = 255;
  // A refusal's reason in the debug line of ProcessMessage.
  static constexpr const char* kIndex = "index";
  static constexpr const char* kObject = "object";
  static constexpr const char* kMode = "mode";
  static constexpr const char* kLength = "length";
  static constexpr const char* kNotBuilt = "not built";

  CCorvantisProtocol();
  ~CCorvantisProtocol() override;

  // Work lock held. record: the code byte of one split record (zero-extended to its table
  // length); address: byte 0 of the frame that carried it; answer: the receiving link's
  // answer buffer from its address byte on. 1 accepted, 0 refused.
  u8 ProcessMessage(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // The L byte of an outgoing message of code: 14 by the extended-status byte of the status
  // request (55 or 68), 88 from its event record (min(n, 240) + 6; 6 without one), else the
  // table's (0 for codes without a table length).
  u8 GetMessageLength(u8 code, const EventRecord* record = nullptr) const;
  // Writes the code (or'd with 0x80 while the host link is lost) and, for every code but
  // 88, its length; the bytes written.
  u32 BuildMessageHeader(u8 code, u8* out) const;

  // The builders, work lock held: each appends its message to the answer frame (N included,
  // within 255 bytes) and gives whether it added anything.
  bool BuildPollReply(const LinkFrameFlags& outcome, Answer answer);
  bool BuildAddressReply(Answer answer);
  bool BuildLinkStatusMessage(Answer answer, u16 flags, std::span<const u16, kLinkStatistics> counts,
                              std::span<const u16, kLinkStatistics> peaks);
  // As many event messages as fit the room; false when the buffer has no unread record.
  bool FillEventMessages(Answer answer, u32 room = kAnswerRoom);
  // One message at out from the next unread record (or the time message before it); false
  // with code 0 when none was built. length: the bytes the message occupies (L + 1).
  bool BuildEventMessage(u8* out, u32 room, u8& code, u32& length);
  // The status snapshot the StatusRequest asks for; false when it added nothing.
  bool BuildStatusSnapshot(Answer answer, u32 room = kAnswerRoom);
  // Appends the messages of one item of category step at position (a message offset in the
  // answer frame) and advances position; false when the item's messages did not fit.
  bool BuildStatusStep(u8 step, u32& position, Answer answer, u32 room = kAnswerRoom);
  // Message 14 (controller status) and 12 (controller information) at out; the bytes they
  // occupy (L + 1).
  u32 SendControllerStatus(u8* out);
  u32 BuildControllerInformation(u8* out);
  bool BuildCardSyncUpload(Answer answer);

  // The state of the answers the frame layer sent, which it reads when an answer ends: views
  // of the controller's StatusRequest and CardSyncRequest (all false without a controller).
  bool StatusRequestPending() const;
  bool StatusAnswerAwaitingAck() const;
  bool StatusComplete() const;
  bool CardSyncRequested() const;
  bool CardSyncAnswerAwaitingAck() const;
  bool CardSyncComplete() const;
  void ClearStatusRequest();
  void ClearStatusAnswer();
  // The card-sync request ends; its reader-port flag is kept.
  void ClearCardSyncRequest();
  void ClearCardSyncAnswer();
  // A receiver reset: the status and card-sync answer marks and their completion marks.
  void ClearAnswerMarks();

  // ICorvantisProtocol: the firmware download is not part of the program yet.
  void DecompressFirmwareReceiveBuffer() override;
  void FlashApplication() override;
  void FlashOsImage() override;
  u8 ApplicationPending() const override { return applicationPending_; }
  u8 ImagePending() const override { return imagePending_; }
  void RestorePending(u8 application, u8 image) override;
  std::span<const u8> FirmwareReceiveBuffer() override { return {}; }
  bool IsBootSet() const override { return false; }
  void SetBootSet() override;
  void ResetFirmwareDownload() override;
  void SetRawReaderData(std::span<const u8> bytes) override;

  // The last raw reader data, carried by event message 21.
  std::array<u8, 32>& RawReaderData() { return rawReaderData_; }

 private:
  using Handler = u8 (CCorvantisProtocol::*)(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // A handler's refusal: remembers the reason for the debug line, gives 0.
  u8 Refuse(const char* reason) {
    refusal_ = reason;
    return 0;
  }

  // Dispatch and the link's own codes (CorvantisProtocol.cpp).
  u8 ProcessQuery(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveResetCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveSerialSettings(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveLoopAddress(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearEventsAndStatistics(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 RequestLinkReport(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 AcceptWithoutEffect(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // Door, floor, access and arming commands (CorvantisProtocolDoors.cpp).
  u8 ReceiveAccessDecision(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveElevatorCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveDoorUnlockCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveDoorTimedUnlock(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveReaderLockCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveDoorAccessCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveFloorCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveDoorEventSignal(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveArmCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // Card, relay, output, input, status-request and time commands, and the queries that
  // answer with data (CorvantisProtocolCommands.cpp).
  u8 ReceiveCardCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveStatusRequest(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveRelayCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveRelayTimedCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveOutputCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveOutputTimedCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveInputShunt(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveInputTimedShunt(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveCardAreaCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveSetTime(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveCardQuery(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveFirmwareReadBack(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveInformationRequest(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveLinkRecoveryEnd(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveLinkRecoveryReset(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // Code 62 by sub-code (CorvantisProtocolResets.cpp): its table, and the named resets.
  static const std::array<Handler, 256>& ResetHandlers();
  u8 ReceiveStartupAcknowledge(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveSoftReset(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveHardReset(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  // Message 31 with mode, unless a firmware image is being flashed (flashingText printed).
  u8 PostReset(u16 mode, const char* flashingText);
  u8 ConfigureReaderPorts(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 DeleteAllCards(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearSchedules(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearHeldTables(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearDoorLevels(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 SetPointDefaults(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 LoadDefaultCardDrivers(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ResetWrongPins(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 CycleReaderPower(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 RefuseModuleBusCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearActionDefs(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 PostLinkSupervision(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 RefuseSubCode(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // The controller's configuration from the host (CorvantisProtocolControllerConfig.cpp).
  u8 ReceiveReportConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveControllerConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // The configuration of doors, readers, relays, inputs and outputs from the host
  // (CorvantisProtocolDeviceConfig.cpp).
  u8 ReceiveDoorBlock(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveDoorConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveRelayConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveInputConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveOutputConfig(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  static const std::array<Handler, 128>& CodeHandlers();
  static const std::array<Handler, 43>& QueryHandlers();
  // Appends the message bytes to the answer frame; false when they do not fit.
  static bool Append(Answer answer, std::span<const u8> bytes);

  const char* refusal_ = nullptr;
  std::array<u8, 32> rawReaderData_{};

  // The firmware download; all 0 until a download opens one.
  u8* receiveBuffer_ = nullptr;  // from the memory pool
  u32 receiveCapacity_ = 0;      // bytes allocated at receiveBuffer_
  u8 flashing_ = 0;
  u8 open_ = 0;
  u8 imagePending_ = 0;
  u8 applicationPending_ = 0;
  u8 bootSet_ = 0;
  u8 lastBlockLength_ = 0;
  u32 size_ = 0;
  u32 received_ = 0;
  u32 downloadType_ = 0;
};
