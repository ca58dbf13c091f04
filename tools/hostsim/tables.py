"""The controller's table files on the host side: an 8-byte header {u32 id, u32 record size,
or the whole data length for a table of one block}, the data, and a trailer, the 32-bit sum
of the header and the data as signed bytes. A model of a file sets fields and compares with
another file byte for byte."""
import pathlib
import struct

HEADER_BYTES = 8
TRAILER_BYTES = 4


class TableError(ValueError):
    pass


def signed_sum(data):
    return sum(b - 256 if b > 127 else b for b in data) & 0xFFFFFFFF


class TableFile:
    def __init__(self, table_id, length, data):
        self.table_id, self.length, self.data = table_id, length, bytearray(data)

    @classmethod
    def parse(cls, raw):
        """Refuses a file whose header or trailer does not hold: the model is of whole files."""
        raw = bytes(raw)
        if len(raw) < HEADER_BYTES + TRAILER_BYTES:
            raise TableError("a table file has at least %d bytes: %d"
                             % (HEADER_BYTES + TRAILER_BYTES, len(raw)))
        body, (trailer,) = raw[:-TRAILER_BYTES], struct.unpack("<I", raw[-TRAILER_BYTES:])
        if signed_sum(body) != trailer:
            raise TableError("sum 0x%08X, trailer 0x%08X" % (signed_sum(body), trailer))
        table_id, length = struct.unpack_from("<II", body)
        return cls(table_id, length, body[HEADER_BYTES:])

    @classmethod
    def read(cls, path):
        return cls.parse(pathlib.Path(path).read_bytes())

    @classmethod
    def records_of(cls, table_id, record_bytes, count):
        """A record table of count zeroed records."""
        return cls(table_id, record_bytes, bytes(record_bytes * count))

    def copy(self):
        return TableFile(self.table_id, self.length, self.data)

    @property
    def record_bytes(self):
        """The record size: the data length for a table of one block."""
        if self.length and len(self.data) % self.length == 0:
            return self.length
        return len(self.data) or 1

    @property
    def count(self):
        return len(self.data) // self.record_bytes

    def record(self, index):
        self.check(index, 0, 0)
        size = self.record_bytes
        return bytes(self.data[index * size:(index + 1) * size])

    def check(self, index, offset, width):
        if not 0 <= index < self.count:
            raise TableError("record %d of %d" % (index, self.count))
        if offset < 0 or width < 0 or offset + width > self.record_bytes:
            raise TableError("bytes %d..%d of a %d-byte record"
                             % (offset, offset + width - 1, self.record_bytes))

    def set(self, index, offset, width, value):
        """Sets the field of record index, little-endian."""
        self.check(index, offset, width)
        if not 0 <= value < 1 << (8 * width):
            raise TableError("%d does not fit %d bytes" % (value, width))
        at = index * self.record_bytes + offset
        self.data[at:at + width] = value.to_bytes(width, "little")

    def get(self, index, offset, width):
        self.check(index, offset, width)
        at = index * self.record_bytes + offset
        return int.from_bytes(self.data[at:at + width], "little")

    def to_bytes(self):
        body = struct.pack("<II", self.table_id, self.length) + bytes(self.data)
        return body + struct.pack("<I", signed_sum(body))

    def write(self, path):
        pathlib.Path(path).write_bytes(self.to_bytes())


def diff(a, b):
    """Lines naming what differs from a to b: the header, the record count, and per record the
    runs of bytes that differ (offsets within the record). Empty when the files are equal."""
    lines = []
    if (a.table_id, a.length) != (b.table_id, b.length):
        lines.append("header: id %d length %d -> id %d length %d"
                     % (a.table_id, a.length, b.table_id, b.length))
    if a.record_bytes != b.record_bytes:
        lines.append("record size %d -> %d" % (a.record_bytes, b.record_bytes))
        return lines
    if a.count != b.count:
        lines.append("records %d -> %d" % (a.count, b.count))
    for index in range(min(a.count, b.count)):
        left, right = a.record(index), b.record(index)
        offset = 0
        while offset < len(left):
            if left[offset] == right[offset]:
                offset += 1
                continue
            end = offset
            while end < len(left) and left[end] != right[end]:
                end += 1
            lines.append("record %d bytes %d-%d: %s -> %s" % (
                index, offset, end - 1, left[offset:end].hex(" ").upper(),
                right[offset:end].hex(" ").upper()))
            offset = end
    return lines
