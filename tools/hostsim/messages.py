"""Host messages inside a frame: [code][L][L-1 data bytes], with the two codes of their own
shape (60 by sub-code, 62 always two bytes), and one readable line per message."""
from . import frame as hf

# L by code 0 to 95, both directions; 0: no fixed length.
LENGTHS = (
    1, 1, 2, 3, 6, 3, 6, 78, 5, 12, 11, 13,
    195, 8, 68, 5, 3, 5, 4, 6, 249, 37, 21, 2,
    3, 12, 79, 3, 5, 3, 9, 6, 4, 3, 4, 3,
    4, 4, 3, 4, 3, 201, 131, 66, 127, 7, 25, 20,
    42, 104, 78, 129, 19, 34, 34, 8, 35, 35, 245, 6,
    0, 8, 1, 245, 0, 0, 3, 6, 103, 23, 225, 3,
    134, 10, 6, 3, 4, 132, 132, 0, 0, 4, 196, 11,
    0, 0, 0, 0, 246, 9, 9, 17, 22, 51, 0, 0,
)
assert len(LENGTHS) == 96

# Code 60: the record takes S + 1 bytes, S by sub-code 0 to 42; 0: sub-code not used.
QUERY_LENGTHS = (8, 1, 161, 155, 1, 2, 2, 9, 1) + (0,) * 20 + (1, 5, 5) + (0,) * 8 + (1, 5, 1)
assert len(QUERY_LENGTHS) == 43

# A poll is the code 0 alone, without a length byte.
POLL = 0
QUERY = 60
RESET = 62
# A unit's answer to the address probe carries its serial number after [60][29].
ADDRESS_PROBE = 29
ADDRESS_ANSWER_BYTES = 6
LOOP_ADDRESS = 30
CARD_QUERY = 7
FIRMWARE_READ_BACK = 8
INFORMATION = 40
# Queries a unit answers with data of their own, by the record's bytes: the probe's serial
# number, the card found, the last firmware block, the information record.
QUERY_ANSWER_BYTES = {ADDRESS_PROBE: ADDRESS_ANSWER_BYTES, CARD_QUERY: 12,
                      FIRMWARE_READ_BACK: 247, INFORMATION: 130}
SERIAL_SETTINGS = 6
CLEAR_STATISTICS = 28
LINK_REPORT = 29
RELAYED = 31
POLL_RESULT = 1
TIME = 13
LINK_STATUS = 93

HOST_LOST = 0x80


class SplitError(ValueError):
    pass


def split(messages, answer=False):
    """The records of a frame's message bytes in order; answer: the bytes come from a unit."""
    return list(records_of(messages, answer))


def records_of(messages, answer):
    at = 0
    while at < len(messages):
        rest = len(messages) - at
        code = messages[at] & 0x7F
        if code == RESET:
            if rest < 2:
                raise SplitError("62 without its sub-code at byte %d" % at)
            size = 2
        elif code == POLL and rest == 1:
            size = 1
        elif code == POLL_RESULT and answer:
            # [1][result]: the result stands where other messages have L.
            size = 1 + LENGTHS[POLL_RESULT]
        elif rest < 2:
            raise SplitError("code %d without its length at byte %d" % (code, at))
        elif code == QUERY:
            sub = messages[at + 1]
            if sub >= len(QUERY_LENGTHS) or not QUERY_LENGTHS[sub]:
                raise SplitError("60 with an unknown sub-code %d at byte %d" % (sub, at))
            size = QUERY_LENGTHS[sub] + 1
            if answer:
                size = QUERY_ANSWER_BYTES.get(sub, size)
        else:
            size = (messages[at + 1] + 1) & 0xFF
        if size == 0 or size > rest:
            raise SplitError("code %d of %d bytes with %d left at byte %d" % (code, size, rest, at))
        yield bytes(messages[at:at + size])
        at += size


def query(sub, data=b""):
    return bytes([QUERY, sub]) + bytes(data)


def reset(sub):
    return bytes([RESET, sub])


