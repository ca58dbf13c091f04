"""The doors on the real program: the factory Doors.DAT, a record set through the scenario
application and kept over a boot, a record that does not end as a saved one refused at the next
boot; a request to exit at the factory door, with and without a passage, and at a door whose
saved record holds the lock for a while after the relock."""
import struct
import subprocess

import pytest

from conftest import BUILD, ROOT, wait_for
from storefiles import records, signed_sum, wait_nand_copies

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TABLEDUMP = BUILD / "tools" / "tabledump"
GOLDEN = ROOT / "tests" / "access" / "data" / "Doors-defaults.DAT"
DOORS = "vol/RamDisk/Doors.DAT"
FILE_BYTES = 8 + 16 * 800 + 4
EVENTS = "vol/RamDisk/EventBuffer"
DOOR_EVENT, DOOR_STATE = 3, 15
MCU_INPUT_EVENTS = 0x30  # the MCU's "input group changed" event bits
LOCK_DEVICE_NORMAL = 17
# Bytes 8 to 21 of the door's records: class, host offline, source, parameter, two data words.
UNLOCKED_BY_REX = bytes.fromhex("0F 00 00 00 68 00 04 01 00 00 00 00 00 00")
REX_GRANTED = bytes.fromhex("03 00 00 00 0B 00 00 00 00 00 00 00 00 00")
LOCKED_AFTER_REX = bytes.fromhex("0F 00 00 00 08 00 04 01 00 00 00 00 00 00")
OPENED = bytes.fromhex("03 00 00 00 05 00 00 00 00 00 00 00 00 00")
CLOSED = bytes.fromhex("03 00 00 00 0A 00 00 00 00 00 00 00 00 00")


def record_at(door):
    return 8 + 800 * door


def whole_doors_file(board):
    path = board.host(DOORS)
    return path.exists() and path.stat().st_size == FILE_BYTES


