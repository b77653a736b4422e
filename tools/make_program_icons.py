#!/usr/bin/env python3
"""Draws the program's icon at 16 x 16 and 32 x 32 and writes the PNG files
into resources/icons. Standard library only, so it runs anywhere:

    python3 tools/make_program_icons.py

The picture: a blue rounded tile with a white phone on it and two signal
arcs going out to the upper right. Each pixel is sampled on a fine grid so
the edges come out smooth at both sizes.
"""

import math
import os
import struct
import zlib

SAMPLES = 8  # per pixel and axis

TILE_TOP = (0x29, 0x8D, 0xF0)
TILE_BOTTOM = (0x15, 0x57, 0xB8)
WHITE = (0xFF, 0xFF, 0xFF)
SCREEN = (0x1C, 0x3D, 0x6E)


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies in the rectangle with rounded corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def arc(x, y, cx, cy, radius, width):
    """True on a quarter ring opening to the upper right of (cx, cy)."""
    if x < cx or y > cy:
        return False
    d = math.hypot(x - cx, y - cy)
    return abs(d - radius) <= width / 2


def sample(x, y):
    """Colour and coverage of one point, in a 1 x 1 unit square."""
    if not rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # The phone body, its screen and its key pad.
    if rounded_rect(x, y, 0.22, 0.20, 0.56, 0.86, 0.07):
        if rounded_rect(x, y, 0.28, 0.28, 0.50, 0.56, 0.02):
            return SCREEN
        return WHITE
    # The link: two arcs from the phone's top corner.
    if arc(x, y, 0.56, 0.44, 0.17, 0.075) or arc(x, y, 0.56, 0.44, 0.31, 0.075):
        return WHITE
    t = y
    return tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))


def render(size):
    """Rows of RGBA bytes, top row first."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample((px + (sx + 0.5) / SAMPLES) / size,
                                    (py + (sy + 0.5) / SAMPLES) / size)
                    if colour is None:
                        continue
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    hits += 1
            if hits == 0:
                row += bytes(4)
            else:
                alpha = round(255 * hits / (SAMPLES * SAMPLES))
                row += bytes((round(r / hits), round(g / hits), round(b / hits), alpha))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
    os.makedirs(folder, exist_ok=True)
    for size in (16, 32):
        path = os.path.join(folder, "telvanta-%d.png" % size)
        with open(path, "wb") as out:
            out.write(png(size, render(size)))
        print(os.path.normpath(path))


if __name__ == "__main__":
    main()
