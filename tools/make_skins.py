#!/usr/bin/env python3
"""Draws the skins shipped with the program and writes them into
resources/Skins/<name>/: "skin.bmp" (210 x 138, pure magenta where the
window is cut away) and the 21 button pictures, "_off" (resting), "_on"
(pressed, and the lit one of Start and Stop) and "_mouse". Standard library
only:

    python3 tools/make_skins.py

The button places follow the main window's layout: dialog units converted
as the program converts them (x * 6 / 4, y * 13 / 8, rounded).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pixelart import Canvas, bmp, in_rounded_rect, mix  # noqa: E402

MAGENTA = (255, 0, 255)
WIDTH, HEIGHT = 210, 138


def dlu_x(x):
    return (x * 6 + 2) // 4


def dlu_y(y):
    return (y * 13 + 4) // 8


# name, label, position in dialog units, size in pixels, kind
BUTTONS = [
    ("tvk", "TELVANTA", (9, 13), (57, 18), "menu"),
    ("options", "OPTIONS", (48, 13), (60, 18), "menu"),
    ("help", "HELP", (93, 13), (54, 18), "menu"),
    ("start", "START", (16, 39), (76, 34), "start"),
    ("stop", "STOP", (76, 39), (76, 34), "stop"),
    ("hide", "HIDE", (19, 64), (66, 22), "plain"),
    ("exit", "EXIT", (70, 64), (66, 22), "plain"),
]

THEMES = {
    "default": {
        "body_top": (0x34, 0x4A, 0x66), "body_bottom": (0x16, 0x22, 0x33),
        "rim": (0x8F, 0xB8, 0xE8), "panel": (0x10, 0x19, 0x26),
        "button": (0x3C, 0x5A, 0x80), "button_dark": (0x22, 0x36, 0x50),
        "label": (0xEA, 0xF2, 0xFF), "accent": (0x29, 0x8D, 0xF0),
        "start_lit": (0x2E, 0xC0, 0x5A), "stop_lit": (0xE0, 0x3A, 0x30),
        "radius": 18, "notch": False,
    },
    "sunset": {
        "body_top": (0xF0, 0x8A, 0x3C), "body_bottom": (0x7A, 0x2A, 0x5C),
        "rim": (0xFF, 0xE0, 0xA0), "panel": (0x4A, 0x16, 0x38),
        "button": (0xB0, 0x48, 0x5A), "button_dark": (0x6A, 0x22, 0x42),
        "label": (0xFF, 0xF4, 0xE0), "accent": (0xFF, 0xC8, 0x40),
        "start_lit": (0x7C, 0xD8, 0x48), "stop_lit": (0xFF, 0x50, 0x40),
        "radius": 8, "notch": True,
    },
}


def inside_body(theme, x, y):
    if not in_rounded_rect(x, y, 3, 3, WIDTH - 3, HEIGHT - 3, theme["radius"]):
        return False
    if theme["notch"]:
        # Two round bites out of the side edges, halfway down.
        for cx in (1, WIDTH - 1):
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - HEIGHT / 2) ** 2 < 9 ** 2:
                return False
    return True


def draw_skin(theme):
    c = Canvas(WIDTH, HEIGHT, MAGENTA)

    def body(x, y):
        colour = mix(theme["body_top"], theme["body_bottom"], y / HEIGHT)
        # A lighter rim two pixels wide just inside the outline.
        near_edge = not all(inside_body(theme, x + dx, y + dy)
                            for dx, dy in ((-2, 0), (2, 0), (0, -2), (0, 2)))
        if near_edge:
            return mix(colour, theme["rim"], 0.55)
        return colour

    c.fill(lambda x, y: inside_body(theme, x, y), body)
    # Sunken panels under each row of buttons.
    for top, bottom in ((17, 43), (59, 101), (100, 130)):
        c.fill(lambda x, y: in_rounded_rect(x, y, 9, top, WIDTH - 9, bottom, 6),
               lambda x, y: mix(c.get(x, y), theme["panel"], 0.55))
    # A small signal mark at the lower right, the program's sign.
    for i, radius in enumerate((3, 6, 9)):
        c.fill(lambda x, y: (x >= 183 and y <= 123 and
                             abs(((x + 0.5 - 183) ** 2 + (y + 0.5 - 123) ** 2) ** 0.5 - radius) < 0.9),
               lambda x, y: theme["accent"])
    return c


def draw_button(theme, label, size, kind, state):
    w, h = size
    base = theme["button"]
    if kind == "start" and state == "on":
        base = theme["start_lit"]
    elif kind == "stop" and state == "on":
        base = theme["stop_lit"]
    elif state == "on":
        base = theme["button_dark"]
    elif state == "mouse":
        base = mix(base, (255, 255, 255), 0.25)
    c = Canvas(w, h, theme["panel"])

    def face(x, y):
        t = y / max(h - 1, 1)
        top, bottom = mix(base, (255, 255, 255), 0.25), mix(base, (0, 0, 0), 0.25)
        if state == "on":  # pressed: lit from below
            top, bottom = bottom, top
        return mix(top, bottom, t)

    c.fill(lambda x, y: in_rounded_rect(x, y, 0, 0, w, h, 5), face)
    # A one-pixel border in the rim colour.
    edge = mix(theme["rim"], base, 0.4)
    c.fill(lambda x, y: in_rounded_rect(x, y, 0, 0, w, h, 5) and
           not in_rounded_rect(x, y, 1, 1, w - 1, h - 1, 4), lambda x, y: edge)
    scale = 2 if h >= 30 else 1
    shift = 1 if state == "on" else 0
    c.centred_text(label, theme["label"], scale, shadow=mix(base, (0, 0, 0), 0.5), dy=shift)
    return c


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Skins")
    for name, theme in THEMES.items():
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        skin = draw_skin(theme)
        for button, label, (dx, dy), size, kind in BUTTONS:
            # The resting picture drawn into the background too, so that the
            # skin looks whole even where a picture is still loading.
            skin.paste(draw_button(theme, label, size, kind, "off"), dlu_x(dx), dlu_y(dy))
            for state in ("on", "off", "mouse"):
                path = os.path.join(folder, "button_%s_%s.bmp" % (button, state))
                with open(path, "wb") as out:
                    out.write(bmp(draw_button(theme, label, size, kind, state)))
        with open(os.path.join(folder, "skin.bmp"), "wb") as out:
            out.write(bmp(skin))
        print(os.path.normpath(folder))


if __name__ == "__main__":
    main()
