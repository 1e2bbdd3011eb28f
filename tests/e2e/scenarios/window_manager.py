"""The window behaviours that a window manager decides, under real ones: openbox on the X server,
and mutter as a headless Wayland compositor with XWayland, through which the program runs its
windows (it pins GTK to X11 wherever an X display is reachable). Each scenario is registered once
per manager.

- Raising "ana": a second start (with the startup-notification id a launcher gives it), the tray's
  "Konsolu aç" and a click on a notification card bring "ana" to the front with the focus, from
  behind another program's window, minimised, and hidden in the tray.
- The notification window: bottom right of the primary monitor's work area, with panels on the
  right and at the bottom reserving space (under mutter the primary monitor is the right one of
  two, not the one at the origin); above the other windows, off the taskbar, taking no focus.
- Attention and closing: the urgency hint while "ana" is not active, cleared when it is; the
  window manager's close hides "ana" into the tray with the run's one notice.

The managers are real, so what they do is read from the X server as a taskbar or pager reads it:
_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING, _NET_WM_STATE, the X input focus, WM_HINTS; the
requests the program makes of the manager (_NET_ACTIVE_WINDOW messages and their timestamps) are
recorded from the root window.
"""

import re
import time

from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios.notifications import (NOTE_SIZE, NOTE_TITLE, EDGE, _x, call, card, geometry, page_has_focus,
                                     urgent, wait_cards)
from scenarios.tray import NOTICE_TITLE, check_notice, main_window, notices, open_console, script_value

PANEL_RIGHT, PANEL_BOTTOM = 60, 40


def wid(window):
    return int(window.id, 0) if isinstance(window.id, str) else int(window.id)


def primary(d):
    mons = d.monitors()
    found = [m for m in mons if m["primary"]]
    check(len(found) == 1, f"not exactly one primary monitor: {mons}")
    return found[0]


def x_focus(d):
    """The top-level window holding the X input focus (0 for none): the focused window itself or
    the top-level window it belongs to (GTK focuses a child of its top-level window)."""
    out = _x(d, "xdotool", "getwindowfocus", "-f").stdout.strip()
    if not out.isdigit() or int(out) < 2:
        return 0
    focused = int(out)
    tree = _x(d, "xwininfo", "-id", str(focused), "-tree").stdout
    m = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
    parent = int(m.group(1), 16) if m else 0
    return parent if parent and parent in d.stacking() else focused


def make_active(d, window, what, away_from=None):
    """Brings the window to the front with the focus as a taskbar click does, unless it is already
    there, and waits until the manager has done it (so that no request of the test is still on
    its way to the manager when the next step begins).

    For another program's window (away_from: the program's window that must lose the focus) the
    manager calling it active and the X focus being off away_from are enough: openbox, falling
    back to another window when the focused one closes, may set the focus with a timestamp the
    X server ignores, leaving the focus on none while it calls that window active."""
    def done(timeout):
        if away_from is None:
            return active_is(d, window, timeout)
        return poll_until(lambda: d.active_window_id() == wid(window) and x_focus(d) != wid(away_from),
                          timeout, 0.1)
    for _attempt in range(2):
        if done(0):
            return
        d.activate(window)
        if done(10):
            return
    check(False, f"{what}: {window} did not become active; {describe(d)}")


def active_is(d, window, timeout=15):
    """Waits until the manager calls the window active and the X focus is on it."""
    return poll_until(lambda: d.active_window_id() == wid(window) and x_focus(d) == wid(window),
                      timeout, 0.1)


def describe(d):
    return (f"active {d.active_window_id():#x}, X focus {x_focus(d):#x}, "
            f"stacking {[hex(w) for w in d.stacking()]}")


def in_front(d, console, ana, other, what):
    """"ana" is shown, active, holds the X input focus, lies above the other program's window,
    and its page reads visible and focused."""
    check(d.wait_mapped(ana, timeout=15).mapped, f"{what}: 'ana' is not shown")
    check(active_is(d, ana), f"{what}: 'ana' did not come to the front with the focus; {describe(d)}")
    order = d.stacking()
    check(wid(other) in order and order.index(wid(ana)) > order.index(wid(other)),
          f"{what}: 'ana' is not above the other window; {describe(d)}")
    check("HIDDEN" not in d.net_wm_state(ana), f"{what}: 'ana' is still minimised: {d.net_wm_state(ana)}")
    check(script_value(console, "return await P.window.isFocused()") is True, f"{what}: 'ana' reads unfocused")
    check(poll_until(lambda: page_has_focus(console), 10, 0.2), f"{what}: the console page has no focus")


def put_away(d, ana, other, state):
    """Puts "ana" behind the other window, minimises it, or hides it with the manager's close;
    the other window ends up active."""
    if state == "minimised":
        d.minimize(ana)
    elif state == "hidden":
        d.wm_close(ana)
        d.wait_mapped(ana, mapped=False, timeout=15)
    make_active(d, other, state, away_from=ana)