def u16(record, offset):
    return record[offset] | record[offset + 1] << 8


def u32be(record, offset):
    return int.from_bytes(record[offset:offset + 4], "big")


class LinkStatus:
    """Message 93: report flags, the event count, then the link statistics."""

    # (name, byte offset in the message) in wire order.
    FIELDS = (
        ("flags", 2), ("events", 4),
        ("events_dropped", 6), ("card_sync_dropped", 8), ("status_dropped", 10),
        ("unexpected", 12), ("negative_check", 14), ("negative_refused", 16),
        ("check_errors", 18), ("length_errors", 20),
        ("unexpected_peak", 22), ("negative_check_peak", 24), ("negative_refused_peak", 26),
        ("check_errors_peak", 28), ("length_errors_peak", 30),
        ("receiver_resets", 32), ("link_ups", 34), ("probe_failures", 36),
    )
    FLAG_NAMES = ((1, "new"), (2, "reset"), (4, "dropped"), (8, "requested"), (16, "cleared"))

    def __init__(self, record):
        if len(record) < LENGTHS[LINK_STATUS] + 1:
            raise SplitError("message 93 of %d bytes" % len(record))
        self.record = bytes(record)
        for name, offset in self.FIELDS:
            setattr(self, name, u16(record, offset))

    def flag_names(self):
        return [name for bit, name in self.FLAG_NAMES if self.flags & bit] or ["none"]

    def line(self):
        values = ["flags=0x%04X(%s)" % (self.flags, ",".join(self.flag_names()))]
        values += ["%s=%d" % (name.replace("_", "-"), getattr(self, name))
                   for name, _ in self.FIELDS[1:]]
        return "link-status " + " ".join(values)


POLL_RESULTS = {0x01: "done", 0x02: "check-error", 0x04: "refused"}
RESET_NAMES = {
    0: "start-up-acknowledge", 1: "soft-restart", 2: "hard-restart", 3: "reader-ports",
    4: "delete-cards", 5: "clear-schedules", 6: "clear-level-schedules-a",
    7: "clear-level-schedules-b", 8: "clear-floors", 9: "clear-holidays",
    10: "clear-relay-groups", 11: "clear-input-groups", 12: "clear-level-groups",
    13: "remove-modules", 14: "clear-expansion-map", 16: "default-inputs", 17: "default-relays",
    18: "default-outputs", 19: "default-card-formats", 20: "clear-keypad-lockouts",
    21: "reader-power-cycle", 24: "module-discovery", 25: "clear-action-definitions",
    26: "ip-supervision-on", 27: "ip-supervision-off",
    CLEAR_STATISTICS: "clear-statistics", LINK_REPORT: "link-report", RELAYED: "relayed",
    32: "clear-module-links",
}


def describe(record, answer=False):
    """One line for one record: its code, then what it says."""
    code = record[0] & 0x7F
    lost = " host-lost" if record[0] & HOST_LOST else ""
    if code == QUERY:
        return "60/%d%s %s" % (record[1], lost, describe_query(record, answer))
    if code == RESET:
        return "62/%d%s %s" % (record[1], lost, RESET_NAMES.get(record[1], "reset"))
    text = describe_plain(code, record, answer)
    return "%d%s %s" % (code, lost, text)


def u32(record, offset):
    return int.from_bytes(record[offset:offset + 4], "little")


def card_text(record, offset):
    """A card number's two halves, low then high, as the wire carries them."""
    return "%08X:%08X" % (u32(record, offset), u32(record, offset + 4))


