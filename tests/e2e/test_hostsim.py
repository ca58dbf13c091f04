"""The host simulator on its own: its codec against frames worked out by hand from the wire
rules, and its command line against a pseudo-terminal pair that the test holds, the test
playing the unit at the far end."""
import os
import pty
import random
import select
import termios
import time
import tty

import pytest

from conftest import WAIT_SECONDS, Hostsim, hostsim, wait_for
import hostsim as hs


# Frames whose check bytes were worked out by hand: the poll of loop address 3, a probe answer
# of serial 0x12345678, the rate change 60/6 of 0x23 to address 3, the same to every unit,
# and the probe answer of serial 100001.
GOLDEN_FRAMES = [
    "83 02 00 7C",
    "80 07 3C 1D 12 34 56 78 C0",
    "83 04 3C 06 23 3E",
    "C0 04 3C 06 24 FF",
    "80 07 3C 1D 00 01 86 A1 6D",
]


@pytest.mark.parametrize("text", GOLDEN_FRAMES)
def test_check_byte_of_golden_frames(text):
    data = bytes.fromhex(text)
    assert hs.check_byte(data[0], data[2:-1]) == data[-1]
    assert hs.build(data[0], data[2:-1]) == data
    assert hs.Frame(data).good
    flipped = data[:-1] + bytes([data[-1] ^ 0x01])
    assert not hs.Frame(flipped).good


def test_the_length_byte_takes_no_part_in_the_check():
    assert hs.check_byte(0x83, b"\x00") == hs.check_byte(0x83, bytes([0x00]))
    assert hs.check_byte(0x83, b"\x3c\x06\x23") != hs.check_byte(0x84, b"\x3c\x06\x23")


@pytest.mark.parametrize("address, messages", [
    (0x03, b"\x00"),       # no address mark
    (0x83, b""),           # N 1
    (0x83, bytes(253)),    # N 254
])
def test_build_refuses_what_no_frame_holds(address, messages):
    with pytest.raises(hs.FrameError):
        hs.build(address, messages)


# (message bytes, from a unit, records or None when the split fails)
SPLITS = [
    ("00", False, ["00"]),
    ("3C 1D", False, ["3C 1D"]),
    ("3C 1D 00 01 86 A1", True, ["3C 1D 00 01 86 A1"]),
    ("3C 1E 00 01 86 A1", False, ["3C 1E 00 01 86 A1"]),
    ("3E 1D 3E 1E", False, ["3E 1D", "3E 1E"]),
    ("18 02 02", False, ["18 02 02"]),
    ("DD 02 00", True, ["DD 02 00"]),
    ("18 00 00", False, ["18", "00", "00"]),  # L 0: the code alone
    ("18 03 02", False, None),      # L past the frame
    ("3C 2B 00", False, None),      # sub-code 43
    ("3C 09 00", False, None),      # an unused sub-code
    ("18 02 02 3E", False, None),   # 62 without its sub-code
    ("18 FF 00", False, None),      # L 255 takes 0 bytes
]


@pytest.mark.parametrize("text, answer, records", SPLITS)
def test_split(text, answer, records):
    messages = bytes.fromhex(text)
    if records is None:
        with pytest.raises(hs.SplitError):
            hs.split(messages, answer)
    else:
        assert hs.split(messages, answer) == [bytes.fromhex(r) for r in records]


def link_status_message():
    """Message 93 with every field a different value, placed by the wire layout."""
    record = bytearray(52)
    record[0:2] = bytes([93, 51])
    for offset in range(2, 38, 2):
        record[offset:offset + 2] = (offset * 0x101).to_bytes(2, "little")
    return bytes(record)


