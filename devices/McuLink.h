#pragma once
// The program's only way to the board's I/O microcontroller (the MCU) behind "SPI1:": a
// command/response protocol, an interrupt thread that moves the bytes, a dispatch thread that
// turns the MCU's event bits into controller messages, one operation per command, and the
// firmware check and reflash from MCU.BIN at start.
//
// Locks, outermost first: the command lock (one command in flight; held by every command
// operation for its whole exchange), then the transfer lock (every SPI transfer, the chain's
// route-transfer-route, and the reply hand-over). The interrupt thread takes only the
// transfer lock.
#include <atomic>
#include <memory>
#include <string>

#include "core/ControllerParts.h"
#include "core/CountedCriticalSection.h"
#include "devices/DeviceRequests.h"
#include "devices/McuImage.h"
#include "platform/CriticalSection.h"
#include "platform/Driver.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Types.h"

// Bits of the byte that follows a status byte of 0x80 or more.
enum McuEventBits : u8 {
  kMcuEventReaderPort0 = 0x01,  // ..0x08 for ports 0..3
  kMcuEventInputGroup0 = 0x10,
  kMcuEventInputGroup1 = 0x20,
  kMcuEventRestarted = 0x40,
};

// Sent whole with command 7.
struct ReaderInterfaceBlock {
  u8 bytes[20];
};
static_assert(sizeof(ReaderInterfaceBlock) == 20);

class CMcuLink : public IMcuLink {
 public:
  static constexpr u32 kAreaBytes = 40;
  static constexpr u32 kChannels = 16;
  static constexpr u32 kReaderPorts = 4;
  static constexpr u8 kChainCode = 0x7E;

  // Update results.
  static constexpr u8 kUpdateFailed = 0;
  static constexpr u8 kUpdateReflashed = 1;
  static constexpr u8 kUpdateCurrent = 2;
  static constexpr u8 kUpdateNoImage = 3;

  CMcuLink();
  ~CMcuLink() override;  // Close
  CMcuLink(const CMcuLink&) = delete;
  CMcuLink& operator=(const CMcuLink&) = delete;

  u8 Open();
  void Close();
  u8 IsInitialised() const { return initialised_.load(); }
  u8 IsPresent() const override { return present_.load(); }
  bool HasFailed() const override { return failed_.load() != 0; }
  u8 GetUpdateResult() const override { return updateResult_.load(); }
  void SetPresent(u8 present) override { present_ = present; }
  void SetFailed(u8 failed) override { failed_ = failed; }
  void SetResetNotified(u8 notified) override { resetNotified_ = notified; }
  u8 IsResetNotified() const { return resetNotified_.load(); }
  u8 HasChain() const { return chain_.load(); }
  // What the last status reply or boot-loader begin told: the MCU runs its boot loader.
  bool KnownInBootloader() const { return inBootloader_.load(); }
  int InterruptThreadPriority() const { return interruptThread_.Priority(); }

  // The version read at construction (empty texts until one succeeded).
  const std::string& BuildDate() const { return buildDate_; }
  const std::string& BuildTime() const { return buildTime_; }
  const std::string& Version() const { return version_; }
  u8 VariantHigh() const { return variantHigh_; }
  u8 VariantLow() const { return variantLow_; }
  u16 ImageChecksum() const { return imageChecksum_; }
  u16 CodeEnd() const { return codeEnd_; }

  // The commands: 1 on success, 0 on failure (also at once while the MCU is not present).
  u8 ReadInfo(u8* buffer, u8 force) override;
  u8 ReadStatus(u8* buffer) override;
  // Register 0..15, read, or written with *value; *value becomes the register's value.
  bool AccessRegister(u8 reg, bool write, u8* value) override;
  u8 BootloaderControl(u8 sub, u16 address);
  u8 WriteFirmwareBlock(u16 offset, const u8* image);
  u8 SendControl(u8 code);
  u8 ResetReaderPort(u8 port);
  bool WriteReaderConfig() override;
  u8 WriteChannelFlags(u32 mask);
  u8 WriteInputSettings(u8 input);
  // Dispatch thread; replyLength from ReaderReplyLength. This and ReadInputs send nothing
  // and return 0 while the MCU is known to run its boot loader, which answers neither.
  u8 ReadReaderData(u8 port, u8 replyLength);
  u8 SetOutputsOff(u32 mask);
  u8 SetOutputOn(u8 channel, u8 a, u8 b, u8 c);
  u8 SetOutputPattern(u8 channel, u8 a, u8 b, u8 c, u8 d, u8 e);
  u8 ReadInputs(u8 group) override;

  u8 ReadStatusByte();
  bool WaitReady() override;
  bool ResetMcu() override;
  bool IsInBootloader();
  void ReadVersion();
  u8 SetDefaultReaderConfig(bool powerOn);
  u8 SetReaderPortFormat(u8 port, u8 flagA, u8 bit0, u8 bit1, u8 value);
  u8 SetReaderPower(bool on) override;
  u8 SetChannelFlag(u8 channel, u8 first, u8 second);
  const ReaderInterfaceBlock& ReaderBlock() const { return readerBlock_; }

