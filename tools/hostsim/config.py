"""The host's configuration messages, codes 41 to 47, built from record-side values: each
field table maps a record's byte offset and width to the message bits that carry it, and the
few rules that are no plain field (the reader kind, the door links of an output, the panel
area rule) sit beside their table.

A field is named by its record offset ("24", "760"); code 42's link time-outs are "link2",
"link4" and "link6" (bytes of the link's serial settings), code 44's reader fields "r0" to
"r27"; a few fields also have a name ("enabled", "time"). Unnamed fields are 0."""
from . import commands as hc
from . import messages as hm

CONTROLLER, LINK, DOOR, READER, RELAY, INPUT, OUTPUT = (
    "controller", "link", "door", "reader", "relay", "input", "output")

# Record bytes of the records that codes 45 to 47 build whole.
RECORD_BYTES = {RELAY: 6, INPUT: 62, OUTPUT: 98}


class Field:
    """A record field (record, offset, width in bytes) and the message bits that carry it:
    parts (message byte, first bit, bit count), the value's low bits first."""

    def __init__(self, key, record, offset, width, parts):
        self.key, self.record, self.offset, self.width = key, record, offset, width
        self.parts = parts
        self.bits = sum(count for _, _, count in parts)

    def place(self, message, value):
        if not 0 <= value < 1 << self.bits:
            raise hc.CommandError("%s is 0 to %d: %s" % (self.key, (1 << self.bits) - 1, value))
        for at, first, count in self.parts:
            message[at] |= (value & ((1 << count) - 1)) << first
            value >>= count

    def read(self, message):
        value, shift = 0, 0
        for at, first, count in self.parts:
            value |= (message[at] >> first & ((1 << count) - 1)) << shift
            shift += count
        return value


def bit(at, first):
    return [(at, first, 1)]


def bits(at, low, high):
    return [(at, low, high - low + 1)]


def whole(at, count=1):
    return [(at + n, 0, 8) for n in range(count)]


def field(record, offset, parts, width=1, prefix=""):
    return Field(prefix + str(offset), record, offset, width, parts)


def controller_fields(rows):
    return [field(CONTROLLER, offset, parts, width) for offset, width, parts in rows]


# Code 41: entry i of five bytes E0..E4 goes to record bytes 11 + 5i.. in the order E2, E3,
# E4, E1, E0.
REPORT_ORDER = (2, 3, 4, 1, 0)   # record byte 11 + 5i + n <- entry byte REPORT_ORDER[n]
REPORT = [field(CONTROLLER, 11 + 5 * i + n, whole(2 + 5 * i + REPORT_ORDER[n]))
          for i in range(40) for n in range(5)]

# Code 42: the ten condition entries go to the groups of conditions in this order.
CONDITION_ORDER = (5, 6, 7, 2, 1, 8, 0, 9, 4, 3)


def condition_fields():
    rows = []
    for i, p in enumerate(CONDITION_ORDER):
        at, group = 27 + 2 * i, 346 + 8 * p
        rows += [(group, 1, bits(at, 6, 7)), (group + 1, 1, bit(at, 4)), (group + 2, 1, bit(at, 3)),
                 (group + 4, 2, whole(at + 1))]
    return rows


def area_fields():
    rows = []
    for k in range(1, 9):
        at = 7 * k + 40
        rows += [(236 + 12 * k, 1, whole(at)), (426 + 8 * k, 1, bits(at + 1, 6, 7)),
                 (427 + 8 * k, 1, bit(at + 1, 4)), (428 + 8 * k, 1, bit(at + 1, 3)),
                 (244 + 12 * k, 1, bit(at + 1, 2)), (430 + 8 * k, 2, whole(at + 2)),
                 (240 + 12 * k, 4, whole(at + 3, 4))]
    return rows


