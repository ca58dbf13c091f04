"""The board's devices through the console with the real program: the MCU image of a new
board, the device commands and their refusals, and what survives a reboot and a kill -9.
The application's microcontroller link reports its start with the debug line
"CMcuLink::Start update result N"."""
import os
import re
import signal
import subprocess

import pytest

from conftest import BUILD, board_processes, wait_for
from test_board_mcubin import REJECTED, past_the_first_check

MCUBIN = BUILD / "tools" / "mcubin"
# The link's reply waits are tens of board milliseconds: at board speed 1 they are as long in
# host time, room enough for its threads on a loaded machine.
LINK_SPEED = 1
LINK_RESULT = re.compile(r"CMcuLink::Start update result (\d)")
# The end of the controller's start-up: its objects made and refreshed, it takes messages.
CONTROLLER_STARTED = re.compile(r"StartUp: (tables loaded|factory state), ")
# The link's start, a reflash from the boot loader included, ends within 5 board seconds of
# the application's; at the slowest speed the rows use (1) this allows six times that for a
# loaded machine.
LINK_START_SECONDS = 30
# Slow enough for the link's reply waits on a loaded machine, fast enough for the
# controller's check of the MCU once a board minute.
MCU_CHECK_SPEED = 2


def await_devices(board):
    """A boot's devices up: the application started, its microcontroller link ended its start
    (the result line of this boot), the controller of this boot ended its start-up, and the
    MCU runs its application. The link starts before the controller and drops what it reads
    until the controller exists, so a card sent between the two never reaches it."""
    board.wait("started=50")
    boot = board.status()["boot"]
    for pattern in (LINK_RESULT, CONTROLLER_STARTED):
        assert wait_for(lambda: any(pattern.match(text) for text in board.log_texts(boot)),
                        LINK_START_SECONDS), board.debug_log()[-2000:]
    wait_mcu_mode(board, "application")


def wait_mcu_mode(board, mode):
    """Waits until the MCU model shows mode (its restart runs out in board time)."""
    assert wait_for(lambda: "mode " + mode in board.ok("dev mcu")), board.ok("dev mcu")


def start_real(board, speed=10, args=()):
    board.start(speed=speed, app=None, args=args)
    await_devices(board)


def link_results(board, count=1):
    """The link's start results, in order, once there are count of them."""
    return board.wait_log(LINK_RESULT.pattern, count)


def test_a_new_board_carries_the_mcu_image_in_both_places(board):
    image = board.host("vol/Windows/MCU.BIN").read_bytes()
    assert len(image) == 16384
    assert image == board.host("state/mcu/flash").read_bytes()
    conf = board.host("board.conf").read_text().splitlines()
    assert "mcu = fitted" in conf and "chain = yes" in conf


@pytest.mark.parametrize("line, shown", [
    ("dev card 0 w26 12 3456", "frame 17011b1800"),
    ("dev card 1 wiegand 34 3ffffffff", "frame 1fffffffff03"),
    ("dev card 2 digits 1234", "frame 071f3204"),
    ("dev card 3 digits 12 reversed error", "frame c51f02"),
    ("dev key 0 5", "frame 05a5"),
    ("dev key 0 5 type4", "frame 040005"),
    ("dev frame 1 0102ff", "frame 0102ff"),
])
def test_reader_frames_are_queued_with_their_bytes(board, line, shown):
    start_real(board)
    assert board.ok(line) == [shown]


@pytest.mark.parametrize("line", [
    "dev card 4 w26 1 1",
    "dev card 0 w26 256 1",
    "dev card 0 wiegand 3 1",
    "dev card 0 wiegand 8 1ff",
    "dev card 0 digits 12a4",
    "dev card 0 digits " + "1" * 61,
    "dev key 0 16",
    "dev frame 0 " + "00" * 33,
    "dev frame 0 xyz",
    "dev input 16 alarm on",
    "dev input 1 smoke on",
    "dev inputs 2 00000000",
    "dev mcu dead maybe",
    "dev tamper ajar",
    "dev lockfail 5 failed",
    "dev jumper JP4 fitted",
    "dev power mains fail",
    "dev battery many",
    "dev clock reg 8 00",
    "dev link 3 up",
])
def test_bad_device_commands_are_refused(board, line):
    start_real(board)
    lines, error = board.command(line)
    assert error is not None
    assert board.ok("dev ping") == ["pong"]


def test_unpowered_and_full_reader_ports(board):
    start_real(board)
    board.ok("dev reader 2 status absent")
    assert board.command("dev frame 2 01")[1] == "absent"
    # An MCU that never answers port 3's reads keeps its frames.
    board.ok("dev mcu fail silent 13 on")
    for _ in range(16):
        board.ok("dev frame 3 01")
    assert board.command("dev frame 3 01")[1] == "full"


def test_monitor_and_power_readings(board):
    start_real(board)
    board.ok("dev tamper open")
    board.ok("dev lockfail 2 failed")
    board.ok("dev power ac fail")
    board.ok("dev battery 120 130 118")
    board.ok("dev link 2 up")
    power = board.ok("dev power")
    assert "ac active" in power and "dc inactive" in power and "readings 120 130 118" in power
    # The controller's start-up drives the four relays off and gives every channel its first
    # flag (command 8).
    assert wait_for(lambda: board.ok("dev relays") == ["1 off", "2 off", "3 off", "4 off"]), board.ok("dev relays")
    assert len(board.ok("dev locks")) == 8
    assert wait_for(lambda: board.ok("dev outputs")[0] == "0 off flags 10"), board.ok("dev outputs")
    clock = board.ok("dev clock")[0]
    assert re.fullmatch(r"registers [0-9a-f]{16}", clock)
    board.ok("dev clock reg 0 80")
    assert board.ok("dev clock")[0].startswith("registers 80")


