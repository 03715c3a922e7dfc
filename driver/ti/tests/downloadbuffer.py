#!/usr/bin/env python3
"""Prints, as hex, the download buffer a TI adapter in boot mode must receive for an image file
(u16 code length, checksum, code): 0x3E03 bytes, the u16 0x3E00, the byte sum of the 0x3E00
bytes that follow, then the image's code and checksum position filled as the buffer says: the
image copied to offset 0 of a buffer of 0xFF, bytes 0-2 then overwritten."""
import struct
import sys

image = open(sys.argv[1], 'rb').read()
size, code = 0x3E03, 0x3E00
buffer = bytearray(b'\xff' * size)
buffer[:len(image)] = image[:size]
body = buffer[3:3 + code]
buffer[0:3] = struct.pack('<HB', code, sum(body) & 0xFF)
sys.stdout.write(buffer.hex())
