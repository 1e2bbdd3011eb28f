"""Windows on an ordinary desktop's screen, under openbox: the notification window on a screen
that is not composited and on one whose compositor starts later, a work area smaller than the
main window, and a panel that starts after the program.

- The notification window draws and takes clicks only where its cards are: its pixels outside the
  card are those of the window beneath it (what lies beneath is read before the card comes, not
  taken to be black), and a click there reaches the window beneath; first without a compositor,
  then with xcompmgr started while the card shows.
- "ana" on a work area smaller than its 1440 x 900: frame and all inside the work area, at least
  its minimum size, centred.
- A panel that starts (and ends) after the program: the notification window moves to 12 px
  inside the new work area, and back.
"""

import shutil
import subprocess

from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios.notifications import EDGE, NOTE_SIZE, NOTE_TITLE, _x, call, card, geometry, screen_region, wait_cards
from scenarios.tray import main_window, open_console, script_value
from scenarios.window_manager import primary

# Rows kept clear above a card: under a compositor its shadow (0 16px 40px -18px: the card's box
# drawn 2 px above its top edge, blurred over 40 px) reaches up to 22 pixels above it.
SHADOW = 24


def frame_of(d, window):
    """(x, y, width, height) of the window with the frame its manager put around it."""
    x, y, w, h, _ = geometry(d, window)
    ext = [int(v) for v in d.window_property(window, "_NET_FRAME_EXTENTS").split("=")[-1].split(",")
           if v.strip().isdigit()]
    left, right, top, bottom = ext if len(ext) == 4 else (0, 0, 0, 0)
    return x - left, y - top, w + left + right, h + top + bottom


def work_area_now(d):
    text = d.root_property("_NET_WORKAREA").split("=")[-1]
    values = [int(v) for v in text.split(",") if v.strip().isdigit()]
    return tuple(values[:4]) if len(values) >= 4 else None


def wait_work_area(d, area):
    check(poll_until(lambda: work_area_now(d) == area, 20, 0.1),
          f"the window manager's work area is {work_area_now(d)}, expected {area}")


def recorded_clicks(console):
    return script_value(console, "return (window.__tiklar || []).length")


