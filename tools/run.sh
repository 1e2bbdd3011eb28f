#!/usr/bin/env bash
# Builds Perlo and starts it (under a private Xvfb when there is no display).
# Installs only what building and running the Linux program needs
# (tools/install-deps.sh --run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERLO_TESTS=OFF -DPERLO_BENCH=OFF
cmake --build build -j "$(nproc)" --target perlo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # The first display number without a server, as xvfb-run -a picks it, so that
  # it can be named before the start; its cookie is kept in build/xvfb.auth.
  n=99
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  auth="$PWD/build/xvfb.auth"
  echo "run.sh: no display: Perlo starts under a private Xvfb on :$n; screenshot: XAUTHORITY=$auth import -display :$n -window root perlo.png; Ctrl+C stops both"
  exec xvfb-run -n "$n" -f "$auth" -s "-screen 0 1920x1080x24" dbus-run-session -- build/src/perlo "$@"
fi
exec build/src/perlo "$@"
