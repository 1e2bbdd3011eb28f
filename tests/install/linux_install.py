#!/usr/bin/python3
"""Installs Perlo into a staging folder with `cmake --install` and builds its Debian package
with CPack from the same rules, then checks what they hold:

- exactly the program, the desktop entry named by the identifier and the icons at their
  hicolor sizes, nothing else;
- desktop-file-validate accepts the entry; its Exec names the installed program, its Icon
  the installed icons, its StartupWMClass the class the program's windows really carry (the
  installed program is started under an X server of the test's own and its windows read);
- the package's control fields, its dependencies read from the shared libraries (the
  program's web engine and toolkit among them), and a file list equal to the staged one;
- lintian finds no error and no warning in the package, its changelog's latest entry is the
  package's version, its manual page names the option and the program's files, and
  hardening-check finds the program hardened, as installed and as packaged.

    linux_install.py BUILD_DIR IDENTIFIER VERSION
"""

import configparser
import os
import struct
import subprocess
import sys

from common import Failed, Xvfb, check, eventually, main, run, tree_cpu

BUILD, IDENTIFIER, VERSION = sys.argv[1:4]
ICONS = {px: f"{px}x{px}" for px in (16, 24, 32, 48, 64, 128, 256)}
EXPECTED = {"bin/perlo", f"share/applications/{IDENTIFIER}.desktop", "share/man/man1/perlo.1.gz",
            "share/doc/perlo/copyright", "share/doc/perlo/changelog.gz",
            f"share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg"} | {
    f"share/icons/hicolor/{d}/apps/{IDENTIFIER}.png" for d in ICONS.values()}
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def files_under(root):
    out = set()
    for d, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(d, n), root))
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def hardening(program):
    """hardening-check's verdict on the program: PIE, the stack protector, fortified
    functions, read-only relocations and immediate binding. Its control-flow check reads the
    program's IBT/SHSTK property, which the linker sets only when every object has it, and the
    C library's start files (Scrt1.o, crti.o, crtn.o) of Debian 12 have none: no program linked
    here carries it. That check is skipped; control_flow_protected looks at the code instead."""
    r = subprocess.run(["hardening-check", "--nocfprotection", program], capture_output=True, text=True)
    check(r.returncode == 0, f"hardening-check {program}:\n{r.stdout}{r.stderr}")


def control_flow_protected(program):
    """The program's own functions begin with endbr64, the landing mark of indirect branches
    that -fcf-protection emits (main is the program's own, not the C library's)."""
    code = run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=main", program])
    body = code.split("<main>:", 1)
    check(len(body) == 2, f"no main in {program}")
    first = next((line.split(":", 1)[1].strip() for line in body[1].splitlines() if ":" in line), "")
    check(first == "endbr64", f"main begins with {first!r}, not endbr64")


def lintian(deb):
    """Every error and warning lintian reports on the package (informational tags aside)."""
    r = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True)
    tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(not tags and r.returncode == 0, f"lintian ({r.returncode}):\n{r.stdout}{r.stderr}")


def read_entry(path):
    p = configparser.RawConfigParser(interpolation=None, strict=True)
    p.optionxform = str
    p.read(path, encoding="utf-8")
    return dict(p["Desktop Entry"])


def window_classes(program, workdir):
    """The WM_CLASS of the program's shown windows, the program started with a private home."""
    home = os.path.join(workdir, "home")
    rt = os.path.join(workdir, "run")
    os.makedirs(home)
    os.makedirs(rt, mode=0o700)
    x = Xvfb(workdir)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": rt, "DISPLAY": x.display,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local/share"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "LIBGL_ALWAYS_SOFTWARE": "1",
           "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
    log = open(os.path.join(workdir, "program.log"), "w")
    p = subprocess.Popen([program], env=env, stdout=log, stderr=log)
    try:
        def classes():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.pid), "--name", ""], env=env,
                               capture_output=True, text=True)
            found = set()
            for wid in r.stdout.split():
                c = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], env=env, capture_output=True, text=True)
                if "=" in c.stdout:
                    found.add(tuple(s.strip().strip('"') for s in c.stdout.split("=", 1)[1].split(",")))
            check(p.poll() is None, f"the installed program ended with {p.returncode}")
            return found
        return eventually(classes, 30, "no window of the installed program", working=lambda: tree_cpu([p.pid]))
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        x.stop()


