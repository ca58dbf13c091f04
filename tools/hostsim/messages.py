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
        elif rest < 2:
            raise SplitError("code %d without its length at byte %d" % (code, at))
        elif code == QUERY:
            sub = messages[at + 1]
            if sub >= len(QUERY_LENGTHS) or not QUERY_LENGTHS[sub]:
                raise SplitError("60 with an unknown sub-code %d at byte %d" % (sub, at))
            size = QUERY_LENGTHS[sub] + 1
            if answer and sub == ADDRESS_PROBE:
                size = ADDRESS_ANSWER_BYTES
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
RESET_NAMES = {CLEAR_STATISTICS: "clear-statistics", LINK_REPORT: "link-report", RELAYED: "relayed"}


def describe(record, answer=False):
    """One line for one record: its code, then what it says."""
    code = record[0] & 0x7F
    lost = " host-lost" if record[0] & HOST_LOST else ""
    if code == QUERY:
        return "60/%d%s %s" % (record[1], lost, describe_query(record, answer))
    if code == RESET:
        return "62/%d%s %s" % (record[1], lost, RESET_NAMES.get(record[1], "reset"))
    text = describe_plain(code, record)
    return "%d%s %s" % (code, lost, text)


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
    return "query " + data_text(record[2:])


def describe_plain(code, record):
    if code == POLL:
        return "poll"
    if code == POLL_RESULT and len(record) >= 3:
        return "result=0x%02X(%s)" % (record[2], POLL_RESULTS.get(record[2], "unknown"))
    if code == TIME and len(record) >= 9:
        century, year, month, day, hour, minute, second = record[2:9]
        return "time %02d%02d-%02d-%02d %02d:%02d:%02d" % (
            century, year, month, day, hour, minute, second)
    if code == LINK_STATUS:
        try:
            return LinkStatus(record).line()
        except SplitError as e:
            return "short: %s" % e
    # L 0 makes a record of the code alone; its length byte opens the next.
    return "L=%d %s" % (record[1] if len(record) > 1 else 0, data_text(record[2:]))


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