def describe_query(record, answer):
    sub = record[1]
    if sub == ADDRESS_PROBE:
        if answer:
            return "address serial=%d" % u32be(record, 2)
        return "address-probe"
    if sub == LOOP_ADDRESS:
        return "loop-address serial=%d" % u32be(record, 2)
    if sub == SERIAL_SETTINGS:
        return "rate index=%d delay=%d" % (record[2] & 15, record[2] >> 4)
    if sub == CARD_QUERY:
        text = "card-query card=" + card_text(padded(record, 12), 2)
        if answer:
            area, flags = padded(record, 12)[10:12]
            text += " area=%s flags=0x%02X" % ("none" if area == 255 else area, flags)
        return text
    if sub == FIRMWARE_READ_BACK and answer:
        data = padded(record, 247)
        return "firmware-read-back type=%d offset=%d block=%s" % (
            data[2], u32(data, 3), data_text(data[7:].rstrip(b"\0")))
    if sub == INFORMATION and answer:
        return "information " + data_text(record[2:])
    return "query " + data_text(record[2:])


def padded(record, size):
    """The record read as the unit writes it: missing bytes as zero."""
    return bytes(record) + bytes(max(0, size - len(record)))


def ipv4(data):
    return ".".join(str(b) for b in data)


def text_field(data):
    return data.split(b"\0", 1)[0].decode("latin-1")


def describe_plain(code, record, answer=False):
    if code == POLL:
        return "poll"
    if code == LINK_STATUS:
        try:
            return LinkStatus(record).line()
        except SplitError as e:
            return "short: %s" % e
    if code == POLL_RESULT and answer and len(record) == 2:
        return "result=0x%02X(%s)" % (record[1], POLL_RESULTS.get(record[1], "unknown"))
    if len(record) < 2:
        # L 0 makes a record of the code alone; its length byte opens the next.
        return "L=0 -"
    decoder = (ANSWERS if answer else COMMANDS).get(code)
    if decoder is None:
        return "L=%d %s" % (record[1], data_text(record[2:]))
    # A short record reads as the unit reads it: zero past its end.
    text = decoder(padded(record, 1 + max(record[1], LENGTHS[code])))
    if record[1] != LENGTHS[code] and code not in OWN_LENGTHS:
        text += " L=%d" % record[1]
    return text


# What a unit sends: events, status and answers, each laid out by the wire's payload table.
def answer_time(r):
    century, year, month, day, hour, minute, second = r[2:9]
    return "time %02d%02d-%02d-%02d %02d:%02d:%02d" % (century, year, month, day, hour, minute,
                                                       second)


def answer_controller_status(r):
    fields = [
        "L=%d" % r[1], "app-status=0x%02X" % r[2], "state=%d" % (r[3] & 0x7F),
        "buffer-level=%d" % r[4], "battery=%d" % r[5], "power=%d" % r[6],
        "bits=%02X.%02X.%02X" % (r[7], r[8], r[9]), "comm-mode=%d" % r[10],
        "cards=%d" % u32(r, 11), "mcu-update=%d" % r[15],
        "adapter1=%s/%s" % (ipv4(r[16:20]), ipv4(r[20:24])),
        "adapter2=%s/%s" % (ipv4(r[24:28]), ipv4(r[28:32])),
        "time=%02d%02d-%02d-%02d %02d:%02d:%02d" % tuple(r[32:39]),
        "memory=%d/%d" % (u32(r, 39), u32(r, 43)), "ramdisk=%d/%d" % (u32(r, 47), u32(r, 51)),
        "flags=0x%02X" % r[55],
    ]
    # Byte 56 and the uptime come only in the extended form.
    if r[1] >= LENGTHS[CONTROLLER_STATUS]:
        fields += ["end=%d" % r[56], "uptime=%d" % u32(r, 57)]
    return "controller-status " + " ".join(fields)


def answer_controller_information(r):
    signature = r[2:98]
    return "controller-information signature=%s mac1=%s mac2=%s checksum=0x%08X built=%s " \
        "version=%s os=%s mcu-version=%d mcu-date=%s mcu-time=%s" % (
            "yes" if any(signature) else "none", text_field(r[98:115]) or "-",
            text_field(r[115:132]) or "-", u32(r, 136), text_field(r[140:156]) or "-",
            text_field(r[156:162]) or "-", text_field(r[166:172]) or "-", u16(r, 172),
            text_field(r[174:182]) or "-", text_field(r[182:190]) or "-")


