"""The host simulator on its own: its codec against frames worked out by hand from the wire
rules, and its command line against a pseudo-terminal pair that the test holds, the test
playing the unit at the far end."""
import datetime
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
    ("01 04 3C 1D 00 01 86 A1", True, ["01 04", "3C 1D 00 01 86 A1"]),  # [1][result]
    ("3C 07 01 00 00 00 02 00 00 00 FF 00", True, ["3C 07 01 00 00 00 02 00 00 00 FF 00"]),
    ("3C 07 01 00 00 00 02 00 00 00", False, ["3C 07 01 00 00 00 02 00 00 00"]),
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
    ("01 04", True, "1 result=0x04(refused)"),
    ("01 02", True, "1 result=0x02(check-error)"),
    ("8D 08 14 1A 0C 1B 03 21 22", True, "13 host-lost time 2026-12-27 03:33:34"),
    ("16 03 02 00", True, "22 L=3 02 00"),  # a code without a layout shows its bytes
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


# The operational messages, each worked out by hand from the wire layouts: (builder call, the
# record's bytes).
COMMAND_RECORDS = [
    (lambda: hs.commands.access_decision(2, deny=True, cycle=True), "18 03 02 84"),
    (lambda: hs.commands.access_decision(15, no_unlock=True), "18 03 0F 08"),
    (lambda: hs.commands.elevator(1, action=1, off=True, group=7),
     "19 0C 01 48 07 00 00 00 00 00 00 00 00"),
    (lambda: hs.commands.elevator(0, action=2, mask=0x8000000000000001),
     "19 0C 00 90 00 01 00 00 00 00 00 00 80"),
    (lambda: hs.commands.card_command(3, bytes(range(1, 9)), add=True, present=False),
     "1A 4F 03 81 01 02 03 04 05 06 07 08" + " 00" * 68),
    (lambda: hs.commands.door_unlock(4, on=True, kind=2, triple=True), "1B 03 04 B0"),
    (lambda: hs.commands.door_unlock(4, on=False, kind=1, double=True), "1B 03 04 48"),
    (lambda: hs.commands.timed_unlock(0, 5), "1C 05 00 05 00 00"),
    (lambda: hs.commands.timed_unlock(2, 0x1234, group=1), "1C 05 02 34 12 01"),
    (lambda: hs.commands.reader_lock(1, on=True), "1D 03 01 20"),
    (lambda: hs.commands.reader_lock(1, on=False, shunt=True), "1D 03 01 02"),
    (lambda: hs.commands.status_request(0x02, extended=True), "1E 09 02 00 00 00 00 00 00 01"),
    (lambda: hs.commands.status_request(0x41, mode=8, alarm_filter=True),
     "1E 09 41 08 01 00 00 00 00 00"),
    (lambda: hs.commands.status_request(0, mode=2), "1E 09 00 02 00 00 00 00 00 00"),
    (lambda: hs.commands.door_access(3, 2, 300, group=1), "1F 06 03 02 2C 01 01"),
    (lambda: hs.commands.floor_command(5, 251, lock=True), "20 04 05 20 FB"),
    (lambda: hs.commands.relay(0, True), "21 03 00 20"),
    (lambda: hs.commands.relay(7, False, hs.commands.RELAY_ACTIVATE), "21 03 07 80"),
    (lambda: hs.commands.relay_timed(1, 10), "22 04 01 0A 00"),
    (lambda: hs.commands.relay_timed(1, -2), "22 04 01 FE FF"),
    (lambda: hs.commands.output(0, True), "23 03 00 20"),
    (lambda: hs.commands.output(63, False), "23 03 3F 00"),
    (lambda: hs.commands.output(2, True, hs.commands.OUTPUT_FLASH), "23 03 02 A0"),
    (lambda: hs.commands.output_timed(70, 3), "24 04 46 03 00"),
    (lambda: hs.commands.door_signal(0, 23, on=True), "25 04 00 20 17"),
    (lambda: hs.commands.input_shunt(9, on=True), "26 03 09 01"),
    (lambda: hs.commands.input_timed_shunt(9, 600), "27 04 09 58 02"),
    (lambda: hs.commands.card_area(3, 0), "28 03 03 00"),
    (lambda: hs.commands.card_area(9, 2), "28 03 09 02"),
    (lambda: hs.commands.set_time(datetime.datetime(2031, 5, 17, 10, 20, 30)),
     "3D 08 14 1F 05 11 0A 14 1E"),
    (lambda: hs.commands.set_time(datetime.datetime(2026, 1, 2, 0, 0, 59)),
     "3D 08 14 1A 01 02 00 00 3B"),
    (lambda: hs.commands.reset(5), "3E 05"),
    (lambda: hs.commands.arm(), "42 03 00 01"),
    (lambda: hs.commands.arm(15, request=False), "42 03 10 00"),
    (lambda: hs.commands.card_query(0x12345678, 9), "3C 07 78 56 34 12 09 00 00 00"),
    (lambda: hs.commands.firmware_read_back(), "3C 08"),
    (lambda: hs.commands.information_request(), "3C 28"),
    (lambda: hs.commands.link_recovery_end(100001), "3C 29 A1 86 01 00"),
    (lambda: hs.commands.link_recovery_reset(), "3C 2A"),
]


