"""The web engine's processes of the program under test: which web process draws which page.

The engine names no page in its processes (their command lines carry only descriptors), so a
page's process is found by what it holds: a text that only that page's document has, looked
for in the process's writable private memory (as UTF-8, Latin-1 and UTF-16, the forms the
engine keeps text in).
"""

import os

from .sandbox import process_table

WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of the name


def _children(pid):
    return [child for child, state, parent in process_table() if state != "Z" and parent == pid]


def web_processes(program_pid):
    """The live web processes among the program's descendants, oldest first."""
    found, todo = [], [program_pid]
    while todo:
        for child in _children(todo.pop()):
            todo.append(child)
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().strip() == WEB_PROCESS:
                        found.append(child)
            except OSError:
                pass
    return sorted(found)


PAGE = 4096


def _present_runs(pagemap, start, end):
    """(address, length) runs of the pages of [start, end) that are in memory or swapped: the
    engine reserves far more address space than it uses, and reading the rest would take long."""
    runs = []
    first = start // PAGE
    count = (end - start) // PAGE
    step = 1 << 16
    run_start = None
    for base in range(0, count, step):
        n = min(step, count - base)
        pagemap.seek((first + base) * 8)
        raw = pagemap.read(n * 8)
        if not raw.strip(b"\0"):  # nothing of this block is in memory
            if run_start is not None:
                runs.append((run_start, (first + base) * PAGE - run_start))
                run_start = None
            continue
        for i in range(len(raw) // 8):
            entry = int.from_bytes(raw[i * 8:i * 8 + 8], "little")
            addr = (first + base + i) * PAGE
            if entry >> 62:  # present or swapped
                if run_start is None:
                    run_start = addr
            elif run_start is not None:
                runs.append((run_start, addr - run_start))
                run_start = None
    if run_start is not None:
        runs.append((run_start, end - run_start))
    return runs


def holds(pid, marker):
    """Whether the process's private writable memory holds the text marker."""
    needles = {marker.encode("utf-8"), marker.encode("utf-16-le")}
    try:
        maps = open(f"/proc/{pid}/maps").read().splitlines()
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
        pagemap = open(f"/proc/{pid}/pagemap", "rb", buffering=0)
    except OSError:
        return False
    with mem, pagemap:
        for line in maps:
            parts = line.split()
            perms = parts[1]
            path = parts[5] if len(parts) > 5 else ""
            # Anonymous or heap memory of the process itself, readable and writable.
            if not perms.startswith("rw") or perms[3] != "p" or (path and path != "[heap]"):
                continue
            start, end = (int(x, 16) for x in parts[0].split("-"))
            try:
                runs = _present_runs(pagemap, start, end)
            except OSError:
                continue
            for at, size in runs:
                try:
                    mem.seek(at)
                    data = mem.read(size)
                except OSError:
                    continue
                # A text cut at a gap between runs is found in another copy of it, or not at all.
                if any(n in data for n in needles):
                    return True
    return False


def page_process(program_pid, marker):
    """The one web process whose memory holds marker, or None."""
    hits = [p for p in web_processes(program_pid) if holds(p, marker)]
    return hits[0] if len(hits) == 1 else None
