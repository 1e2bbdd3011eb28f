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

from harness import picker
from harness import service as svc
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios import tray as tray_scenarios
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
    # Every check now waits on the silent server. Commands that run as tasks still answer, and
    # they answer while every check still waits: a check gives up only at its low-speed limit and
    # then at once asks the second endpoint, so a command that had waited behind a check would
    # find the second endpoint asked by the time it is answered.
    calls = [console.invoke("bildirim_penceresi_bos") for _ in range(12)]
    for kimlik in calls:
        out = console.outcome(kimlik, 15)
        check(out["tur"] == "sonuc", f"a page command during the stalled checks: {out}")
    answered = time.monotonic() - started
    check(len(requests_to(d, second)) == before_second,
          f"page commands were answered only after a stalled check had given up ({answered:.0f} s)")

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


# ---- the hand-over socket ------------------------------------------------------------------
def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def silent_peer(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    return s


def closed_without_answer(s, timeout):
    """The program closed the peer's connection without sending a byte."""
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except OSError:
        return True


@scenario("handover_socket_held_or_flooded", deadline=150, build="e2e")
def handover_socket_held_or_flooded(d):
    """A peer that connects to the hand-over socket and sends nothing is closed at its deadline
    (1 s in perlo-e2e); with the program's descriptors used up by idle peers, accept fails and
    the program neither spins (its CPU time stays low) nor stops serving: once the peers are gone,
    a second start hands over and shows the main window as ever."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start(["--tepside"])
    check(console.wait_ready(60)["perlo"], "the console did not load in the hidden main window")
    ana = d.the_window(picker.MAIN_TITLE, timeout=10)
    path = os.path.join(d.env["XDG_RUNTIME_DIR"], f"{d.settings.identifier}-siw")
    check(poll_until(lambda: os.path.exists(path), 10), f"no hand-over socket at {path}")

    peer = silent_peer(path)
    check(closed_without_answer(peer, 15), "a peer that sent nothing was kept past its deadline")
    peer.close()

    # Leave the program three free descriptors, then flood it with idle peers.
    limits = resource.prlimit(program.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(program.pid, resource.RLIMIT_NOFILE, (open_descriptors(program.pid) + 3, limits[1]))
    peers = []
    try:
        for _ in range(40):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(path)
            except BlockingIOError:
                pass  # the backlog is full: this one stays pending
            except OSError:
                s.close()
                continue
            peers.append(s)
        cpu0, t0 = cpu_seconds(program.pid), time.monotonic()
        time.sleep(2)  # an observation span, not a synchronisation
        used, span = cpu_seconds(program.pid) - cpu0, time.monotonic() - t0
    finally:
        resource.prlimit(program.pid, resource.RLIMIT_NOFILE, limits)
    check(used < span / 2, f"the program used {used:.2f} s of CPU in {span:.2f} s with its descriptors used up")
    for s in peers:
        s.close()
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")

    second = d.start()
    check(second.wait_exit(30) == 0, f"the second start ended with {second.returncode}: "
                                     f"{second.stderr_text()[-1000:]}")
    d.wait_mapped(ana, timeout=15)


# ---- restart -------------------------------------------------------------------------------
CHANGE_WORKSPACE = "Çalışma alanını değiştir"


def installed_copy(d, folder):
    """A copy of the program in folder, as an installation would put it there."""
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "perlo")
    shutil.copy2(d.program_path, exe)
    return exe


@scenario("restart_after_upgrade_or_failed_start", deadline=180)
def restart_after_upgrade_or_failed_start(d):
    """After an upgrade replaced the program's file while it runs, "Windows ile başlat" writes the
    file's path (Exec and TryExec), never the kernel's "… (deleted)" name of the running program,
    and "Çalışma alanını değiştir" starts the replaced file's program (the old run ends with 0, the
    new run is that file, its process named "perlo", and registers its tray item); and when nothing
    can be started (the program's folder made noexec), the run logs the failure and keeps running
    with its single-instance role, so a later start hands over to it."""
    original = d.program_path
    folder = os.path.join(d.sb.work, "kurulum")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "kurulum", folder], check=True)
    try:
        exe = installed_copy(d, folder)
        d.program_path = exe

        # An upgrade replaces the file while the program runs.
        started = time.monotonic()
        old = d.start(["--tepside"])
        tray = d.tray(30, since=started)
        os.unlink(exe)
        shutil.copy2(original, exe)
        check(os.readlink(f"/proc/{old.pid}/exe").endswith(" (deleted)"), "the running file was not replaced")
        tray.click(tray_scenarios.AUTOSTART_LABEL)
        check(poll_until(lambda: tray_scenarios.toggle_state(tray) == 1, 10), "start at login was not switched on")
        tray_scenarios.check_autostart_entry(d, exe)
        since = time.monotonic()
        tray.click(CHANGE_WORKSPACE)
        code = old.wait_exit(20)
        check(code == 0, f"the run ended with {code}: {old.stderr_text()[-1500:]}")
        new = d.wait_restarted(old, 20, exe=exe)
        check(new.argv[1:] == ["--tepside"], f"the restarted run is {new.argv}")
        with open(f"/proc/{new.pid}/comm", encoding="utf-8") as f:
            name = f.read().strip()
        running = os.readlink(f"/proc/{new.pid}/exe")
        check(running == exe and name == "perlo",
              f"the restarted run is {running!r}, named {name!r}, not the upgraded {exe}")
        new_tray = d.tray(60, since=since)
        check(new_tray.service != tray.service, "the restarted run registered no tray item")
        new.stop()
        check(poll_until(lambda: not d.leftover_processes(), 10),
              f"processes left after the restarted run ended: {d.leftover_processes()}")

        # Nothing can be started from the program's folder any more.
        tenant = d.tenant("acme")
        d.save_workspace(tenant)
        started = time.monotonic()
        run = d.start(["--tepside"])
        tray = d.tray(30, since=started)
        subprocess.run(["mount", "-o", "remount,noexec", folder], check=True)
        tray.click(CHANGE_WORKSPACE)
        d.wait_log_line(r"^\d+ HATA yeniden başlatılamadı: ", 20)
        check(run.running(), f"the run ended with {run.returncode} although nothing was started: "
                             f"{run.stderr_text()[-1500:]}")
        check(d.stays_false(lambda: not run.running(), 1.0), "the run ended after the failed restart")
        d.program_path = original
        second = d.start()
        check(second.wait_exit(30) == 0, f"a later start ended with {second.returncode} instead of handing over: "
                                         f"{second.stderr_text()[-1000:]}")
        ana = d.the_window(picker.MAIN_TITLE, timeout=10)
        d.wait_mapped(ana, timeout=15)
        check(run.running(), "the run ended after the hand-over")
        run.stop()
    finally:
        d.program_path = original
        d.stop_all()
        subprocess.run(["umount", "-l", folder], check=False)


# ---- a tray host that starts late and again -------------------------------------------------
@scenario("tray_host_starts_late_and_again", deadline=120, watcher=False)
def tray_host_starts_late_and_again(d):
    """Started hidden in the tray while no StatusNotifierWatcher is on the bus (a panel that
    starts after the program at login), the program registers its item as soon as a watcher
    appears, and again when the watcher restarts; the item's menu then brings the console back."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start(["--tepside"])
    check(console.wait_ready(60)["perlo"], "the console did not load in the hidden main window")
    check(not d.fakes.items.items(), "a tray item was registered with no watcher on the bus")

    d.fakes.start_watcher()
    tray = d.tray(30)
    check(tray.properties()["Id"], "the registered item has no id")

    since = time.monotonic()
    d.fakes.stop_watcher()
    d.fakes.start_watcher()
    again = d.tray(30, since=since)
    check(again.service == tray.service, f"the restarted watcher got {again.service}, not {tray.service}")
    check(d.fakes.registered_items() == [f"{tray.service}{tray.path}"],
          f"the restarted watcher knows {d.fakes.registered_items()}")

    ana = d.the_window(picker.MAIN_TITLE, timeout=10)
    again.click("Konsolu aç")
    d.wait_mapped(ana, timeout=15)
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")
