/*
 * Turns what a host link hears into at most one pending reply. OnFrameReceived classifies the
 * frame in receive_ through flags_, ProcessFrame builds an answer in answer_ or picks a control
 * byte, and SendChosenReply later writes what pending_ names. An answer stays in answer_ until
 * OnReplyByte settles it: an acknowledgement or the fifth negative reply ends it, while earlier
 * negative replies leave it for the next poll to resend. Link state, hour window, report hold and
 * event pacing sit in g_shared and act across links; counts and report flags belong to one link.
 */
#include "hostlink/LinkFrame.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/CountedCriticalSection.h"
#include "core/EventBuffer.h"
#include "core/HoldLock.h"
#include "core/SignatureBlock.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/HostController.h"
#include "hostlink/HostMessage.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "platform/Time.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

constexpr u8 kPoll = 0;
constexpr u8 kProbe = 29;
constexpr u8 kLoopAddress = 30;
constexpr u8 kUnitCheck = 31;
constexpr u8 kRelayMessage = 31;  // 62/31, sent down the relay for a frame the unit took
constexpr u8 kEveryUnit = 0x40;
constexpr u8 kAssigned = 0x80;
constexpr u32 kHostLost = 0x8000;
constexpr u8 kHandOverPauseMs = 1;
constexpr u8 kPacingPauseMs = 10;
constexpr u16 kSaturated = 0xFFFF;

// The state every link shares. Its lock is ranked last: it is held only for one update,
// never while anything else is taken.
struct SharedLinkState {
  bool linkUp = false;
  bool hourRunning = false;
  u32 hourStart = 0;
  bool holdActive = false;
  // A dropped answer came up during the hold; TakeReportFlags passes it on when the hold runs out.
  bool holdPending = false;
  u32 holdStart = 0;
  // Zero means that no pacing runs, so StartPacing stores at least 1.
  u32 pacingStart = 0;
};

SharedLinkState g_shared;

// Made once and never freed: links of a program ending with _exit may still use it.
CCountedCriticalSection& SharedLock() {
  static CCountedCriticalSection* lock = new CCountedCriticalSection(LockRank::kLinkState, "link state");
  return *lock;
}

u32 BoardTick() { return platform::TickCount(); }

u8 BoardRandomByte() {
  // Units that start together must not draw the same back-off.
  static std::atomic<u32> state{platform::TickCount() * 2654435761u + 1};
  u32 next = state.load() * 1103515245u + 12345u;
  state.store(next);
  // Bits 16 to 23 are taken because the low bits of such a generator repeat after few steps.
  return static_cast<u8>(next >> 16);
}

std::atomic<CLinkFrame::TickSource> g_tickSource{&BoardTick};
std::atomic<CLinkFrame::RandomSource> g_randomSource{&BoardRandomByte};

// Without a controller the mode reads as 0, which keeps the mode 2 relay paths off.
u8 CurrentCommMode() {
  CController* controller = Controller();
  return controller ? controller->GetCommMode() : 0;
}

// On false *serial is left untouched, so callers test the result before they use the number.
bool LoadSerialNumber(u32* serial) {
  u8 block[kSignatureSize];
  if (!LoadSignatureBlock(block)) return false;
  *serial = platform::LoadU32(block + kSignatureSerialOffset);
  return true;
}

void Saturate(u16& value) {
  if (value != kSaturated) ++value;
}

// The serial link of port 1 or 3 as its frame; null when absent.
CLinkFrame* SerialLinkFrame(u8 port) { return SerialLink(port); }

}  // namespace

CLinkFrame::CLinkFrame(CCorvantisProtocol& protocol, u8 partnerPort) : protocol_(protocol), partnerPort_(partnerPort) {}

CLinkFrame::~CLinkFrame() = default;

