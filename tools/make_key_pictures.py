#!/usr/bin/env python3
"""Draws the key pictures of the Keys options and Keyboard dialogs and writes
them as PNG files into resources/KeyPictures. Standard library only:

    python3 tools/make_key_pictures.py

- phone/<number>.png: the 36 phone-key pictures of the phone-key list, 64 x 16
  pixels, numbered as the program asks for them (177 ... 211). The second
  table's pictures show the phone's pencil-shaped modifier key to the left of
  the key.
- keyboard/<control>.png: the 105 key caps of the drawn PC keyboard, one per
  dialog control, sized by the key's width and height in key units.

Every picture has a magenta (255, 0, 255) background, which the program
treats as transparent, so the dialog's own background shows through.

The keyboard layout here must match the table in settings/KeyboardPicker.cpp
(the places and sizes there, in quarter key units); a test checks that every
picture has the size that table gives it.
"""

import os
import struct
import zlib

MAGENTA = (255, 0, 255)
OUTLINE = (0x50, 0x56, 0x60)
CAP_TOP = (0xFD, 0xFD, 0xFD)
CAP_BOTTOM = (0xD4, 0xD8, 0xDF)
LIP = (0xAE, 0xB4, 0xBE)
LABEL = (0x22, 0x28, 0x30)
PHONE_CAP_TOP = (0x5E, 0x66, 0x72)
PHONE_CAP_BOTTOM = (0x34, 0x3A, 0x44)
PHONE_LABEL = (0xFF, 0xFF, 0xFF)
NAV_TOP = (0x3C, 0x8E, 0xE6)
NAV_BOTTOM = (0x1E, 0x5E, 0xB0)
PENCIL_BODY = (0xF2, 0xB7, 0x2B)
PENCIL_TIP = (0xE8, 0xD2, 0xA8)
PENCIL_LEAD = (0x30, 0x30, 0x30)
PENCIL_END = (0xE0, 0x60, 0x60)

# A 3 x 5 font of our own; the arrows are 5 x 5. Only what the labels use.
FONT = {
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"], "J": ["001", "001", "001", "101", "010"],
    "K": ["101", "101", "110", "101", "101"], "L": ["100", "100", "100", "100", "111"],
    "M": ["101", "111", "111", "101", "101"], "N": ["110", "101", "101", "101", "101"],
    "O": ["010", "101", "101", "101", "010"], "P": ["110", "101", "110", "100", "100"],
    "Q": ["010", "101", "101", "110", "011"], "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"], "T": ["111", "010", "010", "010", "010"],
    "U": ["101", "101", "101", "101", "111"], "V": ["101", "101", "101", "101", "010"],
    "W": ["101", "101", "111", "111", "101"], "X": ["101", "101", "010", "101", "101"],
    "Y": ["101", "101", "010", "010", "010"], "Z": ["111", "001", "010", "100", "111"],
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["110", "001", "010", "100", "111"], "3": ["110", "001", "010", "001", "110"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "110", "001", "110"],
    "6": ["011", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "110"],
    "`": ["100", "010", "000", "000", "000"], "-": ["000", "000", "111", "000", "000"],
    "=": ["000", "111", "000", "111", "000"], "\\": ["100", "100", "010", "001", "001"],
    "[": ["110", "100", "100", "100", "110"], "]": ["011", "001", "001", "001", "011"],
    ";": ["000", "010", "000", "010", "100"], "'": ["010", "010", "000", "000", "000"],
    ",": ["000", "000", "000", "010", "100"], ".": ["000", "000", "000", "000", "010"],
    "/": ["001", "001", "010", "100", "100"], "*": ["000", "101", "010", "101", "000"],
    "+": ["000", "010", "111", "010", "000"], "#": ["01010", "11111", "01010", "11111", "01010"],
    " ": ["0", "0", "0", "0", "0"],
    "^": ["00100", "01110", "11111", "00100", "00100"],  # arrow up
    "v": ["00100", "00100", "11111", "01110", "00100"],  # arrow down
    "<": ["00100", "01100", "11111", "01100", "00100"],  # arrow left
    ">": ["00100", "00110", "11111", "00110", "00100"],  # arrow right
}


