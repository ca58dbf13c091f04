"""Every way a running unit stops, end to end on the real program under the supervisor: what
the reset saves and shows, what the board does, what the next start decodes and what
survives. Each row starts a fresh board, lets its first (factory) start and the mirror's
first copy pass, then triggers the restart."""
import os
import re
import signal
import subprocess

import pytest

from conftest import BUILD, board_processes, wait_for
from storefiles import wait_nand_copies

SPEED = 20
SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
EVENTDUMP = BUILD / "tools" / "eventdump"
# Board seconds from the start-up to the trigger: past the mirror's first copy (30 s).
TRIGGER_SECONDS = 33
MARK = 0xC0FFEE

PATTERN_RESTART = "00000032 80000032"  # pattern 11
PATTERN_OFF = "00000064"  # pattern 14

RESET_BY_POWER = 0x2000000
RESET_BY_OPERATOR = 0x4000000
PUSH_BUTTON = 0x8000000
WARM_RESET = 0x10000000
DEFAULTS_LOADED = 0x400000

# trigger, the next boot's cause, the bit that start decodes, its event, whether the
# indicator showed the reset's pattern (and which), what survives: saved tables, the table
# changed just before the reset, the first boot's events.
ROWS = [
    # id, trigger, cause, bit, event, pattern, tables kept, change kept, events kept
    ("mode0", 0, "0x08", WARM_RESET, 3, PATTERN_RESTART, True, False, True),
    ("mode2", 2, "0x08", DEFAULTS_LOADED, 2, PATTERN_RESTART, False, False, False),
    ("mode3", 3, "0x08", WARM_RESET, 3, PATTERN_RESTART, True, True, True),
    ("mode4", 4, "0x08", RESET_BY_POWER, 4, PATTERN_RESTART, True, True, True),
    ("mode6", 6, "0x08", RESET_BY_OPERATOR, 6, PATTERN_RESTART, True, True, True),
    ("mode7", 7, "0x00", RESET_BY_POWER, 4, PATTERN_OFF, True, True, True),
    ("mode8", 8, "0x08", WARM_RESET, 3, PATTERN_RESTART, True, True, True),
    ("push-button", "push-button", "0x10", PUSH_BUTTON, 5, None, True, False, False),
    ("power-cycle", "power-cycle", "0x00", RESET_BY_POWER, 4, None, True, False, False),
    ("kill", "kill", "0x00", RESET_BY_POWER, 4, None, True, False, False),
    ("sigstop", "sigstop", "0x08", WARM_RESET, 3, None, True, False, False),
]


def startups(board):
    """(cause, status) of every start-up, in order."""
    return [(m.group(1), int(m.group(2), 16))
            for m in re.finditer(r"CController::StartUp cause (0x[0-9A-F]{2}) status 0x([0-9A-F]{8})",
                                 board.debug_log())]


def loads(board):
    return re.findall(r"StartUp: (tables loaded|factory state), event store (-?\d+)", board.debug_log())


def events(folder):
    """(class, word1) of every record of the store in folder; every record passes its sum."""
    result = subprocess.run([str(EVENTDUMP), str(folder)], capture_output=True, text=True)
    assert result.returncode in (0, 1), result.stderr
    records = []
    for line in result.stdout.splitlines()[1:]:
        fields = line.split()
        values = dict(zip(fields[3::2], fields[4::2]))
        assert values["sum"] == "good", line
        records.append((int(values["class"]), int(values["word1"])))
    assert result.returncode == 0, result.stdout
    return records


def wait_events(board, condition):
    """The records of the board's store once condition holds for them."""
    found = []

    def holds():
        found[:] = events(board.host("vol/RamDisk/EventBuffer"))
        return condition(found)
    assert wait_for(holds), found
    return found


def ram_tables(board):
    """The table files of the RAM disk, the manifest among them."""
    return sorted({"Index.DAT"} | {path.name for path in board.host("vol/RamDisk").glob("*.DAT")})


def controller_events(records):
    return [word1 for cls, word1 in records if cls == 2]


def last_pattern_of_boot(board, boot):
    patterns = [line.split(" pattern ", 1)[1] for line in board.ok("indicator --history")
                if line.startswith("boot %d pattern " % boot)]
    return patterns[-1] if patterns else None


def nand_table(board, name):
    return board.host("vol/NandDisk/RamDisk/" + name)


def application_pid(board):
    return int(board.status()["application_pid"])


def trigger(board, how):
    if how == "push-button":
        board.ok("push-button")
    elif how == "power-cycle":
        board.ok("power-cycle")
    elif how == "kill":
        # The supervisor and the program: the next supervisor run boots with cause 0x00.
        board.process.kill()
        board.process.wait()
        for pid in board_processes(board.folder):
            os.kill(pid, signal.SIGKILL)
        assert wait_for(lambda: board_processes(board.folder) == [])
        board.process = None
        board.start(speed=SPEED, app=SCENARIOAPP)
    elif how == "sigstop":
        os.kill(application_pid(board), signal.SIGSTOP)