// Tests run from the widest address to the narrowest, and the first match decides. A frame that is
// not kept restarts the receiver, yet Relay still copies receive_ afterwards, so RestartReceive
// must leave the buffer's bytes in place.
void CLinkFrame::OnFrameReceived() {
  const u8 own = OwnAddressByte();
  const u8 address = receive_[0];
  const bool byAddress = MatchesAddress(address, own);
  if (!CheckFrame()) {
    if (flags_.hunting) {
      RestartReceive(settings_.firstTimeout);
      OnBadFrame();
      return;
    }
    // Clearing wipes hunting too, so it is set again afterwards; the next bad frame then takes the
    // branch above and gets no answer.
    ClearFlags();
    flags_.hunting = 1;
    if (byAddress) {
      flags_.forThisUnit = 1;
      // ProcessFrame sees this flag first and answers kNak without reading the damaged contents.
      flags_.checkError = 1;
    }
    Relay();
    return;
  }
  ClearFlags();
  OnFrameAccepted();
  // Reported for each good frame, but CountEvent counts it only when the link was down.
  CountEvent(static_cast<u8>(LinkStatistic::kLinkUp), 0);

  const u8 length = receive_[1];
  const u8 code = receive_[2] & HostMessage::kCodeMask;
  // The sub-code and the unit id exist only in a frame long enough to hold them.
  const bool hasSubCode = code == HostMessage::kQuery && length >= 3;
  const u8 subCode = hasSubCode ? receive_[3] : 0xFF;
  // This must come before the own-address test: MatchesAddress ignores bit 0x40, so 0xC0 would
  // also match an own byte of 0x80.
  if (address & kEveryUnit) {
    if (hasSubCode && (subCode == 6 || subCode == 40 || subCode == 41 || subCode == 42)) {
      flags_.broadcastAccepted = 1;
    } else {
      RestartReceive(0);
    }
  } else if (hasSubCode && subCode == kProbe && !(own & kAssigned)) {
    // Only the host's probe starts an answer; another unit's answer only cancelled ours.
    if (length == 3) {
      u32 serial = 0;
      const u8 random = RandomByte();
      // Serial 0x1234 and random 5 give 0x1234 + 0x12 + 5 = 0x124B, cut to 0x4B; its low four bits
      // are 11, so the delay is 12 steps. The added 1 keeps the delay from being 0, which would
      // mean sending at once.
      const u8 backOff = LoadSerialNumber(&serial) ? static_cast<u8>(serial + (serial >> 8) + random) : random;
      SendReply(static_cast<u16>((backOff & 15) + 1));
    }
    RestartReceive(0);
  } else if (hasSubCode && length >= 7 && (subCode == kLoopAddress || subCode == kUnitCheck)) {
    u32 serial = 0;
    // A length of 7 or more guarantees bytes 4 to 7, the unit id with its highest byte first.
    const u32 unitId = static_cast<u32>(receive_[4]) << 24 | static_cast<u32>(receive_[5]) << 16 |
                       static_cast<u32>(receive_[6]) << 8 | receive_[7];
    // The serial number decides here, whatever the address byte says, so a unit without an address
    // can be reached.
    if (LoadSerialNumber(&serial) && serial == unitId) {
      flags_.forThisUnit = 1;
    } else {
      // Another unit is given this address: this one gives it up.
      if (subCode == kLoopAddress && byAddress) {
        if (CController* controller = Controller()) {
          // The whole record is read, changed and written back so that its other fields survive.
          // With address 0 the unit answers probes again.
          ControllerRecord record = controller->GetControllerRecord();
          record.loopAddress = 0;
          controller->SetControllerRecord(record, false);
        }
      }
      RestartReceive(0);
    }
  } else if (byAddress) {
    flags_.forThisUnit = 1;
  } else {
    RestartReceive(0);
  }
  // Runs last because it needs the flags set above, and on the relay head it clears them so that
  // the frame is not processed here.
  Relay();
}

void CLinkFrame::ProcessFrame() {
  AssertWorkLock();
  if (flags_.checkError) {
    ChooseReply();
    return;
  }
  // Reached only by frames with a good check byte, so damaged ones do not keep the host counted as
  // present.
  if (CController* controller = Controller()) controller->ReloadHostOfflineCountdown();
  if ((receive_[2] & HostMessage::kCodeMask) == kPoll) {
    ProcessPoll();
  } else {
    ProcessCommand();
  }
}

