"""The card readers of the real program on a fresh board: their table files, a card and
keypad keys through the message trace, and the presence supervision of reader 0."""
import re

import pytest

from conftest import BUILD, wait_for
from storefiles import table_problem
from test_devices import await_devices

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TRACE = "CController::GetControllerMessage code %d index 0"


def start(board, *lines):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_bytes("".join(line + "\n" for line in lines).encode())
    board.start(speed=20, app=SCENARIOAPP, args=["--trace-messages"])
    await_devices(board)
    for line in lines:
        board.wait_log(re.escape("scenario: ran " + line))


def traced(board, code):
    return [text for text in board.log_texts() if text.startswith(TRACE % code)]


def test_a_fresh_board_writes_the_reader_tables(board):
    board.start(speed=20, app=None)
    await_devices(board)
    for name, size in (("CardDrivers.DAT", 30988), ("CardReaders.DAT", 460)):
        path = board.host("vol/RamDisk/" + name)
        assert wait_for(lambda: path.exists() and path.stat().st_size == size), name
        assert table_problem(path) is None, name


def test_a_card_and_five_keys_reach_the_controller_with_the_pin_masked(board):
    start(board, "io reader 0 keypad supervise 5 auto")
    board.ok("dev card 0 w26 12 3456")
    board.wait_log(re.escape(TRACE % 5 + " a 0xC0D80 b 0x0"))
    assert any(re.search(r"value 500", line) for line in board.ok("indicator --history"))
    for _ in range(5):
        board.ok("dev key 0 7")
    board.wait_log(re.escape(TRACE % 11 + " masked"))
    assert wait_for(lambda: len(traced(board, 10)) == 5)
    assert all(text.endswith("masked") for text in traced(board, 10) + traced(board, 11))
    # The key frames themselves: one masked code-4 line each, after the card's own.
    assert len([text for text in traced(board, 4) if text.endswith("masked")]) == 5


def test_reader_zero_goes_absent_once_and_a_reported_kind_loads_its_driver(board):
    start(board, "io reader 0 keypad supervise 5 auto")
    board.ok("dev reader 0 status absent")
    board.wait_log(re.escape(TRACE % 20 + " a 0x0"), seconds=60)
    board.pass_board_seconds(20)
    assert len(traced(board, 20)) == 1
    board.ok("dev reader 0 status 001E")
    board.wait_log(re.escape(TRACE % 24 + " a 0x1"), seconds=60)
    assert traced(board, 19)
    driver = board.host("vol/Windows/CRD_WNR.DRV").read_bytes()
    saved = board.host("vol/RamDisk/CardDrivers.DAT")
    assert wait_for(lambda: saved.exists() and saved.read_bytes()[8:250] == driver, 60)
