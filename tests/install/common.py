"""Helpers shared by the installation tests: checks that report what failed, an X server of
the test's own, and polling with a deadline."""

import os
import subprocess
import sys
import tempfile
import time

SKIP = 77

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.cpu import tree_cpu  # noqa: E402  (re-exported for the tests)


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def run(cmd, **kw):
    """Runs a command; a non-zero exit is a failure that shows its output."""
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise Failed(f"{' '.join(map(str, cmd))} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r.stdout


# A watched program that used less CPU than this in the last stretch of a wait is not working
# towards what the wait is for.
IDLE_CPU = 0.2


def eventually(fn, deadline, what, interval=0.1, working=None):
    """Polls fn until it returns a true value; fails with `what` after `deadline` seconds. With
    `working` (a function giving the CPU seconds the awaited program has used so far), the wait
    goes on past the deadline while the program keeps working (a slow machine's start-up), a
    third of the deadline at a time, up to five times the deadline; a program that idles or
    hangs fails at the deadline."""
    start = time.monotonic()
    end = start + deadline
    used = working() if working else 0
    while True:
        v = fn()
        if v:
            return v
        now = time.monotonic()
        if now > end:
            was, used = used, (working() if working else 0)
            if not working or used - was < IDLE_CPU or now > start + 5 * deadline:
                raise Failed(f"{what} (not within {now - start:.0f} s; the program used "
                             f"{used:.1f} s of CPU)" if working else f"{what} (not within {deadline} s)")
            end = now + deadline / 3
        time.sleep(interval)


class Xvfb:
    """An X server on a display it picks itself."""

    def __init__(self, workdir):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "xvfb.log"), "w"))
        os.close(w)
        # The number comes once the server listens, which takes long on a loaded machine; the
        # pipe ends without it when the server ends.
        data = b""
        with os.fdopen(r, "rb") as f:
            while not data.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                data += chunk
        if not data.strip():
            self.stop()
            raise Failed("Xvfb did not report a display")
        self.display = ":" + data.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def main(test):
    """Runs test(workdir) in a fresh temporary folder; exit code 0, 1 or 77 (skipped)."""
    with tempfile.TemporaryDirectory(prefix="perlo-install-") as workdir:
        try:
            code = test(workdir)
        except Failed as e:
            print(f"FAILED: {e}", file=sys.stderr)
            return 1
    return code or 0