CONTROLLER_CONFIG = controller_fields([
    (211, 1, bit(2, 7)), (213, 1, bits(2, 5, 6)), (233, 1, bits(2, 3, 4)), (223, 1, bit(2, 2)),
    (222, 1, bit(2, 1)), (221, 1, bit(2, 0)), (228, 4, whole(3, 4)), (232, 1, whole(7)),
    (224, 1, whole(8)), (0, 1, whole(9)), (2, 2, whole(10)), (4, 2, whole(11)), (9, 1, whole(12)),
    (10, 1, whole(13)), (7, 1, whole(14)), (8, 1, whole(15)), (6, 1, whole(16)),
    (499, 1, whole(17)), (498, 1, whole(18)), (501, 1, whole(19)), (500, 1, whole(20)),
    (215, 1, whole(24)), (345, 1, whole(25)), (344, 1, whole(26)),
] + condition_fields() + [(392, 1, bit(37, 5))] + area_fields() + [
    (218, 2, whole(111, 2)), (220, 1, bit(113, 0)), (504, 1, bit(113, 1)),
    (506, 1, bits(113, 2, 5)), (516, 1, bit(113, 6)), (502, 1, bits(114, 0, 3)),
    (503, 1, bits(114, 4, 7)), (505, 1, whole(115)), (517, 1, whole(116)),
    (518, 1, bit(117, 0)),
]) + [field(LINK, 2 + 2 * n, whole(21 + n), 2, "link") for n in range(3)]

# Code 43: the 64 bytes of the door record from 652.
DOOR_BLOCK = [field(DOOR, 652 + n, whole(3 + n)) for n in range(64)]


def door_rows(rows):
    return [field(DOOR, offset, parts, width) for offset, width, parts in rows]


def reader_rows(rows):
    return [field(READER, offset, parts, width, "r") for offset, width, parts in rows]


def flags(at, pairs):
    """(bit, door offset) pairs of one message byte, each a 0 or 1 byte."""
    return [(offset, 1, bit(at, first)) for first, offset in pairs]


def singles(pairs):
    return [(offset, 1, whole(at)) for at, offset in pairs]


# The door relay actions k at door bytes 67 + 4k (mode, relay flag, group flag, number): a
# full entry (mode and flags byte, number byte), or flags only, its mode kept.
FULL_ACTIONS = {0: 42, 1: 44, 2: 46, 3: 54, 4: 56, 5: 58, 6: 60, 7: 50, 8: 52, 9: 62, 10: 48,
                12: 88, 14: 67, 18: 118, 19: 120}
FLAG_ACTIONS = {11: (94, 4, 3, 95), 13: (64, 1, 0, 66), 15: (73, 2, 1, 78), 16: (86, 1, 0, 87),
                17: (80, 4, 3, 84)}


def action_rows():
    rows = []
    for k, at in FULL_ACTIONS.items():
        entry = 67 + 4 * k
        rows += [(entry, 1, bits(at, 6, 7)), (entry + 1, 1, bit(at, 4)), (entry + 2, 1, bit(at, 3)),
                 (entry + 3, 1, whole(at + 1))]
    for k, (at, relay, group, number) in FLAG_ACTIONS.items():
        entry = 67 + 4 * k
        rows += [(entry + 1, 1, bit(at, relay)), (entry + 2, 1, bit(at, group)),
                 (entry + 3, 1, whole(number))]
    return rows


DOOR_CONFIG = door_rows(
    flags(3, [(7, 0), (6, 1), (2, 2), (5, 28), (1, 32), (4, 52), (3, 647), (0, 788)])
    + singles([(4, 3), (5, 53), (6, 54), (7, 34)])
    + [(24, 2, whole(8, 2)), (26, 2, whole(10, 2))]
    + singles([(12 + n, 648 + n) for n in range(4)])
    + flags(29, [(7, 55), (6, 59), (5, 60), (4, 61), (3, 65), (2, 66), (0, 5)])
    + singles([(30, 56), (31, 57), (32, 62), (33, 63)])
    + flags(34, [(7, 7), (6, 8), (5, 6), (3, 4), (2, 35)]) + [(12, 4, bits(34, 0, 1))]
    + [(16, 4, whole(36)), (20, 4, whole(37))]
    + flags(38, [(1, 46), (0, 47)]) + [(786, 1, bits(38, 2, 5)), (48, 1, whole(39)),
                                       (50, 2, whole(40, 2))]
    + flags(64, [(7, 768), (6, 771), (5, 757), (4, 716), (3, 717), (2, 750)])
    + singles([(65, 718)]) + flags(67, [(5, 751), (1, 770), (0, 769)])
    + [(772, 2, whole(69, 2)), (774, 2, whole(71, 2))]
    + flags(73, [(7, 755), (6, 754), (5, 752), (4, 732), (3, 745), (0, 740)])
    + singles([(74, 742), (75, 734), (76, 744), (77, 746), (79, 735), (85, 739)])
    + flags(80, [(7, 753), (2, 756), (1, 736), (0, 748)])
    + singles([(81, 738), (82, 747), (83, 749)])
    + flags(90, [(1, 720), (0, 721), (5, 724), (4, 725), (7, 728), (6, 729)])
    + singles([(91, 722), (92, 726), (93, 730)])
    + flags(94, [(0, 37), (1, 42)])
    + [(38, 2, whole(96, 2)), (40, 2, whole(98, 2)), (44, 2, whole(100, 2)),
       (760, 4, whole(102, 4)), (764, 4, whole(106, 4))]
    + singles([(110, 776)]) + flags(111, [(0, 777), (1, 778)])
    + singles([(112, 779), (113, 780)])
    + [(782, 2, whole(114, 2)), (784, 2, whole(116, 2)), (30, 2, whole(122, 2))]
    + singles([(124, 33), (125, 58), (126, 64), (127, 36)])
    + action_rows()
) + reader_rows(
    [(4, 1, bits(16, 4, 5)), (22, 1, bit(16, 1)), (26, 1, bit(16, 0)), (5, 1, whole(17)),
     (23, 1, whole(19)), (24, 2, whole(18)), (3, 1, bit(34, 4)), (1, 1, whole(35))]
    + [row for i in range(4) for row in [
        (7 + 4 * i, 1, bit(20, 2 * i + 1)), (8 + 4 * i, 1, bit(20, 2 * i)),
        (6 + 4 * i, 1, whole(21 + 2 * i)), (9 + 4 * i, 1, whole(22 + 2 * i))]])

