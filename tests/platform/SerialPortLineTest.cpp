// The platform's serial port on a test line: the master end of a pseudo-terminal whose far
// end the test holds.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <string>

#include "platform/Errors.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"
#include "tests/support/TestBoard.h"

namespace {

using platform::LineSettings;
using platform::SerialPort;

termios2 FarTermios(int far) {
  termios2 t{};
  EXPECT_EQ(::ioctl(far, TCGETS2, &t), 0);
  return t;
}

void FarWrite(int far, const std::string& bytes) {
  ASSERT_EQ(::write(far, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

u32 QueuedOn(SerialPort& port) {
  u32 count = 0;
  EXPECT_TRUE(port.Queued(&count));
  return count;
}

class SerialPortLine : public ::testing::Test {
 protected:
  void SetUp() override {
    far_ = board_.AddSerialLine("com1:");
    ASSERT_GE(far_, 0);
    ASSERT_TRUE(port_.Open(u"com1:"));
  }

  // WaitEvent on a thread of its own: its events, or its error as 0x80000000 | error.
  std::future<u32> WaitAsync() {
    return std::async(std::launch::async, [this] {
      u32 events = 0;
      return port_.WaitEvent(&events) ? events : 0x80000000u | platform::GetLastError();
    });
  }
  // A wait that has nothing to report yet stays pending.
  void ExpectPending(std::future<u32>& wait) {
    ASSERT_TRUE(WaitUntil([&] { return port_.PendingWaits() == 1 || IsReady(wait); }));
    EXPECT_FALSE(IsReady(wait));
  }
  static bool IsReady(std::future<u32>& wait) {
    return wait.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  TestBoard board_;
  int far_ = -1;
  SerialPort port_;
};

}  // namespace

TEST(SerialPortOpen, RefusesUnknownNamesMissingLinesAndASecondOpen) {
  TestBoard board;
  ASSERT_GE(board.AddSerialLine("com1:"), 0);
  struct Case {
    const char16_t* name;
    u32 error;
  };
  SerialPort first;
  ASSERT_TRUE(first.Open(u"COM1:"));  // names are taken without regard to case
  for (const Case& c : {Case{u"com1:", platform::kErrorAccessDenied}, Case{u"com2:", platform::kErrorFileNotFound},
                        Case{u"com4:", platform::kErrorFileNotFound}, Case{u"com1", platform::kErrorFileNotFound},
                        Case{u"", platform::kErrorFileNotFound}, Case{u"lpt1:", platform::kErrorFileNotFound}}) {
    SerialPort port;
    EXPECT_FALSE(port.Open(c.name)) << platform::Utf16ToUtf8(c.name);
    EXPECT_EQ(platform::GetLastError(), c.error) << platform::Utf16ToUtf8(c.name);
    EXPECT_FALSE(port.IsOpen());
  }
  EXPECT_FALSE(first.Open(u"com1:"));  // this port is open already
  EXPECT_TRUE(first.Close());
  EXPECT_FALSE(first.Close());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  SerialPort again;
  EXPECT_TRUE(again.Open(u"com1:"));
}

TEST(SerialPortOpen, FlushesWhatTheLineHeldBefore) {
  TestBoard board;
  const int far = board.AddSerialLine("com2:");
  FarWrite(far, "stale");
  SerialPort port;
  ASSERT_TRUE(port.Open(u"com2:"));
  EXPECT_EQ(QueuedOn(port), 0u);
}

TEST_F(SerialPortLine, TheFarEndReadsTheRateAndFormatSetAndTheLineStaysRaw) {
  LineSettings settings;
  settings.baudRate = 19200;
  settings.byteSize = 7;
  settings.parity = 2;
  settings.stopBits = 2;
  settings.dtrControl = 2;
  settings.xonLimit = 40;
  ASSERT_TRUE(port_.SetState(settings));
  termios2 t = FarTermios(far_);
  EXPECT_EQ(t.c_ospeed, 19200u);
  EXPECT_EQ(t.c_ispeed, 19200u);
  EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(B19200));  // also for a far end reading plain termios
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_EQ(t.c_lflag, 0u);  // no echo, no line editing
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_iflag, 0u);

  LineSettings odd = settings;
  odd.baudRate = 31250;  // no standard rate: the speed fields carry it
  ASSERT_TRUE(port_.SetState(odd));
  EXPECT_EQ(TestBoard::FarEndRate(far_), 31250u);
  ASSERT_TRUE(port_.SetState(settings));

  LineSettings got;
  ASSERT_TRUE(port_.GetState(&got));
  EXPECT_EQ(got.baudRate, 19200u);
  EXPECT_EQ(got.byteSize, 7);
  EXPECT_EQ(got.parity, 2);
  EXPECT_EQ(got.stopBits, 2);
  EXPECT_EQ(got.dtrControl, 2);  // kept by the port, as are data bits and parity, which a
                                 // pseudo-terminal does not carry
  EXPECT_EQ(got.xonLimit, 40);
  EXPECT_EQ(platform::LineFormat(got), "7E2");

  // Bytes pass unchanged both ways, a carriage return and a line end among them.
  const std::string bytes("\r\n\x03\x7F\xFF\x00\x11\x13", 8);
  u32 written = 0;
  ASSERT_TRUE(port_.Write(reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), &written));
  EXPECT_EQ(TestBoard::ReadFarEnd(far_, bytes.size()), bytes);
  FarWrite(far_, bytes);
  ASSERT_TRUE(WaitUntil([&] { return QueuedOn(port_) == bytes.size(); }));
  u8 in[16] = {};
  u32 got8 = 0;
  ASSERT_TRUE(port_.Read(in, sizeof in, &got8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), got8), bytes);
}

