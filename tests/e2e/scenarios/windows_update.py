"""The whole update cycle of the Windows program under Wine, in a private prefix inside the
sandbox, against the mock update service over real HTTPS (Wine's certificate store takes the
sandbox's CA bundle, its name lookups the sandbox's hosts file).

0.3.0 is installed with its setup program (/P); the service offers 0.3.1, whose package is the
0.3.1 setup program signed with the test key. A tampered package and one signed with another key
are fetched and refused: the program goes on running and nothing reaches the installer. Then the
real one: the running 0.3.0 Perlo.exe, started with "--tepside", finds 0.3.1, downloads and
verifies it, starts the setup program through ShellExecuteW and exits 0; the setup program
replaces the installed copy and starts 0.3.1 with "--tepside", which logs its start as 0.3.1
and keeps the saved workspace.

What it needs besides this tree, in the folder PERLO_E2E_WINDOWS (tests/e2e/CMakeLists.txt sets
it; skipped while anything is missing):
  0.3.0/Perlo.exe, 0.3.1/Perlo.exe  test builds of the Windows program at those versions that
                                    trust the update key below and wait 2 s before their first
                                    automatic check (as perlo-e2e does), each with the files that
                                    sit beside it (WebView2Loader.dll: the stand-in loader)
and the update key pair in PERLO_E2E_WINDOWS_KEY (guncelleme.pub, guncelleme.key; by default
perlo-e2e's, made by tests/e2e/CMakeLists.txt).
"""

import hashlib
import os
import shutil
import subprocess
import sys

from harness import service as svc
from harness import signing
from harness.driver import check
from harness.record import poll_until
from scenarios import scenario

INSTALL_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "install")
SETUP_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "kurulum", "windows",
                            "kur.cmake")
OLD, NEW = "0.3.0", "0.3.1"
# The program's runs keep Wine's trace of their HTTPS client (the WinHTTP calls, the TLS
# messages, certificate chain warnings) in their logs among the artifacts, so that a check
# that fetched nothing shows where it stopped.
HTTP_TRACE = {"WINEDEBUG": "err+all,+winhttp,+secur32,warn+crypt,warn+chain"}
TOOLS = ("wine", "wineboot", "wineserver", "makensis", "minisign", "cmake")


def inputs():
    folder = os.environ.get("PERLO_E2E_WINDOWS", "")
    keys = os.environ.get("PERLO_E2E_WINDOWS_KEY", "")
    return folder, signing.KeyPair(os.path.join(keys, "guncelleme.pub"), os.path.join(keys, "guncelleme.key"))


def missing():
    folder, keys = inputs()
    absent = [t for t in TOOLS if not shutil.which(t)]
    for path in (os.path.join(folder, OLD, "Perlo.exe"), os.path.join(folder, NEW, "Perlo.exe"),
                 keys.public_file, keys.secret_file):
        if not folder or not os.path.exists(path):
            absent.append(path if folder else "PERLO_E2E_WINDOWS")
    return f"not built or not installed: {', '.join(absent)}" if absent else None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def build_setup(staging, version, out, identifier):
    r = subprocess.run(["cmake", f"-DSTAGING={staging}", f"-DVERSION={version}", f"-DIDENTIFIER={identifier}",
                        f"-DOUTPUT={out}", "-P", SETUP_SCRIPT], capture_output=True, text=True)
    check(r.returncode == 0, f"setup program {version}: {r.stdout}{r.stderr}")
    return out


