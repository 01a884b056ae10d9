#!/usr/bin/env python3
"""Draws the product emblem (a red disc with a light notch) as the icon PNGs."""
import math
import struct
import sys
import zlib
from pathlib import Path


def emblem(size):
    rows = []
    c = size / 2
    radius = size / 2 - size / 32
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            dx, dy = x + 0.5 - c, y + 0.5 - c
            r = math.hypot(dx, dy)
            a = max(0.0, min(1.0, radius - r))
            notch = abs(dx - dy) < size * 0.075 and r < radius * 0.66
            rgb = (255, 214, 214) if notch else (226, 38, 52)
            row += bytes([*rgb, int(a * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(emblem(size), 9)) + chunk(b"IEND", b"")


out = Path(sys.argv[1] if len(sys.argv) > 1 else "icons")
out.mkdir(parents=True, exist_ok=True)
for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
    (out / name).write_bytes(png(size))
