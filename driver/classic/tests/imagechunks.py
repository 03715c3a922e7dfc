#!/usr/bin/env python3
"""Prints the memory writes that loading an image must make, one per line as "RR AAAA N"
(request, address, length), read from the image file's records (type, address, length, data;
16-bit little-endian) and split as the adapter takes them: RAM writes (4) in pieces of the
control size, EEPROM writes (6) also inside 64-byte pages."""
import struct
import sys

path, request, control = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
offset = 0
while offset < len(data):
    _, address, length = struct.unpack_from('<HHH', data, offset)
    offset += 6 + length
    while length:
        piece = min(length, control)
        if request == 6:
            piece = min(piece, 64 - address % 64)
        print('%02X %04X %d' % (request, address, piece))
        address = (address + piece) & 0xFFFF
        length -= piece
