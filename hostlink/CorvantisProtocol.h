#pragma once
// The host protocol: the dispatch of every message a host sends to its handler, the builders
// of the messages the controller sends back, and the protocol's own state (the answer marks
// the frame layer reads, the firmware download). Handlers run on the receiving link's thread
// with the work lock held, one at a time with the controller thread's work.
#include <array>
#include <span>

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
  static constexpr u8 kStatusCode = 14;
  static constexpr u8 kStatusLength = 55;

  CCorvantisProtocol();
  ~CCorvantisProtocol() override;

  // Work lock held. record: the code byte of one split record (zero-extended to its table
  // length); address: byte 0 of the frame that carried it; answer: the receiving link's
  // answer buffer from its address byte on. 1 accepted, 0 refused.
  u8 ProcessMessage(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  // The L byte of an outgoing message of code (0 for codes without a table length).
  u8 GetMessageLength(u8 code) const;
  // Writes the code (or'd with 0x80 while the host link is lost) and, for every code but
  // 88, its length; the bytes written.
  u32 BuildMessageHeader(u8 code, u8* out) const;

  // The builders, work lock held: each appends its message to the answer frame (N included,
  // within 255 bytes) and gives whether it added anything.
  bool BuildPollReply(const LinkFrameFlags& outcome, Answer answer);
  bool BuildAddressReply(Answer answer);
  bool BuildLinkStatusMessage(Answer answer, u16 flags, std::span<const u16, kLinkStatistics> counts,
                              std::span<const u16, kLinkStatistics> peaks);
  bool FillEventMessages(Answer answer);
  bool BuildStatusSnapshot(Answer answer);
  bool BuildCardSyncUpload(Answer answer);

  // The state of the answers the frame layer sent, which it reads when an answer ends.
  bool StatusRequestPending() const { return statusRequestPending_; }
  bool StatusAnswerAwaitingAck() const { return statusAnswerMark_; }
  bool StatusComplete() const { return statusComplete_; }
  bool CardSyncRequested() const { return cardSyncRequested_; }
  bool CardSyncAnswerAwaitingAck() const { return cardSyncAnswerMark_; }
  bool CardSyncComplete() const { return cardSyncComplete_; }
  void ClearStatusRequest() { statusRequestPending_ = false; }
  void ClearStatusAnswer() { statusAnswerMark_ = false; }
  // The card-sync request ends; its last byte is kept.
  void ClearCardSyncRequest() { cardSyncRequested_ = false; }
  void ClearCardSyncAnswer() { cardSyncAnswerMark_ = false; }
  // A receiver reset: the status and card-sync answer marks and their completion marks.
  void ClearAnswerMarks();

  // ICorvantisProtocol: the firmware download is not part of the program yet.
  void DecompressFirmwareReceiveBuffer() override;
  void FlashApplication() override;
  void FlashOsImage() override;
  u8 ApplicationPending() const override { return 0; }
  u8 ImagePending() const override { return 0; }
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

  u8 ProcessQuery(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveResetCommand(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveSerialSettings(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ReceiveLoopAddress(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 ClearEventsAndStatistics(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 RequestLinkReport(const u8* record, u8 address, Answer answer, CLinkFrame& frame);
  u8 AcceptWithoutEffect(const u8* record, u8 address, Answer answer, CLinkFrame& frame);

  static const std::array<Handler, 128>& CodeHandlers();
  static const std::array<Handler, 43>& QueryHandlers();
  static const std::array<Handler, 256>& ResetHandlers();
  // Appends len message bytes to the answer frame; false when they do not fit.
  static bool Append(Answer answer, std::span<const u8> bytes);

  std::array<u8, 32> rawReaderData_{};
  bool statusRequestPending_ = false;
  bool statusAnswerMark_ = false;
  bool statusComplete_ = false;
  bool cardSyncRequested_ = false;
  bool cardSyncAnswerMark_ = false;
  bool cardSyncComplete_ = false;
};
