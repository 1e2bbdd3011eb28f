"""A private Wine prefix for tests: made with wineboot under the test's own X server, ended
with everything that runs in it."""

import getpass
import os
import subprocess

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
        self.env = {**(env or {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}), "HOME": home, "WINEPREFIX": self.prefix,
                    "WINEDEBUG": "-all", "WINEDLLOVERRIDES": OVERRIDES}
        if self.x:
            self.env["DISPLAY"] = self.x.display
        r = subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, text=True, errors="replace",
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

    def start(self, args, env=None, **kw):
        return subprocess.Popen(["wine", *args], env={**self.env, **(env or {})}, **kw)

    def run(self, args, env=None, timeout=120):
        try:
            return subprocess.run(["wine", *args], env={**self.env, **(env or {})}, capture_output=True, text=True,
                                  errors="replace", timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise Failed(f"{' '.join(args)} did not end within {timeout} s; its output: {e.stderr!r:.2000}")

    def reg_values(self, key):
        """The values of a registry key as {name: (type, data)}; None when the key does not exist."""
        r = self.run(["reg", "query", key])
        if r.returncode != 0:
            return None
        out = {}
        for line in r.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                out[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return out

    def reg_add(self, key, name, kind, data):
        r = self.run(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"])
        check(r.returncode == 0, f"reg add {key} {name}: {r.stdout}{r.stderr}")

    def end_all(self):
        """Ends every process of the prefix (its wine server too; the next start makes a new one)."""
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)

    def close(self):
        self.end_all()
        if self.x:
            self.x.stop()
