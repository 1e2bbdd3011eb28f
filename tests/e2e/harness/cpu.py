"""What a program under test has spent: waits that go on while it keeps working read it."""

import os


def tree_cpu(pids):
    """CPU seconds used so far by the processes `pids` and their descendants, the ended ones
    that were waited for included."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            table[int(entry)] = (int(fields[1]), sum(int(v) for v in fields[11:15]))
    total, todo = 0, list(pids)
    while todo:
        p = todo.pop()
        total += table.get(p, (0, 0))[1]
        todo += [c for c, (parent, _) in table.items() if parent == p]
    return total / os.sysconf("SC_CLK_TCK")
