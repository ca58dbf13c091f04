/*
 * Runs a serial port whose input is watched by an event thread and whose output is written
 * directly by the caller. Open sets up the device completely before it starts the thread, and
 * Close takes the thread away before it touches the device. The flag open_ gates writes and
 * purges, closing_ tells callbacks to give up, and callbackLock_ guards the callbacks, the event
 * mask and the use of the thread pointer.
 */
#include "devices/SerialPort.h"

#include <algorithm>

#include "core/HoldLock.h"
#include "devices/ComEventThread.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

constexpr u32 kRxPurge = kPurgeRxAbort | kPurgeRxClear;
constexpr u32 kAllPurge = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

using PortLock = HoldLock<platform::CriticalSection>;

}  // namespace

CSerialPort::CSerialPort(u32 threadArgument)
    : characterTime_(CharacterTimeFor(kDefaultBaudRate)), threadArgument_(threadArgument) {}

CSerialPort::~CSerialPort() { CSerialPort::Close(); }

void CSerialPort::SetPortName(const char* name) {
  CStringEx next(name);
  if (next == portName_) return;
  portName_ = next;
  if (!open_) return;
  // closing_ is a counter because Close raises it too: it goes 1, 2, 1 and then 0, so IsClosing
  // stays true through the gap between Close and Open.
  closing_++;
  Close();
  Open();
  closing_--;
}

void CSerialPort::SetBaudRate(u32 baud) {
  if (baud == baudRate_) return;
  baudRate_ = baud;
  if (open_) ApplySettings();
}

void CSerialPort::SetByteCallback(ByteCallback callback, void* context) {
  PortLock lock(callbackLock_);
  // Callback and context change under one lock, so ByteCallbackCopy cannot pair a new callback
  // with an old context.
  context_ = context;
  if (callback != byteCallback_) byteCallback_ = callback;
}

void CSerialPort::SetTxEmptyCallback(TxEmptyCallback callback) {
  PortLock lock(callbackLock_);
  txEmptyCallback_ = callback;
  const u32 mask = callback ? (eventMask_ | kEventTxEmpty) : (eventMask_ & ~kEventTxEmpty);
  // Swapping one callback for another leaves the mask as it is, and the device is not touched.
  if (mask == eventMask_) return;
  eventMask_ = mask;
  if (open_) device_.SetMask(mask);
}

int CSerialPort::Open() {
  if (open_) return 1;
  open_ = 1;
  if (device_.Open(portName_.View())) {
    device_.SetMask(EventMask());
    device_.SetTimeouts(timeouts_);
    if (ApplySettings()) {
      auto* thread = new CComEventThread(this, threadArgument_);
      thread->SetPriority(kEventThreadPriority);
      eventThread_ = thread;
      thread->Resume();
      return 1;
    }
    device_.Close();
  }
  platform::DebugPrintf("CSerialPort::Open %s failed (%u)\r\n", platform::Utf16ToUtf8(portName_.View()).c_str(),
                        platform::GetLastError());
  open_ = 0;
  return 0;
}

// The event thread goes first, so nothing reads the device while it closes. "ComP" cannot
// wait for its own end: a callback that closes its own port leaves it open, with a debug line.
int CSerialPort::Close() {
  if (!open_) return 1;
  // Deleting the thread waits for its end, so "ComP" would wait for itself here.
  if (const CComEventThread* thread = eventThread_.load(); thread && thread->ThreadId() == platform::CurrentThreadId()) {
    platform::DebugPrintf("CSerialPort::Close %s from its own event thread: left open\r\n",
                          platform::Utf16ToUtf8(portName_.View()).c_str());
    return 1;
  }
  closing_++;
  open_ = 0;
  CComEventThread* thread = nullptr;
  {
    // NoteActivity uses the pointer under the same lock, so once the exchange is done nobody there
    // still holds the old thread.
    PortLock lock(callbackLock_);
    thread = eventThread_.exchange(nullptr);
  }
  // This must run outside callbackLock_: the thread takes that lock to copy its callbacks and
  // could otherwise never end.
  delete thread;
  device_.SetMask(0);
  // The device is called directly because Purge would return at once now that open_ is 0.
  device_.Purge(kAllPurge);
  Queued();  // clears the line's errors
  device_.Close();
  closing_--;
  return 1;
}

