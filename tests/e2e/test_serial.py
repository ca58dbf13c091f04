"""The controller on its serial host lines, end to end: the real program on a fresh board,
the host simulator on dev/com1 (dev/com3 for the relay), every wait on a reply, a line's rate
or a file's bytes."""
import re

import pytest

import hostsim as hs
from conftest import WAIT_SECONDS, Hostsim, hostsim, wait_for
from storefiles import wait_nand_copies

SERIAL = 100001
PROBE_ANSWER = bytes.fromhex("80 07 3C 1D 00 01 86 A1 6D")
# Controller.DAT: two header words, then the controller record.
RECORD_AT = 8
OWN_ADDRESS = 212
COMM_MODE = 214
# SerialLink1.DAT after 60/6 of 0x23: file id 2, 8 bytes: index 3, spare, time-outs 5, 25, 80,
# then the sum.
SERIAL_LINK1_INDEX_3 = bytes.fromhex("02 00 00 00 08 00 00 00 03 00 05 00 19 00 50 00 7B 00 00 00")
SETTINGS_INDEX_AT = 8


# The links are open once the start-up says so.
STARTED = r"StartUp: "


def startups(board):
    try:
        return len(re.findall(STARTED, board.debug_log()))
    except FileNotFoundError:
        return 0


def start_unit(board, speed):
    before = startups(board)
    board.start(speed=speed, app=None)
    board.wait_log(STARTED, count=before + 1)


def power_cycle(board):
    before = startups(board)
    board.ok("power-cycle")
    board.wait_log(STARTED, count=before + 1)


def ram_file(board, name):
    try:
        return board.host("vol/RamDisk/" + name).read_bytes()
    except FileNotFoundError:
        return b""


def wait_record_bytes(board, **values):
    """Waits until the saved controller record holds the values (by offset name)."""
    offsets = {"own_address": OWN_ADDRESS, "comm_mode": COMM_MODE}

    def holds():
        data = ram_file(board, "Controller.DAT")
        return all(len(data) > RECORD_AT + offsets[k] and data[RECORD_AT + offsets[k]] == v
                   for k, v in values.items())
    assert wait_for(holds), ram_file(board, "Controller.DAT")[RECORD_AT + OWN_ADDRESS:][:3].hex()


def addressed_line(board, speed):
    """Starts the unit and gives it loop address 3 over com1; the open line."""
    start_unit(board, speed)
    line = hs.SerialLine(board.host("dev/com1"), speed=speed)
    assert hs.Host(line).assign(3, SERIAL).byte == hs.ACKNOWLEDGE
    return line


def line_settings(board):
    """The console's serial lines: {port: {key: value}}."""
    lines = {}
    for text in board.ok("serial"):
        port, *pairs = text.split()
        lines[port] = dict(pair.split("=", 1) for pair in pairs)
    return lines


def wait_line_rate(line, rate, seconds=WAIT_SECONDS):
    assert wait_for(lambda: line.line_rate() == rate, seconds), line.line_rate()


def poll_until_answered(host, loop):
    """Polls until the unit answers; the answer."""
    answers = []

    def answered():
        answers.append(host.poll(loop))
        return not answers[-1].silence
    assert wait_for(answered)
    return answers[-1]


def poll_until_nothing_left(host, loop):
    """Polls, acknowledging each answer, until the unit has nothing to report."""
    assert wait_for(lambda: host.poll(loop).byte == hs.ACKNOWLEDGE)


def broken(data):
    return data[:-1] + bytes([data[-1] ^ 0x01])


@pytest.fixture
def com1(board):
    start_unit(board, speed=1)
    with hs.SerialLine(board.host("dev/com1"), speed=1) as line:
        yield line


def test_a_fresh_unit_on_com1_gets_its_address_and_keeps_it(board, com1):
    assert "serial = %d" % SERIAL in board.host("board.conf").read_text().splitlines()
    host = hs.Host(com1)
    # A poll of another unit gets no reply; hearing a good frame, the unit takes port 1 as its
    # host line.
    assert host.poll(5).silence
    wait_record_bytes(board, comm_mode=1)

    probe = host.probe()
    assert probe.data == PROBE_ANSWER and probe.answered == hs.ACKNOWLEDGE
    assert host.assign(3, SERIAL).byte == hs.ACKNOWLEDGE

    first = host.poll(3)
    assert len(first.data) == 55 and first.data[:6] == bytes.fromhex("83 35 5D 33 01 00")
    assert first.link_status().flags == 1 and first.answered == hs.ACKNOWLEDGE
    # The start-up events come next.
    poll_until_nothing_left(host, 3)

    # A report answered 4 five times ends, and the next report counts the five 4s.
    assert host.send(3, [62, 29]).byte == hs.ACKNOWLEDGE
    report = host.poll(3, answer=hs.NEGATIVE_CHECK)
    assert report.link_status().flags == 8
    for _ in range(4):
        assert host.poll(3, answer=hs.NEGATIVE_CHECK).data == report.data
    assert host.poll(3).byte == hs.ACKNOWLEDGE
    assert host.send(3, [62, 29]).byte == hs.ACKNOWLEDGE
    record = host.poll(3).records()[0]
    assert record[14:16] == b"\x05\x00"

    # A bad check byte is answered 4 in an exchange, not at all while hunting.
    poll = hs.build(0x83, b"\x00")
    assert host.exchange(broken(poll)).byte == hs.NEGATIVE_CHECK
    assert host.exchange(broken(poll)).silence
    assert host.exchange(poll).byte == hs.ACKNOWLEDGE

    # The refused second message answers the frame 5; the first was carried out.
    assert host.send(3, [62, 29, 62, 30]).byte == hs.NEGATIVE_REFUSED
    assert host.poll(3).link_status().flags == 8

    wait_record_bytes(board, own_address=0x83, comm_mode=1)
    wait_nand_copies(board, ["Controller.DAT", "Index.DAT"])
    power_cycle(board)
    # A new link's first answer, at the address it kept.
    assert poll_until_answered(host, 3).link_status().flags == 1
    wait_record_bytes(board, own_address=0x83, comm_mode=1)


