#!/usr/bin/env python3
"""Draws the product emblem (a red disc with a rising light trend line) as the icon PNGs."""
import math
import struct
import sys
import zlib
from pathlib import Path


TREND = [(0.24, 0.66), (0.44, 0.46), (0.57, 0.58), (0.78, 0.34)]


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - ax - t * vx, py - ay - t * vy)


def on_trend(u, v, width):
    return any(seg_dist(u, v, *TREND[i], *TREND[i + 1]) < width for i in range(len(TREND) - 1))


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
            line = on_trend((x + 0.5) / size, (y + 0.5) / size, max(0.055, 1.2 / size))
            rgb = (255, 236, 236) if line else (226, 38, 52)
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
