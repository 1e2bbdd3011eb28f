"""The tray icon as a desktop's tray host sees it over the session bus: the StatusNotifierItem's
properties and icon pixels, its dbusmenu menu, left click (Activate), the menu's choices (open the
console, start at login, change the workspace, quit), closing the main window to the tray with its
one notice a run, and the unread count changing the icon and the tooltip.

A tray host reads the item's properties again when the item signals a change (NewIcon,
NewToolTip; ItemsPropertiesUpdated for the menu), so the scenarios check those signals as well as
the values. There is no window manager in the sandbox: a window cannot be minimised, so the
restore step of raising the main window is not observed here (window_manager.py observes it under
real window managers).
"""

import os
import subprocess
import time

from harness import picker
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario
from scenarios import notifications
from scenarios.notifications import focused_window, page_has_focus

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GREEN_ICON = os.path.join(REPO, "simgeler", "tepsi.png")
RED_ICON = os.path.join(REPO, "simgeler", "tepsi-okunmamis.png")
GREEN_DOT, RED_DOT = (0x12, 0xB7, 0x6A), (0xEF, 0x44, 0x44)
DOT_CENTRE = (53, 11)

NOTICE_TITLE = "Perlo tepside çalışıyor"
NOTICE_BODY = ("Sohbetler ve bildirimler sürer. Açmak için tepsideki simgeye tıklayın; "
               "kapatmak için sağ tık \u203a Çıkış.")
AUTOSTART_LABEL = "Windows ile başlat"
AUTOSTART_ITEM = 3  # dbusmenu id: entries count from 1 in menu order


# ---- reading the item ----------------------------------------------------------------------
def png_rgba(path):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    p = GdkPixbuf.Pixbuf.new_from_file(path)
    check(p.get_has_alpha() and p.get_rowstride() == p.get_width() * 4, f"{path} is not packed RGBA")
    return p.get_width(), p.get_height(), bytes(p.get_pixels())


def check_icon(tray, path, dot, what):
    """The item carries exactly the one image of that PNG file, whose status dot has that colour."""
    icons = tray.icon_rgba()
    check(len(icons) == 1, f"{what}: {len(icons)} icon pixmaps, sizes {[(w, h) for w, h, _ in icons]}")
    w, h, rgba = icons[0]
    want = png_rgba(path)
    check((w, h) == want[:2], f"{what}: icon {w}x{h}, expected {want[0]}x{want[1]}")
    i = (DOT_CENTRE[1] * w + DOT_CENTRE[0]) * 4
    check(all(abs(a - b) <= 8 for a, b in zip(rgba[i:i + 3], dot)) and rgba[i + 3] == 255,
          f"{what}: the status dot at {DOT_CENTRE} is #{rgba[i:i + 4].hex()}, expected #%02x%02x%02x" % dot)
    differing = sum(1 for k in range(0, len(rgba), 4) if rgba[k:k + 4] != want[2][k:k + 4])
    check(differing == 0, f"{what}: {differing} pixels differ from {os.path.basename(path)}")


def tooltip(tray):
    icon_name, pixmaps, title, description = tray.properties()["ToolTip"]
    check((icon_name, list(pixmaps), description) == ("", [], ""),
          f"the tooltip carries more than its title: {(icon_name, pixmaps, title, description)}")
    return title


def signals_since(d, tray, name, since):
    owner = tray.owner()
    return [s for s in d.fakes.item_signals.items()
            if s["sender"] == owner and s["signal"] == name and s["time"] >= since]


def toggle_state(tray):
    item = tray.menu()[AUTOSTART_ITEM - 1]
    check(item.get("label") == AUTOSTART_LABEL, f"menu entry {AUTOSTART_ITEM} is {item}")
    return item.get("toggle-state")


def announced_state(d, tray, since):
    """The toggle-state of the start-at-login entry that the menu's last ItemsPropertiesUpdated
    since that time carried, or None."""
    states = [props["toggle-state"] for s in signals_since(d, tray, "ItemsPropertiesUpdated", since)
              for item_id, props in s["args"][0] if item_id == AUTOSTART_ITEM and "toggle-state" in props]
    return states[-1] if states else None


# ---- the program ---------------------------------------------------------------------------
def open_console(d, args=()):
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start(args)
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    return program, console


