"""Input that is not the page's, against the real program with a serial
phone (the terminal phone on a pseudo-terminal) beside it: malformed HTTP,
many connections at once, connections that never speak, a paired page that
stops reading. The serial phone's answers are timed all along: the loop
never stalls and the phone keeps working; the stored devices stay."""

import asyncio
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

import websockets

sys.path.insert(0, os.path.dirname(__file__))
import webrig  # noqa: E402

PROGRAM_DIR = os.environ.get("TELVANTA_PROGRAM_DIR", "")
PHONE = os.environ.get("TELVANTA_PHONE", "")
# A tick is 100 ms; an answer slower than this means the loop was held up.
STALL_SECONDS = 1.0


class SerialPhone:
    """telvanta-phone in line mode: one request a line, its answers after."""

    def __init__(self, link):
        self.process = subprocess.Popen([PHONE, "--pty", "--link", link], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.slowest = 0.0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def ask(self, request, answer, timeout=5.0):
        start = len(self.lines)
        began = time.monotonic()
        self.process.stdin.write((request + "\n").encode())
        self.process.stdin.flush()
        while time.monotonic() - began < timeout:
            if any(answer in line for line in self.lines[start:]):
                took = time.monotonic() - began
                self.slowest = max(self.slowest, took)
                return took
            time.sleep(0.005)
        raise AssertionError("the serial phone got no %r; it said:\n%s" % (answer, "\n".join(self.lines[-20:])))

    def alive(self):
        return self.ask("system 6", "alive reply")

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(5)


def raw_exchange(port, payload, wrap=True, wait=2.0):
    """Sends `payload` on a fresh connection and gives back what came before it closed."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=wait)
    if wrap:
        sock = webrig.client_ssl().wrap_socket(sock)
    got = b""
    try:
        sock.sendall(payload)
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except (socket.timeout, ssl.SSLError, ConnectionError):
        pass
    finally:
        sock.close()
    return got


class WebBadInputTest(unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        # No desktop: the link must answer for the server's sake alone.
        cls.program = webrig.Program(PROGRAM_DIR, env=webrig.without_display())
        with open(os.path.join(cls.program.folder, "comports.cfg"), "w") as f:
            f.write("COM7=%s\n" % os.path.join(cls.program.folder, "phone"))
        cls.phone = SerialPhone(os.path.join(cls.program.folder, "phone"))
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(cls.program.folder, "phone")) and time.monotonic() < deadline:
            time.sleep(0.02)
        cls.program.start()
        cls.phone.ask("connect", "connect reply", timeout=15)

    @classmethod
    def tearDownClass(cls):
        cls.phone.stop()
        status = cls.program.stop()
        cls.program.remove()
        print("slowest serial answer during the bad input: %.0f ms" % (cls.phone.slowest * 1000), file=sys.stderr)
        # What the program said of its ports and phones, for a failure's log.
        print("the program's last lines:\n  " + "\n  ".join(cls.program.lines[-40:]), file=sys.stderr)
        assert status == 0, "the program ended with %s" % status

    def assertLoopRuns(self):
        self.assertLess(self.phone.alive(), STALL_SECONDS)

    async def test_1_malformed_http_is_refused_and_nothing_outside_the_page_is_served(self):
        port = self.program.port
        cases = [
            (b"GARBAGE\r\n\r\n", True),
            (b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n", True),
            (b"GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", True),
            (b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", True),
            (b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: bad\r\n\r\n", True),
            (bytes(range(256)) * 8, False),
            (b"\x16\x03\x01\x00\x05hello", False),
        ]
        for payload, wrap in cases:
            with self.subTest(payload=payload[:40]):
                answer = await asyncio.to_thread(raw_exchange, port, payload, wrap)
                self.assertNotIn(b"root:", answer)
                self.assertFalse(answer.startswith(b"HTTP/1.1 200") and b"passwd" in payload, answer[:200])
                self.assertLoopRuns()
        self.assertIsNone(self.program.process.poll())

    async def test_2_two_hundred_connections_at_once(self):
        async def one():
            return await webrig.Phone(self.program).open()

        phones = await asyncio.gather(*(one() for _ in range(200)), return_exceptions=True)
        opened = [p for p in phones if isinstance(p, webrig.Phone)]
        self.assertEqual(len(opened), 200, [p for p in phones if not isinstance(p, webrig.Phone)][:3])
        self.assertLoopRuns()
        # Each is still served: one of them is told its token is unknown.
        self.assertEqual(await opened[-1].say("token", "00" * 32), ["refused", "unknown device"])
        await asyncio.gather(*(p.close() for p in opened))
        self.assertLoopRuns()

    async def test_3_connections_that_never_speak_are_closed(self):
        sock = socket.create_connection(("127.0.0.1", self.program.port))
        silent = await webrig.Phone(self.program).open()
        began = time.monotonic()
        sock.settimeout(20)
        self.assertEqual(await asyncio.to_thread(sock.recv, 1), b"")
        closed_tcp = time.monotonic() - began
        self.assertLess(closed_tcp, 15)
        self.assertLoopRuns()
        with self.assertRaises(websockets.ConnectionClosed):
            await asyncio.wait_for(silent.ws.recv(), 40)
        self.assertLess(time.monotonic() - began, 40)
        sock.close()
        self.assertLoopRuns()

    async def test_4_a_page_that_stops_reading_costs_the_loop_nothing(self):
        before = open(os.path.join(self.program.folder, "web.cfg")).read()
        phone = await webrig.Phone(self.program).open()
        reply = await phone.pair(self.program.code(), "Quiet page")
        self.assertEqual(reply[0], "paired")
        # It takes the link (the serial phone is told), asks and asks, and
        # reads nothing; the loop still answers a caller at once.
        phone.ws.transport.pause_reading()
        for _ in range(300):
            await phone.ws.send(webrig.with_flush(webrig.system_frame(1)))
        slowest = 0.0
        for _ in range(10):
            began = time.monotonic()
            self.program.ctl("status")
            slowest = max(slowest, time.monotonic() - began)
            await asyncio.sleep(0.2)
        self.assertLess(slowest, STALL_SECONDS + 0.5)
        # Closed for good by the event loop, which must run to do it.
        phone.ws.transport.abort()
        await asyncio.sleep(0.1)
        # The page gone, the serial phone has the link again.
        await asyncio.to_thread(self.program.wait_for, r"gone; the link is back on the serial ports", 15)
        await asyncio.sleep(0.3)
        self.phone.ask("connect", "connect reply")
        self.assertLoopRuns()
        after = open(os.path.join(self.program.folder, "web.cfg")).read()
        self.assertIn("Quiet page", after)
        for line in before.splitlines():
            if line.startswith("device="):
                self.assertIn(line.split(" ")[0], after)


if __name__ == "__main__":
    unittest.main()
