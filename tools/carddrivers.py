#!/usr/bin/env python3
"""Writes the default card-format drivers from their readable source table.

usage: carddrivers.py SOURCE OUTDIR [--cpp FILE]

Each "file" section of SOURCE (resources/drivers/default-drivers.txt, whose header names
the keys) becomes OUTDIR/NAME.DRV, 242 bytes: the format byte at 0, the u16 sum of bytes
3..202 at 1 (little-endian), the signature at 3..10, the first Wiegand table in short form
at 128..190 (options, two 6-byte parity masks, 32 number positions and 16 check positions
least significant last, the 2-byte check value), the second-table byte at 202 and the
name, padded with blanks, at 207..241. With --cpp the same bytes are written as a C++
source of the board library (board/DefaultDrivers.h).

The signature comes from the source table alone; the application's copy is its own, and
the test that the generated files validate shows that the two agree.
"""
import argparse
import os
import sys

SIZE = 242
SUM_FIRST, SUM_LAST = 3, 202
SIGNATURE = 3
FIRST_SOURCE = 128
SECOND_PRESENT = 202
NAME, NAME_BYTES = 207, 35
MASK_BYTES = 6
NUMBER_AT, NUMBER_SLOTS = 13, 32
CHECK_AT, CHECK_SLOTS = 45, 16
CHECK_VALUE_AT = 61


class SourceError(Exception):
    pass


def positions(text):
    """'25..2' -> [25, 24, ..., 2], in the order written."""
    first, sep, last = text.partition("..")
    if not sep:
        return [int(first)]
    a, b = int(first), int(last)
    step = 1 if b >= a else -1
    return list(range(a, b + step, step))


def mask(places):
    value = 0
    for p in places:
        if not 1 <= p <= 8 * MASK_BYTES:
            raise SourceError(f"parity position {p} outside 1..{8 * MASK_BYTES}")
        value |= 1 << (p - 1)
    return value.to_bytes(MASK_BYTES, "big")


def listed(places, slots):
    """Positions most significant first, right-aligned in slots bytes (least significant last)."""
    if len(places) > slots:
        raise SourceError(f"{len(places)} positions, at most {slots}")
    if any(not 1 <= p <= 255 for p in places):
        raise SourceError("a position outside 1..255")
    return bytes(slots - len(places)) + bytes(places)


def build(section, signature):
    driver = bytearray(SIZE)
    bits = section.get("format")
    if bits is None:
        raise SourceError("no format")
    bits = int(bits, 0)
    if not 1 <= bits <= 62:
        raise SourceError(f"format {bits}: a Wiegand bit count is 1..62")
    driver[0] = bits
    driver[SIGNATURE:SIGNATURE + 8] = signature
    table = bytearray(63)
    table[0] = int(section.get("options", "0"), 0)
    if "first-parity" in section:
        table[1:1 + MASK_BYTES] = mask(positions(section["first-parity"]))
    if "second-parity" in section:
        table[7:7 + MASK_BYTES] = mask(positions(section["second-parity"]))
    if "number" in section:
        table[NUMBER_AT:NUMBER_AT + NUMBER_SLOTS] = listed(positions(section["number"]), NUMBER_SLOTS)
    if "check" in section:
        where, sep, value = section["check"].partition("=")
        if not sep:
            raise SourceError("check needs POSITIONS = VALUE")
        table[CHECK_AT:CHECK_AT + CHECK_SLOTS] = listed(positions(where.strip()), CHECK_SLOTS)
        constant = int(value, 0)
        if not 0 <= constant <= 0xFFFF:
            raise SourceError(f"check value {value.strip()} outside 0..0xFFFF")
        table[CHECK_VALUE_AT:CHECK_VALUE_AT + 2] = constant.to_bytes(2, "big")
    driver[FIRST_SOURCE:FIRST_SOURCE + len(table)] = table
    second = section.get("second-table")
    if second is not None:
        if second != "none":
            raise SourceError("second-table takes only none")
        driver[SECOND_PRESENT] = 0xFF
    name = section.get("name", "").encode("ascii")
    if len(name) > NAME_BYTES:
        raise SourceError(f"name longer than {NAME_BYTES}")
    driver[NAME:NAME + NAME_BYTES] = name.ljust(NAME_BYTES, b" ")
    total = sum(driver[SUM_FIRST:SUM_LAST + 1]) & 0xFFFF
    driver[1:3] = total.to_bytes(2, "little")
    return bytes(driver)


def parse(text):
    signature = None
    files = []  # (name, {key: value})
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        key, _, value = line.partition(" ")
        value = value.strip()
        try:
            if key == "signature":
                signature = bytes(int(b, 16) for b in value.split())
                if len(signature) != 8:
                    raise SourceError("the signature is 8 bytes")
            elif key == "file":
                if not value.isidentifier():
                    raise SourceError(f"bad file name {value!r}")
                files.append((value, {}))
            elif not files:
                raise SourceError(f"{key} before any file")
            elif key in files[-1][1]:
                raise SourceError(f"{key} given twice")
            else:
                files[-1][1][key] = value
        except (SourceError, ValueError) as error:
            raise SourceError(f"line {number}: {error}") from None
    if signature is None:
        raise SourceError("no signature")
    return signature, files


def cpp_source(drivers):
    out = ["// Written by tools/carddrivers.py from resources/drivers/default-drivers.txt.",
           '#include "board/DefaultDrivers.h"', "", "namespace board {", "", "namespace {"]
    for name, data in drivers:
        out.append(f"constexpr u8 k{name}[{len(data)}] = {{")
        for i in range(0, len(data), 16):
            out.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
        out.append("};")
    out.append("constexpr DefaultDriver kDrivers[] = {")
    for name, _ in drivers:
        out.append(f'    {{"{name}.DRV", k{name}}},')
    out += ["};", "}  // namespace", "",
            "std::span<const DefaultDriver> DefaultDrivers() { return kDrivers; }", "",
            "}  // namespace board", ""]
    return "\n".join(out)


def write(path, data):
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("outdir")
    parser.add_argument("--cpp")
    args = parser.parse_args()
    try:
        with open(args.source, encoding="ascii") as f:
            signature, files = parse(f.read())
        drivers = []
        for name, section in files:
            try:
                drivers.append((name, build(section, signature)))
            except (SourceError, ValueError) as error:
                raise SourceError(f"{name}: {error}") from None
    except (SourceError, OSError, ValueError) as error:
        print(f"carddrivers.py: {args.source}: {error}", file=sys.stderr)
        return 1
    os.makedirs(args.outdir, exist_ok=True)
    for name, data in drivers:
        write(os.path.join(args.outdir, name + ".DRV"), data)
    if args.cpp:
        write(args.cpp, cpp_source(drivers).encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
