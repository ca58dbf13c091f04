"""The host simulator's configuration messages and table-file model on their own: messages
worked out by hand from the wire layouts, the rules that are no plain field, every field
carried on its own bits, and the command lines against a pseudo-terminal the test holds."""
import json
import struct

import pytest

from conftest import hostsim, Hostsim
from test_hostsim import far  # noqa: F401  (the unit's end of a pseudo-terminal pair)
import hostsim as hs

hc, ht = hs.config, hs.tables


def record_of(message, record, size):
    """The record a unit builds from the message, starting from zeros."""
    data = bytearray(size)
    for name, offset, width, value in hc.changes(message):
        if name == record:
            data[offset:offset + width] = value.to_bytes(width, "little")
    return bytes(data)


# (message name, index, values, the message's bytes worked out by hand)
MESSAGES = [
    ("relay", 0, {"enabled": 1, "time": 5}, "2D 07 00 80 00 00 05 00"),
    ("relay", 1, {"0": 1, "inverted": 1, "schedule": 3, "disable-schedule": 4, "time": 0x1234},
     "2D 07 01 C0 03 04 34 12"),
    ("door-block", 3, {"652": 0x11, "715": 0x22}, "2B 42 03 11" + " 00" * 62 + " 22"),
    ("input", 7, {"3": 2, "6": 0x0102, "46": 1, "61": 1, "34": 3},
     "2E 19 07 02 02 01" + " 00" * 8 + " C0" + " 00" * 2 + " 01 80" + " 00" * 7),
    ("output", 20, {"0": 1, "3": 1, "17": 1, "18": 1, "57": 1, "58": 2, "97": 3},
     "2F 14 14 02 10 80 01 00 00 00 80 01 00 00 00 80 00 00 00 00 80"),
]


@pytest.mark.parametrize("name, index, values, text", MESSAGES)
def test_message_bytes(name, index, values, text):
    assert hc.build(name, index, values).hex(" ").upper() == text


def test_relay_zero_as_the_unit_stores_it():
    message = hc.build("relay", 0, {"enabled": 1, "time": 5})
    assert record_of(message, hc.RELAY, 6) == bytes.fromhex("01 00 00 00 05 00")


def single_values(code):
    """For each field, a value with every one of its bits set."""
    for f in code.fields:
        yield f, (1 << f.bits) - 1


@pytest.mark.parametrize("name", sorted(hc.CODES))
def test_every_field_rides_its_own_bits(name):
    """A field set alone comes back alone: no two fields share a message bit, and the unit's
    reading of the message (changes) puts only that field's value into the record."""
    code = hc.CODES[name]
    index = 0 if code.indexed else None
    empty = {(r, o): v for r, o, _, v in hc.changes(hc.build(name, index, {}))}
    for f, value in single_values(code):
        message = hc.build(name, index, {f.key: value})
        assert sum(bin(b).count("1") for b in message[3 if code.indexed else 2:]) == f.bits, f.key
        got = {(r, o): v for r, o, _, v in hc.changes(message)}
        moved = {k: v for k, v in got.items() if empty.get(k) != v}
        assert moved == {(f.record, f.offset): value}, f.key


@pytest.mark.parametrize("name", sorted(hc.CODES))
def test_no_two_fields_write_one_record_byte(name):
    taken = {}
    for f in hc.CODES[name].fields:
        for n in range(f.width):
            place = (f.record, f.offset + n)
            assert place not in taken, (f.key, taken.get(place))
            taken[place] = f.key


@pytest.mark.parametrize("name, value", [("relay", {"time": 0x10000}), ("relay", {"enabled": 2}),
                                         ("controller", {"2": 256}), ("door", {"12": 4}),
                                         ("output", {"58": 4})])
def test_values_beyond_their_bits_are_refused(name, value):
    with pytest.raises(hs.CommandError, match="is 0 to"):
        hc.build(name, 0 if hc.CODES[name].indexed else None, value)


