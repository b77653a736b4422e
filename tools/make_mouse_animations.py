#!/usr/bin/env python3
"""Draws the twelve mouse-event animations of the Keyboard dialog and writes
them as GIF files into resources/GIF. Standard library only, with its own
small GIF and LZW encoder, so it runs anywhere:

    python3 tools/make_mouse_animations.py

The files are numbered as the program asks for them:

    341 cursor down    342 cursor left     343 cursor right    344 cursor up
    345 left button up 346 right button up 347 left button down
    348 right button down                  349 the mouse itself
    350 left click     351 middle click    352 right click

Every frame covers the whole picture and is removed before the next one is
drawn (disposal 2), so the parts outside the drawing stay transparent and
the dialog's background shows through. Shapes are sampled on a fine grid;
a pixel is drawn when most of it is covered.
"""

import math
import os
import struct

SAMPLES = 4  # per pixel and axis

OUTLINE = (0x4A, 0x50, 0x58)
BODY_TOP = (0xFA, 0xFA, 0xFA)
BODY_BOTTOM = (0xC8, 0xCC, 0xD2)
LIT = (0x2E, 0x86, 0xE8)
LIT_DARK = (0x1B, 0x5C, 0xB0)
WHEEL = (0x70, 0x76, 0x80)
WHEEL_STRIPE = (0xB4, 0xBA, 0xC2)
ARROW = (0x2E, 0x86, 0xE8)
ARROW_EDGE = (0x1B, 0x4F, 0x8F)
GHOST = (0xA8, 0xCC, 0xF4)
RAY = (0xF0, 0x9A, 0x1E)
CABLE = (0x5A, 0x60, 0x68)


# --- shapes as signed distances (negative inside), in pixels ---------------