@pytest.mark.parametrize("build, text", COMMAND_RECORDS)
def test_command_record_bytes(build, text):
    record = build()
    assert record.hex(" ").upper() == text
    # Each fills a frame alone and splits back into itself.
    assert hs.split(record) == [record]


@pytest.mark.parametrize("build", [
    lambda: hs.commands.timed_unlock(256, 5),
    lambda: hs.commands.timed_unlock(0, 65536),
    lambda: hs.commands.relay_timed(0, 32768),
    lambda: hs.commands.door_unlock(0, kind=4),
    lambda: hs.commands.card_command(0, bytes(77)),
    lambda: hs.commands.card_query(-1, 0),
    lambda: hs.commands.arm(255),
])
def test_command_builders_refuse_what_the_wire_cannot_carry(build):
    with pytest.raises(hs.CommandError):
        build()


def controller_status(extended):
    """A code 14 message with each field a different value, by the wire layout."""
    record = bytearray(69 if extended else 56)
    record[0:2] = bytes([0x8E, 68 if extended else 55])
    record[2:11] = bytes([0x21, 0x83, 12, 0x40, 2, 0x11, 0x22, 0x33, 1])
    record[11:15] = (40000).to_bytes(4, "little")
    record[15] = 4
    record[16:32] = bytes([10, 0, 0, 7, 255, 0, 0, 0, 192, 168, 1, 2, 255, 255, 255, 0])
    record[32:39] = bytes([20, 31, 5, 17, 10, 20, 30])
    for at, value in ((39, 134217728), (43, 100000000), (47, 2000000), (51, 1000000)):
        record[at:at + 4] = value.to_bytes(4, "little")
    record[55:57] = bytes([0x93, 7])[:len(record) - 55]
    if extended:
        record[57:61] = (3600).to_bytes(4, "little")
    return bytes(record)


# Messages a unit sends, laid out by hand: (record, its line).
ANSWER_LINES = [
    ("02 02 1A", "2 controller-event code=26"),
    ("03 03 C5 11", "3 door-event door=5 cause=3 code=17"),
    ("04 06 03 03 08 34 12", "4 input input=3 kind=3 bits=0x08 value=4660"),
    ("09 0C 02 03 01 78 56 34 12 09 00 00 00",
     "9 access door=2 bits=0x03 status=1 card=12345678:00000009"),
    ("0F 05 01 A8 0A 00", "15 door-state door=1 bits=0xA8 unlocked=1 source=2 value=10"),
    ("10 03 02 C0", "16 door-status door=2 bits=0xC0 reader-lock=1 floor-locked=1"),
    ("11 05 00 E0 01 01", "17 relay relay=0 bits=0xE0 on=1 source=3 reason=257"),
    ("12 04 02 01 28", "18 output output=2 bits=0x01 value=40"),
    ("13 06 FF 10 27 00 00", "19 area area=255 count=10000"),
    ("0D 08 14 1F 05 11 0A 14 1E", "13 time 2031-05-17 10:20:30"),
    ("D8 10 07 00 00 00 0A" + " 00" * 10,
     "88 host-lost plug-in L=16 panel=7 n=10 reply=00 00 00 00 00 00 00 00 00 00"),
    ("3C 07 01 00 00 00 02 00 00 00 FF 00",
     "60/7 card-query card=00000001:00000002 area=none flags=0x00"),
    ("3C 07 01 00 00 00 02 00 00 00 05 9F",
     "60/7 card-query card=00000001:00000002 area=5 flags=0x9F"),
    ("01 01", "1 result=0x01(done)"),
]


