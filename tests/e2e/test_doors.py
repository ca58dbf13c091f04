"""The doors' table on the real program: the factory Doors.DAT, a record set through the scenario
application and kept over a boot, and a record that does not end as a saved one refused at the
next boot."""
import struct
import subprocess

import pytest

from conftest import BUILD, ROOT, wait_for
from storefiles import signed_sum, wait_nand_copies

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TABLEDUMP = BUILD / "tools" / "tabledump"
GOLDEN = ROOT / "tests" / "access" / "data" / "Doors-defaults.DAT"
DOORS = "vol/RamDisk/Doors.DAT"
FILE_BYTES = 8 + 16 * 800 + 4


def record_at(door):
    return 8 + 800 * door


def whole_doors_file(board):
    path = board.host(DOORS)
    return path.exists() and path.stat().st_size == FILE_BYTES


def test_a_fresh_program_writes_the_factory_doors_file(board):
    board.start(speed=20, app=None)
    board.wait("started=50")
    assert wait_for(lambda: whole_doors_file(board)), "no Doors.DAT"
    assert board.host(DOORS).read_bytes() == GOLDEN.read_bytes()
    run = subprocess.run([str(TABLEDUMP), str(board.host(DOORS))], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[:5] == ["size 12812", "id 7 (Doors.DAT)", "length 800", "data 12800", "sum good"]


def test_a_set_record_comes_back_and_a_foreign_record_refuses_the_table(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_bytes(
        b"doors 0 44 3\ndoors 16 0 1\ndoors 0 800 1\ndoors 0 44 256\ndoors 0 44\ndoors x 44 3\n")
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(r"scenario: refused doors x 44 3")
    texts = [text for text in board.log_texts(1) if text.startswith("scenario: ")]
    assert texts == ["scenario: ran doors 0 44 3", "scenario: refused doors 16 0 1", "scenario: refused doors 0 800 1",
                     "scenario: refused doors 0 44 256", "scenario: refused doors 0 44", "scenario: refused doors x 44 3"]
    assert wait_for(lambda: whole_doors_file(board) and board.host(DOORS).read_bytes()[record_at(0) + 44] == 3)
    wait_nand_copies(board, ["Doors.DAT", "Index.DAT"])

    board.ok("power-cycle")
    board.wait("boot=2")
    board.wait("started=50")
    board.wait_log(r"StartUp: tables loaded")
    assert board.host(DOORS).read_bytes()[record_at(0) + 44] == 3

    # While the board is off, record 9 of the NAND copy ends in 20206 under a matching trailer.
    assert board.stop() == 0
    nand = board.host("vol/NandDisk/RamDisk/Doors.DAT")
    body = bytearray(nand.read_bytes()[:-4])
    struct.pack_into("<I", body, record_at(9) + 792, 20206)
    nand.write_bytes(bytes(body) + struct.pack("<I", signed_sum(body)))
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(r"StartUp: factory state", 2)
    startups = [text.split(",")[0] for text in board.log_texts() if text.startswith("StartUp: ")]
    assert startups == ["StartUp: factory state", "StartUp: tables loaded", "StartUp: factory state"], startups