def script_value(console, code, timeout=20):
    out = console.outcome(console.run_script(code), timeout)
    check(out["tur"] == "sonuc", f"console script {code!r}: {out}")
    return out["deger"]


def main_window(d, timeout=30):
    """The one main window once exactly one exists (an ended run's window may linger briefly)."""
    def only():
        found = [w for w in d.windows("^Perlo$") if w.title == picker.MAIN_TITLE]
        return found if len(found) == 1 else None
    found = poll_until(only, timeout, 0.1)
    check(found, f"not exactly one main window within {timeout} s: {d.windows('^Perlo$')}")
    return found[0]


def notices(d):
    return [n for n in d.fakes.notifications.items() if n["summary"] == NOTICE_TITLE]


def check_notice(d, n):
    check(n["body"] == NOTICE_BODY, f"notice body {n['body']!r}")
    check(n["app_icon"] == "" and n["actions"] == [] and n["hints"].get("suppress-sound") is True,
          f"the notice is more than a silent title and body: {n}")
    # The desktop lists the toast under the product name and finds the icon through the entry.
    check(n["app_name"] == "Perlo" and n["hints"].get("desktop-entry") == d.settings.identifier,
          f"the notice's application name {n['app_name']!r}, desktop entry {n['hints'].get('desktop-entry')!r}")


def raised(d, console, ana, what):
    """"ana" is shown, holds the X input focus and its page reads visible and focused."""
    d.wait_mapped(ana, timeout=10)
    check(poll_until(lambda: focused_window(d) == int(ana.id, 0), 10),
          f"{what}: the X focus is on {focused_window(d):#x}, not on 'ana' {ana.id}")
    check(script_value(console, "return await P.window.isVisible()") is True, f"{what}: 'ana' reads hidden")
    check(script_value(console, "return await P.window.isFocused()") is True, f"{what}: 'ana' reads unfocused")
    check(poll_until(lambda: page_has_focus(console), 10, 0.2), f"{what}: the console page has no focus")


def focus_away(d, console):
    """Takes the focus off "ana" (notifications.focus_away). The pointer is first put somewhere
    else: `xdotool mousemove --sync` to where the pointer already is waits 15 s for a motion."""
    subprocess.run(["xdotool", "mousemove", "0", "0"], env=d.env, capture_output=True, timeout=10)
    notifications.focus_away(d, console)


def autostart_file(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "autostart", "Perlo.desktop")


def check_autostart_entry(d, exe=None):
    """The entry the program writes: the quoted path of its executable (`exe`, else the program's)
    and "--tepside", and that path as TryExec, so that a removed program is not started."""
    import gi
    gi.require_version("GLib", "2.0")
    from gi.repository import GLib
    kf = GLib.KeyFile()
    path = autostart_file(d)
    check(kf.load_from_file(path, GLib.KeyFileFlags.NONE), f"{path} is not a desktop entry")
    exe = exe or os.path.realpath(d.program_path)
    got = {k: kf.get_value("Desktop Entry", k) for k in kf.get_keys("Desktop Entry")[0]}
    check(got.get("Type") == "Application" and got.get("Name") == "Perlo"
          and got.get("Exec") == f'"{exe}" --tepside' and got.get("TryExec") == exe,
          f"autostart entry {got}, expected Type=Application, Name=Perlo, Exec=\"{exe}\" --tepside, "
          f"TryExec={exe}")
    check(not {"Hidden", "X-GNOME-Autostart-enabled"} & set(got), f"the entry is switched off: {got}")