@pytest.mark.parametrize("text, line", ANSWER_LINES)
def test_answer_lines(text, line):
    assert hs.describe_all(bytes.fromhex(text), answer=True) == [line]


@pytest.mark.parametrize("extended", [False, True])
def test_controller_status_line(extended):
    line = hs.describe_all(controller_status(extended), answer=True)
    assert line == ["14 host-lost controller-status L=%d app-status=0x21 state=3 buffer-level=12 "
                    "battery=64 power=2 bits=11.22.33 comm-mode=1 cards=40000 mcu-update=4 "
                    "adapter1=10.0.0.7/255.0.0.0 adapter2=192.168.1.2/255.255.255.0 "
                    "time=2031-05-17 10:20:30 memory=134217728/100000000 "
                    "ramdisk=2000000/1000000 flags=0x93%s"
                    % (68 if extended else 55, " end=7 uptime=3600" if extended else "")]


def test_card_sync_list_line_stops_at_the_fill():
    record = bytes([20, 249]) + (1).to_bytes(4, "little") + (2).to_bytes(4, "little") \
        + bytes(8) + b"\xff" * 232
    assert hs.describe_all(record, answer=True) == [
        "20 card-sync count=2 00000001:00000002 00000000:00000000"]


def test_answers_with_their_own_lengths_split():
    # A first poll's events and a card query's answer in one frame, as a unit packs them.
    messages = bytes.fromhex("0D 08 14 1A 0C 1B 03 21 22 02 02 1A 3C 07 01 00 00 00 02 00 00 00"
                             " 05 81") + controller_status(True) + controller_status(False)
    assert [r[0] & 0x7F for r in hs.split(messages, answer=True)] == [13, 2, 60, 14, 14]
    # 88 takes the length its record says: n + 6.
    plug_in = bytes([88, 16]) + bytes(15)
    assert hs.split(plug_in + b"\x02\x02\x1a", answer=True) == [plug_in, b"\x02\x02\x1a"]


def unit_frame(messages):
    return hs.build(0x83, bytes.fromhex(messages))


def play(far, run, steps):
    """The far end's part: for each (record sent to unit 3, reply) it checks the frame, writes
    the reply and, for an answer frame, takes the host's byte; the host's bytes in order."""
    answered = []
    for sent, reply in steps:
        frame = unit_frame(sent)
        assert far.read(len(frame)) == frame, sent
        if reply:
            os.write(far.master, reply)
            if len(reply) > 1:
                answered.append(far.read(1).hex().upper())
    return answered, run.finish()


def broken(data):
    return data[:-1] + bytes([data[-1] ^ 0x01])


CARD_ANSWER = unit_frame("3C 07 01 00 00 00 02 00 00 00 05 81")

