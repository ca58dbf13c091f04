/*
 * Serves up to three serial lines over pseudo-terminal master descriptors, which SetSerialLine
 * puts into a process-wide table and a port claims by name in Open. A port works on its own
 * duplicate of the descriptor and frees the slot in Close. Calls that use the descriptor outside
 * mutex_ are counted in busy_, from Enter to Leave or EndWait, and Close waits for that count to
 * reach zero. WaitEvent sleeps in ppoll and is woken through an eventfd by mask changes, finished
 * writes and Close. The functions at the end check line settings and translate them to and from
 * termios2.
 */
#include "platform/SerialPort.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "platform/Errors.h"
#include "platform/Time.h"

namespace platform {

namespace {

// Has to agree with the digits LineIndex accepts, because its result indexes g_lines unchecked.
constexpr u32 kLines = 3;
constexpr u32 kIdleStepMs = 20;  // a look at a line whose far end nobody holds

// A negative masterFd means there is no such line; open means a port has claimed it.
struct LineSlot {
  int masterFd = -1;
  bool open = false;
};

// Open and Close take this while holding mutex_, so code that holds it must not lock a port's
// mutex_, or the two could deadlock.
std::mutex g_linesMutex;
std::array<LineSlot, kLines> g_lines;

// 0..2 for "com1:".."com3:" in any case, else -1.
int LineIndex(std::u16string_view name) {
  if (name.size() != 5 || name[4] != u':' || name[3] < u'1' || name[3] > u'3') return -1;
  const char16_t* com = u"com";
  // Setting bit 0x20 folds ASCII capitals: 'C' is 0x43 and becomes 0x63, 'c'.
  for (int i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != com[i]) return -1;
  return name[3] - u'1';
}

// Returns false so that callers can write "ok || Fail(error)", which touches the last error on
// failure alone.
bool Fail(u32 error) {
  SetLastError(error);
  return false;
}

bool Flag(u8 value) { return value <= 1; }

i64 HostNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// INT64_MAX stands for "no deadline" throughout; PollUntil turns it into an endless wait. The
// maximum time point is caught before the conversion to nanoseconds, so the marker does not depend
// on the clock's tick.
i64 BoardDeadlineNs(u32 ms) {
  auto deadline = WaitDeadline(ms);
  if (deadline == std::chrono::steady_clock::time_point::max()) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

// A standard rate by its own code, so that a far end reading plain termios sees it too;
// any other through BOTHER and the speed fields.
tcflag_t RateCode(u32 baud) {
  static constexpr struct {
    u32 baud;
    tcflag_t code;
  } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& rate : kRates)
    if (rate.baud == baud) return rate.code;
  // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed, which WriteLineTermios fills
  // in for every rate.
  return BOTHER;
}

// One idle step: 20 board ms, and at high board speeds never less than a host millisecond.
i64 IdleStepDeadlineNs() { return std::max(BoardDeadlineNs(kIdleStepMs), HostNowNs() + 1'000'000); }

// A failed ioctl counts as an empty queue.
u32 QueuedOn(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? u32(count) : 0;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(std::u16string_view name) {
  const int index = LineIndex(name);
  if (index < 0) return Fail(kErrorFileNotFound);
  std::unique_lock lock(mutex_);
  if (fd_ >= 0) return Fail(kErrorAccessDenied);
  int master = -1;
  {
    // The check and the claim share one lock, so two ports cannot both take the line. The slot is
    // marked open only once the duplicate exists, so a failure leaves it free.
    std::lock_guard lines(g_linesMutex);
    LineSlot& slot = g_lines[size_t(index)];
    if (slot.masterFd < 0) return Fail(kErrorFileNotFound);
    if (slot.open) return Fail(kErrorAccessDenied);
    master = ::fcntl(slot.masterFd, F_DUPFD_CLOEXEC, 0);
    if (master < 0) return Fail(kErrorFileNotFound);
    slot.open = true;
  }
  // The flag belongs to the master's one open file, which the supervisor keeps non-blocking too.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::ioctl(master, TCFLSH, TCIOFLUSH);
  // Non-blocking, so that the draining loop in WaitEvent stops at an empty counter instead of
  // hanging there.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  fd_ = master;
  line_ = index;
  closing_ = false;
  mask_ = 0;
  txDone_ = false;
  reported_ = 0;
  kept_ = LineSettings{};
  timeouts_ = SerialTimeouts{};
  return true;
}

bool SerialPort::Close() {
  std::unique_lock lock(mutex_);
  if (fd_ < 0 || closing_) return Fail(kErrorInvalidHandle);
  // From here Enter refuses new calls and a second Close fails, while calls already inside can
  // still finish.
  closing_ = true;
  Wake();
  // The wait releases mutex_, which the running calls need in order to leave. Closing the
  // descriptors earlier would let the system reuse their numbers while a call is still polling or
  // reading them.
  idle_.wait(lock, [this] { return busy_ == 0; });
  ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
  {
    std::lock_guard lines(g_linesMutex);
    g_lines[size_t(line_)].open = false;
  }
  fd_ = wake_ = line_ = -1;
  closing_ = false;
  return true;
}

bool SerialPort::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && !closing_;
}

bool SerialPort::SetState(const LineSettings& settings) {
  if (!Enter()) return false;
  bool ok = ValidLineSettings(settings) && WriteLineTermios(fd_, settings);
  if (ok) {
    // The settings are kept whole, since termios has no room for some of them; GetState starts
    // from this copy.
    std::lock_guard lock(mutex_);
    kept_ = settings;
  }
  Leave();
  return ok;
}

// Fields that termios can express are read back from the line and laid over the kept settings. On
// failure *settings stays untouched.
bool SerialPort::GetState(LineSettings* settings) {
  if (!Enter()) return false;
  LineSettings line;
  {
    std::lock_guard lock(mutex_);
    line = kept_;
  }
  const u8 byteSize = line.byteSize, parity = line.parity;
  bool ok = ReadLineTermios(fd_, &line);
  // A pseudo-terminal carries 8 bits without parity whatever it is told.
  line.byteSize = byteSize;
  line.parity = parity;
  if (ok) *settings = line;
  Leave();
  return ok || Fail(kErrorGenFailure);
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  // A Write already running copied its timeouts at the start, so the new ones apply from the next
  // Write.
  timeouts_ = timeouts;
  return true;
}

bool SerialPort::GetTimeouts(SerialTimeouts* timeouts) {
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  *timeouts = timeouts_;
  return true;
}

bool SerialPort::SetMask(u32 mask) {
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  mask_ = mask;
  // Counting changes, rather than comparing masks, ends a pending WaitEvent even when the same
  // mask is set again.
  ++maskChanges_;
  // Otherwise a write finished under the old mask would be reported once the event is enabled
  // again.
  if (!(mask & kCommTxEmpty)) txDone_ = false;
  Wake();
  return true;
}

bool SerialPort::GetMask(u32* mask) {
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  *mask = mask_;
  return true;
}

// Received bytes are reported once, as the characters arrive, not again while they stay
// unread: a caller that leaves them queued is not woken in a loop.
bool SerialPort::WaitEvent(u32* events) {
  if (!Enter()) return false;
  u64 changes;
  {
    std::lock_guard lock(mutex_);
    // The wait belongs to the mask as of now; any later SetMask ends it with
    // kErrorOperationAborted.
    changes = maskChanges_;
    ++waits_;
  }
  bool farEndGone = false;
  for (;;) {
    u64 drained;
    // Draining comes before the state check. With a single waiter, a Wake after the check leaves
    // the counter set, so the next poll returns at once; draining after the check could swallow
    // it.
    while (::read(wake_, &drained, sizeof drained) > 0) {
    }
    const u32 queued = QueuedOn(fd_);
    u32 mask;
    {
      std::lock_guard lock(mutex_);
      u32 error = closing_ ? kErrorInvalidHandle : maskChanges_ != changes ? kErrorOperationAborted : 0;
      if (error) {
        EndWait();
        return Fail(error);
      }
      mask = mask_;
      // Bytes may have left the queue since the last report. With 5 reported and 3 still queued
      // the count drops to 3, so 2 new bytes make 5 > 3 and are reported.
      reported_ = std::min(reported_, queued);
      u32 found = 0;
      if ((mask & kCommTxEmpty) && txDone_) {
        found |= kCommTxEmpty;
        txDone_ = false;
      }
      if ((mask & kCommRxChar) && queued > reported_) {
        found |= kCommRxChar;
        reported_ = queued;
      }
      if (found) {
        *events = found;
        EndWait();
        return true;
      }
    }
    // Input already reported, or a far end that hung up (the master then polls as ready for
    // ever): look again a board step later. Otherwise sleep until input or a wake.
    if (!(mask & kCommRxChar)) {
      // Input is left out of the poll: nobody asked for it, and unread bytes would end each poll
      // at once.
      PollUntil(0, INT64_MAX, true);
    } else if (queued == 0 && !farEndGone) {
      // A hang-up sends the next round to the timed step below, which clears the flag so that the
      // far end is then tried again.
      farEndGone = (PollUntil(POLLIN, INT64_MAX, true) & POLLHUP) != 0;
    } else {
      // The wake is still watched, so a Close or SetMask does not have to wait out the step.
      PollUntil(0, IdleStepDeadlineNs(), true);
      farEndGone = false;
    }
  }
}

bool SerialPort::Queued(u32* count) {
  if (!Enter()) return false;
  *count = QueuedOn(fd_);
  Leave();
  return true;
}

// Does not wait for input: it takes at most what is queued now, and an empty queue is a success
// with *got at 0.
bool SerialPort::Read(u8* buffer, u32 length, u32* got) {
  *got = 0;
  if (!Enter()) return false;
  const u32 take = std::min(length, QueuedOn(fd_));
  if (take > 0) {
    ssize_t n = ::read(fd_, buffer, take);
    if (n > 0) *got = u32(n);
  }
  {
    // The reported bytes are the oldest: they are the first to go.
    std::lock_guard lock(mutex_);
    // The minimum keeps the unsigned count from wrapping: 2 reported and 5 read gives 0.
    reported_ -= std::min(reported_, *got);
  }
  Leave();
  return true;
}

bool SerialPort::Write(const u8* buffer, u32 length, u32* written) {
  *written = 0;
  if (!Enter()) return false;
  SerialTimeouts timeouts;
  {
    std::lock_guard lock(mutex_);
    timeouts = timeouts_;
  }
  // Computed in 64 bits so the product cannot wrap. A multiplier of 2, 100 bytes and a constant of
  // 50 give 250 board ms; a total of 0 means no limit. The cap keeps a huge total from being
  // passed on as kInfinite.
  const u64 limitMs = u64(timeouts.writeMultiplier) * length + timeouts.writeConstant;
  const i64 deadline = limitMs == 0 ? INT64_MAX : BoardDeadlineNs(u32(std::min<u64>(limitMs, kInfinite - 1)));
  u32 done = 0;
  bool failed = false;
  while (done < length) {
    ssize_t n = ::write(fd_, buffer + done, length - done);
    if (n > 0) {
      done += u32(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      failed = true;
      break;
    }
    // Tested after an attempt to write, so even an expired deadline allows one try.
    if (HostNowNs() >= deadline) break;
    // In board steps, so that a Close waits at most one of them.
    short seen = PollUntil(POLLOUT, std::min(deadline, IdleStepDeadlineNs()), false);
    if (seen & POLLHUP) {
      done = length;  // nobody listens: the rest goes out onto the line and is lost
      break;
    }
    // A closing port ends the write with the count so far, and Close can go on after Leave.
    std::lock_guard lock(mutex_);
    if (closing_) break;
  }
  *written = done;
  {
    std::lock_guard lock(mutex_);
    // A write cut short still raises the event if any byte went out.
    if (done > 0 && (mask_ & kCommTxEmpty)) {
      txDone_ = true;
      Wake();
    }
  }
  Leave();
  // A write that timed out succeeds with fewer bytes written.
  return !failed || Fail(kErrorGenFailure);
}

bool SerialPort::Purge(u32 flags) {
  if (flags & ~kCommPurgeAll) return Fail(kErrorInvalidParameter);
  if (!Enter()) return false;
  // The abort and clear bits have the same effect here: either one flushes the queue.
  if (flags & (kCommPurgeTxAbort | kCommPurgeTxClear)) ::ioctl(fd_, TCFLSH, TCOFLUSH);
  if (flags & (kCommPurgeRxAbort | kCommPurgeRxClear)) {
    ::ioctl(fd_, TCFLSH, TCIFLUSH);
    std::lock_guard lock(mutex_);
    // With 4 bytes reported before the purge, 4 new ones would otherwise look already reported.
    reported_ = 0;
  }
  Leave();
  return true;
}

u32 SerialPort::PendingWaits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

// Called with mutex_ held.
void SerialPort::EndWait() {
  // Does the work of Leave without locking mutex_, which the caller already holds.
  --waits_;
  if (--busy_ == 0) idle_.notify_all();
}

// Needs mutex_ held, and sets the last error when it returns false.
bool SerialPort::OpenLocked() const { return (fd_ >= 0 && !closing_) || Fail(kErrorInvalidHandle); }

// Each success must be matched by one Leave or EndWait, or Close waits forever. Until then fd_ and
// wake_ do not change, which is why callers read them without the lock.
bool SerialPort::Enter() {
  std::lock_guard lock(mutex_);
  if (!OpenLocked()) return false;
  ++busy_;
  return true;
}

void SerialPort::Leave() {
  std::lock_guard lock(mutex_);
  if (--busy_ == 0) idle_.notify_all();
}

// Called with mutex_ held.
void SerialPort::Wake() {
  // An eventfd adds up what is written, so several wakes before a drain merge into one.
  u64 one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

// Returns the port's poll results alone: 0 can mean a timeout, a wake or an interrupted call, so
// callers look at the state again. ppoll skips negative descriptors; passing no events therefore
// also hides a hang-up, which would otherwise be reported unasked.
short SerialPort::PollUntil(short events, i64 deadlineNs, bool watchWake) {
  pollfd fds[2] = {{watchWake ? wake_ : -1, POLLIN, 0}, {events ? fd_ : -1, events, 0}};
  timespec wait{};
  timespec* timeout = nullptr;
  if (deadlineNs != INT64_MAX) {
    // A deadline already past becomes a zero timeout, a look without sleeping.
    const i64 left = std::max<i64>(0, deadlineNs - HostNowNs());
    wait.tv_sec = left / 1'000'000'000;
    wait.tv_nsec = left % 1'000'000'000;
    timeout = &wait;
  }
  if (::ppoll(fds, 2, timeout, nullptr) <= 0) return 0;
  return fds[1].revents;
}

bool SetSerialLine(std::string_view name, int masterFd) {
  std::u16string wide(name.begin(), name.end());
  const int index = LineIndex(wide);
  if (index < 0) return false;
  std::lock_guard lines(g_linesMutex);
  // The previous descriptor is not closed here. A negative masterFd makes later Opens fail with
  // kErrorFileNotFound.
  g_lines[size_t(index)] = LineSlot{masterFd, false};
  return true;
}

bool ValidLineSettings(const LineSettings& s) {
  const bool flags = Flag(s.binary) && Flag(s.parityCheck) && Flag(s.ctsOutputFlow) && Flag(s.dsrOutputFlow) &&
                     Flag(s.dsrSensitivity) && Flag(s.txContinueOnXoff) && Flag(s.outputXonXoff) &&
                     Flag(s.inputXonXoff) && Flag(s.errorCharacter) && Flag(s.nullDiscard) && Flag(s.abortOnError);
  // WriteLineTermios relies on the byteSize range when it indexes its size table.
  const bool fields = s.baudRate != 0 && s.dtrControl <= 2 && s.rtsControl <= 2 && s.byteSize >= 5 &&
                      s.byteSize <= 8 && s.parity <= 4 && s.stopBits <= 2;
  return (flags && fields) || Fail(kErrorInvalidParameter);
}

// stopBits is input as well as output, so the caller fills it in beforehand. Fields without a
// termios counterpart are left alone.
bool ReadLineTermios(int fd, LineSettings* s) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  s->baudRate = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: s->byteSize = 5; break;
    case CS6: s->byteSize = 6; break;
    case CS7: s->byteSize = 7; break;
    default: s->byteSize = 8; break;
  }
  // CMSPAR fixes the parity bit: with PARODD it is mark (3), without it space (4).
  if (!(t.c_cflag & PARENB)) s->parity = 0;
  else if (t.c_cflag & CMSPAR) s->parity = (t.c_cflag & PARODD) ? 3 : 4;
  else s->parity = (t.c_cflag & PARODD) ? 1 : 2;
  // termios has one "more than one stop bit"; one and a half keeps its own value.
  if (!(t.c_cflag & CSTOPB)) s->stopBits = 0;
  else if (s->stopBits == 0) s->stopBits = 2;
  s->ctsOutputFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  s->outputXonXoff = (t.c_iflag & IXON) ? 1 : 0;
  s->inputXonXoff = (t.c_iflag & IXOFF) ? 1 : 0;
  s->xonChar = t.c_cc[VSTART];
  s->xoffChar = t.c_cc[VSTOP];
  return true;
}

bool WriteLineTermios(int fd, const LineSettings& s) {
  if (!ValidLineSettings(s)) return false;
  // Starting from the current settings preserves what is not assigned below, such as the other
  // control characters.
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return Fail(kErrorGenFailure);
  // Raw: no echo, no line editing, no translation, bytes as they come.
  t.c_iflag = (s.outputXonXoff ? IXON : 0) | (s.inputXonXoff ? IXOFF : 0);
  t.c_oflag = 0;
  t.c_lflag = 0;
  // Indexed by byteSize - 5, so 8 data bits pick entry 3, CS8.
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tcflag_t c = CREAD | CLOCAL | RateCode(s.baudRate) | kSizes[s.byteSize - 5];
  if (s.parity != 0) c |= PARENB;
  if (s.parity == 1 || s.parity == 3) c |= PARODD;
  if (s.parity >= 3) c |= CMSPAR;
  if (s.stopBits != 0) c |= CSTOPB;
  // termios has one flag for hardware flow control in both directions, so either setting turns it
  // on.
  if (s.ctsOutputFlow || s.rtsControl == 2) c |= CRTSCTS;
  t.c_cflag = c;
  t.c_ispeed = t.c_ospeed = s.baudRate;
  // With no timer and a minimum of one, a blocking read on the line returns as soon as a byte is
  // there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  return ::ioctl(fd, TCSETS2, &t) == 0 || Fail(kErrorGenFailure);
}

// Gives "8N1" for 8 bits, parity 0 and stopBits 0, and "7E1.5" for 7, 2 and 1. Parity out of range
// prints as N.
std::string LineFormat(const LineSettings& s) {
  static const char kParity[] = "NOEMS";
  std::string text = std::to_string(unsigned(s.byteSize));
  text += kParity[s.parity <= 4 ? s.parity : 0];
  text += s.stopBits == 0 ? "1" : s.stopBits == 1 ? "1.5" : "2";
  return text;
}

}  // namespace platform
