"""The host's configuration messages end to end: the real program on a fresh board at speed 10,
the host simulator on dev/com1 as loop address 3; the table files on the RAM disk compared with
the simulator's own model of them (the file before, with the message's fields set), the relays
read back through the board's console, and a power cycle through the NAND mirror."""
import pathlib
import random
import re

import pytest

import hostsim as hs
from conftest import WAIT_SECONDS, hostsim, wait_for
from storefiles import wait_nand_copies
from test_alarm import relay_on_ticks
from test_devices import await_devices
from test_doors import lock_requests, wait_lock_mode
from test_host_protocol import LOOP, SERIAL, SPEED, STARTED, UNLOCKED
from test_io import TABLEDUMP, present_tables, relay_history, run_tool
from test_serial import poll_until_answered

hc, ht = hs.config, hs.tables
RELAYS, CONTROLLER = "Relays.DAT", "Controller.DAT"
OTHER_FILES = (CONTROLLER, "Doors.DAT", "CardReaders.DAT", "Inputs.DAT", "Outputs.DAT")
OWN_ADDRESS = 212
# The save comes 10 board seconds after the last change: a bound for it in host seconds.
SAVED_SECONDS = WAIT_SECONDS + 10 / SPEED


def ram_file(board, name):
    return board.host("vol/RamDisk/" + name)


def table(board, name):
    """The RAM disk's table file, None while it is missing or not whole."""
    try:
        return ht.TableFile.read(ram_file(board, name))
    except (FileNotFoundError, ht.TableError):
        return None


def addressed(board):
    """Waits until the factory save and the address save are on the RAM disk."""
    def saved():
        controller = table(board, CONTROLLER)
        return (controller is not None and table(board, RELAYS) is not None and
                controller.get(0, OWN_ADDRESS, 1) == 0x80 | LOOP)
    assert wait_for(saved, SAVED_SECONDS), ram_file(board, CONTROLLER)


# The file of each record the configuration messages change.
FILES = {hc.CONTROLLER: CONTROLLER, hc.LINK: "SerialLink1.DAT", hc.DOOR: "Doors.DAT",
         hc.READER: "CardReaders.DAT", hc.RELAY: RELAYS, hc.INPUT: "Inputs.DAT",
         hc.OUTPUT: "Outputs.DAT"}
UNINDEXED = (41, 42)


def modelled(models, message):
    """The models {file name: TableFile} with what the unit makes of the message: its fields
    set in the record it names, a record built whole first zeroed."""
    models = {name: model.copy() for name, model in models.items()}
    # Code 44 reads only bits 0-3 of its door.
    index = 0 if message[0] in UNINDEXED else message[2] & (15 if message[0] == 44 else 0xFF)
    for record, offset, width, value in hc.changes(message):
        model = models[FILES[record]]
        at = index if record != hc.LINK else 0
        if width == model.record_bytes:
            model.data[at * width:(at + 1) * width] = bytes(width)
        else:
            model.set(at, offset, width, value)
    return models


def wait_table(board, name, model):
    """Waits until the RAM disk's file equals the model byte for byte."""
    def equal():
        found = table(board, name)
        return found is not None and found.to_bytes() == model.to_bytes()
    assert wait_for(equal, SAVED_SECONDS), ht.diff(model, table(board, name) or model)


def on_board(board, relay):
    return [line for line in board.ok("dev relays") if line.startswith("%d " % relay)]


def lock_mode(board, output):
    """The mode the monitor holds lock output 1..8 in now."""
    return int(board.ok("dev locks")[output - 1].split()[2])


def start(board):
    board.start(speed=SPEED, app=None)
    board.wait_log(STARTED)


@pytest.fixture
def unit(board):
    """A fresh board's controller at loop address 3 on com1, its address saved; the host."""
    start(board)
    with hs.SerialLine(board.host("dev/com1"), speed=SPEED) as line:
        host = hs.Host(line)
        assert host.assign(LOOP, SERIAL).byte == hs.ACKNOWLEDGE
        addressed(board)
        yield host


