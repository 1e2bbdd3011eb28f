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

# A private display: Xvfb picks a free number and writes it to the pipe.
exec 3<> <(:)
fifo="$run_dir/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${PERLO_WINE_SCREEN:-1920x1080x24}" 3>"$fifo" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 300); do
  if read -r -t 1 display <"$fifo"; then break; fi
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$run_dir/xvfb.log" >&2; echo "wine-run: Xvfb did not start" >&2; exit 125; }
done
[ -n "$display" ] || { echo "wine-run: Xvfb gave no display" >&2; exit 125; }
export DISPLAY=":$display"

if ! wineboot -i >"$run_dir/wineboot.log" 2>&1; then
  cat "$run_dir/wineboot.log" >&2
  echo "wine-run: wineboot failed" >&2
  exit 125
fi
wineserver -w

if [ -n "${PERLO_WINE_SETUP:-}" ]; then
  bash -c "$PERLO_WINE_SETUP" || exit 125
fi

wine "$@"
rc=$?
exit $rc