// Acts only while an answer waits for its reply. Bytes 4, 5 and 6 settle or postpone that answer;
// another byte stops the waiting.
u8 CLinkFrame::OnReplyByte(u8 byte) {
  if (!flags_.ackAwaited) return 0;
  if (byte == kNak || byte == kRefused || byte == kAck) {
    if (byte == kNak) CountEvent(static_cast<u8>(LinkStatistic::kNak4), 0);
    if (byte == kRefused) CountEvent(static_cast<u8>(LinkStatistic::kNak5), 0);
    if (IsRelayHead()) {
      // The answer came from a unit down the line: the host gets the reply, not this unit.
      flags_.ackAwaited = 0;
      if (CLinkFrame* tail = RelayTailLink()) tail->ChooseByte(byte);
    } else {
      // The reply byte is complete in itself, so the receiver starts afresh and does not take it
      // as the start of a frame.
      RestartReceive(0);
      OnNak(byte);
      if (IsRelayTail()) {
        if (CLinkFrame* partner = Partner()) partner->ChooseByte(byte);
      }
    }
    unexpectedCount_ = 0;
    return 1;
  }
  CountEvent(static_cast<u8>(LinkStatistic::kUnexpectedByte), 0);
  flags_.ackAwaited = 0;
  // On the relay head the byte starts a frame of a unit down the line.
  if (IsRelayHead()) return 0;
  // Each sent answer adds at most one here, since waiting has just stopped; with the count at 4,
  // the next such byte makes 5 and drops the answer.
  if (++unexpectedCount_ >= kEndCount) {
    EndAnswer(false);
    unexpectedCount_ = 0;
  }
  flags_.hunting = 1;
  return 1;
}

// Predicts OnReplyByte and OnNak without changing anything, so all three must change together. A
// relayed answer ends at its first negative reply without being announced here, which needs no
// work lock because EndAnswer returns before it touches the protocol or the controller.
bool CLinkFrame::EndsAnswer(u8 byte) const {
  if (!flags_.ackAwaited) return false;
  const bool reply = byte == kNak || byte == kRefused || byte == kAck;
  if (IsRelayHead()) return false;
  if (!reply) return unexpectedCount_ + 1 >= kEndCount;
  return byte == kAck || nakCount_ + 1 >= kEndCount;
}

// Below the limit the answer stays in answer_, and a count above 0 tells ProcessPoll to send the
// same bytes again.
void CLinkFrame::OnNak(u8 code) {
  const u8 hunting = flags_.hunting;
  ClearFlags();
  flags_.hunting = hunting;
  if (code == kAck) {
    EndAnswer(true);
  } else if (code == kNak || code == kRefused) {
    // A relayed answer is resent by its unit when the host polls it again, never by this one.
    if (relayed_ || ++nakCount_ >= kEndCount) EndAnswer(false);
  }
}

void CLinkFrame::CountEvent(u8 kind, u8 clear) {
  // Read before the shared lock is taken, as nothing else may be called on to wait inside it.
  const u32 now = Now();
  if (clear) {
    counts_.fill(0);
    hourCounts_.fill(0);
    peaks_.fill(0);
    reportFlags_ |= LinkReportFlags::kReportRequested | LinkReportFlags::kStatisticsCleared;
    HoldLock hold(SharedLock());
    g_shared.hourStart = now;
    return;
  }
  // Guards the arrays below, which are indexed by kind.
  if (kind >= kLinkStatistics) return;
  const auto statistic = static_cast<LinkStatistic>(kind);
  HoldLock hold(SharedLock());
  // Kinds from kCheckError upwards are line errors: they count only while the link is up and also
  // feed the hourly counts.
  if (kind >= static_cast<u8>(LinkStatistic::kCheckError)) {
    if (!g_shared.linkUp) return;
    Saturate(counts_[kind]);
    if (!g_shared.hourRunning) {
      g_shared.hourRunning = true;
      g_shared.hourStart = now;
    } else if (now - g_shared.hourStart > kHourMs) {
      hourCounts_.fill(0);
      g_shared.hourStart = now;
    }
    ++hourCounts_[kind];
    peaks_[kind] = std::max(peaks_[kind], hourCounts_[kind]);
    return;
  }
  switch (statistic) {
    case LinkStatistic::kLinkDown:
      // Only the change is counted, so repeated reports of the same state add nothing.
      if (g_shared.linkUp) Saturate(counts_[kind]);
      g_shared.linkUp = false;
      break;
    case LinkStatistic::kLinkUp:
      if (!g_shared.linkUp) Saturate(counts_[kind]);
      g_shared.linkUp = true;
      break;
    case LinkStatistic::kReceiverReset:
      Saturate(counts_[kind]);
      reportFlags_ |= LinkReportFlags::kReceiverReset;
      break;
    case LinkStatistic::kEventsDropped:
    case LinkStatistic::kCardSyncDropped:
    case LinkStatistic::kStatusDropped:
      if (g_shared.linkUp) {
        Saturate(counts_[kind]);
        reportFlags_ |= LinkReportFlags::kAnswerDropped;
      }
      break;
    case LinkStatistic::kReportRequested:
      reportFlags_ |= LinkReportFlags::kReportRequested;
      break;
    default:
      Saturate(counts_[kind]);
      break;
  }
  // Other kinds do not open an hour window, but they close one that has run out; the next line
  // error then opens a new one.
  if (g_shared.hourRunning && now - g_shared.hourStart > kHourMs) {
    hourCounts_.fill(0);
    g_shared.hourStart = now;
    g_shared.hourRunning = false;
  }
}