def sd_round_box(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_segment(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


def in_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(round(p + (q - p) * t) for p, q in zip(a, b))


# --- the mouse -------------------------------------------------------------

class Mouse:
    """A two-button mouse with a wheel, filling the box (left, top, w, h)."""

    def __init__(self, left, top, width, height):
        self.cx = left + width / 2
        self.cy = top + height / 2
        self.hw = width / 2
        self.hh = height / 2
        self.top = top
        self.height = height
        self.radius = width * 0.42
        self.split = top + height * 0.42  # where the buttons end
        self.wheel = (self.cx, top + height * 0.22, width * 0.09, height * 0.11)

    def sample(self, x, y, lit=None, wheel_phase=0.0):
        """lit: None, "left", "right" or "wheel"."""
        d = sd_round_box(x, y, self.cx, self.cy, self.hw, self.hh, self.radius)
        if d > 0:
            return None
        if d > -1.3:
            return OUTLINE
        wx, wy, whw, whh = self.wheel
        dw = sd_round_box(x, y, wx, wy, whw, whh, whw)
        if dw <= 0:
            if dw > -0.9:
                return OUTLINE
            if lit == "wheel":
                return LIT
            stripe = math.sin((y - wy) * 1.6 + wheel_phase) > 0.3
            return WHEEL_STRIPE if stripe else WHEEL
        if y < self.split:
            if abs(y - self.split) < 0.7 or abs(x - self.cx) < 0.6:
                return OUTLINE
            side = "left" if x < self.cx else "right"
            if lit == side:
                return mix(LIT, LIT_DARK, (y - self.top) / (self.split - self.top))
        t = (y - self.top) / self.height
        return mix(BODY_TOP, BODY_BOTTOM, t)

    def button_centre(self, side):
        dx = self.hw * 0.45
        return (self.cx - dx if side == "left" else self.cx + dx, self.top + self.height * 0.2)


# --- arrows ----------------------------------------------------------------

def arrow_points(cx, cy, length, direction):
    """A fat arrow centred on (cx, cy) pointing in direction (dx, dy)."""
    dx, dy = direction
    px, py = -dy, dx  # across the arrow
    head = length * 0.5
    shaft = length * 0.18
    half_head = length * 0.42
    base = -length / 2
    neck = length / 2 - head
    tip = length / 2
    shape = [(base, -shaft), (neck, -shaft), (neck, -half_head), (tip, 0),
             (neck, half_head), (neck, shaft), (base, shaft)]
    return [(cx + a * dx + b * px, cy + a * dy + b * py) for a, b in shape]


def sample_arrow(x, y, points, fill):
    if not in_polygon(x, y, points):
        return None
    edge = min(sd_segment(x, y, *points[i - 1], *points[i]) for i in range(len(points)))
    return ARROW_EDGE if edge < 1.1 else fill


# --- rendering and GIF writing ----------------------------------------------

def render(width, height, sample):
    """A frame as rows of colours (None for transparent)."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            hits = []
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if colour is not None:
                        hits.append(colour)
            if len(hits) * 2 < SAMPLES * SAMPLES:
                row.append(None)
            else:
                row.append(tuple(round(sum(c[i] for c in hits) / len(hits)) for i in range(3)))
        rows.append(row)
    return rows


def quantise(frames):
    """One palette for all frames (index 0 transparent) and index rows."""
    for step in (1, 4, 8, 16, 32):
        def key(c):
            return tuple(min(255, (v + step // 2) // step * step) for v in c)
        colours = sorted({key(c) for f in frames for row in f for c in row if c is not None})
        if len(colours) <= 255:
            break
    index = {c: i + 1 for i, c in enumerate(colours)}
    palette = [(0xFF, 0x00, 0xFF)] + colours
    indexed = [[0 if c is None else index[key(c)] for row in f for c in row] for f in frames]
    return palette, indexed


def lzw(indices, min_size):
    """GIF's variable-length LZW, least significant bit first."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    bits = 0
    filled = 0

    def put(code, width):
        nonlocal bits, filled
        bits |= code << filled
        filled += width
        while filled >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            filled -= 8

    def fresh():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, width = fresh()
    put(clear, width)
    word = b""
    for value in indices:
        extended = word + bytes([value])
        if extended in table:
            word = extended
            continue
        put(table[word], width)
        if next_code == 4096:
            put(clear, width)
            table, next_code, width = fresh()
        else:
            table[extended] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        word = bytes([value])
    if word:
        put(table[word], width)
    put(end, width)
    if filled:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for pos in range(0, len(data), 255):
        chunk = data[pos:pos + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(path, width, height, frames):
    """frames: list of (rows, delay in hundredths)."""
    palette, indexed = quantise([rows for rows, _ in frames])
    table_bits = max(1, math.ceil(math.log2(len(palette))))
    palette += [(0, 0, 0)] * ((1 << table_bits) - len(palette))
    min_size = max(2, table_bits)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | 0x70 | (table_bits - 1), 0, 0)
    for rgb in palette:
        out += bytes(rgb)
    # Loop for ever.
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for pixels, (_, delay) in zip(indexed, frames):
        # Disposal 2, transparent colour 0.
        out += b"\x21\xF9\x04" + struct.pack("<BHB", (2 << 2) | 1, delay, 0) + b"\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(min_size)
        out += sub_blocks(lzw(pixels, min_size))
    out.append(0x3B)
    with open(path, "wb") as f:
        f.write(out)


# --- the twelve animations ---------------------------------------------------

ARROW_SIZE = 32
BUTTON_W, BUTTON_H = 40, 64


def movement(direction):
    """An arrow gliding in its direction, with speed lines behind it."""
    dx, dy = direction
    px, py = -dy, dx
    frames = []
    steps = [-4, -2, 0, 2, 4]
    for i, shift in enumerate(steps):
        c = ARROW_SIZE / 2
        main = arrow_points(c + dx * shift, c + dy * shift, 18, direction)
        tail = -9 + shift  # the arrow's back end, along its direction

        def sample(x, y, main=main, tail=tail, moving=(i > 0)):
            colour = sample_arrow(x, y, main, ARROW)
            if colour is not None:
                return colour
            if moving:
                for side in (-4.5, 4.5):
                    ax = c + dx * (tail - 1) + px * side
                    ay = c + dy * (tail - 1) + py * side
                    bx = c + dx * (tail - 6) + px * side
                    by = c + dy * (tail - 6) + py * side
                    if sd_segment(x, y, ax, ay, bx, by) < 0.9:
                        return GHOST
            return None
        frames.append((render(ARROW_SIZE, ARROW_SIZE, sample), 30 if i == len(steps) - 1 else 10))
    return frames


def small_mouse():
    return Mouse(4, 18, BUTTON_W - 8, BUTTON_H - 20)


def button_state(side, down):
    """A vertical arrow meets the button (down) or leaves it (up)."""
    mouse = small_mouse()
    bx, _ = mouse.button_centre(side)
    frames = []
    arrow_dir = (0, 1) if down else (0, -1)
    positions = [3, 7, 11] if down else [11, 7, 3]

    def still(lit, hold):
        frames.append((render(BUTTON_W, BUTTON_H, lambda x, y: mouse.sample(x, y, lit)), hold))

    if not down:
        still(side, 60)
    for y in positions:
        points = arrow_points(bx, y + 2, 12, arrow_dir)

        def sample(x, yy, points=points):
            colour = sample_arrow(x, yy, points, ARROW)
            return colour if colour is not None else mouse.sample(x, yy, side if down and y == positions[-1] else None)
        frames.append((render(BUTTON_W, BUTTON_H, sample), 12))
    if down:
        still(side, 60)
    else:
        still(None, 30)
    return frames


def click(part):
    """The button flashes once, with a few rays above it."""
    mouse = small_mouse()
    if part == "wheel":
        cx, cy = mouse.wheel[0], mouse.top + 2
    else:
        cx, cy = mouse.button_centre(part)
        cy = mouse.top + 2

    def rays(x, y):
        for angle in (-50, -20, 20, 50) if part != "wheel" else (-35, 0, 35):
            a = math.radians(angle - 90)
            ax, ay = cx + math.cos(a) * 7, cy + math.sin(a) * 7
            bx, by = cx + math.cos(a) * 14, cy + math.sin(a) * 14
            if sd_segment(x, y, ax, ay, bx, by) < 1.2:
                return RAY
        return None

    idle = render(BUTTON_W, BUTTON_H, lambda x, y: mouse.sample(x, y))
    pressed = render(BUTTON_W, BUTTON_H, lambda x, y: rays(x, y) or mouse.sample(x, y, part))
    return [(idle, 70), (pressed, 25), (idle, 8), (pressed, 25)]


def mouse_body():
    """The mouse on its cable, the wheel turning slowly."""
    width, height = 56, 96
    mouse = Mouse(6, 22, width - 12, height - 26)
    frames = []
    for i in range(4):
        phase = i * math.pi / 2

        def sample(x, y, phase=phase):
            colour = mouse.sample(x, y, None, phase)
            if colour is not None:
                return colour
            if y < mouse.top + 2:
                cable_x = width / 2 + 5 * math.sin((y / (mouse.top + 2)) * math.pi * 1.5 + 0.4)
                if abs(x - cable_x) < 1.3:
                    return CABLE
            return None
        frames.append((render(width, height, sample), 20))
    return frames


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "GIF")
    os.makedirs(folder, exist_ok=True)
    pictures = {
        341: (ARROW_SIZE, ARROW_SIZE, movement((0, 1))),
        342: (ARROW_SIZE, ARROW_SIZE, movement((-1, 0))),
        343: (ARROW_SIZE, ARROW_SIZE, movement((1, 0))),
        344: (ARROW_SIZE, ARROW_SIZE, movement((0, -1))),
        345: (BUTTON_W, BUTTON_H, button_state("left", down=False)),
        346: (BUTTON_W, BUTTON_H, button_state("right", down=False)),
        347: (BUTTON_W, BUTTON_H, button_state("left", down=True)),
        348: (BUTTON_W, BUTTON_H, button_state("right", down=True)),
        349: (56, 96, mouse_body()),
        350: (BUTTON_W, BUTTON_H, click("left")),
        351: (BUTTON_W, BUTTON_H, click("wheel")),
        352: (BUTTON_W, BUTTON_H, click("right")),
    }
    for number, (width, height, frames) in pictures.items():
        write_gif(os.path.join(folder, f"{number}.gif"), width, height, frames)


if __name__ == "__main__":
    main()
