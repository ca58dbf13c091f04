"""The simulator's end of a serial line: the slave of a board's pseudo-terminal, opened
without touching its settings. The unit sets the line's rate; where it differs from the rate
this end was told, every byte either way becomes the next of a fixed sequence, as a wrong
rate turns a real line into noise."""
import errno
import fcntl
import os
import select
import struct
import termios
import time

from .frame import ADDRESS_MARK

# _IOR('T', 0x2A, struct termios2): four flag words, the line discipline, 19 control
# characters, then the input and output speeds.
TCGETS2 = 0x802C542A
TERMIOS2_BYTES = 44
SPEEDS_AT = 36

# A reply is awaited 500 board ms, and never less than a second of host time, so a loaded
# machine or a fast board does not turn a slow reply into silence.
REPLY_BOARD_SECONDS = 0.5
REPLY_HOST_SECONDS = 1.0
# How long a write may wait for room on the line before the line counts as stuck.
WRITE_HOST_SECONDS = 5.0
REOPEN_STEP = 0.05


class LineError(OSError):
    pass


class Garbler:
    """The fixed byte sequence of a line at the wrong rate (a 32-bit linear congruential
    generator, its top byte)."""

    SEED = 0x2545F491

    def __init__(self):
        self.state = self.SEED

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 24


class SerialLine:
    def __init__(self, path, rate=9600, speed=1.0):
        """Opens path now; a missing line raises OSError."""
        if rate <= 0:
            raise LineError(errno.EINVAL, "a rate is positive: %s" % rate)
        if speed <= 0:
            raise LineError(errno.EINVAL, "a speed is positive: %s" % speed)
        self.path = str(path)
        self.rate = rate
        self.speed = speed
        self.garbler = Garbler()
        self.fd = None
        self.open()

    def open(self):
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        if not os.isatty(fd):
            os.close(fd)
            raise LineError(errno.ENOTTY, "not a serial line")
        # Bytes the unit sent before this end opened answer nobody's frame.
        termios.tcflush(fd, termios.TCIFLUSH)
        self.fd = fd

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def line_rate(self):
        """The output speed of the line's one termios, as the unit last set it."""
        data = fcntl.ioctl(self.fd, TCGETS2, bytes(TERMIOS2_BYTES))
        return struct.unpack_from("<II", data, SPEEDS_AT)[1]

    def garbling(self):
        return self.line_rate() != self.rate

    def host_seconds(self, board_seconds):
        return board_seconds / self.speed

    def reply_wait(self):
        return max(self.host_seconds(REPLY_BOARD_SECONDS), REPLY_HOST_SECONDS)

    def write(self, data):
        """Writes data in one write (a frame goes out whole), garbled at a wrong rate."""
        data = bytes(data)
        if self.garbling():
            data = bytes(self.garbler.next() for _ in data)
        deadline = time.monotonic() + WRITE_HOST_SECONDS
        while data:
            if time.monotonic() > deadline:
                raise LineError(errno.ETIMEDOUT, "the line takes no bytes")
            if self.fd is None and not self.reopen(deadline):
                raise LineError(errno.EIO, "the line is gone")
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                self.wait_for(select.POLLOUT, deadline)
                continue
            except OSError as e:
                if e.errno != errno.EIO or not self.reopen(deadline):
                    raise

    def read_byte(self, seconds):
        """The next byte within seconds of host time, or None."""
        deadline = time.monotonic() + seconds
        while True:
            if self.fd is None and not self.reopen(deadline):
                return None
            flags = self.wait_for(select.POLLIN, deadline)
            if not flags:
                return None
            try:
                data = os.read(self.fd, 1)
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = None
            if data:
                return self.garbler.next() if self.garbling() else data[0]
            # A raw line without a minimum reads empty; only a hang-up is a line gone.
            if data is None or flags & select.POLLHUP:
                # The far end went away (a new supervisor, a remade line): the path leads on.
                time.sleep(REOPEN_STEP)
                self.reopen(deadline)

    def read_item(self, seconds):
        """What the far end sends next: a byte below 0x80 alone, else a frame's address byte
        and the bytes its length byte announces; fewer when the line falls silent within it,
        empty when nothing came within seconds."""
        first = self.read_byte(seconds)
        if first is None:
            return b""
        item = bytearray([first])
        if not first & ADDRESS_MARK:
            return bytes(item)
        length = self.read_byte(self.reply_wait())
        if length is None:
            return bytes(item)
        item.append(length)
        for _ in range(length):
            byte = self.read_byte(self.reply_wait())
            if byte is None:
                break
            item.append(byte)
        return bytes(item)

    def wait_for(self, event, deadline):
        """The poll flags of the line once event or a hang-up comes, 0 when the deadline
        passes first."""
        left = deadline - time.monotonic()
        if left <= 0:
            return 0
        poller = select.poll()
        poller.register(self.fd, event)
        ready = poller.poll(left * 1000)
        return ready[0][1] if ready else 0

    def reopen(self, deadline):
        self.close()
        while True:
            try:
                self.open()
                return True
            except OSError:
                if time.monotonic() >= deadline:
                    return False
                time.sleep(REOPEN_STEP)
