"""The default card-format drivers in the base image of a board: a new board gets the
build's files byte for byte, read-only, and a boot puts back one that is missing or was
changed."""
import os
import stat
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT

NAMES = ["CRD_W26.DRV", "CRD_QBM.DRV", "CRD_WNR.DRV"]
# The signature of resources/drivers/default-drivers.txt, which the application checks too.
SIGNATURE = bytes([0x43, 0x44, 0x52, 0x56, 0x1A, 0x5A, 0x88, 0x01])


def built(name):
    path = BUILD / "drivers" / name
    if not path.exists():
        pytest.fail("%s is missing: build first (RZ588_BUILD=%s)" % (path, BUILD))
    return path.read_bytes()


def installed(board, name):
    return board.host("vol/Windows/" + name)


@pytest.mark.parametrize("name", NAMES)
def test_the_build_writes_valid_drivers(name):
    data = built(name)
    assert len(data) == 242
    assert data[3:11] == SIGNATURE
    total = sum(data[3:203]) & 0xFFFF
    assert total != 0 and int.from_bytes(data[1:3], "little") == total
    assert data[202] == 0xFF  # one table
    assert data[207:242].decode("ascii").startswith("Wiegand ")


def test_a_new_board_has_identical_read_only_copies(board):
    for name in NAMES:
        path = installed(board, name)
        assert path.read_bytes() == built(name), name
        assert stat.S_IMODE(path.stat().st_mode) & 0o222 == 0, name


def test_a_boot_puts_back_a_missing_or_changed_driver(board):
    installed(board, "CRD_W26.DRV").unlink()
    changed = installed(board, "CRD_QBM.DRV")
    os.chmod(changed, 0o644)
    data = bytearray(changed.read_bytes())
    data[130] ^= 0xFF
    changed.write_bytes(bytes(data))
    board.script("started", "wait-event GO")
    board.start()
    board.wait("started=50")
    for name in NAMES:
        path = installed(board, name)
        assert path.read_bytes() == built(name), name
        assert stat.S_IMODE(path.stat().st_mode) & 0o222 == 0, name


GOOD_HEAD = b"signature 43 44 52 56 1A 5A 88 01\nfile CRD_X\nformat 26\n"


@pytest.mark.parametrize("source, says", [
    (GOOD_HEAD + b"check 16..1 = 0x10000\n", "CRD_X: check value 0x10000 outside 0..0xFFFF"),
    (GOOD_HEAD + b"check 16..1 = -1\n", "CRD_X: check value -1 outside 0..0xFFFF"),
    (GOOD_HEAD + b"name Wiegand \xe9\n", "carddrivers.py: "),
    (None, "carddrivers.py: "),
], ids=["check value too large", "check value negative", "not ASCII", "no source"])
def test_the_generator_refuses_a_bad_source_in_one_line(tmp_path, source, says):
    path = tmp_path / "drivers.txt"
    if source is not None:
        path.write_bytes(source)
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, str(ROOT / "tools" / "carddrivers.py"), str(path), str(out)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr.count("\n") == 1 and says in run.stderr, run.stderr
    assert not out.exists()
