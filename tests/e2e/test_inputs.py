"""The zone inputs' table on a fresh board: the factory start saves the default record of
every input (the table's file, id and size are the io tables' test's)."""
from conftest import wait_for


def test_a_fresh_board_saves_the_default_record_of_every_input(board):
    board.start(speed=20, app=None)
    board.wait("started=50")
    inputs = board.host("vol/RamDisk/Inputs.DAT")
    assert wait_for(lambda: inputs.exists() and inputs.stat().st_size == 15884)
    data = inputs.read_bytes()
    default = bytes.fromhex("00000001 00003200 32000000".replace(" ", ""))
    for n in (0, 15, 255):
        record = data[8 + 62 * n:8 + 62 * (n + 1)]
        assert record[:12] == default and record[40] == 15, (n, record.hex())
