"""The notification center seen from the desktop: the console's cards in the notification window,
a click on a card opening its chat, the silent toast, closing cards by tag, the unread badge on the
main window's icon and the attention request.

The sandbox's X server has no window manager: the work area is the whole screen unless the root
window says otherwise (_NET_WORKAREA), focus is where XSetInputFocus last put it, and nothing else
moves or raises windows. Window state is read with xwininfo, xprop and xdotool; what the
notification page draws is read from screenshots of the screen.
"""

import json
import os
import re
import signal
import subprocess
import time

from harness import threads, webproc
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario

MAIN_TITLE = "Perlo"
NOTE_TITLE = "Bildirimler"
NOTE_SIZE = (380, 420)
EDGE = 12
CARD = (0x17, 0x1E, 0x2D)        # --zemin of the notification page, a card not under the pointer
BADGE_RED = (0xE1, 0x1D, 0x48)   # the overlay badges' disc
URGENCY = 1 << 8                 # XUrgencyHint in the flags of WM_HINTS
PAGE_MARKER = "kart__cubuk"      # a text that only the notification page's document holds


# ---- X11 -----------------------------------------------------------------------------------
def _x(d, *cmd):
    return subprocess.run(list(cmd), env=d.env, capture_output=True, text=True, timeout=20)


def root_id(d):
    return re.search(r"Window id: (0x[0-9a-f]+)", _x(d, "xwininfo", "-root").stdout).group(1)


def work_area(d):
    """(x, y, width, height) of the screen's work area: _NET_WORKAREA's first desktop, or the
    whole root window when no one set it."""
    r = _x(d, "xprop", "-root", "-notype", "_NET_WORKAREA")
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", r.stdout)
    if m:
        return tuple(int(v) for v in m.groups())
    info = _x(d, "xwininfo", "-root").stdout
    return (0, 0, int(re.search(r"Width: (\d+)", info).group(1)),
            int(re.search(r"Height: (\d+)", info).group(1)))


def geometry(d, window):
    """(x, y, width, height, viewable) of a window, x and y relative to the root window."""
    info = _x(d, "xwininfo", "-id", window.id).stdout
    def num(label):
        return int(re.search(rf"{label}:\s+(-?\d+)", info).group(1))
    return (num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height"),
            "IsViewable" in info)


def viewable(d, window):
    return "IsViewable" in _x(d, "xwininfo", "-id", window.id).stdout


def cardinals(d, window, prop):
    """A window property as a list of 32-bit cardinals (empty when it is not set)."""
    r = _x(d, "xprop", "-id", window.id, "-notype", "-len", str(1 << 26), "-f", prop, "32c", prop)
    _, eq, values = r.stdout.partition("=")
    return [int(v) for v in values.replace("\n", " ").split(",") if v.strip()] if eq else []


def urgent(d, window):
    hints = cardinals(d, window, "WM_HINTS")
    return bool(hints) and bool(hints[0] & URGENCY)


def icons(d, window):
    """_NET_WM_ICON as a list of (width, height, [ARGB pixels])."""
    values = cardinals(d, window, "_NET_WM_ICON")
    out, i = [], 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        out.append((w, h, values[i + 2:i + 2 + w * h]))
        i += 2 + w * h
    return out


def focused_window(d):
    return int(_x(d, "xdotool", "getwindowfocus").stdout.strip() or 0)


def focus(d, window_id):
    r = _x(d, "xdotool", "windowfocus", "--sync", str(int(window_id, 0)))
    check(r.returncode == 0, f"xdotool windowfocus {window_id}: {r.stderr.strip()}")