  // Controller thread, message 1: index the group, a the McuInputWord.
  void DecodeInputWord(const ControllerMessage& message) override;

  u8 ExchangeExpansionChain(const u8* send, u8* receive, u8 length);
  u8 SelectExpansionChain(u8 value);
  u8 PrepareExpansionExchange();

  // Firmware: the file into the buffer (1 only for exactly 16,384 bytes), the image check,
  // and the compare and reflash (kUpdateFailed, kUpdateReflashed or kUpdateCurrent).
  u8 LoadFirmwareFile();
  static u8 CheckImage(const u8* image);
  u8 UpdateFirmware(const u8* image);

  // The reply length of commands 10..13 for port, from the controller's reader objects;
  // called with the work lock held.
  static u8 ReaderReplyLength(u8 port);
  // Builds the command-8 mask from the 16 flag pairs, and the command-18 place of channel k.
  u32 ChannelFlagMask() const;
  static u32 OutputBit(u8 channel);

 private:
  u8 Start();
  bool StartThreads();
  u8 ReplyLengthUnderWorkLock(u8 port);
  // evenIfAbsent: the reader-data, input-group and forced identity reads.
  u8 Command(u8 code, const u8* request, u8 requestLength, u8* reply, u8 replyLength, u32 waitMs,
             bool evenIfAbsent = false);
  u8 Execute(u32 waitMs);
  u8 RunFirmwareCheck();
  bool WaitReadyAfterReply();
  bool AwaitOwedReply(u32 waitMs);

  // Called with the transfer lock held: one transfer of length bytes.
  bool TransferLocked(const u8* send, u8* receive, u8 length);
  // Called with the transfer lock held: a status read, and for 0x80 or more the event byte
  // merged into the pending bits.
  u8 ReadStatusLocked();
  void MergeEventByte(u8 bits);
  void InterruptThread();
  void OnSendEvent();
  void OnInterrupt();
  void DispatchThread();
  // The read of a reader-port or input-group bit (length: a port's reply length), or the
  // bit back among the pending ones while the MCU runs its boot loader.
  void DispatchRead(u8 bit, u8 length);
  void HoldBack(u8 bit);
  bool Post(u16 code, u16 index, u32 a, const u8* data, u32 size);
  bool StartThread(platform::Thread& thread, void (CMcuLink::*body)(), const char* name, std::atomic<bool>& running);

  std::atomic<u8> initialised_{0};
  std::atomic<u8> present_{0};
  std::atomic<u8> chain_{0};
  std::atomic<u8> resetNotified_{0};
  std::string buildDate_;
  std::string buildTime_;
  std::string version_;
  u8 variantHigh_ = 0;
  u8 variantLow_ = 0;
  u16 imageChecksum_ = 0;
  u16 codeEnd_ = 0;
  std::atomic<u8> failed_{0};
  u32 lastInputWords_[2] = {};  // controller thread

  platform::Driver::Handle device_ = platform::Driver::kInvalidHandle;
  platform::Thread interruptThread_;
  platform::Thread dispatchThread_;
  platform::Event dispatchEvent_;
  platform::Event interruptEvent_;
  platform::Event sendEvent_;
  platform::Event replyEvent_;
  platform::Event resetEvent_;
  platform::Event threadStarted_;  // set by each thread once its running flag is
  u32 interruptEventId_ = 0;
  std::unique_ptr<u8[]> firmware_;
  std::atomic<u8> updateResult_{kUpdateNoImage};
  ReaderInterfaceBlock readerBlock_{};
  u8 channelFlags_[kChannels][2] = {};

  std::unique_ptr<CCountedCriticalSection> commandLock_;
  platform::CriticalSection transferLock_{LockRank::kDeviceTransfer, "MCU transfer"};
  // Under the command lock, read by the interrupt thread after the send event.
  u8 sendArea_[kAreaBytes] = {};
  u8 replyArea_[kAreaBytes] = {};
  devices::SpiTransfer transfer_{};
  u8* replyBuffer_ = nullptr;
  std::atomic<u8> pendingCode_{0};
  u8 replyLength_ = 0;
  // Under the transfer lock: the attempt in flight, whether its request went out, and
  // whether its reply is still awaited.
  u32 attempt_ = 0;
  u32 sentAttempt_ = 0;
  bool awaitingReply_ = false;
  // A request went out and the MCU has not answered it nor read idle since: its reply may
  // still come, and would come after any later request.
  bool replyOwed_ = false;
  std::atomic<u8> ok_{0};
  std::atomic<bool> inBootloader_{false};  // changed under the command lock
  std::atomic<bool> stop_{false};
  std::atomic<bool> interruptRunning_{false};
  std::atomic<bool> dispatchRunning_{false};
  // Pending event bits (low byte, written by every status reader) and the bits the dispatch
  // thread is handling (high byte), changed together.
  std::atomic<u16> eventState_{0};
  std::atomic<u32> droppedBits_{0};
  u32 lastDropReport_ = 0;  // interrupt thread
  std::atomic<u32> droppedMessages_{0};
};