def test_host_config_relay_by_hand_survives_a_power_cycle(board):
    start(board)

    def run(*words):
        code, lines, errors = hostsim("serial", board.host("dev/com1"), "--speed", SPEED, *words)
        assert (code, errors) == (0, ""), lines
        return lines
    assert run("assign", LOOP, SERIAL)[-1] == "<- 06"
    addressed(board)
    before = table(board, RELAYS)

    # Relay 0 configured by code 45, then switched by code 33: on-board relay 1.
    assert run("config", LOOP, "relay", 0, "enabled=1", "time=5")[-1] == "<- 06"
    assert run("relay", LOOP, 0, "on")[-1] == "<- 06"
    assert wait_for(lambda: on_board(board, 1) == ["1 on"]), board.ok("dev relays")

    # Saved: the file is the one before with relay 0's six bytes, id 10, length 6, sum good.
    model = modelled({RELAYS: before}, hc.build("relay", 0, {"enabled": 1, "time": 5}))[RELAYS]
    assert model.record(0) == bytes.fromhex("01 00 00 00 05 00")
    wait_table(board, RELAYS, model)
    lines = run_tool(TABLEDUMP, ram_file(board, RELAYS))
    assert {"id 10 (Relays.DAT)", "length 6", "sum good"} <= set(lines), lines

    # Code 33 off, then code 34 for 3 s: on, and off again 3 +- 1 board seconds later.
    assert run("relay", LOOP, 0, "off")[-1] == "<- 06"
    assert wait_for(lambda: on_board(board, 1) == ["1 off"]), board.ok("dev relays")
    after = len(relay_history(board))
    assert run("relay", LOOP, 0, 3)[-1] == "<- 06"
    assert wait_for(lambda: relay_on_ticks(board, after, value=3)), relay_history(board)
    on, off = relay_on_ticks(board, after)[0], relay_on_ticks(board, after, value=3)[0]
    assert 2000 <= off - on <= 4000, relay_history(board)[after:]

    # Through the NAND mirror and a power cycle the relay keeps its configuration: a default
    # relay is disabled and would not switch.
    saved = ram_file(board, RELAYS).read_bytes()
    wait_nand_copies(board, [RELAYS, CONTROLLER])
    board.ok("power-cycle")
    board.wait("boot=2")
    await_devices(board)
    assert ram_file(board, RELAYS).read_bytes() == saved
    after = len(relay_history(board))
    # The first frames after the start may find the unit still starting: silence.
    lines = []
    assert wait_for(lambda: lines.extend(run("relay", LOOP, 0, "on")) or
                    lines[-1] == "<- 06"), lines
    assert wait_for(lambda: relay_on_ticks(board, after)), relay_history(board)[after:]
    assert on_board(board, 1) == ["1 on"]

    # An output the unit cannot have is refused.
    assert run("config", LOOP, "output", 64)[-1] == "<- 05"


def test_host_config_a_refused_message_stops_its_frame(board, unit):
    host = unit
    before = table(board, RELAYS)
    files = {name: ram_file(board, name).read_bytes() for name in OTHER_FILES}
    two, three, five = (hc.build("relay", n, {"enabled": 1, "inverted": int(n == 3),
                                              "time": 7 + n}) for n in (2, 3, 5))
    # Refused on their own: output 64, door 16, L 255, L 1, an L past the frame's end.
    for refused in (hc.build("output", 64), hc.build("door-block", 16),
                    bytes([45, 255]) + two[2:], bytes([45, 1]), bytes([45, 9]) + two[2:5]):
        assert host.send(LOOP, refused).byte == hs.NEGATIVE_REFUSED, refused.hex()
    # [45 relay 2][47 output 64][45 relay 3]: relay 2 stored, relay 3 not.
    assert host.send(LOOP, two + hc.build("output", 64) + three).byte == hs.NEGATIVE_REFUSED
    assert host.send(LOOP, five).byte == hs.ACKNOWLEDGE
    wait_table(board, RELAYS, modelled(modelled({RELAYS: before}, two), five)[RELAYS])
    assert {name: ram_file(board, name).read_bytes() for name in files} == files


# The values the configuration may not take at random: decision mode 1, PIN length 6 (the
# default is 5), host-offline delay 20, daylight saving from month 4 to 10, reader ports not
# paired (paired, door 7's lock would drive output 4 too), bytes 505, 517 and 518 at 0; door 3
# defined, its lock reversed, no unlock schedule, no elevator door.
FIXED = {"controller": {"213": 1, "6": 6, "215": 20, "502": 4, "503": 10, "504": 0, "505": 0,
                        "517": 0, "518": 0},
         "door": {"0": 1, "37": 1, "34": 0, "647": 0}}
TIME_OUTS = ("link2", "link4", "link6")
LINK_DEFAULTS = bytes.fromhex("04 00 05 00 19 00 50 00")
# Door n drives lock output n + 1.
DOOR_3_LOCK = 4
RESET_LINE = "CCorvantisProtocol::ReceiveControllerConfig - factory reset:"
STARTED_STATUS = r"CController::StartUp cause 0x[0-9A-F]{2} status 0x([0-9A-F]{8})"
DEFAULTS_LOADED = 0x400000
DOORS_DEFAULTS = pathlib.Path(__file__).parents[1] / "access" / "data" / "Doors-defaults.DAT"