def answer_card_sync(r):
    cards = [card_text(r, at) for at in range(2, 250, 8) if r[at:at + 8] != b"\xff" * 8]
    return "card-sync count=%d%s" % (len(cards), "".join(" " + c for c in cards))


def answer_plug_in(r):
    n = r[6]
    return "plug-in L=%d panel=%d n=%d reply=%s" % (r[1], u32(r, 2), n, data_text(r[7:7 + n]))


ANSWERS = {
    2: lambda r: "controller-event code=%d" % r[2],
    3: lambda r: "door-event door=%d cause=%d code=%d" % (r[2] & 0x1F, r[2] >> 6, r[3]),
    4: lambda r: "input input=%d kind=%d bits=0x%02X value=%d" % (r[2], r[3], r[4],
                                                                  u16(r, 5)),
    5: lambda r: "module-event module=%d code=%d" % (r[2], r[3]),
    6: lambda r: "source=%d word=0x%08X" % (r[2], u32(r, 3)),
    7: lambda r: "module-identity module=%d id=0x%08X info=%s" % (r[2], u32(r, 3),
                                                                  data_text(r[7:79])),
    8: lambda r: "door-floor bytes=%s" % data_text(r[2:6]),
    9: lambda r: "access door=%d bits=0x%02X status=%d card=%s" % (r[2] & 0x0F, r[3], r[4],
                                                                   card_text(r, 5)),
    10: lambda r: "door-transaction door=%d bits=0x%02X card=%s" % (r[2] & 0x0F, r[3],
                                                                    card_text(r, 4)),
    11: lambda r: "floor-selection door=%d bits=0x%02X floor=%d value=0x%08X selection=0x%08X"
    % (r[2] & 0x0F, r[3], r[4], u32(r, 6), u32(r, 10)),
    12: answer_controller_information,
    TIME: answer_time,
    14: answer_controller_status,
    15: lambda r: "door-state door=%d bits=0x%02X unlocked=%d source=%d value=%d" % (
        r[2] & 0x1F, r[3], r[3] >> 5 & 1, r[3] >> 6, u16(r, 4)),
    16: lambda r: "door-status door=%d bits=0x%02X reader-lock=%d floor-locked=%d" % (
        r[2] & 0x1F, r[3], r[3] >> 6 & 1, r[3] >> 7),
    17: lambda r: "relay relay=%d bits=0x%02X on=%d source=%d reason=%d" % (
        r[2], r[3], r[3] >> 5 & 1, r[3] >> 6, u16(r, 4)),
    # Byte 4 is the code + 1 of a timed change (bit 2).
    18: lambda r: "output output=%d bits=0x%02X value=%d" % (r[2], r[3], r[4]),
    19: lambda r: "area area=%d count=%d" % (r[2], u32(r, 3)),
    20: answer_card_sync,
    21: lambda r: "raw-reader reader=%d raw=%d bits=0x%02X count=%d data=%s" % (
        r[2], r[3], r[4], r[5], data_text(r[6:38])),
    23: lambda r: "code=%d" % r[2],
    73: lambda r: "module-status module=%d bits=0x%08X%08X" % (r[2], u32(r, 7), u32(r, 3)),
    88: answer_plug_in,
    90: lambda r: "firmware-mismatch kind=%d version-bytes=%s word=0x%08X" % (
        r[2], data_text(r[3:6]), u32(r, 6)),
    91: lambda r: "module-unit value=%d unit=%d parameter=%d address=%d" % (
        u32(r, 2), u16(r, 6), u16(r, 8), u32(r, 10)),
}

# What a host sends (a unit's own listener prints these), by the same wire layouts.
DOOR_UNLOCK_KINDS = ("manual", "schedule", "timed", "kind3")
OUTPUT_KINDS = ("set", "mode2", "flash", "flash")
RELAY_KINDS = ("set", "schedule", "activate", "kind3")


def flag(r, at, bit):
    return r[at] >> bit & 1


