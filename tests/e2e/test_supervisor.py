"""The supervisor with the stub application: boots, resets and their causes, power, the
watchdog, and what a boot does to the board folder."""
import os
import stat
import subprocess

import pytest

from conftest import RZ588, STUBAPP, board_processes


def test_create_makes_the_layout_and_exits(tmp_path):
    folder = tmp_path / "new"
    result = subprocess.run([str(RZ588), "--board", str(folder), "--create"])
    assert result.returncode == 0
    for sub in ("vol/RamDisk", "vol/NandDisk", "vol/Windows", "flash", "state", "dev", "log"):
        assert (folder / sub).is_dir(), sub
    for file in ("registry", "registry.lock", "board.conf", "state/clock", "state/reset_cause", "log/debug.log"):
        assert (folder / file).is_file(), file
    image = folder / "vol/Windows/RZ588.EXE"
    assert image.stat().st_size == RZ588.stat().st_size
    assert image.stat().st_mtime == RZ588.stat().st_mtime
    assert image.stat().st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0
    conf = (folder / "board.conf").read_text()
    for line in ("launch = 50", "tick_start = 0", "watchdog_default_ms = 120000", "watchdog = fitted",
                 "indicator = fitted", "jp2 = open", "jp3 = open", "ramdisk_bytes = 33554432",
                 "nanddisk_bytes = 268435456"):
        assert line in conf.splitlines(), line
    assert not (folder / "dev/console").exists()


def test_watchdog_reboot_empties_the_ram_disk_and_keeps_the_nand_disk(board):
    board.script("write \\RamDisk\\scratch.txt gone at boot",
                 "write \\NandDisk\\marker.txt kept",
                 "volatile-key \\SOFTWARE\\Halvion\\VolatileProbe",
                 "started",
                 "wait-event GO",
                 "wdt set 3000",
                 "wdt start")
    board.start(speed=10)
    board.wait("started=50")
    assert board.host("vol/RamDisk/scratch.txt").exists()
    assert "volatileprobe" in board.host("registry").read_text().lower()
    board.script("print-cause", "started")  # the second boot only looks
    board.ok("event GO")
    board.wait("boot=2")
    board.wait("started=50")
    status = board.status()
    assert status["cause"] == "0x08"
    assert list(board.host("vol/RamDisk").iterdir()) == []
    assert board.host("vol/NandDisk/marker.txt").read_text() == "kept"
    assert "volatileprobe" not in board.host("registry").read_text().lower()
    log = board.debug_log()
    assert "[board] watchdog expired" in log
    assert "[board] boot 2 cause 0x08" in log
    assert "stub: cause 0x08" in log
    assert board.host("state/reset_cause").read_text().strip() == "0x08"


def test_poweroff_stays_off_until_power_on(board):
    board.script("started", "poweroff")
    board.start()
    board.wait("power=off")
    assert board.status()["application"] == "none"
    lines, error = board.command("wait boot=2 1")
    assert error == "timeout"
    assert board.status()["power"] == "off"
    board.ok("push-button")  # ignored while off
    assert board.status()["boot"] == "1"
    board.script("started")
    board.ok("power-on")
    board.wait("started=50")
    status = board.status()
    assert (status["power"], status["boot"], status["cause"]) == ("on", "2", "0x00")
    assert "[board] power off" in board.debug_log()


@pytest.mark.parametrize("command, cause", [
    ("push-button", "0x10"),
    ("power-cycle", "0x00"),
])
def test_console_resets_with_their_causes(board, command, cause):
    board.script("print-cause", "started")
    board.start()
    board.wait("started=50")
    board.ok(command)
    board.wait("boot=2")
    board.wait("started=50")
    assert board.status()["cause"] == cause
    assert "stub: cause %s" % cause in board.debug_log()


def test_reboot_request_resets_with_the_program_cause(board):
    board.script("started", "reboot")
    board.start()
    board.wait("boot=3")
    assert board.status()["cause"] == "0x08"
    assert "[board] reboot" in board.debug_log()


@pytest.mark.parametrize("script, rebooted", [
    (["wdt set 2000", "wdt start", "started", "exit 3"], True),
    (["started", "exit 3"], False),
])
def test_application_exit_resets_only_with_the_watchdog_running(board, script, rebooted):
    board.script(*script)
    board.start()
    if rebooted:
        board.wait("boot=2")
        assert board.status()["cause"] == "0x08"
    else:
        board.wait("application=none")
        lines, error = board.command("wait boot=2 2")
        assert error == "timeout"
        assert board.status()["power"] == "on"
    log = board.debug_log()
    assert "[board] pid " in log and " exited 3" in log


def test_spawned_child_is_killed_at_the_reset(board):
    child = board.host("vol/NandDisk/child")
    child.write_bytes(STUBAPP.read_bytes())  # no execute bit: the process start sets it
    board.script("started", "spawn \\NandDisk\\child")
    board.start()
    board.wait("started=77")
    pid = int(board.host("vol/NandDisk/spawned.pid").read_text())
    os.kill(pid, 0)
    assert pid in board_processes(board.folder)
    board.ok("push-button")
    board.wait("boot=2")
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)


def test_quit_is_a_power_loss_and_ends_the_supervisor(board):
    board.script("started")
    board.start()
    board.wait("started=50")
    board.ok("quit")
    assert board.process.wait(60) == 0
    assert board_processes(board.folder) == []
    assert not board.host("dev/console").exists()


def test_sigterm_is_a_power_loss(board):
    board.script("started")
    board.start()
    board.wait("started=50")
    assert board.stop() == 0
    assert board_processes(board.folder) == []
    assert "[board] power loss" in board.debug_log()
