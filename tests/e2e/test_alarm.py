"""The alarm interface of door 0 on the real program: armed by its status input 5, with an exit
delay of 30 s that shunts input 7 and its armed relay action on relay 0 (board relay 1), set by the
scenario application; the armed state saved and kept over a power cycle without a new arming."""
import datetime
import re

from conftest import wait_for
from storefiles import wait_nand_copies
from test_devices import await_devices
from test_doors import board_tick_now, record_at, whole_doors_file
from test_io import SCENARIOAPP, events, relay_history, start

SCENARIO = "alarm 0 5 30 7 0"
DOOR_EVENT = 3
ARMED, DISARMED, EXIT_DELAY_START, EXIT_DELAY_END = 22, 23, 24, 25
ALARM_EVENTS = (ARMED, DISARMED, EXIT_DELAY_START, EXIT_DELAY_END)
STATUS_FLAG = 740
LOCK = 1
SAVED = ["Doors.DAT", "Relays.DAT", "Inputs.DAT", "RuntimeVariables.DAT", "Index.DAT"]


def alarm_events(board, since=None):
    """(code, board time) of door 0's alarm-interface events, oldest first; since: only those
    stamped at or after that board time."""
    found = []
    for record in events(board):
        code = record["parameter"] & 0xFF
        if record["class"] == DOOR_EVENT and record["source"] == 0 and code in ALARM_EVENTS:
            if since is None or record["time"] >= since.replace(microsecond=0):
                found.append((code, record["time"]))
    return found


def board_now(board):
    return datetime.datetime.fromisoformat(board.status()["board_time"].replace("T", " "))


def relay_1(board):
    return [line for line in board.ok("dev relays") if line.startswith("1 ")]


def relay_on_ticks(board, after, relay=1, value=1):
    """The ticks of the requests that switched board relay `relay` to `value` (on by default),
    after the first `after` lines."""
    ticks = []
    for line in relay_history(board)[after:]:
        words = line.split()
        if words[-4:] == ["relay", str(relay), "value", str(value)]:
            ticks.append(int(words[words.index("tick") + 1]))
    return ticks


def test_the_status_input_arms_door_0_and_the_armed_state_survives_a_power_cycle(board):
    start(board, SCENARIO, speed=10)
    # The record saved (which also lets the start-up's device reset pass) before the input.
    assert wait_for(lambda: whole_doors_file(board) and
                    board.host("vol/RamDisk/Doors.DAT").read_bytes()[record_at(0) + STATUS_FLAG] == 1)
    assert relay_1(board) == ["1 off"]

    # (1) Armed: board relay 1 on within one board second, then events 24 and 22.
    before = len(relay_history(board))
    now = board_tick_now(board, LOCK)
    board.ok("dev input 5 alarm on")
    assert wait_for(lambda: relay_on_ticks(board, before)), relay_history(board)
    assert relay_on_ticks(board, before)[0] - now <= 1000
    assert relay_1(board) == ["1 on"]
    assert wait_for(lambda: len(alarm_events(board)) >= 2), alarm_events(board)
    assert [code for code, _ in alarm_events(board)] == [EXIT_DELAY_START, ARMED]

    # (2) The exit delay ends 30 board seconds later.
    assert wait_for(lambda: len(alarm_events(board)) >= 3), alarm_events(board)
    (start_code, started), _, (end_code, ended) = alarm_events(board)
    assert (start_code, end_code) == (EXIT_DELAY_START, EXIT_DELAY_END)
    assert 29 <= (ended - started).total_seconds() <= 31, alarm_events(board)

    # (3) A power cycle on the saved tables: relay 1 on again, no new arming or exit delay.
    wait_nand_copies(board, SAVED)
    cycled = board_now(board)
    board.ok("power-cycle")
    board.wait("boot=2")
    await_devices(board)
    assert [t for t in board.log_texts(2) if t.startswith("StartUp: ")][0].startswith("StartUp: tables loaded")
    assert wait_for(lambda: relay_1(board) == ["1 on"]), board.ok("dev relays")
    # Past the device reset two seconds after the start-up, which drives the relays again.
    board.pass_board_seconds(5)
    assert relay_1(board) == ["1 on"]
    assert alarm_events(board, since=cycled) == []

    # (4) The status input, still in alarm on the board, goes normal: disarmed, relay 1 off.
    board.ok("dev input 5 alarm off")
    assert wait_for(lambda: relay_1(board) == ["1 off"]), board.ok("dev relays")
    assert wait_for(lambda: alarm_events(board, since=cycled)), alarm_events(board)
    assert [code for code, _ in alarm_events(board, since=cycled)] == [DISARMED]


REFUSED = (
    "alarm 16 5 30 7 0",
    "alarm 0 256 30 7 0",
    "alarm 0 -1 30 7 0",
    "alarm 0 5 65536 7 0",
    "alarm 0 5 -1 7 0",
    "alarm 0 5 30 256 0",
    "alarm 0 5 30 7 256",
    "alarm 0 5 30 7",
    "alarm 0 5 30 7 0 1",
    "alarm zero 5 30 7 0",
)


def test_alarm_lines_with_bad_arguments_are_refused(board):
    start_lines = REFUSED + (SCENARIO,)
    board.host("vol/NandDisk/scenario.txt").write_bytes("".join(line + "\n" for line in start_lines).encode())
    board.start(speed=10, app=SCENARIOAPP)
    await_devices(board)
    board.wait_log(re.escape("scenario: ran " + SCENARIO))
    for line in REFUSED:
        assert "scenario: refused " + line in board.log_texts(), line
