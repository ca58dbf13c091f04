"""A replacement of a file cut by a power loss at every mutating operation in turn: while
the board is off the file is the old or the new one whole, and after power-on no temporary
is left."""
import pytest

from conftest import Board, board_processes

SIZE = 100_000
OLD = b"O" * SIZE
NEW = bytes(ord("a") + i % 26 for i in range(SIZE))  # the stub's replacement pattern
MAX_OPERATIONS = 200


def temporaries(folder):
    return [p for root in ("vol", "flash") for p in (folder / root).rglob("*") if p.name.startswith(".~rz~")]


def run_with_fault(folder, kind, n):
    """One run with the fault at operation n; True when the fault cut the run."""
    b = Board(folder)
    b.create()
    b.host("vol/NandDisk/data.bin").write_bytes(OLD)
    b.script("replace \\NandDisk\\data.bin %d" % SIZE, "poweroff")
    try:
        b.start(env={"RZ588_FAULT": "%s:%d" % (kind, n)})
        b.wait("power=off")
        cut = "[board] power loss" in b.debug_log()
        assert b.host("vol/NandDisk/data.bin").read_bytes() in (OLD, NEW), (kind, n)
        b.script("started")
        b.ok("power-on")
        b.wait("started=50")
        assert temporaries(b.folder) == [], (kind, n)
        assert b.host("vol/NandDisk/data.bin").read_bytes() in (OLD, NEW), (kind, n)
        assert "[board] boot 2 cause 0x00" in b.debug_log()
        if not cut:
            assert b.host("vol/NandDisk/data.bin").read_bytes() == NEW
        return cut
    finally:
        assert b.stop() == 0
        assert board_processes(b.folder) == []


@pytest.mark.parametrize("kind", ["crash", "torn"])
def test_replace_cut_at_every_operation(tmp_path, kind):
    for n in range(1, MAX_OPERATIONS):
        if not run_with_fault(tmp_path / ("%s-%d" % (kind, n)), kind, n):
            assert n > 1
            return
    pytest.fail("the replacement never ran to its end")