def beneath_then_card(d, console, ana):
    """Reads the notification window's place before a card shows there, then shows the card:
    gives (window, its geometry, the pixels that lay beneath it, the card's rows)."""
    _x(d, "xdotool", "mousemove", "5", "5")
    call(console, "bildirim_goster", card("sekil", "Yeni mesaj", "Ayşe: Merhaba"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    runs = wait_cards(d, note, 1, "sekil-kart")
    call(console, "bildirimleri_kapat", {"etiket": "sekil"})
    check(poll_until(lambda: not geometry(d, note)[4], 10, 0.1), "the window stayed after its card closed")
    geo = geometry(d, note)
    x, y, w, h, _ = geo
    beneath = screen_region(d, "sekil-altinda", x, y, w, h)
    call(console, "bildirim_goster", card("sekil", "Yeni mesaj", "Ayşe: Merhaba"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    runs = wait_cards(d, note, 1, "sekil-kart-yine")
    return note, geo, beneath, runs[0]


def outside_card_matches(d, geo, beneath, card_rows, name):
    """Whether the window's rows above its card show exactly what lies beneath it; gives the
    number of differing pixels (0 when they match)."""
    x, y, w, h, _ = geo
    now = screen_region(d, name, x, y, w, h)
    rows = max(0, card_rows[0] - SHADOW)
    return sum(1 for i in range(0, rows * w * 3, 3) if now[i:i + 3] != beneath[i:i + 3])


def click_reaches_beneath(d, console, geo, card_rows):
    """Clicks the notification window's empty part over "ana" and tells whether the console page
    beneath got the click."""
    x, y, w, _h, _ = geo
    before = recorded_clicks(console)
    ax, _ay, aw, _ah = frame_of(d, main_window(d))
    px = min(x + w // 2, ax + aw - 20)
    py = y + max(10, (card_rows[0] - SHADOW) // 2)
    _x(d, "xdotool", "mousemove", "--sync", str(px), str(py), "click", "1")
    return poll_until(lambda: recorded_clicks(console) > before, 5, 0.1)


@scenario("wm_notification_shape_openbox", deadline=300, wm="openbox",
          missing=lambda: None if shutil.which("xcompmgr") else "xcompmgr is not installed")
def wm_notification_shape(d):
    """Without a compositor the notification window shows its card and nothing else: above the
    card its pixels are those beneath it, and a click there reaches the console in "ana" beneath.
    A compositor started while the card shows keeps it so."""
    _program, console = open_console(d)
    ana = main_window(d)
    d.wait_mapped(ana, timeout=30)
    script_value(console, "window.__tiklar = []; document.addEventListener('mousedown', "
                          "function (e) { window.__tiklar.push([e.screenX, e.screenY]); }, true); return 1")
    # The test console lists every call it makes; the list would grow into the area beneath the
    # notification window between two readings of it, so it is kept out of view.
    script_value(console, "document.getElementById('kayit').style.visibility = 'hidden'; return 1")
    note, geo, beneath, card_rows = beneath_then_card(d, console, ana)
    x, y, w, h, _ = geo
    check((w, h) == NOTE_SIZE, f"the notification window is {w}x{h}")
    check(card_rows[0] > 100, f"the card should sit at the bottom of the window: rows {card_rows}")

    differing = outside_card_matches(d, geo, beneath, card_rows, "sekil-kompozitorsuz")
    d.screenshot("sekil-kompozitorsuz-ekran")
    check(differing == 0, f"without a compositor {differing} pixels of the notification window above its "
                          f"card differ from what lies beneath it (rows 0..{card_rows[0] - SHADOW})")
    check(click_reaches_beneath(d, console, geo, card_rows),
          "without a compositor a click on the notification window's empty part did not reach 'ana' beneath")
    check(geometry(d, note)[4], "the notification window went away with the click beside its card")
    wait_cards(d, note, 1, "sekil-kart-tiklamadan-sonra")

    root_before = screen_region(d, "sekil-kok-oncesi", 0, 0, 1, 1)
    compositor = subprocess.Popen(["xcompmgr", "-n"], env=d.env, stdout=subprocess.DEVNULL,
                                  stderr=open(f"{d.artifacts}/xcompmgr.log", "w"))
    try:
        # The compositor paints the desktop itself once it owns the screen (a plain grey where no
        # wallpaper is set, where the X server left it black), so what lies beneath is read again
        # once it has, with the card closed, and the card shown again.
        check(poll_until(lambda: screen_region(d, "sekil-kok", 0, 0, 1, 1) != root_before, 20, 0.5),
              "xcompmgr did not take over the screen")
        note, geo, beneath, card_rows = beneath_then_card(d, console, ana)
        # The page's transparent part shows what lies beneath.
        same = poll_until(lambda: outside_card_matches(d, geo, beneath, card_rows, "sekil-kompozitorlu") == 0,
                          20, 0.5)
        d.screenshot("sekil-kompozitorlu-ekran")
        check(compositor.poll() is None, f"xcompmgr ended with {compositor.returncode}")
        check(same, "with a compositor the notification window above its card differs from what lies "
                    f"beneath it: {outside_card_matches(d, geo, beneath, card_rows, 'sekil-kompozitorlu-son')} pixels")
        wait_cards(d, note, 1, "sekil-kart-kompozitorlu")
        check(click_reaches_beneath(d, console, geo, card_rows),
              "with a compositor a click on the notification window's empty part did not reach 'ana' beneath")
    finally:
        compositor.terminate()
        compositor.wait(10)


@scenario("wm_main_window_fits_work_area_openbox", deadline=240, wm="openbox")
def wm_main_window_fits_work_area(d):
    """With panels that leave a work area smaller than 1440 x 900, "ana" starts with its frame
    inside the work area, no smaller than its minimum size, centred in it."""
    mon = primary(d)
    right, bottom = mon["width"] - 1320, mon["height"] - 780
    d.panel("right", right, mon)
    d.panel("bottom", bottom, mon)
    area = (mon["x"], mon["y"], 1320, 780)
    wait_work_area(d, area)

    _program, _console = open_console(d)
    ana = main_window(d)
    d.wait_mapped(ana, timeout=30)
    ax, ay, aw, ah = area

    def placed():
        fx, fy, fw, fh = frame_of(d, ana)
        return (fx, fy, fw, fh) if (fx >= ax and fy >= ay and fx + fw <= ax + aw and fy + fh <= ay + ah) else None
    frame = poll_until(placed, 10, 0.2)
    d.screenshot("ana-kucuk-calisma-alani")
    check(frame, f"'ana' is not inside the work area {area}: frame {frame_of(d, ana)}")
    fx, fy, fw, fh = frame
    _x0, _y0, w, h, _ = geometry(d, ana)
    check(w >= 1100 and h >= 680, f"'ana' is {w}x{h}, below its minimum size 1100x680")
    check(abs((fx - ax) - (ax + aw - fx - fw)) <= 2 and abs((fy - ay) - (ay + ah - fy - fh)) <= 2,
          f"'ana' (frame {frame}) is not centred in the work area {area}")


@scenario("wm_notification_follows_work_area_openbox", deadline=240, wm="openbox")
def wm_notification_follows_work_area(d):
    """A panel that starts after the program: the notification window moves to 12 px inside the
    new work area's bottom-right corner; when the panel ends, it moves back."""
    mon = primary(d)
    _program, console = open_console(d)
    ana = main_window(d)
    d.wait_mapped(ana, timeout=30)
    call(console, "bildirim_goster", card("yer", "Yeni mesaj", "Ayşe: Merhaba"))
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "yer-kart")

    def at_corner(area):
        ax, ay, aw, ah = area
        want = (ax + aw - EDGE - NOTE_SIZE[0], ay + ah - EDGE - NOTE_SIZE[1])
        ok = poll_until(lambda: geometry(d, note)[:2] == want, 15, 0.1)
        check(ok, f"the notification window is at {geometry(d, note)[:2]}, expected {want}: 12 px inside the "
                  f"work area {area}")

    full = (mon["x"], mon["y"], mon["width"], mon["height"])
    at_corner(full)
    panel, line = d.start_helper("dock", "bottom", "64", f"{mon['x']},{mon['y']},{mon['width']},{mon['height']}",
                                 name="panel-later")
    check(line.startswith("ready"), f"the panel did not start: {line}")
    smaller = (mon["x"], mon["y"], mon["width"], mon["height"] - 64)
    wait_work_area(d, smaller)
    at_corner(smaller)
    d.screenshot("bildirim-panelden-sonra")
    panel.terminate()
    panel.wait(5)
    wait_work_area(d, full)
    at_corner(full)