def focus_away(d, console):
    """Puts the X input focus on the root window with the pointer outside "ana" (a root focus
    follows the pointer, so the window under it would still count as focused), and waits until
    the console page has lost the focus."""
    ax, ay, aw, ah = work_area(d)
    # "--sync" waits for a motion, which never comes when the pointer is already
    # at the target: step off it first.
    _x(d, "xdotool", "mousemove", str(ax + aw - 3), str(ay + 2))
    r = _x(d, "xdotool", "mousemove", "--sync", str(ax + aw - 2), str(ay + 1))
    check(r.returncode == 0, f"xdotool mousemove: {r.stderr.strip()}")
    focus(d, root_id(d))
    check(poll_until(lambda: not page_has_focus(console), 10, 0.2),
          "the console page kept the focus after the X focus went to the root window")


def near(rgb, want, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# ---- screenshots ---------------------------------------------------------------------------
def screen_region(d, name, x, y, w, h):
    """A screenshot of the screen kept as name.png, and the RGB bytes of the region (x, y, w, h)."""
    shot = d.screenshot(name)
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-alpha", "off",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    check(len(raw) == w * h * 3, f"cropped {len(raw)} bytes of {shot}, expected {w * h * 3}")
    return raw


def card_runs(raw, w, h, column):
    """The vertical runs (top, bottom) of card colour in one pixel column of a region: one run
    per card of the stack."""
    runs, start = [], None
    for y in range(h):
        i = (y * w + column) * 3
        on = near(raw[i:i + 3], CARD, 6)
        if on and start is None:
            start = y
        elif not on and start is not None:
            runs.append((start, y - 1))
            start = None
    if start is not None:
        runs.append((start, h - 1))
    return [r for r in runs if r[1] - r[0] >= 30]  # a card is far taller than stray pixels


def shown_cards(d, window, name):
    """The cards the notification window shows, as runs of card colour, from a screenshot."""
    x, y, w, h, _ = geometry(d, window)
    raw = screen_region(d, name, x, y, w, h)
    # 15 px in: inside a card (8 px stack padding, 1 px border) and left of its icon tile.
    return card_runs(raw, w, h, 15)


def wait_cards(d, window, count, name, timeout=20):
    """The runs once the window shows count cards in two screenshots in a row (arrival
    animations over)."""
    last = []

    def settled():
        runs = shown_cards(d, window, name)
        ok = len(runs) == count and bool(last) and runs == last[-1]
        last.append(runs)
        return runs if ok else None
    runs = poll_until(settled, timeout, 0.2)
    return check(runs, f"the notification window did not show {count} card(s) within {timeout} s "
                       f"(now {shown_cards(d, window, name + '-last')})")


# ---- the console ---------------------------------------------------------------------------
def open_console(d):
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start()
    ana = d.wait_window(MAIN_TITLE, timeout=60)
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    return console, ana


def call(console, command, args=None, timeout=20):
    out = console.outcome(console.invoke(command, args, wait=True), timeout)
    check(out["tur"] == "sonuc" and out["deger"] is None,
          f"{command}({args}) answered {out['tur']}: {out.get('deger', out.get('hata'))!r}")
    return out


def card(etiket, baslik, metin, sohbet=None, kalici=True, toast=False):
    return {"girdi": {"baslik": baslik, "metin": metin, "etiket": etiket, "sohbet_kimligi": sohbet,
                      "kalici": kalici, "windows_bildirimi": toast}}


def page_has_focus(console):
    out = console.outcome(console.run_script("return document.hasFocus();"), 10)
    check(out["tur"] == "sonuc", f"document.hasFocus() on the console: {out}")
    return out["deger"]


# ---- scenarios -----------------------------------------------------------------------------
@scenario("notification_card_opens_chat", deadline=150)
def notification_card_opens_chat(d):
    """bildirim_goster puts a card into the notification window at the bottom right of the work
    area; a click on the card brings "ana" forward, the console hears "sohbet-ac" with the chat
    id, and the window goes away with its last card."""
    console, ana = open_console(d)
    listening = console.listen("sohbet-ac")
    check(console.outcome(listening, 20)["tur"] == "dinleniyor", "the console could not listen")

    # A lasting card: a passing one closes itself 15 s after it came, which a busy machine can
    # take to get from the card's arrival to the click.
    call(console, "bildirim_goster", card("destek-7", "Yeni mesaj", "Ayşe: Merhaba\nSiparişim nerede?",
                                          sohbet="sohbet-42", kalici=True))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    x, y, w, h, _ = geometry(d, note)
    ax, ay, aw, ah = work_area(d)
    check((w, h) == NOTE_SIZE, f"the notification window is {w}x{h}, expected {NOTE_SIZE}")
    check(x + w == ax + aw - EDGE and y + h == ay + ah - EDGE,
          f"the notification window is at {x},{y} ({w}x{h}); its right and bottom edges should be "
          f"{EDGE} px inside the work area {ax},{ay} {aw}x{ah}")
    runs = wait_cards(d, note, 1, "kart")
    top, bottom = runs[0]
    check(bottom >= h - 8 - 2 - 1 and bottom - top >= 60,
          f"the card should sit at the bottom of the window: rows {top}..{bottom} of {h}")
    d.screenshot("kart-penceresi")  # the screen: a shaped window cannot always be read alone

    # Move the focus away, so that the click has something to bring forward.
    focus_away(d, console)
    ana_id = int(ana.id, 0)
    check(focused_window(d) != ana_id, "the main window still has the X input focus")

    # Click the card's text, away from the close button at its right end.
    click_x, click_y = x + 120, y + (top + bottom) // 2
    r = _x(d, "xdotool", "mousemove", "--sync", str(click_x), str(click_y), "click", "1")
    check(r.returncode == 0, f"xdotool click: {r.stderr.strip()}")

    event = poll_until(lambda: console.events(listening), 15, 0.1)
    check(event, f"the console got no sohbet-ac event after the click{d.console_summary()}")
    check([e["veri"] for e in event] == ["sohbet-42"], f"sohbet-ac events: {event}")
    check(poll_until(lambda: focused_window(d) == ana_id, 10), "the main window did not take the "
          f"focus after the click (focus is on {focused_window(d):#x}, ana is {ana.id})")
    check(viewable(d, ana), "the main window is not shown after the click")
    check(poll_until(lambda: page_has_focus(console), 10, 0.2),
          "the console page did not get the focus back after the click")
    # The clicked card was the only one: the page reports itself empty and the window hides.
    check(poll_until(lambda: not viewable(d, note), 10, 0.1),
          "the notification window stayed visible after its only card was clicked")


@scenario("notification_toast_and_close", deadline=150)
def notification_toast_and_close(d):
    """A card with windows_bildirimi gives exactly one silent toast as well as its card;
    bildirimleri_kapat removes a shown card by its tag, and the window hides with the last one."""
    s = d.settings
    console, _ana = open_console(d)

    call(console, "bildirim_goster", card("a", "Birinci", "ilk kart"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "bir-kart")
    check(not d.fakes.notifications.items(),
          f"a card without windows_bildirimi gave a toast: {d.fakes.notifications.items()}")

    call(console, "bildirim_goster", card("b", "İkinci", "satır 1\nsatır 2", toast=True))
    toast = d.wait_toast(lambda n: n["summary"] == "İkinci", 10)
    check(toast["body"] == "satır 1\nsatır 2", f"toast body {toast['body']!r}")
    check(toast["app_name"] == "Perlo" and toast["hints"].get("desktop-entry") == s.identifier,
          f"toast app name {toast['app_name']!r}, desktop entry {toast['hints'].get('desktop-entry')!r}")
    check(toast["hints"].get("suppress-sound") is True, f"toast hints {toast['hints']}")
    check(toast["actions"] == [], f"toast actions {toast['actions']}")
    runs = wait_cards(d, note, 2, "iki-kart")
    d.screenshot("iki-kart-penceresi")
    # The page is ready, so no watchdog turns the card into a second toast.
    check(d.stays_false(lambda: len(d.fakes.notifications.items()) > 1, 4.0),
          f"more than one toast: {d.fakes.notifications.items()}")

    one_line, two_lines = (b - t for t, b in runs)
    check(two_lines - one_line >= 10, f"card heights {runs}: the two-line card should be the taller")

    # The engine in the sandbox renders without DMA-BUF; there, a transparent page keeps showing
    # what it removed until something else is drawn over it. So a closing is read from the next
    # card: after "a" goes, "c" joins "b" and the stack shows b (two lines) over c (one line).
    call(console, "bildirimleri_kapat", {"etiket": "a"})
    check(d.stays_false(lambda: not viewable(d, note), 1.0),
          "the notification window hid while card b was still shown")
    call(console, "bildirim_goster", card("c", "Üçüncü", "tek satır"))
    after = wait_cards(d, note, 2, "a-kapatildi-c-geldi")
    top, bottom = (b - t for t, b in after)
    check(abs(top - two_lines) <= 6 and abs(bottom - one_line) <= 6 and top - bottom >= 10,
          f"after closing a and adding c the stack should be b over c: {runs} -> {after}")

    call(console, "bildirimleri_kapat", {"etiket": "b"})
    check(d.stays_false(lambda: not viewable(d, note), 1.0),
          "the notification window hid while card c was still shown")
    call(console, "bildirimleri_kapat", {"etiket": "c"})
    check(poll_until(lambda: not viewable(d, note), 10, 0.1),
          "the notification window stayed visible after its last card was closed")
    check(len(d.fakes.notifications.items()) == 1, f"toasts: {d.fakes.notifications.items()}")


@scenario("badge_and_attention", deadline=150)
def badge_and_attention(d):
    """rozet_ayarla puts the red badge on the bottom-right of the main window's icon and 0 brings
    the plain icon back; dikkat_cek sets the urgency hint only while "ana" is not active, and
    focusing "ana" clears it."""
    console, ana = open_console(d)
    plain = poll_until(lambda: icons(d, ana), 10)
    check(plain, "the main window has no _NET_WM_ICON")

    def red_share(icon):
        # Share of badge-red pixels in the bottom-right quarter of the icon.
        w, h, px = icon
        quarter = [px[y * w + x] for y in range(h // 2, h) for x in range(w // 2, w)]
        red = [p for p in quarter if (p >> 24) > 200
               and near(((p >> 16) & 255, (p >> 8) & 255, p & 255), BADGE_RED)]
        return len(red) / len(quarter)

    check(all(red_share(i) < 0.05 for i in plain), "the plain icon already looks badged")

    call(console, "rozet_ayarla", {"sayi": 3})
    badged = poll_until(lambda: (lambda i: i if i and i != plain else None)(icons(d, ana)), 10)
    check(badged, "rozet_ayarla 3 did not change the main window's icon")
    shares = [round(red_share(i), 2) for i in badged]
    check(all(s > 0.3 for s in shares),
          f"the badged icon's bottom-right quarter is not the badge's red: shares {shares}, "
          f"sizes {[(w, h) for w, h, _ in badged]}")

    call(console, "rozet_ayarla", {"sayi": 0})
    check(poll_until(lambda: icons(d, ana) == plain, 10),
          f"rozet_ayarla 0 did not restore the plain icon (sizes now "
          f"{[(w, h) for w, h, _ in icons(d, ana)]}, plain {[(w, h) for w, h, _ in plain]})")

    # Active: no attention.
    check(poll_until(lambda: page_has_focus(console), 10, 0.2), "the console never had the focus")
    check(not urgent(d, ana), "the main window is urgent before any dikkat_cek")
    call(console, "dikkat_cek")
    check(d.stays_false(lambda: urgent(d, ana), 1.5), "dikkat_cek set the urgency hint on the "
          "active main window")

    # In the background: the urgency hint, until the window is focused again.
    focus_away(d, console)
    call(console, "dikkat_cek")
    check(poll_until(lambda: urgent(d, ana), 10), "dikkat_cek did not set the urgency hint on the "
          "main window in the background")
    focus(d, ana.id)
    check(poll_until(lambda: not urgent(d, ana), 10), "the urgency hint stayed after the main "
          "window was focused")


# ---- the notification page's web process ------------------------------------------------
def toasts_titled(d, title):
    return [n for n in d.fakes.notifications.items() if n["summary"] == title]


def page_process(d):
    """The web process that holds the notification page, once exactly one does."""
    prog = d.programs[0].pid
    pid = poll_until(lambda: webproc.page_process(prog, PAGE_MARKER), 30, 0.5)
    return check(pid, f"no single web process holds the notification page; web processes: "
                      f"{webproc.web_processes(prog)}")


def failed_sending_or_card(d, note, title, tall, name):
    """After the page's web process ended, the card `title` (one line) sent at once is either a
    failed sending (a toast, and the window hides once the new page has reported itself empty)
    or a card of the new page; never neither. Gives "toast" or "card"."""
    def settled():
        if toasts_titled(d, title):
            return "toast" if not viewable(d, note) else None
        runs = shown_cards(d, note, name)
        return "card" if len(runs) == 1 and runs[0][1] - runs[0][0] < tall - 10 else None
    outcome = poll_until(settled, 40, 0.3)
    return check(outcome, f"the card {title!r} sent after the notification page's web process ended "
                          f"became neither a toast nor a card of a new page (toasts "
                          f"{d.fakes.notifications.items()}, window viewable {viewable(d, note)}, "
                          f"log {d.log_lines()[-5:]})")


def page_lives_again(d, console, note, name):
    """A card sent now is a card of the page, not a toast, and closing it hides the window:
    the page took it and reported itself empty."""
    before = len(d.fakes.notifications.items())
    call(console, "bildirim_goster", card(name, name.capitalize(), "yeni sayfada"))
    check(poll_until(lambda: viewable(d, note), 10, 0.1), "the window is not shown for a new card")
    call(console, "bildirimleri_kapat", {})
    check(poll_until(lambda: not viewable(d, note), 15, 0.1),
          "the notification window stayed after its cards were closed: the page did not take them")
    check(len(d.fakes.notifications.items()) == before,
          f"the card {name!r} became a toast: {d.fakes.notifications.items()[before:]}")


@scenario("notification_page_process_ends", deadline=300)
def notification_page_process_ends(d):
    """The notification page's web process is killed: the page is loaded again and makes its
    handshake anew; a card sent meanwhile falls back to a toast (logged as a failed sending) or
    reaches the new page, and is never counted as shown while drawn nowhere."""
    console, _ana = open_console(d)
    call(console, "bildirim_goster", card("uzun", "Uzun", "satır 1\nsatır 2\nsatır 3"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    (top, bottom), = wait_cards(d, note, 1, "uzun-kart")
    page = page_process(d)

    os.kill(page, signal.SIGKILL)
    call(console, "bildirim_goster", card("kisa", "Kısa", "tek satır"))
    outcome = failed_sending_or_card(d, note, "Kısa", bottom - top, "kisa-kart")
    failed = [ln for ln in d.log_lines() if "HATA bildirim kartı gönderilemedi: " in ln]
    check(bool(failed) == (outcome == "toast"),
          f"outcome {outcome}, but the log's failed sendings are {failed}")
    check(len(toasts_titled(d, "Kısa")) == (1 if outcome == "toast" else 0),
          f"toasts {d.fakes.notifications.items()}")
    if outcome == "card":
        call(console, "bildirimleri_kapat", {})
        check(poll_until(lambda: not viewable(d, note), 15, 0.1), "the window stayed after closing")
    page_lives_again(d, console, note, "sonra")


@scenario("console_process_ends", deadline=200)
def console_process_ends(d):
    """Every web process but the notification page's is killed: the console is loaded again by
    itself and its calls work (before, "ana" stayed blank until the program was restarted)."""
    console, _ana = open_console(d)
    call(console, "bildirim_goster", card("ilk", "İlk", "ilk kart"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "ilk-kart")
    call(console, "bildirimleri_kapat", {})
    check(poll_until(lambda: not viewable(d, note), 15, 0.1), "the window stayed after closing")
    prog = d.programs[0].pid
    page = page_process(d)
    since = time.monotonic()
    others = [p for p in webproc.web_processes(prog) if p != page]
    check(others, "no web process besides the notification page's")
    for p in others:
        os.kill(p, signal.SIGKILL)
    console.wait_ready(60, after=since)
    page_lives_again(d, console, note, "konsol")


@scenario("notification_page_hangs", deadline=300)
def notification_page_hangs(d):
    """The notification page's web process stops (SIGSTOP): the card sent to it is not taken for
    delivered. A page that has not run the event within the host's bound and an unresponsive
    page's grace after it (45 s: a slow machine's page is not ended for a stall) hangs: its web
    process is ended, the card falls back to a toast with the failed sending in the log, and the page is
    loaded again (and hides its window when it reports itself empty)."""
    console, _ana = open_console(d)
    call(console, "bildirim_goster", card("ilk", "İlk", "ilk kart"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "ilk-kart")
    page = page_process(d)
    os.kill(page, signal.SIGSTOP)
    try:
        out = console.outcome(console.invoke("bildirim_goster", card("askida", "Askıda", "durmuş sayfa"), wait=True), 90)
        check(out["tur"] == "sonuc", f"bildirim_goster answered {out}")
        d.wait_toast(lambda n: n["summary"] == "Askıda", 30)
        d.wait_log_line(r"HATA bildirim kartı gönderilemedi: ", 10)
    finally:
        try:
            os.kill(page, signal.SIGCONT)
        except ProcessLookupError:
            pass
    check(poll_until(lambda: not viewable(d, note), 30, 0.2),
          "the notification window stayed on screen after its page was loaded again")
    page_lives_again(d, console, note, "sonra")


def settled_viewable(d, window, quiet=3.0, limit=30.0):
    """Whether the window is on screen once that has not changed for `quiet` seconds."""
    end = time.monotonic() + limit
    state, since = viewable(d, window), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.05)
        now = viewable(d, window)
        if now != state:
            state, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return state
    return check(None, f"the notification window kept going on and off screen for {limit} s")


@scenario("notification_empty_report_race", deadline=240)
def notification_empty_report_race(d):
    """bildirimleri_kapat followed at once by bildirim_goster: the page reports itself empty after
    the closing, and that report does not hide the card sent after it.

    Both calls are in flight at once, and tasks run in any order, so either event may reach the
    page first. Closing first: the window ends up shown with the new card (a report the host took
    before the new card was counted hides the window, and the card shows it again at once). The
    card first: the closing takes it too and the window goes, rightly. What must never happen is
    a hidden window that still holds the new card: a probe card sent to a hidden window then
    shows up beside it."""
    console, _ana = open_console(d)
    note = None
    for i in range(4):
        call(console, "bildirim_goster", card(f"eski-{i}", f"Eski {i}", "kapanacak"))
        note = note or d.wait_window(NOTE_TITLE, timeout=20)
        check(poll_until(lambda: viewable(d, note), 10, 0.1), "the window is not shown for a card")
        wait_cards(d, note, 1, f"eski-{i}")
        yeni = json.dumps(card(f"yeni-{i}", f"Yeni {i}", "kalmalı")["girdi"])
        out = console.outcome(console.run_script(
            'const kapat = P.invoke("bildirimleri_kapat", {});'
            f'await P.invoke("bildirim_goster", {{girdi: {yeni}}});'
            'await kapat; return true;'), 20)
        check(out["tur"] == "sonuc", f"round {i}: {out}")
        if settled_viewable(d, note):
            wait_cards(d, note, 1, f"yeni-{i}")
        else:
            call(console, "bildirim_goster", card(f"sonda-{i}", f"Sonda {i}", "yalnız"))
            check(poll_until(lambda: viewable(d, note), 10, 0.1), f"round {i}: the probe card is not shown")
            wait_cards(d, note, 1, f"sonda-{i}")
        call(console, "bildirimleri_kapat", {})
        check(poll_until(lambda: not viewable(d, note), 15, 0.1),
              f"round {i}: the window stayed after its last card was closed")
    check(not d.fakes.notifications.items(), f"toasts: {d.fakes.notifications.items()}")


@scenario("notification_delivery_after_the_bound", deadline=240)
def notification_delivery_after_the_bound(d):
    """The program's main thread does not hand a card to the notification page within the host's
    bound: the card is taken back (a toast, the failed sending in the log) and never reaches the
    page, so the page's empty report and the host agree and the window goes when the last card is
    closed. Before, the card's queued delivery ran once the main thread did: the operator got the
    card twice, and an empty window stayed on top.

    The card's task must wait while the main thread is held and everything else runs on (a stop
    signal would stop every thread): the program's own unnamed threads (the task workers among
    them) are held through ptrace while the console's call is taken by the main thread, then the
    main thread is held in their place and they go on."""
    console, _ana = open_console(d)
    call(console, "bildirim_goster", card("ilk", "İlk", "ilk kart"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "ilk-kart")

    prog = d.programs[0].pid
    (main, name), *rest = threads.threads(prog)
    workers = [tid for tid, n in rest if n == name]
    check(main == prog and workers, f"no unnamed threads besides the main thread: {threads.threads(prog)}")
    held_main = None
    held_workers = threads.Held(workers)
    try:
        late = console.invoke("bildirim_goster", card("gec", "Geç", "bekletilen kart"))
        # Answered by the main thread itself, after it handed the card's call to a worker.
        out = console.outcome(console.invoke("uygulama_bilgisi", wait=True), 20)
        check(out["tur"] == "sonuc", f"uygulama_bilgisi answered {out}")
        held_main = threads.Held([main])
        held_workers.release()
        d.wait_log_line(r"HATA bildirim kartı gönderilemedi: the page did not take the event in time", 40)
        d.wait_toast(lambda n: n["summary"] == "Geç", 20)
    finally:
        held_workers.release()
        if held_main:
            held_main.release()
    out = console.outcome(late, 20)
    check(out["tur"] == "sonuc" and out["deger"] is None, f"bildirim_goster answered {out}")

    # A card sent now is handed over after whatever the main thread had queued for the page.
    call(console, "bildirim_goster", card("sonda", "Sonda", "sonraki kart"))
    wait_cards(d, note, 2, "sonda")
    call(console, "bildirimleri_kapat", {})
    check(poll_until(lambda: not viewable(d, note), 15, 0.1),
          "the window stayed after its last card was closed: the page counted a card taken back")
    check([n["summary"] for n in d.fakes.notifications.items()] == ["Geç"],
          f"toasts: {d.fakes.notifications.items()}")


@scenario("toasts_with_the_bus_stopped", deadline=200)
def toasts_with_the_bus_stopped(d):
    """With the session bus daemon stopped, a page's desktop notifications do not hold the main
    thread: a page call made after thirty of them is answered while the bus is still stopped
    (waiting on the bus costs up to 2 s per notification), and the toasts arrive once it runs."""
    console, _ana = open_console(d)
    # The toasts' thread knows the service before the bus stops.
    call(console, "plugin:notification|notify", {"options": {"title": "önce", "body": "b"}})
    d.wait_toast(lambda n: n["summary"] == "önce", 20)
    daemon = d.bus_daemon_pid()
    os.kill(daemon, signal.SIGSTOP)
    try:
        for i in range(30):
            console.invoke("plugin:notification|notify", {"options": {"title": f"durmuş {i}", "body": "b"}})
        out = console.outcome(console.invoke("uygulama_bilgisi", wait=True), 20)
        check(out["tur"] == "sonuc", f"uygulama_bilgisi answered {out}")
    finally:
        os.kill(daemon, signal.SIGCONT)
    check(poll_until(lambda: len(d.fakes.notifications.items()) == 31, 30, 0.2),
          f"toasts after the bus ran again: {len(d.fakes.notifications.items())} of 31")
