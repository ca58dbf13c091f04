"""The host's operational messages, one builder per code: each gives the whole record
[code][L][data] at the table's length, its fields placed as the wire lays them out."""
import datetime

from . import messages as hm


class CommandError(ValueError):
    pass


def byte(value, name):
    if not 0 <= value <= 0xFF:
        raise CommandError("%s is 0 to 255: %s" % (name, value))
    return value


def word(value, name, signed=False):
    low, high = (-0x8000, 0x7FFF) if signed else (0, 0xFFFF)
    if not low <= value <= high:
        raise CommandError("%s is %d to %d: %s" % (name, low, high, value))
    return list(value.to_bytes(2, "little", signed=signed))


def long(value, name):
    if not 0 <= value <= 0xFFFFFFFF:
        raise CommandError("%s is 0 to 4294967295: %s" % (name, value))
    return list(value.to_bytes(4, "little"))


def bits(**set_bits):
    """A flags byte from bit number -> value pairs given as b0=..., b7=..."""
    value = 0
    for name, on in set_bits.items():
        value |= (1 if on else 0) << int(name[1:])
    return value


def kind_bits(kind, name):
    if not 0 <= kind <= 3:
        raise CommandError("%s is 0 to 3: %s" % (name, kind))
    return kind << 6


def record(code, data):
    """[code][L][data] with the data zero-extended to the table length."""
    size = hm.LENGTHS[code] - 1
    data = bytes(data)
    if len(data) > size:
        raise CommandError("code %d carries %d data bytes, not %d" % (code, size, len(data)))
    return bytes([code, hm.LENGTHS[code]]) + data + bytes(size - len(data))


def access_decision(door, deny=False, no_unlock=False, cycle=False):
    return record(24, [byte(door, "a door"), bits(b7=deny, b3=no_unlock, b2=cycle)])


def elevator(door, action=0, off=False, bit5=False, bit2=False, group=0, mask=None):
    """Code 25: action 0 manual unlock, 1 schedule unlock, 2 access decision (3 is refused);
    a mask sets the door's 64 schedule floors and makes the group 250."""
    flags = kind_bits(action, "an elevator action") | bits(b3=off, b5=bit5, b2=bit2,
                                                           b4=mask is not None)
    floors = (mask or 0).to_bytes(8, "little")
    return record(25, [byte(door, "a door"), flags, byte(group, "a floor group")] + list(floors))


def card_command(door, card_record, add=True, present=False):
    """Code 26: a host card record (at most 76 bytes) added or deleted, and presented at the
    door when present."""
    card_record = bytes(card_record)
    if len(card_record) > hm.LENGTHS[26] - 3:
        raise CommandError("a host card record is at most %d bytes" % (hm.LENGTHS[26] - 3))
    return record(26, [byte(door, "a door"), bits(b0=add, b7=not present)] + list(card_record))


def door_unlock(door, on=True, kind=0, double=False, triple=False):
    """Code 27: kind 0 manual, 1 schedule, 2 timed unlock state."""
    flags = kind_bits(kind, "an unlock kind") | bits(b5=on, b3=double, b4=triple)
    return record(27, [byte(door, "a door"), flags])


def timed_unlock(door, seconds, group=0):
    return record(28, [byte(door, "a door")] + word(seconds, "a time") + [bits(b0=group)])


def reader_lock(door, on=True, shunt=False):
    return record(29, [byte(door, "a door"), bits(b5=on, b1=shunt)])


# Code 30's category bits by name: bit 2 asks for all three door categories.
CATEGORY_BITS = {"inputs": 0, "status": 1, "doors": 2, "relays": 3, "six": 4, "areas": 5,
                 "information": 6}
CLEAR_MODE = 2


def status_request(categories, mode=0, alarm_filter=False, extended=False):
    """Code 30: categories the bit byte; mode 1 and 8 filter on use, 7 and 8 extend the
    status, 2 clears the request."""
    return record(30, [byte(categories, "the categories"), byte(mode, "a mode"),
                       1 if alarm_filter else 0, 0, 0, 0, 0, bits(b0=extended)])


def door_access(door, mode, seconds, group=0):
    return record(31, [byte(door, "a door"), byte(mode, "a mode")] + word(seconds, "a time")
                  + [bits(b0=group)])


def floor_command(door, group, lock=False):
    return record(32, [byte(door, "a door"), bits(b5=lock), byte(group, "a floor group")])


# Code 33's kinds: set the state, set the schedule state, activate.
RELAY_SET, RELAY_SCHEDULE, RELAY_ACTIVATE = 0, 1, 2


def relay(number, value, kind=RELAY_SET):
    return record(33, [byte(number, "a relay"), kind_bits(kind, "a relay kind") | bits(b5=value)])


def relay_timed(number, seconds):
    return record(34, [byte(number, "a relay")] + word(seconds, "a time", signed=True))


# Code 35's kinds: 0 steady on or off, 1 the host's second steady set, 2 the flash pattern.
OUTPUT_SET, OUTPUT_FLASH = 0, 2


def output(number, on, kind=OUTPUT_SET):
    return record(35, [byte(number, "an output"), kind_bits(kind, "an output kind") | bits(b5=on)])


def output_timed(number, seconds):
    return record(36, [byte(number, "an output")] + word(seconds, "a time"))


def door_signal(door, code, on=True):
    return record(37, [byte(door, "a door"), bits(b5=on), byte(code, "a link code")])


def input_shunt(number, on=True):
    return record(38, [byte(number, "an input"), bits(b0=on)])


def input_timed_shunt(number, seconds):
    return record(39, [byte(number, "an input")] + word(seconds, "a time"))


CARD_SYNC_START, CARD_SYNC_CLEAR = 9, 10


def card_area(command, argument=0):
    """Code 40: commands 0 to 8 move the cards of area argument - 1 (0: every card) to area
    command; 9 starts the card-sync list (argument: area + 1, 0 every card); 10 clears it."""
    return record(40, [byte(command, "an area command"), byte(argument, "an argument")])


def set_time(when):
    """Code 61 from a datetime: century, year in the century, month, day, time of day."""
    if not isinstance(when, datetime.datetime):
        raise CommandError("a time is a datetime: %r" % (when,))
    return record(61, [when.year // 100, when.year % 100, when.month, when.day, when.hour,
                       when.minute, when.second])


def arm(door=None, request=True):
    """Code 66: door None for every door; request False starts the entry delay instead."""
    number = 0 if door is None else byte(door + 1, "a door number")
    return record(66, [number, 1 if request else 0])


def card_query(low, high):
    return hm.query(hm.CARD_QUERY, long(low, "a card half") + long(high, "a card half"))


def firmware_read_back():
    return hm.query(hm.FIRMWARE_READ_BACK)


def information_request():
    return hm.query(hm.INFORMATION)


def link_recovery_end(serial):
    return hm.query(41, long(serial, "a serial number"))


def link_recovery_reset():
    return hm.query(42)


def reset(sub):
    return hm.reset(byte(sub, "a reset sub-code"))
