"""The zone inputs' table on a fresh board: the factory start saves Inputs.DAT whole, with the
default record of every input, and the manifest lists it."""
import subprocess

from conftest import BUILD, wait_for

TABLEDUMP = BUILD / "tools" / "tabledump"


def dump(path):
    run = subprocess.run([str(TABLEDUMP), str(path)], capture_output=True, text=True, timeout=60)
    return run.stdout.splitlines()


def test_a_fresh_board_saves_the_default_inputs_table(board):
    board.start(speed=20, app=None)
    board.wait("started=50")
    inputs = board.host("vol/RamDisk/Inputs.DAT")
    index = board.host("vol/RamDisk/Index.DAT")
    assert wait_for(lambda: inputs.exists() and inputs.stat().st_size == 15884)
    lines = dump(inputs)
    assert "id 8 (Inputs.DAT)" in lines and "length 62" in lines and "sum good" in lines, lines
    data = inputs.read_bytes()
    default = bytes.fromhex("00000001 00003200 32000000".replace(" ", ""))
    for n in (0, 15, 255):
        record = data[8 + 62 * n:8 + 62 * (n + 1)]
        assert record[:12] == default and record[40] == 15, (n, record.hex())

    def present():
        for line in dump(index):
            if line.startswith("present"):
                return [int(word) for word in line.split()[1:]]
        return []
    assert wait_for(lambda: 8 in present()), dump(index)
