#!/usr/bin/env python3
"""Writes the classic adapters' built-in device data: two operational firmware images (RAM),
two boot code images (EEPROM) and the manufacturing descriptor template. The images are records
of (type, address, length, data), little-endian, packed; each file has exactly its item's size.
Run once; the files are kept beside this script."""
import random
import struct

def image(name, size, seed, base, limit, tail=b''):
    """tail: a last record, kept whole at the end."""
    rng = random.Random(seed)
    out = bytearray()
    size -= len(tail)
    address = base
    while len(out) < size:
        left = size - len(out)
        n = rng.choice([1, 7, 16, 33, 63, 64, 65, 100, 127, 200, 255])
        if left - 6 - n < 7 or n > left - 6:
            n = left - 6
        if address + n > limit:
            address = base + rng.randrange(0, 64)
        data = bytes(rng.randrange(256) for _ in range(n))
        out += struct.pack('<HHH', rng.randrange(3), address, n) + data
        address += n + rng.choice([0, 0, 1, 5])
    out += tail
    assert len(out) == size + len(tail)
    open(name, 'wb').write(out)

def boot_descriptor(major, minor, build):
    """The boot code's own descriptor at EEPROM 0x7FC0: version 2 and the boot code version."""
    d = bytearray(64)
    d[2] = 2
    d[6], d[7] = major, minor
    d[8:10] = struct.pack('<H', build)
    return struct.pack('<HHH', 0, 0x7FC0, 64) + d

def template(name):
    d = bytearray(960)
    rng = random.Random(960)
    for i in range(768):
        d[i] = rng.randrange(256)
    d[770] = 2
    d[772:776] = bytes([1, 0, 3, 0])
    d[776] = 4
    d[777:780] = bytes([26, 12, 1])
    def slot(offset, size, text):
        raw = text.encode('utf-16-le')[:size - 2]
        d[offset] = 2 + len(raw)
        d[offset + 1] = 3
        d[offset + 2:offset + 2 + len(raw)] = raw
    slot(780, 26, 'Tarnwick')
    slot(806, 30, 'USB Serial Adapter')
    slot(836, 30, 'RS-232')
    slot(866, 30, 'TMPL0000')
    open(name, 'wb').write(d)

image('operational_a.bin', 18026, 0xA1, 0x0000, 0x6000)
image('operational_b.bin', 17263, 0xB2, 0x0000, 0x6000)
image('bootcode_a.bin', 7122, 0xA3, 0x0000, 0x7B00, boot_descriptor(1, 13, 7))
image('bootcode_b.bin', 7048, 0xB4, 0x0000, 0x7B00, boot_descriptor(2, 0, 6))
template('descriptor_template.bin')
