#!/usr/bin/env python3
"""Writes Doors-defaults.DAT, the factory Doors.DAT, from the door record's published layout and
defaults, without the program's code: an 8-byte header (table 7, record size 800), sixteen
800-byte records and the trailer, the sum of every byte before it taken as a signed 8-bit value.

Doors 0 to 3 carry the defaults; doors 4 to 15 are zero but for the word 20205 at byte 792 that
every saved record ends with. Run it from anywhere: python3 make_doors_defaults.py"""
import os
import struct

RECORD = 800
DOORS = 16
TAG = 20205


def record(door):
    r = bytearray(RECORD)
    struct.pack_into("<I", r, 792, TAG)
    if door >= 4:
        return r
    r[0] = 1              # defined
    r[1] = 1              # the contact is a zone
    r[3] = 4 * door       # the contact's zone
    r[7] = 1              # a card is taken while the door is open
    r[8] = 1              # and while it is unlocked
    struct.pack_into("<H", r, 24, 30)    # opening time
    struct.pack_into("<H", r, 26, 120)   # extended opening time
    struct.pack_into("<H", r, 38, 10)    # unlock time
    struct.pack_into("<H", r, 40, 40)    # extended unlock time
    struct.pack_into("<H", r, 50, 30)    # shunt time of the inputs the door shunts
    # First request to exit: a zone, input 4d + 1, schedule 1, no silence, unlocks, not retriggered.
    r[55:61] = bytes([1, 4 * door + 1, 1, 0, 1, 0])
    return r


def main():
    body = struct.pack("<II", 7, RECORD) + b"".join(record(d) for d in range(DOORS))
    total = sum(b - 256 if b > 127 else b for b in body) & 0xFFFFFFFF
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Doors-defaults.DAT")
    with open(path, "wb") as out:
        out.write(body + struct.pack("<I", total))


if __name__ == "__main__":
    main()
