#!/usr/bin/env python3
"""Writes the shortcut icons: 32x32 ICO files holding one PNG image each
(a coloured rounded square with a lighter inner mark), one per section.
Run from this folder; the .ico files are committed beside the script."""
import struct
import zlib

SIZE = 32
ICONS = {
    "CoupangPlay": (0xE0, 0x2B, 0x3C),
    "disneyplus": (0x11, 0x3C, 0xCF),
    "mivexgames": (0x2E, 0x9E, 0x44),
    "nimbo": (0x4A, 0x3A, 0xE8),
    "netflix": (0xD8, 0x1F, 0x26),
    "soundboost": (0xF2, 0x8C, 0x16),
    "tving": (0xFF, 0x15, 0x3C),
    "watcha": (0xFF, 0x05, 0x58),
    "wavve": (0x1A, 0x5E, 0xFF),
}


def png(rgb):
    r, g, b = rgb
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            dx = min(x, SIZE - 1 - x)
            dy = min(y, SIZE - 1 - y)
            corner = dx < 4 and dy < 4 and (4 - dx) ** 2 + (4 - dy) ** 2 > 16
            if corner:
                row += bytes([0, 0, 0, 0])
            elif 10 <= x < 22 and 10 <= y < 22:
                row += bytes([(r + 255) // 2, (g + 255) // 2, (b + 255) // 2, 255])
            else:
                row += bytes([r, g, b, 255])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def ico(image):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


for name, colour in ICONS.items():
    with open(name + ".ico", "wb") as f:
        f.write(ico(png(colour)))
