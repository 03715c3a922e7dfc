#!/usr/bin/env python3
"""Writes tiimage.bin, the TI adapters' built-in firmware image (version 5.30 build 0): a u16
code length, the byte sum of the code modulo 256, then the code. The code is our own device
data, the same every run: a seeded sequence, so the image never changes unless this file does."""
import struct

CODE_LENGTH = 13196
state = 0x5330
code = bytearray()
for _ in range(CODE_LENGTH):
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    code.append((state >> 16) & 0xFF)
image = struct.pack('<HB', CODE_LENGTH, sum(code) & 0xFF) + bytes(code)
assert len(image) == 13199
open('tiimage.bin', 'wb').write(image)