TEST_F(SerialPortLine, SettingsOutOfRangeAreRefusedAndChangeNothing) {
  LineSettings good;
  good.baudRate = 4800;
  ASSERT_TRUE(port_.SetState(good));
  struct Case {
    const char* what;
    void (*spoil)(LineSettings&);
  };
  const Case cases[] = {
      {"baud 0", [](LineSettings& s) { s.baudRate = 0; }},
      {"4 data bits", [](LineSettings& s) { s.byteSize = 4; }},
      {"9 data bits", [](LineSettings& s) { s.byteSize = 9; }},
      {"parity 5", [](LineSettings& s) { s.parity = 5; }},
      {"stop bits 3", [](LineSettings& s) { s.stopBits = 3; }},
      {"DTR control 3", [](LineSettings& s) { s.dtrControl = 3; }},
      {"RTS control 3", [](LineSettings& s) { s.rtsControl = 3; }},
      {"binary 2", [](LineSettings& s) { s.binary = 2; }},
      {"XON/XOFF 2", [](LineSettings& s) { s.inputXonXoff = 2; }},
  };
  for (const Case& c : cases) {
    LineSettings bad = good;
    bad.baudRate = 1200;
    c.spoil(bad);
    platform::SetLastError(0);
    EXPECT_FALSE(port_.SetState(bad)) << c.what;
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter) << c.what;
    EXPECT_EQ(TestBoard::FarEndRate(far_), 4800u) << c.what;
  }
}

