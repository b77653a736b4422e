"""The web phone in a real browser (Debian's Chromium, headless, at a
phone's size) against the real program, with an application whose window
is an X client that records what it receives: pairing, the program list
with the application's icon, a key and non-ASCII text arriving in that
window, reconnecting after the program restarts, a revoked phone, the
accessibility check, and screenshots of every screen."""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(__file__))
import webrig  # noqa: E402

PROGRAM_DIR = os.environ.get("TELVANTA_PROGRAM_DIR", "")
HELPER_DIR = os.environ.get("TELVANTA_HELPER_DIR", "")
SCREENSHOTS = os.environ.get("TELVANTA_SCREENSHOT_DIR", "")
AXE = os.environ.get("TELVANTA_AXE_JS", "")
# Where axe-core is installed from npm when no copy is given; the version is fixed.
NODE_DIR = os.environ.get("TELVANTA_NODE_DIR", "")
AXE_VERSION = "4.14.1"
ICON_RGB = (0x20, 0xA0, 0x50)
# The phone's screen, 360 x 640 unless TELVANTA_PHONE_SIZE gives another
# (e.g. 412x915), so the page can be looked at on a larger phone too.
PHONE_SIZE = tuple(int(n) for n in os.environ.get("TELVANTA_PHONE_SIZE", "360x640").split("x"))


