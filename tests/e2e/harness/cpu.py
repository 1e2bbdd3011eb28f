"""What a program under test has spent: waits that go on while it keeps working read it."""

import os


def process_table(commands=False):
    """pid: (parent pid, state, CPU seconds so far, the ended children that were waited for
    included; with `commands`, also the command line) of every process."""
    table = {}
    tick = os.sysconf("SC_CLK_TCK")
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                line = ""
                if commands:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        line = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
            table[int(entry)] = (int(fields[1]), fields[0], sum(int(v) for v in fields[11:15]) / tick, line)
    return table


def descendants(table, pids):
    """The processes of `table` under `pids`, `pids` not included, parents before children."""
    out, todo = [], list(pids)
    while todo:
        p = todo.pop(0)
        children = [c for c, row in table.items() if row[0] == p]
        out += children
        todo += children
    return out


def tree_cpu(pids):
    """CPU seconds used so far by the processes `pids` and their descendants, the ended ones
    that were waited for included."""
    table = process_table()
    return sum(table[p][2] for p in list(pids) + descendants(table, pids) if p in table)
