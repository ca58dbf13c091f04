#pragma once
// The carrier-independent part of every host link: it checks a received frame, decides
// whether it is for this unit, takes part in address assignment, splits the frame into
// messages for the host protocol, chooses the one reply, resends an unacknowledged answer,
// relays frames between the two serial ports in communication mode 2 and keeps the link
// statistics. The derived link supplies the carrier through seven virtual operations.
//
// Locking: every operation below is called with the derived link's own lock held (it guards
// the buffers, flags and counts of this frame). OnFrameReceived, ProcessFrame, SendReply (0)
// and an OnReplyByte for which EndsAnswer is true also need the controller's work lock,
// taken before the link lock; the derived link lets the work lock go before it calls
// SendChosenReply, so that no byte is written to the port while the controller waits.
#include <array>
#include <span>

#include "hostlink/LinkReportFlags.h"
#include "hostlink/LinkStatistic.h"
#include "hostlink/SerialSettings.h"
#include "platform/Types.h"

class CCorvantisProtocol;

// The frame flags, copied and cleared as a whole.
struct LinkFrameFlags {
  u8 forThisUnit;
  u8 broadcastAccepted;  // a control broadcast (60/6, 60/40..42 to every unit) was taken
  u8 refused;
  u8 checkError;
  u8 ackAwaited;
  u8 spare[2];
  u8 hunting;            // the receiver looks for a frame start
  u8 linkPhase;          // the derived link's own (the serial link's alternating-rate phase)
};
static_assert(sizeof(LinkFrameFlags) == 9);

class CLinkFrame {
 public:
  static constexpr u32 kBufferBytes = 256;
  static constexpr u8 kMinLength = 2;
  static constexpr u8 kMaxLength = 253;
  static constexpr u8 kBroadcastAddress = 0xC0;
  static constexpr u8 kNak = 4;
  static constexpr u8 kRefused = 5;
  static constexpr u8 kAck = 6;
  // Negative replies, or unexpected bytes, that end an answer.
  static constexpr u8 kEndCount = 5;
  static constexpr u32 kHourMs = 3600000;
  static constexpr u32 kReportHoldMs = 1800001;

  // protocol: not owned, outlives the link. partnerPort: the port of the partner serial link
  // (1 for the port-3 link of a relay pair), 0 without one.
  CLinkFrame(CCorvantisProtocol& protocol, u8 partnerPort);
  virtual ~CLinkFrame();
  CLinkFrame(const CLinkFrame&) = delete;
  CLinkFrame& operator=(const CLinkFrame&) = delete;

  // The receiver has a whole frame of N + 2 bytes in the receive buffer: marks it for this
  // unit or not, and relays it in communication mode 2. The caller then calls ProcessFrame
  // when the for-this-unit or the broadcast-accepted flag is set.
  void OnFrameReceived();
  // Hands the frame's messages to the host protocol and chooses the one reply.
  void ProcessFrame();
  // Every received byte is offered here first: 1 when it was taken as the reply to an
  // answer, or as an unexpected byte; 0 when it belongs to a frame.
  u8 OnReplyByte(u8 byte);
  // True when OnReplyByte (byte) would end the answer now, which needs the work lock.
  bool EndsAnswer(u8 byte) const;
  // The reply 4, 5 or 6 to the last answer.
  void OnNak(u8 code);
  // Counts kind (a LinkStatistic); with clear not 0 clears all statistics instead.
  void CountEvent(u8 kind, u8 clear);
  // The address-probe answer: built and sent now with delay 0, else after delay x 10 ms.
  void SendReply(u16 delay);
  // The answer's address byte (0xC0 when broadcast, else the own address byte or'd with
  // 0x80) and its check byte.
  void FinishReply(u8 broadcast);
  // Work lock not held: writes what the last frame, reply byte or probe answer chose (an
  // answer frame or one byte), this link's and the relay partner's, in that order.
  void SendChosenReply();
  // 1 when the receive buffer's check byte is right, else counts kind 8 and gives 0.
  u8 CheckFrame();
  // The link has a partner and the communication mode is 0 or 2.
  bool RelaysSettings() const;
  // Mode 2 without a partner: the port-1 link of the relay pair.
  bool IsRelayHead() const;
  // Mode 2 with a partner: the port-3 link.
  bool IsRelayTail() const;

  // rol8 in place.
  static void RotateChecksum(u8& value);
  // The check byte of the frame [address][N][N - 1 bytes]; frame holds at least N + 1 bytes.
  static u8 ComputeCheck(std::span<const u8> frame);
  // ((address XOR own) AND 0x9F) = 0.
  static bool MatchesAddress(u8 address, u8 own);
  // The loop-address byte of the controller record: 0 while none is assigned.
  static u8 OwnAddressByte();

