"""Holding single threads of the program under test.

A stop signal stops a whole process; a thread stopped through ptrace (seized, then interrupted)
stays where it is while the process's other threads run on, as a main thread does that is stuck
in a long call. Detaching lets it go on from where it was.
"""

import ctypes
import os

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000  # __WALL: wait for threads too

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long


def _ptrace(request, tid):
    if _libc.ptrace(request, tid, None, None) == -1:
        e = ctypes.get_errno()
        raise OSError(e, f"ptrace({request:#x}, {tid}): {os.strerror(e)}")


def threads(pid):
    """(tid, name) of the process's threads, main thread first."""
    out = []
    for entry in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{entry}/comm") as f:
                out.append((int(entry), f.read().strip()))
        except OSError:
            pass  # the thread ended
    return sorted(out, key=lambda t: (t[0] != pid, t[0]))


class Held:
    """The threads `tids`, stopped from the end of the constructor until release(). Only the
    thread that made it may release it (ptrace binds a tracee to the tracing thread)."""

    def __init__(self, tids):
        self.tids = []
        try:
            for tid in tids:
                _ptrace(PTRACE_SEIZE, tid)
                self.tids.append(tid)
                _ptrace(PTRACE_INTERRUPT, tid)
                os.waitpid(tid, WALL)
        except BaseException:
            self.release()
            raise

    def release(self):
        for tid in self.tids:
            try:
                _ptrace(PTRACE_DETACH, tid)
            except OSError:
                pass  # it ended meanwhile
        self.tids = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
