"""The scenario application: each boot takes the lines of \\NandDisk\\scenario.txt up to the
first line "---", leaves what follows for the next boot, and runs its lines in order."""
import pytest

from conftest import BUILD, wait_for
from storefiles import store_records

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
MARK = 0xC0FFEE


def scenario_texts(board, boot):
    return [text for text in board.log_texts(boot) if text.startswith("scenario: ")]


def marks(board):
    return [word for cls, word in store_records(board.host("vol/RamDisk/EventBuffer")) if (cls, word) == (4, MARK)]


def test_each_boot_runs_its_own_section_and_the_last_removes_the_file(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    scenario = board.host("vol/NandDisk/scenario.txt")
    second = b"mark\r\nno-such-verb 1\nio\nio nothing 1\nreset 0 0\n\nmark\n"
    scenario.write_bytes(b"mark\n---\n" + second)
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    assert wait_for(lambda: scenario_texts(board, 1) == ["scenario: ran mark"]), board.log_texts(1)
    assert scenario.read_bytes() == second

    board.ok("power-cycle")
    board.wait("boot=2")
    board.wait("started=50")
    ran = ["scenario: ran mark", "scenario: refused no-such-verb 1", "scenario: refused io", "scenario: refused io nothing 1",
           "scenario: refused reset 0 0", "scenario: ran mark"]
    assert wait_for(lambda: scenario_texts(board, 2) == ran), board.log_texts(2)
    assert not scenario.exists()
    # The marks went into the store as events: the header shows them once it is flushed.
    assert wait_for(lambda: board.host("vol/RamDisk/EventBuffer/RamDiskBuffer.pro").exists() and len(marks(board)) >= 2)

    board.ok("power-cycle")
    board.wait("boot=3")
    board.wait("started=50")
    board.wait_log(r"StartUp: (tables loaded|factory state)", 3)
    assert scenario_texts(board, 3) == []