TEST_F(SerialPortLine, ReadTakesOnlyWhatIsQueuedAndPurgeThrowsInputAway) {
  u8 in[8] = {};
  u32 got = 99;
  ASSERT_TRUE(port_.Read(in, sizeof in, &got));  // nothing queued: no wait
  EXPECT_EQ(got, 0u);
  FarWrite(far_, "abcdef");
  ASSERT_TRUE(WaitUntil([&] { return QueuedOn(port_) == 6; }));
  ASSERT_TRUE(port_.Read(in, 4, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), got), "abcd");
  EXPECT_EQ(QueuedOn(port_), 2u);
  EXPECT_TRUE(port_.Purge(platform::kCommPurgeRxClear));
  EXPECT_EQ(QueuedOn(port_), 0u);
  EXPECT_FALSE(port_.Purge(0x10));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(SerialPortLine, WaitEventReportsInputWritesAndMaskChanges) {
  ASSERT_TRUE(port_.SetMask(platform::kCommRxChar | platform::kCommTxEmpty));

  auto wait = WaitAsync();
  FarWrite(far_, "x");
  EXPECT_EQ(wait.get(), platform::kCommRxChar);

  // Reported input that stays unread is not reported again; new input is.
  wait = WaitAsync();
  ExpectPending(wait);
  FarWrite(far_, "y");
  EXPECT_EQ(wait.get(), platform::kCommRxChar);
  ASSERT_TRUE(port_.Purge(platform::kCommPurgeRxClear));

  const u8 byte = 0x55;
  u32 written = 0;
  wait = WaitAsync();
  ASSERT_TRUE(port_.Write(&byte, 1, &written));
  EXPECT_EQ(wait.get(), platform::kCommTxEmpty);
  EXPECT_EQ(TestBoard::ReadFarEnd(far_, 1), "\x55");

  wait = WaitAsync();
  ExpectPending(wait);
  ASSERT_TRUE(port_.SetMask(platform::kCommRxChar));
  EXPECT_EQ(wait.get(), 0x80000000u | platform::kErrorOperationAborted);

  // Without the transmit-empty event in the mask a write is not reported.
  ASSERT_TRUE(port_.Write(&byte, 1, &written));
  wait = WaitAsync();
  FarWrite(far_, "z");
  EXPECT_EQ(wait.get(), platform::kCommRxChar);

  wait = WaitAsync();
  ExpectPending(wait);
  EXPECT_TRUE(port_.Close());
  EXPECT_EQ(wait.get(), 0x80000000u | platform::kErrorInvalidHandle);
}

TEST_F(SerialPortLine, InputArrivingBetweenAReadAndTheNextWaitIsReported) {
  ASSERT_TRUE(port_.SetMask(platform::kCommRxChar));
  FarWrite(far_, "a");
  u32 events = 0;
  ASSERT_TRUE(port_.WaitEvent(&events));
  u8 in[4] = {};
  u32 got = 0;
  ASSERT_TRUE(port_.Read(in, sizeof in, &got));
  ASSERT_EQ(got, 1u);
  FarWrite(far_, "b");  // as many bytes as were reported before, none of them reported
  ASSERT_TRUE(WaitUntil([&] { return QueuedOn(port_) == 1; }));
  auto wait = WaitAsync();
  const bool reported = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!reported) port_.Close();
  EXPECT_TRUE(reported);
  EXPECT_EQ(wait.get(), reported ? platform::kCommRxChar : 0x80000000u | platform::kErrorInvalidHandle);
}

// A far end that hangs up leaves the master polling as ready for ever; the wait looks again
// in board steps and still sees a host that comes back.
TEST_F(SerialPortLine, AWaitOutlastsAFarEndThatHangsUpAndComesBack) {
  char path[64] = {};
  ASSERT_EQ(::ttyname_r(far_, path, sizeof path), 0);
  ASSERT_TRUE(port_.SetMask(platform::kCommRxChar));
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(null, far_);  // the far end is held by nobody; the board closes the fd as before
  ::close(null);
  auto wait = WaitAsync();
  ExpectPending(wait);
  // Nobody listens: the bytes go out and are lost instead of filling the line.
  std::string block(65536, 'w');
  u32 written = 0;
  ASSERT_TRUE(port_.Write(reinterpret_cast<const u8*>(block.data()), u32(block.size()), &written));
  EXPECT_EQ(written, block.size());

  const int back = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  FarWrite(back, "h");
  EXPECT_EQ(wait.get(), platform::kCommRxChar);
  ::close(back);
}

TEST_F(SerialPortLine, AWriteThatFindsNoRoomEndsAtItsTimeOut) {
  platform::SerialTimeouts timeouts;
  timeouts.writeConstant = 100;
  ASSERT_TRUE(port_.SetTimeouts(timeouts));
  std::string block(1 << 20, 'f');  // more than the line holds while the far end does not read
  u32 written = 0;
  EXPECT_TRUE(port_.Write(reinterpret_cast<const u8*>(block.data()), u32(block.size()), &written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
}