# ---- scenarios -----------------------------------------------------------------------------
@scenario("tray_item_and_menu", deadline=90)
def tray_item_and_menu(d):
    """The item registers with the program's id, the product name "Perlo" as its title (the name a
    panel lists it under), the tooltip "Perlo" and the green-dot
    image; its menu holds the eight entries in order; a right click, a middle click and choosing
    the greyed-out version entry change nothing."""
    s = d.settings
    events = d.record_x_events()
    program = d.start(["--tepside"])
    tray = d.tray(60)
    props = tray.properties()
    # ItemIsMenu false: a host sends a left click as Activate rather than opening the menu.
    check(props["Id"] == s.identifier and props["Title"] == "Perlo" and props["Status"] == "Active"
          and props["ItemIsMenu"] is False,
          f"item properties: { {k: v for k, v in props.items() if 'Pixmap' not in k} }")
    check(tooltip(tray) == "Perlo", f"tooltip {tooltip(tray)!r}")
    check_icon(tray, GREEN_ICON, GREEN_DOT, "the first icon")

    menu = tray.menu()
    got = [(m["type"], m.get("label"), m["enabled"], m["visible"], m.get("toggle-type"), m.get("toggle-state"))
           for m in menu]
    sep = ("separator", None, True, True, None, None)
    want = [("standard", "Konsolu aç", True, True, None, None), sep,
            ("standard", AUTOSTART_LABEL, True, True, "checkmark", 0),
            ("standard", "Çalışma alanını değiştir", True, True, None, None),
            ("standard", "Güncellemeleri denetle", True, True, None, None),
            ("standard", f"Sürüm {s.version}", False, True, None, None), sep,
            ("standard", "Çıkış", True, True, None, None)]
    check(got == want, f"tray menu\n  {got}\nexpected\n  {want}")
    extra = [m for m in menu if {"icon-name", "icon-data", "shortcut", "children-display"} & set(m)]
    check(not extra, f"entries with an icon, an accelerator or a submenu: {extra}")

    ana = d.the_window(picker.MAIN_TITLE, timeout=10)
    since = time.monotonic()
    tray.context_menu(10, 10)
    tray.secondary_activate(10, 10)
    tray.click(f"Sürüm {s.version}")
    check(d.stays_false(lambda: (d.window_info(ana.id) or ana).mapped or not program.running(), 2.0),
          f"a right click, a middle click or the version entry showed 'ana' or ended the program "
          f"(running: {program.running()})")
    maps = [e for e in events.events.items() if e["kind"] == "map" and e["t"] >= since]
    check(not maps, f"windows mapped: {maps}")
    check(tray.menu() == menu, "the menu changed")


@scenario("tray_close_and_activate", deadline=150)
def tray_close_and_activate(d):
    """The close button hides "ana" (the console keeps running) and the run's first close shows
    the one notice; a right or middle click leaves it hidden, a left click (Activate) shows and
    focuses it; the second close hides it without a notice and "Konsolu aç" brings it back."""
    program, console = open_console(d)
    ana = d.wait_window(picker.MAIN_TITLE, timeout=30)
    tray = d.tray(30)
    check(not notices(d), f"a notice before any close: {notices(d)}")

    d.close_window(ana)
    d.wait_mapped(ana, mapped=False, timeout=10)
    check(d.window_info(ana.id), "the close button destroyed 'ana'")
    first = d.wait_toast(lambda n: n["summary"] == NOTICE_TITLE, 10)
    check_notice(d, first)
    check(script_value(console, "return await P.window.isVisible()") is False, "'ana' reads visible")
    check(script_value(console, "return 6 * 7") == 42, "the console stopped running in the hidden window")
    check(d.stays_false(lambda: len(d.fakes.notifications.items()) > 1, 1.0),
          f"more than one notice: {d.fakes.notifications.items()}")

    focus_away(d, console)
    tray.context_menu(5, 5)
    tray.secondary_activate(5, 5)
    check(d.stays_false(lambda: (d.window_info(ana.id) or ana).mapped, 1.5),
          "a right or middle click on the icon showed 'ana'")
    tray.activate(5, 5)
    raised(d, console, ana, "left click after the close")
    d.screenshot("shown-by-left-click")

    d.close_window(ana)
    d.wait_mapped(ana, mapped=False, timeout=10)
    check(d.stays_false(lambda: len(d.fakes.notifications.items()) > 1, 2.0),
          f"the second close showed a notice too: {d.fakes.notifications.items()}")
    focus_away(d, console)
    tray.click("Konsolu aç")
    raised(d, console, ana, "'Konsolu aç' after the second close")
    check(program.running(), "the program ended")
    check(len(d.fakes.notifications.items()) == 1, f"notifications: {d.fakes.notifications.items()}")


