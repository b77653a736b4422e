#!/usr/bin/env bash
# Link faults, run against the built headless program for a few minutes
# (not part of the test command): the phone's device closed in the middle of
# a session and brought back under the same path, a phone that stops taking
# bytes in the middle of a reply, and a signal while a write waits on it.
# Prints the figures at the end.
#
#   scripts/faults-link.sh [ROUNDS]        (default 20 rounds of each fault)
#
# TELVANTA_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TELVANTA_BUILD_DIR:-build}
program="$build/program/telvanta"
if [ ! -x "$program" ]; then
  echo "no built program at $program: build first (cmake --build $build)" >&2
  exit 1
fi
exec python3 - "$program" "$build/program/Language" "${1:-20}" <<'PYTHON'
import os, pty, select, shutil, signal, statistics, subprocess, sys, tempfile, time, tty

program, language, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def frame(command, p1=0, p2=0):
    return b"TVK01" + bytes([command, p1, p2]) + b"TVK02"

FLUSH = frame(34)
ACK = b"TVK01\x25\xff\xffTVK02"

class Phone:
    """The phone's end of a new pseudo-terminal, linked at `path`."""
    def __init__(self, path):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        nxt = path + ".next"
        if os.path.lexists(nxt):
            os.remove(nxt)
        os.symlink(name, nxt)
        os.rename(nxt, path)
        self.pending = b""

    def close(self):
        os.close(self.master)

    def drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass
        self.pending = b""

    def ask(self, command, p1=0, timeout=5.0):
        """Sends a request with the flush; True once the acknowledgement came."""
        self.drain()
        try:
            os.write(self.master, frame(command, p1) + FLUSH)
        except BlockingIOError:
            return False  # the line is full: the PC is not reading yet
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.pending += os.read(self.master, 65536)
                except OSError:
                    return False
                if ACK in self.pending:
                    return True
        return False

    def connect(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.ask(4, timeout=1.0):
                return True
        return False

    def unread(self):
        import fcntl, termios, struct
        return struct.unpack("i", fcntl.ioctl(self.master, termios.FIONREAD, b"\0\0\0\0"))[0]

class Program:
    def __init__(self, folder, xdg):
        self.err = open(os.path.join(folder, "stderr.txt"), "w+")
        env = dict(os.environ, XDG_CONFIG_HOME=xdg + "/config", XDG_DATA_HOME=xdg + "/data")
        self.proc = subprocess.Popen([program, "--headless", "--dry-run", "--folder", folder],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, env=env)
        self.path = os.path.join(folder, "stderr.txt")

    def text(self):
        with open(self.path) as f:
            return f.read()

    def wait_for(self, needle, start=0, timeout=10.0):
        """Seconds until `needle` shows after offset `start`, or None."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            if needle in self.text()[start:]:
                return time.monotonic() - t0
            time.sleep(0.005)
        return None

    def stop(self, sig=signal.SIGTERM):
        t0 = time.monotonic()
        self.proc.send_signal(sig)
        status = self.proc.wait(timeout=10)
        return status, time.monotonic() - t0

def figures(name, values, unit="s"):
    if not values:
        print(f"  {name}: no values")
        return
    values = sorted(values)
    print(f"  {name}: n={len(values)} min={values[0]:.3f}{unit} median={statistics.median(values):.3f}{unit} "
          f"max={values[-1]:.3f}{unit}")

root = tempfile.mkdtemp(prefix="telvanta-faults-")
try:
    folder, xdg = os.path.join(root, "program"), os.path.join(root, "xdg")
    os.makedirs(folder)
    os.makedirs(xdg)
    shutil.copytree(language, os.path.join(folder, "Language"))
    device = os.path.join(folder, "phone-device")
    with open(os.path.join(folder, "comports.cfg"), "w") as f:
        f.write(f"COM7={device}\n")

    # A first start searches the ports; once it has found the phone the
    # settings record COM7, and every later start opens it directly.
    phone = Phone(device)
    run = Program(folder, xdg)
    assert phone.connect(), "the search did not find the phone:\n" + run.text()
    run.stop()
    phone.close()

    failures = 0
    lost_after, back_after, lines_per_loss = [], [], []
    print(f"pty closed mid-session, {rounds} rounds")
    phone = Phone(device)
    run = Program(folder, xdg)
    assert phone.connect(), run.text()
    for i in range(rounds):
        mark = len(run.text())
        phone.close()
        # The device's path goes with it, as a device node does; a link left
        # on the dead pty could meet another process's new one.
        os.remove(device)
        seen = run.wait_for("Telvanta: lost COM7", mark)
        if seen is None:
            failures += 1
            print("  round", i, ": the loss was not noticed")
            break
        lost_after.append(seen)
        time.sleep(0.5 + (i % 7) * 0.5)  # away for half a second to three and a half
        moved = len(run.text())
        phone = Phone(device)
        back = run.wait_for("Telvanta: Waiting for the phone on", moved)
        if back is None or not phone.connect():
            failures += 1
            print("  round", i, ": the link did not come back:\n", run.text()[mark:])
            break
        back_after.append(back)
        lines = [l for l in run.text()[mark:].splitlines() if l.startswith("Telvanta: ")
                 and "Connected on" not in l and "phone silent" not in l]
        lines_per_loss.append(len(lines))
    status, took = run.stop()
    figures("loss noticed after", lost_after)
    figures("link back after the device returned", back_after)
    print(f"  state lines per loss (lost + back): {sorted(set(lines_per_loss))}; exit status {status}")

    stall_held, stall_back, exit_took = [], [], []
    print(f"device that stops taking bytes, {rounds} rounds")
    run = Program(folder, xdg)
    assert phone.connect(), run.text()
    for i in range(rounds):
        mark = len(run.text())
        t0 = time.monotonic()
        # 39 blocks of key descriptions; the phone reads none of them.
        os.write(phone.master, frame(7, 1) + FLUSH)
        lost = run.wait_for("the device stopped taking bytes", mark)
        if lost is None:
            failures += 1
            print("  round", i, ": the stall was not noticed:\n", run.text()[mark:])
            break
        stall_held.append(time.monotonic() - t0)
        back = run.wait_for("Telvanta: Waiting for the phone on", mark)
        phone.drain()
        if back is None or not phone.connect():
            failures += 1
            print("  round", i, ": the link did not come back:\n", run.text()[mark:])
            break
        stall_back.append(back)
    run.stop()
    for i in range(rounds):
        run = Program(folder, xdg)
        if not phone.connect():
            failures += 1
            break
        os.write(phone.master, frame(7, 1) + FLUSH)
        end = time.monotonic() + 5
        while phone.unread() < 4095 and time.monotonic() < end:
            time.sleep(0.002)
        status, took = run.stop()
        if status != 0:
            failures += 1
        exit_took.append(took)
        phone.drain()
    figures("request held by the stalled device", stall_held)
    figures("link taken up again after the stall was noticed", stall_back)
    figures("SIGTERM to exit while a write waits", exit_took)
    print("failures:", failures)
    sys.exit(1 if failures else 0)
finally:
    shutil.rmtree(root, ignore_errors=True)
PYTHON
