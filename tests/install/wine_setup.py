#!/usr/bin/python3
"""The Windows setup program under Wine, in a private prefix, with a stand-in program of two
versions in place of Perlo.exe (it holds the single-instance mutex and records its runs):

1. a passive plain install (/P): the files, the Start-menu shortcut with the application
   identifier, the uninstall entry; nothing asked, nothing started;
2. the update as the update routine starts it: the running 0.3.0 copy starts the 0.3.1 setup
   program through ShellExecuteW with "/P /UPDATE /R /ARGS" and a table of arguments
   (blanks, inner quotes, trailing backslashes, an empty one, non-ASCII, "/S", k=v w and
   x" /D=C:\kotu y) as the update routine encodes them, and keeps running; the setup
   program waits, replaces nothing while the copy runs, then replaces it in place (in its
   own folder: no argument moves it) and starts 0.3.1 with exactly those arguments; the
   saved workspace, the log and the start-at-login registration stay;
3. a copy that does not end: the setup program (built to give up after 2 s) ends with exit
   code 3 and changes nothing; then an argument whose command line is near the setup
   program's string bound arrives whole;
4. the silent uninstall removes the files, the shortcut, the uninstall entry and the Run
   value, and leaves the operator's data;
5. after a new install, an uninstall leaves a Run value that starts another copy.

    wine_setup.py IDENTIFIER SETUP_0.3.0 SETUP_0.3.1 SETUP_0.3.1_SHORT_WAIT [ARTIFACTS]

On failure a screenshot and the prefix's user folders are left in ARTIFACTS.
"""

import os
import shutil
import subprocess
import sys
import time

from common import SKIP, Failed, check, eventually, main
from winehost import Wine, which

IDENTIFIER, SETUP_OLD, SETUP_NEW, SETUP_SHORT_WAIT = sys.argv[1:5]
ARTIFACTS = sys.argv[5] if len(sys.argv) > 5 else None
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
UNINST_KEY = rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\{IDENTIFIER}"
INSTALLED = {"Perlo.exe", "WebView2Loader.dll", "Perlo-kaldir.exe"}


# The update routine's arguments in the update: what the setup program's own parser must not
# take for its switches, and what Windows quoting must carry through.
ARGUMENTS = ["--tepside", "a b", "/x", 'say "hi"', "C:\\dir with blank\\", "C:\\plain\\", "", 'a\\"b c',
             "çalışma alanı 𝄞", "/S", "k=v w", 'x" /D=C:\\kotu y']
SAFE = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.")


def quote(arg):
    """An argument as the update routine quotes it (the Windows command-line convention)."""
    enclose = arg == "" or any(c in arg for c in " \t/")
    out, backslashes = "", 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        out += "\\" * (backslashes * 2 + 1 if c == '"' else backslashes) + c
        backslashes = 0
    out += "\\" * (backslashes * 2 if enclose else backslashes)
    return f'"{out}"' if enclose else out


def args_word(args):
    """The word after /ARGS: the quoted command line, each UTF-16 unit outside SAFE as %XXXX."""
    line = " ".join(quote(a) for a in args).encode("utf-16-le")
    units = [int.from_bytes(line[i:i + 2], "little") for i in range(0, len(line), 2)]
    return "".join(chr(u) if chr(u) in SAFE else f"%{u:04X}" for u in units)


