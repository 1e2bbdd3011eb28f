"""Start-up of the real program with a private HOME: the main window is created hidden and shown
by the setup hook with the built-in picker page, the log gets its start line; with "--tepside"
the main window and the notification window both exist and stay unmapped."""

import os
import re

from harness import picker
from harness.driver import check
from scenarios import scenario

NOTIFICATION_TITLE = "Bildirimler"


def start_line(d):
    return rf"^\d+ açılış {re.escape(d.settings.version)}$"


@scenario("start_shows_picker", deadline=120)
def start_shows_picker(d):
    """Without "--tepside": "ana" (title "Perlo") is created unmapped, the setup hook then creates
    the hidden notification window and only after that maps "ana", which shows "index.html"
    from the asset table; the log of the fresh HOME holds the one start line."""
    check(not os.path.exists(d.log_file) and not os.path.exists(d.config_dir),
          "the private HOME is not empty before the start")
    events = d.record_x_events()
    program = d.start()
    ana = d.wait_window(picker.MAIN_TITLE, timeout=60)
    bildirim = d.the_window(NOTIFICATION_TITLE, timeout=10)
    mains = [w for w in d.windows("^" + re.escape(picker.MAIN_TITLE) + "$") if w.title == picker.MAIN_TITLE]
    check(len(mains) == 1, f"more than one main window: {mains}")

    created, noted, shown = (events.first(ana, "create"), events.first(bildirim, "create"),
                             events.first(ana, "map"))
    check(None not in (created, noted, shown) and created < noted < shown,
          f"expected: main window created, then the notification window, then the main window "
          f"mapped; X events: main {events.of(ana)}, notification {events.of(bildirim)}")
    check(not bildirim.mapped and events.first(bildirim, "map") is None,
          f"the notification window was mapped: {events.of(bildirim)}")
    check('"Perlo"' in d.window_property(ana, "_NET_WM_NAME"),
          f"main window name: {d.window_property(ana, '_NET_WM_NAME')}")

    # The page is the picker of the asset table: its card, texts and the version it asked for.
    picker.wait_drawn(d, ana)
    text = picker.wait_text(d, ana, lambda t: picker.footer(d.settings.version) in t,
                            "the footer with the version")
    got = picker.lines(text)
    want = ["perlo", picker.HEADING, picker.LEAD, "." + d.settings.service_domain, picker.BUTTON,
            picker.footer(d.settings.version)]
    check(got == want, f"picker page text {got}, expected {want}")

    d.wait_log_line(start_line(d), timeout=10)
    check(len(d.log_lines()) == 1, f"log of a fresh HOME: {d.log_lines()}")
    check(program.running(), f"the program ended: {program.stderr_text()[-2000:]}")


@scenario("start_in_tray", deadline=90)
def start_in_tray(d):
    """With "--tepside": the log gets its start line, the tray item is registered, and both "ana"
    and "Bildirimler" exist as X windows that are never mapped."""
    events = d.record_x_events()
    program = d.start(["--tepside"])
    d.wait_log_line(start_line(d), timeout=60)
    ana = d.the_window(picker.MAIN_TITLE, timeout=30)
    bildirim = d.the_window(NOTIFICATION_TITLE, timeout=10)
    d.tray(30)  # the hook's tray step ran; the start-mode step follows on the same thread

    def any_mapped():
        return [w for w in (d.window_info(ana.id), d.window_info(bildirim.id)) if w is None or w.mapped]
    check(d.stays_false(any_mapped, 2.0), f"with --tepside a window was mapped or went away: {any_mapped()}")
    maps = [e for e in events.of(ana) + events.of(bildirim) if e["kind"] == "map"]
    check(not maps, f"map events with --tepside: {maps}")
    for w in (ana, bildirim):
        state = d.window_info(w.id)
        check(state and not state.mapped, f"{w.title!r} is not an unmapped window: {state}")
    d.screenshot("tray-start")
    check(program.running(), f"the program ended: {program.stderr_text()[-2000:]}")
