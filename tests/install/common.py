"""Helpers shared by the installation tests: checks that report what failed, an X server of
the test's own, and polling with a deadline."""

import os
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.cpu import descendants, process_table, tree_cpu  # noqa: E402  (tree_cpu re-exported for the tests)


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


def _report_where(started, main_thread):
    """What a test that is near its time limit is doing: the line it waits in and the processes
    it waits for, with the CPU each has used (a process that hangs has used none lately)."""
    frame = sys._current_frames().get(main_thread.ident)
    where = "".join(traceback.format_stack(frame)) if frame else "(no frame)\n"
    table = process_table(commands=True)
    lines = [f"  {p} {table[p][1]} {table[p][2]:.1f} s CPU: {table[p][3][:200]}"
             for p in descendants(table, [os.getpid()])]
    print(f"still running after {time.monotonic() - started:.0f} s, in:\n{where}processes:\n"
          + "\n".join(lines or ["  none"]), file=sys.stderr, flush=True)


def main(test):
    """Runs test(workdir) in a fresh temporary folder; exit code 0, 1 or 77 (skipped). When the
    environment gives the test's time limit (PERLO_TEST_TIMEOUT, in seconds), the test says
    where it stands shortly before it, so that a test ended at its limit shows what it waited
    for."""
    limit = float(os.environ.get("PERLO_TEST_TIMEOUT", "0"))
    if limit > 0:
        timer = threading.Timer(limit * 0.9, _report_where, (time.monotonic(), threading.main_thread()))
        timer.daemon = True
        timer.start()
    with tempfile.TemporaryDirectory(prefix="perlo-install-") as workdir:
        try:
            code = test(workdir)
        except Failed as e:
            print(f"FAILED: {e}", file=sys.stderr)
            return 1
    return code or 0