class Canvas:
    def __init__(self, width, height, fill=MAGENTA):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def write_png(self, path):
        raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in self.pixels)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(png)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def draw_cap(canvas, left, top, width, height, top_colour, bottom_colour, open_top=False,
             open_bottom=False, radius=2):
    """A key cap: rounded outline, a vertical gradient and a darker lip at the
    bottom. An open edge has neither outline nor rounding, so two pictures can
    form one key."""
    for y in range(top, top + height):
        for x in range(left, left + width):
            dx = min(x - left, left + width - 1 - x)
            dy_top = y - top if not open_top else radius + 1
            dy_bottom = top + height - 1 - y if not open_bottom else radius + 1
            dy = min(dy_top, dy_bottom)
            # Cut the corners.
            if dx < radius and dy < radius and (radius - dx) + (radius - dy) > radius + 1:
                continue
            edge = dx == 0 or (dy_top == 0) or (dy_bottom == 0) or (
                dx < radius and dy < radius and (radius - dx) + (radius - dy) == radius + 1)
            if edge:
                canvas.put(x, y, OUTLINE)
            elif not open_bottom and dy_bottom <= 2:
                canvas.put(x, y, LIP)
            else:
                t = (y - top) / max(1, height - 1)
                canvas.put(x, y, mix(top_colour, bottom_colour, t))


def text_width(text, scale):
    return sum((len(FONT[c][0]) + 1) * scale for c in text) - scale


def draw_text(canvas, text, cx, cy, colour, scale=1):
    x = round(cx - text_width(text, scale) / 2)
    y = round(cy - 5 * scale / 2)
    for c in text:
        glyph = FONT[c]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for sy in range(scale):
                        for sx in range(scale):
                            canvas.put(x + gx * scale + sx, y + gy * scale + sy, colour)
        x += (len(glyph[0]) + 1) * scale


# ---- the phone keys -------------------------------------------------------

# Picture numbers of the first and the second table, by phone key.
PHONE_KEYS = [
    ("1", 178, 194), ("2", 179, 195), ("3", 180, 196), ("4", 181, 197), ("5", 182, 198),
    ("6", 183, 199), ("7", 184, 200), ("8", 185, 201), ("9", 186, 202), ("0", 177, 193),
    ("*", 188, 204), ("#", 187, 203), ("^", 32, 205), ("v", 175, 206), ("<", 189, 207),
    (">", 190, 208), ("OK", 191, 209), ("C", 210, 211),
]


def draw_pencil(canvas, left, top):
    """The phone's modifier key: a small key cap with a pencil across it."""
    draw_cap(canvas, left, top, 22, 14, PHONE_CAP_TOP, PHONE_CAP_BOTTOM)
    # The pencil runs from bottom left to top right: body, tip, lead.
    for i in range(12):
        x, y = left + 4 + i, top + 10 - (i * 7) // 12
        colour = PENCIL_END if i < 2 else PENCIL_BODY if i < 9 else PENCIL_TIP if i < 11 else PENCIL_LEAD
        canvas.put(x, y, colour)
        canvas.put(x, y - 1, colour)


def phone_picture(label, with_modifier):
    canvas = Canvas(64, 16)
    left = 26 if with_modifier else 20
    if with_modifier:
        draw_pencil(canvas, 1, 1)
        draw_text(canvas, "+", 24.5, 8, OUTLINE)
    nav = label in ("^", "v", "<", ">", "OK")
    top, bottom = (NAV_TOP, NAV_BOTTOM) if nav else (PHONE_CAP_TOP, PHONE_CAP_BOTTOM)
    draw_cap(canvas, left, 1, 30, 14, top, bottom, radius=3)
    draw_text(canvas, label, left + 15, 7.5, PHONE_LABEL, 2 if len(label) == 1 else 1)
    return canvas


# ---- the PC keyboard --------------------------------------------------------

PITCH = 26  # pixels per key unit; a cap is two pixels smaller, for the gap

