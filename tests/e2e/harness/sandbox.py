"""The sandbox one scenario runs in.

run.py re-executes itself under `unshare --net --mount --pid --fork --kill-child`; inside, Sandbox
builds a private world:
  - /tmp and /dev/shm are fresh tmpfs, so whatever the run writes there (X lock files, sockets, HOME, the
    certificates) goes away with the namespace; paths under /tmp the run needs are bound back in;
  - loopback up plus a veth pair whose one end carries 127.0.0.2/8, because the engine's resolver
    asks only for the address families some non-loopback interface has, and a default route on
    it, because pages read the network as offline without one;
  - /etc/hosts mapping every sandbox host name to 127.0.0.1, /etc/resolv.conf pointing at a
    loopback port nobody answers (unknown names fail at once);
  - /etc/ssl/certs/ca-certificates.crt = the system bundle + a test CA made for this run; GnuTLS
    (glib-networking, hence WebKitGTK) and OpenSSL (libcurl) both read that file;
  - /var/lib/xkb is a fresh tmpfs too, so that Xvfb servers of runs side by side (all on :0 of
    their own namespaces) never share a compiled keyboard map;
  - Xvfb on a display it picks itself, a private D-Bus session bus without service activation,
    the recording notification server and StatusNotifierWatcher, and the mock workspace service;
  - for the scenarios that ask for one, a window manager: openbox on the Xvfb display, or, in
    place of Xvfb, mutter as a headless Wayland compositor (virtual monitors, software rendering)
    with its XWayland server as the display. Either is waited for until it manages the screen.
Being PID 1 of its PID namespace, the launcher takes every process it started with it when it ends.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass

from . import certs as certs_mod
from .record import poll_until

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SCREEN = "1920x1080x24"
# The window managers a scenario may ask for (Scenario.wm).
WINDOW_MANAGERS = ("openbox", "mutter")
# mutter's virtual monitors, left to right: (width, height).
MUTTER_MONITORS = ((1024, 768), (1280, 800))


@dataclass
class Settings:
    """Build settings the program was compiled with (CMake passes them to the launcher)."""
    service_domain: str = "perlo.example"
    support_host: str = "destek.tasmiro.example"
    identifier: str = "example.tasmiro.destek"
    version: str = "0.3.0"

    def host_names(self):
        d = self.service_domain
        return [d, f"acme.{d}", f"beta.{d}", f"a.b.{d}", self.support_host,
                f"acme{d}", "evil.example"]

    def certificate_names(self):
        d = self.service_domain
        return [d, f"*.{d}", f"a.b.{d}", self.support_host, f"acme{d}", "evil.example"]


def log(msg):
    sys.stderr.write(f"[e2e {time.strftime('%H:%M:%S')}] {msg}\n")
    sys.stderr.flush()


def _run(*cmd, check=True, **kw):
    r = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}")
    return r


def _bind(source, target):
    # --no-canonicalize: a /proc/PID/fd/N source must reach the kernel as it is (see _private_tmp).
    _run("mount", "--no-canonicalize", "--bind", source, target)


class Sandbox:
    def __init__(self, artifacts, settings=None, keep_paths=(), watcher=True, wm=None):
        if wm not in (None, *WINDOW_MANAGERS):
            raise ValueError(f"unknown window manager {wm!r}")
        self.wm = wm
        self.settings = settings or Settings()
        self.artifacts = os.path.abspath(artifacts)
        self.keep_paths = [os.path.abspath(p) for p in keep_paths if p]
        self.with_watcher = watcher
        self.work = None
        self.env = {}
        self.display = None
        self.bus_address = None
        self.certs = None
        self.fakes = None
        self.service = None
        self._procs = []   # (name, Popen) of sandbox services, stopped in reverse order

    # ---- set up ----------------------------------------------------------------------------
    def setup(self):
        if os.getpid() != 1:
            raise RuntimeError("the sandbox must run as PID 1 of its own namespace (use run.py)")
        os.makedirs(self.artifacts, exist_ok=True)
        self._private_tmp()
        self.work = "/tmp/perlo-e2e"
        os.makedirs(self.work, mode=0o700)
        self._network()
        self._names_and_trust()
        self._home()
        if self.wm == "mutter":
            self._session_bus()
            self._mutter()
        else:
            self._xvfb()
            self._session_bus()
            if self.wm == "openbox":
                self._openbox()
        from .dbus_fakes import SessionFakes
        self.fakes = SessionFakes(self.bus_address, watcher=self.with_watcher)
        self.fakes.start()
        from .service import Service
        self.service = Service(self.certs)
        self.service.start()
        log(f"sandbox ready: display {self.display}, bus {self.bus_address}")

    def _private_tmp(self):
        # Keep reachable the top-level entries of /tmp the run needs (a build tree under /tmp).
        keep = sorted({p.split("/")[2] for p in self.keep_paths
                       if p.startswith("/tmp/") and len(p.split("/")) > 2})
        fds = {name: os.open(os.path.join("/tmp", name), os.O_PATH) for name in keep
               if os.path.exists(os.path.join("/tmp", name))}
        _run("mount", "-t", "tmpfs", "-o", "mode=1777,size=2g", "perlo-e2e-tmp", "/tmp")
        for name, fd in fds.items():
            target = os.path.join("/tmp", name)
            if os.path.isdir(f"/proc/self/fd/{fd}"):
                os.makedirs(target, exist_ok=True)
            else:
                open(target, "w").close()
            _bind(f"/proc/{os.getpid()}/fd/{fd}", target)
            os.close(fd)
        # POSIX shared memory of the run's processes stays in the namespace too.
        if os.path.isdir("/dev/shm"):
            _run("mount", "-t", "tmpfs", "-o", "mode=1777,size=1g", "perlo-e2e-shm", "/dev/shm")
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)

    def _network(self):
        _run("ip", "link", "set", "lo", "up")
        _run("ip", "link", "add", "perlo0", "type", "veth", "peer", "name", "perlo1")
        for end in ("perlo0", "perlo1"):
            knob = f"/proc/sys/net/ipv6/conf/{end}/disable_ipv6"
            if os.path.exists(knob):
                with open(knob, "w") as f:
                    f.write("1")
        _run("ip", "addr", "add", "127.0.0.2/8", "dev", "perlo0")
        _run("ip", "link", "set", "perlo0", "up")
        _run("ip", "link", "set", "perlo1", "up")
        # A default route, so that GLib's network monitor (and with it the engine's
        # navigator.onLine) reports the network as available; nothing answers behind it.
        self.set_default_route(True)

    def _names_and_trust(self):
        etc = os.path.join(self.work, "etc")
        os.makedirs(etc)
        hosts = os.path.join(etc, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n")
            for name in self.settings.host_names():
                f.write(f"127.0.0.1\t{name}\n")
        _bind(hosts, "/etc/hosts")
        resolv = os.path.join(etc, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        if os.path.exists("/etc/resolv.conf"):
            _bind(resolv, "/etc/resolv.conf")

        self.certs = certs_mod.make_certs(os.path.join(self.work, "pki"),
                                          self.settings.certificate_names())
        bundle = os.path.join(etc, "ca-certificates.crt")
        certs_mod.write_bundle(SYSTEM_BUNDLE, self.certs.ca_cert, bundle)
        if not os.path.exists(SYSTEM_BUNDLE):
            raise RuntimeError(f"{SYSTEM_BUNDLE} is missing (install ca-certificates)")
        _bind(bundle, SYSTEM_BUNDLE)
        # OpenSSL's default file is /usr/lib/ssl/cert.pem; on Debian a link to the same bundle.
        openssl_default = "/usr/lib/ssl/cert.pem"
        if os.path.exists(openssl_default) and \
                os.path.realpath(openssl_default) != os.path.realpath(SYSTEM_BUNDLE):
            _bind(bundle, openssl_default)
        shutil.copy(self.certs.ca_cert, os.path.join(self.artifacts, "test-ca.pem"))

    def _home(self):
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "run")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
            os.chmod(d, 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": home,
            "USER": os.environ.get("USER", "root"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": "/tmp",
            # No accessibility bus, no dconf: nothing outside the sandbox is asked.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
            # Xvfb has no GPU: software rendering, no DMA-BUF hand-over between processes.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        }
        for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(self.env[d], mode=0o700, exist_ok=True)

    def _start(self, name, cmd, **kw):
        out = open(os.path.join(self.artifacts, f"{name}.log"), "w")
        p = subprocess.Popen(cmd, stdout=kw.pop("stdout", out), stderr=out,
                             env=kw.pop("env", self.env), **kw)
        self._procs.append((name, own(p)))
        return p

    def _xvfb(self):
        # Xvfb compiles its keyboard map into /var/lib/xkb/server-<display>.xkm; every sandbox
        # picks display :0, so runs side by side would overwrite each other's file. Each run
        # gets a folder of its own.
        xkb = "/var/lib/xkb"
        os.makedirs(xkb, exist_ok=True)
        _run("mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "perlo-e2e-xkb", xkb)
        r, w = os.pipe()
        self._start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", SCREEN,
                             "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
                    pass_fds=(w,))
        os.close(w)
        data = b""
        end = time.monotonic() + 20
        try:
            while not data.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0:
                    break
                ready, _, _ = select.select([r], [], [], left)
                if not ready:
                    break
                chunk = os.read(r, 16)
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(r)
        if not data.strip():
            try:
                with open(os.path.join(self.artifacts, "xvfb.log"), errors="replace") as f:
                    tail = f.read()[-2000:]
            except OSError:
                tail = ""
            raise RuntimeError("Xvfb did not report a display within 20 s; xvfb.log:\n" + tail)
        self.display = ":" + data.decode().strip()
        self.env["DISPLAY"] = self.display

    def _openbox(self):
        # Xvfb's one output, marked primary as a desktop's display settings mark it.
        _run("xrandr", "--output", "screen", "--primary", env=self.env)
        self._start("openbox", ["openbox", "--sm-disable"])
        self._wait_managed("openbox")

    def _mutter(self):
        """mutter as the Wayland compositor with XWayland: the program's windows go through
        XWayland's display, which mutter manages as its X window manager."""
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        env["MUTTER_DEBUG"] = "focus"  # mutter.log tells why a window got the focus or did not
        cmd = ["mutter", "--headless", "--wayland"]
        for w, h in MUTTER_MONITORS:
            cmd += ["--virtual-monitor", f"{w}x{h}"]
        self._start("mutter", cmd, env=env)
        log_path = os.path.join(self.artifacts, "mutter.log")

        def display():
            try:
                with open(log_path, errors="replace") as f:
                    m = re.search(r"Using public X11 display (:\d+)", f.read())
            except OSError:
                return None
            return m.group(1) if m else None
        found = poll_until(display, 30, 0.1)
        if not found:
            raise RuntimeError("mutter started no XWayland display within 30 s; see mutter.log")
        runtime = self.env["XDG_RUNTIME_DIR"]
        auth = poll_until(lambda: [f for f in os.listdir(runtime) if f.startswith(".mutter-Xwaylandauth.")], 10)
        if not auth:
            raise RuntimeError("mutter wrote no XWayland authority file")
        self.display = found
        self.env["DISPLAY"] = found
        self.env["XAUTHORITY"] = os.path.join(runtime, auth[0])
        self.env["WAYLAND_DISPLAY"] = "wayland-0"
        self.env["XDG_SESSION_TYPE"] = "wayland"
        self._wait_managed("mutter")
        self._mutter_layout()

    def _mutter_layout(self):
        """Lays mutter's virtual monitors out side by side and makes the right one primary, as a
        desktop whose primary monitor is not the one at the origin (over mutter's display
        configuration interface on the session bus, as the desktop's settings panel does)."""
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        name, path = "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig"
        serial, monitors, _logical, _props = bus.call_sync(
            name, path, name, "GetCurrentState", None, None, Gio.DBusCallFlags.NONE, 10000, None).unpack()
        by_connector = {spec[0]: [m for m in modes if m[6].get("is-current")][0] for spec, modes, _ in monitors}
        layout, x = [], 0
        for i, connector in enumerate(sorted(by_connector)):   # Meta-0, Meta-1: the monitors in order
            mode = by_connector[connector]
            layout.append((x, 0, 1.0, 0, i == len(by_connector) - 1, [(connector, mode[0], {})]))
            x += mode[1]
        bus.call_sync(name, path, name, "ApplyMonitorsConfig",
                      GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, layout, {})), None,
                      Gio.DBusCallFlags.NONE, 10000, None)
        want = layout[-1][0]
        if not poll_until(lambda: any(m["primary"] and m["x"] == want for m in monitors_of(self.env)), 20, 0.1):
            raise RuntimeError(f"mutter did not apply the monitor layout: {monitors_of(self.env)}")
        bus.close_sync(None)

    def _wait_managed(self, name, timeout=30):
        """Waits until a window manager manages the screen: the root window's
        _NET_SUPPORTING_WM_CHECK names a window whose own property names itself (EWMH)."""
        def check_window(target):
            r = _run("xprop", "-id" if target != "root" else "-root", *([target] if target != "root" else []),
                     "_NET_SUPPORTING_WM_CHECK", check=False, env=self.env)
            m = re.search(r"window id # (0x[0-9a-f]+)", r.stdout)
            return m.group(1) if m else None

        def managed():
            w = check_window("root")
            return w is not None and check_window(w) == w
        if not poll_until(managed, timeout, 0.1):
            raise RuntimeError(f"{name} did not manage the screen within {timeout} s; see {name}.log")
        log(f"{name} manages display {self.display}")

    def _session_bus(self):
        sock = os.path.join(self.work, "bus")
        conf = os.path.join(self.work, "session-bus.conf")
        # A session bus without service activation: only what the sandbox starts is on it.
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={sock}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        r, w = os.pipe()
        self._start("dbus", ["dbus-daemon", f"--config-file={conf}", "--nofork",
                             f"--print-address={w}"], pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not report its address")
        self.bus_address = line
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def set_default_route(self, present):
        """Adds or removes the default route: without it pages read the network as offline."""
        _run("ip", "route", "add" if present else "del", "default", "dev", "perlo0")

    # ---- tear down -------------------------------------------------------------------------
    def teardown(self):
        if self.service:
            self.service.stop()
        if self.fakes:
            self.fakes.stop()
        for name, p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self._procs.clear()
        _owned.clear()
        kill_all_others()


def monitors_of(env):
    """The X screen's monitors as RandR lists them: {"name", "primary", "x", "y", "width", "height"}."""
    r = _run("xrandr", "--listmonitors", check=False, env=env)
    out = []
    for m in re.finditer(r"^\s*\d+: \+?(\*?)(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", r.stdout, re.M):
        out.append({"name": m.group(2), "primary": m.group(1) == "*", "x": int(m.group(5)),
                    "y": int(m.group(6)), "width": int(m.group(3)), "height": int(m.group(4))})
    return out


def other_processes():
    """PIDs in this PID namespace other than the launcher itself."""
    me = os.getpid()
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != me:
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state != "Z":
                pids.append(int(entry))
    return pids


def process_table():
    """(pid, state, parent pid) of every process in this PID namespace."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        yield int(entry), fields[0], int(fields[1])


def reap_orphans():
    """Collect exited processes re-parented to the launcher (PID 1). Children the launcher
    started through subprocess are left alone, so their exit codes stay theirs to read."""
    for pid, state, parent in process_table():
        if state == "Z" and parent == os.getpid() and pid not in _owned:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


# PIDs of processes started through subprocess.Popen by the harness.
_owned = set()


def own(popen):
    _owned.add(popen.pid)
    return popen


def own_pid(pid):
    """A process the harness waits for itself although it did not start it (an orphan the
    launcher inherited): the orphan collection leaves it alone."""
    _owned.add(pid)


def kill_all_others(grace=3.0):
    """SIGTERM to every other process of the namespace, then SIGKILL to what is left."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in other_processes():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        if poll_until(lambda: (reap_orphans(), not other_processes())[1], grace):
            return
