"""The board's watchdog on the real program: the controller keeps it re-armed, a stopped
program resets the board at the deadline, and a board without the watchdog stays down."""
import os
import re
import signal

from conftest import board_processes, wait_for

SPEED = 50


def boot_lines(board):
    return re.findall(r"BOOT (\d+) cause (0x[0-9A-F]{2})", board.debug_log())


def watchdog(board):
    return dict(line.split("=", 1) for line in board.ok("watchdog"))


def stop_application(board):
    pid = int(board.status()["application_pid"])
    assert pid in board_processes(board.folder)
    os.kill(pid, signal.SIGSTOP)


def test_a_stopped_program_resets_the_board_at_the_deadline(board):
    board.start(speed=SPEED, app=None)
    board.wait("started=50")
    # The controller's second tick re-arms the watchdog: it is armed, and the time left
    # never runs down far (25 board seconds pass between the two readings).
    assert wait_for(lambda: watchdog(board)["armed"] == "yes", 30)
    first = watchdog(board)
    assert first["timeout_ms"] == "120000"
    board.pass_board_seconds(25)
    second = watchdog(board)
    assert second["armed"] == "yes"
    assert int(second["left_ms"]) > 120000 - 20000, second

    board.host("vol/RamDisk/scratch.txt").write_text("gone at boot")
    board.host("vol/NandDisk/marker.txt").write_text("kept")
    boots = boot_lines(board)
    assert boots[-1] == ("1", "0x00")
    stop_application(board)
    board.wait("boot=2")
    assert boot_lines(board)[len(boots)] == ("2", "0x08")
    assert "[board] watchdog expired" in board.debug_log()
    assert not board.host("vol/RamDisk/scratch.txt").exists()
    assert board.host("vol/NandDisk/marker.txt").read_text() == "kept"
    board.wait("started=50")


def test_without_the_watchdog_a_stopped_program_stays_stopped(board):
    conf = board.host("board.conf")
    conf.write_text(conf.read_text().replace("watchdog = fitted", "watchdog = absent"))
    board.start(speed=SPEED, app=None)
    board.wait("started=50")
    assert watchdog(board)["armed"] == "no"
    boots = len(boot_lines(board))
    stop_application(board)
    # Twice the time-out that an armed watchdog would have.
    board.pass_board_seconds(240, check=lambda: board.status()["boot"] == "1")
    assert len(boot_lines(board)) == boots
    status = board.status()
    assert status["boot"] == "1" and status["power"] == "on"


def test_console_reads_the_watchdog_and_the_indicator(board):
    board.script("wdt set 3000", "wdt start", "started")
    board.start(speed=1)
    board.wait("started=50")
    state = watchdog(board)
    assert state["armed"] == "yes" and state["timeout_ms"] == "3000"
    assert 0 < int(state["left_ms"]) <= 3000
    assert board.ok("indicator") == ["pattern=none", "value=none"]
    assert board.ok("indicator --history") == []
    lines, error = board.command("indicator --all")
    assert error.startswith("unknown command")
    board.ok("power-off")
    assert watchdog(board) == {"armed": "no", "timeout_ms": "3000", "left_ms": "-"}
