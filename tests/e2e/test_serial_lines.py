"""The board's serial lines: pseudo-terminals the supervisor makes at its start and keeps for
its whole run, linked from dev/com1..dev/com3 at every boot and inherited by the board's
processes."""
import os
import re
import select
import termios
import time

from conftest import STUBAPP, WAIT_SECONDS, board_processes

LINE = re.compile(r"(com[123]) link=(/dev/pts/\d+) speed=(\d+) format=(\S+)")


def serial_lines(board):
    lines = board.ok("serial")
    found = [LINE.fullmatch(line) for line in lines]
    assert all(found), lines
    return {m.group(1): m.groups()[1:] for m in found}


def read_exactly(fd, count, seconds=WAIT_SECONDS):
    """count bytes from fd, or fewer when the host seconds pass first."""
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        data += os.read(fd, count - len(data))
    return data


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)


def inherited_lines(pid):
    """The process's RZ588_SERIAL entries whose fd is a pseudo-terminal master it holds."""
    entries = environment_of(pid)[b"RZ588_SERIAL"].decode().split(",")
    held = []
    for entry in entries:
        name, fd = entry[:5], entry[5:]
        if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in ("/dev/ptmx", "/dev/pts/ptmx"):
            held.append(name)
    return held


def test_a_fresh_board_lists_its_lines_and_links_them_from_dev(board):
    board.script("started", "wait-event GO")
    board.start(speed=1)
    board.wait("started=50")
    lines = serial_lines(board)
    assert sorted(lines) == ["com1", "com2", "com3"]
    for name, (link, speed, line_format) in lines.items():
        assert (speed, line_format) == ("9600", "8N1")
        dev = board.host("dev/" + name)
        assert dev.is_symlink() and os.readlink(dev) == link
    assert len({link for link, _, _ in lines.values()}) == 3
    assert board.host("dev/console").exists()


def test_the_lines_outlast_a_power_cycle_and_a_host_stays_connected(board):
    board.script("started", "wait-event GO")
    board.start(speed=1)
    board.wait("started=50")
    before = serial_lines(board)
    host = os.open(board.host("dev/com1"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attributes = termios.tcgetattr(host)
        assert attributes[4] == termios.B9600 and attributes[5] == termios.B9600
        assert attributes[3] & (termios.ECHO | termios.ICANON) == 0  # raw
        os.write(host, b"before the reset")
        board.ok("power-cycle")
        board.wait("boot=2")
        board.wait("started=50")
        assert serial_lines(board) == before
        assert os.readlink(board.host("dev/com1")) == before["com1"][0]
        # The same line: the host's descriptor still works.
        os.write(host, b"after")
        assert termios.tcgetattr(host)[4] == termios.B9600
    finally:
        os.close(host)


def test_the_application_and_what_it_starts_inherit_the_masters(board):
    child = board.host("vol/NandDisk/child")
    child.write_bytes(STUBAPP.read_bytes())
    board.script("started", "spawn \\NandDisk\\child")
    board.start(speed=1)
    board.wait("started=77")
    application = int(board.status()["application_pid"])
    assert inherited_lines(application) == ["com1:", "com2:", "com3:"]
    spawned = int(board.host("vol/NandDisk/spawned.pid").read_text())
    assert spawned in board_processes(board.folder)
    assert inherited_lines(spawned) == ["com1:", "com2:", "com3:"]


def test_serial_takes_no_arguments(board):
    board.start(speed=1)
    lines, error = board.command("serial com1")
    assert error == "unknown command: serial com1" and lines == []


def test_the_application_sets_the_rate_and_talks_to_the_host(board):
    board.script("started", "serial-echo com1: 19200")
    board.start(speed=1)
    board.wait("started=50")
    host = os.open(board.host("dev/com1"), os.O_RDWR | os.O_NOCTTY)
    try:
        board.wait_log(r"stub: serial-echo com1: at 19200")
        assert serial_lines(board)["com1"][1:] == ("19200", "8N1")
        assert serial_lines(board)["com2"][1] == "9600"
        assert termios.tcgetattr(host)[4] == termios.B19200
        for boot in (1, 2):
            os.write(host, b"ping %d" % boot)
            assert read_exactly(host, 6) == b"ping %d" % boot
            if boot == 1:
                board.ok("power-cycle")
                board.wait("boot=2")
                board.wait_log(r"stub: serial-echo com1: at 19200", count=2)
    finally:
        os.close(host)