def test_link_status_decode():
    status = hs.LinkStatus(link_status_message())
    assert status.flags == 0x0202
    assert status.events == 0x0404
    # The counters of the wire layout, in its order: kinds 4, 5, 6, 10, 11, 12, 8, 9, the peaks
    # of 10, 11, 12, 8, 9, then kinds 3, 1, 2.
    assert [status.events_dropped, status.card_sync_dropped, status.status_dropped,
            status.unexpected, status.negative_check, status.negative_refused,
            status.check_errors, status.length_errors] == [0x0606, 0x0808, 0x0A0A, 0x0C0C,
                                                           0x0E0E, 0x1010, 0x1212, 0x1414]
    assert [status.unexpected_peak, status.negative_check_peak, status.negative_refused_peak,
            status.check_errors_peak, status.length_errors_peak] == [0x1616, 0x1818, 0x1A1A,
                                                                     0x1C1C, 0x1E1E]
    assert [status.receiver_resets, status.link_ups, status.probe_failures] == [0x2020, 0x2222,
                                                                                0x2424]


def new_link_answer():
    """A first poll's answer of unit 3: 93 with flag 1 (a new link) and one link-up."""
    record = bytearray(52)
    record[0:4] = bytes([0x5D, 0x33, 0x01, 0x00])
    record[34] = 1
    return hs.build(0x83, record)


# (record, from a unit, its line)
DESCRIPTIONS = [
    ("00", False, "0 poll"),
    ("3C 1D", False, "60/29 address-probe"),
    ("3C 1D 00 01 86 A1", True, "60/29 address serial=100001"),
    ("3C 1E 00 01 86 A1", False, "60/30 loop-address serial=100001"),
    ("3C 06 23", False, "60/6 rate index=3 delay=2"),
    ("3E 1F", False, "62/31 relayed"),
    ("01 02 04", True, "1 result=0x04(refused)"),
    ("8D 08 14 1A 0C 1B 03 21 22", True, "13 host-lost time 2026-12-27 03:33:34"),
    ("0E 03 02 00", True, "14 L=3 02 00"),
]


@pytest.mark.parametrize("text, answer, line", DESCRIPTIONS)
def test_message_lines(text, answer, line):
    assert hs.describe_all(bytes.fromhex(text), answer) == [line]


def test_any_bytes_heard_are_described_without_a_fault():
    # Line noise, and frames of noise with a right check byte, in every reading.
    noise = random.Random(588)
    for _ in range(20000):
        data = bytes(noise.randrange(256) for _ in range(noise.randrange(0, 40)))
        if len(data) >= 2 and noise.random() < 0.5:
            data = hs.build(0x83, data[:252])
        reply = hs.Reply(data)
        assert reply.lines()
        for answer in (True, False):
            hs.describe_all(data[2:-1], answer)


def test_link_status_line_names_the_flags_and_counters():
    lines = hs.describe_all(new_link_answer()[2:-1], answer=True)
    assert lines == ["93 link-status flags=0x0001(new) events=0 events-dropped=0 "
                     "card-sync-dropped=0 status-dropped=0 unexpected=0 negative-check=0 "
                     "negative-refused=0 check-errors=0 length-errors=0 unexpected-peak=0 "
                     "negative-check-peak=0 negative-refused-peak=0 check-errors-peak=0 "
                     "length-errors-peak=0 receiver-resets=0 link-ups=1 probe-failures=0"]


class FarEnd:
    """The unit's end of a pseudo-terminal pair: raw, at a rate the test sets."""

    def __init__(self, baud=termios.B9600):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        self.set_rate(baud)
        self.path = os.ttyname(self.slave)

    def set_rate(self, baud):
        attributes = termios.tcgetattr(self.master)
        attributes[4] = attributes[5] = baud
        termios.tcsetattr(self.master, termios.TCSANOW, attributes)

    def read(self, count, seconds=WAIT_SECONDS):
        """count bytes, or fewer when the bound passes first."""
        data = b""
        deadline = time.monotonic() + seconds
        while len(data) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                data += os.read(self.master, count - len(data))
        return data

    def write(self, text):
        os.write(self.master, bytes.fromhex(text))

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


@pytest.fixture
def far():
    end = FarEnd()
    yield end
    end.close()


