"""What a scenario uses to drive the real program inside the sandbox and read its effects.

Every wait takes a deadline in seconds and fails the scenario with a message naming what did not
happen; nothing here sleeps for a fixed time (polls are 50 ms apart and end with the condition).
"""

import itertools
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

from .record import Recorder, poll_until
from .cpu import tree_cpu
from .sandbox import log, other_processes, own, own_pid


# A program that used less CPU than this in the last stretch of a wait is not working towards
# what the wait is for.
IDLE_CPU = 0.2

XHELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xhelper.py")

# Takes the CLIPBOARD with a marker text and ends, which leaves the selection without an owner:
# a copy that did not happen cannot then be mistaken for an earlier one.
_SET_CLIPBOARD = """
import sys, gi
gi.require_version("Gtk", "3.0"); gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.init([])
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
"""


class ScenarioFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)
    return condition


def _x(env, *cmd, timeout=10):
    return subprocess.run(list(cmd), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=timeout)


class Program:
    """One run of the program under test."""

    def __init__(self, driver, argv, env, name):
        self.argv = argv
        self.name = name
        self._out_path = os.path.join(driver.artifacts, f"{name}.stdout")
        self._err_path = os.path.join(driver.artifacts, f"{name}.stderr")
        self._out = open(self._out_path, "wb")
        self._err = open(self._err_path, "wb")
        log(f"starting {' '.join(argv)}")
        self.popen = own(subprocess.Popen(argv, env=env, cwd=env["HOME"], stdin=subprocess.DEVNULL,
                                          stdout=self._out, stderr=self._err))
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout):
        """The exit code once the program has ended by itself, or None at the deadline."""
        try:
            code = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self._close()
        return code

    def stop(self, timeout=10):
        """Ends the program (SIGTERM, then SIGKILL) and gives its exit code (negative: signal)."""
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                log(f"{self.name} ignored SIGTERM for {timeout} s; killing it")
                self.popen.kill()
                self.popen.wait()
        self._close()
        return self.popen.returncode

    @property
    def returncode(self):
        return self.popen.returncode

    def stderr_text(self):
        if not self._err.closed:
            self._err.flush()
        with open(self._err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout_text(self):
        if not self._out.closed:
            self._out.flush()
        with open(self._out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _close(self):
        for f in (self._out, self._err):
            if not f.closed:
                f.close()


class AdoptedProgram:
    """A run of the program that the program started itself (a restart): not a child of the
    harness's Popen but, its parent having ended, of the launcher, which is PID 1 of the sandbox
    and so reaps it. It writes into the stdout and stderr files of the run that started it."""

    def __init__(self, pid, parent, name):
        self.pid = pid
        self.name = name
        self.parent = parent
        self.returncode = None
        own_pid(pid)  # reaped here, not by the sandbox's orphan collection
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
        log(f"adopted {name}: pid {pid}, {' '.join(self.argv)}")

    def _reap(self):
        if self.returncode is None:
            try:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
            except ChildProcessError:  # gone and reaped elsewhere: the code is lost
                self.returncode = -999
                return True
            if pid == 0:
                return False
            self.returncode = os.waitstatus_to_exitcode(status)
        return True

    def running(self):
        return not self._reap()

    def wait_exit(self, timeout):
        return self.returncode if poll_until(self._reap, timeout) else None

    def stop(self, timeout=10):
        if self.running():
            os.kill(self.pid, signal.SIGTERM)
            if not poll_until(self._reap, timeout):
                log(f"{self.name} ignored SIGTERM for {timeout} s; killing it")
                os.kill(self.pid, signal.SIGKILL)
                poll_until(self._reap, 10)
        return self.returncode

    def stderr_text(self):
        return self.parent.stderr_text()

    def stdout_text(self):
        return self.parent.stdout_text()


class Window:
    def __init__(self, wid, title, mapped, geometry):
        self.id, self.title, self.mapped, self.geometry = wid, title, mapped, geometry

    def __repr__(self):
        return f"Window({self.id}, {self.title!r}, mapped={self.mapped}, {self.geometry})"

    def size(self):
        """(width, height) of the X window, which without a window manager is the inner size."""
        m = re.match(r"(\d+)x(\d+)", self.geometry)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def position(self):
        m = re.match(r"\d+x\d+([+-]\d+)([+-]\d+)", self.geometry)
        return (int(m.group(1)), int(m.group(2))) if m else None


class XEvents:
    """Top-level windows created, mapped, unmapped and destroyed, as the X server reported them
    (harness/xhelper.py record). Items: {"kind", "window" (X id, int), "t" (monotonic)}."""

    def __init__(self, driver):
        self.events = Recorder()
        self.proc = own(subprocess.Popen(["/usr/bin/python3", XHELPER, "record"], env=driver.env,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
        self._reader = threading.Thread(target=self._read, name="x-events", daemon=True)
        self._reader.start()
        check(self.events.wait_for(lambda e: e["kind"] == "ready", 10),
              "the X event recorder did not start")

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.add(json.loads(line))
            except ValueError:
                pass

    def of(self, window):
        wid = int(window.id if isinstance(window, Window) else window)
        return [e for e in self.events.items() if e.get("window") == wid]

    def first(self, window, kind):
        """The monotonic time of the first event of that kind for the window, or None."""
        return next((e["t"] for e in self.of(window) if e["kind"] == kind), None)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Console:
    """The test console page of one origin: queue steps, read their outcomes."""

    _ids = itertools.count(1)

    def __init__(self, driver, origin):
        self.driver = driver
        self.origin = origin

    def _queue(self, step):
        step.setdefault("kimlik", f"k{next(self._ids)}")
        self.driver.service.console_steps(self.origin, [step])
        return step["kimlik"]

    def invoke(self, command, args=None, wait=False):
        step = {"tur": "cagir", "komut": command, "bekle": wait}
        if args is not None:
            step["arg"] = args
        return self._queue(step)

    def listen(self, event, target=None):
        step = {"tur": "dinle", "olay": event, "bekle": True}
        if target is not None:
            step["hedef"] = target
        return self._queue(step)

    def unlisten(self, listen_id):
        return self._queue({"tur": "birak", "kimlik": listen_id, "bekle": True})

    def navigate(self, address, replace=False):
        return self._queue({"tur": "git", "adres": address, "degistir": replace})

    def run_script(self, code):
        """Runs code as the body of an async function(P) in the page; its value is reported."""
        return self._queue({"tur": "calistir", "kod": code, "bekle": True})

    def _mine(self, r):
        return r.get("koken") == self.origin

    def wait_ready(self, timeout, after=None):
        """The "hazir" report of a page load of this origin (after a monotonic time, if given),
        waited for past `timeout` while the program is still working towards it."""
        r = self.driver.while_working(lambda t: self.driver.service.wait_report(
            lambda r: self._mine(r) and r.get("tur") == "hazir"
            and (after is None or r["_time"] >= after), t), timeout)
        return check(r, f"the console at {self.origin} did not load and report within {timeout} s"
                        f"{self.driver.console_summary()}")

    def outcome(self, kimlik, timeout):
        r = self.driver.service.wait_report(
            lambda r: self._mine(r) and r.get("kimlik") == kimlik
            and r.get("tur") in ("sonuc", "ret", "dinleniyor", "birakildi"), timeout)
        return check(r, f"step {kimlik} at {self.origin} gave no outcome within {timeout} s"
                        f"{self.driver.console_summary()}")

    def events(self, listen_id):
        return [r for r in self.driver.service.reports.items()
                if self._mine(r) and r.get("tur") == "olay" and r.get("kimlik") == listen_id]


class TrayItem:
    """The program's StatusNotifierItem, read and clicked over the session bus."""

    IFACE = "org.kde.StatusNotifierItem"

    def __init__(self, conn, service, path, clock=None):
        self.conn, self.service, self.path = conn, service, path
        # The X server time a tray host puts into a menu event: the time of the click.
        self.clock = clock or (lambda: int(time.time()) & 0xFFFFFFFF)

    def _call(self, path, iface, method, args=None, reply=None):
        from gi.repository import Gio, GLib
        result = self.conn.call_sync(self.service, path, iface, method, args,
                                     GLib.VariantType(reply) if reply else None,
                                     Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result is not None else None

    def properties(self):
        from gi.repository import GLib
        (props,) = self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                              GLib.Variant("(s)", (self.IFACE,)), "(a{sv})")
        return props

    def icon_rgba(self):
        """IconPixmap entries as (width, height, RGBA bytes); the bus carries ARGB, big-endian."""
        out = []
        for w, h, data in self.properties().get("IconPixmap", []):
            data = bytes(data)
            rgba = bytearray(len(data))
            rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = data[1::4], data[2::4], data[3::4], data[0::4]
            out.append((w, h, bytes(rgba)))
        return out

    def activate(self, x=0, y=0):
        from gi.repository import GLib
        self._call(self.path, self.IFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def secondary_activate(self, x=0, y=0):
        from gi.repository import GLib
        self._call(self.path, self.IFACE, "SecondaryActivate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, x=0, y=0):
        from gi.repository import GLib
        self._call(self.path, self.IFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    def owner(self):
        """The unique bus name behind the item's service name: the sender of its signals."""
        from gi.repository import Gio, GLib
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", GLib.Variant("(s)", (self.service,)),
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def menu_path(self):
        return self.properties().get("Menu")

    def menu(self):
        """The menu as a flat list of {"id", "label", "enabled", "visible", "type", ...}."""
        from gi.repository import GLib
        _rev, layout = self._call(self.menu_path(), "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []

        def walk(node):
            item_id, props, children = node
            entry = {"id": item_id, "enabled": True, "visible": True, "type": "standard"}
            entry.update(props)
            if item_id != 0:
                items.append(entry)
            for child in children:
                walk(child)
        walk(layout)
        return items

    def click(self, label_or_id, timestamp=None):
        """Sends the "clicked" event of the menu item with that label (or id), stamped with the
        X server's time now (or the timestamp given) as a tray host stamps it; gives the stamp."""
        from gi.repository import GLib
        items = self.menu()
        match = [i for i in items if i["id"] == label_or_id or i.get("label") == label_or_id]
        check(match, f"no tray menu item {label_or_id!r} in {[i.get('label') for i in items]}")
        stamp = self.clock() if timestamp is None else timestamp
        self._call(self.menu_path(), "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (match[0]["id"], "clicked", GLib.Variant("i", 0), stamp)))
        return stamp


class Driver:
    def __init__(self, sandbox, program_path, scenario):
        self.sb = sandbox
        self.program_path = program_path
        self.scenario = scenario
        self.settings = sandbox.settings
        self.service = sandbox.service
        self.fakes = sandbox.fakes
        self.artifacts = sandbox.artifacts
        self.env = dict(sandbox.env)
        self.programs = []
        self._helpers = []
        self._bus = None
        self._shots = itertools.count(1)

    # ---- paths of the program's files ------------------------------------------------------
    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], self.settings.identifier)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], self.settings.identifier)

    @property
    def log_file(self):
        return os.path.join(self.data_dir, "logs", "gunluk.txt")

    @property
    def workspace_file(self):
        return os.path.join(self.config_dir, "calisma-alani.txt")

    def tenant(self, name):
        return f"https://{name}.{self.settings.service_domain}"

    def save_workspace(self, address):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.workspace_file, "w", encoding="utf-8") as f:
            f.write(address)

    # ---- the program -----------------------------------------------------------------------
    def start(self, args=(), env=None, name=None):
        check(self.program_path and os.access(self.program_path, os.X_OK),
              f"program not found: {self.program_path}")
        full_env = dict(self.env)
        full_env.update(env or {})
        p = Program(self, [self.program_path, *args], full_env,
                    name or f"program-{len(self.programs) + 1}")
        self.programs.append(p)
        return p

    def wait_restarted(self, parent, timeout=30, exe=None):
        """The run of the program that `parent` started before it ended (the program's restart):
        a process of the same executable (the program, or `exe`; also when that file has since
        been replaced) that is none of the runs known so far. It joins the runs, so stop_all()
        ends it too."""
        exe = os.path.realpath(exe or self.program_path)
        known = {p.pid for p in self.programs}

        def probe():
            for pid in other_processes():
                if pid in known:
                    continue
                try:
                    if os.readlink(f"/proc/{pid}/exe") in (exe, exe + " (deleted)"):
                        return pid
                except OSError:
                    continue
            return None
        pid = poll_until(probe, timeout)
        check(pid, f"no new run of {exe} appeared within {timeout} s")
        p = AdoptedProgram(pid, parent, f"program-{len(self.programs) + 1}")
        self.programs.append(p)
        return p

    def stop_all(self):
        """Ends every program run and helper; notes processes of the program that outlive it."""
        for p in self.programs:
            p.stop()
        for h in self._helpers:
            h.stop()
        if self.programs and not poll_until(lambda: not self.leftover_processes(), 5):
            names = []
            for pid in self.leftover_processes():
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        names.append(f"{pid}:{f.read().strip()}")
                except OSError:
                    pass
            log(f"note: processes still running 5 s after the program ended: {names}")

    def bus_daemon_pid(self):
        """The sandbox's session bus daemon."""
        return next(p.pid for name, p in self.sb._procs if name == "dbus")

    def leftover_processes(self):
        """Processes still alive in the sandbox besides its own services."""
        services = {p.pid for _, p in self.sb._procs}
        return [pid for pid in other_processes() if pid not in services]

    # ---- X11 windows -----------------------------------------------------------------------
    def windows(self, title_regex):
        """Every window (mapped or not) whose title matches title_regex."""
        r = _x(self.env, "xdotool", "search", "--name", title_regex)
        found = []
        for wid in r.stdout.split():
            w = self.window_info(wid)
            if w:
                found.append(w)
        return found

    def window_info(self, wid):
        """The window of that X id as it is now, or None when it is gone."""
        info = _x(self.env, "xwininfo", "-id", str(wid))
        if info.returncode != 0:
            return None
        text = info.stdout
        m = re.search(r'xwininfo: Window id: \S+ "(.*)"\s*$', text, re.M)
        state = re.search(r"Map State: (\w+)", text)
        geo = re.search(r"-geometry (\S+)", text)
        return Window(str(wid), m.group(1) if m else "", bool(state) and state.group(1) == "IsViewable",
                      geo.group(1) if geo else "")

    def the_window(self, title, timeout=30):
        """The one window titled exactly title, mapped or not, once it exists."""
        regex = "^" + re.escape(title) + "$"  # xdotool matches without regard to case
        found = poll_until(lambda: [w for w in self.windows(regex) if w.title == title], timeout, 0.1)
        check(found, f"no window titled {title!r} within {timeout} s; windows: {self.windows('.')}")
        check(len(found) == 1, f"more than one window titled {title!r}: {found}")
        return found[0]

    def wait_window(self, title, visible=True, timeout=30):
        """A window titled exactly title that is viewable (visible=True), or, with visible=False,
        until no such window is viewable. Gives the window (or None when hidden)."""
        regex = "^" + re.escape(title) + "$"
        if visible:
            found = poll_until(lambda: [w for w in self.windows(regex) if w.mapped], timeout, 0.1)
            return check(found, f"no visible window titled {title!r} within {timeout} s; "
                                f"windows: {self.windows('.')}")[0]
        gone = poll_until(lambda: not [w for w in self.windows(regex) if w.mapped], timeout, 0.1)
        check(gone, f"window titled {title!r} still visible after {timeout} s")
        return None

    def window_property(self, window, name):
        r = _x(self.env, "xprop", "-id", window.id, name)
        return r.stdout.strip()

    def record_x_events(self):
        """Starts recording top-level window events; stopped by stop_all()."""
        rec = XEvents(self)
        self._helpers.append(rec)
        return rec

    def wait_mapped(self, window, mapped=True, timeout=30):
        """Waits until the window is viewable (or, with mapped=False, not viewable)."""
        got = poll_until(lambda: (lambda w: w is not None and w.mapped == mapped)(self.window_info(window.id)),
                         timeout, 0.05)
        check(got, f"window {window} still {'not ' if mapped else ''}viewable after {timeout} s")
        return self.window_info(window.id)

    def focused_window_id(self):
        r = _x(self.env, "xdotool", "getwindowfocus")
        return r.stdout.strip()

    # ---- the window manager ----------------------------------------------------------------
    @property
    def wm(self):
        """The window manager of this run's sandbox: None, "openbox" or "mutter"."""
        return self.sb.wm

    def x_time(self):
        """The X server's current time (what a click now would carry)."""
        r = _x(self.env, "/usr/bin/python3", XHELPER, "time")
        check(r.returncode == 0 and r.stdout.strip().isdigit(), f"reading the X time failed: {r.stderr.strip()}")
        return int(r.stdout)

    def root_property(self, name):
        return _x(self.env, "xprop", "-root", name).stdout.strip()

    def active_window_id(self):
        """The window the manager calls active (_NET_ACTIVE_WINDOW), or 0."""
        m = re.search(r"window id # (0x[0-9a-f]+)", self.root_property("_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else 0

    def stacking(self):
        """The managed windows bottom to top (_NET_CLIENT_LIST_STACKING)."""
        text = self.root_property("_NET_CLIENT_LIST_STACKING")
        return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", text)]

    def net_wm_state(self, window):
        """The _NET_WM_STATE atoms the manager set on the window, without the prefix."""
        text = self.window_property(window, "_NET_WM_STATE")
        return {a.replace("_NET_WM_STATE_", "") for a in re.findall(r"_NET_WM_STATE_\w+", text)}

    def monitors(self):
        from .sandbox import monitors_of
        return monitors_of(self.env)

    def start_helper(self, *args, name):
        """Runs `xhelper.py args` until stop_all(); gives (process, its first output line)."""
        p = own(subprocess.Popen(["/usr/bin/python3", XHELPER, *args], env=self.env, text=True,
                                 stdout=subprocess.PIPE, stderr=open(os.path.join(self.artifacts, f"{name}.log"), "w")))
        line = p.stdout.readline().strip()
        check(line, f"xhelper {args} printed nothing (exit {p.poll()})")

        class Helper:
            def stop(self_inner):
                if p.poll() is None:
                    p.terminate()
                    p.wait(5)
        self._helpers.append(Helper())
        return p, line

    def other_window(self, title="Baska program"):
        """Maps an ordinary window of another program and gives it once the manager manages it;
        the window that was active before is made active again (a new window may take the
        focus when it appears)."""
        before = self.active_window_id()
        _p, wid = self.start_helper("window", title, name="other-window")
        win = self.window_info(int(wid, 16))
        check(poll_until(lambda: int(wid, 16) in self.stacking(), 20, 0.1),
              f"the window manager does not manage {title!r} ({wid})")
        if before and poll_until(lambda: self.active_window_id() != before, 2, 0.1):
            self.activate(self.window_info(before))
            check(poll_until(lambda: self.active_window_id() == before, 15, 0.1),
                  f"{before:#x} did not become active again after {title!r} appeared")
        return win

    def panel(self, side, size, monitor):
        """A dock-type window along one side of the monitor, reserving its space."""
        geometry = f"{monitor['x']},{monitor['y']},{monitor['width']},{monitor['height']}"
        _p, line = self.start_helper("dock", side, str(size), geometry, name=f"panel-{side}")
        check(line.startswith("ready"), f"the {side} panel did not start: {line}")

    def activate(self, window):
        """Brings the window to the front with the focus as a taskbar click does (through the
        manager: _NET_ACTIVE_WINDOW from a pager)."""
        r = _x(self.env, "xdotool", "windowactivate", str(window.id))
        check(r.returncode == 0 or "BadWindow" not in r.stderr, f"activating {window}: {r.stderr.strip()}")

    def minimize(self, window):
        """Asks the manager to minimise the window (ICCCM WM_CHANGE_STATE) and waits until it is."""
        r = _x(self.env, "xdotool", "windowminimize", str(window.id))
        check(r.returncode == 0, f"minimising {window}: {r.stderr.strip()}")
        check(poll_until(lambda: "HIDDEN" in self.net_wm_state(window), 10, 0.1),
              f"the window manager did not minimise {window}: state {self.net_wm_state(window)}")

    def wm_close(self, window):
        """Closes the window through the window manager, as a taskbar's close does: the manager
        sends the window its close request."""
        r = _x(self.env, "/usr/bin/python3", XHELPER, "netclose", str(window.id))
        check(r.returncode == 0, f"the close request for {window} failed: {r.stderr.strip()}")

    # ---- keyboard, mouse and the clipboard, as an operator uses them -----------------------
    def focus(self, window):
        """Gives the window the keyboard focus, as a click on it would (there is no window manager)."""
        r = _x(self.env, "xdotool", "windowfocus", "--sync", window.id, timeout=10)
        check(r.returncode == 0, f"could not focus {window}: {r.stderr.strip()}")

    def type_text(self, window, text):
        """Types text with the keyboard into the focused element of the window."""
        self.focus(window)
        r = _x(self.env, "xdotool", "type", "--delay", "20", "--", text, timeout=60)
        check(r.returncode == 0, f"xdotool type failed: {r.stderr.strip()}")

    def press(self, window, *keys):
        """Presses keys (xdotool names: Return, Tab, ctrl+a) in the window."""
        self.focus(window)
        r = _x(self.env, "xdotool", "key", "--delay", "30", *keys, timeout=30)
        check(r.returncode == 0, f"xdotool key {keys} failed: {r.stderr.strip()}")

    def click(self, window, x, y):
        """A left click at (x, y) inside the window."""
        r = _x(self.env, "xdotool", "mousemove", "--window", window.id, str(x), str(y), "click", "1")
        check(r.returncode == 0, f"click at {x},{y} in {window} failed: {r.stderr.strip()}")

    def clipboard_text(self):
        r = _x(self.env, "/usr/bin/python3", XHELPER, "clipboard", timeout=15)
        check(r.returncode == 0, f"reading the clipboard failed: {r.stderr.strip()}")
        return r.stdout

    def _reset_clipboard(self):
        marker = f"perlo-e2e-{next(self._shots)}"
        r = subprocess.run(["/usr/bin/python3", "-c", _SET_CLIPBOARD, marker], env=self.env,
                           capture_output=True, text=True, timeout=15)
        check(r.returncode == 0, f"could not reset the clipboard: {r.stderr.strip()}")
        return marker

    def _copied(self, marker, reads=12):
        """What the clipboard holds once it holds something new, read up to `reads` times, or
        None. The count of reads, not a time, bounds the wait: on a busy machine each read (a
        process and an X round trip) takes as long as the program's copy does."""
        for _ in range(reads):
            text = self.clipboard_text()
            if text and text != marker:
                return text
            time.sleep(0.1)
        return None

    def focused_text(self, window):
        """The text of the element that has the keyboard focus (select all, copy), or None when
        nothing was copied."""
        marker = self._reset_clipboard()
        self.press(window, "ctrl+a", "ctrl+c")
        return self._copied(marker)

    def page_text(self, window, tries=5, at=(8, 8)):
        """The visible text of the page in the window, read as an operator would copy it: a click
        on an empty spot at `at` (which takes the focus off any input), select all, copy; done
        again up to `tries` times while nothing was copied."""
        marker = self._reset_clipboard()
        for _ in range(tries):
            self.focus(window)
            self.click(window, *at)
            self.press(window, "ctrl+a", "ctrl+c")
            text = self._copied(marker)
            self.click(window, *at)  # clears the selection again
            if text:
                return text
        return check(None, f"no page text could be copied from {window} in {tries} tries")

    def close_window(self, window):
        """Asks the window to close, as the close button of a window manager does."""
        r = _x(self.env, "/usr/bin/python3", XHELPER, "close", window.id)
        check(r.returncode == 0, f"the close request to {window} failed: {r.stderr.strip()}")

    # ---- screenshots -----------------------------------------------------------------------
    def screenshot(self, name=None, window=None):
        """Writes a PNG of the screen (or of one window) into the artifacts and gives its path."""
        name = name or f"shot-{next(self._shots)}"
        path = os.path.join(self.artifacts, f"{name}.png")
        target = window.id if window else "root"
        for _ in range(3):
            r = _x(self.env, "import", "-display", self.env["DISPLAY"], "-window", target, path,
                   timeout=30)
            # A window that the server is mapping, resizing or reshaping at that moment cannot
            # be read ("Resource temporarily unavailable"); it can be a moment later.
            if r.returncode == 0 or "temporarily unavailable" not in r.stderr:
                break
            time.sleep(0.2)
        if r.returncode != 0 and window is None and self.wm == "mutter":
            return self._composed_screen(path)
        check(r.returncode == 0 and os.path.exists(path), f"screenshot failed: {r.stderr.strip()}")
        return path

    def _composed_screen(self, path):
        """XWayland keeps no picture of its root window (each window is a surface of the
        compositor's): the screen is put together from the pictures of the shown managed
        windows, bottom to top, each at its place on the screen."""
        info = _x(self.env, "xwininfo", "-root").stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        cmd = ["convert", "-size", f"{width}x{height}", "xc:black"]
        for n, wid in enumerate(self.stacking()):
            text = _x(self.env, "xwininfo", "-id", str(wid)).stdout
            if "IsViewable" not in text:
                continue
            x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", text).group(1))
            y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", text).group(1))
            part = f"{path}.{n}.png"
            r = _x(self.env, "import", "-display", self.env["DISPLAY"], "-window", str(wid), part, timeout=30)
            if r.returncode == 0 and os.path.exists(part):
                cmd += [part, "-geometry", f"+{x}+{y}", "-composite"]
        r = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=60)
        for f in os.listdir(os.path.dirname(path)):
            if f.startswith(os.path.basename(path) + "."):
                os.unlink(os.path.join(os.path.dirname(path), f))
        check(r.returncode == 0 and os.path.exists(path), f"composing the screen failed: {r.stderr.strip()}")
        return path

    @staticmethod
    def count_colour(path, rgb, fuzz_percent=5):
        """How many pixels of an image file are within fuzz_percent of the colour rgb."""
        colour = "#%02x%02x%02x" % tuple(rgb)
        r = subprocess.run(["convert", path, "-alpha", "off", "-fuzz", f"{fuzz_percent}%",
                            "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                            "-colorspace", "gray", "-format", "%[fx:round(mean*w*h)]", "info:"],
                           capture_output=True, text=True, check=True)
        return int(float(r.stdout.strip() or 0))

    # ---- files -----------------------------------------------------------------------------
    @staticmethod
    def read_text(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return None

    def log_lines(self):
        text = self.read_text(self.log_file)
        return text.splitlines() if text else []

    def wait_log_line(self, pattern, timeout=30):
        rx = re.compile(pattern)
        line = poll_until(lambda: next((ln for ln in self.log_lines() if rx.search(ln)), None),
                          timeout)
        return check(line, f"no log line matching {pattern!r} within {timeout} s; "
                           f"log: {self.log_lines()[-10:]}")

    def wait_file(self, path, expected=None, timeout=30):
        """The file's text once it exists (and equals expected, when given)."""
        def probe():
            text = self.read_text(path)
            if text is None:
                return None
            return text if expected is None or text == expected else None
        got = poll_until(probe, timeout)
        return check(got, f"{path} did not {'appear' if expected is None else 'hold ' + repr(expected)}"
                          f" within {timeout} s (now: {self.read_text(path)!r})")

    # ---- toasts, console reports -----------------------------------------------------------
    def wait_toast(self, predicate=lambda n: True, timeout=30):
        n = self.fakes.notifications.wait_for(predicate, timeout)
        return check(n, f"no matching notification within {timeout} s; "
                        f"recorded: {self.fakes.notifications.items()}")

    def wait_request(self, host, path_prefix="/", timeout=30, method="GET"):
        """A request of the mock service for host and a path under path_prefix (a page load)."""
        r = self.service.wait_request(lambda r: r["host"] == host and r["method"] == method
                                      and r["path"].startswith(path_prefix), timeout)
        return check(r, f"no {method} {host}{path_prefix}... reached the service within {timeout} s")

    def console(self, origin):
        return Console(self, origin)

    def while_working(self, wait, timeout):
        """wait(t) gives what it waited for within t seconds, or None. When `timeout` has passed,
        the wait goes on while the program's processes keep working (a busy machine's start-up
        or page load), a third of the timeout at a time and up to three times it; a program
        that idles or hangs is not waited for past the timeout."""
        start = time.monotonic()
        used = self.program_cpu()
        got = wait(timeout)
        while got is None:
            was, used = used, self.program_cpu()
            if used - was < IDLE_CPU or time.monotonic() - start >= 3 * timeout:
                return None
            got = wait(timeout / 3)
        return got

    def program_cpu(self):
        return tree_cpu([p.pid for p in self.programs])

    def console_summary(self):
        reports = self.service.reports.items()
        if not reports:
            return "; the service got no console report at all"
        tail = [{k: v for k, v in r.items() if k not in ("_time", "sayfa")} for r in reports[-6:]]
        return f"; last console reports: {json.dumps(tail, ensure_ascii=False)}"

    def stays_false(self, probe, seconds):
        """A bounded observation window: checks that probe stays false for seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if probe():
                return False
            time.sleep(0.05)
        return not probe()

    # ---- the tray --------------------------------------------------------------------------
    def bus(self):
        if self._bus is None:
            import gi
            gi.require_version("Gio", "2.0")
            from gi.repository import Gio
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        return self._bus

    def tray(self, timeout=30, since=None):
        """The tray item the program registered with the watcher (the first one registered at
        or after the monotonic time since, when given: the item of a later run)."""
        item = self.fakes.items.wait_for(lambda i: since is None or i["time"] >= since, timeout)
        check(item, f"the program registered no tray item within {timeout} s")
        return TrayItem(self.bus(), item["service"], item["path"], clock=self.x_time)

    # ---- artifacts -------------------------------------------------------------------------
    def collect(self):
        """Copies the program's files and everything recorded into the artifacts folder."""
        for src, dst in ((self.log_file, "gunluk.txt"), (self.workspace_file, "calisma-alani.txt")):
            if os.path.exists(src):
                shutil.copy(src, os.path.join(self.artifacts, dst))

        def dump(name, items):
            with open(os.path.join(self.artifacts, name), "w", encoding="utf-8") as f:
                for it in items:
                    f.write(json.dumps(it, ensure_ascii=False, default=_jsonable) + "\n")
        dump("requests.jsonl", self.service.requests.items())
        dump("console-reports.jsonl", self.service.reports.items())
        dump("tls.jsonl", self.service.tls.items())
        dump("notifications.jsonl", self.fakes.notifications.items())
        dump("tray-items.jsonl", self.fakes.items.items())


def _jsonable(v):
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    return repr(v)
