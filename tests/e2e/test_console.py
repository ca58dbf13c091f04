"""The board console: events and device commands relayed to the application, refusals,
and a board folder whose path is longer than a socket address."""
import subprocess

import pytest

from conftest import BOARDCTL, Board, RZ588


def test_event_wakes_the_stub(board):
    board.script("started", "wait-event NANDDISK_ERROR", "write \\NandDisk\\woke.txt yes", "exit 0")
    board.start()
    board.wait("started=50")
    board.ok("event NANDDISK_ERROR")
    board.wait("application=none")
    assert board.host("vol/NandDisk/woke.txt").read_text() == "yes"


def test_dev_ping_is_answered_by_the_application(board):
    board.script("started")
    board.start()
    board.wait("started=50")
    assert board.ok("dev ping") == ["pong"]
    lines, error = board.command("dev nosuchmodel")
    assert error is not None and "nosuchmodel" in error


@pytest.mark.parametrize("line", [
    "nosuchcommand",
    "status extra",
    "wait boot",
    "wait boot=1 soon",
    "wait nosuchkey=1 1",
    "jumper JP9 fitted",
    "jumper JP2 half",
    "usb insert /nonexistent/folder",
    "power-off now",
])
def test_bad_commands_are_refused_and_the_console_goes_on(board, line):
    board.script("started")
    board.start()
    board.wait("started=50")
    lines, error = board.command(line)
    assert error
    assert board.status()["power"] == "on"


# Off, the board answers off to a device command; on without a program, no application.
@pytest.mark.parametrize("last, state, line, reason", [
    ("poweroff", "power=off", "event X", "no application"),
    ("poweroff", "power=off", "dev ping", "off"),
    ("exit 0", "application=none", "event X", "no application"),
    ("exit 0", "application=none", "dev ping", "no application"),
])
def test_commands_without_an_application(board, last, state, line, reason):
    board.script("started", last)
    board.start()
    board.wait(state)
    lines, error = board.command(line)
    assert error == reason


def test_jumper_and_removable_disks(board, tmp_path):
    board.script("started")
    board.start()
    board.wait("started=50")
    board.ok("jumper JP2 fitted")
    assert "jp2 = fitted" in board.host("board.conf").read_text().splitlines()
    source = tmp_path / "stick"
    (source / "sub").mkdir(parents=True)
    (source / "sub" / "a.txt").write_text("A")
    board.ok("usb insert %s" % source)
    assert board.host("vol/UsbDisk/sub/a.txt").read_text() == "A"
    board.ok("usb remove")
    assert not board.host("vol/UsbDisk").exists()
    board.ok("sd insert %s" % source)
    assert board.host("vol/SdDisk/sub/a.txt").read_text() == "A"


def test_boardctl_exit_codes(board):
    board.script("started")
    board.start()
    board.wait("started=50")
    done = subprocess.run([str(BOARDCTL), str(board.folder), "status"], capture_output=True, text=True)
    assert done.returncode == 0
    assert "power=on" in done.stdout.splitlines() and done.stdout.splitlines()[-1] == "ok"
    done = subprocess.run([str(BOARDCTL), str(board.folder), "nosuchcommand"], capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stdout.splitlines()[-1].startswith("error")


def test_a_board_path_longer_than_a_socket_address(tmp_path):
    folder = tmp_path / ("long-board-folder-" + "x" * 120)
    assert len(str(folder / "dev" / "console")) > 108
    b = Board(folder)
    b.create()
    b.script("started")
    try:
        b.start()
        b.wait("started=50")
        assert b.ok("dev ping") == ["pong"]
        done = subprocess.run([str(BOARDCTL), str(folder), "status"], capture_output=True, text=True)
        assert done.returncode == 0
    finally:
        assert b.stop() == 0


def test_a_second_supervisor_on_the_same_board_is_refused(board):
    board.script("started")
    board.start()
    board.wait("started=50")
    done = subprocess.run([str(RZ588), "--board", str(board.folder)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "in use" in done.stderr
    assert board.status()["power"] == "on"