def seeded(name, generator):
    """A distinct value within its bits for each carried field of the message, the fixed ones
    as FIXED says."""
    values = {}
    for f in hc.CODES[name].fields:
        values[f.key] = generator.randrange(1, 1 << min(f.bits, 16))
    if name == "controller":
        values.update({key: generator.randrange(5, 51) for key in TIME_OUTS})
    if name == "door":
        values["kind"] = generator.randrange(4)
        values["764"] = 0
    values.update(FIXED.get(name, {}))
    return values


def test_host_config_every_file_takes_the_messages_and_keeps_them(board, unit):
    host, generator = unit, random.Random(22)
    models = {name: table(board, name) for name in FILES.values()}
    if models["SerialLink1.DAT"] is None:
        # The link's defaults: rate index 4 (9,600 baud), the time-outs 5, 25 and 80.
        models["SerialLink1.DAT"] = ht.TableFile(2, 8, LINK_DEFAULTS)
    assert all(models.values()), [name for name, model in models.items() if model is None]

    messages = [hc.build("report", None, seeded("report", generator)),
                hc.build("controller", None, seeded("controller", generator)),
                hc.build("door-block", 3, seeded("door-block", generator)),
                hc.build("door", 3, seeded("door", generator)),
                hc.build("relay", 0, {"enabled": 1, "time": 5}),
                hc.build("relay", 1, {"enabled": 1, "inverted": 1}),
                hc.build("input", 3, seeded("input", generator)),
                hc.build("output", 20, seeded("output", generator))]
    # Separate frames, then the last three in one.
    locks_before = len(lock_requests(board, DOOR_3_LOCK))
    for message in messages[:-3]:
        assert host.send(LOOP, message).byte == hs.ACKNOWLEDGE, message[:2].hex()
    assert host.send(LOOP, b"".join(messages[-3:])).byte == hs.ACKNOWLEDGE
    for message in messages:
        models = modelled(models, message)

    # Relay 1 inverted and enabled: on-board relay 2 on at once; door 3's reversed lock
    # released.
    assert wait_for(lambda: on_board(board, 2) == ["2 on"]), board.ok("dev relays")
    wait_lock_mode(board, DOOR_3_LOCK, UNLOCKED, locks_before)
    for name, model in models.items():
        wait_table(board, name, model)
    # The index marks the controller table present and counts its marks.
    present = present_tables(board)
    assert 2 in present, present
    assert "count %d" % len(present) in run_tool(TABLEDUMP, ram_file(board, "Index.DAT"))
    # The PIN length went from 5 to 6 while the defaults were loaded: no reset.
    assert RESET_LINE not in board.debug_log()

    # Kept through the NAND mirror and a power cycle, loaded again.
    saved = {name: ram_file(board, name).read_bytes() for name in FILES.values()}
    wait_nand_copies(board, list(saved) + ["Index.DAT"])
    board.ok("power-cycle")
    board.wait("boot=2")
    await_devices(board)
    assert {name: ram_file(board, name).read_bytes() for name in saved} == saved
    status = re.findall(STARTED_STATUS, "\n".join(board.log_texts(boot=2)))
    assert status and not int(status[-1], 16) & DEFAULTS_LOADED, status
    assert not poll_until_answered(host, LOOP).silence
    assert wait_for(lambda: on_board(board, 2) == ["2 on"]), board.ok("dev relays")
    # Started and answering: door 3's reversed lock is released again.
    assert lock_mode(board, DOOR_3_LOCK) == UNLOCKED, lock_requests(board, DOOR_3_LOCK)

    # With the configuration loaded, a 42 with the same decision mode and PIN length does not
    # reset; one with another PIN length resets the unit into the factory state.
    controller = seeded("controller", generator)
    assert host.send(LOOP, hc.build("controller", None, controller)).byte == hs.ACKNOWLEDGE
    controller["6"] = 7
    assert RESET_LINE not in board.debug_log()
    assert host.send(LOOP, hc.build("controller", None, controller)).byte == hs.ACKNOWLEDGE
    board.wait_log(RESET_LINE + " decision mode 1 to 1, PIN length 6 to 7")
    board.wait("boot=3")
    await_devices(board)
    assert wait_for(lambda: ram_file(board, "Doors.DAT").exists() and
                    ram_file(board, "Doors.DAT").read_bytes() == DOORS_DEFAULTS.read_bytes())
    assert host.assign(LOOP, SERIAL).byte == hs.ACKNOWLEDGE
    poll_until_answered(host, LOOP)
    # Relay 0 is a default relay again, disabled: the command leaves on-board relay 1 off.
    after = len(relay_history(board))
    assert host.send(LOOP, hs.commands.relay(0, True)).byte == hs.ACKNOWLEDGE
    board.pass_board_seconds(2, check=lambda: not relay_on_ticks(board, after))
    assert on_board(board, 1) == ["1 off"]
    # Only the second 42 reset.
    assert board.debug_log().count(RESET_LINE) == 1
