"""The host frame: [address][N][N-1 message bytes][check byte]."""

# Bit 7 of an address byte is always set; bit 6 addresses every unit.
ADDRESS_MARK = 0x80
EVERY_UNIT = 0x40
BROADCAST = 0xC0
# Bits that decide which unit a frame is for (bit 5 takes no part).
ADDRESS_MATCH = 0x9F

# One-byte replies.
NEGATIVE_CHECK = 0x04
NEGATIVE_REFUSED = 0x05
ACKNOWLEDGE = 0x06
ONE_BYTE_REPLIES = (NEGATIVE_CHECK, NEGATIVE_REFUSED, ACKNOWLEDGE)

SHORTEST = 2
LONGEST = 253


class FrameError(ValueError):
    pass


def rol8(value):
    return ((value << 1) | (value >> 7)) & 0xFF


def check_byte(address, messages):
    """Covers the message bytes, then the address byte; the length byte is left out."""
    a = 0
    for byte in messages:
        a = (rol8(a) + byte) & 0xFF
    return ~(rol8(a) + address) & 0xFF


def build(address, messages):
    """The whole frame of messages under address byte address."""
    messages = bytes(messages)
    if not 0 <= address <= 0xFF or not address & ADDRESS_MARK:
        raise FrameError("an address byte has bit 7 set: 0x%02X" % address)
    n = len(messages) + 1
    if not SHORTEST <= n <= LONGEST:
        raise FrameError("%d message bytes do not fit a frame (1 to %d)" % (len(messages), LONGEST - 1))
    return bytes([address, n]) + messages + bytes([check_byte(address, messages)])


def unit_address(loop):
    """The address byte of loop address 0 to 31."""
    if not 0 <= loop <= 31:
        raise FrameError("a loop address is 0 to 31: %d" % loop)
    return ADDRESS_MARK | loop


def is_for(address, own):
    """Whether a frame under address reaches the unit whose address byte is own."""
    return (address ^ own) & ADDRESS_MATCH == 0


class Frame:
    """A complete frame as received: its bytes, and whether its check byte is right."""

    def __init__(self, data):
        data = bytes(data)
        if len(data) < 2 or len(data) != data[1] + 2:
            raise FrameError("a frame of length byte %s has %d bytes"
                             % (data[1] if len(data) > 1 else "-", len(data)))
        self.data = data
        self.address = data[0]
        self.messages = data[2:-1]
        self.good = check_byte(self.address, self.messages) == data[-1]

    @property
    def broadcast(self):
        return bool(self.address & EVERY_UNIT)


def hex_bytes(data):
    return " ".join("%02X" % b for b in data)


def parse_hex(text):
    """Bytes from hex text, pairs optionally separated by blanks, commas or colons."""
    digits = "".join(ch for ch in text if ch not in " \t,:")
    if not digits or len(digits) % 2:
        raise FrameError("not whole hex bytes: %r" % text)
    try:
        return bytes.fromhex(digits)
    except ValueError:
        raise FrameError("not hex: %r" % text) from None
