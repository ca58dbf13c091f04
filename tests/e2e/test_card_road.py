"""One card from reader port 0 to the lock and the event store on the real program: a card seeded
by the scenario application and saved, then the product booted on those tables, offline after its
20 s; the card unlocks door 0 for its unlock time and the access records follow, the second time
with the door opened and shut. And the PIN road: a keypad-only reader, a card found by its PIN, and
no PIN in the debug log."""
import datetime
import re
import struct
import subprocess

import pytest

from conftest import BUILD, wait_for
from storefiles import records, signed_sum, wait_nand_copies
from test_devices import await_devices
from test_doors import board_tick_now, lock_requests, set_input, wait_lock_mode

SCENARIOAPP = BUILD / "tests" / "e2e" / "scenarioapp"
TABLEDUMP = BUILD / "tools" / "tabledump"
EVENTS = "vol/RamDisk/EventBuffer"
CARD = 789888  # facility 12, number 3456 of the 26-bit frame
CARD_LINE = "dev card 0 w26 12 3456"
CONTROLLER_EVENT, DOOR_EVENT, ACCESS, TRANSACTION, DOOR_STATE = 2, 3, 9, 10, 15
HOST_OFFLINE = 23
LOCK = 1
RELEASED, ENERGISED = 3, 1
# Bytes 8 to 21: class, host offline, source, parameter, the two data words.
GRANTED = bytes.fromhex("09 01 00 00 00 00 80 0D 0C 00 00 00 00 00")
UNLOCKED = bytes.fromhex("0F 01 00 00 68 00 02 01 00 00 00 00 00 00")  # by the access, element 258
LOCKED = bytes.fromhex("0F 01 00 00 08 00 02 01 00 00 00 00 00 00")
NOT_PASSED = bytes.fromhex("0A 01 00 00 00 00 80 0D 0C 00 00 00 00 00")
PASSED = bytes.fromhex("0A 01 00 00 01 00 80 0D 0C 00 00 00 00 00")


def need(*binaries):
    for binary in binaries:
        if not binary.exists():
            pytest.fail("%s is missing: build first" % binary)


def store_records(board):
    if not board.host(EVENTS + "/RamDiskBuffer.pro").exists():
        return []
    return records(board.host(EVENTS))


def after_offline(board):
    """The door and access records (classes 3, 9, 10, 15) after the controller's event 23, or
    None while that event is not in the store."""
    found = None
    for record in store_records(board):
        if found is not None:
            if record[8] in (DOOR_EVENT, ACCESS, TRANSACTION, DOOR_STATE):
                found.append(record)
        elif record[8] == CONTROLLER_EVENT and struct.unpack_from("<I", record, 14)[0] == HOST_OFFLINE:
            found = []
    return found


def wait_records(board, count):
    got = []

    def enough():
        got[:] = after_offline(board) or []
        return len(got) >= count
    assert wait_for(enough), [r[8:22].hex(" ") for r in got]
    return got


def board_now(board):
    return datetime.datetime.fromisoformat(board.status()["board_time"].replace("T", " "))


def stamp(record):
    second, minute, hour, day, month, year, century = record[:7]
    return datetime.datetime(century * 100 + year, month, day, hour, minute, second)


def check_whole(record, earliest, latest):
    """A record's time stamp lies in the board-time window, byte 7 is 0 and its sum holds."""
    assert earliest.replace(microsecond=0) <= stamp(record) <= latest, (record.hex(" "), earliest, latest)
    assert record[7] == 0, record.hex(" ")
    assert struct.unpack_from("<I", record, 22)[0] == signed_sum(record[:22]), record.hex(" ")


def present_tables(board):
    run = subprocess.run([str(TABLEDUMP), str(board.host("vol/RamDisk/Index.DAT"))], capture_output=True,
                         text=True, timeout=60)
    for line in run.stdout.splitlines():
        if line.startswith("present"):
            return [int(word) for word in line.split()[1:]]
    return []


