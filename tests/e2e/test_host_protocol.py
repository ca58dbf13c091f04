"""The host protocol end to end: the real program on a fresh board at speed 10, the host
simulator on dev/com1 as loop address 3; effects read back through the board's console (lock
outputs, output channels, the board clock) and the event store's files."""
import datetime
import re
import struct

import pytest

import hostsim as hs
from conftest import hostsim, wait_for
from storefiles import records as store_records
from test_doors import lock_requests, wait_lock_mode
from test_serial import poll_until_answered

SPEED = 10
SERIAL = 100001
LOOP = 3
STARTED = r"StartUp: "
EVENT_STORE = "vol/RamDisk/EventBuffer"
TIME, CONTROLLER_STATUS, LINK_STATUS = 13, 14, 93
# Codes a unit sends for the events of its buffer, then for the status its start-up selects
# (controller information 12, controller status 14).
EVENT_CODES = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17, 18, 19, 21, 23, 73, 88, 90, 91}
START_UP_CODES = EVENT_CODES | {12, CONTROLLER_STATUS}
# Lock outputs (lock_requests: board ms ticks): door n drives lock output n + 1, mode 1
# locked, 3 unlocked.
LOCKED, UNLOCKED = 1, 3


def startups(board):
    try:
        return len(re.findall(STARTED, board.debug_log()))
    except FileNotFoundError:
        return 0


@pytest.fixture
def unit(board):
    """A fresh board's controller on com1 at loop address 3, its first answer (the new
    link's status) taken; the host."""
    board.start(speed=SPEED, app=None)
    board.wait_log(STARTED)
    with hs.SerialLine(board.host("dev/com1"), speed=SPEED) as line:
        host = hs.Host(line)
        assert host.assign(LOOP, SERIAL).byte == hs.ACKNOWLEDGE
        first = poll_until_answered(host, LOOP)
        assert first.codes() == [LINK_STATUS] and first.link_status().flags & 1
        yield host


def drain(host):
    """Polls until the unit has nothing more (reply 6); the records of every answer, in order,
    each answer acknowledged."""
    found = []
    for reply in host.poll_until_quiet(LOOP, polls=200):
        assert reply.frame is not None or reply.byte == hs.ACKNOWLEDGE, reply.lines()
        found += reply.records()
    return found


def records_of(records, code):
    return [r for r in records if r[0] & 0x7F == code]


def stamp(record):
    """The date and time of a time message."""
    century, year, month, day, hour, minute, second = record[2:9]
    return datetime.datetime(century * 100 + year, month, day, hour, minute, second)


def board_time(board):
    return datetime.datetime.strptime(board.status()["board_time"][:19], "%Y-%m-%dT%H:%M:%S")


def store_count(board):
    """The event store's record count from its header file (None while none was written)."""
    header = board.host(EVENT_STORE + "/RamDiskBuffer.pro")
    return struct.unpack_from("<i", header.read_bytes(), 12)[0] if header.exists() else None


def controller_status(host):
    """The unit's controller status message, asked for with code 30 and polled for."""
    assert host.send(LOOP, hs.commands.status_request(0x02)).byte == hs.ACKNOWLEDGE
    found = records_of(drain(host), CONTROLLER_STATUS)
    assert len(found) == 1, found
    return found[0]


