#pragma once
// The event thread "ComP" of an open serial port: it waits for the port's events and hands
// each received byte, in order, to the byte callback and the transmitter's emptying to the
// transmit-empty callback, each a copy taken under the port's callback lock and called with
// no lock of the port held. Deleting it ends a pending wait and joins the thread.
#include <atomic>

#include "core/ThreadBase.h"
#include "platform/Event.h"
#include "platform/Types.h"

class CSerialPort;

class CComEventThread : public CThreadBase {
 public:
  static constexpr u32 kReadChunk = 320;
  static constexpr u32 kStopStepMs = 10;

  // Created held at its gate; the port resumes it.
  CComEventThread(CSerialPort* port, u32 threadArgument);
  ~CComEventThread() override;

  void Run() override;

  u32 ThreadArgument() const { return threadArgument_; }
  bool Finished() const { return finished_.load() != 0; }
  u32 LastEvents() const { return lastEvents_.load(); }
  // Set by writes and purges, reset as the thread hands on events.
  platform::Event& ActivityEvent() { return activity_; }

 private:
  void OnTxEmpty();
  void OnReceived();

  const u32 threadArgument_;
  std::atomic<u8> finished_{0};
  CSerialPort* const port_;
  std::atomic<u32> lastEvents_{0};
  platform::Event activity_;
  platform::Event done_;  // set as Run returns
};