def test_a_seeded_card_unlocks_door_0_for_its_unlock_time_and_its_records_follow(board):
    need(SCENARIOAPP, TABLEDUMP)
    # (1) The card seeded and its tables saved, with their NAND copies.
    board.host("vol/NandDisk/scenario.txt").write_text("seed card %d level 1\n" % CARD)
    board.start(speed=10, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(re.escape("scenario: ran seed card %d level 1" % CARD))
    assert wait_for(lambda: board.host("vol/RamDisk/Index.DAT").exists() and 21 in present_tables(board))
    wait_nand_copies(board, ["Cards.DAT", "Index.DAT"])
    assert board.stop() == 0

    # (2) The product on those tables, offline after its 20 s.
    board.start(speed=10, app=None)
    await_devices(board)
    board.wait_log(r"StartUp: tables loaded")
    assert wait_for(lambda: after_offline(board) is not None), "no controller event 23"
    assert after_offline(board) == []

    # (3) The card: released within 1 board second, locked again after the 10 s.
    before = len(lock_requests(board, LOCK))
    earliest = board_now(board)
    now = board_tick_now(board, LOCK)
    board.ok(CARD_LINE)
    released = wait_lock_mode(board, LOCK, RELEASED, before)
    relocked = wait_lock_mode(board, LOCK, ENERGISED, before)
    assert released - now <= 1000
    assert 9000 <= relocked - released <= 11000

    # (4) Granted, unlocked by the access, locked, not passed; nothing else of the door.
    got = wait_records(board, 4)
    latest = board_now(board)
    assert [r[8:22] for r in got] == [GRANTED, UNLOCKED, LOCKED, NOT_PASSED], [r[8:22].hex(" ") for r in got]
    for record in got:
        check_whole(record, earliest, latest)

    # (5) Again, with the door opened 2 s after the release and shut 2 s later: locked at the
    # opening, the passage recorded, the door's own opened and closed events not written offline.
    before = len(lock_requests(board, LOCK))
    board.ok(CARD_LINE)
    wait_lock_mode(board, LOCK, RELEASED, before)
    board.pass_board_seconds(2)
    opened = board_tick_now(board, LOCK)
    set_input(board, 0, True)
    relocked = wait_lock_mode(board, LOCK, ENERGISED, before)
    assert relocked - opened <= 1000
    board.pass_board_seconds(2)
    set_input(board, 0, False)
    got = wait_records(board, 8)
    latest = board_now(board)
    assert [r[8:22] for r in got[4:]] == [GRANTED, UNLOCKED, LOCKED, PASSED], [r[8:22].hex(" ") for r in got]
    for record in got[4:]:
        check_whole(record, earliest, latest)
    board.pass_board_seconds(2)
    assert not [r for r in after_offline(board) if r[8] == DOOR_EVENT]
    assert len(after_offline(board)) == 8


def trace(code, index=0):
    return "CController::GetControllerMessage code %d index %d" % (code, index)


def test_a_pin_at_a_keypad_only_reader_grants_door_0_and_stays_out_of_the_log(board):
    need(SCENARIOAPP)
    lines = ("seed reader 0 2 1", "seed card %d level 1 pin 13579" % CARD)
    board.host("vol/NandDisk/scenario.txt").write_text("".join(line + "\n" for line in lines))
    board.start(speed=10, app=SCENARIOAPP, args=["--trace-messages"])
    await_devices(board)
    for line in ("seed reader 0 2 1", "seed card %d level 1 pin masked" % CARD):
        board.wait_log(re.escape("scenario: ran " + line))
    before = len(lock_requests(board, LOCK))
    for key in "13579":
        board.ok("dev key 0 " + key)
    wait_lock_mode(board, LOCK, RELEASED, before)

    def granted():
        return [r for r in store_records(board) if r[8] == ACCESS]
    assert wait_for(granted)
    assert [r[8:22] for r in granted()] == [bytes.fromhex("09 00 00 00 00 00 80 0D 0C 00 00 00 00 00")]

    log = board.debug_log()
    assert "13579" not in log and "79225" not in log
    keyed = [text for text in board.log_texts() if text.startswith(tuple(trace(code) for code in (10, 11, 12)))]
    assert len([text for text in keyed if text.startswith(trace(10))]) == 5
    assert len([text for text in keyed if text.startswith(trace(11))]) == 1
    assert all(text.endswith("masked") for text in keyed), keyed


# Seed lines the scenario refuses: numbers out of range, options missing, repeated, out of order
# or unknown, objects that do not exist, words left over.
REFUSED = (
    "seed card 0 level 1",
    "seed card 789888",
    "seed card 789888 level 256",
    "seed card 789888 level 1 pin 123456789",
    "seed card 789888 level 1 area 16",
    "seed card 789888 area 2 level 1",
    "seed card 789888 level 1 level 2",
    "seed card 789888 level -1",
    "seed card 789888 level 1 colour 3",
    "seed card 789888 level 1 flags",
    "seed reader 16 2 1",
    "seed reader 0 28 1",
    "seed reader 0 2 256",
    "seed reader 0 2",
    "seed record 520 1",
    "seed record 213 1 1",
    "seed record -1 1",
    "seed nothing",
    "cards store 789888 level 1",
)
SEEDED = "seed card 1001 level 2 flags 8 pin 42 area 3"


def test_seed_lines_store_what_they_say_and_refuse_the_rest(board):
    need(SCENARIOAPP)
    board.host("vol/NandDisk/scenario.txt").write_text(
        "".join(line + "\n" for line in REFUSED + (SEEDED, "cards report 1001", "seed record 6 4")))
    board.start(speed=20, app=SCENARIOAPP)
    board.wait("started=50")
    board.wait_log(re.escape("scenario: ran seed record 6 4"))
    texts = [text for text in board.log_texts(1) if text.startswith(("scenario: ", "cards: "))]
    assert texts == ["scenario: refused " + line.replace("pin 123456789", "pin masked") for line in REFUSED] + [
        "scenario: ran " + SEEDED.replace("pin 42", "pin masked"), "cards: 1 found, area 3 of card 1001", "scenario: ran cards report 1001",
        "scenario: ran seed record 6 4"], texts
    # The saved card: level 2, flags 8, the PIN as BCD; the record's PIN length byte.
    cards, controller = board.host("vol/RamDisk/Cards.DAT"), board.host("vol/RamDisk/Controller.DAT")

    def saved():
        return (cards.exists() and cards.stat().st_size == 8 + 75 + 4 and controller.exists() and
                controller.read_bytes()[8 + 6] == 4)
    assert wait_for(saved)
    block = cards.read_bytes()[8:8 + 75]
    assert struct.unpack_from("<QIB", block) == (1001, 0x42, 2)
    assert block[17] == 8