@pytest.mark.parametrize("row", ROWS, ids=[row[0] for row in ROWS])
def test_reset_modes(board, row):
    name, how, cause, bit, event, pattern, tables_kept, change_kept, events_kept = row
    if not SCENARIOAPP.exists() or not EVENTDUMP.exists():
        pytest.fail("build the scenario application and the event dump first")
    mode = how if isinstance(how, int) else None
    board.host("vol/NandDisk/scenario.txt").write_text(
        "reset %d %d\n" % (mode, TRIGGER_SECONDS) if mode is not None else "mark\n")
    board.start(speed=SPEED, app=SCENARIOAPP)
    board.wait("started=50")
    assert wait_for(lambda: len(loads(board)) == 1)
    assert loads(board)[0][0] == "factory state"
    assert board.status()["board_time"].startswith("2005-01-01")

    if mode is None:
        # The mirror's first copy of every table, then the trigger from outside.
        wait_nand_copies(board, ram_tables(board))
        trigger(board, how)
    if mode == 7:
        board.wait("power=off", 90)
        assert "[board] power off" in board.debug_log()
        assert board_processes(board.folder) == []
        assert last_pattern_of_boot(board, 1) == PATTERN_OFF
        board.ok("power-on")
    next_boot = 1 if how == "kill" else 2
    board.wait("boot=%d" % next_boot, 90)
    board.wait("started=50")
    assert wait_for(lambda: len(loads(board)) == 2), board.debug_log()[-3000:]
    assert re.findall(r"BOOT (\d+) cause (0x[0-9A-F]{2})", board.debug_log())[-1] == (str(next_boot), cause)

    # What the reset showed and what the next start decoded.
    if pattern is not None:
        assert last_pattern_of_boot(board, 1) == pattern
        assert "CController::Reset mode %d" % mode in board.debug_log()
    elif how != "kill":
        assert last_pattern_of_boot(board, 1) not in (PATTERN_RESTART, PATTERN_OFF)
        assert "CController::Reset" not in board.debug_log()
    second_cause, status = startups(board)[1]
    assert second_cause == cause
    loaded, store = loads(board)[1]
    assert loaded == ("tables loaded" if tables_kept else "factory state")
    assert int(store) in (7, 9)
    assert status & bit == bit or (bit == RESET_BY_OPERATOR and status & bit == 0)
    if bit == RESET_BY_OPERATOR:
        # Cleared at once and written, so that a later restart is not the operator's again.
        assert status & RESET_BY_OPERATOR == 0
    if tables_kept:
        assert status & DEFAULTS_LOADED == 0
    else:
        assert status & DEFAULTS_LOADED
        assert board.status()["board_time"].startswith("2005-01-01")
        assert int(store) == 7  # the store's files were deleted with their NAND copies

    # What survived on the NAND disk and came back.
    holidays = board.host("vol/RamDisk/Holidays.DAT")
    if mode is not None and mode != 2:
        assert nand_table(board, "Index.DAT").exists()
        assert holidays.exists() == change_kept
    # The restart's events follow this boot's signature event; the factory state's event
    # only when the tables were lost. They are in the store once its header is flushed.
    def restart_logged(records):
        codes = controller_events(records)
        if 26 not in codes:
            return False
        last = codes[len(codes) - 1 - codes[::-1].index(26):]
        return event in last and (tables_kept or 2 in last) and (not events_kept or (4, MARK) in records)
    records = wait_events(board, restart_logged)
    assert ((4, MARK) in records) == events_kept, records
    codes = controller_events(records)
    assert 26 in codes, codes
    last = codes[len(codes) - 1 - codes[::-1].index(26):]
    assert event in last, codes
    assert (2 in last) == (not tables_kept), codes

    if mode == 6:
        # The operator's restart keeps the running seconds and writes the cleared bit.
        variables = board.host("vol/RamDisk/RuntimeVariables.DAT").read_bytes()
        assert len(variables) == 40
        assert variables[8 + 3] == 0
        assert int.from_bytes(variables[8 + 24:8 + 28], "little") >= TRIGGER_SECONDS - 2


def test_invalid_clock_is_set_back_and_reported_with_the_configuration_kept(board):
    board.start(speed=SPEED, app=None)
    board.wait("started=50")
    assert wait_for(lambda: len(loads(board)) == 1)
    wait_nand_copies(board, ram_tables(board))
    board.ok("dev clock reg 0 80")  # the seconds register with its stop bit: invalid
    board.ok("push-button")
    board.wait("boot=2", 90)
    board.wait("started=50")
    assert wait_for(lambda: len(loads(board)) == 2)
    assert loads(board)[1][0] == "tables loaded"
    assert board.status()["board_time"].startswith("2005-01-01")
    codes = controller_events(wait_events(board, lambda records: {27, 5} <= set(controller_events(records))))
    assert 27 in codes and 5 in codes and 2 not in codes, codes
    # The clock check finds the chip good again within its minute.
    board.ok("dev clock reg 0 auto")
    assert wait_for(lambda: 28 in controller_events(events(board.host("vol/RamDisk/EventBuffer"))), 30)