def write_png(path, side, rgb):
    row = b"\x00" + bytes(rgb) * side
    raw = row * side

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class XPointer:
    """The X pointer on the test's display, through Xlib: put somewhere, and asked where it is."""

    def __init__(self):
        self.xlib = xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 2 + [ctypes.c_int] * 2
        xlib.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_ulong)] * 2 + \
            [ctypes.POINTER(ctypes.c_int)] * 4 + [ctypes.POINTER(ctypes.c_uint)]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = xlib.XOpenDisplay(None)
        assert self.display, "no X display"
        self.root = xlib.XDefaultRootWindow(self.display)

    def warp(self, x, y):
        self.xlib.XWarpPointer(self.display, 0, self.root, 0, 0, 0, 0, x, y)
        self.xlib.XSync(self.display, 0)

    def where(self):
        windows = [ctypes.c_ulong(), ctypes.c_ulong()]
        places = [ctypes.c_int() for _ in range(4)]
        mask = ctypes.c_uint()
        self.xlib.XQueryPointer(self.display, self.root, *(ctypes.byref(w) for w in windows),
                                *(ctypes.byref(p) for p in places), ctypes.byref(mask))
        return places[0].value, places[1].value

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    """The application's window: x_event_recorder, its lines collected."""

    def __init__(self, path):
        self.process = subprocess.Popen([path, "300"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_for(self, prefix, timeout=10, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines[start:]:
                if line.startswith(prefix):
                    return line
            time.sleep(0.02)
        raise AssertionError("the window got no %r; it got:\n%s" % (prefix, "\n".join(self.lines)))

    def typed_text(self, start):
        text = ""
        for line in self.lines[start:]:
            if line.startswith("KeyPress") and " text=" in line:
                text += line.split(" text=", 1)[1]
        return text

    def stop(self):
        self.process.kill()
        self.process.wait()


def axe_script():
    if AXE:
        return AXE
    script = os.path.join(NODE_DIR, "node_modules", "axe-core", "axe.min.js")
    if NODE_DIR and not os.path.exists(script):
        os.makedirs(NODE_DIR, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", NODE_DIR, "--no-audit", "--no-fund", "--no-save",
                        "axe-core@" + AXE_VERSION], check=True, stdout=subprocess.DEVNULL, timeout=300)
    return script


class WebBrowserTest(unittest.TestCase):
    def setUp(self):
        self.axe = axe_script()
        self.work = tempfile.mkdtemp(prefix="telvanta-browser-")
        recorder_path = os.path.join(self.work, "x_event_recorder")
        shutil.copy(os.path.join(HELPER_DIR, "x_event_recorder"), recorder_path)
        # The application's icon comes from its menu entry, as for any program.
        data = os.path.join(self.work, "share")
        os.makedirs(os.path.join(data, "applications"))
        icon = os.path.join(self.work, "recorder.png")
        write_png(icon, 32, ICON_RGB)
        with open(os.path.join(data, "applications", "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s\nIcon=%s\n" % (recorder_path, icon))
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_RUNTIME_DIR=self.work)
        self.port = free_port()
        self.program = webrig.Program(PROGRAM_DIR, env=env,
                                      web_cfg="enabled=1\naddress=127.0.0.1\nport=%d\n" % self.port)
        shutil.copytree(os.path.join(PROGRAM_DIR, "plugin"), os.path.join(self.program.folder, "plugin"))
        self.program.ctl("add-app", recorder_path, "Recorder")
        self.recorder = Recorder(recorder_path)
        self.program.start()
        self.browser = self.open_browser()

    def tearDown(self):
        self.browser.quit()
        self.recorder.stop()
        self.assertEqual(self.program.stop(), 0)
        self.program.remove()
        shutil.rmtree(self.work, ignore_errors=True)

    def open_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--ignore-certificate-errors", "--disable-gpu",
                         "--window-size=%d,%d" % PHONE_SIZE, "--user-data-dir=" + os.path.join(self.work, "browser"),
                         "--lang=en-US"):
            options.add_argument(argument)
        # Chromium's sandbox cannot start for root; a user keeps it.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": PHONE_SIZE[0], "height": PHONE_SIZE[1], "pixelRatio": 1, "touch": True}})
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    # -- helpers --------------------------------------------------------------

    def wait(self, condition, timeout=15, what="the page"):
        def settled(_driver):
            # The page redraws its lists as answers come in; an element
            # that went meanwhile is looked for again.
            try:
                return condition()
            except StaleElementReferenceException:
                return False

        try:
            return WebDriverWait(self.browser, timeout).until(settled)
        except Exception:
            raise AssertionError("waited for %s; status: %r" % (
                what, self.browser.find_element(By.ID, "status").text))

    def visible(self, screen):
        return self.browser.find_element(By.ID, screen).is_displayed()

    def shot(self, name, full=True):
        if not SCREENSHOTS:
            return
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, "web-%s.png" % name)
        if full:
            height = self.browser.execute_script("return document.documentElement.scrollHeight")
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": PHONE_SIZE[0], "height": max(PHONE_SIZE[1], height), "deviceScaleFactor": 1, "mobile": True})
        self.browser.save_screenshot(path)
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": PHONE_SIZE[0], "height": PHONE_SIZE[1], "deviceScaleFactor": 1, "mobile": True})

    def check_accessibility(self, screen):
        with open(self.axe) as f:
            self.browser.execute_script(f.read())
        result = self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(JSON.stringify(r.violations)),"
            " e => done(JSON.stringify([{id: 'axe failed', impact: 'serious', help: String(e)}])));")
        serious = [v for v in json.loads(result) if v.get("impact") in ("serious", "critical")]
        self.assertEqual(serious, [], "%s: %s" % (screen, json.dumps(serious, indent=1)[:3000]))

    def enter_code(self, code):
        field = self.browser.find_element(By.ID, "pair-code")
        field.clear()
        field.send_keys(code)
        name = self.browser.find_element(By.ID, "pair-name")
        name.clear()
        name.send_keys("Browser phone")
        self.browser.find_element(By.CSS_SELECTOR, "#pair-form button").click()

    def touch(self, element, path):
        """A finger down on `element` at the first offset of `path` (from its
        centre), moved along the others, and lifted."""
        actions = ActionBuilder(self.browser, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
        x, y = path[0]
        actions.pointer_action.move_to(element, x, y).pointer_down()
        for x, y in path[1:]:
            actions.pointer_action.pause(0.05).move_to(element, x, y)
        actions.pointer_action.pause(0.05).pointer_up()
        actions.perform()

    def clicked_at(self, button, start):
        line = self.recorder.wait_for("ButtonPress button=%d" % button, start=start)
        found = re.search(r"x=(-?\d+) y=(-?\d+)", line)
        return int(found.group(1)), int(found.group(2))

    def program_button(self, label):
        for button in self.browser.find_elements(By.CSS_SELECTOR, "#program-list button"):
            if button.get_attribute("aria-label") == label:
                return button
        return None

    # -- the test -------------------------------------------------------------

    def test_the_browser_is_the_phone(self):
        browser = self.browser
        browser.get(self.program.url)
        self.wait(lambda: self.visible("pair-screen"), what="the pairing screen")
        self.check_accessibility("pairing")
        self.shot("pair")

        # A wrong code is refused.
        code = self.program.code()
        self.enter_code("000000" if code != "000000" else "111111")
        self.wait(lambda: "not right" in browser.find_element(By.ID, "pair-error").text, what="the refusal")
        self.shot("pair-refused")

        # The right code pairs; the list shows the application with its icon.
        self.enter_code(code)
        self.wait(lambda: self.visible("programs-screen") and self.program_button("Recorder"),
                  what="the program list")
        self.program.wait_for(r"Phone connected \(web, Browser phone\)")
        pixel = browser.execute_script(
            "const b = [...document.querySelectorAll('#program-list button')]"
            ".find(x => x.getAttribute('aria-label') === 'Recorder');"
            "const c = b.querySelector('canvas'); return c.width ? [...c.getContext('2d').getImageData(8, 8, 1, 1).data] : [];")
        self.assertEqual(tuple(pixel[:3]), ICON_RGB)
        self.assertIsNotNone(self.program_button("Media remote"), "the media plug-in is listed")
        self.check_accessibility("programs")
        self.shot("programs")

        # A tap on a key arrives in the application's window as its key.
        self.program_button("Recorder").click()
        self.wait(lambda: self.visible("keys-screen") and "Enter" in (
            browser.find_element(By.CSS_SELECTOR, "#keypad button:nth-child(2)").get_attribute("textContent") or ""),
            what="the key descriptions")
        self.check_accessibility("keys")
        self.shot("keys")
        start = len(self.recorder.lines)
        browser.find_element(By.CSS_SELECTOR, "#keypad button:nth-child(2)").click()
        self.recorder.wait_for("KeyPress keysym=Return", start=start)

        # Text with characters beyond ASCII arrives as it was typed.
        start = len(self.recorder.lines)
        text = "Zażółć gęślą €"
        field = browser.find_element(By.ID, "text-input")
        field.send_keys(text)
        browser.find_element(By.CSS_SELECTOR, "#text-form button").click()
        deadline = time.monotonic() + 10
        while self.recorder.typed_text(start) != text and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.recorder.typed_text(start), text)

        # The touch pad: a tap clicks where the pointer is, a drag to the
        # right moves it to the right (and not down or up), the Right click
        # button is the second button.
        pointer = XPointer()
        self.addCleanup(pointer.close)
        pointer.warp(200, 200)
        pad = browser.find_element(By.ID, "touchpad")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", pad)
        start = len(self.recorder.lines)
        self.touch(pad, [(0, 0)])
        self.assertEqual(self.clicked_at(1, start), (200, 200))
        self.touch(pad, [(-120, 0)] + [(-120 + 20 * i, 0) for i in range(1, 13)])
        deadline = time.monotonic() + 5
        while pointer.where()[0] <= 200 and time.monotonic() < deadline:
            time.sleep(0.05)
        # The lifted finger stops it: it keeps still from then on.
        deadline = time.monotonic() + 5
        still_since, last = time.monotonic(), pointer.where()
        while time.monotonic() - still_since < 0.5 and time.monotonic() < deadline:
            time.sleep(0.05)
            if pointer.where() != last:
                still_since, last = time.monotonic(), pointer.where()
        self.assertLess(time.monotonic(), deadline, "the pointer kept moving after the finger lifted")
        x, y = last
        self.assertGreater(x, 200)
        self.assertEqual(y, 200)
        pointer.warp(300, 250)
        start = len(self.recorder.lines)
        browser.find_element(By.ID, "right-click").click()
        self.assertEqual(self.clicked_at(3, start), (300, 250))

        # Media remote and timed shutdown (the program runs with --dry-run).
        browser.find_element(By.ID, "back").click()
        self.wait(lambda: self.visible("programs-screen"))
        self.program_button("Media remote").click()
        self.wait(lambda: self.visible("media-screen") and browser.find_element(By.ID, "media-title").text,
                  what="the media remote")
        self.check_accessibility("media")
        self.shot("media")
        browser.find_element(By.ID, "back").click()
        self.wait(lambda: self.visible("programs-screen"))
        browser.find_element(By.ID, "open-shutdown").click()
        self.wait(lambda: self.visible("shutdown-screen"))
        browser.find_element(By.CSS_SELECTOR, "#shutdown-form button").click()
        self.wait(lambda: "Shutdown in 00:" in browser.find_element(By.ID, "countdown").text, what="the countdown")
        self.program.wait_for(r"System shutdown: 00:(30:00|29:5[0-9])")
        self.check_accessibility("shutdown")
        self.shot("shutdown")
        browser.find_element(By.ID, "shutdown-cancel").click()
        self.wait(lambda: "No shutdown" in browser.find_element(By.ID, "countdown").text)
        self.program.wait_for(r"shutdown countdown cancelled")

        # Dark look.
        browser.find_element(By.ID, "back").click()
        self.wait(lambda: self.visible("programs-screen"))
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.check_accessibility("programs, dark")
        self.shot("programs-dark")
        self.program_button("Recorder").click()
        self.wait(lambda: self.visible("keys-screen"))
        self.check_accessibility("keys, dark")
        self.shot("keys-dark")
        browser.find_element(By.ID, "back").click()
        self.wait(lambda: self.visible("programs-screen"))
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

        # The program restarts: the page comes back by itself, without the code.
        self.assertEqual(self.program.stop(), 0)
        self.wait(lambda: "trying again" in browser.find_element(By.ID, "status").text, what="the page to notice")
        self.program.start()
        self.wait(lambda: "Connected as Browser phone" in browser.find_element(By.ID, "status").text,
                  timeout=20, what="the reconnection")
        self.wait(lambda: self.visible("programs-screen") and self.program_button("Recorder"))
        self.program.wait_for(r"Phone connected \(web, Browser phone\)")

        # A revoked phone is refused and asked for a code.
        self.program.ctl("web", "revoke", "Browser phone")
        self.wait(lambda: self.visible("pair-screen") or "trying again" in browser.find_element(By.ID, "status").text,
                  what="the page to lose the link")
        self.wait(lambda: self.visible("pair-screen") and "no longer paired" in
                  browser.find_element(By.ID, "pair-error").text, timeout=20, what="the refusal of the token")
        self.shot("revoked")


if __name__ == "__main__":
    unittest.main()
