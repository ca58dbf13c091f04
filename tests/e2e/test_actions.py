"""The action definitions on the real program: a timed relay action set by the scenario
application runs at its minute and is kept in ActionDefs.DAT over a power cycle; a repeating
record that cannot move does not keep the next start-up from running."""
import datetime
import re
import struct

from conftest import wait_for
from storefiles import wait_nand_copies
from test_alarm import board_now, relay_on_ticks
from test_devices import await_devices
from test_io import SCENARIOAPP, TABLEDUMP, logged_at, relay_history, run_tool, start

HEADER_BYTES = 8
RECORD_BYTES = 19
RECORDS = 1500
REPEATING = 1 << 31
TIMED_RELAY, TIMED = 5, 1
# The value of a relay request that switches it off.
RELAY_OFF = 3
ACTIONS = "ActionDefs.DAT"


def ram_file(board):
    return board.host("vol/RamDisk/" + ACTIONS)


def whole_file(board):
    path = ram_file(board)
    return path.exists() and path.stat().st_size == HEADER_BYTES + RECORD_BYTES * RECORDS + 4


def first_record(board):
    """(when, action, target, duration, kind) of record 0 in the RAM-disk file."""
    data = ram_file(board).read_bytes()
    when, = struct.unpack_from("<I", data, HEADER_BYTES)
    action, target, duration, kind = struct.unpack_from("<BBHB", data, HEADER_BYTES + 14)
    return when, action, target, duration, kind


def minute_of(when):
    return datetime.datetime(2000 + (when & 0x3F), (when >> 6) & 0xF, (when >> 10) & 0x3F,
                             (when >> 16) & 0x1F, (when >> 21) & 0x3F)


def relay_2(board):
    return [line for line in board.ok("dev relays") if line.startswith("2 ")]


def test_a_timed_relay_action_runs_at_its_minute_and_is_kept_over_a_power_cycle(board):
    start(board, "actions 1", speed=10)
    assert wait_for(lambda: whole_file(board) and first_record(board)[4] == TIMED)
    when, action, target, duration, kind = first_record(board)
    assert (action, target, duration, when & REPEATING) == (TIMED_RELAY, 1, 5, 0)
    minute = minute_of(when)
    assert minute - datetime.timedelta(minutes=1) <= board_now(board) < minute + datetime.timedelta(minutes=1)
    lines = run_tool(TABLEDUMP, ram_file(board))
    assert lines[:5] == ["size 28512", "id 31 (ActionDefs.DAT)", "length 28500", "data 28500", "sum good"], lines

    # On at its minute, off 5 s later.
    before = len(relay_history(board))
    assert wait_for(lambda: relay_2(board) == ["2 on"]), board.ok("dev relays")
    switched_on = board_now(board)
    assert minute <= switched_on < minute + datetime.timedelta(seconds=10)
    on_ticks = relay_on_ticks(board, before, relay=2)
    assert on_ticks, relay_history(board)
    assert wait_for(lambda: relay_on_ticks(board, before, relay=2, value=RELAY_OFF)), relay_history(board)
    off_tick = relay_on_ticks(board, before, relay=2, value=RELAY_OFF)[0]
    assert 4000 <= off_tick - on_ticks[0] <= 6000, (on_ticks, off_tick)
    assert relay_2(board) == ["2 off"]

    # The record kept over a power cycle.
    saved = ram_file(board).read_bytes()
    wait_nand_copies(board, [ACTIONS])
    board.ok("power-cycle")
    board.wait("boot=2")
    await_devices(board)
    assert ram_file(board).read_bytes() == saved


def test_a_repeating_record_that_cannot_move_lets_the_next_boot_run(board):
    start(board, "actions loop", speed=10)
    # Stored as it came, repeating, and its NAND copy in place.
    assert wait_for(lambda: whole_file(board) and first_record(board)[4] == TIMED)
    when = first_record(board)[0]
    assert when & REPEATING and when & 0x78000000 == 0
    assert minute_of(when).year == board_now(board).year - 1
    wait_nand_copies(board, [ACTIONS])
    assert first_record(board)[0] == when

    cycled = board_now(board)
    board.ok("power-cycle")
    board.wait("boot=2")
    started = board.wait_log(r"(?m)^\S+ \S+ 2\b[^\t]*\tStartUp: .*$")[0]
    assert logged_at(started) <= cycled + datetime.timedelta(seconds=30), started
    await_devices(board)
    # The record stops repeating on the date it had.
    assert wait_for(lambda: first_record(board)[0] == when & ~REPEATING), hex(first_record(board)[0])

    assert wait_for(lambda: board_now(board) >= cycled + datetime.timedelta(seconds=150), 150), board.status()
    status = board.status()
    assert (status["boot"], status["application"]) == ("2", "running"), status


REFUSED = (
    "actions 256",
    "actions -1",
    "actions one",
    "actions",
    "actions 1 2",
    "actions loop 1",
    "actions loops",
)


def test_actions_lines_with_bad_arguments_are_refused(board):
    start_lines = REFUSED + ("actions 1",)
    board.host("vol/NandDisk/scenario.txt").write_bytes("".join(line + "\n" for line in start_lines).encode())
    board.start(speed=10, app=SCENARIOAPP)
    await_devices(board)
    board.wait_log(re.escape("scenario: ran actions 1"))
    for line in REFUSED:
        assert "scenario: refused " + line in board.log_texts(), line
    assert "scenario: ran actions 1" in board.log_texts()
