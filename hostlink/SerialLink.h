#pragma once
// A host line on serial port 1 or 3. The port's event thread ("ComP") assembles frames byte
// by byte and hands them to the frame layer; the link thread ("NIL") counts the receiver's
// time-outs, the address-probe answer's back-off and the half-second steps of the baud
// probe, of a delayed rate change and of the alternating rate after a host loss. The pair of
// links of communication mode 2 shares one link lock, which lives until both are gone.
//
// Locking: the receiver, the countdowns, the frame layer's state and the port's rate are
// guarded by the link lock. ComP and NIL take the work lock before the link lock, only in
// 10 ms tries, and give up once the port is closing or the link is being deleted (a thread
// that closes the port or deletes the link may hold either). Other threads take them
// normally, the work lock first.
#include <atomic>
#include <memory>

#include "core/CountedCriticalSection.h"
#include "core/EventHandle.h"
#include "core/HoldLock.h"
#include "core/TableOwner.h"
#include "core/ThreadBase.h"
#include "core/parts/LinkParts.h"
#include "hostlink/LinkFrame.h"
#include "hostlink/SerialSettings.h"
#include "platform/Types.h"

class CSerialPort;

class CSerialLink : public CThreadBase, public CLinkFrame, public IHostLink, public ITableOwner {
 public:
  static constexpr u8 kRateCount = 8;
  static constexpr u32 kRates[kRateCount] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200};
  static constexpr u8 kDefaultRateIndex = 4;  // 9,600 baud
  static constexpr u8 kOfflineRateIndex = 4;  // the alternating rate's other phase
  static constexpr u8 kProbeWaiting = 8;      // probe index before the probe's first step
  static constexpr u16 kDividerTurns = 50;    // link-thread turns of 10 ms in half a second
  static constexpr u16 kBadFrameLimit = 100;
  static constexpr u32 kTurnMs = 10;
  static constexpr u32 kLockTryMs = 10;
  static constexpr u32 kSettingsFileId = 2;  // the first word of both settings files

  // port: 1 or 3 (2 is kept but serves no host; anything else becomes 0 and never opens).
  // partnerPort: 1 for the port-3 link of a relay pair, else 0. Enters its slot of
  // SerialLink and, with a controller, its table-owner slot (work lock held).
  CSerialLink(u8 port, CCorvantisProtocol& protocol, u8 partnerPort);
  // Leaves its slots, stops the thread, closes the port; work lock held or no controller.
  ~CSerialLink() override;

  // Opens the port and starts the link thread; the port alone with OpenPort, for a caller
  // that runs the link's turns itself.
  void Start() override;
  bool OpenPort();
  void Run() override;
  // One link-thread turn: the countdowns step once.
  void Turn();

  // Going offline (controller thread, work lock held).
  void ResetLink() override;
  void OnHostOffline() override;

  // Closes the port, waits 10 ms and opens it again at the rate of index (0..7).
  void SetRate(u8 index);

  // The settings; work lock held for those that post or store.
  SerialSettings GetSettings() const;
  // False for a rate index above 7 (nothing stored or posted). Posts table 2 or 3, applies
  // the rate when apply is set, and hands the settings to a relaying partner.
  bool SetSettings(const SerialSettings& settings, bool apply);
  // Host message [60][6][b]: rate index b & 15, applied (b >> 4) half-seconds later. 0 when
  // refused, else 1.
  u8 SetSettingsFromHost(const u8* record);
  void SetDefaults();
  bool LoadSettings();
  bool SaveSettings();

  // ITableOwner (table 2 for port 1, 3 for port 3).
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

  // Diagnostics, under the link lock.
  u8 Port() const { return port_; }
  u16 TableId() const { return port_ == 3 ? 3 : 2; }
  u32 CurrentBaudRate() const;
  u8 ByteCount() const { return Locked(byteCount_); }
  u8 ProbeIndex() const { return Locked(probeIndex_); }
  u8 ReceiveActivity() const { return Locked(receiveActivity_); }
  u16 ProbeCountdown() const { return Locked(probe_); }
  u16 ProbeAnswerCountdown() const { return Locked(probeAnswer_); }
  u16 ReceiveCountdown() const { return Locked(receiveCountdown_); }
  u16 RateChangeCountdown() const { return Locked(rateChange_); }
  u16 AlternateCountdown() const { return Locked(alternate_); }
  u16 BadFrames() const { return Locked(badFrames_); }
  // The lock of the relay pair; the port-3 link takes its partner's.
  std::shared_ptr<CCountedCriticalSection> SharedLock() const { return lock_; }
  bool IsRunning() const { return running_.load(); }
  bool IsPortOpen() const { return portOpen_.load(); }

 protected:
  // The frame layer's carrier operations; link lock held.
  void ApplyPendingSettings() override;
  void RestartReceive(u16 timeout) override;
  void OnBadFrame() override;
  void SendFrame(u8 broadcast) override;
  void SendControlByte(u8 code) override;
  void OnFrameAccepted() override;
  void StartProbeReply(u16 delay) override;

 private:
  using LinkLock = HoldLock<CCountedCriticalSection>;
  // What a byte or a turn left for a second pass with the work lock.
  enum class Step : u8 { kDone, kNeedsWork };
  // The countdowns that ran out in one turn.
  enum Expired : u8 {
    kProbeAnswer = 0x1,
    kReceive = 0x2,
    kRateChange = 0x4,
    kProbe = 0x8,
    kAlternate = 0x10,
    kNeedsWorkLock = kProbeAnswer | kReceive | kRateChange,
  };

  static void OnPortByte(void* context, u8 byte);
  void ReceiveByte(u8 byte);
  Step HandleByte(u8 byte, bool workHeld);
  u8 CountDown();
  void RunExpired(u8 expired);
  void ResetReceiver(bool startProbe);
  void ProbeStep();
  void AlternateStep();
  void ApplyConfiguredRate();
  void EndProbe();

  // The lock tries of ComP and NIL: false once they should give up.
  bool LockLinkInTries();
  bool LockWorkInTries();
  bool ShouldGiveUp() const;
  void UnlockWork();
  template <typename T>
  T Locked(const T& field) const {
    LinkLock hold(*lock_);
    return field;
  }

  std::unique_ptr<CSerialPort> serialPort_;
  u8 port_;
  std::atomic<bool> callbackInstalled_{false};
  std::atomic<bool> portOpen_{false};
  std::unique_ptr<CEventHandle> wake_;
  std::atomic<bool> running_{false};
  std::atomic<bool> deleting_{false};
  // The thread that runs the byte callback: a rate change asked for there waits for the link
  // thread, since closing the port waits for that thread.
  std::atomic<u32> callbackThread_{0};
  std::shared_ptr<CCountedCriticalSection> lock_;
  u32 baud_ = 0;

  // The receiver.
  u8 byteCount_ = 0;
  u8 remaining_ = 0;
  // Countdowns: 10 ms turns for the first three, half-seconds for the others.
  u16 probeAnswer_ = 0;
  u16 receiveCountdown_ = 0;
  u16 divider_ = kDividerTurns;
  u16 rateChange_ = 0;
  u16 probe_ = 0;
  u16 alternate_ = 0;
  u16 badFrames_ = 0;
};