def outputs_on(board):
    """The outputs 0..15 whose microcontroller channel is on (dev outputs). The channels group
    the outputs by their place within a door: output n drives channel 4 (n mod 4) + n div 4,
    a transposition, so channel c is output 4 (c mod 4) + c div 4."""
    on = set()
    for line in board.ok("dev outputs"):
        words = line.split()
        if len(words) > 1 and words[1].startswith("on"):
            channel = int(words[0])
            on.add(4 * (channel % 4) + channel // 4)
    return on


def test_host_protocol_start_up_events_come_once_and_leave_the_store(board, unit):
    host = unit
    first = drain(host)
    # A time message opens the events, and the start-up's controller events follow.
    assert first and first[0][0] & 0x7F == TIME
    assert {r[0] & 0x7F for r in first} <= START_UP_CODES, [r.hex() for r in first]
    assert [r for r in records_of(first, 2) if r[2] == 26], [r.hex() for r in first]
    # Acknowledged, they never come again, and the store counts none once its header is out.
    assert host.poll(LOOP).byte == hs.ACKNOWLEDGE
    assert host.send(LOOP, hs.commands.reset(29)).byte == hs.ACKNOWLEDGE
    assert host.poll(LOOP).link_status().events == 0
    assert wait_for(lambda: store_count(board) == 0), store_count(board)
    assert store_records(board.host(EVENT_STORE)) == []

    # The start-up is acknowledged: the operating state leaves 2 (defaults loaded) for 3.
    assert controller_status(host)[3] & 0x7F == 2
    assert host.send(LOOP, hs.commands.reset(0)).byte == hs.ACKNOWLEDGE
    assert wait_for(lambda: controller_status(host)[3] & 0x7F == 3)

    # After a soft restart the new start's events come, and only those.
    drain(host)
    before, restarted = startups(board), board_time(board)
    assert host.send(LOOP, hs.commands.reset(1)).byte == hs.ACKNOWLEDGE
    board.wait_log(STARTED, count=before + 1)
    again = poll_until_answered(host, LOOP).records() + drain(host)
    times = [stamp(r) for r in records_of(again, TIME)]
    assert times and min(times) >= restarted, (times, restarted)
    assert [r for r in records_of(again, 2) if r[2] == 26], [r.hex() for r in again]


def test_host_protocol_door_output_and_refused_relay_commands(board, unit):
    host = unit
    drain(host)
    # Code 28: door 0 unlocked for 5 s; its lock output 1 unlocks at once and locks 5 board
    # seconds later by the monitor's ticks.
    before = len(lock_requests(board, 1))
    assert host.send(LOOP, hs.commands.timed_unlock(0, 5)).byte == hs.ACKNOWLEDGE
    unlocked = wait_lock_mode(board, 1, UNLOCKED, before)
    relocked = wait_lock_mode(board, 1, LOCKED, before)
    assert 4000 <= relocked - unlocked <= 6000, lock_requests(board, 1)

    # Code 35: output 0 on.
    assert host.send(LOOP, hs.commands.output(0, True)).byte == hs.ACKNOWLEDGE
    assert wait_for(lambda: 0 in outputs_on(board)), board.ok("dev outputs")

    # A refused relay command in the middle of a frame: the one reply 5, the message before it
    # carried out, the one after it not.
    frame = hs.commands.output(1, True) + hs.commands.relay(0, True, kind=3) + \
        hs.commands.output(2, True)
    assert host.send(LOOP, frame).byte == hs.NEGATIVE_REFUSED
    # Output 2's command would have reached the channels with output 1's.
    assert wait_for(lambda: 1 in outputs_on(board)), board.ok("dev outputs")
    assert 2 not in outputs_on(board), board.ok("dev outputs")


def test_host_protocol_set_time_and_extended_status(board, unit):
    host = unit
    drain(host)
    set_to = datetime.datetime(2031, 5, 17, 10, 20, 30)
    assert host.send(LOOP, hs.commands.set_time(set_to)).byte == hs.ACKNOWLEDGE
    now = board_time(board)
    assert set_to <= now <= set_to + datetime.timedelta(minutes=2), now

    # Code 30 for the controller status (bit 1), extended (byte 9 bit 0): first the link
    # status it asks for, then a time message and the 68-byte status.
    assert host.send(LOOP, hs.commands.status_request(0x02, extended=True)).byte == \
        hs.ACKNOWLEDGE
    assert host.poll(LOOP).codes() == [LINK_STATUS]
    answers = []

    def status_came():
        answers.append(host.poll(LOOP))
        return CONTROLLER_STATUS in answers[-1].codes()
    assert wait_for(status_came), [a.lines() for a in answers]
    records = answers[-1].records()
    assert records[0][:2] == bytes([TIME, 8])
    assert set_to <= stamp(records[0]) <= set_to + datetime.timedelta(minutes=2)
    status = records_of(records, CONTROLLER_STATUS)[0]
    assert status[1] == 68 and len(status) == 69
    assert status[10] == 1  # communication mode 1
    century, year, month, day = status[32:36]
    assert (century * 100 + year, month, day) == (2031, 5, 17)
    assert status[56] == 7


def test_host_protocol_by_hand_with_the_command_line(board):
    board.start(speed=SPEED, app=None)
    board.wait_log(STARTED)
    port = board.host("dev/com1")

    def run(*words):
        code, lines, errors = hostsim("serial", port, "--speed", SPEED, *words)
        assert (code, errors) == (0, ""), lines
        return lines
    assert run("assign", LOOP, SERIAL)[-1] == "<- 06"
    lines = []
    assert wait_for(lambda: lines.extend(run("poll", LOOP)) or
                    any(line.startswith("93 link-status flags=0x0001(new)") for line in lines))
    # The following polls bring the time message and the start-up's controller event 26.
    lines = run("poll", LOOP, "--count", 3)
    assert re.match(r"13 time \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$", lines[2]), lines
    assert "2 controller-event code=26" in lines, lines
    run("poll", LOOP, "--count", 50)

    before = len(lock_requests(board, 1))
    assert run("unlock", LOOP, 0, 5)[-1] == "<- 06"
    unlocked = wait_lock_mode(board, 1, UNLOCKED, before)
    relocked = wait_lock_mode(board, 1, LOCKED, before)
    assert 4000 <= relocked - unlocked <= 6000, lock_requests(board, 1)

    # [28 door 0, 5 s][35 output 0 on][33 relay 0, flags 0xC0]: the relay command is refused,
    # the two before it ran.
    before = len(lock_requests(board, 1))
    assert run("send", LOOP, "1C0500050000 23030020 210300C0")[-1] == "<- 05"
    wait_lock_mode(board, 1, UNLOCKED, before)
    assert wait_for(lambda: 0 in outputs_on(board)), board.ok("dev outputs")

    # A card the unit does not have is in no area; the status request's polls end with 6.
    assert "60/7 card-query card=00000001:00000002 area=none flags=0x00" in run(
        "card-query", LOOP, 1, 2)
    lines = run("status-request", LOOP, "status", "--extended")
    status = [line for line in lines if line.startswith("14 controller-status ")]
    assert len(status) == 1 and " L=68 " in status[0] and " comm-mode=1 " in status[0], lines
    assert lines[-1] == "<- 06"

    # A toggle asks for the relays' status, finds relay 0 off, clears the request and sets it
    # on; an unconfigured relay takes the command.
    lines = run("relay", LOOP, 0, "toggle")
    assert [line for line in lines if line.startswith("17 relay relay=0 ")][0].endswith(
        " on=0 source=3 reason=0"), lines
    assert lines[-2:] == ["-> " + hs.hex_bytes(hs.build(0x83, hs.commands.relay(0, True))),
                          "<- 06"], lines

    # 62/30 is refused, 62/31 accepted without effect.
    assert run("reset", LOOP, 30)[-1] == "<- 05"
    assert run("reset", LOOP, 31)[-1] == "<- 06"
