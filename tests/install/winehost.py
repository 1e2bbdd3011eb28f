"""A private Wine prefix for tests: made with wineboot under the test's own X server, ended
with everything that runs in it."""

import getpass
import os
import subprocess
import time

from common import Failed, Xvfb, check

# No .NET or HTML engine installers, and no desktop menu entries made from Start-menu shortcuts.
OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


def which(name):
    for d in os.environ.get("PATH", "/usr/bin:/bin").split(":") + ["/usr/bin"]:
        if os.access(os.path.join(d, name), os.X_OK):
            return os.path.join(d, name)
    return None


class Wine:
    def __init__(self, workdir, env=None):
        """env: the environment to start from (its DISPLAY is used); without it, a minimal one
        and an X server of the prefix's own."""
        self.workdir = workdir
        self.prefix = os.path.join(workdir, "prefix")
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        self.x = None if env and env.get("DISPLAY") else Xvfb(workdir)
        self.explorer = None
        self.user = None
        # The keys in which desktops of the running server named their driver (a server's
        # registry keys of desktops go with it).
        self.drivers = set()
        self.env = {**(env or {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}), "HOME": home, "WINEPREFIX": self.prefix,
                    "WINEDEBUG": "-all", "WINEDLLOVERRIDES": OVERRIDES}
        if self.x:
            self.env["DISPLAY"] = self.x.display
        # The first program started in a missing prefix makes it (Wine runs "wineboot --init",
        # services included, before the program); wineboot's usage text is such a program that
        # does nothing itself. "wineboot -i" would initialise the prefix a second time, with a
        # second service manager beside the first that can keep the prefix's server running.
        r = subprocess.run(["wineboot", "--help"], env=self.env, capture_output=True, text=True, errors="replace",
                           timeout=180)
        if r.returncode != 0:
            self.close()
            raise Failed(f"wineboot exited {r.returncode}: {r.stderr[-2000:]}")
        # The prefix is ready once everything wineboot started has ended and the registry is
        # written; programs started before that may wait on services still coming up.
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=120)
        user = getpass.getuser()
        self.user_dir = os.path.join(self.prefix, "drive_c", "users", user)
        self.win_user_dir = f"C:\\users\\{user}"
        check(os.path.isdir(self.user_dir), f"no {self.user_dir} after wineboot")

    def unix(self, win_path):
        """The Unix path of a C: path of the prefix."""
        check(win_path[:3].upper() == "C:\\", f"not a C: path: {win_path}")
        return os.path.join(self.prefix, "drive_c", *win_path[3:].split("\\"))

    @staticmethod
    def windows(unix_path):
        """The Z: path through which Windows programs see a Unix path."""
        return "Z:" + unix_path.replace("/", "\\")

    def _display_drivers(self):
        """The registry keys in which desktops of the prefix named their display driver. No time
        limit: a query that starts the prefix's server takes minutes on a loaded machine. The
        answer goes through a file: the processes a session's first program starts (its
        services) inherit that program's output, and a pipe would stay open while they run."""
        answer = os.path.join(self.workdir, "display-drivers.txt")
        with open(answer, "w") as out:
            subprocess.run(["wine", "reg", "query", r"HKLM\System\CurrentControlSet\Control\Video", "/s"],
                           env=self.env, stdout=out, stderr=subprocess.DEVNULL)
        with open(answer, encoding="utf-8", errors="replace") as f:
            text = f.read()
        keys, key = set(), None
        for line in text.splitlines():
            if line.startswith("HKEY_"):
                key = line.strip()
            elif key and line.split()[:1] == ["GraphicsDriver"]:
                keys.add(key)
        return keys

    def desktop(self):
        """Starts the prefix's desktop (explorer) unless it runs, and waits until it has named its
        display driver. A program's first window otherwise starts it and gives it only ten
        seconds for that; on a loaded machine every window of that program then fails to be
        made and the setup program shows nothing. A desktop also ends about a second after the
        last program that used it: with PERLO_WINE_DESKTOP_USER (tests/win32/desktop_user.cpp)
        a program of ours uses it from the moment it is ready until the prefix's processes end."""
        if self.user and self.user.poll() is None:
            return
        if not self.user and self.explorer and self.explorer.poll() is None:
            return
        before = self.drivers
        self.explorer = subprocess.Popen(["wine", "explorer.exe", "/desktop"], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        user = os.environ.get("PERLO_WINE_DESKTOP_USER", "")
        if user and os.path.exists(user):
            self._hold_desktop(user)
            return
        # Each desktop names its driver under a key of its own. An explorer that ends at once
        # found the desktop run by another one (started by a program of the session).
        while True:
            ended = self.explorer.poll() is not None
            drivers = self._display_drivers()
            if drivers - before or (ended and drivers):
                self.drivers = drivers
                return
            check(not ended, f"the prefix's desktop ended ({self.explorer.returncode})")
            time.sleep(0.5)

    def _hold_desktop(self, user):
        """Starts the desktop's user and waits for its answer: "ready" once the desktop has named
        its driver and the user uses it. The process that started the desktop often ends before
        (the desktop goes on in a process of its own), so only the user's answer counts; a
        desktop that never comes ends at the test's limit."""
        answer = os.path.join(self.workdir, "desktop-user.txt")
        with open(answer, "w") as out:
            self.user = subprocess.Popen(["wine", user], env=self.env, stdout=out, stderr=subprocess.DEVNULL)
        while True:
            with open(answer, errors="replace") as f:
                said = f.read()
            if said.startswith("ready"):
                return
            check(not said.startswith("no driver"), "the prefix's desktop has no display driver")
            check(self.user.poll() is None, f"the desktop's user ended ({self.user.returncode})")
            time.sleep(0.2)

    def start(self, args, env=None, **kw):
        self.desktop()
        return subprocess.Popen(["wine", *args], env={**self.env, **(env or {})}, **kw)

    def run(self, args, env=None, timeout=120, desktop=True):
        if desktop:
            self.desktop()
        try:
            return subprocess.run(["wine", *args], env={**self.env, **(env or {})}, capture_output=True, text=True,
                                  errors="replace", timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise Failed(f"{' '.join(args)} did not end within {timeout} s; its output: {e.stderr!r:.2000}")

    def reg_values(self, key):
        """The values of a registry key as {name: (type, data)}; None when the key does not exist."""
        r = self.run(["reg", "query", key], desktop=False)
        if r.returncode != 0:
            return None
        out = {}
        for line in r.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                out[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return out

    def reg_add(self, key, name, kind, data):
        r = self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"], desktop=False)
        check(r.returncode == 0, f"reg add {key} {name}: {r.stdout}{r.stderr}")

    def end_all(self):
        """Ends every process of the prefix (its wine server too; the next start makes a new one)."""
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)
        for p in (self.explorer, self.user):
            if p:
                p.wait(60)
        self.drivers = set()

    def close(self):
        self.end_all()
        if self.x:
            self.x.stop()