def test(workdir):
    stage = os.path.join(workdir, "stage")
    run(["cmake", "--install", BUILD, "--prefix", stage])
    got = files_under(stage)
    check(got == EXPECTED, f"installed files {sorted(got)}, expected {sorted(EXPECTED)}")
    check(os.access(os.path.join(stage, "bin/perlo"), os.X_OK), "bin/perlo is not executable")
    for px, d in ICONS.items():
        size = png_size(os.path.join(stage, f"share/icons/hicolor/{d}/apps/{IDENTIFIER}.png"))
        check(size == (px, px), f"icon in {d} is {size[0]}x{size[1]}")

    with open(os.path.join(SOURCE, "simgeler/kaynak/logo.svg"), "rb") as f, \
            open(os.path.join(stage, f"share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg"), "rb") as g:
        check(f.read() == g.read(), "the scalable icon is not the icon's SVG source")
    hardening(os.path.join(stage, "bin/perlo"))
    control_flow_protected(os.path.join(stage, "bin/perlo"))

    changelog = run(["zcat", os.path.join(stage, "share/doc/perlo/changelog.gz")])
    check(changelog.startswith(f"perlo ({VERSION}) "), f"the changelog's latest entry: {changelog.splitlines()[:1]}")
    manual = os.path.join(stage, "share/man/man1/perlo.1.gz")
    r = subprocess.run(["man", "--warnings", "-l", manual], capture_output=True, text=True,
                       env={**os.environ, "MAN_KEEP_STDERR": "1"})
    check(r.returncode == 0 and not r.stderr, f"man: {r.stderr}")
    # The page's text in lines that are neither filled to a width nor hyphenated.
    page = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-rLL=400n", "-rHY=0", "-P-cbou"],
                          input=run(["zcat", manual]), capture_output=True, text=True).stdout
    for named in ("--tepside", f"~/.config/{IDENTIFIER}/calisma-alani.txt",
                  f"~/.local/share/{IDENTIFIER}/logs/gunluk.txt", "~/.config/autostart/Perlo.desktop"):
        check(named in page, f"the manual page does not name {named}:\n{page}")

    entry_path = os.path.join(stage, f"share/applications/{IDENTIFIER}.desktop")
    r = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
    check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}{r.stderr}")
    e = read_entry(entry_path)
    check(e.get("Type") == "Application" and e.get("Name") == "Perlo", f"entry {e}")
    check(e.get("Exec") == "perlo", f"Exec {e.get('Exec')!r} does not name the installed bin/perlo")
    check(e.get("Icon") == IDENTIFIER, f"Icon {e.get('Icon')!r}, the icons are named {IDENTIFIER}")
    check("Network" in e.get("Categories", "").split(";"), f"Categories {e.get('Categories')!r}")

    classes = window_classes(os.path.join(stage, "bin/perlo"), workdir)
    check(classes == {(IDENTIFIER, e.get("StartupWMClass"))},
          f"the windows' WM_CLASS {classes}, the entry names {e.get('StartupWMClass')!r}")

    out = os.path.join(workdir, "deb")
    run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", out])
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(debs == [f"perlo_{VERSION}_amd64.deb"], f"packages made: {debs}")
    deb = os.path.join(out, debs[0])
    fields = {}
    for k in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Description", "Section"):
        fields[k] = run(["dpkg-deb", "-f", deb, k]).strip()
    check((fields["Package"], fields["Version"], fields["Architecture"]) == ("perlo", VERSION, "amd64"),
          f"control fields {fields}")
    check(fields["Maintainer"] and fields["Description"], f"control fields {fields}")
    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",")}
    for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libc6"):
        check(lib in depends, f"Depends lacks {lib}: {fields['Depends']}")
    listing = run(["dpkg-deb", "-c", deb])
    packed = {line.split()[-1][len("./usr/"):] for line in listing.splitlines()
              if not line.startswith("d")}
    check(packed == EXPECTED, f"package files {sorted(packed)}, expected under /usr {sorted(EXPECTED)}")
    unpacked = os.path.join(workdir, "unpacked")
    run(["dpkg-deb", "-x", deb, unpacked])
    hardening(os.path.join(unpacked, "usr/bin/perlo"))
    lintian(deb)
    print("staged install and Debian package as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(test))