int CSerialPort::ApplySettings() {
  platform::LineSettings dcb;
  if (!device_.GetState(&dcb)) return 0;
  dcb.baudRate = baudRate_;
  dcb.binary = 1;
  dcb.parityCheck = parityCheck_;
  dcb.dsrOutputFlow = flow_.dsrOutputFlow;
  dcb.dtrControl = u8(dtrControl_);
  dcb.dsrSensitivity = flow_.dsrSensitivity;
  dcb.txContinueOnXoff = flow_.txContinueOnXoff;
  dcb.outputXonXoff = flow_.outputXonXoff;
  dcb.inputXonXoff = flow_.inputXonXoff;
  dcb.errorCharacter = errorCharFlag_ & 1;
  dcb.nullDiscard = nullDiscard_;
  dcb.rtsControl = u8(rtsControl_);
  dcb.abortOnError = abortOnError_;
  dcb.xonLimit = u16(flow_.xonLimit);
  dcb.xoffLimit = u16(flow_.xoffLimit);
  // The default code 4 gives 4 + 4 = 8 data bits.
  dcb.byteSize = u8(dataBitCode_ + 4);
  dcb.parity = parity_;
  dcb.stopBits = stopBitCode_;
  dcb.xonChar = flow_.xonChar;
  dcb.xoffChar = flow_.xoffChar;
  if (!device_.SetState(dcb)) return 0;
  characterTime_ = CharacterTimeFor(dcb.baudRate);
  return 1;
}

u32 CSerialPort::Write(const u8* buffer, u32 length) {
  // Purge also signals the event thread, even when the length is 0; a port that is not open
  // ignores it.
  Purge(kRxPurge);
  if (length == 0 || !open_) return 0;
  u32 written = 0;
  const bool ok = device_.Write(buffer, length, &written);
  NoteActivity();
  // A partial write counts as a failure, so the caller never sees a length between 0 and the full
  // one.
  return ok && written == length ? length : 0;
}

u32 CSerialPort::Read(u8* buffer, u32 length) {
  const u32 queued = Queued();
  if (length == 0 || queued == 0) return 0;
  u32 got = 0;
  // Asking for no more than is queued keeps the read from waiting for further bytes.
  device_.Read(buffer, std::min(length, queued), &got);
  return got;
}

int CSerialPort::Purge(u32 flags) {
  if (!open_) return 0;
  const bool ok = device_.Purge(flags);
  if (flags & kRxPurge) NoteActivity();
  return ok ? 1 : 0;
}

u32 CSerialPort::CharacterTime() const { return characterTime_; }

u32 CSerialPort::BaudRate() const { return baudRate_; }

bool CSerialPort::IsOpen() const { return open_ != 0; }

bool CSerialPort::IsClosing() const { return closing_ > 0; }

u32 CSerialPort::Queued() {
  u32 queued = 0;
  return device_.Queued(&queued) ? queued : 0;
}

u32 CSerialPort::EventMask() const {
  PortLock lock(callbackLock_);
  return eventMask_;
}

// Rates of 9600 and above, and 0, give 10; slower ones add the whole quotient, so 4800 gives 12
// and 1200 gives 18.
u32 CSerialPort::CharacterTimeFor(u32 baud) { return 10 + (baud > 0 && baud < 9600 ? 9600 / baud : 0); }

CSerialPort::ByteCallback CSerialPort::ByteCallbackCopy(void** context) {
  PortLock lock(callbackLock_);
  *context = context_;
  return byteCallback_;
}

CSerialPort::TxEmptyCallback CSerialPort::TxEmptyCallbackCopy() {
  PortLock lock(callbackLock_);
  return txEmptyCallback_;
}

void CSerialPort::NoteActivity() {
  // The lock is held over Set so that Close cannot delete the thread between the load and the
  // call.
  PortLock lock(callbackLock_);
  if (CComEventThread* thread = eventThread_.load()) thread->ActivityEvent().Set();
}
