/*
 * Assembles frames from the bytes of one serial line and looks for the host's rate when the line
 * goes wrong. The port's callback passes bytes through ReceiveByte to HandleByte, which gives a
 * complete frame to the frame layer, while the link thread's Turn steps the countdowns and runs
 * those that ended. Both paths share the receiver, flags and rate under the link lock. A receive
 * time-out or many bad frames start a rate probe, and an accepted frame ends it and stores the
 * rate found.
 */
#include "hostlink/SerialLink.h"

#include <cstring>
#include <new>

#include "core/ChecksumFile.h"
#include "core/Controller.h"
#include "core/HoldLock.h"
#include "core/StatusWord.h"
#include "core/TableFiles.h"
#include "devices/SerialPort.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/LinkObjects.h"
#include "platform/Debug.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

constexpr u32 kPortThreadArgument = 4;  // no line debounce
constexpr u32 kRateChangeWaitMs = 10;
// Zero leaves the receive countdown idle, because CountDown passes over a countdown at 0: the next
// byte may then take any time.
constexpr u8 kRestartNow = 0;

constexpr SerialSettings kDefaultSettings{CSerialLink::kDefaultRateIndex, 0, 5, 25, 80};

// The settings file: u32 2, u32 8, then the record, with the checksummed file's trailer.
struct SerialSettingsFile {
  u32 id;
  u32 length;
  SerialSettings settings;
};
static_assert(sizeof(SerialSettingsFile) == 16);

const char* PortName(u8 port) {
  switch (port) {
    case 1:
      return "com1:";
    case 2:
      return "com2:";
    case 3:
      return "com3:";
    default:
      return nullptr;
  }
}

const char16_t* SettingsPath(u8 port) {
  return port == 3 ? u"\\RamDisk\\SerialLink3.DAT" : u"\\RamDisk\\SerialLink1.DAT";
}

// A partner found in its slot lends its lock, so it has to be constructed first; otherwise the
// link gets a lock of its own.
std::shared_ptr<CCountedCriticalSection> PairLock(u8 partnerPort) {
  if (CSerialLink* partner = SerialLink(partnerPort)) return partner->SharedLock();
  return std::make_shared<CCountedCriticalSection>(LockRank::kHostLink, "serial link");
}

}  // namespace

CSerialLink::CSerialLink(u8 port, CCorvantisProtocol& protocol, u8 partnerPort)
    : CThreadBase(1, "NIL"),
      CLinkFrame(protocol, partnerPort),
      port_(port >= 1 && port <= 3 ? port : 0),
      lock_(PairLock(partnerPort)) {
  settings_ = kDefaultSettings;
  LinkObjects::serialLinks.Enter(port_, this);
  if (CController* controller = g_Controller.load(); controller && (port_ == 1 || port_ == 3)) {
    controller->SetTableOwner(TableId(), this);
  }
}

CSerialLink::~CSerialLink() {
  // Set first, so that a thread trying for a lock gives up instead of waiting for one this thread
  // may hold.
  deleting_ = true;
  LinkObjects::serialLinks.Leave(port_, this);
  if (CController* controller = g_Controller.load(); controller && controller->TableOwner(TableId()) == this) {
    controller->SetTableOwner(TableId(), nullptr);
  }
  // A partner that read this link before it left its slot uses it under the pair's lock.
  lock_->Lock();
  lock_->Unlock();
  Stop();
  // Run waits on wake_ between turns; setting it cuts that wait short. It is closed after the
  // join, when the thread no longer uses it.
  while (HasThread() && running_.load()) {
    if (wake_) wake_->Set();
    platform::Sleep(kTurnMs);
  }
  StopAndJoin();
  if (wake_) wake_->Close();
  // The port's event thread reads the pointer until the port is closed: it goes after.
  if (serialPort_) serialPort_->Close();
  serialPort_.reset();
}

void CSerialLink::Start() {
  if (!OpenPort()) return;
  wake_ = std::make_unique<CEventHandle>();
  Resume();
}

// True means that a port object exists: a failed Open is printed and the link goes on. A second
// call changes nothing.
bool CSerialLink::OpenPort() {
  if (port_ == 0 || serialPort_) return serialPort_ != nullptr;
  serialPort_.reset(new (std::nothrow) CSerialPort(kPortThreadArgument));
  if (!serialPort_) {
    platform::DebugPrintf("CSerialLink::Start port %u: no port object\r\n", unsigned(port_));
    return false;
  }
  LinkLock hold(*lock_);
  SetRate(settings_.rateIndex);
  serialPort_->SetPortName(PortName(port_));
  if (serialPort_->Open() != 1) platform::DebugPrintf("CSerialLink::Start %s did not open\r\n", PortName(port_));
  serialPort_->SetByteCallback(&CSerialLink::OnPortByte, this);
  portOpen_ = true;
  return true;
}