# The reader kind of code 44 (message byte 16 bits 6-7): (card reader, keypad) present by kind.
READER_KINDS = {0: (1, 0), 1: (0, 1), 2: (1, 1), 3: (1, 0)}
READER_KIND = Field("kind", READER, 0, 1, bits(16, 6, 7))

RELAY_CONFIG = [field(RELAY, offset, parts, width) for offset, width, parts in [
    (0, 1, bit(3, 7)), (1, 1, bit(3, 6)), (2, 1, whole(4)), (3, 1, whole(5)), (4, 2, whole(6, 2))]]

INPUT_CONFIG = [field(INPUT, offset, parts, width) for offset, width, parts in [
    (0, 1, bit(3, 7)), (1, 1, bit(3, 6)), (2, 1, bit(3, 5)), (3, 1, bits(3, 0, 1)),
    (6, 2, whole(4, 2)), (8, 2, whole(6, 2)), (10, 1, whole(8)), (11, 1, bit(9, 0)),
    (12, 1, bit(9, 3)), (13, 1, bit(9, 2)), (14, 1, bit(9, 1)), (16, 1, whole(13)),
    (18, 1, bit(23, 2)), (19, 1, bit(23, 1)), (20, 1, bit(23, 0)), (22, 1, whole(24)),
    (24, 1, bit(23, 6)), (25, 1, bit(23, 5)), (26, 1, bit(23, 4)), (28, 1, whole(25)),
    (30, 1, bit(14, 4)), (31, 1, bit(14, 3)), (32, 1, whole(15)), (34, 1, bits(14, 6, 7)),
    (36, 1, bit(9, 7)), (37, 1, bit(9, 6)), (38, 1, whole(10)), (40, 2, whole(11, 2)),
    (42, 1, bit(9, 5)), (43, 1, bit(9, 4)), (44, 1, whole(16)), (45, 1, whole(19)),
] + [(46 + n, 1, bit(17 + n // 8, n % 8)) for n in range(16)]]
# Input configuration byte 4 (a u16) is 1 whatever the message holds.
INPUT_FIXED = (4, 2, 1)

# Code 47: record byte 18 + n is bit n of mask A (bytes 6-10), record byte 58 + n is bit n of
# mask C (bytes 16-20) plus twice bit n of mask B (bytes 11-15).
OUTPUT_CONFIG = [field(OUTPUT, 0, bit(5, 7)), field(OUTPUT, 1, bit(5, 6))] + [
    field(OUTPUT, 18 + n, bit(6 + n // 8, n % 8)) for n in range(40)] + [
    Field(str(58 + n), OUTPUT, 58 + n, 1, bit(16 + n // 8, n % 8) + bit(11 + n // 8, n % 8))
    for n in range(40)]
# A door d (1 to 16) linked to the output by message byte 3 or 4 sets record byte 1 + d.
OUTPUT_DOORS = 16
OUTPUT_DOOR_BYTES = (3, 4)

NAMES = {RELAY: {"enabled": "0", "inverted": "1", "schedule": "2", "disable-schedule": "3",
                 "time": "4"}}


class Code:
    """One message: its code, the record it changes, whether byte 2 is an index, whether the
    unit builds the record whole from zeros."""

    def __init__(self, code, name, fields, record, indexed=False, built_whole=False):
        self.code, self.name, self.fields, self.record = code, name, fields, record
        self.indexed, self.built_whole = indexed, built_whole
        self.by_key = {f.key: f for f in fields}


CODES = {c.name: c for c in [
    Code(41, "report", REPORT, CONTROLLER),
    Code(42, "controller", CONTROLLER_CONFIG, CONTROLLER),
    Code(43, "door-block", DOOR_BLOCK, DOOR, True),
    Code(44, "door", DOOR_CONFIG, DOOR, True),
    Code(45, "relay", RELAY_CONFIG, RELAY, True, True),
    Code(46, "input", INPUT_CONFIG, INPUT, True, True),
    Code(47, "output", OUTPUT_CONFIG, OUTPUT, True, True),
]}


def key_of(code, key):
    return NAMES.get(code.record, {}).get(key, key)


def reader_kind(values):
    """The kind for the reader fields r0 (card reader) and r2 (keypad), or the kind given."""
    if "kind" in values:
        return values["kind"]
    if "r0" not in values and "r2" not in values:
        return 0
    present = (values.get("r0", 0), values.get("r2", 0))
    for kind, pair in READER_KINDS.items():
        if pair == present:
            return kind
    raise hc.CommandError("no reader kind has card reader %d and keypad %d" % present)


def output_doors(values):
    doors = [d for d in range(1, OUTPUT_DOORS + 1) if values.get(str(1 + d), 0)]
    for d in range(1, OUTPUT_DOORS + 1):
        if values.get(str(1 + d), 0) not in (0, 1):
            raise hc.CommandError("a door link is 0 or 1: %s" % (1 + d))
    if len(doors) > len(OUTPUT_DOOR_BYTES):
        raise hc.CommandError("an output links at most two doors: %s" % doors)
    return doors


def build(name, index=None, values=None):
    """[code][L][data] for the named message (report, controller, door-block, door, relay,
    input, output) from record-side values {key: value}; unnamed fields 0."""
    if name not in CODES:
        raise hc.CommandError("no configuration message %r" % name)
    code, values = CODES[name], {key_of(CODES[name], k): v for k, v in (values or {}).items()}
    message = bytearray(hm.LENGTHS[code.code] + 1)
    message[0], message[1] = code.code, hm.LENGTHS[code.code]
    if code.indexed:
        if index is None:
            raise hc.CommandError("%s takes an index" % name)
        message[2] = hc.byte(index, "the index")
    elif index is not None:
        raise hc.CommandError("%s takes no index" % name)
    known = set(code.by_key)
    if code.code == 44:
        known |= {"kind", "r0", "r2"}
        READER_KIND.place(message, hc.byte(reader_kind(values), "kind"))
    if code.code == 47:
        known |= {str(1 + d) for d in range(1, OUTPUT_DOORS + 1)}
        for at, door in zip(OUTPUT_DOOR_BYTES, output_doors(values)):
            message[at] = door
    for key, value in values.items():
        if key not in known:
            raise hc.CommandError("%s has no field %r" % (name, key))
        if key in code.by_key:
            code.by_key[key].place(message, value)
    return bytes(message)


def changes(message):
    """What a unit makes of a configuration message: [(record, offset, width, value)] in the
    order to apply, each record built whole by 45 to 47 starting from zeros."""
    codes = {c.code: c for c in CODES.values()}
    code = codes[message[0]]
    message = bytes(message) + bytes(max(0, hm.LENGTHS[code.code] + 1 - len(message)))
    out = []
    if code.built_whole:
        out.append((code.record, 0, RECORD_BYTES[code.record], 0))
    for f in code.fields:
        out.append((f.record, f.offset, f.width, f.read(message)))
    if code.code == 44:
        card, keypad = READER_KINDS[READER_KIND.read(message)]
        out += [(READER, 0, 1, card), (READER, 2, 1, keypad)]
        number, mask = codes[44].by_key["760"].read(message), codes[44].by_key["764"].read(message)
        if number and mask:
            number = mask = 0
        out += [(DOOR, 760, 4, number), (DOOR, 764, 4, mask)]
    if code.code == 46:
        out.append((INPUT,) + INPUT_FIXED)
    if code.code == 47:
        for at in OUTPUT_DOOR_BYTES:
            if 1 <= message[at] <= OUTPUT_DOORS:
                out.append((OUTPUT, 1 + message[at], 1, 1))
    return out

