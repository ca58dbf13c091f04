"""tools/mcubin's images on the real program: a default image is flashed into the MCU and its
identity passes the controller's periodic check; an image built on day zero does not."""
import re
import subprocess

import pytest

from conftest import BUILD, wait_for

MCUBIN = BUILD / "tools" / "mcubin"
REJECTED = "CController::GetControllerMessage code 30 index 0 a 0x20 "


def past_the_first_check(board):
    """The controller reset a new board's clock to 2005-01-01 and checks the MCU once a minute."""
    return "2005-01-01T00:01:10" <= board.status()["board_time"] < "2006"


@pytest.mark.parametrize("options, accepted", [([], True), (["--date", "000101"], False)])
def test_the_controller_checks_the_identity_of_a_flashed_image(board, options, accepted):
    if not MCUBIN.exists():
        pytest.fail("%s is missing" % MCUBIN)
    subprocess.run([str(MCUBIN), str(board.host("vol/Windows/MCU.BIN"))] + options, check=True)
    # Slow enough for the link's reply waits (25 board ms) on a loaded machine, fast enough for
    # the controller's check once a board minute.
    board.start(speed=2, app=None, args=["--trace-messages"])
    board.wait("started=50")
    assert wait_for(lambda: re.findall(r"CMcuLink::Start update result (\d)", board.debug_log()))
    assert re.findall(r"CMcuLink::Start update result (\d)", board.debug_log()) == ["1"], board.debug_log()[-2000:]
    if accepted:
        # The check posts nothing when it takes the identity.
        assert wait_for(lambda: past_the_first_check(board), 120), board.status()
        assert REJECTED not in board.debug_log()
    else:
        assert wait_for(lambda: REJECTED in board.debug_log(), 120)