# (command, the frame the unit must see, the unit's reply, the simulator's lines, the byte it
# must send back after them or None)
EXCHANGES = [
    (["poll", "3"], "83 02 00 7C", "06", ["-> 83 02 00 7C", "<- 06"], None),
    (["poll", "3"], "83 02 00 7C", "04", ["-> 83 02 00 7C", "<- 04"], None),
    (["poll", "3"], "83 02 00 7C", "05", ["-> 83 02 00 7C", "<- 05"], None),
    (["poll", "3"], "83 02 00 7C", "", ["-> 83 02 00 7C", "<- silence"], None),
    (["poll", "3"], "83 02 00 7C", "3A", ["-> 83 02 00 7C", "<- 3A", "unexpected byte"], None),
    (["probe"], "80 03 3C 1D 54", "80 07 3C 1D 00 01 86 A1 6D",
     ["-> 80 03 3C 1D 54", "<- 80 07 3C 1D 00 01 86 A1 6D", "60/29 address serial=100001",
      "-> 06"], "06"),
    (["assign", "3", "100001"], "83 07 3C 1E 00 01 86 A1 4A", "06",
     ["-> 83 07 3C 1E 00 01 86 A1 4A", "<- 06"], None),
    (["rate", "3", "3", "2"], "83 04 3C 06 23 3E", "06", ["-> 83 04 3C 06 23 3E", "<- 06"], None),
    (["send", "3", "3E1D 3E1E"], "83 05 3E 1D 3E 1E 7C", "05",
     ["-> 83 05 3E 1D 3E 1E 7C", "<- 05"], None),
    (["clear", "3"], "83 03 3E 1C 4B", "06", ["-> 83 03 3E 1C 4B", "<- 06"], None),
    # An answer frame with a wrong check byte is answered 4.
    (["probe"], "80 03 3C 1D 54", "80 07 3C 1D 00 01 86 A1 6C",
     ["-> 80 03 3C 1D 54", "<- 80 07 3C 1D 00 01 86 A1 6C", "bad check byte", "-> 04"], "04"),
    # A frame cut short is no answer and gets none.
    (["poll", "3"], "83 02 00 7C", "83 35 5D 33",
     ["-> 83 02 00 7C", "<- 83 35 5D 33", "incomplete frame: 4 bytes"], None),
]


@pytest.mark.parametrize("command, sent, reply, lines, answer", EXCHANGES)
def test_command_line_exchange(far, command, sent, reply, lines, answer):
    run = Hostsim("serial", far.path, *command)
    assert far.read(len(bytes.fromhex(sent))).hex(" ").upper() == sent
    if reply:
        far.write(reply)
    if answer is not None:
        assert far.read(1).hex().upper() == answer
    code, output, errors = run.finish()
    assert (code, output, errors) == (0, lines, "")


def test_poll_answer_with_the_link_status_is_acknowledged(far):
    run = Hostsim("serial", far.path, "poll", "3", "--count", "2")
    assert far.read(4) == bytes.fromhex("83 02 00 7C")
    answer = new_link_answer()
    os.write(far.master, answer)
    assert far.read(1) == b"\x06"
    # The next poll comes only after the answer was acknowledged.
    assert far.read(4) == bytes.fromhex("83 02 00 7C")
    far.write("06")
    code, output, _ = run.finish()
    assert code == 0
    assert output[1].startswith("<- 83 35 5D 33 01 00 ")
    assert len(output[1].split()) == 1 + 55
    assert output[2].startswith("93 link-status flags=0x0001(new) events=0 ")
    assert output[3:] == ["-> 06", "-> 83 02 00 7C", "<- 06"]


def test_report_asks_then_polls(far):
    run = Hostsim("serial", far.path, "report", "3")
    assert far.read(5) == bytes.fromhex("83 03 3E 1D 49")
    far.write("06")
    assert far.read(4) == bytes.fromhex("83 02 00 7C")
    os.write(far.master, new_link_answer())
    assert far.read(1) == b"\x06"
    code, output, _ = run.finish()
    assert code == 0
    assert output[:3] == ["-> 83 03 3E 1D 49", "<- 06", "-> 83 02 00 7C"]
    assert output[4].startswith("93 link-status ") and output[5:] == ["-> 06"]