COMMANDS = {
    24: lambda r: "access-decision door=%d deny=%d no-unlock=%d cycle=%d" % (
        r[2], flag(r, 3, 7), flag(r, 3, 3), flag(r, 3, 2)),
    25: lambda r: "elevator door=%d flags=0x%02X group=%d mask=%016X" % (
        r[2], r[3], r[4], int.from_bytes(r[5:13], "little")),
    26: lambda r: "card door=%d add=%d present=%d card=%s" % (
        r[2], flag(r, 3, 0), 1 - flag(r, 3, 7), card_text(r, 4)),
    27: lambda r: "door-unlock door=%d on=%d kind=%s" % (r[2], flag(r, 3, 5),
                                                        DOOR_UNLOCK_KINDS[r[3] >> 6]),
    28: lambda r: "timed-unlock door=%d seconds=%d group=%d" % (r[2], u16(r, 3), flag(r, 5, 0)),
    29: lambda r: "reader-lock door=%d on=%d shunt=%d" % (r[2], flag(r, 3, 5), flag(r, 3, 1)),
    30: lambda r: "status-request categories=0x%02X mode=%d alarm-filter=%d extended=%d" % (
        r[2], r[3], r[4], flag(r, 9, 0)),
    31: lambda r: "door-access door=%d mode=%d seconds=%d group=%d" % (
        r[2], r[3], u16(r, 4), flag(r, 6, 0)),
    32: lambda r: "floor door=%d lock=%d group=%d" % (r[2], flag(r, 3, 5), r[4]),
    33: lambda r: "relay relay=%d kind=%s value=%d" % (r[2], RELAY_KINDS[r[3] >> 6],
                                                     flag(r, 3, 5)),
    34: lambda r: "relay-timed relay=%d seconds=%d" % (
        r[2], int.from_bytes(r[3:5], "little", signed=True)),
    35: lambda r: "output output=%d kind=%s on=%d" % (r[2], OUTPUT_KINDS[r[3] >> 6],
                                                     flag(r, 3, 5)),
    36: lambda r: "output-timed output=%d seconds=%d" % (r[2], u16(r, 3)),
    37: lambda r: "door-signal door=%d on=%d code=%d" % (r[2], flag(r, 3, 5), r[4]),
    38: lambda r: "input-shunt input=%d on=%d" % (r[2], flag(r, 3, 0)),
    39: lambda r: "input-timed-shunt input=%d seconds=%d" % (r[2], u16(r, 3)),
    40: lambda r: "card-area command=%d argument=%d" % (r[2], r[3]),
    61: lambda r: "set-time " + answer_time(r)[5:],
    66: lambda r: "arm door=%s kind=%d" % ("all" if r[2] == 0 else r[2] - 1, r[3]),
}

CONTROLLER_STATUS = 14
# Codes whose L the record's own length byte gives, not the table.
OWN_LENGTHS = (CONTROLLER_STATUS, 88)


def data_text(data):
    return " ".join("%02X" % b for b in data) if data else "-"


def describe_all(messages, answer=False):
    """The lines of a frame's messages; a split failure ends them with its reason."""
    lines = []
    try:
        for record in records_of(messages, answer):
            lines.append(describe(record, answer))
    except SplitError as e:
        lines.append("bad messages: %s" % e)
    return lines


def describe_item(item, answer):
    """The lines after an item's bytes: what a byte or frame heard on the line is. answer:
    it came from a unit; None: judged by its look (a probe answer carries a serial number)."""
    if len(item) == 1 and not item[0] & hf.ADDRESS_MARK:
        return [] if item[0] in hf.ONE_BYTE_REPLIES else ["unexpected byte"]
    if len(item) < 2 or len(item) != item[1] + 2:
        return ["incomplete frame: %d bytes" % len(item)]
    heard = hf.Frame(item)
    if not heard.good:
        return ["bad check byte"]
    if answer is None:
        answer = heard.messages[:2] == query(ADDRESS_PROBE) and len(heard.messages) == ADDRESS_ANSWER_BYTES
    return describe_all(heard.messages, answer)
