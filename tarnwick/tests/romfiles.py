#!/usr/bin/env python3
"""Sensor firmware files (".rom") for the tests, written from the file layout: an optional
2-byte header, then records of a type byte, a little-endian 16-bit data length n, n data bytes
and a check byte. Also computes the adapter memory image an update must leave.

  romfiles.py rom OUT --model M --rev R --version MAJ.MIN [--type-name T] [--size N]
                  [--header R|10|none] [--pad N] [--long-record] [--version-extra N]
  romfiles.py apply IMAGE ROM OUT --rev R
"""
import argparse
import struct
import sys


def record(rtype, data, check=0x5A):
    return bytes([rtype]) + struct.pack("<H", len(data)) + bytes(data) + bytes([check])


def with_sum(rest):
    # Data byte 0 carries the byte sum of the other data bytes.
    return bytes([sum(rest) & 0xFF]) + bytes(rest)


def make_rom(a):
    major, minor = (int(x) for x in a.version.split("."))
    out = b""
    if a.header == "R":
        out += b"R\x00"
    elif a.header == "10":
        out += b"\x10\x00"
    product = [0] * 7
    product[6] = int(a.model, 0)
    out += record(1, with_sum(product[1:]))
    name = a.type_name.encode("utf-16-le")
    items = bytes([18, 1] + [0] * 16) + bytes([4, 3, 9, 4]) + bytes([2 + len(name), 3]) + name
    out += record(5, with_sum(items))
    size = int(a.size, 0)
    body = bytes((i * 7 + major * 3 + minor) & 0xFF for i in range(size - 1))
    firmware = with_sum(bytes([major, minor]) + body[2:])
    rev = int(a.rev)
    if rev == 3:
        out += record(7, firmware)
        out += record(0x15, with_sum(bytes([major, minor, 0] + [0] * int(a.version_extra))))
    else:
        out += record(0xF2, firmware)
    # A record of the file's own after the firmware: an update copies none of it.
    out += record(0x33, with_sum(bytes(range(1, 12))), check=0xC3)
    if a.long_record:
        # A last record whose length runs past the end of the file.
        out += bytes([0x44]) + struct.pack("<H", 0x3000) + b"\x01\x02"
    out += bytes(0xEE for _ in range(int(a.pad, 0)))
    with open(a.out, "wb") as f:
        f.write(out)


def find(image, rtype):
    at = 2 if image[0] in (0x52, 0x10) else 0
    while at + 3 <= len(image):
        n = image[at + 1] | image[at + 2] << 8
        if at + n + 4 > len(image):
            return None
        if image[at] == rtype:
            return at, n
        at += n + 4
    return None


def apply(a):
    image = bytearray(open(a.image, "rb").read()[:0x4000])
    rom = bytearray(open(a.rom, "rb").read()[:0x4000])
    rev = int(a.rev)
    pairs = [(7, 7), (0x15, 0x15)] if rev == 3 else [(2, 0xF2)]
    for image_type, rom_type in pairs:
        at, n = find(image, image_type)
        src, m = find(rom, rom_type)
        assert n == m, "records of different lengths"
        piece = rom[src:src + m + 4]
        if rev == 2:
            piece[0] = 2
        image[at:at + n + 4] = piece
    with open(a.out, "wb") as f:
        f.write(image)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("rom")
    r.add_argument("out")
    r.add_argument("--model", required=True)
    r.add_argument("--rev", required=True)
    r.add_argument("--version", required=True)
    r.add_argument("--type-name", default="Lookhaven")
    r.add_argument("--size", default="0x2000")
    r.add_argument("--header", default="R")
    r.add_argument("--pad", default="0")
    r.add_argument("--long-record", action="store_true")
    r.add_argument("--version-extra", default="0")
    ap = sub.add_parser("apply")
    ap.add_argument("image")
    ap.add_argument("rom")
    ap.add_argument("out")
    ap.add_argument("--rev", required=True)
    a = p.parse_args()
    if a.command == "rom":
        make_rom(a)
    else:
        apply(a)
    return 0


if __name__ == "__main__":
    sys.exit(main())