@scenario("tray_start_at_login", deadline=180)
def tray_start_at_login(d):
    """"Windows ile başlat" writes the autostart entry (Exec: the quoted program path and
    --tepside) and removes it again, the check mark following each time; an entry of another
    location counts as on, a hidden or disabled entry as off and is written anew when chosen."""
    path = autostart_file(d)
    elsewhere = '[Desktop Entry]\nType=Application\nName=Perlo\nExec="/opt/eski/perlo" --tepside\n'
    cases = [  # (what, entry before the start or None, clicks)
        ("no entry", None, 2),
        ("an entry of another location", elsewhere, 2),
        ("a hidden entry", elsewhere + "Hidden=true\n", 1),
        ("a disabled entry", elsewhere + "X-GNOME-Autostart-enabled=false\n", 1),
    ]
    for what, before, clicks in cases:
        if before is None:
            check(not os.path.exists(path), f"{what}: {path} exists")
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(before)
        since = time.monotonic()
        program = d.start(["--tepside"])
        tray = d.tray(60, since=since)
        state = toggle_state(tray)
        on = before is not None and "Hidden" not in before and "enabled=false" not in before
        check(state == (1 if on else 0), f"{what}: the mark starts as {state}")
        for n in range(clicks):
            since = time.monotonic()
            tray.click(AUTOSTART_LABEL)
            on = not on
            want = 1 if on else 0
            check(poll_until(lambda: toggle_state(tray) == want, 10),
                  f"{what}, choice {n + 1}: the mark is {toggle_state(tray)}, expected {want}")
            check(poll_until(lambda: announced_state(d, tray, since) == want, 5),
                  f"{what}, choice {n + 1}: the menu announced {announced_state(d, tray, since)}, expected {want}")
            if on:
                check_autostart_entry(d)
            else:
                check(not os.path.exists(path), f"{what}, choice {n + 1}: {path} is still there: "
                                                f"{d.read_text(path)!r}")
        check(program.running(), f"{what}: the program ended")
        program.stop()
        if os.path.exists(path):
            os.unlink(path)


@scenario("tray_change_workspace", deadline=240)
def tray_change_workspace(d):
    """"Çalışma alanını değiştir" deletes the saved workspace and restarts the program: the run
    ends with exit code 0 and a new run of the same arguments shows the picker (hidden in the tray
    when started with --tepside, until a left click); the new run's first close shows the notice
    again."""
    exe = os.path.realpath(d.program_path)
    for args in ((), ("--tepside",)):
        what = f"started with {list(args)}"
        started = time.monotonic()
        old, console = open_console(d, args)
        tray = d.tray(30, since=started)
        ana = main_window(d)
        if not args:
            d.wait_mapped(ana, timeout=10)
            d.close_window(ana)
            check(poll_until(lambda: len(notices(d)) == 1, 10), f"{what}: the first close gave {notices(d)}")
            tray.activate()
            d.wait_mapped(ana, timeout=10)
        toasts_before = len(notices(d))

        since = time.monotonic()
        tray.click("Çalışma alanını değiştir")
        code = old.wait_exit(20)
        check(code == 0, f"{what}: the run ended with {code}: {old.stderr_text()[-1500:]}")
        check(not os.path.exists(d.workspace_file), f"{what}: the saved workspace is still there")
        new = d.wait_restarted(old, 20)
        check(new.argv[1:] == list(args) and os.path.realpath(f"/proc/{new.pid}/exe") == exe,
              f"{what}: the restarted run is {new.argv}")
        new_tray = d.tray(60, since=since)
        check(new_tray.service != tray.service, f"{what}: no new tray item")
        ana = main_window(d)

        if args:
            check(d.stays_false(lambda: (d.window_info(ana.id) or ana).mapped, 2.0),
                  f"{what}: the restarted run showed 'ana'")
            new_tray.activate()
        d.wait_mapped(ana, timeout=30)
        picker.wait_drawn(d, ana, name=f"picker-after-restart{'-tray' if args else ''}")
        text = picker.wait_text(d, ana, lambda t: picker.HEADING in t, "its card")
        check(picker.BUTTON in picker.lines(text), f"{what}: picker text {text!r}")
        check(not os.path.exists(d.workspace_file), f"{what}: a workspace was saved")

        if not args:
            d.close_window(ana)
            d.wait_mapped(ana, mapped=False, timeout=10)
            check(poll_until(lambda: len(notices(d)) == toasts_before + 1, 10),
                  f"{what}: the restarted run's first close gave no notice: {notices(d)}")
            check(notices(d)[-1]["sender"] != notices(d)[0]["sender"], "the notice came from the old run")
            check_notice(d, notices(d)[-1])
        check(new.running(), f"{what}: the restarted run ended ({new.returncode}): {new.stderr_text()[-1500:]}")
        new.stop()
        check(not new.running(), f"{what}: the restarted run is still running")
        check(poll_until(lambda: not d.leftover_processes(), 10),
              f"{what}: processes left after the restarted run ended: {d.leftover_processes()}")


