"""A new board's flash and MCU image as the real program takes them: values given in
board.conf come back through the devices the program drives with them (the MCU's reader
block, the power module's set-points), and the MCU image a new board carries is the one its
MCU runs, so a field read at another offset or a sum taken otherwise on either side shows."""
import re

from conftest import wait_for


def new_signature(board, **keys):
    """board.conf with keys (replacing their lines), and a new signature block made from it."""
    conf = board.host("board.conf")
    kept = [line for line in conf.read_text().splitlines() if line.split(" = ")[0] not in keys]
    conf.write_text("".join(line + "\n" for line in kept + ["%s = %s" % item for item in keys.items()]))
    board.host("flash/PCBD.bin").unlink()
    board.create()


def start_real(board):
    # At host speed: the link's replies are due within 25 board ms, too short a time for a
    # loaded machine at a higher speed.
    board.start(speed=1, app=None)
    board.wait("started=50")


def mcu_line(board, key):
    for line in board.ok("dev mcu"):
        if line.startswith(key + " "):
            return line.split()[1]
    return ""


def update_results(board):
    return re.findall(r"CMcuLink::Start update result (\d)", board.debug_log())


def test_a_new_boards_mcu_already_runs_the_image_the_board_carries(board):
    start_real(board)
    assert wait_for(lambda: update_results(board))
    assert update_results(board) == ["2"]
    assert mcu_line(board, "mode") == "application"


def test_the_reader_timing_byte_reaches_the_mcus_reader_block(board):
    new_signature(board, reader_timing=77)
    start_real(board)
    # Byte 3 is 5 once the link has sent its block.
    assert wait_for(lambda: mcu_line(board, "reader_block")[6:8] == "05")
    assert mcu_line(board, "reader_block")[4:6] == "4d"


def test_the_battery_test_sets_the_test_set_point_then_the_normal_one(board):
    new_signature(board, set_point=60, test_set_point=30)
    start_real(board)

    def set_points():
        return [line.split()[-1] for line in board.ok("dev power") if line.startswith("log set-point ")]

    # Ten one-second samples at the test set-point, then six below the normal one, then it.
    assert wait_for(lambda: len(set_points()) >= 3)
    assert set_points()[:3] == ["30", "54", "60"]


def test_the_clock_reset_writes_the_control_value_into_the_clock_chip(board):
    new_signature(board, rtc_control=19)
    start_real(board)
    # A new board's controller finds no tables and resets the clock.
    assert wait_for(lambda: board.ok("dev clock")[0][-2:] == "13")