@pytest.mark.parametrize("name, index, values, reason", [
    ("relay", 0, {"speed": 1}, "no field"),
    ("relay", None, {}, "takes an index"),
    ("controller", 3, {}, "takes no index"),
    ("relay", 256, {}, "0 to 255"),
    ("door", 0, {"r0": 0, "r2": 0}, "no reader kind"),
    ("output", 0, {"2": 1, "3": 1, "4": 1}, "at most two doors"),
    ("output", 0, {"2": 2}, "0 or 1"),
    ("frob", 0, {}, "no configuration message"),
])
def test_builders_refuse_what_the_wire_cannot_carry(name, index, values, reason):
    with pytest.raises(hs.CommandError, match=reason):
        hc.build(name, index, values)


# Code 41: entry bytes b2..b6 land in record bytes 15, 14, 11, 12, 13; entry 39 at 206..210.
@pytest.mark.parametrize("offset, at", [(15, 2), (14, 3), (11, 4), (12, 5), (13, 6),
                                        (210, 197), (206, 199), (209, 198)])
def test_report_entry_order(offset, at):
    message = hc.build("report", None, {str(offset): 0x5A})
    assert [n for n, b in enumerate(message) if n >= 2 and b] == [at]


# (message, record field, first message byte, its bits) worked out by hand: code 42's
# condition entries in the order 5, 6, 7, 2, 1, 8, 0, 9, 4, 3, byte 37 bit 5, the area entries
# k = 1 and 8, the time-outs; code 44's door fields, relay actions and reader fields. A field of
# several bytes fills the bytes from the first.
POSITIONS = [("controller", key, at, mask) for key, at, mask in [
    ("386", 27, 0xC0), ("387", 27, 0x10), ("388", 27, 0x08), ("390", 28, 0xFF),
    ("394", 29, 0xC0), ("402", 31, 0xC0), ("362", 33, 0xC0), ("354", 35, 0xC0),
    ("410", 37, 0xC0), ("392", 37, 0x20), ("346", 39, 0xC0), ("418", 41, 0xC0),
    ("378", 43, 0xC0), ("370", 45, 0xC0), ("374", 46, 0xFF), ("252", 50, 0xFF),
    ("248", 47, 0xFF), ("434", 48, 0xC0), ("435", 48, 0x10), ("436", 48, 0x08),
    ("256", 48, 0x04), ("438", 49, 0xFF), ("332", 96, 0xFF), ("490", 97, 0xC0),
    ("494", 98, 0xFF), ("228", 3, 0xFF), ("218", 111, 0xFF), ("503", 114, 0xF0),
    ("link2", 21, 0xFF), ("link4", 22, 0xFF), ("link6", 23, 0xFF),
]] + [("door", key, at, mask) for key, at, mask in [
    ("0", 3, 0x80), ("788", 3, 0x01), ("24", 8, 0xFF), ("12", 34, 0x03), ("786", 38, 0x3C),
    ("67", 42, 0xC0), ("70", 43, 0xFF), ("107", 48, 0xC0), ("95", 50, 0xC0),
    ("123", 67, 0xC0), ("124", 67, 0x10), ("112", 94, 0x10), ("113", 94, 0x08),
    ("114", 95, 0xFF), ("120", 64, 0x02), ("121", 64, 0x01), ("122", 66, 0xFF),
    ("128", 73, 0x04), ("132", 86, 0x02), ("136", 80, 0x10), ("138", 84, 0xFF),
    ("139", 118, 0xC0), ("146", 121, 0xFF), ("760", 102, 0xFF), ("30", 122, 0xFF),
    ("36", 127, 0xFF), ("r4", 16, 0x30), ("r7", 20, 0x02), ("r8", 20, 0x01),
    ("r20", 20, 0x40), ("r9", 22, 0xFF), ("r18", 27, 0xFF), ("r3", 34, 0x10),
    ("r24", 18, 0xFF),
]]


