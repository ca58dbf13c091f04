"""The readers, inputs, outputs and relays of the real program: the tables a fresh board saves
and loads again, and the io scenario (input 3 switching relay 0, reader 0 with a keypad and
presence supervision, a door signal for output 2) driven through the board's devices."""
import datetime
import re
import subprocess

import pytest

from conftest import BUILD, wait_for
from storefiles import wait_nand_copies
from test_devices import await_devices

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TABLEDUMP = BUILD / "tools" / "tabledump"
EVENTDUMP = BUILD / "tools" / "eventdump"

SUPERVISION_SECONDS = 5
IO_SCENARIO = ("io input 3 schedule 1 relay 0", "io relay 0 enable",
               "io reader 0 keypad supervise %d auto" % SUPERVISION_SECONDS, "io signal IO_SIGNAL 0 0 1")

# The tables of the readers, inputs, outputs and relays: file, id, record size, whole size.
TABLES = (
    ("CardDrivers.DAT", 5, 242, 30988),
    ("CardReaders.DAT", 6, 28, 460),
    ("Inputs.DAT", 8, 62, 15884),
    ("Outputs.DAT", 9, 98, 6284),
    ("Relays.DAT", 10, 6, 1548),
)
INPUT_BYTES = 62
HEADER_BYTES = 8


def run_tool(tool, path):
    if not tool.exists():
        pytest.fail("%s is missing: build first" % tool)
    run = subprocess.run([str(tool), str(path)], capture_output=True, text=True, timeout=60)
    return run.stdout.splitlines()


def present_tables(board):
    for line in run_tool(TABLEDUMP, board.host("vol/RamDisk/Index.DAT")):
        if line.startswith("present"):
            return [int(word) for word in line.split()[1:]]
    return []


def events(board):
    """The event store's records as dicts of their numeric fields, with their board time."""
    store = board.host("vol/RamDisk/EventBuffer")
    if not (store / "RamDiskBuffer.pro").exists():
        return []
    records = []
    for line in run_tool(EVENTDUMP, store):
        words = line.split()
        if len(words) < 4 or words[3] != "class":
            continue
        record = {key: int(value) for key, value in zip(words[3::2], words[4::2]) if value.isdigit()}
        record["time"] = datetime.datetime.fromisoformat(words[1] + " " + words[2])
        records.append(record)
    return records


def board_time(text):
    return datetime.datetime.fromisoformat(text.replace("T", " "))


def logged_at(line):
    """The board time of a debug-log line."""
    date, time = line.split()[:2]
    return board_time(date + " " + time)


def start(board, *lines, speed=20):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_bytes("".join(line + "\n" for line in lines).encode())
    board.start(speed=speed, app=SCENARIOAPP, args=["--trace-messages"])
    await_devices(board)
    for line in lines:
        board.wait_log(re.escape("scenario: ran " + line))


def trace(code, index=0):
    """The start of the debug line of a message the controller takes, with --trace-messages."""
    return "CController::GetControllerMessage code %d index %d" % (code, index)


def traced(board, code):
    return [text for text in board.log_texts() if text.startswith(trace(code))]


def relay_history(board):
    return board.ok("dev relays history")


# io lines the scenario refuses: objects that do not exist, values out of range, words missing,
# misspelt or left over.
REFUSED = (
    "io input 256 schedule 1 relay 0",
    "io input -1 schedule 1 relay 0",
    "io input 3 schedule 128 relay 0",
    "io input 3 schedule -1 relay 0",
    "io input 3 schedule 1 relay 256",
    "io input 3 schedule 1 relay -1",
    "io input 3 schedules 1 relay 0",
    "io input 3 schedule 1",
    "io input 3 schedule 1 relay 0 temporary",
    "io relay 256 enable",
    "io relay 0 disable",
    "io relay zero enable",
    "io relay 0 enable now",
    "io reader 16 keypad supervise 5 auto",
    "io reader 0 keypad supervise 0 auto",
    "io reader 0 keypad supervise 65536 auto",
    "io reader 0 keypad supervise 5",
    "io signal IO_SIGNAL 16 0 1",
    "io signal IO_SIGNAL 0 40 1",
    "io signal IO_SIGNAL 0 0 2",
    "io signal IO_SIGNAL 0 -1 1",
    "io signal IO_SIGNAL 0 0",
    "io signal IO_SIGNAL 0 0 1 1",
)


