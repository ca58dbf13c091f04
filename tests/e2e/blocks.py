#!/usr/bin/env python3
"""Builds an application block (Bloc.BIN) from a microcontroller image and an executable.

usage: blocks.py MCU EXECUTABLE OUT [--version 2.10.02] [--base 2.10.01]

The block is a 512-byte little-endian header, the microcontroller image, then the
executable. Header: tag "R588" at 0, the total length at 8, the version as BCD at 12 (each
of three numbers modulo 256 as two BCD digits), the two parts' lengths at 16 and 20, the
base image version it requires at 24 (text ending in NUL), the build date at 256..262
(century, year, month, day, hour, minute, second) and at 264 the 16-bit sum of every byte
of the block except 264..265.
"""
import argparse
import struct
import sys

HEADER = 512
MAX_TOTAL = 0x800000
CHECKSUM = 264


def version_bcd(text):
    """Three dot-separated numbers as three BCD bytes, the first in bits 16..23."""
    bcd = 0
    parts = (text.split(".") + ["0", "0", "0"])[:3]
    for index, part in enumerate(parts):
        digits = ""
        for c in part:
            if not c.isdigit():
                break
            digits += c
        number = int(digits or "0") % 256
        bcd |= ((number // 10 % 16) << 4 | number % 10) << (16 - 8 * index)
    return bcd


def build_block(mcu, executable, version="2.10.02", base="2.10.01", date=(20, 26, 1, 15, 12, 0, 0)):
    header = bytearray(HEADER)
    total = HEADER + len(mcu) + len(executable)
    header[0:4] = b"R588"
    struct.pack_into("<IIII", header, 8, total, version_bcd(version), len(mcu), len(executable))
    required = base.encode() + b"\0"
    header[24:24 + len(required)] = required
    header[256:263] = bytes(date)
    block = bytearray(header) + mcu + executable
    struct.pack_into("<H", block, CHECKSUM, 0)
    struct.pack_into("<H", block, CHECKSUM, sum(block) & 0xFFFF)
    return bytes(block)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds an application block.")
    parser.add_argument("mcu")
    parser.add_argument("executable")
    parser.add_argument("out")
    parser.add_argument("--version", default="2.10.02")
    parser.add_argument("--base", default="2.10.01")
    args = parser.parse_args(argv)
    with open(args.mcu, "rb") as f:
        mcu = f.read()
    with open(args.executable, "rb") as f:
        executable = f.read()
    block = build_block(mcu, executable, args.version, args.base)
    if len(block) > MAX_TOTAL:
        print("blocks.py: the block would be %d bytes, above %d" % (len(block), MAX_TOTAL), file=sys.stderr)
        return 1
    with open(args.out, "wb") as f:
        f.write(block)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