class Records:
    """The stand-in's record file: one tab-separated line per event."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait(self, pred, deadline, what):
        return eventually(lambda: next((r for r in self.lines() if pred(r)), None), deadline,
                          f"{what}; records: {self.lines()}")


def test(workdir):
    for tool in ("wine", "wineboot", "wineserver", "Xvfb", "xdotool"):
        if not which(tool):
            print(f"skipped: {tool} is not installed")
            return SKIP
    wine = Wine(workdir)
    try:
        return cases(wine, workdir)
    except Failed:
        # What the screen showed (a dialog of the setup program, say) goes with the failure.
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "failure.png")], env=wine.env,
                           capture_output=True, timeout=30)
            # Which programs of the prefix were still there, and the X server's windows.
            with open(os.path.join(ARTIFACTS, "processes.txt"), "w", encoding="utf-8") as f:
                f.write(subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,args"], capture_output=True,
                                       text=True, errors="replace").stdout)
                f.write(subprocess.run(["xwininfo", "-root", "-tree"], env=wine.env, capture_output=True,
                                       text=True, errors="replace").stdout)
            users = os.path.join(ARTIFACTS, "users")
            shutil.rmtree(users, ignore_errors=True)  # an earlier failure's copy holds the same links
            shutil.copytree(wine.prefix + "/drive_c/users", users, symlinks=True)
        raise
    finally:
        wine.close()


def cases(wine, workdir):
    records = Records(os.path.join(workdir, "records.txt"))
    stop = os.path.join(workdir, "stop")
    stand_in_env = {"PERLO_STAND_IN_RECORD": wine.windows(records.path), "PERLO_STAND_IN_STOP": wine.windows(stop)}
    install_win = wine.win_user_dir + r"\AppData\Local\Programs\Perlo"
    install_dir = wine.unix(install_win)
    exe_win = install_win + r"\Perlo.exe"
    shortcut = os.path.join(wine.user_dir, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Perlo.lnk")

    def beside():
        with open(os.path.join(install_dir, "WebView2Loader.dll"), encoding="utf-8") as f:
            return f.readline().strip()

    # 1. Plain install, passive: progress only, so it ends by itself.
    r = wine.run([SETUP_OLD, "/P"], env={"WINEDEBUG": "fixme+shell"}, timeout=120)
    check(r.returncode == 0, f"plain install exited {r.returncode}: {r.stderr[-2000:]}")
    check(set(os.listdir(install_dir)) == INSTALLED, f"installed {sorted(os.listdir(install_dir))}")
    check(beside() == "stand-in file beside the program, 0.3.0", f"beside the program: {beside()!r}")
    check(os.path.exists(shortcut), "no Start-menu shortcut")
    with open(shortcut, "rb") as f:
        lnk = f.read()
    check(exe_win.encode("utf-16-le") in lnk or exe_win.encode() in lnk, "the shortcut does not point at Perlo.exe")
    # The identifier goes into the shortcut's property store. Wine takes the value but does not
    # keep it (its shell link property store is a stub that says so); then the calls must at
    # least have reached the store's SetValue and Commit.
    if IDENTIFIER.encode("utf-16-le") not in lnk:
        check("propertystore_SetValue" in r.stderr and "propertystore_Commit" in r.stderr,
              f"the shortcut has no application identifier and none was set: {r.stderr[-2000:]}")
        print("note: Wine does not store shortcut properties; the identifier was set through the property store")
    u = wine.reg_values(UNINST_KEY)
    check(u is not None, "no uninstall entry")
    check(u.get("DisplayName", ("", ""))[1] == "Perlo" and u.get("DisplayVersion", ("", ""))[1] == "0.3.0"
          and u.get("InstallLocation", ("", ""))[1] == install_win
          and u.get("UninstallString", ("", ""))[1] == f'"{install_win}\\Perlo-kaldir.exe"', f"uninstall entry {u}")
    check(records.lines() == [], f"a plain install without /R started the program: {records.lines()}")

    # What the program and the operator leave: workspace, log, start-at-login registration.
    user_files = {
        os.path.join(wine.user_dir, "AppData", "Roaming", IDENTIFIER, "calisma-alani.txt"): "https://acme.perlo.example",
        os.path.join(wine.user_dir, "AppData", "Local", IDENTIFIER, "logs", "gunluk.txt"): "[2026-12-15] Perlo 0.3.0\n",
    }
    for path, text in user_files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    run_value = f'"{exe_win}" --tepside'
    wine.reg_add(RUN_KEY, "Perlo", "REG_SZ", run_value)
    wine.reg_add(APPROVED_KEY, "Perlo", "REG_BINARY", "020000000000000000000000")

    # 2. The update: the running copy starts the setup program through the shell and goes on
    # running until the test stops it.
    # What the update routine's setup_command makes of the arguments (the updater's unit
    # tests hold the same form).
    params = "/P /UPDATE /R /ARGS " + args_word(ARGUMENTS)
    old = wine.start([exe_win, "--start-setup", SETUP_NEW],
                     env={**stand_in_env, "PERLO_STAND_IN_SETUP_PARAMETERS": params})
    records.wait(lambda r: r[:2] == ["run", "0.3.0"], 60, "the installed 0.3.0 copy did not start")
    started = records.wait(lambda r: r[0] == "setup", 60, "the copy did not start the setup program")
    check(int(started[1]) > 32, f"ShellExecuteW answered {started[1]}")
    # The setup program's progress window shows while it waits; it must not go further.
    eventually(lambda: subprocess.run(["xdotool", "search", "--name", "Perlo"], env=wine.env,
                                      capture_output=True).returncode == 0, 150, "no window of the setup program")
    time.sleep(2)
    check(beside() == "stand-in file beside the program, 0.3.0", "files replaced while the program runs")
    check(not any(r[:2] == ["run", "0.3.1"] for r in records.lines()), "0.3.1 started while 0.3.0 runs")
    open(stop + "-0.3.0", "w").close()
    check(old.wait(60) == 0, "the 0.3.0 copy did not end")
    ended = records.wait(lambda r: r[:2] == ["exit", "0.3.0"], 5, "no exit record of 0.3.0")
    check(ended[2:] == ["stand-in file beside the program, 0.3.0"], f"files replaced before 0.3.0 ended: {ended}")
    new = records.wait(lambda r: r[:2] == ["run", "0.3.1"], 120, "the setup program did not start 0.3.1")
    check(new == ["run", "0.3.1", install_win, "first", *ARGUMENTS],
          f"0.3.1 started as {new}, expected in {install_win}, as the only instance, with the arguments passed")
    check(wine.reg_values(UNINST_KEY).get("InstallLocation") == ("REG_SZ", install_win)
          and not os.path.exists(os.path.join(wine.prefix, "drive_c", "kotu y")),
          f"an argument moved the installation: {wine.reg_values(UNINST_KEY)}")
    check(set(os.listdir(install_dir)) == INSTALLED, f"after the update {sorted(os.listdir(install_dir))}")
    check(beside() == "stand-in file beside the program, 0.3.1", f"beside the program after the update: {beside()!r}")
    for path, text in user_files.items():
        with open(path, encoding="utf-8") as f:
            check(f.read() == text, f"{path} changed by the update")
    check(wine.reg_values(RUN_KEY).get("Perlo") == ("REG_SZ", run_value), "the update changed the Run value")
    approved = wine.reg_values(APPROVED_KEY).get("Perlo", ("", ""))
    check(approved[0] == "REG_BINARY" and approved[1].lower() == "020000000000000000000000",
          f"the update changed the start-up approval {approved}")
    check(wine.reg_values(UNINST_KEY).get("DisplayVersion") == ("REG_SZ", "0.3.1"), "the uninstall entry says 0.3.0")
    check(os.path.exists(shortcut), "the update removed the shortcut")

    # 3. A copy that does not end: nothing is replaced, nothing started, exit code 3.
    with open(os.path.join(install_dir, "WebView2Loader.dll"), "w", encoding="utf-8") as f:
        f.write("left by the running copy\n")
    before = len(records.lines())
    r = wine.run([SETUP_SHORT_WAIT, "/P", "/UPDATE", "/R", "/ARGS", "--tepside"], timeout=120)
    check(r.returncode == 3, f"the setup program that gave up exited {r.returncode}")
    check(beside() == "left by the running copy", "files replaced although the program still runs")
    check(len(records.lines()) == before, f"started something: {records.lines()[before:]}")
    open(stop + "-0.3.1", "w").close()
    records.wait(lambda r: r[:2] == ["exit", "0.3.1"], 60, "the 0.3.1 copy did not end")

    # An argument whose command line just fits the setup program's 1,023-unit strings, with a
    # non-ASCII start and a trailing backslash, arrives whole (the started copy ends at once:
    # its stop file is there).
    setup_line = f'"{wine.windows(os.path.abspath(SETUP_NEW))}" /P /UPDATE /R /ARGS '
    long_arg = "ç" + "L" * (1023 - len(setup_line) - len(args_word(["ç\\"]))) + "\\"
    check(len(setup_line + args_word([long_arg])) == 1023, "the long argument's line is not at the bound")
    before = len(records.lines())
    r = wine.run([SETUP_NEW, "/P", "/UPDATE", "/R", "/ARGS", args_word([long_arg])], env=stand_in_env, timeout=120)
    check(r.returncode == 0, f"the setup program with the long argument exited {r.returncode}")
    run = records.wait(lambda r: r[:2] == ["run", "0.3.1"] and records.lines().index(r) >= before, 60,
                       "the setup program did not start 0.3.1 with the long argument")
    check(run[4:] == [long_arg], f"the long argument arrived as {len(run[4]) if len(run) > 4 else None} characters "
          f"of {len(long_arg)}: {run[4:]}")
    records.wait(lambda r: r[:2] == ["exit", "0.3.1"] and records.lines().index(r) > before, 60,
                 "the 0.3.1 copy started with the long argument did not end")

    # 4. Silent uninstall (it goes on from a copy of itself, so its end is seen in the files).
    r = wine.run([install_win + r"\Perlo-kaldir.exe", "/S"], timeout=120)
    check(r.returncode == 0, f"the uninstaller exited {r.returncode}")
    eventually(lambda: not os.path.exists(install_dir), 60, f"{install_dir} still there")
    eventually(lambda: wine.reg_values(UNINST_KEY) is None, 30, "the uninstall entry is still there")
    check(not os.path.exists(shortcut), "the shortcut is still there")
    check("Perlo" not in (wine.reg_values(RUN_KEY) or {}), "the Run value is still there")
    check("Perlo" not in (wine.reg_values(APPROVED_KEY) or {}), "the start-up approval value is still there")
    for path, text in user_files.items():
        with open(path, encoding="utf-8") as f:
            check(f.read() == text, f"the uninstaller changed {path}")

    # 5. The start-at-login registration of another copy stays when this one is removed.
    r = wine.run([SETUP_OLD, "/P"], timeout=120)
    check(r.returncode == 0, f"the second plain install exited {r.returncode}")
    other = r'"C:\Andere Kopie\Perlo.exe" --tepside'
    wine.reg_add(RUN_KEY, "Perlo", "REG_SZ", other)
    wine.reg_add(APPROVED_KEY, "Perlo", "REG_BINARY", "020000000000000000000000")
    r = wine.run([install_win + r"\Perlo-kaldir.exe", "/S"], timeout=120)
    check(r.returncode == 0, f"the second uninstall exited {r.returncode}")
    eventually(lambda: not os.path.exists(install_dir), 60, f"{install_dir} still there after the second uninstall")
    eventually(lambda: wine.reg_values(UNINST_KEY) is None, 30, "the second uninstall entry is still there")
    check((wine.reg_values(RUN_KEY) or {}).get("Perlo") == ("REG_SZ", other),
          f"the uninstaller removed another copy's Run value: {wine.reg_values(RUN_KEY)}")
    check("Perlo" in (wine.reg_values(APPROVED_KEY) or {}), "the uninstaller removed another copy's approval")
    print("plain install, update, a copy that does not end and uninstall as expected; another copy's "
          "start-at-login registration stays")
    return 0


if __name__ == "__main__":
    sys.exit(main(test))
