#!/usr/bin/env python3
"""Draws the desktop shell's pictures and writes them as PNG files into
resources/icons: the three tray states (red phone: stopped, yellow phone:
ready, green phone on a green disc: the phone application is active), the
menu item icons, the About box logo, and the program icon in the sizes of
the desktop's hicolor icon theme (resources/icons/hicolor/NxN/apps/
telvanta.png, drawn by make_program_icons.py's picture). Standard library only:

    python3 tools/make_shell_icons.py

Every pixel is sampled on a fine grid so the edges come out smooth.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pixelart import Canvas, png  # noqa: E402

SAMPLES = 6


def render(size_x, size_y, shape):
    """shape(u, v) gives an RGB colour or None at a point of the unit square
    (v scaled by the aspect ratio); returns an RGBA canvas."""
    c = Canvas(size_x, size_y, (0, 0, 0, 0))
    for py in range(size_y):
        for px in range(size_x):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = shape((px + (sx + 0.5) / SAMPLES) / size_x,
                                   (py + (sy + 0.5) / SAMPLES) / size_y)
                    if colour is None:
                        continue
                    r, g, b, hits = r + colour[0], g + colour[1], b + colour[2], hits + 1
            if hits:
                c.put(px, py, (round(r / hits), round(g / hits), round(b / hits),
                               round(255 * hits / SAMPLES ** 2)))
    return c


def rrect(u, v, l, t, r, b, rad):
    if u < l or u > r or v < t or v > b:
        return False
    cx = min(max(u, l + rad), r - rad)
    cy = min(max(v, t + rad), b - rad)
    return (u - cx) ** 2 + (v - cy) ** 2 <= rad ** 2


def disc(u, v, cx, cy, rad):
    return (u - cx) ** 2 + (v - cy) ** 2 <= rad ** 2


def segment(u, v, x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - x0 - t * dx, v - y0 - t * dy) <= width / 2


def phone(body, dark, backdrop=None):
    """A candy-bar phone with a screen and an aerial, optionally on a disc."""
    def shape(u, v):
        if rrect(u, v, 0.27, 0.10, 0.73, 0.95, 0.09):
            if rrect(u, v, 0.30, 0.13, 0.70, 0.92, 0.07):
                if rrect(u, v, 0.36, 0.22, 0.64, 0.50, 0.03):
                    return (0xE8, 0xF4, 0xFF)
                # Three rows of keys.
                for ky in (0.60, 0.71, 0.82):
                    for kx in (0.40, 0.50, 0.60):
                        if disc(u, v, kx, ky, 0.035):
                            return dark
                return body
            return dark
        if backdrop is not None and disc(u, v, 0.5, 0.5, 0.5):
            return backdrop
        return None
    return shape


def tray_icons():
    red, yellow, green = (0xE5, 0x39, 0x35), (0xFB, 0xC0, 0x2D), (0x43, 0xC0, 0x4A)
    return {
        "tray-stopped": phone(red, (0x7F, 0x14, 0x12)),
        "tray-ready": phone(yellow, (0x8A, 0x60, 0x00)),
        "tray-active": phone(green, (0x14, 0x5E, 0x1A), backdrop=(0x1B, 0x8A, 0x2E)),
    }


def menu_icons():
    green, red, blue = (0x2E, 0xA0, 0x43), (0xD0, 0x32, 0x2C), (0x29, 0x6D, 0xC8)
    grey, gold = (0x60, 0x68, 0x70), (0xD8, 0x9A, 0x1A)

    def start(u, v):  # a play triangle
        return green if 0.25 <= u and abs(v - 0.5) <= (0.85 - u) * 0.75 and u <= 0.85 else None

    def stop(u, v):
        return red if rrect(u, v, 0.22, 0.22, 0.78, 0.78, 0.06) else None

    def exit_(u, v):
        return red if (segment(u, v, 0.22, 0.22, 0.78, 0.78, 0.16)
                       or segment(u, v, 0.78, 0.22, 0.22, 0.78, 0.16)) else None

    def options(u, v):  # a cog
        d = math.hypot(u - 0.5, v - 0.5)
        a = math.atan2(v - 0.5, u - 0.5)
        outer = 0.36 + (0.08 if math.cos(a * 8) > 0.3 else 0)
        return grey if 0.14 <= d <= outer else None

    def port(u, v):  # a plug
        if rrect(u, v, 0.25, 0.35, 0.75, 0.70, 0.08):
            return blue
        if rrect(u, v, 0.33, 0.12, 0.41, 0.35, 0.02) or rrect(u, v, 0.59, 0.12, 0.67, 0.35, 0.02):
            return grey
        if rrect(u, v, 0.44, 0.70, 0.56, 0.92, 0.02):
            return blue
        return None

    def keys(u, v):  # a key
        if disc(u, v, 0.32, 0.5, 0.2) and not disc(u, v, 0.32, 0.5, 0.08):
            return gold
        if rrect(u, v, 0.45, 0.44, 0.90, 0.56, 0.02) or rrect(u, v, 0.72, 0.56, 0.80, 0.70, 0.01) \
                or rrect(u, v, 0.84, 0.56, 0.90, 0.66, 0.01):
            return gold
        return None

    def plugins(u, v):  # a puzzle piece
        if rrect(u, v, 0.18, 0.30, 0.70, 0.82, 0.05) or disc(u, v, 0.44, 0.22, 0.11) \
                or disc(u, v, 0.78, 0.56, 0.11):
            return blue
        return None

    def add(u, v):
        if rrect(u, v, 0.42, 0.15, 0.58, 0.85, 0.03) or rrect(u, v, 0.15, 0.42, 0.85, 0.58, 0.03):
            return green
        return None

    def help_(u, v):  # a question mark on a blue disc
        if not disc(u, v, 0.5, 0.5, 0.46):
            return None
        d = math.hypot(u - 0.5, v - 0.4)
        hook = 0.12 <= d <= 0.22 and not (v > 0.4 and u < 0.5)
        stem = rrect(u, v, 0.45, 0.55, 0.57, 0.66, 0.0)
        dot = disc(u, v, 0.51, 0.78, 0.065)
        return (255, 255, 255) if hook or stem or dot else blue

    def about(u, v):  # an "i" on a blue disc
        if not disc(u, v, 0.5, 0.5, 0.46):
            return None
        if disc(u, v, 0.5, 0.28, 0.075) or rrect(u, v, 0.43, 0.42, 0.57, 0.78, 0.02):
            return (255, 255, 255)
        return blue

    def show(u, v):  # a window
        if rrect(u, v, 0.12, 0.18, 0.88, 0.84, 0.05):
            if rrect(u, v, 0.18, 0.34, 0.82, 0.78, 0.0):
                return (0xF4, 0xF8, 0xFF)
            return blue
        return None

    return {"menu-start": start, "menu-stop": stop, "menu-exit": exit_, "menu-options": options,
            "menu-port": port, "menu-keys": keys, "menu-plugins": plugins, "menu-add": add,
            "menu-help": help_, "menu-about": about, "menu-show": show}


def logo():
    """The About box logo: the program's signal arcs beside a phone, on a
    soft blue tile, 120 x 75."""
    def shape(u, v):
        y = v * 75 / 120  # square units
        if not rrect(u, y, 0.01, 0.01, 0.99, 0.615, 0.08):
            return None
        if rrect(u, y, 0.14, 0.12, 0.34, 0.52, 0.04):
            if rrect(u, y, 0.17, 0.16, 0.31, 0.30, 0.01):
                return (0x1C, 0x3D, 0x6E)
            return (255, 255, 255)
        for rad in (0.12, 0.22, 0.32):
            d = math.hypot(u - 0.34, y - 0.30)
            if u > 0.36 and abs(d - rad) <= 0.025 and abs(y - 0.30) < (u - 0.34) * 1.1:
                return (255, 255, 255)
        t = y / 0.615
        top, bottom = (0x29, 0x8D, 0xF0), (0x15, 0x57, 0xB8)
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    return shape


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
    os.makedirs(folder, exist_ok=True)
    outputs = []
    for name, shape in tray_icons().items():
        for size in (16, 22, 32):
            outputs.append(("%s-%d.png" % (name, size), render(size, size, shape)))
    for name, shape in menu_icons().items():
        outputs.append(("%s.png" % name, render(16, 16, shape)))
    outputs.append(("about-logo.png", render(120, 75, logo())))
    for name, canvas in outputs:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(canvas))
    # The desktop's menus and launchers look the program icon up by name.
    import make_program_icons  # noqa: E402
    for size in HICOLOR_SIZES:
        apps = os.path.join(folder, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "telvanta.png"), "wb") as out:
            out.write(make_program_icons.png(size, make_program_icons.render(size)))
    print(os.path.normpath(folder), len(outputs) + len(HICOLOR_SIZES), "files")


if __name__ == "__main__":
    main()