def test_a_fresh_program_writes_the_factory_doors_file(board):
    board.start(speed=20, app=None)
    board.wait("started=50")
    assert wait_for(lambda: whole_doors_file(board)), "no Doors.DAT"
    assert board.host(DOORS).read_bytes() == GOLDEN.read_bytes()
    run = subprocess.run([str(TABLEDUMP), str(board.host(DOORS))], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[:5] == ["size 12812", "id 7 (Doors.DAT)", "length 800", "data 12800", "sum good"]


def test_a_set_record_comes_back_and_a_foreign_record_refuses_the_table(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_bytes(
        b"doors 0 44 3\ndoors 16 0 1\ndoors 0 800 1\ndoors 0 44 256\ndoors 0 44\ndoors x 44 3\n")
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(r"scenario: refused doors x 44 3")
    texts = [text for text in board.log_texts(1) if text.startswith("scenario: ")]
    assert texts == ["scenario: ran doors 0 44 3", "scenario: refused doors 16 0 1", "scenario: refused doors 0 800 1",
                     "scenario: refused doors 0 44 256", "scenario: refused doors 0 44", "scenario: refused doors x 44 3"]
    assert wait_for(lambda: whole_doors_file(board) and board.host(DOORS).read_bytes()[record_at(0) + 44] == 3)
    wait_nand_copies(board, ["Doors.DAT", "Index.DAT"])

    board.ok("power-cycle")
    board.wait("boot=2")
    board.wait("started=50")
    board.wait_log(r"StartUp: tables loaded")
    assert board.host(DOORS).read_bytes()[record_at(0) + 44] == 3

    # While the board is off, record 9 of the NAND copy ends in 20206 under a matching trailer.
    assert board.stop() == 0
    nand = board.host("vol/NandDisk/RamDisk/Doors.DAT")
    body = bytearray(nand.read_bytes()[:-4])
    struct.pack_into("<I", body, record_at(9) + 792, 20206)
    nand.write_bytes(bytes(body) + struct.pack("<I", signed_sum(body)))
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(r"StartUp: factory state", 2)
    startups = [text.split(",")[0] for text in board.log_texts() if text.startswith("StartUp: ")]
    assert startups == ["StartUp: factory state", "StartUp: tables loaded", "StartUp: factory state"], startups


def store_records(board):
    """The event store's records, oldest first; none before its header exists."""
    if not board.host(EVENTS + "/RamDiskBuffer.pro").exists():
        return []
    return records(board.host(EVENTS))


def after_boot_events(board):
    """The door records (classes 3 and 15) written after the four lock-device reads of the boot
    (event 17 of doors 0 to 3), or None while those have not all been written."""
    found, door_records = set(), None
    for record in store_records(board):
        if door_records is not None:
            if record[8] in (DOOR_EVENT, DOOR_STATE):
                door_records.append(record)
            continue
        source, parameter = struct.unpack_from("<HH", record, 10)
        if record[8] == DOOR_EVENT and parameter == LOCK_DEVICE_NORMAL:
            found.add(source)
            if found == {0, 1, 2, 3}:
                door_records = []
    return door_records


def wait_door_records(board, count):
    """The first count door records after the boot events, each whole (its sum good)."""
    got = []

    def enough():
        got[:] = after_boot_events(board) or []
        return len(got) >= count
    assert wait_for(enough), [r[8:22].hex(" ") for r in got]
    for record in got:
        assert struct.unpack_from("<I", record, 22)[0] == signed_sum(record[:22]), record.hex(" ")
    return got


def set_input(board, number, alarm):
    """The MCU input set, then read by the program: a change made before that read would reach
    the program together with this one, handled in input order rather than in the order made."""
    board.ok(f"dev input {number} alarm {'on' if alarm else 'off'}")

    def read():
        events = [line for line in board.ok("dev mcu") if line.startswith("events ")]
        return bool(events) and int(events[0].split()[1], 16) & MCU_INPUT_EVENTS == 0
    assert wait_for(read), board.ok("dev mcu")


def lock_requests(board, output):
    """(board tick, mode) of each request for lock output 1..8 that the monitor saw, oldest first."""
    requests = []
    for line in board.ok("dev locks history"):
        _, tick, _, number, _, mode = line.split()
        if int(number) == output:
            requests.append((int(tick), int(mode)))
    return requests


def wait_lock_mode(board, output, mode, after):
    """The tick of the first request of mode for output after the first `after` requests."""
    found = []

    def seen():
        found[:] = [tick for tick, m in lock_requests(board, output)[after:] if m == mode]
        return bool(found)
    assert wait_for(seen), lock_requests(board, output)
    return found[0]


def board_tick_now(board, output):
    """The board's tick as the monitor's model sees it now: the last request's tick plus its age."""
    last_tick = lock_requests(board, output)[-1][0]
    line = board.ok("dev locks")[output - 1]
    return last_tick + int(line.split()[-1])


def record_second(record):
    second, minute, hour = record[0], record[1], record[2]
    return (hour * 60 + minute) * 60 + second


def test_a_request_to_exit_unlocks_the_factory_door_for_its_unlock_time(board):
    board.start(speed=10, app=None)
    board.wait("started=50")
    assert wait_for(lambda: after_boot_events(board) is not None), "no lock-device reads at the boot"
    assert after_boot_events(board) == []

    # A press and its release, nobody through: released at once, locked after the 10 s.
    before = len(lock_requests(board, 1))
    now = board_tick_now(board, 1)
    board.ok("dev input 1 alarm on")
    released = wait_lock_mode(board, 1, 3, before)
    board.ok("dev input 1 alarm off")
    relocked = wait_lock_mode(board, 1, 1, before)
    assert released - now <= 1000
    assert 9000 <= relocked - released <= 11000
    assert [r[8:22] for r in wait_door_records(board, 3)] == [UNLOCKED_BY_REX, REX_GRANTED, LOCKED_AFTER_REX]

    # A press, the door opened, the button let go and the door shut: locked at the close.
    before = len(lock_requests(board, 1))
    board.ok("dev input 1 alarm on")
    released = wait_lock_mode(board, 1, 3, before)
    set_input(board, 0, True)
    set_input(board, 1, False)
    set_input(board, 0, False)
    relocked = wait_lock_mode(board, 1, 1, before)
    assert relocked - released < 9000, "locked by the unlock time, not at the close"
    got = [r[8:22] for r in wait_door_records(board, 8)]
    assert got[3:] == [UNLOCKED_BY_REX, REX_GRANTED, OPENED, LOCKED_AFTER_REX, CLOSED], [g.hex(" ") for g in got]


def test_a_saved_relock_hold_keeps_the_lock_after_a_boot(board):
    if not SCENARIOAPP.exists():
        pytest.fail("build the scenario application first")
    board.host("vol/NandDisk/scenario.txt").write_bytes(b"doors 0 44 3\n")
    board.start(speed=10, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(r"scenario: ran doors 0 44 3")
    assert wait_for(lambda: whole_doors_file(board) and board.host(DOORS).read_bytes()[record_at(0) + 44] == 3)
    wait_nand_copies(board, ["Doors.DAT", "Index.DAT"])
    assert board.stop() == 0

    board.start(speed=10, app=None)
    board.wait("started=50")
    board.wait_log(r"StartUp: tables loaded")
    assert wait_for(lambda: after_boot_events(board) is not None), "no lock-device reads at the boot"
    before = len(lock_requests(board, 1))
    board.ok("dev input 1 alarm on")
    released = wait_lock_mode(board, 1, 3, before)
    board.ok("dev input 1 alarm off")
    relocked = wait_lock_mode(board, 1, 1, before)
    # 10 s of unlock: 7 s released, then 3 s locked while the access still holds.
    assert 6000 <= relocked - released <= 8000
    unlocked, granted, locked = wait_door_records(board, 3)
    assert [unlocked[8:22], granted[8:22], locked[8:22]] == [UNLOCKED_BY_REX, REX_GRANTED, LOCKED_AFTER_REX]
    assert 9 <= record_second(locked) - record_second(unlocked) <= 11