def test_conditions_survive_a_reboot_and_a_kill(board):
    start_real(board)
    board.ok("dev input 3 alarm on")
    board.ok("dev input 12 tamper on")
    board.ok("dev tamper open")
    board.ok("dev clock reg 5 12")
    assert board.ok("dev inputs") == ["inputs 0 00000008", "inputs 1 00001000"]
    board.ok("power-cycle")
    await_devices(board)
    assert board.ok("dev inputs") == ["inputs 0 00000008", "inputs 1 00001000"]
    for pid in board_processes(board.folder):
        os.kill(pid, signal.SIGKILL)
    board.wait("application=none")
    board.ok("push-button")
    await_devices(board)
    assert board.ok("dev inputs") == ["inputs 0 00000008", "inputs 1 00001000"]
    assert "tamper_open 1" in board.host("state/conditions").read_text()
    assert board.ok("dev clock")[0][len("registers ") + 10:][:2] == "12"


def test_a_fitted_jumper_reaches_the_registry_at_the_next_boot(board):
    start_real(board)
    board.ok("dev jumper JP3 fitted")
    assert "jp3 = fitted" in board.host("board.conf").read_text().splitlines()
    board.ok("power-cycle")
    board.wait("started=50")
    registry = board.host("registry").read_text()
    assert re.search(r'"JumperJP3"\s*=\s*dword:0+\b', registry, re.IGNORECASE) or "jumperjp3" in registry.lower()


def test_the_mcu_restarts_at_every_boot(board):
    start_real(board)
    board.ok("dev mcu restart")
    board.ok("dev mcu dead on")
    assert "mode dead" in board.ok("dev mcu")
    board.ok("power-cycle")
    await_devices(board)


# ---------------------------------------------------------------------------------------
# With the application's microcontroller link

def traced(board, code):
    pattern = (r"CController::GetControllerMessage code %d index (\d+) a (0x[0-9A-F]+) b 0x[0-9A-F]+ "
               r"data ([0-9a-f]+)") % code
    return board.wait_log(pattern)[0]


def test_a_card_and_the_monitor_reach_the_controller(board):
    start_real(board, LINK_SPEED, ["--trace-messages"])
    assert link_results(board) == ["2"]
    board.ok("dev card 0 w26 12 3456")
    index, a, data = traced(board, 4)
    assert index == "0" and data.startswith("17011b180000") and set(data[12:]) == {"0"}
    # The controller's start-up reads both input words; an alarm afterwards posts its group's.
    board.wait_log(r"code 1 index [01] a 0x0 ", count=2)
    board.ok("dev input 3 alarm on")
    board.wait_log(r"code 1 index 0 a 0x8 ")
    board.ok("dev tamper open")
    board.wait_log(r"code 30 index 0 a 0x4 ")
    board.ok("dev lockfail 2 failed")
    board.wait_log(r"code 25 index 1 a 0x1 ")
    board.ok("dev power ac fail")
    board.wait_log(r"code 30 index 0 a 0x100 ")


def test_an_input_in_alarm_at_boot_reaches_the_controller(board):
    start_real(board, LINK_SPEED, ["--trace-messages"])
    board.ok("dev input 3 alarm on")
    board.ok("power-cycle")
    await_devices(board)
    # The word the MCU kept over the reboot, posted to the controller of the new boot.
    boot = board.status()["boot"]
    word = "CController::GetControllerMessage code 1 index 0 a 0x8 "
    assert wait_for(lambda: any(text.startswith(word) for text in board.log_texts(boot))), board.log_texts(boot)[-40:]


def test_a_new_image_reflashes_once(board):
    if not MCUBIN.exists():
        pytest.fail("%s is missing" % MCUBIN)
    subprocess.run([str(MCUBIN), str(board.host("vol/Windows/MCU.BIN")), "--version", "31", "--seed", "5"], check=True)
    start_real(board, LINK_SPEED)
    # A reflash of every block comes before the result line.
    assert link_results(board) == ["1"]
    image = board.host("vol/Windows/MCU.BIN").read_bytes()
    assert image[:12288] == board.host("state/mcu/flash").read_bytes()[:12288]
    board.ok("power-cycle")
    await_devices(board)
    assert link_results(board, 2) == ["1", "2"]


def test_an_interrupted_update_reflashes_at_the_next_boot(board):
    board.host("state/mcu/mode").write_text("bootloader\n")
    start_real(board, MCU_CHECK_SPEED, ["--trace-messages"])
    # A reflash of every block comes before the result line.
    assert link_results(board) == ["1"]
    assert board.host("state/mcu/mode").read_text() == "application\n"
    assert "mode application" in board.ok("dev mcu")
    # The reflash left no failed command: the controller's check takes the MCU.
    assert wait_for(lambda: past_the_first_check(board), 120), board.status()
    assert REJECTED not in board.debug_log()