  // The partner serial link, looked up by its port at every use (null once it is deleted).
  CLinkFrame* Partner() const;
  const LinkFrameFlags& Flags() const { return flags_; }
  const SerialSettings& Settings() const { return settings_; }
  std::span<const u8, kBufferBytes> ReceiveBuffer() const { return receive_; }
  std::span<const u8, kBufferBytes> AnswerBuffer() const { return answer_; }
  u8 NegativeReplies() const { return nakCount_; }
  u8 UnexpectedBytes() const { return unexpectedCount_; }
  u16 ReportFlags() const { return reportFlags_; }
  u16 Count(LinkStatistic kind) const { return counts_[static_cast<u8>(kind)]; }
  u16 HourCount(LinkStatistic kind) const { return hourCounts_[static_cast<u8>(kind)]; }
  u16 Peak(LinkStatistic kind) const { return peaks_[static_cast<u8>(kind)]; }
  std::span<const u16, kLinkStatistics> Counts() const { return counts_; }
  std::span<const u16, kLinkStatistics> Peaks() const { return peaks_; }
  // The report flags through the report hold; clears them. Read by each poll.
  u16 TakeReportFlags();

  // The process-wide link state that every link updates (link up, hour window, report hold,
  // pacing start), under its own lock.
  static bool IsLinkUp();
  // The state of a fresh program start.
  static void ResetSharedState();
  // Sources of the tick count and of the back-off's random byte; null restores the board's.
  using TickSource = u32 (*)();
  using RandomSource = u8 (*)();
  static void SetTickSource(TickSource source);
  static void SetRandomSource(RandomSource source);
  static u32 Now();
  static u8 RandomByte();

 protected:
  // Slot 1: adopts the rate the baud probe found.
  virtual void ApplyPendingSettings() = 0;
  // Slot 2: byte count 0, receive countdown = timeout (10 ms steps).
  virtual void RestartReceive(u16 timeout) = 0;
  // Slot 3: a further bad frame while hunting.
  virtual void OnBadFrame() = 0;
  // Slot 4: clears the frame flags, sets acknowledgement awaited unless broadcast, writes the
  // N + 2 bytes of the answer buffer.
  virtual void SendFrame(u8 broadcast) = 0;
  // Slot 5: writes the one byte.
  virtual void SendControlByte(u8 code) = 0;
  // Slot 6: a frame with a good check byte was heard.
  virtual void OnFrameAccepted() = 0;
  // Slot 7: sends the probe answer (SendReply (0)) after delay x 10 ms.
  virtual void StartProbeReply(u16 delay) = 0;

  void ClearFlags() { flags_ = LinkFrameFlags{}; }

  CCorvantisProtocol& protocol_;
  u8 partnerPort_;
  LinkFrameFlags flags_{};
  LinkFrameFlags savedBroadcast_{};  // the outcome of a control broadcast, for the next poll
  SerialSettings settings_{};
  std::array<u8, kBufferBytes> receive_{};
  std::array<u8, kBufferBytes> answer_{};  // length byte 0 while no answer is prepared
  std::array<u8, kBufferBytes> scratch_{};  // zero-extended records
  u8 nakCount_ = 0;
  u8 unexpectedCount_ = 0;
  u8 probeIndex_ = 0;        // the serial link's baud probe (8 while a probe waits)
  u8 receiveActivity_ = 0;   // a byte arrived since the probe's last step
  u8 spare_[2]{};
  std::array<u16, kLinkStatistics> counts_{};
  std::array<u16, kLinkStatistics> hourCounts_{};
  std::array<u16, kLinkStatistics> peaks_{};
  u16 reportFlags_ = LinkReportFlags::kNewLink;

 private:
  enum class Pending : u8 { kNothing, kByte, kFrame, kFrameNoAck };

  void Relay();
  void CopyReceivedFrom(const CLinkFrame& from);
  void ProcessCommand();
  void ProcessPoll();
  void ChooseReply();
  void ChooseByte(u8 code);
  void ChooseFrame(bool noAck);
  void EndAnswer(bool acknowledged);
  void ForgetUnendedAnswer();
  void DropUnendedAnswer();
  static bool IsPacing();
  static void StartPacing();
  CLinkFrame* RelayTailLink() const;

  // What SendChosenReply writes, and a pause before it (ms).
  Pending pending_ = Pending::kNothing;
  u8 pendingByte_ = 0;
  u8 pendingPauseMs_ = 0;
  // The answer buffer holds a frame relayed from the other port, not an answer of this unit.
  bool relayed_ = false;
};