def test_io_lines_with_bad_arguments_are_refused_and_the_lines_after_them_run(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_text("".join(line + "\n" for line in REFUSED + IO_SCENARIO))
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    expected = ["scenario: refused " + line for line in REFUSED] + ["scenario: ran " + line for line in IO_SCENARIO]

    def texts():
        return [text for text in board.log_texts() if text.startswith("scenario: ")]
    assert wait_for(lambda: len(texts()) >= len(expected)), texts()
    assert texts() == expected


def test_a_fresh_board_saves_the_io_tables_whole_and_loads_them_at_the_next_start(board):
    board.start(speed=20, app=None)
    await_devices(board)
    for name, table_id, record, size in TABLES:
        path = board.host("vol/RamDisk/" + name)
        assert wait_for(lambda: path.exists() and path.stat().st_size == size), name
        lines = run_tool(TABLEDUMP, path)
        assert {"id %d (%s)" % (table_id, name), "length %d" % record, "sum good"} <= set(lines), lines
    assert wait_for(lambda: {5, 6, 8, 9, 10} <= set(present_tables(board))), present_tables(board)

    wait_nand_copies(board, sorted(path.name for path in board.host("vol/RamDisk").glob("*.DAT")))
    board.ok("push-button")
    board.wait("boot=2")
    await_devices(board)
    assert wait_for(lambda: any(text.startswith("StartUp: ") for text in board.log_texts(2)))
    assert [text for text in board.log_texts(2) if text.startswith("StartUp: ")][0].startswith(
        "StartUp: tables loaded"), board.log_texts(2)


def test_the_alarm_of_input_3_switches_relay_0_and_both_are_written_as_events(board):
    start(board, *IO_SCENARIO)
    # The io lines' settings reach the files. The inputs' save and the devices' reset two seconds
    # after the start (which drives the on-board relays 0..3 again) re-evaluate every relay: the
    # alarm comes after both, so what relay 0 shows is the alarm's own doing.
    inputs, relays = board.host("vol/RamDisk/Inputs.DAT"), board.host("vol/RamDisk/Relays.DAT")

    def saved():
        try:
            data, relay = inputs.read_bytes(), relays.read_bytes()
        except FileNotFoundError:  # between a save's removal and its new file
            return False
        record = data[HEADER_BYTES + 3 * INPUT_BYTES:HEADER_BYTES + 4 * INPUT_BYTES]
        # enabled, monitoring schedule 1, the activate link to relay 0, not temporary
        link = (record[0], record[10], record[12], record[13], record[14], record[16:18]) if record[17:] else None
        return link == (1, 1, 1, 0, 0, b"\0\0") and relay[HEADER_BYTES:HEADER_BYTES + 1] == b"\1"
    assert wait_for(saved)
    board.wait_log(re.escape(trace(29, 3) + " a 0x0"))

    board.ok("dev input 3 alarm on")
    assert wait_for(lambda: "1 on" in board.ok("dev relays")), board.ok("dev relays")
    assert relay_history(board)[-1].endswith("relay 1 value 1"), relay_history(board)

    def logged():
        records = events(board)
        return (any(r["class"] == 4 and r["source"] == 3 and r["parameter"] & 0x80 for r in records) and
                any(r["class"] == 17 and r["source"] == 0 and r["word1"] == 4 for r in records))
    assert wait_for(logged), events(board)[-10:]

    board.ok("dev input 3 alarm off")
    assert wait_for(lambda: "1 off" in board.ok("dev relays")), board.ok("dev relays")
    assert relay_history(board)[-1].endswith("relay 1 value 3"), relay_history(board)


def test_a_card_and_five_keys_reach_the_controller_with_the_pin_masked(board):
    start(board, *IO_SCENARIO)
    board.ok("dev card 0 w26 12 3456")
    board.wait_log(re.escape(trace(5) + " a 0xC0D80 b 0x0"))
    card = [text for text in board.log_texts() if text.startswith((trace(4), trace(5)))]
    assert card[0].startswith(trace(4) + " a ") and card[1].startswith(trace(5)), card
    assert wait_for(lambda: any(re.search(r"value 500", line) for line in board.ok("indicator --history")))
    for _ in range(5):
        board.ok("dev key 0 7")
    board.wait_log(re.escape(trace(11) + " masked"))
    assert wait_for(lambda: len(traced(board, 10)) == 5)
    assert all(text.endswith("masked") for text in traced(board, 10) + traced(board, 11))
    assert len(traced(board, 11)) == 1
    # The key frames themselves: one masked code-4 line each; the card's is the only one with data.
    assert len([text for text in traced(board, 4) if text.endswith("masked")]) == 5
    assert len([text for text in traced(board, 4) if not text.endswith("masked")]) == 1


def test_reader_0_goes_absent_once_and_a_reported_kind_loads_its_driver(board):
    start(board, *IO_SCENARIO)
    board.ok("dev reader 0 status absent")
    asked = board_time(board.status()["board_time"])
    board.wait_log(re.escape(trace(20) + " a 0x0"))
    absent = [line for line in board.debug_log().splitlines() if trace(20) in line]
    # Four periods at most (the reply already in hand, then three missing ones), and one more
    # for a loaded machine.
    assert (logged_at(absent[0]) - asked).total_seconds() <= 5 * SUPERVISION_SECONDS, absent
    board.pass_board_seconds(4 * SUPERVISION_SECONDS)
    assert len(traced(board, 20)) == 1

    board.ok("dev reader 0 status 001E")
    board.wait_log(re.escape(trace(24) + " a 0x1"))
    assert traced(board, 19)
    driver = board.host("vol/Windows/CRD_WNR.DRV").read_bytes()
    saved = board.host("vol/RamDisk/CardDrivers.DAT")
    assert wait_for(lambda: saved.exists() and saved.read_bytes()[8:250] == driver)


def test_a_door_signal_switches_output_2_on_for_its_annunciation_time(board):
    # Slow enough that the console sees the output's five board seconds on a loaded machine.
    start(board, *IO_SCENARIO, speed=5)

    def lit():
        return [line.split(" flags")[0] for line in board.ok("dev outputs") if " off" not in line]
    assert lit() == []
    board.ok("event IO_SIGNAL")
    board.wait_log(re.escape("scenario: signalled IO_SIGNAL"))
    assert wait_for(lambda: lit() == ["8 on:0,0,0"]), board.ok("dev outputs")
    assert wait_for(lambda: lit() == []), board.ok("dev outputs")

    # The output's events: on with code 0 and its timer, then off (no code) when the timer ends.
    def switched():
        records = [r for r in events(board) if r["class"] == 18 and r["source"] == 2]
        ons = [n for n, r in enumerate(records) if r["parameter"] & 4 and r["word1"] == 0]
        offs = [r for r in records[ons[0] + 1:] if not r["parameter"] & 4] if ons else []
        return (records[ons[0]], offs[0]) if offs else None
    assert wait_for(switched), events(board)[-5:]
    on, off = switched()
    assert on["parameter"] & 8 and off["word1"] == 40, (on, off)
    # Code 0 lasts 5 s; the store keeps whole seconds, and a loaded machine may end it late.
    assert 4 <= (off["time"] - on["time"]).total_seconds() <= 60, (on, off)


def test_a_signal_line_ends_its_thread_when_the_controller_resets(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_text("io signal IO_SIGNAL 0 0 1\nreset 6 2\n")
    # Slow enough that the thread's look at the controller (every 100 board ms) comes within the
    # second the reset waits before the board restarts, on a loaded machine too.
    board.start(speed=5, app=SCENARIOAPP)
    board.wait_log(re.escape("scenario: ran io signal IO_SIGNAL 0 0 1"))
    board.ok("event IO_SIGNAL")
    board.wait_log(re.escape("scenario: signalled IO_SIGNAL"))
    board.wait("boot=2", 90)
    texts = board.log_texts(1)
    assert texts.index("CController::Reset mode 6") < texts.index("scenario: signal IO_SIGNAL ended"), texts
