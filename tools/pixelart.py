"""Small raster helpers shared by the artwork generators: an RGB(A) canvas,
shapes, a 5 x 7 capital font, and writers for 24-bit BMP and RGBA PNG.
Standard library only."""

import struct
import zlib

# Capitals of a 5 x 7 font, one string of five bits per row; only the
# letters the program's labels use.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "01010", "01010", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    ".": ["00000", "00000", "00000", "00000", "00000", "00000", "00100"],
    " ": ["00000"] * 7,
}


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    """Pixels as lists of tuples, (0, 0) top left. RGB, or RGBA with alpha."""

    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def get(self, x, y):
        return self.pixels[y][x]

    def fill(self, inside, colour_at):
        """Sets every pixel for which inside(x, y) holds to colour_at(x, y)."""
        for y in range(self.height):
            for x in range(self.width):
                if inside(x, y):
                    self.pixels[y][x] = colour_at(x, y)

    def paste(self, other, left, top):
        for y in range(other.height):
            for x in range(other.width):
                self.put(left + x, top + y, other.pixels[y][x])

    def text_width(self, text, scale=1):
        return (len(text) * 6 - 1) * scale

    def text(self, text, left, top, colour, scale=1):
        for i, ch in enumerate(text):
            rows = FONT[ch]
            for gy, row in enumerate(rows):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        for sy in range(scale):
                            for sx in range(scale):
                                self.put(left + (i * 6 + gx) * scale + sx,
                                         top + gy * scale + sy, colour)

    def centred_text(self, text, colour, scale=1, shadow=None, dy=0):
        left = (self.width - self.text_width(text, scale)) // 2
        top = (self.height - 7 * scale) // 2 + dy
        if shadow is not None:
            self.text(text, left + 1, top + 1, shadow, scale)
        self.text(text, left, top, colour, scale)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    """Pixel centre (x + 0.5, y + 0.5) inside the rectangle [left, right) x
    [top, bottom) with rounded corners."""
    px, py = x + 0.5, y + 0.5
    if px < left or px > right or py < top or py > bottom:
        return False
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def bmp(canvas):
    """A bottom-up 24-bit Windows bitmap of an RGB canvas."""
    stride = (canvas.width * 3 + 3) & ~3
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b = canvas.pixels[y][x][:3]
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(data),
                       2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + data


def png(canvas):
    """An 8-bit RGBA PNG; RGB pixels count as opaque."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in canvas.pixels:
        raw.append(0)
        for p in row:
            raw += bytes(p if len(p) == 4 else (p[0], p[1], p[2], 255))
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