void CSerialLink::Run() {
  running_ = true;
  while (!StopRequested() && !deleting_.load()) {
    wake_->Wait(kTurnMs);
    if (StopRequested() || deleting_.load()) break;
    Turn();
  }
  running_ = false;
}

// The expired countdowns stay in a local bit set, so they survive the gap in which the link lock
// is let go. Probe and alternation steps run under the link lock alone. If a lock try gives up,
// the turn ends with neither lock held.
void CSerialLink::Turn() {
  if (!LockLinkInTries()) return;
  const u8 expired = CountDown();
  bool work = false;
  if (expired & kNeedsWorkLock) {
    // The work lock comes first: let the link lock go while waiting for it.
    lock_->Unlock();
    if (!LockWorkInTries()) return;
    work = true;
    if (!LockLinkInTries()) {
      UnlockWork();
      return;
    }
  }
  RunExpired(expired);
  if (work) UnlockWork();
  SendChosenReply();
  lock_->Unlock();
}

void CSerialLink::ResetLink() {
  LinkLock hold(*lock_);
  protocol_.ClearAnswerMarks();
  ClearFlags();
  flags_.hunting = 1;
  byteCount_ = 0;
  CountEvent(static_cast<u8>(LinkStatistic::kReceiverReset), 0);
}

void CSerialLink::OnHostOffline() {
  LinkLock hold(*lock_);
  if (settings_.rateIndex >= 5 && settings_.rateIndex < kRateCount) {
    alternate_ = 10;
    receiveActivity_ = 0;
  }
}

// baud_ takes the new rate at once, even when the port follows later. The callers here hold the
// link lock while the port closes; a callback waiting for that lock gets out through ShouldGiveUp.
void CSerialLink::SetRate(u8 index) {
  if (index >= kRateCount) index = kDefaultRateIndex;
  CountEvent(static_cast<u8>(LinkStatistic::kLinkDown), 0);
  baud_ = kRates[index];
  if (!serialPort_) return;
  if (!portOpen_.load()) {
    serialPort_->SetBaudRate(baud_);
    return;
  }
  // Closing the port waits for the byte callback's thread: from there the change goes to
  // the link thread's next half-second step.
  if (callbackThread_.load() == platform::CurrentThreadId()) {
    // One step means at most half a second. ApplyConfiguredRate then uses settings_.rateIndex and
    // not index, so the wanted rate must already be stored, as SetSettings does.
    rateChange_ = 1;
    return;
  }
  serialPort_->Close();
  platform::Sleep(kRateChangeWaitMs);
  RestartReceive(kRestartNow);
  serialPort_->SetBaudRate(baud_);
  if (serialPort_->Open() != 1) platform::DebugPrintf("CSerialLink::SetRate %s did not open\r\n", PortName(port_));
}

SerialSettings CSerialLink::GetSettings() const {
  LinkLock hold(*lock_);
  return settings_;
}

// The settings are stored before SetRate, which may leave the change to a later step that reads
// them. A relay partner is told to apply the rate even if apply is false here. The link lock must
// allow nested entry, as ApplyPendingSettings calls this with it held.
bool CSerialLink::SetSettings(const SerialSettings& settings, bool apply) {
  if (settings.rateIndex >= kRateCount) {
    platform::DebugPrintf("CSerialLink::SetSettings port %u: rate index %u refused\r\n", unsigned(port_),
                          unsigned(settings.rateIndex));
    return false;
  }
  LinkLock hold(*lock_);
  settings_ = settings;
  if (CController* controller = g_Controller.load()) controller->PostControllerMessage(kMsgTableChanged, TableId(), 0, 0);
  if (apply) SetRate(settings.rateIndex);
  if (RelaysSettings()) {
    if (CSerialLink* partner = SerialLink(partnerPort_)) partner->SetSettings(settings, true);
  }
  return true;
}

