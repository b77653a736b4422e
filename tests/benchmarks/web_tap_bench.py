"""The web phone beside the serial link, in one run against the real
program: tap to KeyPress in the application's window (an X client that
records events) over the WebSocket on loopback and over the serial link
(the terminal phone on a pseudo-terminal), the resident memory the idle
server adds, and the bytes of the page's first load. Prints the figures."""

import asyncio
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
import webrig  # noqa: E402

PROGRAM_DIR = os.environ.get("TELVANTA_PROGRAM_DIR", "")
HELPER_DIR = os.environ.get("TELVANTA_HELPER_DIR", "")
PHONE = os.environ.get("TELVANTA_PHONE", "")
TAPS = int(os.environ.get("TELVANTA_BENCH_TAPS", "100"))
ENTER_KEY = 2  # the default key table's Enter


class Lines:
    """A child's output lines, each with the moment it was read."""

    def __init__(self, process):
        self.items = []
        threading.Thread(target=self._read, args=(process,), daemon=True).start()

    def _read(self, process):
        for raw in process.stdout:
            self.items.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def wait(self, prefix, start, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, line in self.items[start:]:
                if line.startswith(prefix):
                    return at
            time.sleep(0.0005)
        raise AssertionError("no %r" % prefix)


def rss_kib(pid):
    """Resident KiB in all, and the private (anonymous) part of it."""
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    return int(re.search(r"VmRSS:\s+(\d+)", status).group(1)), int(re.search(r"RssAnon:\s+(\d+)", status).group(1))


def summary(name, samples):
    samples = sorted(samples)
    p50 = statistics.median(samples)
    p95 = samples[min(len(samples) - 1, int(len(samples) * 0.95))]
    print("%-34s p50 %6.2f ms   p95 %6.2f ms   (%d taps)" % (name, p50, p95, len(samples)))


def idle_rss(enabled):
    program = webrig.Program(PROGRAM_DIR, web_cfg="enabled=%d\naddress=127.0.0.1\nport=0\n" % enabled)
    try:
        if enabled:
            program.start()
        else:
            program.lines = []
            program.process = subprocess.Popen(
                [os.path.join(PROGRAM_DIR, "telvanta"), "--headless", "--dry-run", "--folder", program.folder],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=program.env)
            program._reader = threading.Thread(target=program._read, daemon=True)
            program._reader.start()
            # Its first status line: start-up is over.
            program.wait_for(r"^Telvanta: (Searching for the phone|Stopped|Waiting)")
        time.sleep(2)
        return rss_kib(program.process.pid)
    finally:
        program.stop()
        program.remove()


def first_load_bytes(url):
    context = webrig.client_ssl()
    fetched = {}

    def get(path):
        if path in fetched:
            return
        with urllib.request.urlopen(url.rstrip("/") + "/" + path.lstrip("/"), context=context, timeout=5) as r:
            body = r.read()
        fetched[path] = len(body)
        text = body.decode("utf-8", "replace")
        for found in re.findall(r'(?:src|href)="([^"#:]+)"', text) + re.findall(r'from "\./([^"]+)"', text):
            get(found)

    get("index.html")
    return sum(fetched.values()), sorted(fetched)


async def main():
    work = tempfile.mkdtemp(prefix="telvanta-bench-")
    recorder_path = os.path.join(work, "x_event_recorder")
    shutil.copy(os.path.join(HELPER_DIR, "x_event_recorder"), recorder_path)
    program = webrig.Program(PROGRAM_DIR, env=dict(os.environ, XDG_RUNTIME_DIR=work))
    link = os.path.join(program.folder, "phone")
    with open(os.path.join(program.folder, "comports.cfg"), "w") as f:
        f.write("COM7=%s\n" % link)
    program.ctl("add-app", recorder_path, "Recorder")
    recorder = subprocess.Popen([recorder_path, "600"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    events = Lines(recorder)
    events.wait("ready", 0)
    phone = subprocess.Popen([PHONE, "--pty", "--link", link], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    answers = Lines(phone)
    while not os.path.exists(link):
        time.sleep(0.01)
    program.start()
    try:
        phone.stdin.write(b"connect\n")
        phone.stdin.flush()
        answers.wait("  connect reply", 0, timeout=15)
        serial = []
        for _ in range(TAPS):
            start = len(events.items)
            began = time.monotonic()
            phone.stdin.write(b"press 2 %d\n" % ENTER_KEY)
            phone.stdin.flush()
            serial.append((events.wait("KeyPress keysym=Return", start) - began) * 1000)
            events.wait("KeyRelease keysym=Return", start)
            time.sleep(0.02)
        web_phone = await webrig.Phone(program).open()
        assert (await web_phone.pair(program.code(), "Bench"))[0] == "paired"
        await web_phone.exchange(webrig.system_frame(4))
        web = []
        for _ in range(TAPS):
            start = len(events.items)
            began = time.monotonic()
            await web_phone.ws.send(webrig.with_flush(webrig.command_frame(2, ENTER_KEY)))
            at = await asyncio.to_thread(events.wait, "KeyPress keysym=Return", start)
            web.append((at - began) * 1000)
            await web_phone.until_acknowledge()
            await asyncio.sleep(0.02)
        total, files = first_load_bytes(program.url)
        await web_phone.close()
    finally:
        phone.stdin.close()
        phone.terminate()
        program.stop()
        program.remove()
        recorder.kill()
        shutil.rmtree(work, ignore_errors=True)
    summary("tap -> KeyPress, serial link", serial)
    summary("tap -> KeyPress, web phone (TLS)", web)
    off, on = idle_rss(0), idle_rss(1)
    print("idle resident memory: web phone off %d KiB, on %d KiB, added %d KiB" % (off[0], on[0], on[0] - off[0]))
    print("  of it private (anonymous): off %d KiB, on %d KiB, added %d KiB; the rest is library code"
          " shared with other programs" % (off[1], on[1], on[1] - off[1]))
    print("page first load: %d bytes (%s)" % (total, ", ".join(files)))


if __name__ == "__main__":
    asyncio.run(main())
