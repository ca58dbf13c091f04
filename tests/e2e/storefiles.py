"""A reader of the controller's files on the host side, written apart from the program: the
checksummed table files, the event store (header, ring and overflow file), and a wait for the
NAND copies of the RAM disk's files."""
import pathlib
import struct

from conftest import WAIT_SECONDS, wait_for

TABLE_IDS = {
    "Index.DAT": 0, "Controller.DAT": 1, "Holidays.DAT": 11, "Schedules.DAT": 12, "RelayGroups.DAT": 15,
    "RuntimeVariables.DAT": 20, "FloorSchedules.DAT": 32,
}
RECORD_BYTES = 26
CAPACITY = 60000
OVERFLOW = 50
STATES = (0, 2, 4, 8)


def signed_sum(data):
    return sum(b - 256 if b > 127 else b for b in data) & 0xFFFFFFFF


def table_problem(path):
    """None for a whole table file: its trailer sums its data, its header names its id and length
    (of the data, or of each record of a record table)."""
    data = pathlib.Path(path).read_bytes()
    if len(data) < 12:
        return "short"
    body, trailer = data[:-4], struct.unpack("<I", data[-4:])[0]
    if signed_sum(body) != trailer:
        return "bad sum"
    table_id, length = struct.unpack_from("<II", body)
    # A record table's header carries its record size, another table's its whole length.
    data_bytes = len(body) - 8
    if length != data_bytes and (length == 0 or data_bytes % length != 0):
        return "length %d in a file of %d data bytes" % (length, data_bytes)
    name = pathlib.Path(path).name
    if name in TABLE_IDS and table_id != TABLE_IDS[name]:
        return "id %d" % table_id
    return None


def _header(folder):
    return struct.unpack("<iiiiiI", (pathlib.Path(folder) / "RamDiskBuffer.pro").read_bytes())


def _records(folder, header, capacity=CAPACITY, overflow=OVERFLOW):
    """Every record slot in [0, count) of the header, oldest first: bytes, short when missing."""
    folder = pathlib.Path(folder)
    old_position, head, _, count, _, _ = header
    ring = (folder / "RamDiskBuffer.dat").read_bytes() if (folder / "RamDiskBuffer.dat").exists() else b""
    old = (folder / "RamDiskBuffer.old").read_bytes() if (folder / "RamDiskBuffer.old").exists() else b""
    old_left = overflow + 1 - old_position if old_position >= 0 else 0
    for n in range(count):
        if old_position >= 0 and old_position + n <= overflow:
            source, slot = old, old_position + n
        else:
            source, slot = ring, (head + n - old_left) % capacity
        yield source[slot * RECORD_BYTES:(slot + 1) * RECORD_BYTES]


def store_problem(folder, capacity=CAPACITY, overflow=OVERFLOW):
    """None when the store in folder has no header or a good one whose every record in
    [0, count) passes its checksum; otherwise what is wrong."""
    folder = pathlib.Path(folder)
    header_path = folder / "RamDiskBuffer.pro"
    if not header_path.exists():
        return None
    raw = header_path.read_bytes()
    if len(raw) != 24:
        return "header of %d bytes" % len(raw)
    header = _header(folder)
    old_position, head, tail, count, state, stored = header
    if signed_sum(raw[:20]) != stored:
        return "header sum"
    if not (0 <= head < capacity and 0 <= tail < capacity and -1 <= old_position <= overflow + 1 and
            0 <= count <= capacity + overflow + 1 and state in STATES):
        return "header fields %r" % ((old_position, head, tail, count, state),)
    for n, record in enumerate(_records(folder, header, capacity, overflow)):
        if len(record) != RECORD_BYTES:
            return "record %d missing" % n
        if signed_sum(record[:22]) != struct.unpack_from("<I", record, 22)[0]:
            return "record %d sum" % n
    return None


def store_records(folder):
    """(class, word1) of the store's records, oldest first (the store must be good)."""
    return [(record[8], struct.unpack_from("<I", record, 14)[0]) for record in records(folder)]


def nand_copy_differences(folder, names):
    """The names (relative to the RAM disk) whose NAND copy is missing or differs from the
    RAM-disk file."""
    folder = pathlib.Path(folder)
    different = []
    for name in names:
        ram, nand = folder / "vol" / "RamDisk" / name, folder / "vol" / "NandDisk" / "RamDisk" / name
        try:
            if nand.read_bytes() != ram.read_bytes():
                different.append(name)
        except FileNotFoundError:
            different.append(name)
    return different


def wait_nand_copies(board, names, seconds=None):
    """Waits until the NAND copy (vol/NandDisk/RamDisk/NAME) of each name equals its RAM-disk
    file (vol/RamDisk/NAME), so that a power loss after it keeps them; fails with the names
    still different."""
    if not wait_for(lambda: not nand_copy_differences(board.folder, names), seconds or WAIT_SECONDS):
        raise AssertionError("NAND copies differ: %s" % nand_copy_differences(board.folder, names))


def records(folder):
    """Each record's 26 bytes in the store in folder, oldest first (the store must be good)."""
    return list(_records(folder, _header(folder)))
