"""The real program's start-up on its board: a new board runs, a base image of another
version erases the application area and powers off, and a newer application block is
started once per boot."""
import stat
import struct

import pytest

from blocks import MAX_TOTAL, HEADER, build_block
from conftest import RZ588, Board, board_processes, wait_for

MCU_IMAGE = bytes(range(256)) * 3


@pytest.fixture
def real_board(tmp_path):
    """A board folder made by the program's first start, running the real application."""
    b = Board(tmp_path / "board")
    yield b
    assert b.stop() in (None, 0)
    assert board_processes(b.folder) == []


def started_lines(board):
    """The launch numbers the board was told, by boot, in order."""
    by_boot = {}
    for line in board.debug_log().splitlines():
        head, _, text = line.partition("\t")
        if text.startswith("[board] started "):
            by_boot.setdefault(int(head.split()[2]), []).append(int(text.split()[2]))
    return by_boot


def put_block(board, block):
    path = board.host("vol/NandDisk/App/Bloc.BIN")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(block)
    path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def newer_executable():
    """rz588 itself when it fits a block; a sanitizer build does not, and then a script that
    runs it stands in its place."""
    if HEADER + len(MCU_IMAGE) + RZ588.stat().st_size <= MAX_TOTAL:
        return RZ588.read_bytes()
    return ("#!/bin/sh\nexec '%s' \"$@\"\n" % RZ588).encode()


def test_new_board_runs_with_a_sealed_signature_and_no_application_area(real_board):
    real_board.start(speed=10, app=None)
    real_board.wait("started=50")
    real_board.pass_board_seconds(30, check=lambda: real_board.status()["application"] == "running")
    signature = real_board.host("flash/PCBD.bin").read_bytes()
    assert len(signature) == 1024
    assert signature[1016:1020] == bytes.fromhex("a55a5aa5")
    assert struct.unpack_from("<I", signature, 1020)[0] == sum(signature[:1020])
    assert not real_board.host("flash/LPPA.bin").exists()
    assert started_lines(real_board) == {1: [50]}


def test_other_base_image_version_erases_the_application_and_powers_off(board):
    registry = board.host("registry")
    text = registry.read_text()
    assert '"ImageVersion" = sz:"2.10.01"' in text
    registry.write_text(text.replace('"ImageVersion" = sz:"2.10.01"', '"ImageVersion" = sz:"2.10.1"'))
    put_block(board, build_block(MCU_IMAGE, b"program"))
    board.start(speed=10, app=None)
    board.wait("power=off")
    assert board.status()["power"] == "off"
    assert ("Application 2.10.01 is not compatible with base image 2.10.1. Erasing application bloc"
            in board.debug_log())
    assert not board.host("vol/NandDisk/App/Bloc.BIN").exists()
    area = board.host("flash/LPPA.bin").read_bytes()
    assert len(area) == 2097152
    assert area[8:12] == bytes.fromhex("00fe1f00")
    assert area[:8] == bytes(8) and area[12:512] == bytes(500)
    assert area[512:] == b"\xff" * (len(area) - 512)


def test_newer_application_block_is_started_once_per_boot(board):
    executable = newer_executable()
    block = build_block(MCU_IMAGE, executable, version="2.10.02")
    put_block(board, block)
    board.start(speed=10, app=None)
    for boot in (1, 2):
        board.wait("boot=%d" % boot)
        board.wait("started=0")
        mcu = board.host("vol/RamDisk/MCU.BIN").read_bytes()
        exe = board.host("vol/RamDisk/RZ588.EXE").read_bytes()
        assert len(mcu) == struct.unpack_from("<I", block, 16)[0]
        assert len(exe) == struct.unpack_from("<I", block, 20)[0]
        assert mcu == MCU_IMAGE and exe == executable
        assert "[HKLM\\SOFTWARE\\Halvion\\KickCount] volatile" in board.host("registry").read_text()
        # The newer program looks for a newer block before its controller starts.
        assert wait_for(lambda: any(t.startswith("StartUp: ") for t in board.log_texts(boot))), board.log_texts(boot)
        assert board.status()["application"] == "running"
        assert started_lines(board)[boot] == [50, 0]
        if boot == 1:
            board.ok("power-cycle")
    assert board.host("vol/NandDisk/App/Bloc.BIN").read_bytes() == block
