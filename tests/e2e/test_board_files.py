"""The board folder's files damaged or edited while the board is off, and the speed switch:
each is refused or named in the debug log, and the board boots where it can."""
import calendar
import os
import re
import shutil
import subprocess
import time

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


def test_the_real_program_holds_a_high_speed(board):
    """At a high speed the watchdog's re-arms still come in time: one boot for an hour of
    board time, many watchdog periods. Not the top of the range: the controller's start-up
    costs host time that no speed shortens, and at 1000 the whole of it must fit in the
    watchdog's 120 host ms, which a loaded machine does not give."""
    board.start(speed=100, app=None)
    board.wait("started=50")
    board.pass_board_seconds(3600, check=lambda: board.status()["boot"] == "1")
    assert "watchdog expired" not in board.debug_log()


def offset_to_year(year):
    """The state/clock offset that puts the board in June of year."""
    return calendar.timegm((year, 6, 1, 0, 0, 0)) * 1000 - int(time.time() * 1000)


@pytest.mark.parametrize("text, problem", [
    ("9000000000000000000\n", "outside the board clock's range (1980..2099)"),
    ("-9000000000000000000\n", "outside the board clock's range (1980..2099)"),
    (None, "outside the board clock's range (1980..2099)"),  # year 2300
    ("99999999999999999999\n", "not a number"),
    ("yesterday\n", "not a number"),
    ("", "not a number"),
])
def test_a_clock_the_board_cannot_hold_starts_as_on_a_new_board(board, text, problem):
    board.host("state/clock").write_text(text if text is not None else "%d\n" % offset_to_year(2300))
    board.script("started", "wait-event GO")
    board.start(speed=1)
    board.wait("started=50")
    board.wait_log(r"\[board\] state/clock %s: the clock starts as on a new board" % re.escape(problem))
    assert board.status()["board_time"][:4] == time.strftime("%Y")
    # The state file holds the new board's time again, for the next start and every process.
    assert abs(int(board.host("state/clock").read_text())) < 2 * 86400 * 1000


def remove(path):
    if path.is_dir():
        shutil.rmtree(path)
    else:
        path.unlink()


def make_a_file(path):
    remove(path)
    path.write_text("not a folder\n")


def make_a_folder(path):
    path.unlink()
    (path / "inside").mkdir(parents=True)


@pytest.mark.parametrize("entry, damage, why", [
    ("vol/RamDisk", make_a_file, "vol/RamDisk is not a folder"),
    ("registry", make_a_folder, "registry is not a file"),
    ("registry.lock", make_a_folder, "registry.lock is not a file"),
])
def test_a_board_folder_that_cannot_boot_is_a_fault_reported_once(board, entry, damage, why):
    damage(board.host(entry))
    board.script("started", "wait-event GO")
    board.start(speed=10)
    board.wait("fault=" + entry)
    status = board.status()
    assert status["application"] == "none" and status["started"] == "none"
    # No boot goes through, so none follows: one report, and the board waits.
    board.pass_board_seconds(5, check=lambda: board.status()["boot"] == "1")
    board.wait_log(r"\[board\] board fault, no boot: %s: remove %s" % (re.escape(why), re.escape(str(board.host(entry)))))
    assert len(re.findall(r"board fault", board.debug_log())) == 1

    # Mended, the next power cycle boots.
    remove(board.host(entry))
    board.ok("power-cycle")
    board.wait("started=50")
    assert board.status()["fault"] == "none"


def write_conf(board, text):
    board.host("board.conf").write_text(text)


def conf_as_folder(board):
    board.host("board.conf").unlink()
    board.host("board.conf").mkdir()


def conf_of_garbage(board):
    board.host("board.conf").write_bytes(bytes(range(256)) * 4)


@pytest.mark.parametrize("damage, reports", [
    (lambda b: write_conf(b, ""), ["board.conf holds no settings", "board.conf: a key it lacks takes a new board's value"]),
    (lambda b: write_conf(b, "# only a comment\n"), ["board.conf holds no settings"]),
    (conf_as_folder, ["board.conf is not a file", "board.conf: a key it lacks takes a new board's value"]),
    (conf_of_garbage, ["board.conf line 1 is not key = value: ignored", "board.conf: a key it lacks takes a new board's value"]),
    (lambda b: write_conf(b, "launch = junk\n"), ["board.conf launch = junk is not a number up to 4294967295: 50 is used"]),
    (lambda b: write_conf(b, "launch = 4294967296\nwatchdog_default_ms = soon\n"),
     ["board.conf launch = 4294967296 is not a number up to 4294967295: 50 is used",
      "board.conf watchdog_default_ms = soon is not a number up to 4294967295: 120000 is used"]),
    (lambda b: write_conf(b, "watchdog = maybe\njp2 = half\necc4_supported = perhaps\n"),
     ["board.conf ecc4_supported = perhaps is not yes or no: yes is used",
      "board.conf watchdog = maybe is not fitted or absent: fitted is used",
      "board.conf jp2 = half is not open or fitted: open is used"]),
])
def test_a_damaged_board_conf_is_named_and_the_board_boots_on_its_defaults(board, damage, reports):
    damage(board)
    board.script("started", "wait-event GO")
    board.start(speed=10)
    board.wait("started=50")
    assert board.status()["watchdog_timeout_ms"] == "120000"
    texts = board.log_texts(boot=1)
    for report in reports:
        assert "[board] " + report in texts


def test_a_registrys_unreadable_lines_are_named_in_the_log(board):
    board.host("registry").write_text('garbage line\n[HKLM\\SOFTWARE\\Probe]\n"x" = nothing:1\n"y" = dword:0x2\n')
    board.script("started", "wait-event GO")
    board.start(speed=10)
    board.wait("started=50")
    log = board.debug_log()
    assert "Registry: line 1 skipped (neither a key nor a value), left out when the registry is next written" in log
    assert "Registry: line 3 skipped (unknown value type)" in log
    assert '"y" = dword:0x00000002' in board.host("registry").read_text()


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


@pytest.mark.parametrize("damage, report", [
    (lambda p: truncate(p, 100), "flash/PCBD.bin holds 100 of its 1024 bytes: the rest reads as erased"),
    (lambda p: truncate(p, 0), "flash/PCBD.bin is empty: the block reads as erased"),
    (lambda p: p.write_bytes(os.urandom(1024)),
     "flash/PCBD.bin is not a sealed signature block (marker or sum): it is read as it is"),
])
def test_a_damaged_flash_block_is_named_and_the_board_boots(board, damage, report):
    damage(board.host("flash/PCBD.bin"))
    board.script("started", "wait-event GO")
    board.start(speed=10)
    board.wait("started=50")
    assert "[board] " + report in board.log_texts(boot=1)


def test_a_store_header_that_is_a_folder_on_the_nand_disk_is_named_when_the_store_starts_again(board):
    """The start-up restores the store from the NAND disk: a header that is a folder there
    leaves its records without it, and the store that starts again says so."""
    store = board.host("vol/NandDisk/RamDisk/EventBuffer")
    store.mkdir(parents=True, exist_ok=True)
    (store / "RamDiskBuffer.dat").write_bytes(b"\x01" * 26 * 4)
    (store / "RamDiskBuffer.pro").mkdir()
    (store / "RamDiskBuffer.pro" / "inside").write_text("x")
    board.start(speed=10, app=None)
    board.wait("started=50")
    board.wait_log(r"CEventBuffer: the event store was created again, empty: its records had no header")