def test_the_command_line_on_a_fresh_unit(board):
    start_unit(board, speed=1)
    port = board.host("dev/com1")
    code, lines, _ = hostsim("serial", port, "probe")
    assert code == 0 and "<- 80 07 3C 1D 00 01 86 A1 6D" in lines
    assert hostsim("serial", port, "assign", "3", "100001")[1] == [
        "-> 83 07 3C 1E 00 01 86 A1 4A", "<- 06"]
    lines = hostsim("serial", port, "poll", "3")[1]
    assert lines[1].startswith("<- 83 35 5D 33 01 00 ") and len(lines[1].split()) == 56
    assert lines[2].startswith("93 link-status flags=0x0001(new) ") and lines[-1] == "-> 06"
    # The start-up events come next; once acknowledged the poll gets 6.
    assert wait_for(lambda: hostsim("serial", port, "poll", "3")[1] == ["-> 83 02 00 7C", "<- 06"])
    settings = line_settings(board)
    assert sorted(settings) == ["com1", "com2", "com3"]
    for values in settings.values():
        assert values["link"].startswith("/dev/pts/") and values["speed"] == "9600"
        assert values["format"] == "8N1"


def test_rate_change_is_kept_and_a_host_at_another_rate_is_found(board):
    port = board.host("dev/com1")
    with addressed_line(board, speed=10) as line:
        assert hostsim("serial", port, "--speed", "10", "rate", "3", "3", "2")[1] == [
            "-> 83 04 3C 06 23 3E", "<- 06"]
        wait_line_rate(line, 19200)
        assert wait_for(lambda: ram_file(board, "SerialLink1.DAT") == SERIAL_LINK1_INDEX_3)
        assert line_settings(board)["com1"]["speed"] == "19200"
        with hs.SerialLine(port, rate=19200, speed=10) as fast:
            assert not hs.Host(fast).poll(3).silence

        wait_nand_copies(board, ["Controller.DAT", "Index.DAT", "SerialLink1.DAT"])
        power_cycle(board)
        wait_line_rate(line, 19200)
        assert line_settings(board)["com1"]["speed"] == "19200"

    # A host at 9,600 is noise at 19,200: the unit probes the rates and keeps the first one a
    # good frame arrives at. At host speed, as the host's one frame a second must keep the
    # probe's 5 s start going; a power loss and a new supervisor keep the 19,200 too.
    assert board.stop() == 0
    start_unit(board, speed=1)
    with hs.SerialLine(port, speed=1) as line:
        wait_line_rate(line, 19200)
        host = hs.Host(line)
        answered = []

        def found():
            reply = host.poll(3)
            if reply.byte == hs.ACKNOWLEDGE or (reply.frame and reply.frame.good):
                answered.append(line.line_rate())
            return answered and ram_file(board, "SerialLink1.DAT")[SETTINGS_INDEX_AT:][:1] == b"\x04"
        assert wait_for(found, WAIT_SECONDS * 2), answered
        assert answered[0] == 9600 and line.line_rate() == 9600


def test_after_a_host_loss_at_2400_the_line_alternates_with_9600(board):
    port = board.host("dev/com1")
    with addressed_line(board, speed=10) as line:
        assert hs.Host(line).rate(3, 6, 1).byte == hs.ACKNOWLEDGE
        wait_line_rate(line, 2400)
        with hs.SerialLine(port, rate=2400, speed=10) as slow:
            assert not hs.Host(slow).poll(3).silence
        # The host falls silent: once it is counted lost, the line spends a while at 9,600
        # now and then, and goes back to 2,400 each time.
        rates = [2400]

        def seen():
            rate = line.line_rate()
            if rate != rates[-1]:
                rates.append(rate)
            return len(rates) >= 5
        assert wait_for(seen, WAIT_SECONDS * 2), rates
        assert rates == [2400, 9600, 2400, 9600, 2400]


def test_relay_pair_on_com3_and_com1(board):
    start_unit(board, speed=1)
    unit = Hostsim("serial", board.host("dev/com1"), "unit", "7")
    try:
        unit.wait_line("unit 7 listening on %s" % board.host("dev/com1"))
        with hs.SerialLine(board.host("dev/com3"), speed=1) as line:
            host = hs.Host(line)
            # The first good frame on port 3 makes the pair a relay; unit 7's 6 comes back.
            assert host.poll(7).byte == hs.ACKNOWLEDGE
            unit.wait_line("<- 87 02 00 78")
            wait_record_bytes(board, comm_mode=2)
            assert host.assign(3, SERIAL).byte == hs.ACKNOWLEDGE
            assert host.poll(3).link_status() is not None
            unit.wait_line("<- 83 03 3E 1F 45")
    finally:
        code, lines, errors = unit.stop()
    assert code == 0, errors
    assert lines[lines.index("<- 87 02 00 78") + 2] == "-> 06"
