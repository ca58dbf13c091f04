"""The board console under bad input: blank and over-long lines, clients that send without
reading, slow disk insertions, a full control channel, and the argument checks of the device
commands."""
import os
import signal
import socket
import subprocess
import threading

import pytest

from conftest import BOARDCTL, WAIT_SECONDS, Board, console_connect, wait_for

DROPPED = r"\[board\] console client dropped"


class Client:
    """A raw console connection that reads the answers it is sent, one by one."""

    def __init__(self, folder):
        self.sock = console_connect(folder)
        self.sock.settimeout(WAIT_SECONDS)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def answer(self):
        """The next answer: (reply lines, None) on ok, (lines, reason) on error."""
        lines = []
        while True:
            while b"\n" in self.pending:
                raw, self.pending = self.pending.split(b"\n", 1)
                text = raw.decode(errors="replace")
                if text == "ok":
                    return lines, None
                if text.startswith("error"):
                    return lines, text[6:]
                lines.append(text)
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("the console closed the connection")
            self.pending += data

    def close(self):
        self.sock.close()


def started(board, *script):
    board.script(*(script or ("started",)))
    board.start()
    board.wait("started=50")


@pytest.mark.parametrize("blank", ["\f", "\v", " \t\v\f ", "\r", "\v\r", "\f\f\f"])
def test_a_blank_line_is_skipped(board, blank):
    started(board)
    client = Client(board.folder)
    client.send(blank + "\nwatchdog\n")
    lines, error = client.answer()
    assert error is None and lines[0].startswith("armed=")
    client.close()
    status = board.status()
    assert (status["boot"], status["application"]) == ("1", "running")


def test_boardctl_refuses_a_blank_command(board):
    started(board)
    done = subprocess.run([str(BOARDCTL), str(board.folder), "\f"], capture_output=True, text=True,
                          timeout=WAIT_SECONDS)
    assert done.returncode == 2
    assert board.status()["boot"] == "1"


@pytest.mark.parametrize("tail", ["status", "quit", "power-off"])
def test_nothing_after_the_cut_of_an_over_long_line_runs(board, tail):
    started(board)
    client = Client(board.folder)
    client.send("Z" * 5000)
    assert client.answer() == ([], "line too long")
    # The rest of the same line, sent after its refusal, is still part of it.
    client.send(" " + tail + "\nwatchdog\n")
    lines, error = client.answer()
    assert error is None and lines[0].startswith("armed="), lines
    client.close()
    assert board.status()["power"] == "on"


def test_an_over_long_line_with_its_newline_is_refused_once(board):
    started(board)
    client = Client(board.folder)
    client.send("Z" * 5000 + " status\nwatchdog\n")
    assert client.answer() == ([], "line too long")
    lines, error = client.answer()
    assert error is None and lines[0].startswith("armed=")
    client.close()