def test_unit_acknowledges_only_its_own_frames(far):
    run = Hostsim("serial", far.path, "unit", "7")
    run.wait_line("unit 7 listening on " + far.path)
    # Another unit's poll, a bad check byte for 7, a relayed message and a poll of 7; the unit
    # answers 4 and 6 to its own two only.
    poll7 = hs.build(0x87, b"\x00")
    far.write("83 02 00 7C")
    os.write(far.master, poll7[:-1] + bytes([poll7[-1] ^ 0x10]))
    assert far.read(1) == b"\x04"
    far.write("83 03 3E 1F 45")
    os.write(far.master, poll7)
    assert far.read(1) == b"\x06"
    run.wait_line("-> 06")
    code, output, _ = run.stop()
    assert code == 0
    assert output == ["unit 7 listening on " + far.path, "<- 83 02 00 7C", "0 poll",
                      "<- " + hs.hex_bytes(poll7[:-1] + bytes([poll7[-1] ^ 0x10])),
                      "bad check byte", "-> 04",
                      "<- 83 03 3E 1F 45", "62/31 relayed",
                      "<- " + hs.hex_bytes(poll7), "0 poll", "-> 06"]


def test_wrong_rate_garbles_both_ways_with_a_fixed_sequence(far):
    heard = []
    for _ in range(2):
        far.set_rate(termios.B19200)
        run = Hostsim("serial", far.path, "--rate", "9600", "poll", "3")
        heard.append(far.read(4))
        far.write("06")
        code, output, _ = run.finish()
        assert code == 0
        # The 6 reached the simulator as some other byte, the same in both runs.
        assert output[0] == "-> 83 02 00 7C" and output[1] != "<- 06"
        heard.append(output[1])
    assert heard[0] != bytes.fromhex("83 02 00 7C")
    assert heard[0:2] == heard[2:4]
    # At the rate it was told, the line is clean both ways again.
    run = Hostsim("serial", far.path, "--rate", "19200", "poll", "3")
    assert far.read(4) == bytes.fromhex("83 02 00 7C")
    far.write("06")
    assert run.finish()[:2] == (0, ["-> 83 02 00 7C", "<- 06"])


def test_listen_reopens_the_line_after_its_far_end_is_gone(tmp_path):
    first, second = FarEnd(), FarEnd()
    link = tmp_path / "com1"
    link.symlink_to(first.path)
    run = Hostsim("serial", link, "listen")
    try:
        run.wait_line("listening on %s" % link)
        first.write("83 02 00 7C")
        run.wait_line("<- 83 02 00 7C")
        # The line is remade elsewhere, as a new supervisor does; the old one hangs up.
        link.unlink()
        link.symlink_to(second.path)
        first.close()
        # Bytes written before the listener reopened are flushed by its open; so write until
        # one is heard.
        assert wait_for(lambda: second.write("85 02 00 7A") or "<- 85 02 00 7A" in run.lines)
    finally:
        code, output, errors = run.stop()
        first.close()
        second.close()
    assert code == 0, errors


# Command lines refused before anything is sent: (words after the port, words of the reason).
REFUSED = [
    (["poll", "32"], "a loop address is 0 to 31"),
    (["poll", "x"], "a loop address is a number"),
    (["poll", "3", "--count", "0"], "a count is 1 to"),
    (["assign", "3", "4294967296"], "a serial number is 0 to"),
    (["send", "3", "3E1"], "not whole hex bytes"),
    (["send", "3", "zz"], "not hex"),
    (["send", "3", "00" * 253], "at most 252 message bytes"),
    (["rate", "3", "16", "0"], "a rate index is 0 to 15"),
    (["frob", "3"], "invalid choice"),
    ([], "required"),
]


@pytest.mark.parametrize("words, reason", REFUSED)
def test_refused_command_lines(far, words, reason):
    code, output, errors = hostsim("serial", far.path, *words)
    assert code == 2 and output == []
    assert reason in errors and "Traceback" not in errors
    assert far.read(1, seconds=0.2) == b""


@pytest.mark.parametrize("port, reason", [("/nonexistent/com1", "No such file"),
                                          ("/dev/null", "not a serial line")])
def test_a_port_that_is_no_line_is_refused(port, reason):
    code, output, errors = hostsim("serial", port, "poll", "3")
    assert code == 1 and output == []
    assert reason in errors and "Traceback" not in errors