# control, label, x, y, width, height (key units). The rows as on a PC
# keyboard; the navigation block starts at 15.5, the keypad at 19.
def keyboard_layout():
    keys = []
    def row(y, x, items):
        for control, label, width in items:
            if control is not None:
                keys.append((control, label, x, y, width, 1))
            x += width
    # function keys
    row(0, 0, [(1233, "ESC", 1), (None, "", 1)] + [(1234 + i, "F%d" % (i + 1), 1) for i in range(4)] +
        [(None, "", 0.5)] + [(1238 + i, "F%d" % (i + 5), 1) for i in range(4)] + [(None, "", 0.5)] +
        [(1242 + i, "F%d" % (i + 9), 1) for i in range(4)] + [(None, "", 0.5)] +
        [(1246, "PRSC", 1), (1247, "SCRL", 1), (1248, "PAUS", 1)])
    # digits
    row(1.5, 0, [(1254, "`", 1)] + [(1255 + i, str(i + 1), 1) for i in range(9)] +
        [(1264, "0", 1), (1270, "-", 1), (1292, "=", 1), (1268, "\\", 1), (1272, "BKSP", 1),
         (None, "", 0.5), (1273, "INS", 1), (1274, "HOME", 1), (1275, "PGUP", 1)])
    # upper letters; the Enter key is two pictures, this is its upper part
    row(2.5, 0, [(1229, "TAB", 1.5)] + [(1302 + i, c, 1) for i, c in enumerate("QWERTYUIOP")] +
        [(1293, "[", 1), (1294, "]", 1), (None, "", 1.5), (None, "", 0.5),
         (1276, "DEL", 1), (1277, "END", 1), (1278, "PGDN", 1)])
    keys.append((1226, "ENTER", 13.5, 2.5, 1.5, 1))
    # middle letters
    row(3.5, 0, [(1228, "CAPS", 2.5)] + [(1312 + i, c, 1) for i, c in enumerate("ASDFGHJKL")] +
        [(1266, ";", 1), (1267, "'", 1), (1227, "", 1.5)])
    # lower letters
    row(4.5, 0, [(1225, "SHIFT", 2.25)] + [(1321 + i, c, 1) for i, c in enumerate("ZXCVBNM")] +
        [(1328, ",", 1), (1265, ".", 1), (1269, "/", 1), (1224, "SHIFT", 2.75),
         (None, "", 1.5), (1279, "^", 1)])
    # bottom row
    row(5.5, 0, [(1271, "CTRL", 1.25), (1295, "WIN", 1.25), (1296, "ALT", 1.25), (1297, "", 6.25),
                 (1299, "ALT", 1.25), (1300, "WIN", 1.25), (1301, "MENU", 1.25), (1298, "CTRL", 1.25),
                 (None, "", 0.5), (1280, "<", 1), (1281, "v", 1), (1282, ">", 1)])
    # numeric keypad
    row(1.5, 19, [(1249, "NUM", 1), (1250, "/", 1), (1251, "*", 1), (1252, "-", 1)])
    row(2.5, 19, [(1286, "7", 1), (1287, "8", 1), (1288, "9", 1)])
    keys.append((1231, "+", 22, 2.5, 1, 2))
    row(3.5, 19, [(1289, "4", 1), (1290, "5", 1), (1291, "6", 1)])
    row(4.5, 19, [(1283, "1", 1), (1284, "2", 1), (1285, "3", 1)])
    keys.append((1232, "ENTER", 22, 4.5, 1, 2))
    row(5.5, 19, [(1230, "0", 2), (1253, ",", 1)])
    return keys


def keyboard_picture(control, label, width, height):
    # The upper part of the main Enter reaches down to the lower part, which
    # has no top edge, so the two read as one key.
    upper_enter, lower_enter = control == 1226, control == 1227
    w = int(width * PITCH + 0.5) - 2  # halves up, as the program rounds
    h = int(height * PITCH + 0.5) - (0 if upper_enter else 2)
    canvas = Canvas(w, h)
    draw_cap(canvas, 0, 0, w, h, CAP_TOP, CAP_BOTTOM, open_bottom=upper_enter, open_top=lower_enter)
    if label:
        scale = 2 if len(label) == 1 else 1
        draw_text(canvas, label, w / 2 - 0.5, (PITCH - 2) / 2 - (1 if scale == 1 else 0), LABEL, scale)
    return canvas


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "KeyPictures")
    for label, first, second in PHONE_KEYS:
        phone_picture(label, False).write_png(os.path.join(root, "phone", "%d.png" % first))
        phone_picture(label, True).write_png(os.path.join(root, "phone", "%d.png" % second))
    layout = keyboard_layout()
    assert len(layout) == 105 and len({k[0] for k in layout}) == 105
    for control, label, _x, _y, width, height in layout:
        keyboard_picture(control, label, width, height).write_png(
            os.path.join(root, "keyboard", "%d.png" % control))


if __name__ == "__main__":
    main()