@pytest.mark.parametrize("name, key, at, mask", POSITIONS)
def test_field_positions(name, key, at, mask):
    f = hc.CODES[name].by_key[key]
    index = 0 if hc.CODES[name].indexed else None
    message = hc.build(name, index, {key: (1 << f.bits) - 1})
    expected = [(at + n, mask) for n in range((f.bits + 7) // 8)]
    assert [(n, b) for n, b in enumerate(message[3 if index is not None else 2:],
                                         3 if index is not None else 2) if b] == expected


@pytest.mark.parametrize("values, card, keypad, kind", [
    ({}, 1, 0, 0), ({"kind": 0}, 1, 0, 0), ({"kind": 1}, 0, 1, 1), ({"kind": 2}, 1, 1, 2),
    ({"kind": 3}, 1, 0, 3), ({"r0": 0, "r2": 1}, 0, 1, 1), ({"r0": 1, "r2": 1}, 1, 1, 2),
    ({"r0": 1}, 1, 0, 0),
])
def test_reader_kind(values, card, keypad, kind):
    message = hc.build("door", 3, values)
    assert message[16] >> 6 == kind
    reader = record_of(message, hc.READER, 28)
    assert (reader[0], reader[2]) == (card, keypad)


@pytest.mark.parametrize("number, mask, stored", [
    (0, 0x80000001, (0, 0x80000001)), (7, 0, (7, 0)), (7, 3, (0, 0)), (0, 0, (0, 0))])
def test_panel_area_rule(number, mask, stored):
    message = hc.build("door", 0, {"760": number, "764": mask})
    door = record_of(message, hc.DOOR, 800)
    assert struct.unpack_from("<II", door, 760) == stored


def test_input_configuration_byte_4_is_always_1():
    message = bytearray(hc.build("input", 3, {}))
    for value in (0, 0xFF):
        message[4:6] = bytes([value, value])
        config = record_of(message, hc.INPUT, 62)
        assert config[4:6] == b"\x01\x00"


@pytest.mark.parametrize("b3, b4, doors", [(0, 0, []), (17, 200, []), (3, 3, [2]),
                                           (1, 16, [0, 15])])
def test_output_door_links(b3, b4, doors):
    message = bytearray(hc.build("output", 0, {}))
    message[3:5] = bytes([b3, b4])
    record = record_of(message, hc.OUTPUT, 98)
    assert [d for d in range(16) if record[2 + d]] == doors


def test_door_relay_actions_without_a_mode_keep_it():
    """Actions 11, 13, 15, 16 and 17 carry flags and number only: their mode byte is no field."""
    keys = hc.CODES["door"].by_key
    for k in range(20):
        entry = 67 + 4 * k
        assert (str(entry) in keys) == (k not in (11, 13, 15, 16, 17)), k
        assert all(str(entry + n) in keys for n in (1, 2, 3)), k


def test_a_short_message_reads_as_zeros():
    assert hc.changes(bytes([45, 7, 0, 0x80])) == hc.changes(hc.build("relay", 0, {"enabled": 1}))


def table_bytes(table_id, length, data):
    body = struct.pack("<II", table_id, length) + bytes(data)
    total = sum(b - 256 if b > 127 else b for b in body) & 0xFFFFFFFF
    return body + struct.pack("<I", total)


def test_table_file_round_trip_and_set():
    raw = table_bytes(10, 6, bytes(6 * 4))
    table = ht.TableFile.parse(raw)
    assert (table.table_id, table.record_bytes, table.count) == (10, 6, 4)
    assert table.to_bytes() == raw
    table.set(0, 0, 1, 1)
    table.set(0, 4, 2, 5)
    table.set(3, 4, 2, 0xFFFF)
    assert table.record(0) == bytes.fromhex("01 00 00 00 05 00")
    # The sum counts bytes as signed: 0xFF twice is -2.
    assert table.to_bytes()[-4:] == struct.pack("<I", (10 + 6 + 1 + 5 - 2) & 0xFFFFFFFF)
    block = ht.TableFile.parse(table_bytes(1, 520, bytes(520)))
    assert (block.record_bytes, block.count) == (520, 1)


@pytest.mark.parametrize("raw, reason", [
    (b"", "at least 12"),
    (table_bytes(10, 6, bytes(6))[:-1] + b"\x01", "trailer"),
])
def test_table_file_refusals(raw, reason):
    with pytest.raises(ht.TableError, match=reason):
        ht.TableFile.parse(raw)


@pytest.mark.parametrize("index, offset, width, value", [(4, 0, 1, 0), (0, 5, 2, 0),
                                                         (0, 0, 1, 256), (-1, 0, 1, 0)])
def test_table_set_refuses_what_the_record_cannot_hold(index, offset, width, value):
    table = ht.TableFile.records_of(10, 6, 4)
    with pytest.raises(ht.TableError):
        table.set(index, offset, width, value)


def test_diff_lists_records_and_byte_runs():
    a = ht.TableFile.records_of(10, 6, 3)
    b = a.copy()
    b.set(0, 4, 2, 0x0505)
    b.set(2, 0, 1, 1)
    assert ht.diff(a, a) == []
    assert ht.diff(a, b) == ["record 0 bytes 4-5: 00 00 -> 05 05", "record 2 bytes 0-0: 00 -> 01"]
    assert ht.diff(a, ht.TableFile.records_of(9, 6, 2)) == [
        "header: id 10 length 6 -> id 9 length 6", "records 3 -> 2"]


def test_tables_diff_command(tmp_path):
    a = ht.TableFile.records_of(10, 6, 2)
    b = a.copy()
    b.set(1, 1, 1, 1)
    a.write(tmp_path / "a.DAT")
    b.write(tmp_path / "b.DAT")
    assert hostsim("tables", "diff", tmp_path / "a.DAT", tmp_path / "a.DAT") == (0, ["same"], "")
    assert hostsim("tables", "diff", tmp_path / "a.DAT", tmp_path / "b.DAT") == (
        1, ["record 1 bytes 1-1: 00 -> 01"], "")
    (tmp_path / "bad.DAT").write_bytes(b"\x00" * 5)
    code, output, errors = hostsim("tables", "diff", tmp_path / "a.DAT", tmp_path / "bad.DAT")
    assert code == 2 and output == [] and "at least 12" in errors and "Traceback" not in errors
    code, output, errors = hostsim("tables", "diff", tmp_path / "a.DAT", tmp_path / "none.DAT")
    assert code == 2 and "No such file" in errors and "Traceback" not in errors


@pytest.mark.parametrize("words, source, sent", [
    (["relay", "0", "enabled=1", "time=5"], None, "2D 07 00 80 00 00 05 00"),
    (["relay", "2", "time=0x10"], {"enabled": 1, "time": 9}, "2D 07 02 80 00 00 10 00"),
    (["output", "64"], None, "2F 14 40" + " 00" * 18),
])
def test_config_command_line(far, tmp_path, words, source, sent):
    extra = []
    if source is not None:
        (tmp_path / "values.json").write_text(json.dumps(source))
        extra = ["--from", tmp_path / "values.json"]
    run = Hostsim("serial", far.path, "config", "3", *words, *extra)
    frame = hs.build(hs.unit_address(3), bytes.fromhex(sent))
    assert far.read(len(frame)) == frame
    far.write("05")
    assert run.finish() == (0, ["-> " + hs.hex_bytes(frame), "<- 05"], "")


@pytest.mark.parametrize("words, reason", [
    (["relay", "0", "speed=1"], "no field 'speed'"),
    (["relay", "0", "time"], "FIELD=NUMBER"),
    (["relay", "0", "time=x"], "FIELD=NUMBER"),
    (["relay", "enabled=1"], "takes an index"),
    (["relay", "300"], "an index is 0 to 255"),
    (["door", "0", "r0=0", "r2=0"], "no reader kind"),
    (["frob", "0"], "invalid choice"),
    (["relay", "0", "--from", "/nonexistent.json"], "No such file"),
])
def test_refused_config_command_lines(far, words, reason):
    code, output, errors = hostsim("serial", far.path, "config", "3", *words)
    assert code == 2 and output == []
    assert reason in errors and "Traceback" not in errors
    assert far.read(1, seconds=0.2) == b""


def test_a_config_file_of_no_numbers_is_refused(far, tmp_path):
    (tmp_path / "values.json").write_text('{"enabled": "yes"}')
    code, output, errors = hostsim("serial", far.path, "config", "3", "relay", "0",
                                   "--from", tmp_path / "values.json")
    assert code == 2 and "FIELD: NUMBER" in errors and "Traceback" not in errors
