"""The card database end to end on the scenario application: three cards stored as a host
stores them, one of them in area 3, then a restart by the operator (mode 6, which saves the
tables); the next boot finds the cards and the area again from the saved files."""
import subprocess

import pytest

from conftest import BUILD, wait_for

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TABLEDUMP = BUILD / "tools" / "tabledump"


def present_tables(path):
    run = subprocess.run([str(TABLEDUMP), str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    for line in run.stdout.splitlines():
        if line.startswith("present"):
            return [int(word) for word in line.split()[1:]]
    raise AssertionError(run.stdout)


def test_cards_and_their_area_survive_a_restart_by_the_operator(board):
    if not SCENARIOAPP.exists() or not TABLEDUMP.exists():
        pytest.fail("build the scenario application and the table dump first")
    board.host("vol/NandDisk/scenario.txt").write_text(
        "cards store 1001\ncards store 1002 area 3\ncards store 1003\nreset 6 12\n---\ncards report 1002\n")
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    ran = ["scenario: ran cards store 1001", "scenario: ran cards store 1002 area 3", "scenario: ran cards store 1003"]
    assert wait_for(lambda: [t for t in board.log_texts(1) if t.startswith("scenario: ran cards")] == ran)

    board.wait("boot=2", 90)
    board.wait("started=50")
    board.wait_log(r"CController::StartUp cause 0x08", 1)
    assert wait_for(lambda: "cards: 3 found, area 3 of card 1002" in board.log_texts(2)), board.log_texts(2)
    assert "StartUp: tables loaded" in " ".join(board.log_texts(2))

    cards = board.host("vol/RamDisk/Cards.DAT")
    syncs = board.host("vol/RamDisk/CardSyncs.DAT")
    assert cards.stat().st_size == 8 + 3 * 75 + 4
    assert syncs.stat().st_size == 9 + 12
    data = cards.read_bytes()
    assert data[:8] == bytes.fromhex("150000004b000000")
    assert [int.from_bytes(data[8 + 75 * i:16 + 75 * i], "little") for i in range(3)] == [1001, 1002, 1003]
    assert syncs.read_bytes() == bytes.fromhex("32469921" "00" "01000000" "ea03000000000000" "03000000")
    present = present_tables(board.host("vol/RamDisk/Index.DAT"))
    assert 21 in present and 22 in present, present
