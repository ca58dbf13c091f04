"""The microcontroller's failure paths driven from the board console (dev mcu fail ...) on the
real program, and the controller's answer: its MCU check turns a link that fails into status
bit 0x20 (controller event 31, "MCU link failure"), and the restart of an MCU that answers
again clears it (event 32). With --trace-messages every controller message is a debug line;
the events reach the controller as message 46 with the event code in a."""
import re

import pytest

from conftest import wait_for
from test_devices import await_devices

# The MCU check runs once a board minute: at speed 5 that is 12 host seconds, and the link's
# reply waits of 25 and 75 board ms stay 5 and 15 host ms.
SPEED = 5
LINK_RESULT = r"CMcuLink::Start update result (\d)"
LINK_FAILURE = r"code 46 index \d+ a 0x1F "
LINK_RESTORED = r"code 46 index \d+ a 0x20 "
STATUS_MCU_BIT = r"code 30 index 0 a 0x20 "
# One check and then some, in host seconds, for a loaded machine.
CHECK_SECONDS = 120


def count(board, pattern, boot=None):
    return sum(1 for text in board.log_texts(boot) if re.search(pattern, text))


def wait_more(board, pattern, before, boot=None, seconds=CHECK_SECONDS):
    """Waits until more debug lines than before match pattern (of one boot when given)."""
    assert wait_for(lambda: count(board, pattern, boot) > before, seconds), board.debug_log()[-3000:]


def start(board):
    board.start(speed=SPEED, app=None, args=["--trace-messages"])
    await_devices(board)


@pytest.mark.parametrize("arm, trigger, disarm", [
    ("dev mcu dead on", None, "dev mcu dead off"),
    ("dev mcu fail silent 1 on", None, "dev mcu fail silent 1 off"),
    ("dev mcu fail late 1 200 on", None, "dev mcu fail late 1 off"),
    ("dev mcu fail wrong 1 on", None, "dev mcu fail wrong 1 off"),
    ("dev mcu fail zeros 1 11 on", None, "dev mcu fail zeros 1 off"),
    ("dev mcu fail delay 200", None, "dev mcu fail delay off"),
    ("dev mcu fail transfer on", None, "dev mcu fail transfer off"),
    ("dev mcu fail ioctl 1 on", None, "dev mcu fail ioctl 1 off"),
    # A card read that is never answered: the frame waits in the MCU meanwhile.
    ("dev mcu fail silent 10 on", "dev card 0 w26 12 3456", "dev mcu fail silent 10 off"),
], ids=["dead", "silent", "late", "wrong", "zeros", "delay", "transfer", "ioctl-transfer", "silent-card-read"])
def test_a_failing_link_sets_the_mcu_bit_until_the_mcu_restarts(board, arm, trigger, disarm):
    start(board)
    failures, restored = count(board, LINK_FAILURE), count(board, LINK_RESTORED)
    bit_changes = count(board, STATUS_MCU_BIT)
    board.ok(arm)
    if trigger:
        board.ok(trigger)
    wait_more(board, LINK_FAILURE, failures)
    assert count(board, STATUS_MCU_BIT) > bit_changes
    if trigger:
        assert count(board, r"code 4 index 0 ") == 0
    board.ok(disarm)
    assert board.ok("dev mcu fail") == []
    if trigger:
        # Answered again, the MCU hands over the frame it kept (a restart would drop it).
        board.wait_log(r"code 4 index 0 a 0x0 b 0x0 data 17011b1800")
    board.ok("dev mcu restart")
    wait_more(board, LINK_RESTORED, restored)


@pytest.mark.parametrize("arm", ["dev mcu fail open 1", "dev mcu fail ioctl 5 on"], ids=["open", "ioctl-irq-event"])
def test_a_link_that_cannot_start_is_reported_at_the_next_boot_until_turned_off(board, arm):
    start(board)
    board.ok(arm)
    armed = board.ok("dev mcu fail")
    board.ok("push-button")
    board.wait("boot=2")
    board.wait("started=50")
    # Armed again at the boot: the link never starts and the start-up reports the bit.
    wait_more(board, LINK_FAILURE, 0, boot=2)
    assert count(board, LINK_RESULT, boot=2) == 0
    assert count(board, STATUS_MCU_BIT, boot=2) >= 1
    if arm.endswith(" on"):
        assert board.ok("dev mcu fail") == armed
    board.ok("dev mcu fail off")
    board.ok("push-button")
    board.wait("boot=3")
    board.wait("started=50")
    wait_more(board, LINK_RESULT, 0, boot=3)
    assert count(board, LINK_FAILURE, boot=3) == 0
    assert board.ok("dev mcu fail") == []


def test_a_dead_mcu_drops_the_frames_of_its_readers(board):
    start(board)
    board.ok("dev mcu dead on")
    for line in ("dev card 0 w26 12 3456", "dev key 1 5", "dev frame 2 0102"):
        assert board.command(line) == ([], "dead")
    assert "queue 0 0" in board.ok("dev mcu")
    board.ok("dev mcu dead off")
    assert wait_for(lambda: board.command("dev card 0 w26 12 3456")[1] is None)
    board.wait_log(r"code 4 index 0 a 0x0 b 0x0 data 17011b1800")


@pytest.mark.parametrize("line", [
    "dev mcu fail silent 14 on",
    "dev mcu fail late 1 on",
    "dev mcu fail block 33 1",
    "dev mcu fail ioctl 4 on",
    "dev mcu fail open sometimes",
    "dev mcu fail storm on",
])
def test_bad_knobs_are_refused_and_arm_nothing(board, line):
    start(board)
    lines, error = board.command(line)
    assert error
    assert board.ok("dev mcu fail") == []
    assert not board.host("state/failures").exists()
