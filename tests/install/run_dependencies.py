#!/usr/bin/python3
"""What `tools/run.sh` and `tools/install-deps.sh` do on a fresh machine, played with stand-ins
for apt-get, apt-cache, dpkg-query, cmake, tee, xvfb-run and dbus-run-session that record their
arguments: dpkg-query knows no package, so every package of the chosen set is asked for.

- run.sh asks apt-get for the Linux set only: no Wine, mingw-w64, NSIS, clang, mutter, test or
  packaging tool; it touches no apt source and fetches no source package; without a display it
  says in one line under which Xvfb display the program starts and how to see and stop it, and
  starts it there with the program's arguments;
- install-deps.sh without arguments (tools/test.sh, .ci/run) asks for the Linux set and the
  Windows and test packages, and fetches the three source packages;
- --dry-run names the same packages and changes nothing.

    run_dependencies.py SOURCE_DIR
"""

import os
import shutil
import stat
import subprocess
import sys

from common import check, main

SOURCE = sys.argv[1]
# Packages only the test suite or the Windows build needs.
TEST_ONLY = {"wine", "wine64", "nsis", "g++-mingw-w64-x86-64-posix", "mingw-w64", "libz-mingw-w64-dev",
             "clang-14", "libclang-rt-14-dev", "mutter", "openbox", "xwayland", "lintian", "devscripts",
             "libgtest-dev", "libgmock-dev", "googletest", "libbenchmark-dev", "xdotool"}
# What building and running the Linux program cannot do without.
NEEDED = {"build-essential", "cmake", "ninja-build", "pkg-config", "libgtk-3-dev", "libwebkit2gtk-4.1-dev",
          "libbrotli-dev", "libpng-dev", "nlohmann-json3-dev", "libicu-dev", "libcurl4-openssl-dev",
          "libsodium-dev", "zlib1g-dev", "xvfb", "xauth", "dbus"}

STAND_IN = r"""#!/bin/sh
printf '%s' "$(basename "$0")" >> "$PERLO_CALLS"
for a in "$@"; do printf ' %s' "$a" >> "$PERLO_CALLS"; done
echo >> "$PERLO_CALLS"
case "$(basename "$0")" in
  dpkg-query) exit 1 ;;
  tee) cat > /dev/null ;;
  sudo) exec "$@" ;;
  dpkg-source) for a in "$@"; do last=$a; done; mkdir -p "$last" ;;
  cmake)
    # The build step leaves a program that records how it was started.
    if [ "$1" = "--build" ]; then
      mkdir -p "$2/src"
      printf '#!/bin/sh\necho "perlo $*" >> "$PERLO_CALLS"\n' > "$2/src/perlo"
      chmod +x "$2/src/perlo"
    fi ;;
  xvfb-run)
    while [ "$1" != dbus-run-session ]; do shift; done
    shift 2; exec "$@" ;;
esac
exit 0
"""


def fresh_tree(workdir):
    """A copy of the two scripts as a fresh clone has them, and the stand-ins on PATH."""
    tree = os.path.join(workdir, "clone")
    os.makedirs(os.path.join(tree, "tools"))
    for s in ("run.sh", "install-deps.sh"):
        shutil.copy(os.path.join(SOURCE, "tools", s), os.path.join(tree, "tools", s))
    bin_dir = os.path.join(workdir, "bin")
    os.makedirs(bin_dir)
    for name in ("apt-get", "apt-cache", "dpkg-query", "dpkg-source", "cmake", "tee", "sudo", "xvfb-run",
                 "dbus-run-session"):
        p = os.path.join(bin_dir, name)
        with open(p, "w") as f:
            f.write(STAND_IN)
        os.chmod(p, stat.S_IRWXU)
    return tree, bin_dir


def play(workdir, name, argv, **env_extra):
    tree, bin_dir = fresh_tree(os.path.join(workdir, name))
    calls = os.path.join(workdir, name, "calls")
    open(calls, "w").close()
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": workdir, "PERLO_CALLS": calls,
           "PERLO_WIN32_SOURCES": os.path.join(workdir, name, "sources"), **env_extra}
    r = subprocess.run(["bash", *argv], cwd=tree, env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"{argv} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    with open(calls) as f:
        return r.stdout, [line.split() for line in f.read().splitlines()]


def installed(calls):
    asked = set()
    for c in calls:
        if c[:2] == ["apt-get", "install"]:
            asked |= {a for a in c[2:] if not a.startswith("-")}
    return asked


def test(workdir):
    out, calls = play(workdir, "run", ["tools/run.sh", "--tepside"])
    asked = installed(calls)
    check(NEEDED <= asked, f"run.sh does not install {sorted(NEEDED - asked)}")
    check(not asked & TEST_ONLY, f"run.sh installs test-only packages {sorted(asked & TEST_ONLY)}")
    others = [c for c in calls if c[0] in ("tee", "dpkg-source") or c[:2] in (["apt-get", "source"],
                                                                             ["apt-cache", "showsrc"])]
    check(not others, f"run.sh changes the apt sources or fetches sources: {others}")
    check(["perlo", "--tepside"] in calls, f"the program was not started with its arguments: {calls}")
    lines = [line for line in out.splitlines() if "Xvfb" in line]
    check(len(lines) == 1 and ":" in lines[0] and "import" in lines[0] and "Ctrl+C" in lines[0],
          f"run.sh's note on the private display: {out!r}")
    display = lines[0].split("Xvfb on ", 1)[1].split(";", 1)[0]
    xvfb = [c for c in calls if c[0] == "xvfb-run"]
    check(len(xvfb) == 1 and ["-n", display[1:]] == xvfb[0][1:3], f"the note names {display}, started: {xvfb}")

    out, calls = play(workdir, "full", ["tools/install-deps.sh"])
    asked = installed(calls)
    check(NEEDED | TEST_ONLY <= asked, f"install-deps.sh does not install {sorted((NEEDED | TEST_ONLY) - asked)}")
    fetched = {c[-1].split("/")[0] for c in calls if c[:2] == ["apt-get", "source"]}
    check(fetched == {"brotli", "libsodium", "libpng1.6"}, f"source packages fetched: {fetched}")

    for argv, expected in ((["tools/install-deps.sh", "--run", "--dry-run"], NEEDED),
                           (["tools/install-deps.sh", "--dry-run"], NEEDED | TEST_ONLY)):
        out, calls = play(workdir, "dry" + str(len(argv)), argv)
        changed = [c for c in calls if c[0] in ("apt-get", "tee", "dpkg-source", "sudo")]
        check(not changed, f"{argv} changed something: {changed}")
        named = set(out.split("would install (apt-get install --no-install-recommends):", 1)[-1]
                    .splitlines()[0].split())
        check(expected <= named and (expected == NEEDED) == (not named & TEST_ONLY), f"{argv} names {named}")
    print("run.sh installs the Linux set only; install-deps.sh the whole set")
    return 0


if __name__ == "__main__":
    sys.exit(main(test))
