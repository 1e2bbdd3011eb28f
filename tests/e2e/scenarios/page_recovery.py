"""Pages that get into trouble on an operator's machine: web processes that stall or end before
their first document, a page whose process keeps ending, a console started while the network is
down, and the reload keys of an ordinary window.
"""

import os
import re
import signal
import time

from harness import webproc
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios.notifications import NOTE_TITLE, MAIN_TITLE, call, card, page_lives_again, page_process, viewable

CONSOLE_PATH = "/konsol/"
CRASH_RUN = re.compile(r"^\d+ HATA sayfanın web işlemi sona erdi \((\w+)\): (\d+) kez; sayfa yeniden yüklendi$")
LOAD_FAILED = re.compile(r"^\d+ HATA sayfa yüklenemedi \(ana\): (\S+): (.*)$")
ERROR_PAGE_TEXT = "Sunucunun adı çözümlenemedi"  # what the error page says of a name it could not resolve


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def started_web_processes(program_pid):
    """The program's web processes that have started: a new one runs one or two threads while
    the dynamic linker loads the engine (on a busy machine for well over a second), then reports
    itself to the program and starts the engine's threads. Until it has reported itself the
    program's main thread waits for it, and the engine ends the whole program when it dies
    before that, as an auxiliary program that could not start; these scenarios are about pages
    whose processes had started."""
    return [p for p in webproc.web_processes(program_pid) if threads(p) >= 6]


def console_requests(d, host):
    return [r for r in d.service.requests.items() if r["host"] == host and r["path"].startswith(CONSOLE_PATH)]