def activations_of(events, window, since):
    """The timestamps of the _NET_ACTIVE_WINDOW requests for the window since a monotonic time."""
    return [e["data"][1] for e in events.events.items()
            if e["kind"] == "client" and e["type"] == "_NET_ACTIVE_WINDOW" and e["window"] == wid(window)
            and e["t"] >= since]


def desktop_with_console(d):
    """The program with the console in "ana", which has the focus, and another program's window
    behind it; gives (program, console, ana, other window, tray item)."""
    program, console = open_console(d)
    ana = main_window(d)
    d.wait_mapped(ana, timeout=30)
    check(active_is(d, ana, 30), f"'ana' did not take the focus at its start; {describe(d)}")
    other = d.other_window()
    return program, console, ana, other, d.tray(30)


def click_card(d, console, chat):
    """Shows a card for the chat and clicks it; gives the X time just before the click."""
    from scenarios.notifications import _x
    # The pointer off the spot where the last card was clicked, so the new one is not drawn hovered.
    _x(d, "xdotool", "mousemove", "5", "400")
    call(console, "bildirim_goster", card(f"kart-{chat}", "Yeni mesaj", "Ayşe: Merhaba", sohbet=chat))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    try:
        top, bottom = wait_cards(d, note, 1, f"kart-{chat}")[0]
    except AssertionError as e:
        raise AssertionError(f"{e}; window {geometry(d, note)} state {d.net_wm_state(note)} "
                             f"{d.window_property(note, '_NET_FRAME_EXTENTS')}") from None
    x, y, _w, _h, _ = geometry(d, note)
    before = d.x_time()
    r = _x(d, "xdotool", "mousemove", "--sync", str(x + 120), str(y + (top + bottom) // 2), "click", "1")
    check(r.returncode == 0, f"xdotool click: {r.stderr.strip()}")
    return before


# ---- raising "ana" ---------------------------------------------------------------------------
@scenario("wm_raise_openbox", deadline=420, wm="openbox")
@scenario("wm_raise_mutter", deadline=420, wm="mutter")
def wm_raise(d):
    """A second start, "Konsolu aç" and a card click each bring "ana" to the front with the focus
    from behind another program's window, minimised, and hidden in the tray. The second start
    hands its startup id over ("ana" carries it afterwards); the tray's raise carries the menu
    event's time and the card's raise a time not before the click."""
    events = d.record_x_events()
    program, console, ana, other, tray = desktop_with_console(d)
    listening = console.listen("sohbet-ac")
    check(console.outcome(listening, 20)["tur"] == "dinleniyor", "the console could not listen")

    cases = [(trigger, state) for state in ("background", "minimised", "hidden")
             for trigger in ("second start", "Konsolu aç", "card click")]
    for n, (trigger, state) in enumerate(cases, 1):
        what = f"{trigger} while {state}"
        put_away(d, ana, other, state)
        since = time.monotonic()
        if trigger == "second start":
            startup_id = f"perlo-e2e-{n}-launcher_TIME{d.x_time()}"
            second = d.start([], env={"DESKTOP_STARTUP_ID": startup_id}, name=f"second-{n}")
            code = second.wait_exit(30)
            check(code == 0, f"{what}: the second start ended with {code}: {second.stderr_text()[-800:]}")
            in_front(d, console, ana, other, what)
            got = d.window_property(ana, "_NET_STARTUP_ID")
            check(f'"{startup_id}"' in got, f"{what}: 'ana' carries {got!r}, not the startup id {startup_id}")
        elif trigger == "Konsolu aç":
            stamp = tray.click("Konsolu aç")
            in_front(d, console, ana, other, what)
            stamps = activations_of(events, ana, since)
            check(stamp in stamps, f"{what}: the raise carried {stamps}, not the menu event's time {stamp}")
        else:
            chat = f"sohbet-{n}"
            before = click_card(d, console, chat)
            check(poll_until(lambda: [e for e in console.events(listening) if e["veri"] == chat], 15, 0.1),
                  f"{what}: the console got no sohbet-ac for {chat}{d.console_summary()}")
            in_front(d, console, ana, other, what)
            stamps = activations_of(events, ana, since)
            check(stamps and all(((s - before) & 0xFFFFFFFF) < 0x80000000 for s in stamps),
                  f"{what}: the raise carried {stamps}, before the click at {before}")
        d.screenshot(f"raise-{n}-{trigger.replace(' ', '-').replace('ç', 'c')}-{state}")
    check(program.running(), "the program ended")


# ---- the notification window ----------------------------------------------------------------
@scenario("wm_notification_place_openbox", deadline=240, wm="openbox")
@scenario("wm_notification_place_mutter", deadline=240, wm="mutter")
def wm_notification_place(d):
    """With panels on the right and at the bottom of the primary monitor, the notification
    window sits 12 px inside the bottom-right corner of that monitor's work area, stays above the
    other windows, has no taskbar entry and leaves the focus where it was."""
    mon = primary(d)
    d.panel("right", PANEL_RIGHT, mon)
    d.panel("bottom", PANEL_BOTTOM, mon)
    area = (mon["x"], mon["y"], mon["width"] - PANEL_RIGHT, mon["height"] - PANEL_BOTTOM)
    spelled = ", ".join(str(v) for v in area)
    check(poll_until(lambda: spelled in d.root_property("_NET_WORKAREA")
                     or spelled in d.root_property("_GTK_WORKAREAS_D0"), 20, 0.1),
          f"the window manager did not reserve the panels' space: {d.root_property('_NET_WORKAREA')} "
          f"{d.root_property('_GTK_WORKAREAS_D0')}, expected a work area {area}")

    _program, console = open_console(d)
    ana = main_window(d)
    d.wait_mapped(ana, timeout=30)
    other = d.other_window()
    make_active(d, other, "the other window", away_from=ana)

    call(console, "bildirim_goster", card("yer", "Yeni mesaj", "Ayşe: Merhaba"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "yer-kart")
    x, y, w, h, _ = geometry(d, note)
    ax, ay, aw, ah = area
    want = (ax + aw - EDGE - NOTE_SIZE[0], ay + ah - EDGE - NOTE_SIZE[1])
    d.screenshot(f"bildirim-konumu-{d.wm}")
    check((w, h) == NOTE_SIZE, f"the notification window is {w}x{h}, expected {NOTE_SIZE}")
    check((x, y) == want, f"the notification window is at {x},{y}, expected {want}: 12 px inside the "
                          f"work area {area} of the primary monitor {mon} (monitors {d.monitors()})")
    state = d.net_wm_state(note)
    check({"ABOVE", "SKIP_TASKBAR"} <= state, f"the manager does not keep it above and off the taskbar: {state}")
    check(d.stays_false(lambda: wid(note) in (d.active_window_id(), x_focus(d)), 1.0)
          and d.active_window_id() == wid(other), f"the notification window took the focus; {describe(d)}")
    order = d.stacking()
    check(order.index(wid(note)) > max(order.index(wid(other)), order.index(wid(ana))),
          f"the notification window is not above the others; {describe(d)}")

    # The operator brings another window to the front: the notification window stays above it.
    make_active(d, ana, "'ana'")
    make_active(d, other, "the other window again", away_from=ana)
    order = d.stacking()
    check(order.index(wid(note)) > order.index(wid(other)), f"raising another window covered it; {describe(d)}")
    check(geometry(d, note)[:2] == want, f"the notification window moved: {geometry(d, note)}")
    d.screenshot(f"bildirim-ustte-{d.wm}")


# ---- attention and closing to the tray ------------------------------------------------------
@scenario("wm_attention_and_close_openbox", deadline=240, wm="openbox")
@scenario("wm_attention_and_close_mutter", deadline=240, wm="mutter")
def wm_attention_and_close(d):
    """dikkat_cek sets the urgency hint while "ana" is behind another window or minimised, never
    while it is active, and the hint goes when "ana" becomes active; the manager's close hides
    "ana" into the tray with the one notice of the run, a left click on the tray icon brings it
    back to the front, and the second close gives no notice."""
    program, console, ana, other, tray = desktop_with_console(d)

    d.wm_close(ana)
    d.wait_mapped(ana, mapped=False, timeout=15)
    check(d.window_info(ana.id), "the manager's close destroyed 'ana'")
    check_notice(d, d.wait_toast(lambda n: n["summary"] == NOTICE_TITLE, 10))
    check(script_value(console, "return 6 * 7") == 42, "the console stopped running in the hidden window")
    make_active(d, other, "the other window", away_from=ana)
    tray.activate(5, 5)
    in_front(d, console, ana, other, "left click on the tray icon after the close")

    d.wm_close(ana)
    d.wait_mapped(ana, mapped=False, timeout=15)
    check(d.stays_false(lambda: len(notices(d)) > 1, 2.0), f"the second close gave a notice too: {notices(d)}")
    check(program.running(), "the program ended")
    make_active(d, other, "the other window", away_from=ana)
    tray.activate(5, 5)
    in_front(d, console, ana, other, "left click on the tray icon after the second close")

    # Attention comes last: openbox ends with a crash when a window is closed
    # while its frame still flashes for attention (a few seconds after the hint
    # went), which would take the manager away from the steps that follow.
    call(console, "dikkat_cek")
    check(d.stays_false(lambda: urgent(d, ana), 1.5), "dikkat_cek set the urgency hint on the active 'ana'")
    for state in ("background", "minimised"):
        put_away(d, ana, other, state)
        call(console, "dikkat_cek")
        check(poll_until(lambda: urgent(d, ana), 10), f"{state}: dikkat_cek set no urgency hint")
        d.screenshot(f"dikkat-{state}")
        make_active(d, ana, f"{state}: 'ana'")
        check(poll_until(lambda: not urgent(d, ana), 10), f"{state}: the urgency hint stayed on the active 'ana'")