void CLinkFrame::SendReply(u16 delay) {
  if (delay != 0) {
    StartProbeReply(delay);
    return;
  }
  AssertWorkLock();
  ForgetUnendedAnswer();
  // Length 0 marks the buffer as empty before the protocol fills it.
  answer_[1] = 0;
  protocol_.BuildAddressReply(answer_);
  FinishReply(0);
  ChooseFrame(false);
}

void CLinkFrame::FinishReply(u8 broadcast) {
  relayed_ = false;
  // The address must be in place before the check byte is worked out, because the check covers it.
  answer_[0] = broadcast ? kBroadcastAddress : static_cast<u8>(OwnAddressByte() | kAssigned);
  const u8 length = answer_[1];
  // Such a length gets no check byte, and SendChosenReply refuses to send the frame.
  if (length < kMinLength || length > kMaxLength) return;
  answer_[length + 1] = ComputeCheck(answer_);
}

void CLinkFrame::SendChosenReply() {
  Pending pending = pending_;
  const u8 pause = pendingPauseMs_;
  // Cleared before anything is written, so a reply goes out once and the call back from the relay
  // partner finds nothing left here.
  pending_ = Pending::kNothing;
  pendingPauseMs_ = 0;
  // Never a frame without a message in it.
  if (pending == Pending::kFrame || pending == Pending::kFrameNoAck) {
    if (answer_[1] < kMinLength || answer_[1] > kMaxLength) pending = Pending::kNothing;
  }
  if (pending != Pending::kNothing && pause != 0) platform::Sleep(pause);
  switch (pending) {
    case Pending::kByte:
      SendControlByte(pendingByte_);
      break;
    case Pending::kFrame:
      SendFrame(0);
      break;
    case Pending::kFrameNoAck:
      SendFrame(1);
      break;
    case Pending::kNothing:
      break;
  }
  // What this link's frame made the other link of the relay pair send.
  if (CurrentCommMode() != 2) return;
  // The tail looks to its partner port, the head to port 3. The test against this stops a port 3
  // link without a partner from calling itself.
  if (CLinkFrame* other = partnerPort_ ? Partner() : RelayTailLink()) {
    if (other != this && other->pending_ != Pending::kNothing) other->SendChosenReply();
  }
}

u8 CLinkFrame::CheckFrame() {
  const u8 length = receive_[1];
  // The length is tested before it is used as an index; at most 253 puts the check byte at 254,
  // inside the buffer.
  if (length >= kMinLength && length <= kMaxLength && receive_[length + 1] == ComputeCheck(receive_)) return 1;
  CountEvent(static_cast<u8>(LinkStatistic::kCheckError), 0);
  return 0;
}

bool CLinkFrame::RelaysSettings() const {
  const u8 mode = CurrentCommMode();
  return partnerPort_ != 0 && (mode == 0 || mode == 2);
}

bool CLinkFrame::IsRelayHead() const { return CurrentCommMode() == 2 && partnerPort_ == 0; }

bool CLinkFrame::IsRelayTail() const { return CurrentCommMode() == 2 && partnerPort_ != 0; }

void CLinkFrame::RotateChecksum(u8& value) { value = static_cast<u8>((value << 1) | (value >> 7)); }

// The length byte is not summed and the address is added last. For 81 03 3C 1D (hex) the sum goes
// 3C, then 78 + 1D = 95, rotated to 2B; adding 81 gives AC, and its complement 53 is the check
// byte.
u8 CLinkFrame::ComputeCheck(std::span<const u8> frame) {
  const u8 length = frame[1];
  u8 sum = 0;
  for (u32 i = 2; i <= length && i < frame.size(); ++i) {
    RotateChecksum(sum);
    sum = static_cast<u8>(sum + frame[i]);
  }
  RotateChecksum(sum);
  return static_cast<u8>(~(sum + frame[0]));
}

