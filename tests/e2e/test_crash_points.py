"""The real program cut by a power loss before (crash) or in the middle of (torn) every write
to the NAND disk in turn, and failed at each in turn: the NAND disk is left with every table
whole, old or new, and an event store whose every record passes its sum, and the next boot
loads the configuration instead of entering the factory state.

Each run starts from the same board, v1 (past its factory start, its tables mirrored), with
the persist scenario: table changes as a host makes them, 300 events, an operator's restart.
The golden run without faults gives the new tables, v2. These runs take minutes: they run
when RZ588_CRASH=1 (ctest -L crash sets it)."""
import concurrent.futures
import os
import pathlib
import re
import shutil
import signal

import pytest

from conftest import BUILD, Board, board_processes, wait_for
from storefiles import store_problem, store_records, table_problem, wait_nand_copies

SPEED = 20
SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
SCENARIO_TABLES = ["Holidays.DAT", "Schedules.DAT", "RelayGroups.DAT", "FloorSchedules.DAT"]
WORKERS = 4
MAX_POINTS = 400
DEFAULTS_LOADED = 0x400000
SCENARIO_EVENTS = 300

pytestmark = pytest.mark.skipif(os.environ.get("RZ588_CRASH") != "1",
                                reason="the crash harness runs with RZ588_CRASH=1 (ctest -L crash)")


def nand(folder):
    return pathlib.Path(folder) / "vol" / "NandDisk" / "RamDisk"


def tables(folder):
    """The NAND copies of the scenario's tables and the manifest: name -> bytes or None."""
    return {name: (nand(folder) / name).read_bytes() if (nand(folder) / name).exists() else None
            for name in SCENARIO_TABLES + ["Index.DAT"]}


def last_load(board):
    """(loaded, event store status, status word) of the last start-up in the debug log."""
    text = board.debug_log()
    loads = re.findall(r"StartUp: (tables loaded|factory state), event store (-?\d+)", text)
    words = re.findall(r"CController::StartUp cause 0x[0-9A-F]{2} status 0x([0-9A-F]{8})", text)
    if not loads or not words:
        return None
    return loads[-1][0], int(loads[-1][1]), int(words[-1], 16)


def kill_all(board):
    if board.process is not None:
        board.process.kill()
        board.process.wait()
        board.process = None
    for pid in board_processes(board.folder):
        os.kill(pid, signal.SIGKILL)
    assert wait_for(lambda: board_processes(board.folder) == [], 30)


def copy_board(source, target):
    shutil.copytree(source, target, symlinks=True, ignore=shutil.ignore_patterns("console", "*.log"))


@pytest.fixture(scope="module")
def boards(tmp_path_factory):
    """v1 and the golden run's tables v2."""
    root = tmp_path_factory.mktemp("crash")
    v1 = Board(root / "v1")
    v1.create()
    v1.start(speed=SPEED, app=None)
    # The manifest's copy, then that of every table it lists.
    wait_nand_copies(v1, ["Index.DAT"], 120)
    wait_nand_copies(v1, sorted(path.name for path in (v1.folder / "vol" / "RamDisk").glob("*.DAT")), 120)
    assert len((nand(v1.folder) / "Index.DAT").read_bytes()) == 52
    kill_all(v1)

    golden = Board(root / "golden")
    copy_board(v1.folder, golden.folder)
    golden.host("vol/NandDisk/scenario.txt").write_text("persist\n")
    golden.start(speed=SPEED, app=SCENARIOAPP)
    golden.wait("boot=2", 120)
    assert wait_for(lambda: "CController::Reset mode 6" in golden.debug_log() and
                    len(re.findall(r"StartUp: tables loaded", golden.debug_log())) == 2, 120)
    load = last_load(golden)
    assert load[0] == "tables loaded" and load[1] in (7, 9) and not load[2] & DEFAULTS_LOADED
    v2 = tables(golden.folder)
    # The orderly restart kept every scenario event: the store shows them once its header is flushed.
    def scenario_words():
        return [word for cls, word in store_records(golden.host("vol/RamDisk/EventBuffer")) if cls == 4]
    assert wait_for(lambda: scenario_words()[-SCENARIO_EVENTS:] == list(range(SCENARIO_EVENTS))), scenario_words()
    golden.stop()
    old = tables(v1.folder)
    for name in SCENARIO_TABLES:
        assert old[name] is None and v2[name] is not None, name
    assert old["Index.DAT"] != v2["Index.DAT"]
    return root, v1.folder, old, v2


