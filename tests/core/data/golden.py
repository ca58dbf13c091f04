#!/usr/bin/env python3
"""Writes the golden table files of this folder from the record layouts, independently of the
program: python3 golden.py [FOLDER]."""
import struct
import sys
from pathlib import Path

ANNUNCIATION = [
    (80, 15, 5, 1, 5), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (20, 15, 5, 1, 0), (5, 15, 5, 1, 5),
    (5, 15, 5, 1, 10), (80, 15, 5, 1, 5), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (80, 15, 5, 1, 5),
    (5, 15, 5, 1, 5), (80, 15, 5, 1, 5), (5, 15, 5, 1, 5), (80, 15, 5, 1, 5), (5, 15, 5, 1, 5),
    (5, 15, 5, 1, 5), (5, 90, 5, 1, 5), (10, 35, 5, 1, 5), (10, 85, 5, 1, 5), (10, 35, 5, 1, 5),
    (10, 35, 5, 1, 5), (5, 90, 5, 1, 5), (10, 35, 5, 1, 5), (50, 45, 5, 1, 5), (30, 15, 5, 1, 0),
    (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (50, 45, 5, 1, 5), (50, 45, 5, 1, 5),
    (5, 5, 100, 4, 1), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (5, 15, 5, 1, 5),
    (5, 15, 5, 1, 5), (5, 15, 5, 1, 5), (10, 10, 250, 2, 1), (10, 10, 250, 3, 1), (80, 15, 5, 1, 5),
]


def table_file(table_id, data):
    body = struct.pack("<II", table_id, len(data)) + data
    total = sum(b - 256 if b > 127 else b for b in body) & 0xFFFFFFFF
    return body + struct.pack("<I", total)


def controller_defaults():
    """The defaults as a running unit writes them: the input count (508) is 16."""
    r = bytearray(520)
    struct.pack_into("<H", r, 2, 5)
    struct.pack_into("<H", r, 4, 30)
    r[6], r[7], r[8], r[9], r[10] = 5, 15, 8, ord("*"), ord("#")
    for k, entry in enumerate(ANNUNCIATION):
        r[11 + 5 * k:16 + 5 * k] = bytes(entry)
    r[213], r[214], r[215] = 1, 0, 20
    struct.pack_into("<H", r, 218, 1152)
    r[224] = 30
    r[344], r[345] = 1, 0
    r[502], r[503] = 1, 1
    struct.pack_into("<H", r, 508, 16)
    return bytes(r)


def index_record(present_ids):
    present = bytearray(34)
    for i in present_ids:
        present[i] = 1
    return struct.pack("<I", len(present_ids)) + bytes(present) + bytes(2)


def runtime_variables():
    """Every flag set, doors armed in turn, counter 0x12345678."""
    armed = bytes(i % 2 for i in range(16))
    return bytes([1, 1, 1, 1, 1]) + armed + bytes([1, 1, 0]) + struct.pack("<I", 0x12345678)


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (folder / "Controller.DAT").write_bytes(table_file(1, controller_defaults()))
    (folder / "Index.DAT").write_bytes(table_file(0, index_record([0, 1, 20])))
    (folder / "RuntimeVariables.DAT").write_bytes(table_file(20, runtime_variables()))


if __name__ == "__main__":
    main()
