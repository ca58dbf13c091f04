"""The board folder's files damaged or edited while the board is off, and the speed switch:
each is refused or named in the debug log, and the board boots where it can."""
import os
import subprocess

import pytest

from conftest import RZ588, STUBAPP


def run_rz588(*args):
    return subprocess.run([str(RZ588), *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("speed", ["100000", "1000.5", "1e-300", "0.0009", "0", "-2", "nan", "ten"])
def test_a_speed_the_board_cannot_hold_is_refused(tmp_path, speed):
    result = run_rz588("--board", str(tmp_path / "board"), "--speed", speed, "--app", str(STUBAPP))
    assert result.returncode == 2
    assert "bad speed %s: a number from 0.001 to 1000" % speed in result.stderr
    assert not (tmp_path / "board").exists()


def test_help_names_the_speed_range():
    result = run_rz588("--help")
    assert result.returncode == 0
    assert "N from 0.001 to 1000" in result.stderr


def application_environment(board):
    pid = board.status()["application_pid"]
    with open("/proc/%s/environ" % pid, "rb") as f:
        return dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)


@pytest.mark.parametrize("speed", ["0.0123456789", "1.0000001", "1000"])
def test_the_application_gets_the_speed_exactly(board, speed):
    board.script("started", "wait-event GO")
    board.start(speed=speed)
    board.wait("started=50")
    assert float(application_environment(board)[b"RZ588_SPEED"]) == float(speed)
    assert float(board.status()["speed"]) == float(speed)
