#!/usr/bin/env python3
"""Builds the images a board is updated from: application blocks (Bloc.BIN), operating-
system and boot images, and the flash blocks with a 512-byte header that they carry.

usage: blocks.py app MCU EXECUTABLE OUT [--version 2.10.02] [--base 2.10.01]
       blocks.py os PAYLOAD OUT [--tag R588] [--version 1.14.01] [--block-b] [--size N]
       blocks.py flash BODY OUT [--tag MAST]

Application block: a 512-byte little-endian header, the microcontroller image, then the
executable. Header: tag "R588" at 0, the total length at 8, the version as BCD at 12 (each
of three numbers modulo 256 as two BCD digits), the two parts' lengths at 16 and 20, the
base image version it requires at 24 (text ending in NUL), the build date at 256..262
(century, year, month, day, hour, minute, second) and at 264 the 16-bit sum of every byte
of the block except 264..265.

OS and boot image: u32 32 at 0; block A at 4 (tag, the version text from its byte 4, the
u32 checksum at image offset 32); u32 length of block B at 36 (0, or 32 with --block-b,
whose byte 17 is 'B'); then the payload's first word (the payload's length, never 0) and
the payload. The checksum is the 32-bit sum of every byte but its own four; --size pads
the image with zeros to that many bytes first (the base image's EBOOT.KCE is 0x40200).

Flash block: a 512-byte header with the tag at 0 and the body's length at 8, then the body.
"""
import argparse
import struct
import sys

HEADER = 512
MAX_TOTAL = 0x800000
CHECKSUM = 264
OS_CHECKSUM = 32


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


def build_os_image(payload, tag="R588", version="1.14.01", block_b=False, size=0, first_word=None):
    """An OS or boot image around payload (what follows the payload's first word)."""
    image = bytearray(40)
    struct.pack_into("<I", image, 0, 32)
    image[4:8] = tag.encode()[:4].ljust(4, b"\0")
    text = version.encode()[:24]
    image[8:8 + len(text)] = text
    struct.pack_into("<I", image, 36, 32 if block_b else 0)
    if block_b:
        b = bytearray(32)
        b[17] = ord("B")
        image += b
    image += struct.pack("<I", len(payload) if first_word is None else first_word)
    image += payload
    if len(image) < size:
        image += bytes(size - len(image))
    return bytes(resum_os_image(image))


def resum_os_image(image):
    image = bytearray(image)
    struct.pack_into("<I", image, OS_CHECKSUM, 0)
    struct.pack_into("<I", image, OS_CHECKSUM, sum(image) & 0xFFFFFFFF)
    return image


def build_flash_block(body, tag="MAST"):
    header = bytearray(HEADER)
    header[0:4] = tag.encode()[:4].ljust(4, b"\0")
    struct.pack_into("<I", header, 8, len(body))
    return bytes(header) + body


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the images a board is updated from.")
    kinds = parser.add_subparsers(dest="kind", required=True)
    app = kinds.add_parser("app", help="an application block")
    app.add_argument("mcu")
    app.add_argument("executable")
    app.add_argument("out")
    app.add_argument("--version", default="2.10.02")
    app.add_argument("--base", default="2.10.01")
    os_image = kinds.add_parser("os", help="an operating-system or boot image")
    os_image.add_argument("payload")
    os_image.add_argument("out")
    os_image.add_argument("--tag", default="R588")
    os_image.add_argument("--version", default="1.14.01")
    os_image.add_argument("--block-b", action="store_true")
    os_image.add_argument("--size", type=lambda text: int(text, 0), default=0)
    flash = kinds.add_parser("flash", help="a flash block with a 512-byte header")
    flash.add_argument("body")
    flash.add_argument("out")
    flash.add_argument("--tag", default="MAST")
    args = parser.parse_args(argv)

    if args.kind == "app":
        block = build_block(read(args.mcu), read(args.executable), args.version, args.base)
        if len(block) > MAX_TOTAL:
            print("blocks.py: the block would be %d bytes, above %d" % (len(block), MAX_TOTAL), file=sys.stderr)
            return 1
        write(args.out, block)
    elif args.kind == "os":
        write(args.out, build_os_image(read(args.payload), args.tag, args.version, args.block_b, args.size))
    else:
        write(args.out, build_flash_block(read(args.body), args.tag))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