def check_nand(folder, old, new, what):
    for name, content in tables(folder).items():
        assert content in (old[name], new[name]), (what, name)
    for path in nand(folder).glob("*.DAT"):
        if path.name != "CardSyncs.DAT":
            assert table_problem(path) is None, (what, path.name, table_problem(path))
    assert store_problem(nand(folder) / "EventBuffer") is None, (what, store_problem(nand(folder) / "EventBuffer"))


def start_ups(board):
    return board.debug_log().count("StartUp: ")


def boots_with_the_configuration(board, what, before):
    """The boot after the fault: its start-up (the one after the before-th) loaded the tables."""
    board.wait("started=50", 120)
    assert wait_for(lambda: start_ups(board) > before, 120), (what, board.debug_log()[-2000:])
    loaded, store, status = last_load(board)
    assert loaded == "tables loaded", (what, board.debug_log()[-3000:])
    assert store in (7, 9), what
    assert not status & DEFAULTS_LOADED, what


def cut_run(root, v1, old, new, kind, n):
    """One run with the power lost at NAND operation n; False when no cut came (the last point)."""
    what = "%s:%d" % (kind, n)
    board = Board(root / ("%s-%d" % (kind, n)))
    copy_board(v1, board.folder)
    board.host("vol/NandDisk/scenario.txt").write_text("persist\n")
    try:
        board.start(speed=SPEED, app=SCENARIOAPP, env={"RZ588_FAULT": "%s:%d@NandDisk" % (kind, n)})
        assert wait_for(lambda: board.status()["power"] == "off" or board.status()["boot"] == "2", 120), what
        if board.status()["boot"] == "2":
            return False
        assert "[board] power loss" in board.debug_log(), what
        check_nand(board.folder, old, new, what)
        # The next boot, without faults and without the scenario.
        scenario = board.host("vol/NandDisk/scenario.txt")
        if scenario.exists():
            scenario.unlink()
        before = start_ups(board)
        board.ok("power-on")
        boots_with_the_configuration(board, what, before)
        return True
    finally:
        board.stop()
        shutil.rmtree(board.folder, ignore_errors=True)


def fail_run(root, v1, old, new, n):
    """One run with NAND operation n failed: the restart happens and loads; False past the last."""
    what = "fail:%d" % n
    board = Board(root / ("fail-%d" % n))
    copy_board(v1, board.folder)
    board.host("vol/NandDisk/scenario.txt").write_text("persist\n")
    try:
        board.start(speed=SPEED, app=SCENARIOAPP, env={"RZ588_FAULT": "fail:%d@NandDisk" % n,
                                                       "RZ588_FAULT_LOG": "1"})
        board.wait("boot=2", 120)
        operations = board.host("log/fileops.log").read_text().splitlines()
        first_boot = []
        for line in operations:
            number = int(line.split()[0])
            if first_boot and number <= int(first_boot[-1].split()[0]):
                break
            first_boot.append(line)
        boots_with_the_configuration(board, what, 1)  # the first boot started up once
        # The boot after the restart may have copied again: the tables are checked as they are.
        check_nand(board.folder, old, new, what)
        if n > len(first_boot):
            return False
        # A copy that failed says so, and is tried again while the mirror runs.
        if first_boot[n - 1].split()[1] in ("copy", "create", "write", "commit"):
            assert "failed, retried" in board.debug_log(), (what, first_boot[n - 1])
        return True
    finally:
        board.stop()
        shutil.rmtree(board.folder, ignore_errors=True)


def run_points(run):
    """Runs points 1, 2, ... in parallel batches until one ends unfaulted; the points that cut."""
    cut = 0
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for first in range(1, MAX_POINTS, WORKERS):
            results = list(pool.map(run, range(first, first + WORKERS)))
            for result in results:
                if not result:
                    return cut
                cut += 1
    pytest.fail("the scenario never ran to its end")


@pytest.mark.parametrize("kind", ["crash", "torn"])
def test_power_lost_at_every_nand_write(boards, kind):
    root, v1, old, new = boards
    points = run_points(lambda n: cut_run(root, v1, old, new, kind, n))
    print("%s points: %d" % (kind, points))
    assert points > 0


def test_failed_at_every_nand_write(boards):
    root, v1, old, new = boards
    points = run_points(lambda n: fail_run(root, v1, old, new, n))
    print("fail points: %d" % points)
    assert points > 0