@scenario("tray_quit", deadline=90)
def tray_quit(d):
    """"Çıkış" ends the program, console and all, with exit code 0; its tray item leaves the
    watcher and no process of it stays behind."""
    program, _console = open_console(d, ["--tepside"])
    tray = d.tray(30)
    tray.click("Çıkış")
    code = program.wait_exit(20)
    check(code == 0, f"'Çıkış' ended the program with {code}: {program.stderr_text()[-1500:]}")
    check(d.fakes.unregistered.wait_for(lambda u: u["entry"].startswith(tray.service + "/"), 10),
          f"the tray item stayed registered: {d.fakes.registered_items()}")
    check(poll_until(lambda: not d.leftover_processes(), 10),
          f"processes left after 'Çıkış': {d.leftover_processes()}")


@scenario("tray_unread_badge", deadline=150)
def tray_unread_badge(d):
    """rozet_ayarla from the console: a count above 0 gives the red-dot icon and the tooltip
    "Perlo · N okunmamış", also while "ana" is hidden in the tray; 0 brings back the green icon and
    "Perlo"; a rejected argument changes nothing. Each change is signalled to the tray host."""
    _program, console = open_console(d)
    ana = d.wait_window(picker.MAIN_TITLE, timeout=30)
    tray = d.tray(30)
    check_icon(tray, GREEN_ICON, GREEN_DOT, "before any count")
    check(tooltip(tray) == "Perlo", f"tooltip {tooltip(tray)!r}")

    green, red = (GREEN_ICON, GREEN_DOT), (RED_ICON, RED_DOT)
    cases = [  # (what, argument, accepted, icon and dot afterwards, tooltip afterwards)
        ("3", {"sayi": 3}, True, red, "Perlo · 3 okunmamış"),
        ("3 again", {"sayi": 3}, True, red, "Perlo · 3 okunmamış"),
        ("0", {"sayi": 0}, True, green, "Perlo"),
        ("a text", {"sayi": "3"}, False, green, "Perlo"),
        ("-1", {"sayi": -1}, False, green, "Perlo"),
        ("hidden", {"sayi": 4294967295}, True, red, "Perlo · 4294967295 okunmamış"),
        ("out of range", {"sayi": 4294967296}, False, red, "Perlo · 4294967295 okunmamış"),
        ("0 while hidden", {"sayi": 0}, True, green, "Perlo"),
    ]
    for what, arg, accepted, icon, tip in cases:
        if what == "hidden":
            d.close_window(ana)
            d.wait_mapped(ana, mapped=False, timeout=10)
        since = time.monotonic()
        out = console.outcome(console.invoke("rozet_ayarla", arg, wait=True), 20)
        if accepted:
            check(out["tur"] == "sonuc" and out["deger"] is None, f"{what}: rozet_ayarla {arg} answered {out}")
        else:
            check(out["tur"] == "ret" and out["hata"].startswith("invalid args `sayi` for command `rozet_ayarla`"),
                  f"{what}: rozet_ayarla {arg} answered {out}")
        # The command waits for the tray changes: they are in place when the answer arrives.
        check(tooltip(tray) == tip, f"{what}: tooltip {tooltip(tray)!r}, expected {tip!r}")
        check_icon(tray, *icon, what)
        if accepted:
            for name in ("NewIcon", "NewToolTip"):
                check(poll_until(lambda: signals_since(d, tray, name, since), 5),
                      f"{what}: the item did not signal {name}")
        else:
            check(d.stays_false(lambda: signals_since(d, tray, "NewIcon", since)
                                or signals_since(d, tray, "NewToolTip", since), 0.5),
                  f"{what}: a rejected call signalled a change")
