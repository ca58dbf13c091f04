#include "devices/ComEventThread.h"

#include "devices/SerialPort.h"
#include "platform/Errors.h"
#include "platform/Time.h"

namespace {

constexpr u32 kAllPurge = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

}  // namespace

CComEventThread::CComEventThread(CSerialPort* port, u32 threadArgument)
    : CThreadBase(1, "ComP"),
      threadArgument_(threadArgument),
      port_(port),
      activity_(platform::Event::Create(true, false)),
      done_(platform::Event::Create(true, false)) {}

// A wait in progress ends when the mask changes; a byte callback in progress sees the port
// closing and gives up, so the thread ends within a few steps.
CComEventThread::~CComEventThread() {
  Stop();
  activity_.Set();
  while (HasThread() && !Finished()) {
    port_->Device().SetMask(0);
    port_->Device().Purge(kAllPurge);
    activity_.Set();
    done_.Wait(kStopStepMs);
  }
  StopAndJoin();
  activity_.Close();
}

void CComEventThread::Run() {
  platform::SerialPort& device = port_->Device();
  while (!StopRequested()) {
    u32 events = 0;
    if (!device.WaitEvent(&events)) {
      if (StopRequested()) break;
      u32 queued = 0;
      if (platform::GetLastError() == platform::kErrorOperationAborted) device.Queued(&queued);
      else platform::Sleep(kStopStepMs);  // a failing port is not polled in a loop
      continue;
    }
    lastEvents_ = events;
    if (events & CSerialPort::kEventTxEmpty) OnTxEmpty();
    if (events & CSerialPort::kEventRxChar) OnReceived();
  }
  finished_ = 1;
  done_.Set();
}

void CComEventThread::OnTxEmpty() {
  CSerialPort::TxEmptyCallback callback = port_->TxEmptyCallbackCopy();
  if (!callback) return;
  activity_.Reset();
  callback(port_);
}

// Each byte gets the callback installed at that moment; once it is removed, or the thread is
// stopping, the rest of the chunk is dropped.
void CComEventThread::OnReceived() {
  void* context = nullptr;
  CSerialPort::ByteCallback callback = port_->ByteCallbackCopy(&context);
  if (!callback) {
    if (port_->purgeUnread_) port_->Device().Purge(kPurgeRxClear);
    activity_.Reset();
    return;
  }
  activity_.Reset();
  u8 buffer[kReadChunk];
  while (!StopRequested()) {
    const u32 got = port_->Read(buffer, kReadChunk);
    if (got == 0) return;
    for (u32 i = 0; i < got; ++i) {
      callback = port_->ByteCallbackCopy(&context);
      if (!callback || StopRequested()) return;
      callback(context, buffer[i]);
    }
  }
}
