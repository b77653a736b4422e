"""The real program with its web phone on the loopback address, for the web
tests: a program folder of its own, the state lines it prints, `ctl`, and a
WebSocket client that speaks as the page does."""

import asyncio
import hashlib
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import threading
import time

import websockets

BLOCK = 1024


def system_frame(command, param=0, param2=0):
    return b"TVK01" + bytes([command, param, param2]) + b"TVK02"


def command_frame(prog, key, param=5, modifier=0):
    return b"TVK03" + bytes([prog, key, param, modifier]) + b"TVK04"


FLUSH = system_frame(34)


def with_flush(frame):
    return frame + FLUSH


def is_system(block, code):
    return len(block) == BLOCK and block[:5] == b"TVK01" and block[5] == code and block[8:13] == b"TVK02"


def without_display():
    """The test's environment without a desktop: the program then runs its
    link alone. Other suites on the same test display start its screen
    saver, and a program on that display stops its link when it starts."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


class Program:
    """telvanta --headless on a copy of the built program folder."""

    def __init__(self, program_dir, extra_args=(), web_cfg="enabled=1\naddress=127.0.0.1\nport=0\n", folder=None,
                 env=None):
        self.program_dir = program_dir
        self.folder = folder or tempfile.mkdtemp(prefix="telvanta-web-")
        if folder is None:
            for name in ("Language", "web"):
                shutil.copytree(os.path.join(program_dir, name), os.path.join(self.folder, name))
            with open(os.path.join(self.folder, "web.cfg"), "w") as f:
                f.write(web_cfg)
        self.extra_args = list(extra_args)
        self.env = dict(os.environ if env is None else env)
        self.env.setdefault("XDG_RUNTIME_DIR", self.folder)
        self.lines = []
        self.process = None

    def start(self):
        self.lines = []
        self.process = subprocess.Popen(
            [os.path.join(self.program_dir, "telvanta"), "--headless", "--dry-run", "--folder", self.folder]
            + self.extra_args,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.url = self.wait_for(r"web phone at (https?://[^,\s]+)").group(1)
        self.port = int(re.search(r":(\d+)/", self.url).group(1))
        return self

    def _read(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_for(self, pattern, timeout=10.0, start=0):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in list(self.lines[start:]):
                m = regex.search(line)
                if m:
                    return m
            if self.process.poll() is not None and not self._reader.is_alive():
                break
            time.sleep(0.02)
        raise AssertionError("no line matching %r; the program said:\n%s" % (pattern, "\n".join(self.lines)))

    def code(self):
        """A new pairing code from `ctl web`."""
        out = self.ctl("web")
        return re.search(r"pairing code: (\d+)", out).group(1)

    def ctl(self, *words, check=True):
        done = subprocess.run([os.path.join(self.program_dir, "telvanta"), "--folder", self.folder, "ctl"]
                              + list(words), capture_output=True, env=self.env, timeout=20)
        if check and done.returncode != 0:
            raise AssertionError("ctl %s: %s" % (" ".join(words), done.stderr.decode()))
        return done.stdout.decode()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self._reader.join(5)
            self.process.stderr.close()
        return self.process.returncode if self.process else None

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def client_ssl():
    # The certificate is the program's own; the tests compare its
    # fingerprint instead of trusting a root.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def served_fingerprint(host, port):
    pem = ssl.get_server_certificate((host, port))
    der = ssl.PEM_cert_to_DER_cert(pem)
    digest = hashlib.sha256(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


class Phone:
    """One WebSocket to the program, speaking as the page does."""

    def __init__(self, program):
        self.program = program
        self.ws = None

    async def open(self):
        ws_url = self.program.url.replace("https://", "wss://").replace("http://", "ws://")
        kwargs = {"max_size": None, "subprotocols": ["telvanta"], "open_timeout": 5, "ping_interval": None}
        if ws_url.startswith("wss:"):
            kwargs["ssl"] = client_ssl()
        self.ws = await websockets.connect(ws_url, **kwargs)
        return self

    async def say(self, *lines):
        await self.ws.send("\n".join(lines))
        return (await asyncio.wait_for(self.ws.recv(), 5)).split("\n")

    async def pair(self, code, name="Test phone"):
        return await self.say("pair", code, name)

    async def exchange(self, frame, timeout=5.0):
        """The frame and the flush frame in one message; the blocks up to the acknowledgement."""
        await self.ws.send(with_flush(frame))
        return await self.until_acknowledge(timeout)

    async def until_acknowledge(self, timeout=5.0):
        blocks = []
        deadline = time.monotonic() + timeout
        while True:
            block = await asyncio.wait_for(self.ws.recv(), max(0.01, deadline - time.monotonic()))
            if isinstance(block, str):
                continue
            blocks.append(block)
            if is_system(block, 37):
                return blocks

    async def close(self):
        if self.ws is not None:
            await self.ws.close()
