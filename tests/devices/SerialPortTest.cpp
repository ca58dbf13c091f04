// The program's serial port and its event thread "ComP" on test lines, the far ends read and
// written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>

#include "core/LockRank.h"
#include "devices/ComEventThread.h"
#include "devices/SerialPort.h"
#include "platform/CriticalSection.h"
#include "platform/SerialPort.h"
#include "tests/support/TestBoard.h"

namespace {

// What a byte callback received.
struct Received {
  // The byte callback runs on "ComP" while the test thread polls, so both sides take this lock.
  std::mutex mutex;
  std::string bytes;

  // A plain function with a context pointer, as SetByteCallback takes it; context must point to a
  // Received, since the cast checks nothing.
  static void Take(void* context, u8 byte) {
    auto* self = static_cast<Received*>(context);
    std::lock_guard lock(self->mutex);
    self->bytes += char(byte);
  }
  // Returns a copy made under the lock, so a test compares a stable snapshot while more bytes may
  // still arrive.
  std::string Bytes() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

// A short write counts as a failure too. The assertion returns from this helper alone, and the
// calling test runs on with the failure recorded.
void FarWrite(int far, const std::string& bytes) {
  ASSERT_EQ(::write(far, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

u32 WriteText(CSerialPort& port, const std::string& text) {
  return port.Write(reinterpret_cast<const u8*>(text.data()), u32(text.size()));
}

class SerialPortTest : public ::testing::Test {
 protected:
  // The port is named but left closed, so that a test can set its rate or callback before Open.
  void SetUp() override {
    far_ = board_.AddSerialLine("com1:");
    ASSERT_GE(far_, 0);
    port_.SetPortName("com1:");
  }

  // Declared before the port and therefore destroyed after it: the board outlives the port that
  // uses its line.
  TestBoard board_;
  int far_ = -1;
  CSerialPort port_{4};
};

using SerialPort = SerialPortTest;

}  // namespace

TEST_F(SerialPort, OpensAtItsDefaultRateWithItsEventThread) {
  ASSERT_EQ(port_.Open(), 1);
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.Open(), 1);  // open already
  EXPECT_EQ(TestBoard::FarEndRate(far_), 19200u);
  const CComEventThread* thread = port_.EventThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Name(), "ComP");
  EXPECT_EQ(thread->Priority(), 3);
  // The 4 given to the port's constructor arrives as the thread's argument.
  EXPECT_EQ(thread->ThreadArgument(), 4u);
  EXPECT_EQ(port_.EventMask(), CSerialPort::kEventRxChar);
  EXPECT_EQ(port_.Close(), 1);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.EventThread(), nullptr);
  // Closing a port that is closed already also reports 1.
  EXPECT_EQ(port_.Close(), 1);
}

TEST_F(SerialPort, APortThatDoesNotOpenStaysClosedAndOpensLater) {
  CSerialPort second(4);
  second.SetPortName("com1:");
  ASSERT_EQ(port_.Open(), 1);
  EXPECT_EQ(second.Open(), 0);  // the line is taken
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.EventThread(), nullptr);
  FarWrite(far_, "k");  // the first port still serves the line
  Received received;
  port_.SetByteCallback(&Received::Take, &received);
  FarWrite(far_, "m");
  // Looks for "m" anywhere in the bytes, because "k" may reach the callback or be dropped before
  // it was set, depending on how fast "ComP" runs.
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes().find('m') != std::string::npos; }));

  CSerialPort unnamed(4);
  // No line of this name was added to the board, so there is nothing to open.
  unnamed.SetPortName("com9:");
  EXPECT_EQ(unnamed.Open(), 0);
  CSerialPort refused(4);
  refused.SetPortName("com2:");
  ASSERT_GE(board_.AddSerialLine("com2:"), 0);
  refused.SetBaudRate(0);  // its line settings are refused
  EXPECT_EQ(refused.Open(), 0);
  EXPECT_FALSE(refused.IsOpen());
  refused.SetBaudRate(9600);
  // The same object opens once its rate is valid, so the refused attempt did not keep the line.
  EXPECT_EQ(refused.Open(), 1);
}

TEST_F(SerialPort, CharacterTimeFollowsTheRate) {
  struct Case {
    u32 baud, ms;
  };
  ASSERT_EQ(port_.Open(), 1);
  // The expected times fit 10 + 2 * (4800 / baud) in whole numbers: 1200 gives 10 + 2 * 4 = 18,
  // and from 9600 upwards the quotient is 0, leaving 10. The 600 at the end shows that the time
  // rises again after a fast rate.
  for (const Case& c : {Case{1200, 18}, Case{2400, 14}, Case{4800, 12}, Case{9600, 10}, Case{19200, 10},
                        Case{115200, 10}, Case{600, 26}}) {
    port_.SetBaudRate(c.baud);
    EXPECT_EQ(port_.BaudRate(), c.baud);
    EXPECT_EQ(port_.CharacterTime(), c.ms) << c.baud;
    EXPECT_EQ(TestBoard::FarEndRate(far_), c.baud);  // an open port applies the rate at once
  }
}

