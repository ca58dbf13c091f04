#pragma once
// The program's serial port: it owns "com1:".."com3:" by name, applies the line settings and
// hands every received byte at once to a callback on its own event thread "ComP", with a
// second callback when the transmitter has emptied. A write first throws away the input
// still queued, which suits the half-duplex lines it serves.
//
// The callbacks and the event mask sit under a small inner lock of the port: a user may
// install them while "ComP" runs, which copies them under it and calls the copy with no lock
// of the port held. A callback that waits for a lock tries in short steps and gives up once
// IsClosing says that a Close (which waits for "ComP") is under way.
#include <atomic>

#include "core/LockRank.h"
#include "core/StringEx.h"
#include "platform/CriticalSection.h"
#include "platform/SerialPort.h"
#include "platform/Types.h"

class CComEventThread;

constexpr u32 kPurgeTxAbort = platform::kCommPurgeTxAbort, kPurgeRxAbort = platform::kCommPurgeRxAbort,
              kPurgeTxClear = platform::kCommPurgeTxClear, kPurgeRxClear = platform::kCommPurgeRxClear;

class CSerialPort {
 public:
  using ByteCallback = void (*)(void* context, u8 byte);
  using TxEmptyCallback = void (*)(CSerialPort* port);

  static constexpr u32 kEventRxChar = platform::kCommRxChar;
  static constexpr u32 kEventTxEmpty = platform::kCommTxEmpty;
  static constexpr u32 kDefaultBaudRate = 19200;
  static constexpr int kEventThreadPriority = 3;

  explicit CSerialPort(u32 threadArgument);
  // Held by value or by std::unique_ptr: with a virtual Close, a raw delete of this
  // non-virtual destructor fails the build (-Wdelete-non-virtual-dtor).
  ~CSerialPort();  // not virtual
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // "com1:".."com3:". An open port given another name is closed and opened again under it
  // with the settings it has.
  void SetPortName(const char* name);
  // An open port applies the new rate at once.
  void SetBaudRate(u32 baud);
  // The context is always stored, the callback when it differs.
  void SetByteCallback(ByteCallback callback, void* context);
  // Adds or removes the transmit-empty event of the mask; an open port takes the new mask.
  void SetTxEmptyCallback(TxEmptyCallback callback);
  int Open();           // 1 when open
  virtual int Close();  // always 1; waits until "ComP" has ended
  int ApplySettings();  // 1 on success
  // Throws away the queued input, then writes all of buffer within the write time-out:
  // length when all of it went, else 0 (also for an empty buffer).
  u32 Write(const u8* buffer, u32 length);
  u32 Read(u8* buffer, u32 length);  // queued bytes only, no wait
  int Purge(u32 flags);               // 1 on success
  u32 CharacterTime() const;          // ms per character
  u32 BaudRate() const;
  bool IsOpen() const;
  bool IsClosing() const;  // Close or a reopen is under way: callbacks give up their lock tries

  // The event thread and tests.
  u32 Queued();  // received bytes not yet read
  u32 EventMask() const;
  u32 ThreadArgument() const { return threadArgument_; }
  const CComEventThread* EventThread() const { return eventThread_.load(); }

 private:
  friend class CComEventThread;

  static u32 CharacterTimeFor(u32 baud);
  // The event thread's copies, taken under the callback lock.
  ByteCallback ByteCallbackCopy(void** context);
  TxEmptyCallback TxEmptyCallbackCopy();
  platform::SerialPort& Device() { return device_; }
  // Sets the activity event of the event thread, when there is one.
  void NoteActivity();

  std::atomic<CComEventThread*> eventThread_{nullptr};
  std::atomic<u32> characterTime_;
  const u32 threadArgument_;
  // Under callbackLock_.
  void* context_ = nullptr;
  ByteCallback byteCallback_ = nullptr;
  TxEmptyCallback txEmptyCallback_ = nullptr;
  u32 eventMask_ = kEventRxChar;
  mutable platform::CriticalSection callbackLock_{LockRank::kSerialPort, "serial port"};

  u8 purgeUnread_ = 1;
  u8 parity_ = 0;
  u8 dataBitCode_ = 4;  // data bits - 4
  u8 stopBitCode_ = 0;
  u8 parityCheck_ = 1;
  u8 nullDiscard_ = 0;
  u8 abortOnError_ = 0;
  u8 errorCharFlag_ = 0x7E;  // bit 0 enables the replacement
  u32 dtrControl_ = 1;
  u32 rtsControl_ = 1;
  platform::SerialTimeouts timeouts_{1, 0, 0, 500, 0};
  struct FlowSettings {
    u8 dsrOutputFlow = 0;
    u8 dsrSensitivity = 0;
    u32 xonLimit = 150;
    u32 xoffLimit = 150;
    u8 xonChar = 17;
    u8 xoffChar = 19;
    u8 outputXonXoff = 0;
    u8 inputXonXoff = 0;
    u8 txContinueOnXoff = 0;
  } flow_;
  CStringEx portName_;
  std::atomic<u32> baudRate_{kDefaultBaudRate};
  std::atomic<u8> open_{0};
  std::atomic<int> closing_{0};
  platform::SerialPort device_;
};
