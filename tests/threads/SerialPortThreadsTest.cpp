// The serial port closed, reopened, renamed and reconfigured by its user while a host streams
// bytes in and "ComP" hands them to callbacks that are swapped meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "devices/SerialPort.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr int kStreamBytes = 10000;

struct Counter {
  std::atomic<int> bytes{0};
  std::atomic<int> last{-1};
  static void Take(void* context, u8 byte) {
    auto* self = static_cast<Counter*>(context);
    self->bytes++;
    self->last = byte;
  }
};

std::atomic<int> g_emptied{0};

void OnEmptied(CSerialPort* port) {
  ASSERT_NE(port, nullptr);
  g_emptied++;
}

}  // namespace

TEST(SerialPortThreads, CloseAndReopenWhileTenThousandBytesStreamIn) {
  TestBoard board;
  const int far = board.AddSerialLine("com1:");
  const int far2 = board.AddSerialLine("com2:");
  ASSERT_GE(far, 0);
  ASSERT_GE(far2, 0);
  ::fcntl(far, F_SETFL, O_NONBLOCK);
  ::fcntl(far2, F_SETFL, O_NONBLOCK);
  CSerialPort port(4);
  port.SetPortName("com1:");
  Counter first, second;
  port.SetByteCallback(&Counter::Take, &first);
  ASSERT_EQ(port.Open(), 1);

  // The host writes in small pieces, one for every turn of the user, and reads what the unit
  // sends, so no side fills up.
  std::atomic<bool> streaming{true};
  std::atomic<u32> turn{0};
  std::thread host([&] {
    std::string chunk(5, '\x5A');
    int sent = 0;
    char sink[256];
    for (u32 piece = 0; sent < kStreamBytes; ++piece) {
      ssize_t n = ::write(far, chunk.data(), chunk.size());
      if (n > 0) sent += int(n);
      while (::read(far, sink, sizeof sink) > 0 || ::read(far2, sink, sizeof sink) > 0) {
      }
      WaitUntil([&] { return turn > piece; });
    }
    streaming = false;
  });
  std::thread writer([&] {
    const u8 byte = 0x06;
    while (streaming) {
      port.Write(&byte, 1);
      std::this_thread::yield();
    }
  });

  while (streaming) {
    switch (turn++ % 6) {
      case 0: port.Close(); port.Open(); break;
      case 1: port.SetBaudRate(turn % 4 ? 9600 : 19200); break;
      case 2: port.SetByteCallback(turn % 4 ? &Counter::Take : nullptr, turn % 3 ? &first : &second); break;
      case 3: port.SetTxEmptyCallback(turn % 4 ? &OnEmptied : nullptr); break;
      case 4: port.SetPortName(turn % 4 ? "com2:" : "com1:"); break;
      case 5: port.Purge(kPurgeRxClear); break;
    }
    std::this_thread::yield();
  }
  host.join();
  writer.join();
  EXPECT_LE(first.bytes + second.bytes, kStreamBytes);

  // Afterwards the port serves its line as before.
  port.SetPortName("com1:");
  ASSERT_EQ(port.Open(), 1);
  Counter after;
  port.SetByteCallback(&Counter::Take, &after);
  ASSERT_EQ(::write(far, "\x01\x02\x03", 3), 3);
  EXPECT_TRUE(WaitUntil([&] { return after.bytes >= 3 && after.last == 3; }));
  EXPECT_EQ(port.Close(), 1);
  EXPECT_EQ(port.EventThread(), nullptr);
}