// Example: 0x23 stores rate index 3, 19,200 baud, and sets two half-second steps, so the port
// changes 0.5 to 1 s later. A high half of 0 stores the index and drops a pending change; a low
// half of 8 to 15 is refused.
u8 CSerialLink::SetSettingsFromHost(const u8* record) {
  const u8 value = record[2];
  SerialSettings settings = GetSettings();
  settings.rateIndex = value & 0x0F;
  if (!SetSettings(settings, false)) return 0;
  LinkLock hold(*lock_);
  rateChange_ = value >> 4;
  return 1;
}

void CSerialLink::SetDefaults() {
  LinkLock hold(*lock_);
  settings_ = kDefaultSettings;
}

bool CSerialLink::LoadSettings() {
  CChecksumFile file(CStringEx(SettingsPath(port_)), CChecksumFile::kModeRead, false);
  // The trailer follows the data: a short file must not lend its sum as settings bytes.
  if (!file.IsOpen() || file.GetDataLength() < sizeof(SerialSettingsFile)) return false;
  SerialSettingsFile contents{};
  if (file.Read(&contents, sizeof contents) != sizeof contents) return false;
  if (contents.id != kSettingsFileId || contents.length != sizeof(SerialSettings)) return false;
  // A refused file would send the start-up load into the factory state: the rate falls
  // back to 9,600 baud instead.
  if (contents.settings.rateIndex >= kRateCount) {
    platform::DebugPrintf("CSerialLink::LoadSettings port %u: rate index %u read as %u\r\n", unsigned(port_),
                          unsigned(contents.settings.rateIndex), unsigned(kDefaultRateIndex));
    contents.settings.rateIndex = kDefaultRateIndex;
  }
  LinkLock hold(*lock_);
  settings_ = contents.settings;
  return true;
}