# (command, the far end's steps, the host's bytes back, the simulator's lines after each
# frame line it sent)
COMMAND_EXCHANGES = [
    (["unlock", "3", "0", "5"], [("1C 05 00 05 00 00", b"\x06")], [], ["<- 06"]),
    (["unlock", "3", "16", "5"], [("1C 05 10 05 00 00", b"\x05")], [], ["<- 05"]),
    (["output", "3", "0", "on"], [("23 03 00 20", b"\x06")], [], ["<- 06"]),
    (["output", "3", "1", "off"], [("23 03 01 00", b"\x06")], [], ["<- 06"]),
    (["output", "3", "2", "flash"], [("23 03 02 A0", b"\x06")], [], ["<- 06"]),
    (["relay", "3", "0", "on"], [("21 03 00 20", b"\x06")], [], ["<- 06"]),
    (["relay", "3", "4", "off"], [("21 03 04 00", b"\x06")], [], ["<- 06"]),
    (["relay", "3", "1", "300"], [("22 04 01 2C 01", b"\x06")], [], ["<- 06"]),
    (["relay", "3", "1", "-2"], [("22 04 01 FE FF", b"\x06")], [], ["<- 06"]),
    (["set-time", "3", "2031-05-17T10:20:30"], [("3D 08 14 1F 05 11 0A 14 1E", b"\x06")], [],
     ["<- 06"]),
    (["reset", "3", "0"], [("3E 00", b"\x06")], [], ["<- 06"]),
    (["reset", "3", "30"], [("3E 1E", b"\x05")], [], ["<- 05"]),
    (["card-query", "3", "1", "2"], [("3C 07 01 00 00 00 02 00 00 00", CARD_ANSWER)], ["06"],
     ["<- " + hs.hex_bytes(CARD_ANSWER),
      "60/7 card-query card=00000001:00000002 area=5 flags=0x81", "-> 06"]),
    # Answers the host cannot split are refused with 5; a bad check byte gets 4.
    (["poll", "3"], [("00", unit_frame("1C 09 00"))], ["05"],
     ["<- " + hs.hex_bytes(unit_frame("1C 09 00")),
      "bad messages: code 28 of 10 bytes with 3 left at byte 0", "-> 05"]),
    (["poll", "3"], [("00", broken(unit_frame("02 02 1A")))], ["04"],
     ["<- " + hs.hex_bytes(broken(unit_frame("02 02 1A"))), "bad check byte", "-> 04"]),
    # A status request polls until the unit has nothing more to send.
    (["status-request", "3", "status", "--extended"],
     [("1E 09 02 00 00 00 00 00 00 01", b"\x06"),
      ("00", unit_frame("0D 08 14 1F 05 11 0A 14 1E")), ("00", b"\x06")], ["06"],
     ["<- 06", "-> 83 02 00 7C", "<- " + hs.hex_bytes(unit_frame("0D 08 14 1F 05 11 0A 14 1E")),
      "13 time 2031-05-17 10:20:30", "-> 06", "-> 83 02 00 7C", "<- 06"]),
    (["status-request", "3", "inputs,relays", "--mode", "3"],
     [("1E 09 09 03 00 00 00 00 00 00", b"\x05")], [], ["<- 05"]),
    # A toggle asks the relay's state, clears the request, then sets the other state.
    (["relay", "3", "1", "toggle"],
     [("1E 09 08 00 00 00 00 00 00 00", b"\x06"),
      ("00", unit_frame("0D 08 14 1F 05 11 0A 14 1E 11 05 00 C0 00 00 11 05 01 E0 01 01")),
      ("1E 09 00 02 00 00 00 00 00 00", b"\x06"), ("21 03 01 00", b"\x06")], ["06"], None),
    # A relay the unit does not report is left alone.
    (["relay", "3", "9", "toggle"],
     [("1E 09 08 00 00 00 00 00 00 00", b"\x06"), ("00", b"\x06"),
      ("1E 09 00 02 00 00 00 00 00 00", b"\x06")], [],
     ["<- 06", "-> 83 02 00 7C", "<- 06",
      "-> " + hs.hex_bytes(unit_frame("1E 09 00 02 00 00 00 00 00 00")), "<- 06",
      "relay 9 not reported"]),
]


@pytest.mark.parametrize("command, steps, answered, lines", COMMAND_EXCHANGES)
def test_operational_command_exchange(far, command, steps, answered, lines):
    run = Hostsim("serial", far.path, *command)
    got, (code, output, errors) = play(far, run, steps)
    assert (code, errors, got) == (0, "", answered)
    assert output[0] == "-> " + hs.hex_bytes(unit_frame(steps[0][0]))
    if lines is not None:
        assert output[1:] == lines


@pytest.mark.parametrize("words, reason", [
    (["unlock", "3", "256", "5"], "an index is 0 to 255"),
    (["unlock", "3", "0", "65536"], "a time is 0 to 65535"),
    (["relay", "3", "0", "32768"], "a relay takes on, off, toggle or seconds"),
    (["relay", "3", "0", "blink"], "a relay takes on, off, toggle or seconds"),
    (["output", "3", "0", "dim"], "invalid choice"),
    (["set-time", "3", "2031-13-01T00:00:00"], "a time is YYYY-MM-DDTHH:MM:SS"),
    (["status-request", "3", "inputs,lamps"], "categories are inputs,status"),
    (["status-request", "3", "256"], "categories are"),
    (["reset", "3", "256"], "an index is 0 to 255"),
    (["card-query", "3", "1"], "required"),
])
def test_refused_operational_command_lines(far, words, reason):
    code, output, errors = hostsim("serial", far.path, *words)
    assert code == 2 and output == []
    assert reason in errors and "Traceback" not in errors
    assert far.read(1, seconds=0.2) == b""