def windows_runs(exe_win):
    """Command lines of the prefix's processes of the installed program (Wine shows a Windows
    process's command line as its Unix one)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if line.lower().startswith(exe_win.lower()):
            found.append(line)
    return found


def program_log(wine, identifier):
    return os.path.join(wine.user_dir, "AppData", "Local", identifier, "logs", "gunluk.txt")


@scenario("windows_update_cycle", deadline=420, program=False, missing=missing)
def windows_update_cycle(d):
    sys.path.insert(0, INSTALL_TESTS)
    from winehost import Wine  # noqa: E402  (shared with the setup program's tests)

    s = d.settings
    folder, keys = inputs()
    work = os.path.join(d.sb.work, "windows")
    os.makedirs(work)
    setups = {v: build_setup(os.path.join(folder, v), v, os.path.join(work, f"Perlo-{v}-kurulum.exe"),
                             s.identifier) for v in (OLD, NEW)}
    wine = Wine(os.path.join(work, "wine"), env=d.env)
    try:
        cycle(d, wine, folder, keys, setups, work)
    finally:
        # The program's own log says why a run found, fetched or refused what it did.
        if os.path.exists(program_log(wine, s.identifier)):
            shutil.copy(program_log(wine, s.identifier), os.path.join(d.artifacts, "windows-gunluk.txt"))
        wine.close()


def cycle(d, wine, folder, keys, setups, work):
    s = d.settings
    first, second = s.service_domain, s.support_host
    install_win = wine.win_user_dir + r"\AppData\Local\Programs\Perlo"
    exe_win = install_win + r"\Perlo.exe"
    exe = wine.unix(exe_win)
    log_file = program_log(wine, s.identifier)
    workspace = os.path.join(wine.user_dir, "AppData", "Roaming", s.identifier, "calisma-alani.txt")
    temp = os.path.join(wine.user_dir, "AppData", "Local", "Temp")

    def log_text():
        try:
            with open(log_file, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def installers():
        return [os.path.join(t, n) for t, _, names in os.walk(temp) for n in names if n.lower().endswith(".exe")
                and "perlo" in n.lower()]

    r = wine.run([setups[OLD], "/P"], timeout=180)
    check(r.returncode == 0, f"installing {OLD} exited {r.returncode}")
    check(digest(exe) == digest(os.path.join(folder, OLD, "Perlo.exe")), "the installed program is not 0.3.0")
    tenant = d.tenant("acme")
    os.makedirs(os.path.dirname(workspace), exist_ok=True)
    with open(workspace, "w", encoding="utf-8") as f:
        f.write(tenant)

    with open(setups[NEW], "rb") as f:
        package = f.read()
    comment = f"timestamp:1700000000\tfile:Perlo-{NEW}-kurulum.exe\tversion:{NEW}"
    packages = os.path.join(work, "paketler")
    os.makedirs(packages)
    good_sig = signing.sign(keys, package, packages, "iyi.exe", trusted_comment=comment)
    tampered = bytearray(package)
    tampered[len(tampered) // 2] ^= 0x01
    other = signing.make_key_pair(os.path.join(work, "baska-anahtar"), "baska")
    cases = [
        ("tampered", "/paketler/bozuk.exe", bytes(tampered), good_sig),
        ("another key", "/paketler/baska.exe", package,
         signing.sign(other, package, packages, "baska.exe", trusted_comment=comment)),
    ]
    d.service.set_update_answers(second, [svc.status_answer(204)])
    for n, (what, path, data, sig) in enumerate(cases, 1):
        d.service.add_file(path, data, host=second)
        d.service.set_update_answers(first, [svc.json_answer(signing.release(NEW, f"https://{second}{path}", sig))])
        out = open(os.path.join(d.artifacts, f"windows-refused-{n}.log"), "wb")
        p = wine.start([exe_win, "--tepside"], env=HTTP_TRACE, stdout=out, stderr=subprocess.STDOUT)
        d.wait_request(second, path, timeout=90)
        # Verification happens in memory after the download; the program must not end (it ends
        # only once an installer has started) and nothing may be written.
        check(not poll_until(lambda: p.poll() is not None, 5), f"{what}: the program ended ({p.returncode})")
        check(not installers(), f"{what}: an installer was written: {installers()}")
        check(digest(exe) == digest(os.path.join(folder, OLD, "Perlo.exe")), f"{what}: the program was replaced")
        wine.end_all()
        p.wait(30)

    d.service.add_file("/paketler/iyi.exe", package, host=second)
    d.service.set_update_answers(first, [svc.json_answer(signing.release(NEW, f"https://{second}/paketler/iyi.exe",
                                                                         good_sig))])
    out = open(os.path.join(d.artifacts, "windows-0.3.0.log"), "wb")
    old = wine.start([exe_win, "--tepside"], env=HTTP_TRACE, stdout=out, stderr=subprocess.STDOUT)
    check(poll_until(lambda: f"açılış {OLD}" in log_text(), 60), f"0.3.0 logged no start: {log_text()!r}")
    d.wait_request(second, "/paketler/iyi.exe", timeout=90)
    check(poll_until(lambda: old.poll() is not None, 90), "0.3.0 did not end after starting the installer")
    check(old.returncode == 0, f"0.3.0 ended with {old.returncode}")
    check(poll_until(lambda: f"açılış {NEW}" in log_text(), 180), f"0.3.1 logged no start: {log_text()!r}")
    check(digest(exe) == digest(os.path.join(folder, NEW, "Perlo.exe")), "the installed program is not 0.3.1")
    runs = poll_until(lambda: windows_runs(exe_win), 30)
    check(runs and all(line.endswith(" --tepside") for line in runs), f"0.3.1 runs as {runs}")
    with open(workspace, encoding="utf-8") as f:
        check(f.read() == tenant, "the saved workspace changed")
    uninst = wine.reg_values(rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{s.identifier}") or {}
    check(uninst.get("DisplayVersion") == ("REG_SZ", NEW), f"uninstall entry {uninst}")
