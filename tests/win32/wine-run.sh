#!/usr/bin/env bash
# Runs a Windows program under Wine, in a Wine prefix made for this run alone
# (wineboot), under a private Xvfb display, and without network (a network
# namespace of its own where unshare is allowed). The program's exit code is
# this script's. Everything the run made is removed at the end, unless
# PERLO_WINE_KEEP names a folder to copy the prefix's user folders into.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
# PERLO_WINE_SCREEN, when set, is the X screen (WxHxD) in place of 1920x1080x24.
# PERLO_WINE_SETUP, when set, is a shell command run inside the prepared
# environment before the program (it sees WINEPREFIX and DISPLAY).
# PERLO_WINE_DESKTOP_USER, when set, is the program that holds the desktop.
set -uo pipefail

if [ -z "${PERLO_WINE_NO_UNSHARE:-}" ] && [ -z "${PERLO_WINE_INNER:-}" ] && unshare -n true 2>/dev/null; then
  # With a mount namespace too, the run's X server compiles its keyboard map
  # into a folder of its own: servers started at the same moment otherwise
  # share /var/lib/xkb and can spoil each other's map.
  if unshare -n -m true 2>/dev/null; then
    PERLO_WINE_INNER=1 exec unshare -n -m -- sh -c \
      'mount -t tmpfs -o mode=0755,size=16m perlo-wine-xkb /var/lib/xkb 2>/dev/null; exec "$0" "$@"' "$0" "$@"
  fi
  PERLO_WINE_INNER=1 exec unshare -n -- "$0" "$@"
fi

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/perlo-wine-XXXXXX")
export WINEPREFIX="$run_dir/prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;${WINEDLLOVERRIDES:-}"
export HOME="$run_dir/home"
mkdir -p "$HOME"

xvfb_pid=""
cleanup() {
  # The prefix goes only once its wine server has ended: Wine finds a prefix's
  # server by the folder's device and inode, and a new prefix that gets the
  # inode of a removed one would join a server still ending, and end with it.
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  if [ -n "${PERLO_WINE_KEEP:-}" ]; then
    mkdir -p "$PERLO_WINE_KEEP"
    cp -r "$WINEPREFIX/drive_c/users" "$PERLO_WINE_KEEP/" 2>/dev/null || true
    cp "$WINEPREFIX"/*.reg "$PERLO_WINE_KEEP/" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
}
trap cleanup EXIT

# A private display: Xvfb picks a free number and writes it, with a newline, to
# a file of the run's own. The number is read once its line is complete; a
# pipe read with a timeout can lose it (a line written while no reader has the
# pipe open, or split across a timed-out read), and a loaded machine can take
# many seconds to start the server.
: >"$run_dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${PERLO_WINE_SCREEN:-1920x1080x24}" 3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
until read -r display <"$run_dir/display"; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$run_dir/xvfb.log" >&2; echo "wine-run: Xvfb did not start" >&2; exit 125; }
  sleep 0.1
done
[ -n "$display" ] || { echo "wine-run: Xvfb gave no display" >&2; exit 125; }
export DISPLAY=":$display"

# The first program started in a missing prefix makes it: Wine runs
# "wineboot --init" (the registry, the service manager and its services) and
# waits for it before the program. wineboot's usage text is such a program
# that does nothing itself; "wineboot -i" would initialise the prefix a second
# time and start a second service manager beside the first, whose processes
# can keep the prefix's server from ever ending.
if ! wineboot --help >"$run_dir/wineboot.log" 2>&1; then
  cat "$run_dir/wineboot.log" >&2
  echo "wine-run: wineboot failed" >&2
  exit 125
fi
wineserver -w

# The prefix's desktop, made before the program: the first window of a prefix
# otherwise starts the desktop process (explorer) itself and gives it only ten
# seconds to name its display driver; on a loaded machine that is too short,
# and every window of the program then fails to be made (the "null" driver).
# The desktop is ready once its display driver is named in the registry. A
# desktop also ends about a second after the last program that used it, so
# with PERLO_WINE_DESKTOP_USER (tests/win32/desktop_user.cpp) a program of
# ours uses it from the moment it is ready until the run ends; without it the
# program's first window may have to start the desktop again.
wine explorer.exe /desktop >"$run_dir/explorer.log" 2>&1 &
explorer_pid=$!
if [ -n "${PERLO_WINE_DESKTOP_USER:-}" ]; then
  # The process that started the desktop often ends before the desktop is
  # ready (the desktop goes on in a process of its own), so only the user's
  # answer counts here; a desktop that never comes ends at the test's limit.
  wine "$PERLO_WINE_DESKTOP_USER" >"$run_dir/desktop-user.txt" 2>"$run_dir/desktop-user.log" &
  user_pid=$!
  until grep -q '^ready' "$run_dir/desktop-user.txt" 2>/dev/null; do
    grep -q '^no driver' "$run_dir/desktop-user.txt" 2>/dev/null &&
      { echo "wine-run: the desktop has no display driver" >&2; exit 125; }
    kill -0 "$user_pid" 2>/dev/null ||
      { cat "$run_dir/desktop-user.log" >&2; echo "wine-run: the desktop's user ended" >&2; exit 125; }
    sleep 0.2
  done
else
  # (The answer goes through a file: a pipe stays open while any process that
  # inherited it runs.)
  while :; do
    wine reg query 'HKLM\System\CurrentControlSet\Control\Video' /s >"$run_dir/video.txt" 2>/dev/null
    case $(cat "$run_dir/video.txt") in
      *GraphicsDriver*) break ;;
      *DriverError*) echo "wine-run: the desktop has no display driver" >&2; exit 125 ;;
    esac
    kill -0 "$explorer_pid" 2>/dev/null || { cat "$run_dir/explorer.log" >&2; echo "wine-run: the desktop did not start" >&2; exit 125; }
    sleep 0.5
  done
fi

if [ -n "${PERLO_WINE_SETUP:-}" ]; then
  bash -c "$PERLO_WINE_SETUP" || exit 125
fi

wine "$@"
rc=$?
# A test program that ends while its standard error is redirected into a file
# (GoogleTest does that around a death test's child) leaves its last words in
# that file of the prefix's temporary folder: they go with the failure.
if [ "$rc" -ne 0 ]; then
  find "$WINEPREFIX/drive_c" -maxdepth 4 -iname 'gte*.tmp' -size +0 2>/dev/null | while read -r f; do
    echo "wine-run: standard error the program had redirected into ${f##*/}:" >&2
    cat "$f" >&2
  done
fi
exit $rc