bool CSerialLink::SaveSettings() {
  const SerialSettingsFile contents{kSettingsFileId, sizeof(SerialSettings), GetSettings()};
  CChecksumFile file(CStringEx(SettingsPath(port_)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  const bool written = file.Write(&contents, sizeof contents) == sizeof contents;
  const bool committed = file.Close();
  return written && committed;
}

bool CSerialLink::SaveTable(u16 id, u8) { return id == TableId() && SaveSettings(); }

bool CSerialLink::LoadTable(u16 id) { return id == TableId() && LoadSettings(); }

void CSerialLink::SetDefaults(u16 id) {
  if (id == TableId()) SetDefaults();
}

u32 CSerialLink::CurrentBaudRate() const { return Locked(baud_); }

// The frame layer's carrier operations.

void CSerialLink::ApplyPendingSettings() {
  // The rate that brought a good frame becomes the stored one, without reopening the port: with 4
  // stored and the probe at 5, index 5 is saved. At kProbeWaiting no rate has been tried yet, so
  // nothing is stored.
  probe_ = 0;
  alternate_ = 0;
  receiveCountdown_ = 0;
  const u8 found = probeIndex_;
  probeIndex_ = 0;
  if (found != settings_.rateIndex && found != kProbeWaiting) {
    SerialSettings settings = settings_;
    settings.rateIndex = found;
    SetSettings(settings, false);
  }
}

void CSerialLink::RestartReceive(u16 timeout) {
  byteCount_ = 0;
  receiveCountdown_ = timeout;
}

// An accepted frame clears the count, so the receiver is reset at the hundredth bad frame since
// the last good one or the last reset.
void CSerialLink::OnBadFrame() {
  if (++badFrames_ < kBadFrameLimit) return;
  badFrames_ = 0;
  ResetReceiver(true);
}

// A broadcast expects no acknowledgement, so ackAwaited stays clear. The length byte leaves out
// the first two bytes: answer_[1] = 6 sends 8 bytes.
void CSerialLink::SendFrame(u8 broadcast) {
  ClearFlags();
  if (!broadcast) flags_.ackAwaited = 1;
  const u32 length = u32(answer_[1]) + 2;
  if (serialPort_ && portOpen_.load()) serialPort_->Write(answer_.data(), length);
}

void CSerialLink::SendControlByte(u8 code) {
  if (serialPort_ && portOpen_.load()) serialPort_->Write(&code, 1);
}

// Work lock held: the adoption of mode 0 deletes the links the new mode leaves out.
void CSerialLink::OnFrameAccepted() {
  probeAnswer_ = 0;
  if (probe_ != 0) ApplyPendingSettings();
  badFrames_ = 0;
  CController* controller = g_Controller.load();
  // In this mode the link that accepts a frame is handed to the controller as its host link.
  if (controller && controller->GetCommMode() == kCommAllLinks) {
    controller->SetCommMode(static_cast<IHostLink*>(this), {});
  }
}

void CSerialLink::StartProbeReply(u16 delay) { probeAnswer_ = delay; }

// The byte receiver.

void CSerialLink::OnPortByte(void* context, u8 byte) { static_cast<CSerialLink*>(context)->ReceiveByte(byte); }

// The first pass holds the link lock alone. If the byte needs the work lock, the link lock is let
// go and the same byte is handled again with both held, work lock first. When a try gives up, the
// byte is dropped.
void CSerialLink::ReceiveByte(u8 byte) {
  callbackThread_ = platform::CurrentThreadId();
  if (!LockLinkInTries()) return;
  if (HandleByte(byte, false) == Step::kNeedsWork) {
    // The receive countdown stays stopped while the controller is busy, so that a frame
    // waiting for the work lock is not timed out.
    receiveCountdown_ = 0;
    lock_->Unlock();
    if (!LockWorkInTries()) return;
    if (!LockLinkInTries()) {
      UnlockWork();
      return;
    }
    HandleByte(byte, true);
    UnlockWork();
  }
  SendChosenReply();
  lock_->Unlock();
}

// Link lock held. Without the work lock nothing is changed for a byte that needs it.
CSerialLink::Step CSerialLink::HandleByte(u8 byte, bool workHeld) {
  receiveActivity_ = 1;
  if (flags_.ackAwaited && !workHeld && EndsAnswer(byte)) return Step::kNeedsWork;
  if (OnReplyByte(byte)) return Step::kDone;
  const SerialSettings& settings = settings_;
  // byteCount_ is the receiver's state: 0 waits for a first byte with the top bit set, 1 for the
  // length, 2 and above for the body.
  if (byteCount_ == 0) {
    if (flags_.hunting && (!(byte & 0x80) || byte == 0xFF)) return Step::kDone;
    if (!(byte & 0x80)) {
      if (byte == kNak || byte == kRefused || byte == kAck) {
        RestartReceive(kRestartNow);
      } else {
        ClearFlags();
        flags_.hunting = 1;
        RestartReceive(settings.firstTimeout);
      }
      return Step::kDone;
    }
    receive_[0] = byte;
    byteCount_ = 1;
    receiveCountdown_ = flags_.hunting ? settings.firstTimeout : settings.secondTimeout;
    return Step::kDone;
  }
  if (byteCount_ == 1) {
    // This also bounds the index into receive_: a length of 6 fills places 2 to 7, so the highest
    // is length plus 1.
    if (byte < kMinLength || byte > kMaxLength) {
      ClearFlags();
      flags_.hunting = 1;
      CountEvent(static_cast<u8>(LinkStatistic::kLengthError), 0);
      RestartReceive(kRestartNow);
      return Step::kDone;
    }
    receive_[1] = byte;
    remaining_ = byte;
    byteCount_ = 2;
    receiveCountdown_ = settings.secondTimeout;
    return Step::kDone;
  }
  // The last byte completes the frame, which needs the work lock. It is turned back before being
  // stored, so the second pass stores it once.
  if (remaining_ == 1 && !workHeld) return Step::kNeedsWork;
  receive_[byteCount_] = byte;
  ++byteCount_;
  --remaining_;
  receiveCountdown_ = settings.secondTimeout;
  if (remaining_ != 0) return Step::kDone;
  OnFrameReceived();
  if (flags_.forThisUnit || flags_.broadcastAccepted) {
    RestartReceive(kRestartNow);
    ProcessFrame();
  } else if (byteCount_ != 0) {
    // A frame left unprocessed (a bad check byte for another unit, or one relayed up) must
    // not hold the receiver: the next byte starts a frame.
    RestartReceive(flags_.hunting ? settings.firstTimeout : kRestartNow);
  }
  return Step::kDone;
}

// The link thread's countdowns.

u8 CSerialLink::CountDown() {
  u8 expired = 0;
  if (probeAnswer_ != 0 && --probeAnswer_ == 0) expired |= kProbeAnswer;
  if (receiveCountdown_ != 0 && --receiveCountdown_ == 0) expired |= kReceive;
  // Every 50th turn moves the slow countdowns. The divider runs on freely, so a value of 10 set in
  // between ends after 4.5 to 5 s.
  if (--divider_ == 0) {
    divider_ = kDividerTurns;
    if (rateChange_ != 0 && --rateChange_ == 0) expired |= kRateChange;
    if (probe_ != 0 && --probe_ == 0) expired |= kProbe;
    if (alternate_ != 0 && --alternate_ == 0) expired |= kAlternate;
  }
  return expired;
}

void CSerialLink::RunExpired(u8 expired) {
  if (expired & kProbeAnswer) SendReply(0);
  if (expired & kReceive) ResetReceiver(true);
  if (expired & kRateChange) ApplyConfiguredRate();
  if (expired & kProbe) ProbeStep();
  if (expired & kAlternate) AlternateStep();
}

// A probe already running keeps its index and countdown; otherwise one starts in the waiting
// state, and ProbeStep looks at it after about 5 s.
void CSerialLink::ResetReceiver(bool startProbe) {
  if (startProbe && probe_ == 0) {
    probe_ = 10;
    probeIndex_ = kProbeWaiting;
    receiveActivity_ = 0;
  }
  protocol_.ClearAnswerMarks();
  ClearFlags();
  flags_.hunting = 1;
  byteCount_ = 0;
  receiveCountdown_ = 0;
}

// With bytes arriving, the wait ends and index 0 (115,200 baud) is tried for 20 steps or 10 s,
// then indices 1 to 7 for 6 steps or 3 s each. After 31 s without an accepted frame the stored
// rate returns and the failure is counted.
void CSerialLink::ProbeStep() {
  CController* controller = g_Controller.load();
  const bool defaultsLoaded = controller && (controller->StatusLow() & kStatusDefaultsLoaded) != 0;
  // A silent line gives nothing to judge a rate by, so the probe ends. With kStatusDefaultsLoaded
  // set, the rates are tried even in silence.
  if (!receiveActivity_ && probeIndex_ == kProbeWaiting && !defaultsLoaded) {
    SetRate(settings_.rateIndex);
    EndProbe();
    return;
  }
  receiveActivity_ = 0;
  if (probeIndex_ == kProbeWaiting) {
    probeIndex_ = 0;
    probe_ = 20;
  } else if (probeIndex_ < kRateCount - 1) {
    ++probeIndex_;
    probe_ = 6;
  } else {
    SetRate(settings_.rateIndex);
    CountEvent(static_cast<u8>(LinkStatistic::kProbeFailed), 0);
    EndProbe();
    return;
  }
  SetRate(probeIndex_);
}

void CSerialLink::EndProbe() {
  probe_ = 0;
  probeIndex_ = 0;
  ClearFlags();
}

// Outside a probe each run flips linkPhase: phase 1 gives 9,600 baud for 6 steps or 3 s, phase 0
// the stored rate for delay steps. A delay of 0, also used without a controller, leaves alternate_
// idle and ends the alternation.
void CSerialLink::AlternateStep() {
  CController* controller = g_Controller.load();
  const u16 delay = controller ? controller->GetControllerByte(offsetof(ControllerRecord, hostOfflineDelay)) : 0;
  if (probe_ != 0) {
    alternate_ = delay;
    return;
  }
  flags_.linkPhase ^= 1;
  if (flags_.linkPhase) {
    SetRate(kOfflineRateIndex);
    alternate_ = 6;
  } else {
    SetRate(settings_.rateIndex);
    alternate_ = delay;
  }
}

// The probe is ended first, so it cannot move the port again; false keeps ResetReceiver from
// starting a new one.
void CSerialLink::ApplyConfiguredRate() {
  probeIndex_ = 0;
  probe_ = 0;
  SetRate(settings_.rateIndex);
  ResetReceiver(false);
}

// The lock tries.

bool CSerialLink::ShouldGiveUp() const {
  if (deleting_.load()) return true;
  const bool onLinkThread = ThreadId() == platform::CurrentThreadId();
  if (onLinkThread) return StopRequested();
  // On the callback's thread: closing the port waits for it, so it must not keep waiting for a
  // lock the closing thread may hold.
  return serialPort_ && serialPort_->IsClosing();
}

bool CSerialLink::LockLinkInTries() {
  while (!lock_->TryLockFor(kLockTryMs)) {
    if (ShouldGiveUp()) return false;
  }
  return true;
}

// Without a controller there is no work lock: true lets the caller go on, and UnlockWork then does
// nothing.
bool CSerialLink::LockWorkInTries() {
  CController* controller = g_Controller.load();
  if (!controller) return true;
  while (!controller->TryLockWork(kLockTryMs)) {
    if (ShouldGiveUp()) return false;
  }
  return true;
}

void CSerialLink::UnlockWork() {
  if (CController* controller = g_Controller.load()) controller->UnlockWork();
}