def kill(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def note_page_works(d, console):
    note = d.the_window(NOTE_TITLE, timeout=20)
    page_lives_again(d, console, note, "sonra")


@scenario("first_web_processes_stall_then_end", deadline=240)
def first_web_processes_stall_then_end(d):
    """The console's and the notification page's first web processes are stopped (SIGSTOP) as soon
    as they have started, for longer than the engine takes to call them unresponsive, and then killed,
    before either committed a document: both pages are loaded afterwards (before, a page that
    stalled was ended at the engine's first report and one that had committed nothing was never
    loaded again, leaving a white window all day)."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start()
    stopped = {}  # pid: when it was stopped
    end = time.monotonic() + 30
    while len(stopped) < 2 and time.monotonic() < end:
        for pid in started_web_processes(program.pid):
            if pid not in stopped:
                kill(pid, signal.SIGSTOP)
                stopped[pid] = time.monotonic()
        time.sleep(0.01)
    check(len(stopped) >= 2, f"only {len(stopped)} web processes started within 30 s")
    # Stopped for 6 s each: the engine reports a process unresponsive after about 3 s.
    for pid, at in sorted(stopped.items(), key=lambda kv: kv[1]):
        time.sleep(max(0.0, at + 6 - time.monotonic()))
        kill(pid, signal.SIGKILL)
    killed = time.monotonic()
    check(not console_requests(d, f"acme.{d.settings.service_domain}"),
          "the console was requested while the first web processes were stopped")
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")
    check(console.wait_ready(90, after=killed)["perlo"], "window.__PERLO__ is missing on the console")
    note_page_works(d, console)


@scenario("web_process_killed_after_every_start", deadline=300, build="e2e")
def web_process_killed_after_every_start(d):
    """For a minute every web process of the program is killed 0.3 s after it has started: the
    program stays alive, each page is loaded again after a delay that grows (0.5 s doubling up to
    8 s in perlo-e2e), so that in the minute's last 30 s few processes start; each window's run of ends is logged once, with its count, when its delay has reached the longest (a page that keeps failing is reported while it does);
    afterwards both pages work (before, every end was reloaded at once and nothing was logged)."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start()
    console.wait_ready(60)
    call(console, "bildirim_goster", card("ilk", "İlk", "ilk kart"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    call(console, "bildirimleri_kapat", {})
    check(poll_until(lambda: not viewable(d, note), 15, 0.1), "the window stayed after closing")

    seen, starts, kills = set(started_web_processes(program.pid)), [], 0
    pending = {pid: time.monotonic() for pid in seen}  # the running ones go first
    began = time.monotonic()
    while time.monotonic() - began < 60:
        now = time.monotonic()
        for pid in started_web_processes(program.pid):
            if pid not in seen:
                seen.add(pid)
                starts.append(now - began)
                pending[pid] = now
        for pid, at in list(pending.items()):
            if now - at >= 0.3:
                kill(pid, signal.SIGKILL)
                kills += 1
                del pending[pid]
        check(program.running(), f"the program ended during the crash loop after {kills} kills: "
                                 f"{program.stderr_text()[-1500:]}")
        time.sleep(0.02)
    stopped_killing = time.monotonic()
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")
    # By the minute's second half each page waits 8 s before its next process: two pages (and
    # the engine's spare process it starts beside them) start well under one process every 2 s,
    # where reloading at once starts one about every start-up time.
    late = sum(1 for t in starts if t >= 30)
    check(late <= 15, f"the delay did not grow: {late} web processes started in the minute's last 30 s "
                      f"(starts at {[round(t, 1) for t in starts]})")
    during = {m.group(1) for m in map(CRASH_RUN.match, d.log_lines()) if m}
    check(during >= {"ana", "bildirim"}, f"a page that kept failing was not reported while it did: {during}")

    console.wait_ready(60, after=stopped_killing)
    lines = poll_until(lambda: (lambda ls: ls if {m.group(1) for m in ls} >= {"ana", "bildirim"} else None)(
        [m for m in map(CRASH_RUN.match, d.log_lines()) if m]), 30, 0.5)
    check(lines, f"no crash-run line for each window: {d.log_lines()[-10:]}")
    by_window = {}
    for m in lines:
        check(m.group(1) not in by_window, f"the run of {m.group(1)} was logged more than once: "
                                           f"{[m.group(0) for m in lines]}")
        by_window[m.group(1)] = int(m.group(2))
    total = sum(by_window.values())
    check(2 <= total <= kills, f"counts {by_window} against {kills} processes killed")
    check(program.running(), f"the program ended: {program.stderr_text()[-1500:]}")
    # The notification page may still wait out its longest delay: the card goes once a web
    # process holds the page again.
    page_process(d)
    page_lives_again(d, console, note, "sonra")


def set_network(d, up):
    """The network as a machine at login sees it: without the tenant names resolving (the
    resolver answers nothing) and without a default route; and back."""
    hosts = os.path.join(d.sb.work, "etc", "hosts")
    with open(hosts, "w") as f:  # the same file, bound at /etc/hosts
        f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
        if up:
            for name in d.settings.host_names():
                f.write(f"127.0.0.1\t{name}\n")
    d.sb.set_default_route(up)


@scenario("console_started_while_the_network_is_down", deadline=180, build="e2e")
def console_started_while_the_network_is_down(d):
    """Started at login (--tepside) with a saved workspace while the network is down: "ana" shows
    the built-in Turkish error page with what failed, one log line names the address; the network
    comes back 5 s later and the console loads by itself at once (the network monitor; perlo-e2e's
    clock retries only every 20 s) and makes its handshake within 30 s (before, the engine's own
    English page stayed, nothing was logged and the console was never requested again)."""
    tenant = d.tenant("acme")
    host = f"acme.{d.settings.service_domain}"
    d.save_workspace(tenant)
    console = d.console(tenant)
    set_network(d, False)
    program = d.start(["--tepside"])
    line = d.wait_log_line(LOAD_FAILED.pattern, 60)
    m = LOAD_FAILED.match(line)
    check(m.group(1) == tenant + CONSOLE_PATH, f"the failed address in the log: {line}")
    check(m.group(2).startswith(ERROR_PAGE_TEXT), f"what failed, in the log: {line}")
    shown = poll_until(lambda: webproc.page_process(program.pid, ERROR_PAGE_TEXT), 30, 0.5)
    check(shown, f"no web process shows the error page's text {ERROR_PAGE_TEXT!r}")
    check(webproc.holds(shown, "Tekrar dene"), "the error page has no way to try again")
    time.sleep(5)  # the network stays down for 5 s after the error page is shown
    check(len([ln for ln in d.log_lines() if LOAD_FAILED.match(ln)]) == 1,
          f"the run of failed loads was logged more than once: {d.log_lines()[-10:]}")
    check(not console_requests(d, host), "the console was requested while the network was down")

    set_network(d, True)
    up = time.monotonic()
    check(poll_until(lambda: console_requests(d, host), 12, 0.2),
          "the console was not requested again within 12 s of the network's return")
    check(console.wait_ready(30, after=up)["perlo"], "window.__PERLO__ is missing on the console")
    check(len([ln for ln in d.log_lines() if LOAD_FAILED.match(ln)]) == 1,
          f"the run of failed loads was logged more than once: {d.log_lines()[-10:]}")
    # The console's normal start: cards reach the notification page.
    note_page_works(d, console)


@scenario("reload_keys_in_the_main_window", deadline=120)
def reload_keys_in_the_main_window(d):
    """F5 and Ctrl+R in "ana" load the console again, as in any browser window."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start()
    console.wait_ready(60)
    ana = d.wait_window(MAIN_TITLE, timeout=20)
    for keys in (("F5",), ("ctrl+r",)):
        since = time.monotonic()
        d.press(ana, *keys)
        check(console.wait_ready(20, after=since)["perlo"], f"{keys} did not load the console again")