// Bits 5 and 6 are ignored: 0xA5 matches own 0x85, while 0x05 does not because bit 7 differs.
bool CLinkFrame::MatchesAddress(u8 address, u8 own) { return ((address ^ own) & 0x9F) == 0; }

u8 CLinkFrame::OwnAddressByte() {
  CController* controller = Controller();
  return controller ? controller->GetControllerByte(offsetof(ControllerRecord, loopAddress)) : 0;
}

CLinkFrame* CLinkFrame::Partner() const { return partnerPort_ ? SerialLinkFrame(partnerPort_) : nullptr; }

// The first dropped answer is reported at once and starts a hold; later ones are gathered into
// holdPending. A drop at minute 0 and another at minute 10 give two reports, the second at the
// first poll after the hold ends, and that report starts a new hold.
u16 CLinkFrame::TakeReportFlags() {
  u16 flags = reportFlags_;
  reportFlags_ = 0;
  const u32 now = Now();
  HoldLock hold(SharedLock());
  if (flags & LinkReportFlags::kAnswerDropped) {
    if (g_shared.holdActive) {
      flags &= static_cast<u16>(~LinkReportFlags::kAnswerDropped);
      g_shared.holdPending = true;
    } else {
      g_shared.holdActive = true;
      g_shared.holdPending = false;
      g_shared.holdStart = now;
    }
  }
  if (flags & LinkReportFlags::kStatisticsCleared) g_shared.holdActive = false;
  if (g_shared.holdActive && now - g_shared.holdStart >= kReportHoldMs) {
    if (g_shared.holdPending) {
      flags |= LinkReportFlags::kAnswerDropped;
      g_shared.holdPending = false;
      g_shared.holdStart = now;
    } else {
      // Nothing came up during the hold, so the next drop is reported at once again.
      g_shared.holdActive = false;
    }
  }
  return flags;
}

bool CLinkFrame::IsLinkUp() {
  HoldLock hold(SharedLock());
  return g_shared.linkUp;
}

// Counts and report flags kept in each link are not touched.
void CLinkFrame::ResetSharedState() {
  HoldLock hold(SharedLock());
  g_shared = SharedLinkState{};
}

void CLinkFrame::SetTickSource(TickSource source) { g_tickSource = source ? source : &BoardTick; }

void CLinkFrame::SetRandomSource(RandomSource source) { g_randomSource = source ? source : &BoardRandomByte; }

u32 CLinkFrame::Now() { return g_tickSource.load()(); }

u8 CLinkFrame::RandomByte() { return g_randomSource.load()(); }

// The port-1 link hands what it hears to the port-3 link and never processes it; the port-3
// link hands everything but its own frames down the line.
void CLinkFrame::Relay() {
  if (CurrentCommMode() != 2) return;
  if (partnerPort_ != 0) {
    CLinkFrame* partner = Partner();
    if (!partner) return;
    // The frame stays with this unit, so the partner gets a short substitute frame that asks for
    // no acknowledgement. Accepted broadcasts are copied on instead.
    if (flags_.forThisUnit && !flags_.broadcastAccepted) {
      partner->ForgetUnendedAnswer();
      partner->answer_[1] = 3;
      partner->answer_[2] = HostMessage::kReset;
      partner->answer_[3] = kRelayMessage;
      partner->FinishReply(0);
      partner->ChooseFrame(true);
    } else {
      partner->CopyReceivedFrom(*this);
    }
    return;
  }
  if (CLinkFrame* tail = RelayTailLink()) tail->CopyReceivedFrom(*this);
  flags_.forThisUnit = 0;
  flags_.broadcastAccepted = 0;
}

void CLinkFrame::CopyReceivedFrom(const CLinkFrame& from) {
  if (answer_[1] != 0) DropUnendedAnswer();
  std::copy_n(from.receive_.begin(), from.receive_[1] + 2u, answer_.begin());
  // Keeps OnNak from counting resends and EndAnswer from settling this unit's own status, card
  // sync or events for a frame that carried none of them.
  relayed_ = true;
  ChooseFrame(false);
}