def flood(folder, line, total):
    """Sends line over and over, never reading; returns once total bytes went out or the
    console closed the connection (True then)."""
    sock = console_connect(folder)
    sock.settimeout(WAIT_SECONDS)
    chunk = (line + "\n").encode() * (65536 // (len(line) + 1))
    sent = 0
    try:
        while sent < total:
            sock.sendall(chunk)
            sent += len(chunk)
    except (BrokenPipeError, ConnectionResetError):
        return True
    except socket.timeout:
        return False
    finally:
        sock.close()
    return False


@pytest.mark.parametrize("line", ["status", "watchdog", "dev ping"])
def test_a_client_that_does_not_read_is_disconnected(board, line):
    started(board)
    assert flood(board.folder, line, 8 * 1024 * 1024)
    board.wait_log(DROPPED)
    assert board.status()["boot"] == "1"


@pytest.mark.parametrize("how", ["quit", "sigterm"])
def test_a_client_that_does_not_read_does_not_hold_the_supervisor(board, how):
    started(board)
    # About 85 KB of answers: more than its socket takes, less than gets it disconnected.
    stuck = console_connect(board.folder)
    stuck.sendall(b"status\n" * 450)
    board.wait("boot=1")
    if how == "quit":
        board.ok("quit")
    else:
        board.process.terminate()
    board.process.wait(WAIT_SECONDS)
    assert board.process.returncode == 0
    stuck.close()
    board.process = None
    # The board is free for the next supervisor.
    started(board)


def test_a_slow_insertion_does_not_stop_the_loop(board, tmp_path):
    # At speed 10 the program has 200 ms of host time between two re-arms.
    started(board, "wdt set 2000", "wdt start", "started", "kick 1000000 100")
    stick = tmp_path / "stick"
    for d in range(40):
        sub = stick / ("d%02d" % d)
        sub.mkdir(parents=True)
        for f in range(250):
            (sub / ("f%03d.txt" % f)).write_bytes(b"x" * 4096)
    (stick / "big.bin").write_bytes(os.urandom(1 << 20) * 64)
    inserting = Client(board.folder)
    inserting.send("usb insert %s\n" % stick)
    assert inserting.answer() == ([], None)
    inserting.close()
    assert (board.host("vol/UsbDisk/d39/f249.txt").read_bytes(), board.host("vol/UsbDisk/big.bin").stat().st_size) \
        == (b"x" * 4096, 64 << 20)
    assert board.status()["boot"] == "1"
    assert "watchdog expired" not in board.debug_log()


def test_a_folder_of_the_board_is_not_inserted(board, tmp_path):
    started(board)
    board.host("vol/NandDisk/note.txt").write_text("N")
    for source in (board.folder, board.host("vol/NandDisk"), board.host("vol"), tmp_path):
        lines, error = board.command("usb insert %s" % source)
        assert error is not None and error.startswith("a folder of the board itself"), (source, error)
    assert not board.host("vol/UsbDisk").exists()


def test_a_full_channel_is_not_reported_as_no_application(board):
    started(board)
    pid = int(board.status()["application_pid"])
    count = 5000
    client = Client(board.folder)
    # Stopped, the application reads nothing: its channel fills.
    os.kill(pid, signal.SIGSTOP)
    try:
        writer = threading.Thread(target=client.send, args=(b"event E\n" * count,))
        writer.start()
        reasons = [client.answer()[1]]
        while reasons[-1] is None:
            reasons.append(client.answer()[1])
        assert reasons[-1] == "busy"
    finally:
        os.kill(pid, signal.SIGCONT)
    reasons += [client.answer()[1] for _ in range(count - len(reasons))]
    writer.join()
    client.close()
    assert set(reasons) == {None, "busy"}, {r: reasons.count(r) for r in set(reasons)}
    assert board.status()["application"] == "running"


@pytest.mark.parametrize("line, expected", [
    ("dev card 0 wiegand 4 FF", "error value longer than the bits"),
    ("dev card 0 wiegand 4 1F", "error value longer than the bits"),
    ("dev card 0 wiegand 26 4000000", "error value longer than the bits"),
    ("dev card 0 wiegand 4 F", "frame 010f"),
    ("dev card 0 wiegand 12 0FFF", "frame 09ff0f"),
    ("dev card 0 wiegand 26 3FFFFFF", "frame 17ffffff03"),
    ("dev reader 0 status 2D", "error bad status word 2D"),
    ("dev reader 0 status 0002D", "error bad status word 0002D"),
    ("dev reader 0 status 002d", "ok"),
    ("dev jumper jp2 fitted", "ok"),
    ("dev jumper JP3 open", "ok"),
    ("dev jumper Jp2 fitted", "error usage: jumper JP2|JP3 fitted|open"),
    ("jumper jp3 fitted", "ok"),
    ("jumper JP2 open", "ok"),
    ("jumper Jp2 fitted", "error unknown jumper Jp2"),
])
def test_device_arguments_are_checked(real_board, line, expected):
    lines, error = real_board.command(line)
    shown = "error " + error if error is not None else (lines[0] if lines else "ok")
    assert shown == expected


@pytest.fixture(scope="module")
def real_board(tmp_path_factory):
    """The real program on one board for a table of device commands."""
    from test_devices import await_devices
    b = Board(tmp_path_factory.mktemp("real") / "board")
    b.create()
    b.start(speed=10, app=None)
    try:
        await_devices(b)
        yield b
    finally:
        assert b.stop() == 0