TEST_F(SerialPort, AZeroByteWriteSendsNothingButDiscardsQueuedInput) {
  // The callback holds "ComP" at the first byte, so the bytes after it stay queued.
  std::promise<void> release;
  // Shared, because Held keeps its own copy of the future that the callback waits on.
  std::shared_future<void> gate = release.get_future().share();
  struct Held {
    Received received;
    std::shared_future<void> gate;
  } held{{}, gate};
  port_.SetByteCallback(
      [](void* context, u8 byte) {
        auto* h = static_cast<Held*>(context);
        // Recorded before the wait, so a test that sees "A" knows that "ComP" is held in this call
        // and will not fetch the next bytes.
        Received::Take(&h->received, byte);
        if (byte == 'A') h->gate.wait();
      },
      &held);
  ASSERT_EQ(port_.Open(), 1);
  FarWrite(far_, "A");
  ASSERT_TRUE(WaitUntil([&] { return held.received.Bytes() == "A"; }));
  FarWrite(far_, "BCD");
  // All three bytes must be queued before the empty write; one arriving later would escape the
  // discard and reach the callback.
  ASSERT_TRUE(WaitUntil([&] { return port_.Queued() == 3; }));
  EXPECT_EQ(port_.Write(nullptr, 0), 0u);
  EXPECT_EQ(port_.Queued(), 0u);
  release.set_value();
  FarWrite(far_, "E");
  ASSERT_TRUE(WaitUntil([&] { return held.received.Bytes().size() >= 2; }));
  // Had the queue survived, "B" would follow "A" here.
  EXPECT_EQ(held.received.Bytes(), "AE");
  EXPECT_EQ(WriteText(port_, "xyz"), 3u);  // the first bytes on the line: nothing went before
  EXPECT_EQ(TestBoard::ReadFarEnd(far_, 3), "xyz");
}

TEST_F(SerialPort, BytesWithoutACallbackArePurgedNotKeptForALaterOne) {
  ASSERT_EQ(port_.Open(), 1);
  FarWrite(far_, "lost");
  // First the event shows that "ComP" noticed the bytes, then the empty queue shows that they are
  // gone. Setting the callback earlier could hand it part of "lost".
  ASSERT_TRUE(WaitUntil([&] { return port_.EventThread()->LastEvents() == CSerialPort::kEventRxChar; }));
  ASSERT_TRUE(WaitUntil([&] { return port_.Queued() == 0; }));
  Received received;
  port_.SetByteCallback(&Received::Take, &received);
  FarWrite(far_, "kept");
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes().size() >= 4; }));
  EXPECT_EQ(received.Bytes(), "kept");
}

TEST_F(SerialPort, EveryByteReachesTheCallbackInOrder) {
  Received received;
  port_.SetByteCallback(&Received::Take, &received);
  ASSERT_EQ(port_.Open(), 1);
  std::string sent;
  // The step 7 is odd, so the low byte passes through all 256 values, zero included, before
  // repeating: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 2000; ++i) sent += char(i * 7);
  FarWrite(far_, sent);
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes().size() >= sent.size(); }));
  EXPECT_EQ(received.Bytes(), sent);
}

TEST_F(SerialPort, TheTransmitEmptyCallbackFollowsEachWrite) {
  // Static, because the callback gets just the port and the lambda captures nothing; reset below
  // since statics keep their values when the test is repeated in one process.
  static std::atomic<int> emptied{0};
  static std::atomic<CSerialPort*> seen{nullptr};
  emptied = 0;
  ASSERT_EQ(port_.Open(), 1);
  port_.SetTxEmptyCallback([](CSerialPort* port) {
    // Stored before the count rises, so whoever sees the count at 1 also sees the port.
    seen = port;
    ++emptied;
  });
  EXPECT_EQ(port_.EventMask(), CSerialPort::kEventRxChar | CSerialPort::kEventTxEmpty);
  // The length is given because the third byte is zero and would end a C string after two bytes.
  const std::string poll("\x83\x02\x00\x7C", 4);
  EXPECT_EQ(WriteText(port_, poll), 4u);
  ASSERT_TRUE(WaitUntil([&] { return emptied == 1; }));
  EXPECT_EQ(seen.load(), &port_);
  EXPECT_EQ(TestBoard::ReadFarEnd(far_, 4), poll);

  port_.SetTxEmptyCallback(nullptr);
  EXPECT_EQ(port_.EventMask(), CSerialPort::kEventRxChar);
  EXPECT_EQ(WriteText(port_, "q"), 1u);
  Received received;  // a byte after the write shows "ComP" has seen what the write did
  port_.SetByteCallback(&Received::Take, &received);
  FarWrite(far_, "r");
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes() == "r"; }));
  EXPECT_EQ(emptied, 1);
}