void CLinkFrame::ProcessCommand() {
  const u8 code = receive_[2] & HostMessage::kCodeMask;
  // Only the first message's code is tested here; later ones are judged by SplitRecord and
  // ProcessMessage.
  if (code < 24 || code > 93) {
    flags_.refused = 1;
    ChooseReply();
    return;
  }
  // A command in the middle of an answer's resends drops that answer: its events are read
  // again at the next poll and nothing of it is acknowledged.
  if (answer_[1] != 0) DropUnendedAnswer();
  answer_[1] = 0;
  // Length N covers bytes 2 to N, which is N - 1 bytes: N = 3 gives bytes 2 and 3. CheckFrame has
  // ensured that N is at least 2.
  std::span<const u8> remaining(receive_.data() + 2, receive_[1] - 1u);
  while (!remaining.empty()) {
    HostMessage::Split split{};
    // One failure refuses the whole frame, although messages before it have already been carried
    // out.
    if (!HostMessage::SplitRecord(remaining, scratch_, &split) ||
        !protocol_.ProcessMessage(split.record, receive_[0], answer_, *this)) {
      flags_.refused = 1;
      break;
    }
    // A successful split must take at least one byte, or this loop would not end.
    remaining = remaining.subspan(split.taken);
  }
  ChooseReply();
}

// One poll gets one thing, in a fixed order: a saved broadcast's outcome, a resend, then new data
// in the order link status, events, status snapshot, card sync. With nothing to say it gets kAck.
void CLinkFrame::ProcessPoll() {
  ClearFlags();
  if (receive_[1] != kMinLength) {
    ChooseByte(kRefused);
    return;
  }
  if (savedBroadcast_.broadcastAccepted) {
    ForgetUnendedAnswer();
    answer_[1] = 0;
    protocol_.BuildPollReply(savedBroadcast_, answer_);
    savedBroadcast_ = LinkFrameFlags{};
    FinishReply(0);
    ChooseFrame(false);
    return;
  }
  // The buffer goes out unchanged, check byte included, because the host refused these very bytes.
  if (nakCount_ != 0 && answer_[1] >= kMinLength) {
    ChooseFrame(false);
    return;
  }
  CEventBuffer* events = EventBufferObject();
  // Events read for an earlier answer but not acknowledged are offered again from the start.
  if (events) events->ResetCursor();
  ForgetUnendedAnswer();
  answer_[1] = 0;
  // During pacing the host gets a bare kAck, and the report flags are not taken, so they wait for
  // a later poll.
  if (IsPacing()) {
    ChooseByte(kAck);
    pendingPauseMs_ = kPacingPauseMs;
    return;
  }
  if (const u16 flags = TakeReportFlags()) {
    protocol_.BuildLinkStatusMessage(answer_, flags, counts_, peaks_);
  } else if (protocol_.FillEventMessages(answer_)) {
    StartPacing();
  } else if (protocol_.StatusRequestPending()) {
    if (!protocol_.BuildStatusSnapshot(answer_)) protocol_.ClearStatusRequest();
  } else if (protocol_.CardSyncRequested()) {
    protocol_.BuildCardSyncUpload(answer_);
  }
  if (answer_[1] < kMinLength) {
    answer_[1] = 0;
    ChooseByte(kAck);
    pendingPauseMs_ = kHandOverPauseMs;
    return;
  }
  FinishReply(0);
  ChooseFrame(false);
  pendingPauseMs_ = kHandOverPauseMs;
}

void CLinkFrame::ChooseReply() {
  const LinkFrameFlags saved = flags_;
  // Hunting outlives the reply: a second bad frame in a row is not answered.
  ClearFlags();
  flags_.hunting = saved.hunting;
  pendingPauseMs_ = kHandOverPauseMs;
  // An accepted broadcast is not answered directly unless the protocol built a sub-code 40 answer.
  // Otherwise the flags are saved, nothing is sent, and the next poll fetches the outcome.
  if (saved.broadcastAccepted) {
    if (answer_[1] >= kMinLength && (answer_[2] & HostMessage::kCodeMask) == HostMessage::kQuery && answer_[3] == 40) {
      FinishReply(1);
      ChooseFrame(true);
    } else {
      answer_[1] = 0;
      savedBroadcast_ = saved;
    }
    return;
  }
  // A refusal outranks a prepared answer, so a frame that failed halfway does not look successful.
  if (saved.refused) {
    ChooseByte(kRefused);
  } else if (saved.checkError) {
    ChooseByte(kNak);
  } else if (answer_[1] >= kMinLength) {
    FinishReply(0);
    ChooseFrame(false);
  } else {
    answer_[1] = 0;
    ChooseByte(kAck);
  }
}

