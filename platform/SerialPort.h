#pragma once
// The board's serial ports "com1:" to "com3:": each is the master end of a pseudo-terminal
// that the supervisor holds for its whole run and hands to the application, whose far end
// (DIR/dev/comN) a host program opens. The line's one termios carries the rate and format,
// so the far end reads what the unit set. A port is raw whatever it is told; the settings
// termios cannot hold (DTR and RTS control, limits, error character) are kept per port, and
// so are data bits and parity, since a pseudo-terminal always carries 8 bits without parity.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace platform {

// Comm events.
constexpr u32 kCommRxChar = 0x1;
constexpr u32 kCommTxEmpty = 0x4;
// Purge flags.
constexpr u32 kCommPurgeTxAbort = 0x1;
constexpr u32 kCommPurgeRxAbort = 0x2;
constexpr u32 kCommPurgeTxClear = 0x4;
constexpr u32 kCommPurgeRxClear = 0x8;
constexpr u32 kCommPurgeAll = 0xF;
// A pending WaitEvent ended by SetMask.
constexpr u32 kErrorOperationAborted = 995;

// The line's device control block. Flags are 0 or 1.
struct LineSettings {
  u32 baudRate = 9600;
  u8 binary = 1;
  u8 parityCheck = 0;
  u8 ctsOutputFlow = 0;
  u8 dsrOutputFlow = 0;
  u8 dtrControl = 1;  // 0 disable, 1 enable, 2 handshake
  u8 dsrSensitivity = 0;
  u8 txContinueOnXoff = 0;
  u8 outputXonXoff = 0;
  u8 inputXonXoff = 0;
  u8 errorCharacter = 0;  // replace bytes received with a parity error
  u8 nullDiscard = 0;
  u8 rtsControl = 1;  // 0 disable, 1 toggle, 2 handshake
  u8 abortOnError = 0;
  u16 xonLimit = 150;
  u16 xoffLimit = 150;
  u8 byteSize = 8;  // 5..8
  u8 parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  u8 stopBits = 0;  // 0 one, 1 one and a half, 2 two
  u8 xonChar = 17;
  u8 xoffChar = 19;
};

// Board milliseconds; a write may take writeMultiplier per byte plus writeConstant, both 0
// meaning no limit. Reads never wait here, so the read values are only kept.
struct SerialTimeouts {
  u32 readInterval = 0;
  u32 readMultiplier = 0;
  u32 readConstant = 0;
  u32 writeMultiplier = 0;
  u32 writeConstant = 0;
};

// Every operation sets the board's last error when it returns false: 6 on a port that is not
// open, 87 for a bad argument. All of them may be called from several threads at once; Close
// waits until the others have returned, and ends a pending WaitEvent or Write first.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();  // closes
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens "com1:".."com3:" (any case) with its input and output flushed and the event mask
  // 0: 2 for another name or a line this board does not have, 5 when it is open already.
  bool Open(std::u16string_view name);
  bool Close();
  bool IsOpen() const;

  // 87 for baud 0 or a field out of its range, and nothing changes.
  bool SetState(const LineSettings& settings);
  bool GetState(LineSettings* settings);
  bool SetTimeouts(const SerialTimeouts& timeouts);
  bool GetTimeouts(SerialTimeouts* timeouts);
  // A pending WaitEvent ends with 995.
  bool SetMask(u32 mask);
  bool GetMask(u32* mask);

  // Waits until a masked event happens: bytes received that no earlier return reported
  // (kCommRxChar), or a write completed since the last return (kCommTxEmpty). False with 995
  // when SetMask changed the mask meanwhile, with 6 when the port closes. While nobody holds
  // the far end it looks again every 20 board ms instead of spinning.
  bool WaitEvent(u32* events);
  // The bytes received and not yet read; the line has no errors to clear.
  bool Queued(u32* count);
  // Only what is queued: never waits.
  bool Read(u8* buffer, u32 length, u32* got);
  // Waits up to the write time-out for room, and succeeds with fewer bytes written when it
  // passes; while nobody holds the far end the bytes go out onto the line and are lost, as
  // on a wire with nothing at its end.
  bool Write(const u8* buffer, u32 length, u32* written);
  // Output flags throw away what the far end has not been sent; input flags what was
  // received and not read.
  bool Purge(u32 flags);
  // The WaitEvent calls under way that a mask change or Close would end (diagnostics and
  // tests).
  u32 PendingWaits() const;

 private:
  // Called with mutex_ held: false (6) when the port is not open or closing.
  bool OpenLocked() const;
  // Counts an operation in; false (6) when the port is not open or closing.
  bool Enter();
  void Leave();
  void EndWait();
  void Wake();
  // Waits up to the host deadline for the fd's events (0: none), or a wake when watchWake;
  // what the fd showed.
  short PollUntil(short events, i64 deadlineNs, bool watchWake);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int fd_ = -1;    // a dup of the line's master
  int wake_ = -1;  // an eventfd: SetMask, a write's end, Close
  int line_ = -1;  // 0..2
  bool closing_ = false;
  u32 busy_ = 0;  // operations under way
  u32 waits_ = 0;  // of them WaitEvent calls
  u32 mask_ = 0;
  u64 maskChanges_ = 0;
  bool txDone_ = false;
  u32 reported_ = 0;  // of the queued bytes, the oldest ones a WaitEvent already reported
  LineSettings kept_;  // what termios does not hold
  SerialTimeouts timeouts_;
};

// The lines this process may open, by the names of the board's environment ("com1:"): the
// fd of the master end of each, -1 for none. False for any other name.
bool SetSerialLine(std::string_view name, int masterFd);

// Host side, also for the supervisor: the line settings of a pseudo-terminal through its
// master (TCGETS2), and a raw setting of the ones termios holds (TCSETS2). 87 in the board's
// last error for settings out of range.
bool ReadLineTermios(int fd, LineSettings* settings);
bool WriteLineTermios(int fd, const LineSettings& settings);
bool ValidLineSettings(const LineSettings& settings);
// "8N1" and the like.
std::string LineFormat(const LineSettings& settings);

}  // namespace platform
