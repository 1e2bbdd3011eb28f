"""The program under faults and hostile peers: update servers that stall or never end their
answer, a tray host that starts after the program and restarts, a restart after an upgrade
replaced the program's file and one that cannot start anything, and local peers that hold or
flood the hand-over socket.
"""

import os
import resource
import shutil
import socket
import subprocess
import time

from harness import service as svc
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios.update_routine import open_console, requests_to, wait_automatic_check, check_update, rejected

TRAY_CHECK = "Güncellemeleri denetle"
TRAY_CHECKS = 8


def rss_mib(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


@scenario("update_servers_that_stall_or_never_end", deadline=180, build="e2e")
def update_servers_that_stall_or_never_end(d):
    """An endless release description is refused at its size limit with a clear error and the
    program's memory stays small; then, with the first endpoint silent after the TLS handshake
    and the second sending an endless body, eight update checks from the tray wait on the network
    while every page command that runs as a task is still answered at once; each stalled request
    ends at the low-speed limit, the next endpoint is asked, and the program goes on."""
    s = d.settings
    first, second = s.service_domain, s.support_host
    d.service.set_update_answers(first, [svc.status_answer(204)])
    console, program = open_console(d)
    wait_automatic_check(d)

    d.service.set_update_answers(first, [svc.endless_answer()])
    out = check_update(console, 60)
    text = rejected(out, "an endless release description")
    check(text == f"reading the response of https://{first}{svc.UPDATE_PATH} failed: "
                  "the response is larger than the limit of 1048576 bytes", f"endless description: {text!r}")
    check(program.running(), "the program ended on an endless release description")
    rss = rss_mib(program.pid)
    check(rss < 600, f"the program holds {rss:.0f} MiB after an endless release description")

    d.service.set_update_answers(first, [svc.stall_answer()])
    d.service.set_update_answers(second, [svc.endless_answer()])
    before_first = len(requests_to(d, first))
    before_second = len(requests_to(d, second))
    tray = d.tray(30)
    started = time.monotonic()
    for _ in range(TRAY_CHECKS):
        tray.click(TRAY_CHECK)
    check(poll_until(lambda: len(requests_to(d, first)) - before_first >= TRAY_CHECKS, 30),
          f"{len(requests_to(d, first)) - before_first} of {TRAY_CHECKS} tray checks reached the silent endpoint")
    # Every check now waits on the silent server. Commands that run as tasks still answer.
    calls = [console.invoke("bildirim_penceresi_bos") for _ in range(12)]
    for kimlik in calls:
        out = console.outcome(kimlik, 15)
        check(out["tur"] == "sonuc", f"a page command during the stalled checks: {out}")
    check(len(requests_to(d, second)) == before_second,
          "a stalled check gave up before its low-speed limit")
    answered = time.monotonic() - started
    check(answered < 25, f"page commands were answered only after {answered:.0f} s")

    # Each stalled request fails at the low-speed limit (30 s); the next endpoint is asked, its
    # endless answer refused at the size limit, and the program goes on.
    check(poll_until(lambda: len(requests_to(d, second)) - before_second >= TRAY_CHECKS, 90),
          f"{len(requests_to(d, second)) - before_second} of {TRAY_CHECKS} stalled checks went on "
          "to the second endpoint")
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")
    rss = rss_mib(program.pid)
    check(rss < 600, f"the program holds {rss:.0f} MiB after {TRAY_CHECKS} endless answers")
    out = console.outcome(console.invoke("bildirim_penceresi_bos"), 15)
    check(out["tur"] == "sonuc", f"a page command after the checks: {out}")
