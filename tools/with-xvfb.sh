#!/usr/bin/env bash
# Runs a command under an Xvfb of its own. The server picks a free display
# number itself (-displayfd), so any number of these can start at the same
# moment without two of them taking the same display (xvfb-run -a can).
# Usage: with-xvfb.sh [-s "server arguments"] command [arguments...]
set -euo pipefail
# Where allowed (as root), the server compiles its keyboard map into a folder of
# its own: servers started at the same moment otherwise share /var/lib/xkb.
if [ -z "${WITH_XVFB_INNER:-}" ] && [ -d /var/lib/xkb ] && unshare -m true 2>/dev/null; then
  WITH_XVFB_INNER=1 exec unshare -m -- sh -c \
    'mount -t tmpfs -o mode=0755,size=16m with-xvfb-xkb /var/lib/xkb 2>/dev/null; exec "$0" "$@"' "$0" "$@"
fi
server_args="-screen 0 1280x800x24"
if [ "${1:-}" = "-s" ]; then server_args=$2; shift 2; fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
mkfifo "$dir/display"
# shellcheck disable=SC2086
Xvfb -displayfd 3 $server_args -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
exec 4<"$dir/display"
if ! read -r -t 20 -u 4 display || [ -z "$display" ]; then
  echo "Xvfb did not report a display within 20 s:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
exec 4<&-
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
