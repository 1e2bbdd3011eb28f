"""The end of the desktop session: SIGTERM (what a session sends its programs at logout), SIGHUP
(a closed terminal) and SIGINT (Ctrl+C) end the program through its one exit clean-up, as the
tray's "Çıkış" does, and a start right after finds nothing of the ended run in its way."""

import os
import signal
import time

from harness.driver import check
from harness.record import poll_until
from scenarios import scenario


@scenario("logout_signals", deadline=240)
def logout_signals(d):
    """For each of SIGTERM, SIGHUP and SIGINT sent to a run in the tray: the run ends
    with exit code 0, its hand-over socket is removed, its tray item leaves the bus and no process
    of it stays behind; a start at once after becomes the first instance (its own socket and tray
    item, and it keeps running instead of handing over)."""
    socket_path = os.path.join(d.env["XDG_RUNTIME_DIR"], f"{d.settings.identifier}-siw")
    since = time.monotonic()
    program = d.start(["--tepside"])
    tray = d.tray(30, since=since)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        what = sig.name
        check(poll_until(lambda: os.path.exists(socket_path), 10), f"{what}: no hand-over socket at {socket_path}")
        ended = time.monotonic()
        os.kill(program.pid, sig)
        code = program.wait_exit(20)
        check(code == 0, f"{what} ended the program with {code}: {program.stderr_text()[-1500:]}")
        check(not os.path.exists(socket_path), f"{what}: the hand-over socket {socket_path} was left behind")
        check(d.fakes.unregistered.wait_for(
                  lambda u, service=tray.service: u["entry"].startswith(service + "/") and u["time"] >= ended, 10),
              f"{what}: the tray item stayed registered: {d.fakes.registered_items()}")
        check(poll_until(lambda: not d.leftover_processes(), 10),
              f"{what}: processes left after the run ended: {d.leftover_processes()}")

        since = time.monotonic()
        program = d.start(["--tepside"])
        tray = d.tray(60, since=since)
        check(program.running() and d.stays_false(lambda: not program.running(), 1.0),
              f"{what}: the start after the signal ended ({program.returncode}) instead of running as the "
              f"first instance: {program.stderr_text()[-1500:]}")
    program.stop()