void CLinkFrame::ChooseByte(u8 code) {
  pending_ = Pending::kByte;
  pendingByte_ = code;
}

void CLinkFrame::ChooseFrame(bool noAck) { pending_ = noAck ? Pending::kFrameNoAck : Pending::kFrame; }

// Settles what the answer carried: status first, then card sync, otherwise events. Answers given
// up are counted as dropped, and the buffer is freed in each case.
void CLinkFrame::EndAnswer(bool acknowledged) {
  answer_[1] = 0;
  nakCount_ = 0;
  if (relayed_) {
    // Nothing of this unit was in it.
    relayed_ = false;
    return;
  }
  if (protocol_.StatusAnswerAwaitingAck()) {
    protocol_.ClearStatusAnswer();
    // A status sent in several answers keeps its request until the last part, so the next poll
    // goes on with it.
    if (protocol_.StatusComplete()) protocol_.ClearStatusRequest();
    if (!acknowledged) CountEvent(static_cast<u8>(LinkStatistic::kStatusDropped), 0);
    return;
  }
  if (protocol_.CardSyncAnswerAwaitingAck()) {
    protocol_.ClearCardSyncAnswer();
    if (protocol_.CardSyncComplete()) protocol_.ClearCardSyncRequest();
    if (!acknowledged) CountEvent(static_cast<u8>(LinkStatistic::kCardSyncDropped), 0);
    return;
  }
  CEventBuffer* events = EventBufferObject();
  if (!acknowledged) {
    if (events && events->Cursor() > 0) CountEvent(static_cast<u8>(LinkStatistic::kEventsDropped), 0);
    // The host never got the time stamp of this answer: the next one carries it again.
    if (events) events->ForgetLastTime();
  }
  // Runs for failed answers too: after five refusals the events are given up, or they would be
  // offered again at each poll.
  if (events) events->Acknowledge();
  CController* controller = Controller();
  // The host counts as online again only once no unread events are left.
  if (controller && (controller->StatusLow() & kHostLost) && (!events || !events->HasUnread())) {
    AssertWorkLock();
    controller->SetHostOnline();
  }
}

// An answer already sent is replaced before the host acknowledged or ended it: whatever it
// carried is read again, so its time stamp must be sent again too.
void CLinkFrame::ForgetUnendedAnswer() {
  if (answer_[1] == 0) return;
  if (CEventBuffer* events = EventBufferObject()) events->ForgetLastTime();
}

// An answer of this unit is replaced before it ended: nothing of it is acknowledged, and a
// later poll never resends what took its place.
void CLinkFrame::DropUnendedAnswer() {
  ForgetUnendedAnswer();
  // A count left above 0 would make the next poll resend whatever replaced the answer.
  nakCount_ = 0;
  protocol_.ClearStatusAnswer();
  protocol_.ClearCardSyncAnswer();
}

bool CLinkFrame::IsPacing() {
  const u32 now = Now();
  CController* controller = Controller();
  // The setting counts in steps of 10 ms, so 25 means 250 ms. It is read before the shared lock is
  // taken.
  const u32 interval = controller ? controller->GetControllerByte(offsetof(ControllerRecord, eventPacing)) * 10u : 0;
  HoldLock hold(SharedLock());
  if (g_shared.pacingStart == 0) return false;
  if (now - g_shared.pacingStart < interval) return true;
  g_shared.pacingStart = 0;
  return false;
}

void CLinkFrame::StartPacing() {
  const u32 now = Now();
  CController* controller = Controller();
  const bool paced = controller && controller->GetControllerByte(offsetof(ControllerRecord, eventPacing)) != 0 &&
                     (controller->StatusLow() & kHostLost);
  HoldLock hold(SharedLock());
  // Tick 0 is stored as 1, since 0 would read as no pacing.
  g_shared.pacingStart = paced ? std::max<u32>(now, 1) : 0;
}

// Gives null while the port 3 link is absent, so callers test the result.
CLinkFrame* CLinkFrame::RelayTailLink() const { return SerialLinkFrame(3); }