TEST_F(SerialPort, RenamingToTheSameNameKeepsThePortAndToAnotherReopensIt) {
  const int far2 = board_.AddSerialLine("com2:");
  ASSERT_GE(far2, 0);
  port_.SetBaudRate(4800);
  ASSERT_EQ(port_.Open(), 1);
  const CComEventThread* thread = port_.EventThread();
  port_.SetPortName("com1:");
  // The same thread object shows that the port was not closed and reopened.
  EXPECT_EQ(port_.EventThread(), thread);

  Received received;
  port_.SetByteCallback(&Received::Take, &received);
  // The rate and the callback set under the old name must carry over to the new line, as the
  // checks below show.
  port_.SetPortName("com2:");
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_FALSE(port_.IsClosing());
  EXPECT_EQ(TestBoard::FarEndRate(far2), 4800u);
  FarWrite(far2, "2");
  ASSERT_TRUE(WaitUntil([&] { return received.Bytes() == "2"; }));
  EXPECT_EQ(WriteText(port_, "to2"), 3u);
  EXPECT_EQ(TestBoard::ReadFarEnd(far2, 3), "to2");
  platform::SerialPort com1;  // given back
  // A line in use refuses a second open, so this succeeds only if the rename released com1.
  EXPECT_TRUE(com1.Open(u"com1:"));
}

// The callback waits for a lock the test holds, in 10 ms tries, as a link waits for its own:
// Close marks the port closing, the callback gives up, and "ComP" ends.
TEST_F(SerialPort, CloseEndsTheEventThreadWhileTheCallbackWaitsForALock) {
  struct Waiter {
    CSerialPort* port;
    platform::CriticalSection lock{LockRank::kWork, "work"};
    std::atomic<bool> waiting{false}, gaveUp{false}, got{false};
  } waiter{&port_};
  port_.SetByteCallback(
      [](void* context, u8) {
        auto* w = static_cast<Waiter*>(context);
        w->waiting = true;
        // Short tries instead of one endless wait let the loop notice the closing mark; otherwise
        // Close would wait for a thread that waits for the lock.
        while (!w->port->IsClosing()) {
          if (w->lock.TryLockFor(10)) {
            w->got = true;
            w->lock.Unlock();
            return;
          }
        }
        w->gaveUp = true;
      },
      &waiter);
  ASSERT_EQ(port_.Open(), 1);
  // Taken before the byte is sent, so the callback cannot get the lock first.
  waiter.lock.Lock();
  FarWrite(far_, "p");
  ASSERT_TRUE(WaitUntil([&] { return waiter.waiting.load(); }));
  // Close runs on another thread, so a hang shows as a timeout after 10 seconds.
  auto closing = std::async(std::launch::async, [&] { return port_.Close(); });
  const bool ended = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the assertion: if Close hangs, the callback can then take the lock and return,
  // and the future's destructor, which waits for the task, can finish.
  waiter.lock.Unlock();
  ASSERT_TRUE(ended);
  EXPECT_EQ(closing.get(), 1);
  EXPECT_TRUE(waiter.gaveUp);
  EXPECT_FALSE(waiter.got);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_FALSE(port_.IsClosing());
}

// "ComP" cannot wait for its own end: a callback closing its own port leaves it open.
TEST_F(SerialPort, ACloseFromItsOwnCallbackLeavesThePortOpen) {
  struct Closer {
    CSerialPort* port;
    std::atomic<int> closed{0};
  } closer{&port_};
  port_.SetByteCallback(
      [](void* context, u8) {
        auto* c = static_cast<Closer*>(context);
        // The added 1 tells results apart from the initial 0: 1 means Close returned 0, and 2
        // means it returned 1, which is expected although the port stays open.
        c->closed = c->port->Close() + 1;
      },
      &closer);
  ASSERT_EQ(port_.Open(), 1);
  FarWrite(far_, "c");
  ASSERT_TRUE(WaitUntil([&] { return closer.closed == 2; }));
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_TRUE(board_.HasDebugLine("CSerialPort::Close com1: from its own event thread: left open"));
  EXPECT_EQ(port_.Close(), 1);
  EXPECT_FALSE(port_.IsOpen());
}
